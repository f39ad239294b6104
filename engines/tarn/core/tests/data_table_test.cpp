#include "engines/tarn/core/data_table.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/table_journal.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"
#include "platform/journal/rollback_journal.h"

namespace tarn {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_dt_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
    }
    void TearDown() override {
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
    }
    std::string Folder() const { return FDir + "/"; }
    // Creates t.dat, t.idx and t.blb: an integer and a memo field.
    void CreateTable(const std::string& password = "") {
        TDataTable table("t", "db");
        TDataFile data(&table);
        data.SetFileName(Folder() + "t.dat");
        data.CreateFile();
        uint8_t check[16] = {};
        if (!password.empty()) {
            table.GetPasswordDigest(password, check);
        }
        data.SetTableInfo(0, 0, 0, 512, 1024, "", password.empty() ? nullptr : check,
                          !password.empty(), 0);
        std::vector<TFieldDescriptor> fields(2);
        fields[0].FieldNumber = 1;
        fields[0].Name = "Id";
        fields[0].DataType = kFieldInteger;
        fields[0].Offset = 25;
        fields[1].FieldNumber = 2;
        fields[1].Name = "Notes";
        fields[1].DataType = kFieldBlob;
        fields[1].SubType = kSubtypeMemo;
        fields[1].Offset = 30;
        for (auto& f : fields) {
            SetFieldDataSize(f);
        }
        data.SetFieldDescriptors(2, fields);
        data.WriteHeader(true);
        data.WriteFieldDescriptors();
        TIndexFile index(&table);
        index.SetFileName(Folder() + "t.idx");
        index.SetPageSize(1024);
        index.CreateFile();
        index.SetDescriptor(0, TIndexDescriptor::DefaultPrimary());
        index.SetDescriptor(kTextIndexSlot, TIndexDescriptor::TextIndex());
        index.WriteHeader(true);
        index.WriteDescriptors(true);
        TBlobFile blob(&table);
        blob.SetFileName(Folder() + "t.blb");
        blob.SetBlockSize(512);
        blob.CreateFile();
        blob.WriteHeader(true);
    }

    std::string FDir;
};

TEST_F(DataTableTest, OpensTheThreeFilesAndVerifies) {
    CreateTable();
    TDataTable table("t", "db");
    table.Open(Folder(), false, false, false, true);
    ASSERT_TRUE(table.Opened());
    EXPECT_FALSE(table.IndexRecreated());
    ASSERT_NE(table.Blob(), nullptr);
    EXPECT_EQ(table.Blob()->BlockSize(), 512u);
    EXPECT_EQ(table.Index()->PageSize(), 1024u);
    EXPECT_EQ(table.Data()->FieldCount(), 2);
    table.Close();
    EXPECT_FALSE(table.Opened());
}

TEST_F(DataTableTest, MissingIndexIsRecreated) {
    CreateTable();
    std::filesystem::remove(FDir + "/t.idx");
    TDataTable table("t", "db");
    table.Open(Folder(), false, false, false, true);
    EXPECT_TRUE(table.IndexRecreated());
    EXPECT_TRUE(std::filesystem::exists(FDir + "/t.idx"));
    EXPECT_TRUE(table.Index()->HasDefaultPrimaryIndex());
}

TEST_F(DataTableTest, FailedOpenClosesEverything) {
    CreateTable("pw");
    TDataTable table("t", "db");
    try {
        table.Open(Folder(), true, false, false, false);
        ADD_FAILURE() << "opened without the password";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_NOTSUFFTABLERIGHTS);
    }
    EXPECT_FALSE(table.Opened());
    // Nothing stayed open: an exclusive open now succeeds with the password.
    table.AddPassword("pw");
    table.Open(Folder(), true, false, false, true);
    EXPECT_TRUE(table.Opened());
}

