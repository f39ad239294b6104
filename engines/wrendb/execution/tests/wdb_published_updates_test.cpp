// Published tables: the bytes of update records, a ring of published tables, loading records
// with their errors, and the update-file and cached-updates streams.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::AddIndex;
using testing::AddKey;
using testing::StorageFixture;

using testing::Raised;

// RecordBytes of a record, written field by field as the format lays them out.
struct RecordBytes {
    // The writers below append here and return the record itself, so the order of chained calls is
    // the order of the bytes.
    std::vector<uint8_t> Data;
    RecordBytes& I32(int32_t v) {
        // Low byte first, whatever the host's order: 1000000 (0x0F4240) becomes 40 42 0F 00. The
        // cast to unsigned comes before the shift so that a negative value gives its two's
        // complement bytes.
        for (int i = 0; i < 4; ++i) {
            Data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        }
        return *this;
    }
    RecordBytes& I64(int64_t v) {
        for (int i = 0; i < 8; ++i) {
            Data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        }
        return *this;
    }
    RecordBytes& Str(std::u16string_view s) {
        // The prefix counts UTF-16 units, not bytes, so a reader has to step over twice that many
        // bytes. "K" takes six: 01 00 00 00 4B 00.
        I32(static_cast<int32_t>(s.size()));
        for (char16_t c : s) {
            Data.push_back(static_cast<uint8_t>(c & 0xFF));
            Data.push_back(static_cast<uint8_t>(c >> 8));
        }
        return *this;
    }
    // An INTEGER column item (data type 6, qualifier 0) holding v.
    RecordBytes& IntItem(std::u16string_view name, int32_t v) {
        // An item has no length of its own; its size follows from the name and the type. K with an
        // integer takes 6 + 4 + 4 + 1 + 4 = 19 bytes.
        Str(name).I32(6).I32(0);
        Data.push_back(0);
        return I32(v);
    }
    // A CHAR column item.
    RecordBytes& CharItem(std::u16string_view name, std::u16string_view v) {
        Str(name).I32(1).I32(0);
        Data.push_back(0);
        // The value carries its own count, which is what lets a loader pass over a text column it
        // has no place for and find the next item.
        return Str(v);
    }
};

