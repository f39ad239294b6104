// Index definition: adding a primary or secondary index to a table that holds records, and
// deleting indexes again.
//
// An add runs in three phases, so that a build the data-lost routine stops leaves the table as
// it was:
//   1. The index file is copied aside (BackupIndexFile) and the descriptor is stored.
//   2. The keys of every live record go into the new index. A record that cannot enter is only
//      noted; the data, BLOB and text-index state is not touched.
//   3. Completed: the noted records leave the table (their keys in the other indexes, words,
//      BLOB blocks and slots) and the copy is deleted. Stopped: the index file comes back from
//      the copy, which drops the new descriptor and every page the build wrote.
// Removing records during phase 2 would tie a stopped build to whatever the page cache had
// written out by then: some removed records on disk under a header that still counts them.
//
// Invariant after every operation here: each live record has exactly one key in every index
// of the table, and the data header's record count is the number of live records.

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

// --- Helpers -------------------------------------------------------------------------------

void TDataCursor::CheckExclusive() const {
    if (!FExclusive) {
        Raise(TARN_NEEDEXCLACCESS);
    }
}

std::vector<TFieldDescriptor> TDataCursor::TableFieldDescs() const {
    std::vector<TFieldDescriptor> fields;
    for (int32_t n = 1; n <= Data().FieldCount(); ++n) {
        fields.push_back(*Data().GetFieldDescriptor(n));
    }
    return fields;
}

int32_t TDataCursor::FindIndexSlot(const std::string& name) const {
    const std::string wanted = TrimText(name);
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        if (CompareShortText(TrimText(Index().GetDescriptor(slot).Name), wanted) == 0) {
            return slot;
        }
    }
    return -1;
}

bool TDataCursor::HasDefaultPrimaryIndex() const {
    return FActive && Index().HasDefaultPrimaryIndex();
}

void TDataCursor::LoadIndexState() {
    CheckActive();
    ReloadActiveIndex();
}

void TDataCursor::SetIndexCount(uint8_t n) {
    CheckActive();
    CheckWritable();
    if (n > kMaxSecondaryIndexes) {
        Raise(TARN_INDEXLIMIT, {}, std::to_string(n));
    }
    {
        TWriteSection write(*this);
        Index().SetIndexCount(n);
        Flush();
    }
    if (FIndexNumber != kRecordNumberOrder && FIndexNumber > n) {
        SetIndexNumber(0);
    }
}

// --- Adding --------------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDescriptor& descriptor, bool discardDuplicates,
                                  bool /*progressWanted*/, bool /*dataLostWanted*/) {
    AddIndex(descriptor, true, discardDuplicates);
}

void TDataCursor::AddSecondaryIndex(const TIndexDescriptor& descriptor, bool discardDuplicates,
                                    bool /*progressWanted*/, bool /*dataLostWanted*/) {
    AddIndex(descriptor, false, discardDuplicates);
}

void TDataCursor::AddIndex(TIndexDescriptor d, bool primary, bool discardDuplicates) {
    CheckActive();
    CommitPendingTransaction();
    CheckExclusive();
    CheckWritable();
    if (primary) {
        d.Name.clear();
        d.Unique = 1;
    }
    // An empty primary key is refused like an empty secondary one: every record would have
    // the same key, and the build would keep only the first.
    CompleteIndexDesc(d, TableFieldDescs(), GetIndexPageDataSize() / 3,
                      primary ? std::string("Primary") : d.Name);

    const uint8_t remembered = FIndexNumber;
    BackupIndexFile();
    std::vector<int32_t> lost;
    bool completed = true;
    uint8_t target = 0;
    try {
        if (primary) {
            // The default index's pages go before its slot takes the new key (the copy brings
            // them back when the build is stopped).
            if (Index().HasDefaultPrimaryIndex() && Index().RootPage(0) != 0) {
                SelectIndex(0);
                FreeIndexPages(RootPage());
                SetRootPage(0);
            }
            Index().SetPrimaryIndex(d);
        } else {
            Index().AddIndex(d);
            target = static_cast<uint8_t>(GetIndexCount());
        }
        if (Data().RecordCount() > 0) {
            completed = BuildIndexKeys(target, discardDuplicates, lost);
        }
    } catch (...) {
        // The index file comes back from the copy; the data file was not touched.
        SelectIndex(remembered);
        EndIndexBackup(nullptr, false, true);
        throw;
    }
    if (completed) {
        if (!lost.empty() && HasTextIndex()) {
            GetTextIndexParams();
        }
        for (int32_t number : lost) {
            RemoveLostRecord(number, target);
        }
        FFilterBitmapValid = false;
        Flush();
        SelectIndex(remembered);
        EndIndexBackup(nullptr, true, true);
    } else {
        SelectIndex(remembered);
        EndIndexBackup(nullptr, false, true);
    }
    RerateFilters();
    SetIndexNumber(remembered);
}

