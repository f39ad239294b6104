// Verification and repair of a whole table (RepairTable).
//
// One run holds the table open exclusively with `Repairing` set, so the open neither checks the
// headers (a damaged header is one of the findings) nor positions the cursor. The run reads the
// record slots directly, whatever their status, and in repair mode writes each mended slot
// back at once; the pages stay in the exclusive table's cache and go out when the cursor
// closes.
//
// Phases: headers and text-index settings; every slot (RecordID, deleted slots re-chained,
// RecordHash, index keys pointing at the record, BLOB references and chains, text-index
// words); the index trees against the live-record count; the index rebuild when the indexes
// do not match (repair) or a report of it (verify); the header counters.
//
// Deleted slots carry RecordID 0 (a delete clears the whole slot), so only slots in use take
// part in the RecordID checks. Only status 1 counts as deleted: the data file treats every
// other status (a cached-update copy's 3 among them) as a record in use, and re-chaining such
// a slot into the free list would lose it.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace tarn {

namespace {

// Largest value of a signed 32-bit stamp. A last-ID or auto-increment counter standing at this
// value has nothing left to hand out, so RepairTable reports it as invalid even when no record
// exceeds it.
constexpr int64_t kHighestStamp = 2147483647;

std::string NowText() {
    return WideToAnsi(platform::DateTimeToStr(platform::Now()));
}

// Tries the engine's own error type first, then the platform exception, and falls back to what()
// for standard exceptions, so a log line carries the richest text the object offers.
std::string MessageText(const std::exception& e) {
    if (const auto* t = dynamic_cast<const ETarnEngineError*>(&e)) {
        return t->Text8();
    }
    if (const auto* p = dynamic_cast<const platform::Exception*>(&e)) {
        return WideToAnsi(p->Message());
    }
    return e.what();
}

// Percentages of one phase with its step text: a value goes out when it is at least the
// session's step above the last one; Finish sends 100 unless it went out already.
class TStepReporter {
public:
    TStepReporter(TDataCursor& cursor, std::string text)
        : FCursor(cursor),
          FText(std::move(text)),
          FStep(std::max<uint16_t>(1, cursor.GetProgressStep())) {}
    void Report(int64_t done, int64_t total) {
        // An empty table or a phase without units has no percentage; returning here avoids the
        // division by zero and leaves the 100 to Finish.
        if (total <= 0) {
            return;
        }
        const auto p = static_cast<int32_t>(
            std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
        // With a step of 5 and 200 slots, slot 8 gives 4 and stays silent, slot 9 gives 4.5, which
        // lround turns into 5, and goes out; the next value sent is 10 at slot 19.
        if (p >= FLast + FStep) {
            FCursor.DoStepProgress(FText, static_cast<uint16_t>(std::min(p, 100)));
            FLast = p;
        }
    }
    void Finish() {
        if (FLast < 100) {
            FCursor.DoStepProgress(FText, 100);
            FLast = 100;
        }
    }

private:
    TDataCursor& FCursor;
    std::string FText;
    uint16_t FStep;
    int32_t FLast = 0;
};

}  // namespace

// Each file gets its own verdict, and a failure in one does not keep the others from being
// checked. A closed index file, or a table without BLOB fields or an open BLOB file, counts as
// good. The caller needs indexOk by itself because a bad index header also leads to an index
// rebuild.
void TDataCursor::CheckHeaders(bool verifyOnly, bool& dataOk, bool& indexOk, bool& blobOk) {
    dataOk = Data().VerifyRepairHeader(this, verifyOnly);
    indexOk = !Index().IsOpen() || Index().VerifyRepairHeader(this, verifyOnly);
    TBlobFile* blob = FTable->Blob();
    blobOk = GetBlobFieldCount() == 0 || blob == nullptr || !blob->IsOpen() ||
             blob->VerifyRepairHeader(this, verifyOnly);
}

// Binary search, so FRecordIDs must stay in ascending order. On a miss, position is where the ID
// has to be inserted to keep that order: with 3, 7 and 9 stored, 8 gives false and position 2,
// while 7 gives true and position 1.
bool TDataCursor::FindRecordID(uint32_t id, size_t& position) const {
    const auto at = std::lower_bound(FRecordIDs.begin(), FRecordIDs.end(), id);
    position = static_cast<size_t>(at - FRecordIDs.begin());
    return at != FRecordIDs.end() && *at == id;
}

// Only empties the index file and marks its header as changed. RepairTable must then insert the
// keys and text entries of the records again, or the table is left with empty indexes.
void TDataCursor::RebuildIndexes() {
    FTable->EmptyIndexFile();
    Index().MarkHeaderChanged();
}

// Pushes the slot onto the front of the free list: byte 0 becomes 1 and bytes 1 to 4 take the old
// head. If the head is 7 and slot 12 is freed, slot 12 links to 7 and the head becomes 12. The
// slot is written before the head moves, so a failed write leaves the head on the old list.
void TDataCursor::FreeRecord(int32_t number, uint8_t* record) {
    record[0] = 1;
    const int32_t next = Data().FirstFreeRecord();
    std::memcpy(record + 1, &next, 4);
    WriteRecord(number, record);
    Data().SetFirstFreeRecord(number);
}

// Walks one BLOB value from its first block and returns false if it logged a finding. firstBlock
// is in and out: repair sets it to 0 when the block belongs to another value, and the caller must
// store that in the record. Wrong back links are mended in repair without a log line and without
// affecting the result.
bool TDataCursor::CheckBlobChain(bool verifyOnly, int32_t& firstBlock, uint32_t blobID,
                                 int32_t recordNumber, uint32_t recordID, bool adoptIDs) {
    if (firstBlock == 0) {
        return true;
    }
    TBlobFile* file = FTable->Blob();
    const std::string where = " for physical record # " + std::to_string(recordNumber) +
                              " (logical record ID of " + std::to_string(recordID) +
                              (verifyOnly ? ")" : "), error fixed");
    auto log = [&](const std::string& what) { DoLog(what + " in BLOB file" + where); };
    auto get = [&](int32_t n) {
        // A block that cannot be fetched raises instead of returning null, so the code below can
        // use the pointer directly. The exception ends the check of this slot; RepairTable logs it
        // and goes on with the next one.
        TBuffer* b = nullptr;
        if (!file->GetBuffer(this, 0, b, kReadNoDirection, false, n)) {
            Raise(TARN_MEMOCORRUPT);
        }
        return static_cast<TBlock*>(b);
    };
    // Owns one fetched buffer and releases it on replacement or scope exit, so the early returns
    // and a raise from get leave no block held. The argument of Reset is fetched before the old
    // block is released.
    struct TBlockRef {
        TBlobFile* File;
        TBlock* Block = nullptr;
        ~TBlockRef() { Reset(nullptr); }
        void Reset(TBlock* b) {
            if (Block != nullptr) {
                File->ReleaseBuffer(Block);
            }
            Block = b;
        }
    };
    TBlockRef current{file};
    current.Reset(get(firstBlock));
    // The stamp in the block must equal the ID stored beside the offset in the record; otherwise
    // the offset leads to some other value's block. With adoptIDs the record's ID is taken as the
    // right one and stamped onto the block, in verification too, and the walk continues.
    if (current.Block->GetBlobStamp() != blobID) {
        if (adoptIDs) {
            current.Block->SetBlobStamp(blobID);
            current.Block->SetModified(true);
        } else {
            log("Invalid BLOB offset");
            if (!verifyOnly) {
                firstBlock = 0;
            }
            return false;
        }
    }
    const int64_t total = current.Block->GetBlobSize();
    int64_t counted = 0;
    // The first block of a value has no predecessor, so repair clears any back link found there.
    if (!verifyOnly && current.Block->GetPrevBlock() != 0) {
        current.Block->SetPrevBlock(0);
        current.Block->SetModified(true);
    }
    const int32_t dataSize = GetBlobBlockDataSize();
    const int32_t blocks = GetBlobBlockCount();
    // Repair ends the chain at the current block, and the value with it: a size beyond the
    // blocks left could never be read back.
    auto cut = [&]() {
        if (verifyOnly) {
            return;
        }
        TBlock& last = *current.Block;
        last.SetNextBlock(0);
        // A block cannot hold more than dataSize bytes, so a larger used size is brought down
        // before it enters the kept total.
        if (last.GetUsedSize() > dataSize) {
            last.SetUsedSize(static_cast<uint16_t>(dataSize));
        }
        last.SetModified(true);
        const int64_t kept = counted + last.GetUsedSize();
        if (kept != total) {
            TBlockRef head{file};
            TBlock* target = &last;
            // The size lives in the first block. When the chain is cut at that very block, the
            // buffer already held is used; otherwise the first block is fetched separately and
            // released when the lambda ends.
            if (last.Number() != firstBlock) {
                head.Reset(get(firstBlock));
                target = head.Block;
            }
            target->SetBlobSize(static_cast<int32_t>(kept));
            target->SetModified(true);
        }
    };
    // Every block held so far: a link back to any of them is a loop, however long.
    std::set<int32_t> held{firstBlock};
    if (total > 0) {
        while (current.Block->GetNextBlock() != 0) {
            // A block with a successor must be full, or hold just the remainder if the value ends
            // in it. With 500-byte blocks and a total of 700, the first must use 500 and the
            // second 200. Once all bytes are counted, further linked blocks are not checked for
            // size.
            if (counted < total &&
                current.Block->GetUsedSize() != std::min<int64_t>(dataSize, total - counted)) {
                log("Invalid block size");
                cut();
                return false;
            }
            const int32_t next = current.Block->GetNextBlock();
            // Has to come before the fetch: a number outside 1 to the block count would make get
            // raise, and the chain would not be cut and logged here.
            if (next < 1 || next > blocks) {
                log("Invalid intra-block pointer");
                cut();
                return false;
            }
            // insert reports false when the number is already in the set. For a chain 4, 9, 4 the
            // second 4 is refused and repair ends the chain at 9; without this test the loop would
            // not finish.
            if (!held.insert(next).second) {
                log("Recursive intra-block pointer");
                cut();
                return false;
            }
            TBlock* following = get(next);
            if (counted < total) {
                counted += current.Block->GetUsedSize();
            }
            if (!verifyOnly && following->GetPrevBlock() != current.Block->Number()) {
                following->SetPrevBlock(current.Block->Number());
                following->SetModified(true);
            }
            current.Reset(following);
        }
    }
    // The loop adds a block only when moving on from it, so the last one is added here. A total of
    // 700 in blocks of 500 and 200 stands at 500 after the loop and reaches 700 now.
    if (counted < total) {
        counted += current.Block->GetUsedSize();
    }
    // Catches a chain that ends too early or whose last block has the wrong used size, and also a
    // negative recorded size, which skips the walk and leaves counted at 0. Repair makes the
    // recorded size match the bytes found.
    if (counted != total) {
        log("BLOB size mismatch");
        if (!verifyOnly) {
            current.Reset(get(firstBlock));
            current.Block->SetBlobSize(static_cast<int32_t>(counted));
            current.Block->SetModified(true);
        }
        return false;
    }
    return true;
}

// Returns true only if the run logged no finding that counts against the table; in repair, false
// therefore also covers faults that were mended. A forced index rebuild does not by itself turn
// the result to false. Errors in a single slot are logged and the run goes on, while failures of
// the open or the final flush reach the caller.
bool TDataCursor::RepairTable(bool verifyOnly, bool adoptBlobIDs, bool /*progressWanted*/,
                              bool /*logWanted*/, bool forceIndexRebuild) {
    FDirectory->CommitPending();
    CheckClosed();
    if (!verifyOnly) {
        FDirectory->CheckReadOnly(FTableName);
    }
    FRepairing = true;
    // Declared before the open so that a failing OpenCursor also resets the flag and drops the ID
    // list. The destructor must not let an exception out: during unwinding that would terminate
    // the program.
    struct TRunEnd {
        TDataCursor& C;
        ~TRunEnd() {
            C.FRepairing = false;
            C.FRecordIDs.clear();
            C.FRecordIDs.shrink_to_fit();
            try {
                C.CloseCursor();
            } catch (...) {
                // A failure of the run is the one the caller gets.
            }
        }
    } runEnd{*this};
    OpenCursor(true, verifyOnly);
    if (!verifyOnly) {
        CheckWritable();
    }
    const std::string& name = FTableName;
    // Appends the suffix in repair mode only, so verification and repair share the same wording
    // for a finding.
    auto fixed = [&](const std::string& line) {
        DoLog(verifyOnly ? line : line + ", error fixed");
    };
    bool result = true;
    DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " +
          NowText());
    const std::string headerStep = verifyOnly ? "Verifying headers" : "Repairing headers";
    DoStepProgress(headerStep, 0);