// Tables of K INTEGER (primary key) and N INTEGER, published with column mode 0 unless said.
class PublishTest : public ::testing::Test, public StorageFixture {
protected:
    TWDBBaseTableManager& Make(std::u16string_view name, bool publish = true, int32_t mode = 0) {
        auto owned = Catalog.NewTable(name);
        // The row ID column takes position 0, so K is 1 and N is 2. The helpers and tests below
        // address the columns by these positions.
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        auto manager = std::make_unique<TWDBBaseTableManager>(*Engine, &Session,
                                                              Engine->FileManager(), Database, table);
        // Publishing comes before Open, and the key must already exist by then: the last part of
        // LoadErrorsAndColumnsTheTableLacks shows PublishTable refusing a table without one.
        if (publish) {
            manager->PublishTable(mode);
        }
        manager->Open();
        // The vector owns the managers through pointers, so a reference returned here stays valid
        // when a later Make grows the vector. The ring test holds three of them at once.
        Managers.push_back(std::move(manager));
        return *Managers.back();
    }
    static int32_t Insert(TWDBBaseTableManager& m, int32_t k, int32_t n) {
        TWDBBaseTableManager::TWDBNewRow row = m.NewRow();
        row.Values->RowValue(1).SetAsInteger(k);
        row.Values->RowValue(2).SetAsInteger(n);
        int32_t number = 0, version = 0, identity = 0;
        m.InsertRowData(*row.Values, number, false, version, identity);
        return number;
    }
    static void Update(TWDBBaseTableManager& m, int32_t number, int32_t n) {
        TWDBBaseTableManager::TWDBNewRow row = m.NewRow();
        // The stored row is read first so that K keeps its value. The modified flags are cleared
        // after the read and before N is set; otherwise the loaded columns could count as changed,
        // and the mode 0 record is expected to name N alone.
        m.ReadRowInto(number, *row.Values);
        row.Values->SetModified(false);
        row.Values->RowValue(2).SetAsInteger(n);
        int32_t version = 0;
        m.UpdateRowData(*row.Values, number, version);
    }
    // The logged records, uncompressed.
    static std::vector<std::vector<uint8_t>> Log(TWDBBaseTableManager& m) {
        std::vector<std::vector<uint8_t>> records;
        TWDBMemoryStream stream(kStreamCharSetRaw);
        // The loop has no step of its own: ReadPublishedEntry moves position on to the next entry,
        // and an empty stream marks the end of the log. Each record is copied out because the one
        // stream is reused. Reading leaves the log as it is, so tests may call this repeatedly.
        for (int32_t position = 1;;) {
            m.ReadPublishedEntry(position, stream, false);
            if (stream.Size() == 0) {
                return records;
            }
            records.emplace_back(stream.Memory(), stream.Memory() + stream.Size());
        }
    }
    // The stamp of a record whose ID list is ids.
    static int64_t StampOf(const std::vector<uint8_t>& record, size_t ids) {
        // Starts behind the ID count and steps over each ID's prefix and text, then over the four
        // bytes of the operation. With the single ID "{other}" the list ends at 4 + 4 + 14 = 22,
        // so the stamp is at 26. The caller gives the number of IDs; it isn't checked against the
        // record's own count. The values are copied out with memcpy because these offsets need not
        // be aligned.
        int32_t offset = 4;
        for (size_t i = 0; i < ids; ++i) {
            int32_t count = 0;
            std::memcpy(&count, record.data() + offset, 4);
            offset += 4 + 2 * count;
        }
        int64_t stamp = 0;
        std::memcpy(&stamp, record.data() + offset + 4, 8);
        return stamp;
    }
    // Loads a record into m's update buffer.
    static void Buffer(TWDBBaseTableManager& m, const std::vector<uint8_t>& record) {
        TWDBMemoryStream& buffer = m.UpdateBuffer();
        // The old content is dropped first, so a shorter record isn't followed by the tail of a
        // longer one. The position is left behind the last byte written, and the tests go straight
        // on to apply the buffer without rewinding it.
        buffer.SetSize(0);
        buffer.SetPosition(0);
        buffer.Write(record.data(), static_cast<int32_t>(record.size()));
    }
    static std::vector<int32_t> Ns(TWDBBaseTableManager& m) {
        std::vector<int32_t> ns;
        TWDBBaseTableManager::TWDBNewRow row = m.NewRow();
        // Index 0 is the primary key's, the one index Make creates, so the values come in the
        // order of K and not in the order of insertion. An empty table gives an empty list.
        for (bool ok = m.FirstIndexRow(*row.Values, 0); ok; ok = m.NextIndexRow(*row.Values, 0)) {
            ns.push_back(row.Values->Item(2)->GetAsInteger());
        }
        return ns;
    }

    testing::TestCatalog Catalog;
    // Declared after Catalog and therefore destroyed before it: each manager refers to a table
    // that the catalog owns.
    std::vector<std::unique_ptr<TWDBBaseTableManager>> Managers;
};