TEST_F(DataTableTest, ReadLockDropsCachesWhenAnotherWriterChangedTheTable) {
    CreateTable();
    TDataTable a("t", "db");
    TDataTable b("t", "db");
    a.Open(Folder(), false, false, false, false);
    b.Open(Folder(), false, false, false, false);
    EXPECT_FALSE(b.LockRead());
    TBuffer* rec = nullptr;
    ASSERT_TRUE(b.Data()->GetBuffer(nullptr, 0, rec, 0, false, 1));  // a new unit, cached
    b.Data()->ReleaseBuffer(rec);
    b.Data()->FreeAll();
    a.Data()->SetRecordCount(5);
    a.Data()->WriteHeader(false);
    EXPECT_TRUE(b.LockRead());
    EXPECT_EQ(b.Data()->RecordCount(), 5);
    EXPECT_FALSE(b.LockRead());
}

TEST_F(DataTableTest, ExclusiveTableKeepsItsEndedJournalUntilItCloses) {
    namespace pj = platform::journal;
    CreateTable();
    const std::string journal = FDir + "/t.jnl";
    {
        TDataTable table("t", "db");
        table.Open(Folder(), true, false, false, true);
        for (int32_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            TBuffer* rec = nullptr;
            ASSERT_TRUE(table.Data()->GetBuffer(nullptr, 0, rec, 0, false, round));
            const int32_t value = 1000 + round;
            rec->SetData(&value, sizeof value, 4);
            table.Data()->ReleaseBuffer(rec);
            table.FlushTable(false, false, false, false, false);
            // Written, and the journal ended without being deleted: whole, with the data header
            // as its mark, and complete, so nothing to roll back.
            ASSERT_TRUE(std::filesystem::exists(journal));
            const pj::TJournalContents left = pj::ReadJournal(journal);
            pj::TJournalPathTarget files({FDir + "/t.dat", FDir + "/t.idx", FDir + "/t.blb"});
            EXPECT_TRUE(left.Whole);
            EXPECT_EQ(left.Mark.Length, 512u);
            EXPECT_TRUE(pj::JournalComplete(left, files));
            table.Data()->FreeAll();
            ASSERT_TRUE(table.Data()->GetBuffer(nullptr, 0, rec, 0, false, round));
            int32_t read = 0;
            rec->GetData(&read, sizeof read, 4);
            table.Data()->ReleaseBuffer(rec);
            EXPECT_EQ(read, value);
        }
        table.Close();
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
    // What a kill leaves beside the table: a kept journal "being written", or whole and complete
    // by its mark (the data header moved on), is no hot journal even for an open that cannot
    // write; a whole one is, and only a writer may roll it back.
    struct TCase {
        bool Whole;
        bool Complete;
        bool ReadOnly;
        TErrorCode Code;   // 0: opens
        bool Kept;         // the journal is still there afterwards
    };
    const TCase cases[] = {
        {false, false, true, 0, true},
        {false, false, false, 0, false},
        {true, false, true, TARN_OSEACCES, true},
        {true, false, false, 0, false},
        {true, true, true, 0, true},
        {true, true, false, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Whole ? "whole" : "being written") +
                     (c.Complete ? ", complete" : "") +
                     (c.ReadOnly ? ", read-only" : ", writable"));
        {
            pj::TJournalWriter w(journal, "", false);
            w.RecordSize(0, static_cast<uint64_t>(std::filesystem::file_size(FDir + "/t.dat")));
            if (c.Complete) {
                // Names a header other than the file's: its flush wrote it.
                const std::vector<std::byte> other(512, std::byte{7});
                w.SetCompletionMark(0, 0, other);
            }
            w.Seal();
            if (!c.Whole) {
                w.Rewind();
                std::filesystem::copy_file(journal, journal + ".left");
            }
        }
        if (!c.Whole) {
            std::filesystem::rename(journal + ".left", journal);
        }
        TDataTable table("t", "db");
        try {
            table.Open(Folder(), false, c.ReadOnly, false, true);
            EXPECT_EQ(c.Code, 0);
            EXPECT_EQ(table.Data()->RecordCount(), 0);
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
        }
        table.Close();
        EXPECT_EQ(std::filesystem::exists(journal), c.Kept);
        std::filesystem::remove(journal);
    }
}