    // Headers and text-index settings.
    bool dataOk = false;
    bool indexOk = false;
    bool blobOk = false;
    CheckHeaders(verifyOnly, dataOk, indexOk, blobOk);
    result = dataOk && indexOk && blobOk;
    bool indexesValid = indexOk;
    if (!verifyOnly) {
        // The repaired descriptors are the ones the record checks read with.
        FreeFieldList();
        BuildFieldList();
        // The record size may differ once the descriptors have been rebuilt, so the cursor's own
        // buffer is sized again before anything reads into it.
        FCurrentRecord.assign(static_cast<size_t>(GetRecordSize()), 0);
    }
    try {
        // Clearing the flag makes GetTextIndexParams load the settings anew, so damage shows up
        // here. If it raises, repair installs the defaults, and the indexes are marked invalid
        // because their words may have been built under other settings.
        FTextParamsLoaded = false;
        GetTextIndexParams();
    } catch (const std::exception&) {
        fixed("Invalid or corrupt text indexing parameters in index");
        if (!verifyOnly) {
            TStringList words;
            TCharSet spaces;
            TCharSet includes;
            TDataEngine::GetTextIndexDefaults(words, spaces, includes);
            SetTextIndexParams(&words, spaces, includes);
        }
        indexesValid = false;
    }
    DoStepProgress(headerStep, 100);

