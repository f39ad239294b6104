/*
 * Checks how an index file keeps its keys, page images, descriptors and header, mostly by
 * comparing exact bytes. The fixture builds a data file and an index file in memory around one
 * shared table object, and the index takes its field sizes from that table. A typical test fetches
 * a page from the buffer cache, edits its entries, releases it, writes the index out and opens it
 * again, then compares the raw page bytes or the reloaded keys. Pages must be released before the
 * index is reopened. Two longer tests compare the shortcuts that patch a disk image with a full
 * save of the same page.
 */
#include "engines/tarn/core/index_file.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;

// Fills the size fields through SetFieldDataSize, which runs last so that type, subtype and
// declared size are already set.
TFieldDescriptor Field(uint16_t number, const std::string& name, uint8_t type, uint16_t size = 0,
                       uint8_t subtype = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.DataType = type;
    d.SubType = subtype;
    d.DeclaredSize = size;
    SetFieldDataSize(d);
    return d;
}

// Leaves KeyLength unset. A test that stores keys sets it by hand, adding 4 bytes for the suffix
// when the index is not unique.
TIndexDescriptor Index(const std::string& name, std::vector<uint16_t> fields, bool unique,
                       uint8_t compression = 0) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.Compression = compression;
    d.FieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        d.FieldNumbers[i] = fields[i];
    }
    return d;
}

// The span a flush writes: from the first to the last byte that differs from the disk.
std::pair<int64_t, int64_t> SpanOfChange(const std::vector<uint8_t>& disk,
                                         const std::vector<uint8_t>& saved) {
    // The range is half-open and both images must have the same length. If only byte 149 differs,
    // the two loops stop at 149 and 150.
    int64_t lo = 0;
    auto hi = static_cast<int64_t>(saved.size());
    while (lo < hi && saved[lo] == disk[lo]) {
        ++lo;
    }
    while (hi > lo && saved[hi - 1] == disk[hi - 1]) {
        --hi;
    }
    // Equal images give {0, 0}, so "nothing to write" has one fixed form that the patch functions
    // can be compared with.
    return lo < hi ? std::pair{lo, hi} : std::pair{0L, 0L};
}

// Gives each test a fresh table, data file and index file, with the default primary index in slot
// 0 and the text index in its own slot. User indexes start at slot 1.
class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FData = std::make_unique<TDataFile>(&FTable);
        FData->SetInMemory(true);
        FData->SetFileName("Memory\\t.dat");
        FData->CreateFile();
        // The widths 1359 and 1360 give keys of 1361 and 1362 bytes, one on each side of the limit
        // for a 4096-byte page. The memo field is there to be refused as an index column.
        FData->SetFieldDescriptors(
            5, {Field(1, "Id", kFieldInteger), Field(2, "Name", kFieldString, 10),
                Field(3, "Memo", kFieldBlob, 0, kSubtypeMemo), Field(4, "Wide", kFieldString, 1359),
                Field(5, "Wider", kFieldString, 1360)});
        FTable.SetFiles(FData.get(), nullptr, nullptr);
        MakeIndex(4096);
    }
    // The file objects go first, then the registry drops the memory files they worked on, so the
    // next test cannot find old contents under the same names.
    void TearDown() override {
        FIndex.reset();
        FData.reset();
        FileRegistries().CloseAllMemoryFiles();
    }
    // Replaces the index with an empty one of the given page size. Tests call it again to start
    // over within one test, or to pick up a table setting such as encryption that was changed
    // after SetUp.
    void MakeIndex(uint32_t pageSize) {
        FIndex.reset();
        // A memory file outlives the object that opened it, so the old one has to be deleted by
        // name, after its object is gone, before CreateFile can start from nothing.
        FileRegistries().DeleteFile("Memory\\t.idx", true);
        FIndex = std::make_unique<TIndexFile>(&FTable);
        FIndex->SetInMemory(true);
        FIndex->SetFileName("Memory\\t.idx");
        FIndex->SetPageSize(pageSize);
        FIndex->CreateFile();
        FIndex->SetDescriptor(0, TIndexDescriptor::DefaultPrimary());
        FIndex->SetDescriptor(kTextIndexSlot, TIndexDescriptor::TextIndex());
        FIndex->WriteHeader(true);
        FIndex->WriteDescriptors(true);
        FIndex->ResetCache();
    }
    // Forces a round trip through the stored bytes: pages, header and descriptors are written,
    // then a new object with no cached pages opens the same memory file. What a test reads
    // afterwards comes from the file and not from the edited page.
    void Reopen() {
        FIndex->WriteDirty(false);
        FIndex->WriteHeader(false);
        FIndex->WriteDescriptors(false);
        FIndex->Close();
        // The page size is carried over by hand, because the new object is given it before Open.
        uint32_t size = FIndex->PageSize();
        FIndex = std::make_unique<TIndexFile>(&FTable);
        FIndex->SetInMemory(true);
        FIndex->SetFileName("Memory\\t.idx");
        FIndex->SetPageSize(size);
        FIndex->Open();
    }
    // Reads a page as it is stored, past the buffer cache and without unpacking. Page numbers
    // start at 1, so page 1 lies at kIndexFirstPageOffset itself and page 2 one page size further
    // on.
    std::vector<uint8_t> RawPage(int32_t n) {
        std::vector<uint8_t> b(FIndex->PageSize());
        FIndex->Seek(0, kIndexFirstPageOffset + (n - 1) * static_cast<int64_t>(FIndex->PageSize()));
        FIndex->Read(b.data(), static_cast<int64_t>(b.size()));
        return b;
    }
    // Fetches page n through the cache as part of the index in the given slot, which decides its
    // key length and compression. The caller must hand the page back with ReleaseBuffer.
    TPage* Page(int32_t n, int32_t slot) {
        TBuffer* b = nullptr;
        EXPECT_TRUE(FIndex->GetBuffer(nullptr, slot, b, 0, false, n));
        return static_cast<TPage*>(b);
    }

    // Declared before the two files so that it is destroyed after them; both were constructed with
    // a pointer to it.
    TDataTable FTable{"t", "db"};
    std::unique_ptr<TDataFile> FData;
    std::unique_ptr<TIndexFile> FIndex;
};