// The journal takes a flush's old bytes from what the files last wrote or read where it can:
// whatever a file claims to know must be exactly what the file holds, through writes (of whole
// units, and of a few bytes inside a cached one), reads, cache drops, cuts and flushes of many
// units.
TEST_F(DataTableTest, BytesKnownWithoutReadingAreTheFileBytes) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        CreateTable();
        TDataTable table("t", "db");
        table.Open(Folder(), exclusive, false, false, true);
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        int64_t hits = 0;
        int64_t spans = 0;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(step);
            for (TBufferedFile* f : {static_cast<TBufferedFile*>(table.Data()),
                                     static_cast<TBufferedFile*>(table.Index())}) {
                const int32_t count = f->UnitCount();
                const uint32_t action = next(10);
                if (action == 0) {
                    f->FreeAll();
                } else if (action == 1 && count > 0) {
                    // A read of one unit alone, as a lookup makes.
                    f->FreeAll();
                    TBuffer* b = nullptr;
                    ASSERT_TRUE(f->GetBuffer(nullptr, 0, b, 0, false,
                                             1 + static_cast<int32_t>(next(count))));
                    f->ReleaseBuffer(b);
                } else if (action == 2 && count > 0) {
                    // A few bytes inside a cached unit, written past the cache.
                    const uint32_t v = next(1u << 30);
                    TUseGuard<TEngineFile> g(*f);
                    f->Seek(0, f->FirstUnitOffset() +
                                   static_cast<int64_t>(next(count)) * f->UnitSize() + 3);
                    f->Write(&v, sizeof v);
                } else {
                    const int32_t units = action == 9 ? 80 : 1 + static_cast<int32_t>(next(3));
                    for (int32_t i = 0; i < units; ++i) {
                        const int32_t n = 1 + static_cast<int32_t>(next(f->UnitCount() + 1));
                        TBuffer* b = nullptr;
                        ASSERT_TRUE(f->GetBuffer(nullptr, 0, b, 0, false, n));
                        const uint32_t v = next(1u << 30);
                        // Past the record's status byte and the page's header, bytes any
                        // unit holds.
                        b->SetData(&v, sizeof v, 16);
                        // An empty page keeps only its header: its link makes it differ from
                        // the other units (a node page, whose buffer keeps its disk image).
                        if (auto* page = dynamic_cast<TPage*>(b)) {
                            page->SetNextPage(static_cast<int32_t>(v));
                        }
                        b->MarkModified();
                        f->ReleaseBuffer(b);
                    }
                }
            }
            table.FlushTable(next(4) == 0, false, false, false, false);
            for (TBufferedFile* f : {static_cast<TBufferedFile*>(table.Data()),
                                     static_cast<TBufferedFile*>(table.Index())}) {
                const std::string disk = ReadAll(f->FileName());
                ASSERT_EQ(f->KnownSize(), static_cast<int64_t>(disk.size()));
                std::vector<std::pair<int64_t, int64_t>> ranges = {{0, 512}};
                for (int32_t n = 1; n <= f->UnitCount(); ++n) {
                    ranges.emplace_back(f->FirstUnitOffset() +
                                            static_cast<int64_t>(n - 1) * f->UnitSize(),
                                        f->UnitSize());
                }
                for (auto [pos, size] : ranges) {
                    // What is answered in place agrees with the file as well, for a range and
                    // for a piece inside it.
                    for (auto [at, count] : {std::pair{pos, size}, std::pair{pos + 3, size - 5}}) {
                        if (const uint8_t* span = f->KnownDiskSpan(at, count)) {
                            ++spans;
                            ASSERT_EQ(
                                0, std::memcmp(span, disk.data() + at, static_cast<size_t>(count)))
                                << f->FileName() << " at " << at;
                        }
                    }
                    std::vector<uint8_t> known(static_cast<size_t>(size));
                    if (!f->KnownDiskBytes(pos, size, known.data())) {
                        continue;
                    }
                    ++hits;
                    ASSERT_LE(pos + size, static_cast<int64_t>(disk.size()));
                    ASSERT_EQ(0, std::memcmp(known.data(), disk.data() + pos,
                                             static_cast<size_t>(size)))
                        << f->FileName() << " at " << pos;
                }
            }
        }
        EXPECT_GT(hits, 0);
        EXPECT_GT(spans, 0);
        table.Close();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directory(FDir);
    }
}

