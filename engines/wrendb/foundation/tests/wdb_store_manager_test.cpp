#include "engines/wrendb/foundation/wdb_store_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;

TWDBStoreFile BackupRecord() {
    TWDBStoreFile record;
    record.Kind = 1;
    record.Name = u"QVN.WDBBkp";
    record.Description = u"Nightly";
    record.DatabaseName = u"QVN";
    record.DatabasePath = u"/srv/qvn";
    record.CreatedOn = 63000000000000LL;
    record.CreatedBy = u"Admin";
    record.CompressionLevel = 6;
    record.Size = 123456;
    record.ModifiedOn = 63000000001000LL;
    record.IncludesCatalog = false;
    record.CatalogVersion = 21700;
    record.Tables = {u"Equipment\t12", u"Vendors\t3"};
    return record;
}

TEST(StoreFileTest, RecordsRoundTripByKind) {
    TWDBStoreFilesList list;
    list.Add(std::make_unique<TWDBStoreFile>(BackupRecord()));
    auto update = std::make_unique<TWDBStoreFile>(BackupRecord());
    update->Kind = 2;
    list.Add(std::move(update));
    auto plain = std::make_unique<TWDBStoreFile>();
    plain->Kind = 0;
    plain->Name = u"notes.txt";
    plain->Size = 9;
    list.Add(std::move(plain));

    TWDBMemoryStream stream(kStreamCharSetUnicode);
    list.SaveToStream(stream);
    stream.SetPosition(0);
    TWDBStoreFilesList back;
    back.LoadFromStream(stream);
    EXPECT_EQ(stream.GetRemaining(), 0);
    ASSERT_EQ(back.Count(), 3);
    const TWDBStoreFile& backup = back.Items(0);
    EXPECT_EQ(backup.Description, u"Nightly");
    EXPECT_FALSE(backup.IncludesCatalog);
    EXPECT_EQ(backup.CatalogVersion, 21700);  // read back even without the catalog
    ASSERT_EQ(backup.NumTables(), 2);
    EXPECT_EQ(backup.Tables[1], u"Vendors\t3");
    EXPECT_EQ(back.Items(1).CatalogVersion, 0);  // an update record has none
    EXPECT_EQ(back.Items(1).NumTables(), 2);
    EXPECT_EQ(back.Items(2).Size, 9);
    EXPECT_EQ(back.Items(2).Description, u"");

    // Layout of a plain file record: Kind, Name, CreatedOn, Size, ModifiedOn.
    TWDBMemoryStream one(kStreamCharSetUnicode);
    back.Items(2).SaveToStream(one);
    EXPECT_EQ(one.Size(), 4 + 4 + 2 * 9 + 8 * 3);

    TWDBStoreFilesList copy;
    copy.Assign(back);
    EXPECT_EQ(copy.Items(0).Tables, backup.Tables);
}

TEST(StoreFileTest, HostileCountsAreRefused) {
    TWDBMemoryStream stream(kStreamCharSetUnicode);
    stream.WriteInteger(1000000);  // records
    stream.SetPosition(0);
    TWDBStoreFilesList list;
    EXPECT_EQ(ErrorOf([&] { list.LoadFromStream(stream); }).Code, 601);
    TWDBMemoryStream record(kStreamCharSetUnicode);
    TWDBStoreFile file = BackupRecord();
    file.Tables.clear();
    file.SaveToStream(record);
    record.Seek(-4, kSeekFromEnd);
    record.WriteInteger(0x7FFFFFFF);  // NumTables
    record.SetPosition(0);
    TWDBStoreFile back;
    const auto error = ErrorOf([&] { back.LoadFromStream(record); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The store file list is corrupt (Invalid count)");
}

// Rows 0..n-1 in order; the accepted ones are given.
class TestNavigator : public TWDBNavigator {
public:
    TestNavigator(int32_t rows, std::vector<bool> accepted)
        : FRows(rows), FAccepted(std::move(accepted)) {}

    int32_t GetRowCount() override { return FRows; }
    void ClearRow() override { Current = -1; }
    bool AcceptRow(int32_t row, int32_t, bool& stop) override {
        stop = false;
        return row >= 0 && row < FRows && FAccepted[static_cast<size_t>(row)];
    }
    int32_t GetCurrentRow() override { return Current; }
    int32_t FindRow(const TWDBValues&, int32_t, bool, bool& restart) override {
        restart = false;
        return 0;
    }
    void SetToRow(int32_t row, int32_t, bool& restart) override {
        restart = false;
        Current = row;
        SetBOF(false);
        SetEOF(false);
    }
    void SetToSequenceNumber(int32_t, bool& restart) override { restart = false; }
    bool NextRow(bool& restart) override {
        restart = false;
        if (Current + 1 >= FRows) {
            SetEOF(true);
            return false;
        }
        ++Current;
        return true;
    }
    bool PriorRow(bool& restart) override {
        restart = false;
        if (Current <= 0) {
            SetBOF(true);
            return false;
        }
        --Current;
        return true;
    }

    int32_t Current = -1;

private:
    int32_t FRows;
    std::vector<bool> FAccepted;
};

TEST(NavigatorTest, SyncFindsTheNearestAcceptedRow) {
    bool restart = false;
    {
        // Forward from row 3 with nothing acceptable after it: back to row 1, EOF set.
        TestNavigator nav(5, {false, true, false, false, false});
        nav.SetToRow(3, kNavigateForward, restart);
        nav.SyncToAcceptedRow(kNavigateForward, restart);
        EXPECT_EQ(nav.Current, 1);
        EXPECT_TRUE(nav.IsEOF());
        EXPECT_FALSE(nav.IsBOF());
    }
    {
        // Backward from row 1 with nothing before it: forward to row 3, BOF set.
        TestNavigator nav(5, {false, false, false, true, false});
        nav.SetToRow(1, kNavigateBackward, restart);
        nav.SyncToAcceptedRow(kNavigateBackward, restart);
        EXPECT_EQ(nav.Current, 3);
        EXPECT_TRUE(nav.IsBOF());
        EXPECT_FALSE(nav.IsEOF());
    }
    {
        TestNavigator nav(3, {false, true, true});
        nav.SetToRow(0, kNavigateForward, restart);
        nav.SyncToAcceptedRow(kNavigateForward, restart);
        EXPECT_EQ(nav.Current, 1);
        EXPECT_FALSE(nav.IsBOF());
        EXPECT_FALSE(nav.IsEOF());
    }
    for (int rows : {0, 3}) {
        TestNavigator nav(rows, std::vector<bool>(static_cast<size_t>(rows), false));
        nav.SetToRow(0, kNavigateForward, restart);
        nav.SyncToAcceptedRow(kNavigateForward, restart);
        EXPECT_EQ(nav.Current, -1);
        EXPECT_TRUE(nav.IsBOF());
        EXPECT_TRUE(nav.IsEOF());
    }
}

}  // namespace
}  // namespace wrendb