TEST_F(PublishTest, RecordsHoldTheChangeInFixedBytes) {
    struct Case {
        const char* Name;
        // The column mode given to PublishTable. For the same update of N, mode 0 logs one new
        // value (N) and mode 1 logs two (K and N).
        int32_t Mode;
        std::function<void(TWDBBaseTableManager&)> Change;
        // The bytes after the stamp.
        RecordBytes Rest;
    };
    std::vector<Case> cases;
    cases.push_back({"insert", 0, [](TWDBBaseTableManager& m) { Insert(m, 1, 2); },
                     RecordBytes().I32(2).IntItem(u"K", 1).IntItem(u"N", 2)});
    cases.push_back({"update, mode 0", 0, [](TWDBBaseTableManager& m) { Update(m, 1, 5); },
                     RecordBytes().I32(1).IntItem(u"K", 1).I32(1).IntItem(u"N", 5)});
    cases.push_back({"update, mode 1", 1, [](TWDBBaseTableManager& m) { Update(m, 1, 5); },
                     RecordBytes().I32(1).IntItem(u"K", 1).I32(2).IntItem(u"K", 1).IntItem(u"N", 5)});
    cases.push_back({"delete", 0,
                     [](TWDBBaseTableManager& m) {
                         int32_t version = 0;
                         m.DeleteRowData(1, version);
                     },
                     RecordBytes().I32(1).IntItem(u"K", 1)});
    // The operation codes in the record, one per case: 1 insert, 2 update, 3 delete. An insert has
    // one group with all its values, a delete one group with the key, and an update the key group
    // followed by the new values.
    const int32_t operations[] = {1, 2, 2, 3};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        TWDBBaseTableManager& m =
            Make(U16("t" + std::to_string(i)), true, cases[i].Mode);
        // The update and delete cases need a row number 1 to work on. That insert is logged too,
        // so the size is taken after it, and the change itself must add exactly one record.
        if (i > 0) {
            Insert(m, 1, 2);
        }
        const size_t logged = Log(m).size();
        cases[i].Change(m);
        const std::vector<std::vector<uint8_t>> log = Log(m);
        ASSERT_EQ(log.size(), logged + 1);
        const std::vector<uint8_t>& record = log.back();
        RecordBytes expected;
        // The stamp differs from run to run, so it is copied from the record under test, and the
        // comparison covers every other byte. The check for a stamp above zero is what remains for
        // the stamp itself.
        expected.I32(1).Str(m.BaseTable()->PublishID()).I32(operations[i]).I64(StampOf(record, 1));
        expected.Data.insert(expected.Data.end(), cases[i].Rest.Data.begin(),
                             cases[i].Rest.Data.end());
        EXPECT_EQ(record, expected.Data);
        EXPECT_GT(StampOf(record, 1), 0);
    }
}

// Each record lists the tables it has passed through. A table that applies one logs it again with
// its own ID added, and a table that finds its own ID in the list drops it. The insert therefore
// travels as [a], [a, b], [a, b, c] and ends when it comes back to a.
TEST_F(PublishTest, ARingOfPublishedTablesAppliesEachChangeOnce) {
    TWDBBaseTableManager& a = Make(u"a");
    TWDBBaseTableManager& b = Make(u"b");
    TWDBBaseTableManager& c = Make(u"c");
    // Each table's log since the last save goes to the next table.
    auto pass = [](TWDBBaseTableManager& from, TWDBBaseTableManager& to) {
        TWDBMemoryStream file(kStreamCharSetRaw);
        int64_t done = 0;
        int64_t stamp = 0;
        EXPECT_TRUE(from.SaveUpdatesToStream(file, done, 6, stamp, 1000));
        // Cleared once saved, so the next pass out of this table carries only newer changes.
        // Without this a's own insert would still be logged at the end of the round, and the check
        // for an empty log would fail.
        from.ClearPublishedUpdates();
        file.SetPosition(0);
        // One record per turn: ReadUpdatesFromStream puts it into the target's update buffer and
        // ApplyBufferedUpdates takes it from there, so the two calls must alternate. The end of
        // the stream ends the loop.
        while (file.GetPosition() < file.GetSize()) {
            int64_t read = 0;
            to.ReadUpdatesFromStream(file, read, 6);
            to.ApplyBufferedUpdates(false);
        }
    };
    Insert(a, 1, 10);
    pass(a, b);
    ASSERT_EQ(Log(b).size(), 1u);
    EXPECT_EQ(Ns(b), std::vector<int32_t>{10});
    pass(b, c);
    const std::vector<std::vector<uint8_t>> cLog = Log(c);
    ASSERT_EQ(cLog.size(), 1u);
    // N grew by one per table passed: a, b, then c's own.
    int32_t count = 0;
    std::memcpy(&count, cLog[0].data(), 4);
    EXPECT_EQ(count, 3);
    RecordBytes ids;
    ids.I32(3).Str(a.BaseTable()->PublishID()).Str(b.BaseTable()->PublishID()).Str(
        c.BaseTable()->PublishID());
    EXPECT_TRUE(std::equal(ids.Data.begin(), ids.Data.end(), cLog[0].begin()));
    pass(c, a);
    EXPECT_EQ(Ns(a), std::vector<int32_t>{10});
    EXPECT_TRUE(Log(a).empty());

    // The second round starts in the middle of the ring, with all three logs emptied by the first.
    // The update must reach c and a and be dropped on its return to b, whose log then stays empty.
    Update(b, 1, 20);
    pass(b, c);
    pass(c, a);
    pass(a, b);
    for (TWDBBaseTableManager* m : {&a, &b, &c}) {
        EXPECT_EQ(Ns(*m), std::vector<int32_t>{20});
    }
    EXPECT_TRUE(Log(b).empty());
}