// The journal as it stands once every file of a flush is written must roll the files back to
// exactly what they were before the flush, with old bytes taken from memory or read again: also
// when a unit is written twice in one journal (ahead of the flush, then by it), the second write
// changing bytes the first left as they were.
// Recovering a dead writer's two-table commit rolls back the journals of that commit only. The
// other table named by the record may meanwhile be open exclusively elsewhere, in the middle of a
// flush of its own (an exclusive opener holds no table lock in the lock file): its journal names
// no record and is left alone, and so are its files.
TEST_F(DataTableTest, CommitRecoveryLeavesAnotherFlushsJournalAlone) {
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(Folder() + name, std::ios::binary) << bytes;
    };
    auto span = [](const std::string& text) {
        return std::span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                          text.size());
    };
    put("a.dat", "a-new...........");
    put("b.dat", "b-new...........");
    const std::string record = WriteTableCommitRecord(Folder(), {"a", "b"}, false);
    {
        platform::journal::TJournalWriter dead(TTableJournal::JournalPathOf(Folder(), "b"),
                                               record, false);
        dead.RecordOldBytes(0, 0, span("b-old"));
        dead.Seal();
    }
    platform::journal::TJournalWriter live(TTableJournal::JournalPathOf(Folder(), "a"), "", false);
    live.RecordOldBytes(0, 0, span("a-old"));
    live.Seal();

    EXPECT_TRUE(RecoverTable(Folder(), "b", nullptr, true, false, "db"));
    EXPECT_EQ(ReadAll(Folder() + "b.dat"), "b-old...........");
    EXPECT_FALSE(std::filesystem::exists(Folder() + record));
    EXPECT_EQ(ReadAll(Folder() + "a.dat"), "a-new...........");
    EXPECT_TRUE(std::filesystem::exists(TTableJournal::JournalPathOf(Folder(), "a")));
}

TEST_F(DataTableTest, EachFlushJournalRollsBackToTheFilesBeforeIt) {
    namespace pj = platform::journal;
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        CreateTable();
        const std::string rollback = FDir + "/rb";
        std::filesystem::create_directory(rollback);
        const std::vector<std::string> names = {"t.dat", "t.idx", "t.blb"};
        TTableJournal::OnStep = [&](const char* step) {
            if (std::strcmp(step, "written") == 0) {
                std::filesystem::copy_file(FDir + "/t.jnl", rollback + "/t.jnl",
                                           std::filesystem::copy_options::overwrite_existing);
            }
        };
        TDataTable table("t", "db");
        table.Open(Folder(), exclusive, false, false, true);
        uint32_t seed = 777;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        // Changes a few bytes of `units` random units (new ones included) of both files.
        auto change = [&](int32_t units) {
            for (TBufferedFile* f : {static_cast<TBufferedFile*>(table.Data()),
                                     static_cast<TBufferedFile*>(table.Index())}) {
                for (int32_t i = 0; i < units; ++i) {
                    const int32_t n = 1 + static_cast<int32_t>(next(f->UnitCount() + 1));
                    TBuffer* b = nullptr;
                    ASSERT_TRUE(f->GetBuffer(nullptr, 0, b, 0, false, n));
                    const uint32_t v = next(1u << 30);
                    b->SetData(&v, sizeof v, 16 + next(8) * 4);
                    if (auto* page = dynamic_cast<TPage*>(b)) {
                        page->SetNextPage(static_cast<int32_t>(v));
                        page->SetPrevPage(static_cast<int32_t>(next(4)));
                    }
                    b->MarkModified();
                    f->ReleaseBuffer(b);
                }
            }
        };
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::string> before;
            for (const std::string& n : names) {
                before.push_back(ReadAll(FDir + "/" + n));
            }
            std::filesystem::remove(rollback + "/t.jnl");
            change(round % 10 == 9 ? 40 : 1 + static_cast<int32_t>(next(3)));
            if (round % 3 == 1) {
                // Written ahead of the flush, inside the same journal.
                table.Data()->WriteDirty(false);
                table.Index()->WriteDirty(false);
                change(1 + static_cast<int32_t>(next(2)));
            }
            table.FlushTable(false, false, false, false, false);
            ASSERT_TRUE(std::filesystem::exists(rollback + "/t.jnl"));
            for (const std::string& n : names) {
                std::filesystem::copy_file(FDir + "/" + n, rollback + "/" + n,
                                           std::filesystem::copy_options::overwrite_existing);
            }
            testing::TNoMarkTarget target(
                {rollback + "/t.dat", rollback + "/t.idx", rollback + "/t.blb"});
            ASSERT_EQ(pj::RecoverJournal(rollback + "/t.jnl", target, false),
                      pj::TRecoveryOutcome::RolledBack);
            for (size_t i = 0; i < names.size(); ++i) {
                ASSERT_EQ(ReadAll(rollback + "/" + names[i]), before[i]) << names[i];
            }
        }
        TTableJournal::OnStep = nullptr;
        table.Close();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directory(FDir);
    }
}