// Pins the 768-byte stored form of a descriptor: name length and name from offset 0, key length at
// 61, field numbers from 259, with numbers in little-endian order.
TEST_F(IndexFileTest, DescriptorBytesAndKeyLengths) {
    TIndexDescriptor d = Index("ById", {1}, true);
    // An integer column takes 5 key bytes: its 4-byte value and one byte in front.
    EXPECT_EQ(FIndex->ComputeKeySize(d), 5);
    d.KeyLength = 5;
    d.FieldDescending[0] = 1;
    uint8_t raw[768];
    d.WriteTo(raw);
    std::vector<uint8_t> expected(768, 0);
    expected[0] = 4;
    std::memcpy(&expected[1], "ById", 4);
    PutU16(&expected[61], 5);
    expected[128] = 1;
    expected[130] = 1;
    expected[131] = 1;
    PutU16(&expected[259], 1);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 768), expected);
    // The same index non-unique: 4 more key bytes for the suffix.
    TIndexDescriptor n = Index("ById", {1}, false);
    // ComputeKeySize leaves the suffix of a non-unique index out, so it gives 5 here as well, and
    // the caller adds the 4.
    EXPECT_EQ(FIndex->ComputeKeySize(n) + 4, 9);
    TIndexDescriptor p = TIndexDescriptor::DefaultPrimary();
    p.WriteTo(raw);
    EXPECT_EQ(raw[128], 1);
    EXPECT_EQ(GetU16(raw + 61), 5);
    // The default primary index has no real column. It stores 0xFFFF as its field number, with a
    // key length of 5.
    EXPECT_EQ(GetU16(raw + 259), 0xFFFF);
    EXPECT_TRUE(FIndex->HasDefaultPrimaryIndex());
}

// Compression 3 puts two count bytes before an entry: how many leading bytes it shares with the
// previous key, and how many zeros were cut from its end.
TEST_F(IndexFileTest, FullCompressionPacksSharedPrefixAndTrailingZeros) {
    TIndexDescriptor d = Index("ByName", {2}, true, 3);
    d.KeyLength = 12;
    FIndex->AddIndex(d);
    TPage* page = Page(1, 1);
    page->SetPageType(3);
    std::vector<uint8_t> k1 = {1, 'S', 'M', 'I', 'T', 'H', 'X', 'Y', 'Z', 'W', 'V', 'U'};
    std::vector<uint8_t> k2 = {1, 'S', 'M', 'I', 'T', 'H', 'Z', 'Q', 'R', 0, 0, 0};
    // InsertKey places the key after the given position and moves the position to the new entry.
    // Starting from 0, the first key becomes entry 1 and the second entry 2.
    int32_t pos = 0;
    page->InsertKey(k1.data(), pos);
    page->SetKeyLink(pos, 7);
    // Adds the entry's packed bytes to the page's running total. The key must already be in place,
    // because its shared prefix is measured against the entry before it.
    page->UpdateKeyCompression(pos, true);
    page->InsertKey(k2.data(), pos);
    page->SetKeyLink(pos, 8);
    page->UpdateKeyCompression(pos, true);
    // Entry 1: 2 count bytes, 12 key bytes, link; entry 2: 2 + (12 - 9) + 4.
    EXPECT_EQ(page->GetPackedSize(), (2 + 12 + 4) + (2 + 3 + 4));
    FIndex->ReleaseBuffer(page);
    Reopen();
    std::vector<uint8_t> raw = RawPage(1);
    // The 13 header bytes: page type 3, key count 2, previous and next page 0, and the packed size
    // 27 in the last two bytes, which is 18 for the first entry plus 9 for the second.
    std::vector<uint8_t> expected = {3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 0};
    // The first entry has no key before it and no trailing zeros, so both counts are 0 and its 12
    // key bytes are stored whole.
    expected.insert(expected.end(), {0, 0});
    expected.insert(expected.end(), k1.begin(), k1.end());
    expected.insert(expected.end(), {7, 0, 0, 0});
    // The second key shares 6 bytes with the first (1, S, M, I, T, H) and ends in 3 zeros, which
    // leaves 12 - 9 = 3 bytes to store, followed by the link 8.
    expected.insert(expected.end(), {6, 3, 'Z', 'Q', 'R', 8, 0, 0, 0});
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + static_cast<long>(expected.size())),
              expected);
    // Loading must rebuild the full 12 bytes from the prefix of entry 1, the stored middle and the
    // cut zeros.
    page = Page(1, 1);
    ASSERT_EQ(page->GetKeyCount(), 2);
    EXPECT_EQ(std::vector<uint8_t>(page->GetKey(2), page->GetKey(2) + 12), k2);
    EXPECT_EQ(page->GetKeyLink(2), 8);
    FIndex->ReleaseBuffer(page);
}