TEST_F(PublishTest, LoadErrorsAndColumnsTheTableLacks) {
    // Not published: loading records needs a primary key, not publication.
    TWDBBaseTableManager& m = Make(u"t", false);
    Insert(m, 1, 10);
    auto record = [](int32_t operation, const RecordBytes& rest) {
        RecordBytes bytes;
        // The one listed ID is foreign to the table, so the record isn't taken for a change of its
        // own that has come back.
        bytes.I32(1).Str(u"{other}").I32(operation).I64(1);
        bytes.Data.insert(bytes.Data.end(), rest.Data.begin(), rest.Data.end());
        return bytes.Data;
    };
    const std::string prefix = "Error loading the updates for the database Test (";
    struct Case {
        const char* Name;
        std::vector<uint8_t> Record;
        bool Ignore;
        std::string Error;  // empty: applied without error
    };
    // The cases share one table and run in order. A missing row is an error for an update unless
    // Ignore is set, but never for a delete. The unknown column X stands between K and N, so N
    // gets its 30 only if X's value is passed over exactly. A count of 1000000 with no items
    // behind it must end in the same error as a record one item short.
    const std::vector<Case> cases = {
        {"missing update", record(2, RecordBytes().I32(1).IntItem(u"K", 5).I32(1).IntItem(u"N", 1)),
         false, prefix + "No row found in the table t with the primary key values of 5)"},
        {"missing update ignored",
         record(2, RecordBytes().I32(1).IntItem(u"K", 5).I32(1).IntItem(u"N", 1)), true, ""},
        {"missing delete", record(3, RecordBytes().I32(1).IntItem(u"K", 5)), false, ""},
        {"type mismatch", record(1, RecordBytes().I32(2).IntItem(u"K", 2).CharItem(u"N", u"x")), false,
         prefix + "Invalid or mismatched metadata for the column N in the table t in the update "
                  "file)"},
        {"unknown column", record(1, RecordBytes().I32(3).IntItem(u"K", 3).CharItem(u"X", u"skip me")
                                         .IntItem(u"N", 30)),
         false, ""},
        {"short record", record(1, RecordBytes().I32(2).IntItem(u"K", 4)), false,
         prefix + "Error reading the table t from the update file)"},
        {"count past the end", record(1, RecordBytes().I32(1000000)), false,
         prefix + "Error reading the table t from the update file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Buffer(m, c.Record);
        const auto [code, message] = Raised([&] { m.ApplyBufferedUpdates(c.Ignore); });
        if (c.Error.empty()) {
            EXPECT_EQ(code, 0) << message;
        } else {
            EXPECT_EQ(code, 1305);
            EXPECT_EQ(message, c.Error);
        }
    }
    // Of all the records only the one with the unknown column leaves a row (K 3, N 30). The failed
    // inserts of K 2 and K 4 leave nothing behind.
    EXPECT_EQ(Ns(m), (std::vector<int32_t>{10, 30}));

    // A table without primary key takes no records.
    auto owned = Catalog.NewTable(u"nokey");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    TWDBBaseTableManager nokey(*Engine, &Session, Engine->FileManager(), Database, table);
    EXPECT_EQ(Raised([&] { nokey.PublishTable(0); }).first, 100);
    nokey.Open();
    // The same delete of a missing key passes without error on the table above; here the lack of a
    // primary key is reported before any row is looked for.
    Buffer(nokey, record(3, RecordBytes().I32(1).IntItem(u"K", 5)));
    EXPECT_EQ(Raised([&] { nokey.ApplyBufferedUpdates(false); }).second,
              prefix + "No primary key constraint present in the table nokey)");
}

// LOAD triggers around each applied change: they see the change's operation, OldRow the
// record's first column group (which BEFORE may change), NewRow the row written; BEFORE and
// ERROR may skip the change, ERROR may retry it, and otherwise the error goes on.
TEST_F(PublishTest, LoadTriggersFireAroundEachAppliedChange) {
    TWDBBaseTableManager& m = Make(u"t", false);
    Insert(m, 1, 10);
    for (const auto& [name, time] : {std::pair<std::u16string, int32_t>{u"before", kTriggerBefore},
                                     {u"after", kTriggerAfter},
                                     {u"error", kTriggerError}}) {
        std::unique_ptr<TWDBConfigObject> item = m.BaseTable()->Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(name);
        trigger.SetActionTime(time);
        trigger.SetActionType(kTriggerLoad);
        m.BaseTable()->Triggers().Add(std::move(item));
    }
    std::vector<std::string> fired;
    std::function<void(TWDBTriggerRun&)> before;
    std::function<void(TWDBTriggerRun&)> error;
    // The run's operation counts from 0 while the record's counts from 1, so an insert record (1)
    // is noted as "before 0 K2". N is noted for AFTER alone, where NewRow is the row written or,
    // for a delete, the row removed.
    m.OnExecuteTriggerBody = [&](TWDBTriggerRun& run) {
        const std::string name = U8(run.Trigger->GetName());
        const TWDBValue& n = *run.NewRow->Item(2);
        fired.push_back(name + " " + std::to_string(run.Operation) + " K" +
                        U8(run.OldRow->Item(1)->GetAsString()) +
                        (name == "after" ? " N" + U8(n.GetAsString()) : ""));
        if (name == "before" && before) {
            before(run);
        }
        if (name == "error" && error) {
            error(run);
        }
    };
    auto record = [](int32_t operation, const RecordBytes& rest) {
        RecordBytes bytes;
        bytes.I32(1).Str(u"{other}").I32(operation).I64(1);
        bytes.Data.insert(bytes.Data.end(), rest.Data.begin(), rest.Data.end());
        return bytes.Data;
    };
    auto insert = [&](int32_t k, int32_t n) {
        // Both columns are in the first group, so a BEFORE trigger can change N through OldRow. An
        // update's first group holds only the key.
        return record(1, RecordBytes().I32(2).IntItem(u"K", k).IntItem(u"N", n));
    };
    auto update = [&](int32_t k, int32_t n) {
        return record(2, RecordBytes().I32(1).IntItem(u"K", k).I32(1).IntItem(u"N", n));
    };
    // Counts the runs of the ERROR trigger in the retry case. It lives outside the table of cases
    // because the lambda there refers to it when the case is run.
    int32_t errors = 0;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Record;
        std::function<void(TWDBTriggerRun&)> Before;
        std::function<void(TWDBTriggerRun&)> Error;
        std::vector<std::string> Fired;
        std::vector<int32_t> Ns;
        int32_t Code;
    };
    // Each case works on the rows the previous one left, so Ns is cumulative and the order of the
    // cases matters.
    const std::vector<Case> cases = {
        {"insert", insert(2, 20), {}, {}, {"before 0 K2", "after 0 K2 N20"}, {10, 20}, 0},
        {"insert changed by BEFORE", insert(3, 30),
         [](TWDBTriggerRun& run) { run.OldRow->Item(2)->SetAsInteger(33); }, {},
         {"before 0 K3", "after 0 K3 N33"}, {10, 20, 33}, 0},
        {"update skipped by BEFORE", update(1, 11),
         [](TWDBTriggerRun& run) { run.Aborted = true; }, {}, {"before 1 K1"}, {10, 20, 33}, 0},
        {"update", update(1, 12), {}, {}, {"before 1 K1", "after 1 K1 N12"}, {12, 20, 33}, 0},
        {"delete", record(3, RecordBytes().I32(1).IntItem(u"K", 2)), {}, {},
         {"before 2 K2", "after 2 K2 N20"}, {12, 33}, 0},
        {"missing row retried, then skipped by ERROR", update(5, 50), {},
         [&](TWDBTriggerRun& run) {
             // The first run sets RetryRequested, so BEFORE fires again for the same record. The
             // second sets Aborted, and the load ends without an error: four entries fired, code
             // 0, rows unchanged.
             EXPECT_EQ(run.Exception->ErrorCode(), 1305);
             (++errors == 1 ? run.RetryRequested : run.Aborted) = true;
         },
         {"before 1 K5", "error 1 K5", "before 1 K5", "error 1 K5"}, {12, 33}, 0},
        {"missing row passed on by ERROR", update(5, 50), {}, {},
         {"before 1 K5", "error 1 K5"}, {12, 33}, 1305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fired.clear();
        before = c.Before;
        error = c.Error;
        Buffer(m, c.Record);
        EXPECT_EQ(Raised([&] { m.ApplyBufferedUpdates(false); }).first, c.Code);
        EXPECT_EQ(fired, c.Fired);
        EXPECT_EQ(Ns(m), c.Ns);
    }
}

TEST_F(PublishTest, StreamsEndingEarlyOrStoppedAreRefused) {
    TWDBBaseTableManager& from = Make(u"a");
    TWDBBaseTableManager& to = Make(u"b", false);
    for (int32_t k = 1; k <= 3; ++k) {
        Insert(from, k, k * 10);
    }
    // The cached-updates form: the total, then each record.
    TWDBMemoryStream cached(kStreamCharSetRaw);
    from.WritePublishedUpdates(cached, true);
    cached.SetPosition(0);
    const int32_t total = cached.ReadInteger();
    // The total doesn't include its own four bytes. The loads below start at position 4, behind
    // it, and must go back there each time because an earlier load has moved the position.
    EXPECT_EQ(total, cached.Size() - 4);
    const std::string error = "Error loading the updates for the database Test (Error reading "
                              "the table b from the update file)";
    // A total past the source's end, and a length past the total.
    cached.SetPosition(4);
    EXPECT_EQ(Raised([&] { to.ApplyUpdatesFromStream(cached, false, total + 10); }).second, error);
    // The three whole records were applied before the read past the end failed, and they stay. The
    // table is emptied so that the next loads can insert the same keys again.
    EXPECT_EQ(to.GetRowsetManager()->RowCount(), 3);
    EXPECT_EQ(to.EmptyTable(true), true);
    cached.SetPosition(4);
    // A total of 10 is less than the first record needs, so this load fails before any row is
    // written.
    EXPECT_EQ(Raised([&] { to.ApplyUpdatesFromStream(cached, false, 10); }).second, error);
    EXPECT_EQ(to.GetRowsetManager()->RowCount(), 0);
    cached.SetPosition(4);
    to.ApplyUpdatesFromStream(cached, false, total);
    EXPECT_EQ(Ns(to), (std::vector<int32_t>{10, 20, 30}));

    // A save whose progress answers false stops after the record it reported.
    Session.SetProgressTimeInterval(0);
    // Answers false at the first report, so the save returns false with one of the three records
    // written. That record is whole: the file is exactly its length prefix and the bytes it
    // announces.
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& cont) { cont = false; };
    TWDBMemoryStream file(kStreamCharSetRaw);
    int64_t done = 0;
    int64_t stamp = 0;
    EXPECT_FALSE(
        from.SaveUpdatesToStream(file, done, 0, stamp, from.GetPublishedUpdatesSize()));
    file.SetPosition(0);
    const int32_t length = file.ReadInteger();
    EXPECT_EQ(file.Size(), length + 4);
    // An unpublished table has nothing to save.
    EXPECT_EQ(Raised([&] { to.SaveUpdatesToStream(file, done, 0, stamp, 1); }).second,
              "Error saving updates for the database Test (The table b is not published)");
}