// A small flush writes only the bytes of each unit that differ from the file: whatever a unit's
// change (its first or last byte, bytes in the middle, new units, a unit set back to the bytes
// the file holds, neighbours of which only one changed), the files afterwards hold exactly the
// cached units.
TEST_F(DataTableTest, SmallFlushesLeaveTheFilesHoldingTheCachedUnits) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        CreateTable();
        TDataTable table("t", "db");
        table.Open(Folder(), exclusive, false, false, true);
        uint32_t seed = 4242;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        const std::vector<std::pair<TBufferedFile*, std::string>> files = {
            {table.Index(), FDir + "/t.idx"}, {table.Data(), FDir + "/t.dat"}};
        // Every cached unit's image against the file's bytes (the first `fileCount` files).
        auto expectFilesHoldCache = [&](const char* when, size_t fileCount) {
            for (size_t i = 0; i < fileCount; ++i) {
                const auto& [f, path] = files[i];
                const std::string bytes = ReadAll(path);
                const int64_t unit = f->UnitSize();
                std::vector<uint8_t> image(static_cast<size_t>(unit));
                for (int32_t n = 1; n <= f->UnitCount(); ++n) {
                    TBuffer* b = f->FindCached(n);
                    if (b == nullptr) {
                        continue;
                    }
                    ASSERT_FALSE(b->Modified()) << when;
                    b->Save(image.data());
                    const auto at = static_cast<size_t>(f->FirstUnitOffset() + (n - 1) * unit);
                    ASSERT_GE(bytes.size(), at + image.size()) << when << " " << path;
                    ASSERT_EQ(0, std::memcmp(bytes.data() + at, image.data(), image.size()))
                        << when << " " << path << " unit " << n;
                }
            }
        };
        for (int round = 0; round < 80; ++round) {
            SCOPED_TRACE(round);
            for (const auto& [f, path] : files) {
                const int units = round % 16 == 15 ? 6 : 1 + static_cast<int>(next(3));
                const int32_t base = 1 + static_cast<int32_t>(next(f->UnitCount() + 1));
                for (int i = 0; i < units; ++i) {
                    // Neighbours now and then, so runs of consecutive units form.
                    const int32_t n = std::min(f->UnitCount() + 1,
                                               next(2) == 0 ? base + i
                                                            : 1 + static_cast<int32_t>(
                                                                      next(f->UnitCount() + 1)));
                    TBuffer* b = nullptr;
                    ASSERT_TRUE(f->GetBuffer(nullptr, 0, b, 0, false, n));
                    const size_t size = b->DataSize();
                    const uint8_t v = static_cast<uint8_t>(1 + next(255));
                    switch (next(5)) {
                        case 0:
                            b->SetData(&v, 1, 0);
                            break;
                        case 1:
                            b->SetData(&v, 1, size - 1);
                            break;
                        case 2: {
                            // Changed, then set back: nothing differs from the file.
                            std::vector<uint8_t> old(size);
                            b->GetData(old.data(), size);
                            b->SetData(&v, 1, size / 2);
                            b->SetData(old.data(), size);
                            break;
                        }
                        case 3:
                            if (auto* page = dynamic_cast<TPage*>(b)) {
                                page->SetNextPage(static_cast<int32_t>(next(1u << 20)));
                            }
                            break;
                        default: {
                            const uint32_t w = next(1u << 30);
                            b->SetData(&w, sizeof w, next(static_cast<uint32_t>(size - 4)));
                            break;
                        }
                    }
                    b->MarkModified();
                    f->ReleaseBuffer(b);
                }
            }
            if (round % 4 == 1) {
                // Written ahead of the flush, then changed again.
                table.Index()->WriteDirty(false);
                expectFilesHoldCache("ahead", 1);
                TBuffer* b = nullptr;
                ASSERT_TRUE(table.Index()->GetBuffer(nullptr, 0, b, 0, false, 1));
                const uint32_t w = next(1u << 30);
                b->SetData(&w, sizeof w, 8);
                table.Index()->ReleaseBuffer(b);
            }
            table.FlushTable(false, false, false, false, false);
            expectFilesHoldCache("flushed", 2);
        }
        table.Close();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directory(FDir);
    }
}