// Compression 2 cuts trailing zeros only, and on a non-unique index it counts them in front of the
// 4-byte suffix. The suffix 5, 0, 0, 0 ends in zeros itself and must still be stored whole.
TEST_F(IndexFileTest, NonUniqueSuffixIsAlwaysStored) {
    TIndexDescriptor d = Index("ByName", {2}, false, 2);
    d.KeyLength = 12 + 4;
    FIndex->AddIndex(d);
    TPage* page = Page(1, 1);
    page->SetPageType(3);
    std::vector<uint8_t> key = {1, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    int32_t pos = 0;
    page->InsertKey(key.data(), pos);
    page->SetKeyLink(1, 99);
    page->UpdateKeyCompression(1, true);
    // Trailing byte 10 (zeros before the suffix), 2 key bytes, the suffix, the link.
    EXPECT_EQ(page->GetPackedSize(), 1 + 2 + 4 + 4);
    FIndex->ReleaseBuffer(page);
    Reopen();
    std::vector<uint8_t> raw = RawPage(1);
    std::vector<uint8_t> entry = {10, 1, 'A', 5, 0, 0, 0, 99, 0, 0, 0};
    // Bytes 13 to 23 are the first entry, right after the page header: 1 count byte, 2 key bytes,
    // 4 suffix bytes and 4 link bytes.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 13, raw.begin() + 24), entry);
    page = Page(1, 1);
    EXPECT_EQ(std::vector<uint8_t>(page->GetKey(1), page->GetKey(1) + 16), key);
    FIndex->ReleaseBuffer(page);
}

// Runs random keys through each compression, unique and not, and checks two things: the packed
// size kept up step by step equals a full recount, and the keys come back unchanged from the file.
TEST_F(IndexFileTest, EveryCompressionRoundTripsAndKeepsPackedSize) {
    // The fixed seed makes a failure repeatable with the same keys.
    std::mt19937 rng(42);
    for (uint8_t compression = 0; compression <= 3; ++compression) {
        for (bool unique : {true, false}) {
            SCOPED_TRACE(std::to_string(compression) + (unique ? " unique" : " non-unique"));
            MakeIndex(4096);
            TIndexDescriptor d = Index("ByName", {2}, unique, compression);
            d.KeyLength = static_cast<uint16_t>(12 + (unique ? 0 : 4));
            FIndex->AddIndex(d);
            TPage* page = Page(1, 1);
            page->SetPageType(3);
            std::vector<std::vector<uint8_t>> keys;
            for (int i = 0; i < 60; ++i) {
                std::vector<uint8_t> k(d.KeyLength, 0);
                k[0] = 1;
                const int len = static_cast<int>(rng() % 11);
                for (int j = 1; j <= len; ++j) {
                    // Only three letters are used, so neighbouring keys often share a prefix.
                    // Short lengths leave long runs of zeros at the end.
                    k[j] = static_cast<uint8_t>('A' + rng() % 3);
                }
                if (!unique) {
                    // About a third of the suffixes are zero, which would be lost if trailing
                    // zeros were counted into the suffix.
                    PutU32(&k[12], rng() % 3 == 0 ? 0 : rng());
                }
                keys.push_back(k);
            }
            // Keys go in sorted, so each one is packed against the neighbour it would have in a
            // real page.
            std::sort(keys.begin(), keys.end());
            int32_t pos = 0;
            for (size_t i = 0; i < keys.size(); ++i) {
                page->InsertKey(keys[i].data(), pos);
                page->SetKeyLink(pos, static_cast<int32_t>(i + 1));
                page->UpdateKeyCompression(pos, true);
            }
            // Delete a few from the middle and the front, keeping the packed size in step.
            for (int32_t at : {30, 1, 10}) {
                // The entry's share must be taken off the packed size while the entry is still
                // there. After DeleteKey its bytes and its neighbours could no longer be measured.
                page->UpdateKeyCompression(at, false);
                // The model list is changed before DeleteKey, which takes its position by
                // reference and can move it. Positions count from 1, vector elements from 0.
                keys.erase(keys.begin() + (at - 1));
                page->DeleteKey(at);
            }
            const uint16_t incremental = page->GetPackedSize();
            page->RecomputePackedSize();
            EXPECT_EQ(page->GetPackedSize(), incremental);
            FIndex->ReleaseBuffer(page);
            Reopen();
            page = Page(1, 1);
            ASSERT_EQ(page->GetKeyCount(), keys.size());
            for (size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(
                    std::vector<uint8_t>(page->GetKey(static_cast<int32_t>(i + 1)),
                                         page->GetKey(static_cast<int32_t>(i + 1)) + d.KeyLength),
                    keys[i]);
            }
            FIndex->ReleaseBuffer(page);
        }
    }
}

// Changes one byte of a good page at a time, choosing bytes that the unpacking depends on, and
// expects the corruption error instead of a read past the key or the page.
TEST_F(IndexFileTest, DamagedPagesGiveTheIndexCorruptionError) {
    TIndexDescriptor d = Index("ByName", {2}, true, 3);
    d.KeyLength = 12;
    FIndex->AddIndex(d);
    TPage* page = Page(1, 1);
    page->SetPageType(3);
    std::vector<uint8_t> k = {1, 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t pos = 0;
    page->InsertKey(k.data(), pos);
    FIndex->ReleaseBuffer(page);
    Reopen();
    std::vector<uint8_t> good = RawPage(1);
    struct Case {
        const char* Name;
        size_t Offset;
        uint8_t Value;
    } cases[] = {
        {"duplicate count past the key", 13, 200},
        {"first entry with a prefix", 13, 2},
        {"trailing count past the key", 14, 13},
        {"key count beyond the page", 2, 0xFF},
        {"unknown page type", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bad = good;
        bad[c.Offset] = c.Value;
        // The cache has to be emptied before the damaged bytes are written, or GetBuffer would
        // hand back the page it already holds and never read them.
        FIndex->FreeAll();
        FIndex->Seek(0, kIndexFirstPageOffset);
        FIndex->Write(bad.data(), static_cast<int64_t>(bad.size()));
        TBuffer* b = nullptr;
        ExpectEngineError(TARN_INDEXCORRUPT,
                          [&] { FIndex->GetBuffer(nullptr, 1, b, 0, false, 1); });
        // A page that failed to load must not stay in the cache, where a later request would find
        // it.
        EXPECT_EQ(FIndex->FindCached(1), nullptr);
    }
}

// Goes through the first 400 bytes of a page, and each changed byte must either load or give the
// corruption error. Uncompressed, the 20 entries of 16 + 4 bytes and the header take 413 bytes, so
// this reaches into the last entry.
TEST_F(IndexFileTest, EveryDamagedByteOfAPageLoadsOrGivesTheCorruptionError) {
    for (uint8_t compression = 0; compression <= 3; ++compression) {
        SCOPED_TRACE(static_cast<int>(compression));
        MakeIndex(1024);
        TIndexDescriptor d = Index("ByName", {2}, false, compression);
        d.KeyLength = 16;
        FIndex->AddIndex(d);
        TPage* page = Page(1, 1);
        page->SetPageType(3);
        for (int i = 0; i < 20; ++i) {
            std::vector<uint8_t> k(d.KeyLength, 0);
            k[0] = 1;
            k[1] = 'A';
            k[2] = static_cast<uint8_t>('A' + i / 4);
            PutU32(&k[12], static_cast<uint32_t>(i % 3));
            // The position starts at 0 for each key, so each new key goes in front of the earlier
            // ones.
            int32_t pos = 0;
            page->InsertKey(k.data(), pos);
            page->SetKeyLink(pos, i + 1);
            page->UpdateKeyCompression(pos, true);
        }
        FIndex->ReleaseBuffer(page);
        Reopen();
        const std::vector<uint8_t> good = RawPage(1);
        for (size_t at = 0; at < 400; ++at) {
            // Zero, the largest byte value and the good value plus one. The last one wraps from
            // 255 to 0 and is the small error that simple range checks are most likely to let
            // through.
            for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(good[at] + 1)}) {
                std::vector<uint8_t> bad = good;
                bad[at] = value;
                FIndex->FreeAll();
                FIndex->Seek(0, kIndexFirstPageOffset);
                FIndex->Write(bad.data(), static_cast<int64_t>(bad.size()));
                TBuffer* b = nullptr;
                try {
                    FIndex->GetBuffer(nullptr, 1, b, 0, false, 1);
                } catch (const ETarnEngineError& e) {
                    // Another error code fails the test, and so does another type of exception,
                    // which is not caught here.
                    ASSERT_EQ(e.ErrorCode(), TARN_INDEXCORRUPT) << at;
                    continue;
                }
                // Every key of a page that loaded lies inside the page's memory.
                auto* p = static_cast<TPage*>(b);
                // No value is compared; the reads are the check. The volatile variable keeps the
                // compiler from dropping them, so a memory checker can see a key that lies outside
                // the page.
                volatile uint8_t sink = 0;
                for (int32_t n = 1; n <= p->GetKeyCount(); ++n) {
                    sink = sink ^ p->GetKey(n)[0] ^ p->GetKey(n)[d.KeyLength - 1];
                }
                FIndex->ReleaseBuffer(b);
            }
        }
    }
}

TEST_F(IndexFileTest, AddingIndexesChecksTheDefinition) {
    // A name of blanks counts as no name, a name may not begin with a digit, and a memo column
    // cannot be indexed.
    ExpectEngineError(TARN_INDEXNAMEREQUIRED, [&] { FIndex->AddIndex(Index(" ", {1}, true)); });
    ExpectEngineError(TARN_INVALIDINDEXNAME, [&] { FIndex->AddIndex(Index("1st", {1}, true)); });
    ExpectEngineError(TARN_SEARCHCOLREQD, [&] { FIndex->AddIndex(Index("ByMemo", {3}, true)); });
    FIndex->AddIndex(Index("ById", {1}, true));
    // Names are compared without regard to case or surrounding blanks, so this one clashes with
    // ById.
    ExpectEngineError(TARN_INDEXEXISTS, [&] { FIndex->AddIndex(Index(" byid ", {1}, true)); });
    for (int i = 2; i <= 30; ++i) {
        FIndex->AddIndex(Index("I" + std::to_string(i), {1}, true));
    }
    // The count covers user indexes only; slot 0 and the text index slot are not in it.
    EXPECT_EQ(FIndex->IndexCount(), 30);
    ExpectEngineError(TARN_INDEXLIMIT, [&] { FIndex->AddIndex(Index("I31", {1}, true)); });
    // Deleting index 29 of 30 moves index 30 into slot 29 and clears slot 30.
    FIndex->SetRootPage(30, 12);
    FIndex->DeleteIndex(29, true);
    EXPECT_EQ(FIndex->IndexCount(), 29);
    EXPECT_EQ(FIndex->GetDescriptor(29).Name, "I30");
    EXPECT_EQ(FIndex->RootPage(29), 12);
    EXPECT_EQ(FIndex->GetDescriptor(30).Name, "");
    EXPECT_EQ(FIndex->RootPage(30), 0);
    // A user primary index cannot be defined twice; emptying it restores the default.
    ExpectEngineError(TARN_SEARCHCOLREQD, [&] { FIndex->SetPrimaryIndex(Index("", {3}, true)); });
    // Asks for a non-unique primary index on purpose: SetPrimaryIndex sets the unique flag
    // regardless.
    TIndexDescriptor primary = Index("", {1}, false);
    primary.KeyLength = 5;
    FIndex->SetPrimaryIndex(primary);
    EXPECT_EQ(FIndex->GetDescriptor(0).Unique, 1);
    EXPECT_FALSE(FIndex->HasDefaultPrimaryIndex());
    ExpectEngineError(TARN_PRIMARYKEYREDEFINE, [&] { FIndex->SetPrimaryIndex(primary); });
    FIndex->DeleteIndex(0, false);
    EXPECT_TRUE(FIndex->HasDefaultPrimaryIndex());
}

// A page must have room for three keys, so the longest key allowed is 4083 / 3 = 1361 bytes.
// AddIndex accepts a longer one, and the limit shows up when the header is checked.
TEST_F(IndexFileTest, KeySizeLimitsOfThePageSize) {
    TIndexDescriptor fits = Index("Fits", {4}, true);
    EXPECT_EQ(FIndex->ComputeKeySize(fits), 1361);  // (4096 - 13) div 3
    fits.KeyLength = 1361;
    FIndex->AddIndex(fits);
    testing::TRecordingCursor ok;
    // With true as the second argument the header is only checked, and the result is true when
    // nothing was found. The message reads Lines.front() only on failure, when there is a line to
    // show.
    EXPECT_TRUE(FIndex->VerifyRepairHeader(&ok, true)) << ok.Lines.front();
    FIndex->VerifyHeader();
    TIndexDescriptor over = Index("Over", {5}, true);
    over.KeyLength = 1362;
    FIndex->AddIndex(over);
    testing::TRecordingCursor bad;
    EXPECT_FALSE(FIndex->VerifyRepairHeader(&bad, true));
    EXPECT_EQ(bad.Lines, std::vector<std::string>{"Invalid key size of 1362 for index Over"});
    ExpectEngineError(TARN_HEADERCORRUPT, [&] { FIndex->VerifyHeader(); });
    testing::TRecordingCursor repair;
    // With false the same check repairs as it goes. A key that is too long has no smaller form, so
    // the whole index is removed and only Fits remains.
    FIndex->VerifyRepairHeader(&repair, false);
    EXPECT_EQ(repair.Lines,
              std::vector<std::string>{
                  "Invalid key size of 1362 for index Over, error fixed and index removed"});
    EXPECT_EQ(FIndex->IndexCount(), 1);
}

// Damages several parts of the header at once and pins the text and order of the report lines,
// first for a check and then for a repair. The check must change nothing, or the repair would not
// find the same damage.
TEST_F(IndexFileTest, RepairLinesAndFixes) {
    TIndexDescriptor a = Index("ByName", {2}, true);
    a.KeyLength = 12;
    FIndex->AddIndex(a);
    TIndexDescriptor b = Index("Second", {1}, true);
    b.KeyLength = 5;
    FIndex->AddIndex(b);
    // Damage: a gap in the key list, a wrong key length and count, a duplicate name, a blank
    // full-text slot and a root page past the file.
    TIndexDescriptor damaged = FIndex->GetDescriptor(2);
    damaged.Name = "byname";
    damaged.FieldNumbers = {};
    damaged.FieldNumbers[0] = 1;
    damaged.FieldNumbers[1] = 0;
    // The field list becomes 1, 0, 2, while the count stays 1 and the key length stays 5 from the
    // index Second.
    damaged.FieldNumbers[2] = 2;
    damaged.FieldCount = 1;
    FIndex->SetDescriptor(2, damaged);
    FIndex->SetDescriptor(kTextIndexSlot, TIndexDescriptor{});
    FIndex->SetRootPage(1, 40);
    testing::TRecordingCursor verify;
    EXPECT_FALSE(FIndex->VerifyRepairHeader(&verify, true));
    // The bad field number hides the wrong key length and count from this pass. They appear in the
    // repair, once the field is gone and the rest of the list can be measured.
    EXPECT_EQ(verify.Lines, (std::vector<std::string>{
                                "Invalid root page pointer for index ByName",
                                "Duplicate index name for index byname",
                                "Invalid field number 0 in index byname",
                                "Invalid index definition for index ",
                            }));
    testing::TRecordingCursor repair;
    EXPECT_FALSE(FIndex->VerifyRepairHeader(&repair, false));
    // The line about the duplicate still shows the old name, and the lines after it use the new
    // name _byname, because the rename has been done by then.
    EXPECT_EQ(repair.Lines, (std::vector<std::string>{
                                "Invalid root page pointer for index ByName, error fixed",
                                "Duplicate index name for index byname, error fixed",
                                "Invalid field number 0 in index _byname, error fixed and field "
                                "removed from index",
                                "Invalid key size of 5 for index _byname, error fixed",
                                "Invalid key field count of 1 for index _byname, error fixed",
                                "Invalid index definition for index , error fixed",
                            }));
    const TIndexDescriptor& fixed = FIndex->GetDescriptor(2);
    EXPECT_EQ(fixed.Name, "_byname");
    EXPECT_EQ(fixed.FieldNumbers[1], 2);
    EXPECT_EQ(fixed.FieldCount, 2);
    // With the zero removed the fields are 1 and 2, an integer of 5 key bytes and a 10-character
    // string of 12.
    EXPECT_EQ(fixed.KeyLength, 5 + 12);
    // The blank text slot is filled again from its fixed definition, not removed as a user index
    // might be.
    const TIndexDescriptor& text = FIndex->GetDescriptor(kTextIndexSlot);
    EXPECT_EQ(text.Name, "Sys Text");
    EXPECT_EQ(text.KeyLength, 68);
    EXPECT_EQ(text.Compression, 3);
    EXPECT_EQ(text.NoKeyStatistics, 1);
}

TEST_F(IndexFileTest, EncryptedIndexPagesAndHeaders) {
    uint8_t check[16];
    FTable.GetPasswordDigest("index secret", check);
    // Encryption is switched on before the index is made again, so that its header and descriptors
    // are written encrypted from the start.
    FTable.SetEncrypted(true);
    MakeIndex(1024);
    // Compression is 0 so that the key would stand in the file letter for letter if the page were
    // not encrypted.
    TIndexDescriptor d = Index("ByName", {2}, true, 0);
    d.KeyLength = 12;
    FIndex->AddIndex(d);
    TPage* page = Page(1, 1);
    page->SetPageType(3);
    std::vector<uint8_t> k = {1, 'P', 'L', 'A', 'I', 'N', 'T', 'E', 'X', 'T', 0, 0};
    int32_t pos = 0;
    page->InsertKey(k.data(), pos);
    FIndex->ReleaseBuffer(page);
    Reopen();
    // Takes in the whole file, header and descriptors included, because the index name must not be
    // readable either.
    std::vector<uint8_t> all(static_cast<size_t>(FIndex->GetSize()));
    FIndex->Seek(0, 0);
    FIndex->Read(all.data(), static_cast<int64_t>(all.size()));
    const std::string plain = "PLAINTEXT";
    const std::string name = "ByName";
    EXPECT_EQ(std::search(all.begin(), all.end(), plain.begin(), plain.end()), all.end());
    EXPECT_EQ(std::search(all.begin(), all.end(), name.begin(), name.end()), all.end());
    EXPECT_EQ(FIndex->GetDescriptor(1).Name, "ByName");
    page = Page(1, 1);
    EXPECT_EQ(std::vector<uint8_t>(page->GetKey(1), page->GetKey(1) + 12), k);
    FIndex->ReleaseBuffer(page);
}

// Fills pages to their last entry and compares the saved image with one built here byte by byte,
// for several key lengths. Then it loads the image back and tries one entry too many in both
// directions.
TEST_F(IndexFileTest, FullPagesOfFixedSizeEntriesPackAndExpandEveryByte) {
    struct Case {
        const char* Name;
        uint8_t PageType;
        bool NoKeyStats;
        size_t Extra;  // bytes after the key: the link, and the counts of a node keeping them
    } cases[] = {
        {"node with key statistics", 0, false, 8},
        {"node without key statistics", 1, true, 4},
        {"uncompressed leaf", 3, false, 4},
    };
    // The page belongs to no index slot, so the test sets key length and compression itself
    // through SetIndexParameters.
    TPage* page = Page(1, kNoIndexSlot);
    for (const Case& c : cases) {
        // Entries of 5 to 132 bytes: the words, the 16-byte pieces and the limits of both.
        for (uint16_t keyLength : {1, 2, 3, 4, 5, 12, 13, 28, 61, 100, 124, 125}) {
            SCOPED_TRACE(std::string(c.Name) + ", key length " + std::to_string(keyLength));
            page->SetIndexParameters(keyLength, true, 0, c.NoKeyStats);
            page->SetPageType(c.PageType);
            // With a key length of 12, a node with statistics holds 4083 / 20 = 204 entries.
            const int32_t count = page->MaxKeys();
            page->SetKeyCount(static_cast<uint16_t>(count));
            std::vector<uint8_t> expected(FIndex->PageSize(), 0);
            expected[0] = c.PageType;
            PutU16(&expected[1], static_cast<uint16_t>(count));
            uint8_t* out = &expected[kPageHeaderSize];
            for (int32_t n = 1; n <= count; ++n) {
                uint8_t* e = page->GetKey(n);
                // In memory an entry takes the key length plus 10 bytes. All of them are filled,
                // so a save that copied more than the link and the counts would show up.
                for (size_t i = 0; i < keyLength + 10u; ++i) {
                    e[i] = static_cast<uint8_t>(n * 7 + i + 1);
                }
                std::memcpy(out, e, keyLength + c.Extra);
                out += keyLength + c.Extra;
            }
            // The filler proves that Save writes the entire image: bytes after the last entry must
            // come out as 0, not as 0xEE.
            std::vector<uint8_t> image(FIndex->PageSize(), 0xEE);
            page->Save(image.data());
            EXPECT_EQ(image, expected);
            // Loaded back, each entry holds its packed bytes and zeros after them.
            page->Load(image.data());
            ASSERT_EQ(page->GetKeyCount(), count);
            for (int32_t n = 1; n <= count; ++n) {
                std::vector<uint8_t> entry(page->GetKey(n), page->GetKey(n) + keyLength + 10);
                const uint8_t* packed =
                    &expected[kPageHeaderSize] + (n - 1) * (keyLength + c.Extra);
                std::vector<uint8_t> want(packed, packed + keyLength + c.Extra);
                want.resize(keyLength + 10, 0);
                ASSERT_EQ(entry, want) << "entry " << n;
            }
            // One entry more than the page holds is refused both ways, nothing touched past it.
            page->SetKeyCount(static_cast<uint16_t>(count + 1));
            ExpectEngineError(TARN_INDEXCORRUPT, [&] { page->Save(image.data()); });
            // The image is set back to the good bytes first, so that the key count is the only
            // thing wrong with what Load is given.
            image = expected;
            PutU16(&image[1], static_cast<uint16_t>(count + 1));
            ExpectEngineError(TARN_INDEXCORRUPT, [&] { page->Load(image.data()); });
            const std::vector<uint8_t> empty(FIndex->PageSize(), 0);
            // Loading an image of zeros gives an empty page, so the count that was one too high
            // does not reach the next case or the release of the page.
            page->Load(empty.data());
        }
    }
    FIndex->ReleaseBuffer(page);
}

// Compares the cheap ways to write a node whose subtree counts alone have changed with a full
// Save. They are allowed for count changes only; another edit, or a disk image that Save would not
// have produced, must be refused.
TEST_F(IndexFileTest, NodePageWithOnlyCountsChangedPatchesItsDiskImageAsSaveWould) {
    constexpr uint16_t kKeyLength = 12;
    constexpr int32_t kCount = 40;
    TPage* page = Page(1, kNoIndexSlot);
    const size_t unit = FIndex->PageSize();
    // A clean node page as the file holds it.
    auto fresh = [&](uint8_t type) {
        page->SetIndexParameters(kKeyLength, true, 0, false);
        page->SetPageType(type);
        page->SetKeyCount(static_cast<uint16_t>(kCount));
        page->SetPrevPage(3);
        page->SetNextPage(9);
        for (int32_t n = 1; n <= kCount; ++n) {
            uint8_t* e = page->GetKey(n);
            std::memset(e, 0, kKeyLength + 10u);
            for (size_t i = 0; i < kKeyLength; ++i) {
                e[i] = static_cast<uint8_t>(n * 5 + i);
            }
            PutI32(e + kKeyLength, 100 + n);
            // For entry 7 the count is 7255, or 0x1C57, and a decrement turns only the low byte
            // from 0x57 to 0x56. That byte lies at 13 + 6 * 20 + 16 = 149, so the span is {149,
            // 150}.
            PutI32(e + kKeyLength + 4, 1000 * n + 255);  // a decrement changes one byte
        }
        std::vector<uint8_t> disk(unit);
        page->Save(disk.data());
        // Loading the saved bytes leaves the page clean, with no changes noted, so each case
        // starts from a page that matches its disk image.
        page->Load(disk.data());
        return disk;
    };
    struct Case {
        const char* Name;
        uint8_t PageType;
        std::function<void(TPage&)> Change;
        std::function<void(std::vector<uint8_t>&)> Damage;  // the disk image's bytes
        bool Patched;
    } cases[] = {
        {"one count down", 0, [](TPage& p) { p.DecSubtreeCount(7); }, nullptr, true},
        {"counts of the first and last entries", 0,
         [](TPage& p) {
             p.IncSubtreeCount(kCount);
             p.DecSubtreeCount(1);
         },
         nullptr, true},
        {"a count changed and put back", 0,
         [](TPage& p) {
             p.DecSubtreeCount(5);
             p.IncSubtreeCount(5);
         },
         nullptr, true},
        {"a count changed back between two changed ones", 0,
         [](TPage& p) {
             p.DecSubtreeCount(3);
             p.DecSubtreeCount(20);
             p.IncSubtreeCount(3);
         },
         nullptr, true},
        {"a count and then a key", 0,
         [](TPage& p) {
             p.DecSubtreeCount(2);
             std::vector<uint8_t> key(kKeyLength, 0x77);
             p.SetKey(4, key.data());
         },
         nullptr, false},
        {"a link and then a count", 0,
         [](TPage& p) {
             p.SetKeyLink(4, 5);
             p.DecSubtreeCount(2);
         },
         nullptr, false},
        {"a count and then an entry removed", 0,
         [](TPage& p) {
             p.DecSubtreeCount(2);
             int32_t at = 9;
             p.DeleteKey(at);
         },
         nullptr, false},
        {"a count and then the next page", 0,
         [](TPage& p) {
             p.DecSubtreeCount(2);
             p.SetNextPage(11);
         },
         nullptr, false},
        {"stray bytes after the entries on disk", 0, [](TPage& p) { p.DecSubtreeCount(7); },
         [&](std::vector<uint8_t>& d) { d[unit - 1] = 1; }, false},
        {"stray header byte on disk", 0, [](TPage& p) { p.DecSubtreeCount(7); },
         [](std::vector<uint8_t>& d) { d[12] = 1; }, false},
        {"a leaf", 3, [](TPage& p) { p.DecSubtreeCount(7); }, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> disk = fresh(c.PageType);
        c.Change(*page);
        if (c.Damage) {
            c.Damage(disk);
        }
        std::vector<uint8_t> patched(unit, 0xEE);
        std::pair<int64_t, int64_t> span{-1, -1};
        ASSERT_EQ(page->PatchDiskImage(disk.data(), patched.data(), span), c.Patched);
        // The same span without an image, and the same image patched into the disk's bytes.
        std::pair<int64_t, int64_t> spanOnly{-1, -1};
        ASSERT_EQ(page->PatchSpan(disk.data(), spanOnly), c.Patched);
        if (!c.Patched) {
            // A refusal leaves the caller's buffer and span untouched, so the caller can go on to
            // a full Save with the same variables.
            EXPECT_EQ(patched, std::vector<uint8_t>(unit, 0xEE));
            EXPECT_EQ(spanOnly.first, -1);
            continue;
        }
        EXPECT_EQ(spanOnly, span);
        std::vector<uint8_t> inPlace = disk;
        page->PatchInPlace(inPlace.data());
        EXPECT_EQ(inPlace, patched);
        // Patching only produces bytes. The page stays modified afterwards, because it cannot know
        // that they reached the file.
        EXPECT_TRUE(page->Modified());
        std::vector<uint8_t> saved(unit);
        page->Save(saved.data());
        EXPECT_EQ(patched, saved);
        EXPECT_EQ(span, SpanOfChange(disk, saved));
        // Saved, the page is clean: its next count change starts a new range.
        page->Load(saved.data());
        page->DecSubtreeCount(kCount);
        ASSERT_TRUE(page->PatchDiskImage(saved.data(), patched.data(), span));
        page->Save(disk.data());
        EXPECT_EQ(patched, disk);
    }
    FIndex->ReleaseBuffer(page);
}

// A leaf that lost a single entry remembers it. From that it can build the new image out of the
// disk's bytes, and also the old disk image out of its own entries.
TEST_F(IndexFileTest, LeafWithOneEntryRemovedBuildsBothImagesAsSaveWould) {
    constexpr int32_t kCount = 30;
    TPage* page = Page(1, kNoIndexSlot);
    const size_t unit = FIndex->PageSize();
    // A clean leaf as the file holds it.
    auto fresh = [&](uint16_t keyLength, uint8_t compression) {
        page->SetIndexParameters(keyLength, false, compression, false);
        page->SetPageType(2);
        page->SetKeyCount(static_cast<uint16_t>(kCount));
        page->SetPrevPage(3);
        page->SetNextPage(9);
        for (int32_t n = 1; n <= kCount; ++n) {
            uint8_t* e = page->GetKey(n);
            std::memset(e, 0, keyLength + 10u);
            for (size_t i = 0; i < keyLength; ++i) {
                // The first three bytes are equal in all entries, so they do not tell one entry
                // from another; the removed entry has to be compared beyond them.
                e[i] = static_cast<uint8_t>(i < 3 ? 1 : n * 7 + i);  // a shared prefix
            }
            PutI32(e + keyLength, 100 + n);
        }
        std::vector<uint8_t> disk(unit);
        page->Save(disk.data());
        page->Load(disk.data());
        return disk;
    };
    // Makes a change that removes one entry. The position is copied on each call, since DeleteKey
    // needs a variable it can alter.
    auto remove = [](int32_t at) {
        return [at](TPage& p) {
            int32_t position = at;
            p.DeleteKey(position);
        };
    };
    struct Case {
        const char* Name;
        uint16_t KeyLength;
        uint8_t Compression;
        std::function<void(TPage&)> Change;
        std::function<void(std::vector<uint8_t>&)> Damage;  // the disk image's bytes
        bool Patched;
    } cases[] = {
        {"the first entry", 9, 0, remove(1), nullptr, true},
        {"an entry in the middle", 9, 0, remove(13), nullptr, true},
        {"the last entry", 9, 0, remove(kCount), nullptr, true},
        {"entries of several words", 61, 0, remove(5), nullptr, true},
        {"a removal and then another", 9, 0,
         [](TPage& p) {
             int32_t at = 4;
             p.DeleteKey(at);
             at = 8;
             p.DeleteKey(at);
         },
         nullptr, false},
        {"a removal and then the next page", 9, 0,
         [&](TPage& p) {
             remove(2)(p);
             p.SetNextPage(11);
         },
         nullptr, false},
        {"a removal and then a link", 9, 0,
         [&](TPage& p) {
             remove(2)(p);
             p.SetKeyLink(6, 5);
         },
         nullptr, false},
        {"stray bytes after the entries on disk", 9, 0, remove(3),
         [&](std::vector<uint8_t>& d) { d[unit - 1] = 1; }, false},
        {"stray header byte on disk", 9, 0, remove(3),
         [](std::vector<uint8_t>& d) { d[11] = 1; }, false},
        {"another entry where the removed one was on disk", 9, 0, remove(3),
         [](std::vector<uint8_t>& d) { d[kPageHeaderSize + 2 * (9 + 4) + 5] ^= 1; }, false},
        {"a compressed leaf", 9, 1, remove(3), nullptr, false},
        {"entries longer than the page keeps", 125, 0, remove(3), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> disk = fresh(c.KeyLength, c.Compression);
        c.Change(*page);
        ASSERT_TRUE(page->Modified());
        std::vector<uint8_t> rebuilt(unit, 0xEE);
        // Damage on disk does not change what the page itself tells.
        const bool noted = c.Patched || c.Damage != nullptr;
        ASSERT_EQ(page->RebuildDiskImage(rebuilt.data()), noted);
        if (noted) {
            EXPECT_EQ(rebuilt, disk);
        }
        if (c.Damage) {
            c.Damage(disk);
        }
        std::vector<uint8_t> patched(unit, 0xEE);
        std::pair<int64_t, int64_t> span{-1, -1};
        ASSERT_EQ(page->PatchDiskImage(disk.data(), patched.data(), span), c.Patched);
        std::vector<uint8_t> saved(unit);
        page->Save(saved.data());
        if (!c.Patched) {
            EXPECT_EQ(patched, std::vector<uint8_t>(unit, 0xEE));
            continue;
        }
        EXPECT_EQ(patched, saved);
        // For the 9-byte keys the span is {1, 400}: byte 1 holds the key count, going from 30 to
        // 29, and byte 399 held the low byte of the last entry's link, 130, which is now zero.
        EXPECT_EQ(span, SpanOfChange(disk, saved));
        // Saved, the page is clean: its next removal is noted afresh.
        page->Load(saved.data());
        remove(1)(*page);
        ASSERT_TRUE(page->PatchDiskImage(saved.data(), patched.data(), span));
        ASSERT_TRUE(page->RebuildDiskImage(rebuilt.data()));
        EXPECT_EQ(rebuilt, saved);
        page->Save(disk.data());
        EXPECT_EQ(patched, disk);
    }
    // Emptied by its removal, a leaf still tells both images.
    std::vector<uint8_t> disk = fresh(9, 0);
    // Cutting the count to 1 and saving again gives a disk image with a single entry, so the
    // removal leaves no entries at all.
    page->SetKeyCount(1);
    page->Save(disk.data());
    page->Load(disk.data());
    remove(1)(*page);
    std::vector<uint8_t> image(unit);
    std::pair<int64_t, int64_t> span{-1, -1};
    ASSERT_TRUE(page->PatchDiskImage(disk.data(), image.data(), span));
    std::vector<uint8_t> saved(unit);
    page->Save(saved.data());
    EXPECT_EQ(image, saved);
    FIndex->ReleaseBuffer(page);
}

// Shows how the page type changes the meaning of an entry: a node with statistics sums the stored
// counts, while in a leaf each entry counts as one key.
TEST_F(IndexFileTest, PageCountsAndLimits) {
    TPage* page = Page(1, 0);
    page->SetPageType(0);  // root node with key statistics
    std::vector<uint8_t> k(5, 1);
    int32_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        page->InsertKey(k.data(), pos);
        // The counts are 10, 20 and 30, which gives 60 in total and 30 before entry 3.
        page->SetSubtreeCount(pos, 10 * (i + 1));
    }
    EXPECT_EQ(page->CountKeys(), 60);
    EXPECT_EQ(page->CountKeysBefore(3), 30);
    // A node entry takes 5 + 8 bytes, so 314 fit. As a leaf the same page needs 5 + 4 bytes for
    // each and holds 453.
    EXPECT_EQ(page->MaxKeys(), (4096 - 13) / (5 + 8));
    page->IncSubtreeCount(1);
    EXPECT_EQ(page->GetSubtreeCount(1), 11);
    page->SetPageType(2);
    EXPECT_EQ(page->GetSubtreeCount(1), 1);
    EXPECT_EQ(page->CountKeysBefore(3), 2);
    EXPECT_EQ(page->MaxKeys(), (4096 - 13) / (5 + 4));
    int32_t at = 3;
    page->DeleteKey(at);
    // Removing the last entry moves the position back to the new last one, so it still names an
    // entry on the page.
    EXPECT_EQ(at, 2);
    EXPECT_EQ(page->GetKeyCount(), 2);
    FIndex->ReleaseBuffer(page);
    // Raw text-index data pages keep their whole payload.
    TPage* raw = Page(2, kNoIndexSlot);
    raw->SetPageType(4);
    raw->SetFullPayload();
    raw->Data()[0] = 0x5A;
    raw->Data()[4082] = 0xA5;
    // Writing through Data() goes past the page's own methods, so the page has to be marked
    // modified by hand to be written out.
    raw->SetModified(true);
    FIndex->ReleaseBuffer(raw);
    Reopen();
    raw = Page(2, kNoIndexSlot);
    // The payload is the page size without the header, 4096 - 13 = 4083 bytes, so 4082 is its last
    // byte.
    EXPECT_EQ(raw->DataSize(), 4083u);
    EXPECT_EQ(raw->Data()[0], 0x5A);
    EXPECT_EQ(raw->Data()[4082], 0xA5);
    FIndex->ReleaseBuffer(raw);
}

}  // namespace
}  // namespace tarn