bool TDataCursor::BuildIndexKeys(uint8_t target, bool discardDuplicates,
                                 std::vector<int32_t>& lost) {
    SelectIndex(target);
    bool continueOn = true;
    bool stopAsking = false;
    TProgress progress(*this);
    const int32_t total = PhysicalRecordCount();
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> key(FKeyLength);
    for (int32_t r = 1; r <= total; ++r) {
        if (ReadRecordByNumber(r, record.data(), kReadForward)) {
            // A record that cannot enter is asked about while the routine wants to be asked;
            // it is kept out unless the routine stops the build.
            int32_t cause = -1;
            std::string context;
            try {
                BuildKeyFromRecord(record.data(), key.data());
                if (FIndexUnique && KeyExists(key.data())) {
                    if (discardDuplicates) {
                        lost.push_back(r);
                    } else {
                        RaiseKeyViolation();
                    }
                } else {
                    InsertKey(key.data(), r);
                }
            } catch (const ETarnEngineError& e) {
                cause = e.ErrorCode() == TARN_KEYVIOL ? 1 : 0;
                if (cause == 1) {
                    context = e.ErrorIndex();
                }
            } catch (const std::exception&) {
                cause = 0;
            }
            if (cause >= 0) {
                if (!stopAsking) {
                    DoDataLost(cause, context, continueOn, stopAsking);
                }
                if (!continueOn) {
                    return false;
                }
                lost.push_back(r);
            }
        }
        progress.Report(static_cast<uint64_t>(r), static_cast<uint64_t>(total));
    }
    progress.Finish();
    return true;
}

void TDataCursor::RemoveLostRecord(int32_t number, uint8_t target, uint32_t alsoSkipped) {
    const auto size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> old(size);
    if (!ReadRecordByNumber(number, old.data())) {
        return;
    }
    const uint8_t remembered = FIndexNumber;
    std::vector<uint8_t> key;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        if (slot == target || ((alsoSkipped >> slot) & 1u) != 0) {
            continue;
        }
        SelectIndex(static_cast<uint8_t>(slot));
        key.assign(FKeyLength, 0);
        BuildKeyFromRecord(old.data(), key.data());
        DeleteKey(key.data());
    }
    SelectIndex(remembered);
    RemoveTextEntries(old.data());
    std::vector<uint8_t> image(size, 0);
    if (GetBlobFieldCount() > 0 && WriteRecordBlobs(image.data(), old.data())) {
        FTable->Blob()->MarkHeaderChanged();
    }
    image[0] = 1;
    const int32_t next = Data().FirstFreeRecord();
    std::memcpy(image.data() + 1, &next, 4);
    WriteRecord(number, image.data());
    Data().SetFirstFreeRecord(number);
    Data().DecRecordCount();
}

// --- Deleting ------------------------------------------------------------------------------

void TDataCursor::DeleteIndex(const std::string& name) {
    CheckActive();
    CheckExclusive();
    CheckWritable();
    const int32_t slot = FindIndexSlot(name);
    if (slot < 0) {
        Raise(TARN_INVALIDINDEXNAME, {}, name);
    }
    DropIndex(static_cast<uint8_t>(slot), true, true);
    SetIndexNumber(0);
}

void TDataCursor::DeleteAllIndexes() {
    CheckActive();
    CheckExclusive();
    CheckWritable();
    for (int32_t n = GetIndexCount(); n >= 0; --n) {
        DropIndex(static_cast<uint8_t>(n), true, true);
    }
    SetIndexNumber(0);
}

void TDataCursor::DropIndex(uint8_t n, bool rebuildDefault, bool removeSlot) {
    CheckActive();
    CheckExclusive();
    CheckWritable();
    if (n > GetIndexCount()) {
        Raise(TARN_OUTOFRANGE, {}, std::to_string(n));
    }
    // The default primary index is the table's only order by RecordID: emptying it would hide
    // every record from primary order.
    if (n == 0 && HasDefaultPrimaryIndex()) {
        return;
    }
    uint8_t active = FIndexNumber;
    SelectIndex(n);
    if (RootPage() != 0) {
        FreeIndexPages(RootPage());
    }
    Index().DeleteIndex(n, removeSlot);
    if (n == 0 && rebuildDefault) {
        RebuildPrimaryIndex();
    }
    if (active != kRecordNumberOrder && n > 0 && removeSlot && active >= n) {
        active = active == n ? 0 : static_cast<uint8_t>(active - 1);
    }
    Flush();
    SelectIndex(active);
    FRangeActive = false;
    RerateFilters();
    SetToBegin();
}

void TDataCursor::RebuildPrimaryIndex() {
    CheckActive();
    CheckWritable();
    TWriteSection write(*this);
    struct TRestore {
        TDataCursor& C;
        uint8_t Index;
        ~TRestore() {
            try {
                C.SelectIndex(Index);
            } catch (...) {
                // The failure that ends the rebuild is the one the caller gets.
            }
        }
    } restore{*this, FIndexNumber};
    SelectIndex(0);
    if (RootPage() != 0) {
        FreeIndexPages(RootPage());
        SetRootPage(0);
    }
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> key(FKeyLength);
    int32_t live = 0;
    for (int32_t n = 1; n <= PhysicalRecordCount(); ++n) {
        if (!ReadRecordByNumber(n, record.data(), kReadForward)) {
            continue;
        }
        BuildKeyFromRecord(record.data(), key.data());
        InsertKey(key.data(), n);
        ++live;
    }
    Data().SetRecordCount(live);
    Flush();
}

}  // namespace tarn