TEST_F(DataTableTest, DescriptorWritesKeepWhatTheyDoNotCopy) {
    CreateTable();
    TIndexDescriptor named = TIndexDescriptor::DefaultPrimary();
    named.Name = "ById";
    named.FieldNumbers[0] = 1;
    named.KeyLength = 5;
    {
        TDataTable table("t", "db");
        table.Open(Folder(), true, false, false, false);
        const int32_t counter = table.Index()->ChangeCounter();
        table.Index()->SetRootPage(0, 7);
        table.Index()->SetRootPage(kTextIndexSlot, 9);
        table.ReplaceIndexDesc(0, named);
        EXPECT_EQ(table.Index()->RootPage(0), 0);
        EXPECT_GT(table.Index()->ChangeCounter(), counter);

        TIndexDescriptor renamed;
        renamed.Name = "Words";
        renamed.FieldNumbers[0] = 2;
        renamed.FieldDescending[0] = 1;
        renamed.KeyLength = 1;  // not copied
        table.UpdateIndexDesc(kTextIndexSlot, renamed);
        EXPECT_EQ(table.Index()->RootPage(kTextIndexSlot), 9);

        TFieldDescriptor field = *table.Data()->GetFieldDescriptor(1);
        field.Name = "Key";
        field.Required = 1;
        field.DataType = kFieldFloat;  // not copied
        field.FieldNumber = 5;
        table.SetFieldDesc(1, field);
        table.FlushTable(false, false, false, false, false);
        table.Close();
    }
    TDataTable table("t", "db");
    table.Open(Folder(), true, false, false, false);
    const TIndexDescriptor& primary = table.Index()->GetDescriptor(0);
    EXPECT_EQ(primary.Name, "ById");
    EXPECT_EQ(primary.FieldNumbers[0], 1);
    EXPECT_EQ(table.Index()->RootPage(0), 0);
    const TIndexDescriptor& text = table.Index()->GetDescriptor(kTextIndexSlot);
    EXPECT_EQ(text.Name, "Words");
    EXPECT_EQ(text.FieldNumbers[0], 2);
    EXPECT_EQ(text.FieldDescending[0], 1);
    EXPECT_EQ(text.KeyLength, 68);
    EXPECT_EQ(table.Index()->RootPage(kTextIndexSlot), 9);
    const TFieldDescriptor* field = table.Data()->GetFieldDescriptor(1);
    EXPECT_EQ(field->Name, "Key");
    EXPECT_EQ(field->FieldNumber, 5);
    EXPECT_EQ(field->Required, 1);
    EXPECT_EQ(field->DataType, kFieldInteger);
}

}  // namespace
}  // namespace tarn