    // Record slots. A header that claims more slots than the file holds is reported by the
    // header check; the walk stays within the slots the file really holds (its physical size:
    // the logical size is computed from the header's own counter).
    auto slotCount = [&]() -> int32_t {
        const int64_t length = Data().RecordLength();
        const int64_t inFile =
            length > 0 ? (Data().GetSize() - Data().FirstUnitOffset()) / length : 0;
        return static_cast<int32_t>(
            std::max<int64_t>(0, std::min<int64_t>(PhysicalRecordCount(), inFile)));
    };
    const size_t size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> record(size);
    std::vector<uint8_t> key;
    // Kept from before the walk, because repair draws new IDs from the header's counter and so
    // changes it; the counter check at the end needs the original value.
    const int64_t startLastID = Data().LastRecordID();
    int64_t runningLastID = startLastID;
    int64_t largestID = 0;
    int64_t largestAutoInc = 0;
    int32_t live = 0;
    FRecordIDs.clear();
    FRecordIDs.reserve(static_cast<size_t>(slotCount()));
    const bool hasBlobs = GetBlobFieldCount() > 0;
    const std::string recordStep = verifyOnly ? "Verifying record, index, and BLOB data"
                                              : "Repairing record, index, and BLOB data";
    TStepReporter recordProgress(*this, recordStep);
    for (int32_t n = 1; n <= slotCount(); ++n) {
        // Declared outside the try block so the catch can name the record; it stays 0 if the slot
        // could not even be read.
        uint32_t id = 0;
        try {
            ReadRecordSlot(n, record.data());
            bool dirty = false;
            const bool deleted = record[0] == 1;
            // Fixed slot layout used throughout: byte 0 is the status, bytes 5 to 8 the RecordID
            // and bytes 9 to 24 the 16-byte hash.
            id = GetU32(record.data() + 5);
            const std::string recordText = std::to_string(n);
            if (!deleted) {
                size_t position = 0;
                // Of two records with the same ID, the one in the lower slot keeps it and the
                // later one is treated as invalid.
                if (id == 0 || FindRecordID(id, position)) {
                    fixed("Record ID " + std::to_string(id) + " for physical record # " +
                          recordText + " is invalid");
                    if (verifyOnly) {
                        // Verification must not touch the header's counter, so it counts up a
                        // local copy and puts the substitute ID only into the buffer. The rest of
                        // the run can then treat the record as unique.
                        runningLastID = IncrementStamp(static_cast<int32_t>(runningLastID));
                        id = static_cast<uint32_t>(runningLastID);
                    } else {
                        id = Data().NextRecordID();
                        dirty = true;
                    }
                    PutU32(record.data() + 5, id);
                    // position still belongs to the rejected ID, or to none at all when the ID was
                    // 0; the new ID needs its own place in the sorted list.
                    FindRecordID(id, position);
                    result = false;
                }
                FRecordIDs.insert(FRecordIDs.begin() + static_cast<std::ptrdiff_t>(position), id);
                largestID = std::max<int64_t>(largestID, id);
            } else if (!verifyOnly) {
                FreeRecord(n, record.data());
            }
            const std::string idText = " (logical record ID of " + std::to_string(id) + ")";
            if (!deleted) {
                const std::array<uint8_t, 16> hash = ComputeRecordHash(record.data());
                // Repair cannot restore the data; it accepts the record as it stands and stores a
                // hash that matches it.
                if (std::memcmp(hash.data(), record.data() + 9, 16) != 0) {
                    fixed("Checksum for physical record # " + recordText + idText +
                          " is invalid and the data is most likely corrupted");
                    if (!verifyOnly) {
                        std::memcpy(record.data() + 9, hash.data(), 16);
                        dirty = true;
                    }
                    result = false;
                }
                ++live;
                // One mismatch is enough to call for a rebuild of all indexes, so the key checks
                // stop for the remaining records too. A forced rebuild makes them pointless from
                // the start.
                if (!forceIndexRebuild && indexesValid) {
                    const uint8_t remembered = FIndexNumber;
                    try {
                        // The bound is inclusive: slot 0 comes on top of the GetIndexCount
                        // secondary indexes, so a table with 2 secondaries has slots 0, 1 and 2.
                        for (int32_t slot = 0; slot <= GetIndexCount() && indexesValid; ++slot) {
                            SelectIndex(static_cast<uint8_t>(slot));
                            // The buffer is sized after SelectIndex because FKeyLength follows the
                            // selected index.
                            key.assign(FKeyLength, 0);
                            BuildKeyFromRecord(record.data(), key.data());
                            indexesValid = KeyPointsToRecord(key.data(), n);
                        }
                    } catch (const std::exception&) {
                        indexesValid = false;
                    }
                    SelectIndex(remembered);
                }
                for (int32_t i = 1; i <= GetFieldCount(); ++i) {
                    const TFieldDescriptor* f = FieldAtPosition(i);
                    // The byte at the field's offset is a flag that is 0 for an empty field; the
                    // value starts one byte later. Negative values never raise the maximum, which
                    // starts at 0.
                    if (f->DataType == kFieldInteger && f->SubType == kSubtypeAutoInc &&
                        record[f->Offset] != 0) {
                        largestAutoInc = std::max<int64_t>(largestAutoInc,
                                                           GetI32(record.data() + f->Offset + 1));
                    }
                }
            }
            // Deleted slots are included, so a BLOB reference left in one is checked as well.
            // Within the field, the first block number is at offset 1 and the BLOB ID at offset 5.
            if (hasBlobs) {
                for (int32_t i = 1; i <= GetFieldCount(); ++i) {
                    const TFieldDescriptor* f = FieldAtPosition(i);
                    if (f->DataType != kFieldBlob) {
                        continue;
                    }
                    uint8_t* at = record.data() + f->Offset;
                    int32_t first = GetI32(at + 1);
                    if (first == 0) {
                        continue;
                    }
                    if (first < 0 || first > GetBlobBlockCount()) {
                        DoLog("Invalid BLOB offset into BLOB file for physical record # " +
                              recordText +
                              (verifyOnly ? idText
                                          : "(logical record ID of " + std::to_string(id) +
                                                "), error fixed"));
                        if (!verifyOnly) {
                            first = 0;
                        }
                        result = false;
                    } else if (!CheckBlobChain(verifyOnly, first, GetU32(at + 5), n, id,
                                               adoptBlobIDs)) {
                        result = false;
                    }
                    // first differs from the stored number when it was out of range or when
                    // CheckBlobChain rejected the block and zeroed it; the record then loses its
                    // reference to that value.
                    if (!verifyOnly && first != GetI32(at + 1)) {
                        PutI32(at + 1, first);
                        dirty = true;
                    }
                }
            }
            // Runs after the BLOB pass, so the buffer already carries any reference that was
            // cleared there.
            if (!deleted && !forceIndexRebuild && indexesValid) {
                try {
                    indexesValid = VerifyTextEntries(record.data(), n);
                } catch (const std::exception&) {
                    indexesValid = false;
                }
            }
            if (dirty) {
                WriteRecord(n, record.data());
            }
        } catch (const std::exception& e) {
            DoLog("Unexpected error '" + MessageText(e) + "'" +
                  (verifyOnly ? " during verification" : " during repair") +
                  " for physical record # " + std::to_string(n) + " (logical record ID of " +
                  std::to_string(id) + "), " +
                  (verifyOnly ? "continuing with verification" : "continuing with repair"));
            result = false;
        }
        recordProgress.Report(n, slotCount());
    }
    recordProgress.Finish();