TEST_F(PublishTest, UnpublishKeepsTheLogUnderItsBackupName) {
    TWDBBaseTableManager& m = Make(u"t");
    Insert(m, 1, 1);
    // Taken before the table is unpublished, to be compared byte for byte with the file under the
    // backup name.
    const std::vector<uint8_t> log = StorageFixture::Bytes("t.WDBPbl");
    m.UnpublishTable();
    EXPECT_FALSE(m.BaseTable()->Published());
    EXPECT_TRUE(m.BaseTable()->PublishID().empty());
    EXPECT_EQ(StorageFixture::Bytes("t.WDBPbl.Old"), log);
    EXPECT_TRUE(StorageFixture::Bytes("t.WDBPbl").empty());
    // The table is opened again after UnpublishTable. The second insert then gives two rows, so
    // the row written while it was published has survived.
    m.Open();
    Insert(m, 2, 2);
    EXPECT_EQ(m.GetRowsetManager()->RowCount(), 2);
}

TEST_F(PublishTest, LoggedChangesBecomeRowsOfAnotherTable) {
    TWDBBaseTableManager& m = Make(u"t");
    Insert(m, 1, 2);
    Update(m, 1, 5);
    int32_t version = 0;
    m.DeleteRowData(1, version);
    auto owned = Catalog.NewTable(u"updates");
    owned->AddRowIDColumn();
    owned->AddColumn(u"TableName", TWDBDataType::Char, 60);
    owned->AddColumn(u"Operation", TWDBDataType::Char, 10);
    owned->AddColumn(u"Stamp", TWDBDataType::Timestamp);
    owned->AddColumn(u"IDs", TWDBDataType::Char, 200);
    owned->AddColumn(u"KeyValues", TWDBDataType::Char, 200);
    owned->AddColumn(u"NewValues", TWDBDataType::Char, 200);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    TWDBBaseTableManager target(*Engine, &Session, Engine->FileManager(), Database, table);
    target.Open();
    for (const std::vector<uint8_t>& record : Log(m)) {
        // AddUpdateRow takes the record from m's update buffer, not from the log, so each one is
        // loaded there first. The rows arrive in log order, which is why row numbers 1 to 3 match
        // the expected lines.
        Buffer(m, record);
        m.AddUpdateRow(target);
    }
    const std::u16string id = m.BaseTable()->PublishID();
    // A group the record doesn't have becomes NULL: an insert has no key values, a delete no new
    // ones. Each item of a group is one line, "K: 1" with its line end.
    const std::vector<std::vector<std::u16string>> expected = {
        {u"t", u"Insert", id, u"NULL", u"K: 1\r\nN: 2\r\n"},
        {u"t", u"Update", id, u"K: 1\r\n", u"N: 5\r\n"},
        {u"t", u"Delete", id, u"K: 1\r\n", u"NULL"},
    };
    ASSERT_EQ(target.GetRowsetManager()->RowCount(), 3);
    TWDBBaseTableManager::TWDBNewRow row = target.NewRow();
    for (int32_t number = 1; number <= 3; ++number) {
        target.ReadRowInto(number, *row.Values);
        std::vector<std::u16string> texts;
        // Column 3, the stamp, is left out because its value can't be known beforehand; it is only
        // checked for not being NULL.
        for (int32_t c : {1, 2, 4, 5, 6}) {
            const TWDBValue& value = *row.Values->Item(c);
            texts.push_back(value.IsNull() ? u"NULL" : value.GetAsString());
        }
        EXPECT_EQ(texts, expected[static_cast<size_t>(number - 1)]) << number;
        EXPECT_FALSE(row.Values->Item(3)->IsNull());
    }
}

}  // namespace
}  // namespace wrendb