    // Index trees against the live records.
    if (indexesValid) {
        const int32_t secondaries = GetIndexCount();
        TStepReporter indexProgress(*this,
                                    verifyOnly ? "Verifying index data" : "Repairing index data");
        const uint8_t remembered = FIndexNumber;
        // Each tree is checked against the number of live records. The check is skipped for an
        // empty table and stops at the first tree that fails, since one failure already leads to
        // the rebuild.
        for (int32_t slot = 0; slot <= secondaries && indexesValid && live > 0; ++slot) {
            try {
                SelectIndex(static_cast<uint8_t>(slot));
                indexesValid = VerifyIndexPage(RootPage(), nullptr, live);
            } catch (const std::exception&) {
                indexesValid = false;
            }
            if (secondaries > 0) {
                indexProgress.Report(slot, secondaries);
            }
        }
        SelectIndex(remembered);
        indexProgress.Finish();
    }

    // Index rebuild.
    if (forceIndexRebuild || !indexesValid) {
        const std::string invalid = "Indexes do not match record data and are invalid";
        if (verifyOnly) {
            if (!indexesValid) {
                DoLog(invalid);
            }
        } else {
            if (!forceIndexRebuild) {
                DoLog(invalid + ", starting to fix indexes");
            }
            const std::string rebuildStep =
                forceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes";
            DoStepProgress(rebuildStep, 0);
            // The settings must be in memory before RebuildIndexes empties the index file, and the
            // modified flag marks them as needing to be stored again.
            GetTextIndexParams();
            FTextParamsModified = true;
            RebuildIndexes();
            TStepReporter rebuildProgress(*this, rebuildStep);
            const uint8_t remembered = FIndexNumber;
            for (int32_t n = 1; n <= slotCount(); ++n) {
                uint32_t id = 0;
                try {
                    ReadRecordSlot(n, record.data());
                    id = GetU32(record.data() + 5);
                    if (record[0] != 1) {
                        try {
                            // All unique indexes are tested before any key goes in, so a violating
                            // record leaves no keys behind in the others. If slots 2 and 6 share a
                            // unique key, slot 2 is indexed first and slot 6 is the one removed.
                            for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
                                if (!IsIndexUnique(slot)) {
                                    continue;
                                }
                                SelectIndex(static_cast<uint8_t>(slot));
                                key.assign(FKeyLength, 0);
                                BuildKeyFromRecord(record.data(), key.data());
                                if (KeyExists(key.data())) {
                                    RaiseKeyViolation();
                                }
                            }
                            InsertAllKeys(record.data(), n);
                            AddAllTextEntries(record.data(), n);
                        } catch (const ETarnEngineError& e) {
                            // Only a key violation costs the record its slot. Any other error goes
                            // to the outer catch, which logs it and leaves the record in place.
                            if (e.ErrorCode() != TARN_KEYVIOL) {
                                throw;
                            }
                            // The slot is overwritten with zeros instead of just being marked, so
                            // its RecordID becomes 0 as in other deleted slots; FreeRecord then
                            // adds the status and the free-list link.
                            std::vector<uint8_t> image(size, 0);
                            if (hasBlobs && WriteRecordBlobs(image.data(), record.data())) {
                                FTable->Blob()->MarkHeaderChanged();
                            }
                            RemoveTextEntries(record.data());
                            FreeRecord(n, image.data());
                            // Keeps the count in step with the removal, as the header's record
                            // count is compared with it below.
                            --live;
                            DoLog("Error rebuilding index keys for physical record # " +
                                  std::to_string(n) + " (logical record ID of " +
                                  std::to_string(id) +
                                  "), error fixed but physical record deleted");
                            result = false;
                        }
                    }
                } catch (const std::exception& e) {
                    DoLog("Unexpected error '" + MessageText(e) + "'" +
                          " during rebuild of index keys for physical record # " +
                          std::to_string(n) + " (logical record ID of " + std::to_string(id) +
                          "), continuing with repair");
                    result = false;
                }
                rebuildProgress.Report(n, slotCount());
            }
            SelectIndex(remembered);
            rebuildProgress.Finish();
            if (!forceIndexRebuild) {
                DoLog("Invalid indexes fixed");
            }
        }
        if (!forceIndexRebuild) {
            result = false;
        }
    }

    // Header counters.
    if (verifyOnly ? (runningLastID < largestID || runningLastID == kHighestStamp)
                   : (static_cast<int64_t>(Data().LastRecordID()) < largestID ||
                      startLastID == kHighestStamp)) {
        fixed("Invalid next available record ID of " +
              std::to_string(verifyOnly ? runningLastID : int64_t{Data().LastRecordID()}));
        if (!verifyOnly) {
            Data().SetLastRecordID(static_cast<uint32_t>(largestID));
        }
        result = false;
    }
    // The signed cast turns a stored value with the high bit set into a negative one, which is
    // below the starting maximum of 0 and is therefore reported.
    const int64_t lastAutoInc = static_cast<int32_t>(Data().LastAutoInc());
    if (lastAutoInc < largestAutoInc || lastAutoInc == kHighestStamp) {
        fixed("Invalid next available auto-increment value of " + std::to_string(lastAutoInc));
        if (!verifyOnly) {
            Data().SetLastAutoInc(static_cast<uint32_t>(largestAutoInc));
        }
        result = false;
    }
    // Must follow the rebuild, which can still delete records and lower live.
    if (Data().RecordCount() != live) {
        fixed("Invalid total record count of " + std::to_string(Data().RecordCount()));
        if (!verifyOnly) {
            Data().SetRecordCount(live);
        }
        result = false;
    }
    // Adopted BLOB IDs change blocks even in verification, so that case is flushed too. A write
    // error raised here reaches the caller, while one raised during the close in TRunEnd is
    // swallowed.
    if (!verifyOnly || adoptBlobIDs) {
        Flush();
    }
    DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " +
          NowText());
    return result;
}

}  // namespace tarn
