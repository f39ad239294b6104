/*
 * These tests check the base cursor's row filtering, error texts, row locks and row stream forms
 * without opening a stored table. An in-memory cursor supplies the movement and reading over a
 * vector of keys, and the inherited search, lock and row-creation code runs on top of it. The
 * filter tests set the position directly and then look at where the search leaves it. The stream
 * tests fill one row by hand, compare its saved bytes with fixed ones, and then damage those same
 * bytes to see that loading refuses them.
 */
#include "engines/wrendb/storage/wdb_cursor.h"

#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"

namespace wrendb {
namespace {

// A cursor over rows held in memory: row n (1-based) has K = Keys[n - 1].
class MemoryCursor : public TWDBCursor {
public:
    MemoryCursor(TWDBColumns& columns, std::vector<int32_t> keys, bool readOnly = false)
        : TWDBCursor(u"Mem", 1, readOnly, true), Keys(std::move(keys)) {
        SetColumns(&columns);
    }

    bool IsBOF() override { return Keys.empty() || Bof; }
    bool IsEOF() override { return Keys.empty() || Eof; }
    bool IsFiltered() override { return false; }
    // Current counts from 0 but row ids count from 1, so 0 is free to mean that there is no row.
    int32_t GetRowID() override { return Keys.empty() ? 0 : Current + 1; }
    int32_t GetRowCount() override { return static_cast<int32_t>(Keys.size()); }
    int32_t GetTotalRowCount() override { return GetRowCount(); }
    // The values are cleared first, so with no keys the row comes back with number 0 and no value
    // left from an earlier read.
    void ReadCurrentRow(TWDBCursorRow& row) override {
        row.ClearValues();
        row.RowNumber = GetRowID();
        if (row.RowNumber > 0) {
            row.Values().RowValue(KColumn).SetAsInteger(Keys[static_cast<size_t>(Current)]);
        }
        ++Reads;
    }
    // On the last row only Eof is set and Current stays. With three keys and Current 2 the call
    // leaves Current at 2, so the cursor still points at a real row while it reports the end.
    void NextRow() override {
        Bof = false;
        if (Current + 1 < GetRowCount()) {
            ++Current;
        } else {
            Eof = true;
        }
    }
    // The mirror of NextRow: moving back clears Eof, and on the first row only Bof is set.
    void PriorRow() override {
        Eof = false;
        if (Current > 0) {
            --Current;
        } else {
            Bof = true;
        }
    }
    void ReadBlob(int32_t, int32_t, bool, TWDBMemoryStream&) override {}
    void WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TWDBMemoryStream&) override {}
    // The filters in these tests are C++ callbacks, so no expression needs evaluating and the
    // first value serves as the result.
    const TWDBValue& EvaluateInContext(TWDBExprToken*, TWDBRowValues& values) override {
        return *values.Item(0);
    }
    // Both flags are cleared before the search, since an Eof left from an earlier walk would make
    // IsEOF report the end. A search that had to move still counts as success if it stopped short
    // of the end.
    bool FirstRow() override {
        Current = 0;
        Bof = Eof = false;
        return FindNearestValidRow(kSyncForward) || !IsEOF();
    }
    // With no keys Current becomes -1; GetRowID, IsBOF and IsEOF test for empty Keys first, so it
    // is not used as an index.
    bool LastRow() override {
        Current = GetRowCount() - 1;
        Bof = Eof = false;
        return FindNearestValidRow(kSyncBackwardFirst) || !IsBOF();
    }

    std::vector<int32_t> Keys;
    // Zero-based index into Keys. The tests assign it directly to place the cursor without running
    // the row check.
    int32_t Current = 0;
    bool Bof = false;
    bool Eof = false;
    int32_t Reads = 0;
    // Position of K among the row values; position 0 is the row id column.
    int32_t KColumn = 1;
};

class CursorTest : public ::testing::Test {
protected:
    // The trailing comments give each column's offset in the row and its size. The row header
    // takes the first 17 bytes, and each size includes one leading flag byte, so F at 52 with 9
    // bytes ends the row at 61.
    CursorTest() {
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();                        // 17: 5
        owned->AddColumn(u"K", TWDBDataType::Integer);  // 22: 5
        owned->AddColumn(u"B1", TWDBDataType::Blob);    // 27: 9
        owned->AddColumn(u"B2", TWDBDataType::Blob);    // 36: 9
        owned->AddColumn(u"S", TWDBDataType::Char, 2);  // 45: 1 + 2 + 4
        owned->AddColumn(u"F", TWDBDataType::Float);    // 52: 9
        Table = &Catalog.AddTable(std::move(owned));
    }

    TWDBColumns& Columns() { return Table->Columns(); }

    testing::TestCatalog Catalog;
    // Borrowed pointer: ownership goes to Catalog in AddTable, so it stays usable for the life of
    // the fixture.
    TWDBBaseTable* Table = nullptr;
};

TEST_F(CursorTest, RowCheckRejectingEveryRowWalksToEndAndBack) {
    MemoryCursor cursor(Columns(), {10, 20, 30});
    int32_t checks = 0;
    // The second argument is the row that the check can read through FilterRow.
    cursor.SetRowFilter(
        [&](TWDBCursor&) {
            ++checks;
            return false;
        },
        cursor.CreateRow(false));
    cursor.Current = 1;
    // The result is false because row 20, where the search began, was itself rejected; both flags
    // then show that no row was accepted in either direction.
    EXPECT_FALSE(cursor.FindNearestValidRow(kSyncForward));
    EXPECT_TRUE(cursor.BOFFlag());
    EXPECT_TRUE(cursor.EOFFlag());
    EXPECT_EQ(checks, 5);  // 20, 30 forward; 30, 20, 10 back
}

TEST_F(CursorTest, RowCheckLandsOnNearestAcceptedRowInEitherDirection) {
    MemoryCursor cursor(Columns(), {10, 20, 30, 40});
    // The check reads the key from the filter row, not from Keys, so it also proves that the
    // search loads each candidate row before asking about it.
    cursor.SetRowFilter(
        [](TWDBCursor& c) {
            int32_t k = c.FilterRow()->Values().RowValue(1).GetAsInteger();
            return k == 10 || k == 40;
        },
        cursor.CreateRow(false));
    cursor.Current = 1;
    // From index 1 the search rejects 20 and 30 and stops on 40 at index 3. False means that the
    // cursor had to move, not that nothing was found.
    EXPECT_FALSE(cursor.FindNearestValidRow(kSyncForward));
    EXPECT_EQ(cursor.Current, 3);
    EXPECT_TRUE(cursor.FindNearestValidRow(kSyncForward));  // already on an accepted row
    cursor.Current = 2;
    // Backwards from index 2 it rejects 30 and 20 and stops on 10 at index 0.
    EXPECT_FALSE(cursor.FindNearestValidRow(kSyncBackwardFirst));
    EXPECT_EQ(cursor.Current, 0);
    // PriorVisibleRow from the last row skips the rejected rows backwards.
    cursor.Current = 3;
    cursor.PriorVisibleRow();
    EXPECT_EQ(cursor.Current, 0);
}

TEST_F(CursorTest, ReadOnlyAndFilterErrorsCarryTheirCodesAndTexts) {
    MemoryCursor cursor(Columns(), {}, true);
    try {
        cursor.CheckNotReadOnly();
        FAIL() << "no exception";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorCursor);
        EXPECT_EQ(e.ErrorText(),
                  u"An error occurred with the cursor Mem (An attempt was made to update a "
                  u"read-only cursor)");
    }
    try {
        cursor.RaiseFilterError(u"Filter not found");
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorFilter);
        EXPECT_EQ(e.ErrorText(), u"A filter error occurred (Filter not found)");
    }
    // No row check: nothing is read, the cursor stays.
    EXPECT_TRUE(cursor.FindNearestValidRow(kSyncForward));
}

TEST_F(CursorTest, LocksFollowTheRowsOfTheCursor) {
    MemoryCursor cursor(Columns(), {10, 20});
    auto row = cursor.CreateRow(false);
    // Reading first gives the row its number, 1, before it is handed to LockRow.
    cursor.ReadCurrentRow(*row);
    cursor.LockRow(*row, -1, -1);
    EXPECT_TRUE(cursor.IsRowLocked());
    cursor.UnlockRow(*row);
    EXPECT_FALSE(cursor.IsRowLocked());
    cursor.LockRow(*row, -1, -1);
    // This releases the lock without being told which row holds it.
    cursor.UnlockAllRows();
    EXPECT_FALSE(cursor.IsRowLocked());
}

// A row with two changed BLOBs, a text and a float in both stream forms.
class CursorRowStreamTest : public CursorTest {
protected:
    // The row number 7 differs from the row id value 5, so a mix-up of header and column shows in
    // the bytes. Setting the values also marks them as modified, which the extended form writes
    // out.
    std::unique_ptr<TWDBCursorRow> MakeRow(MemoryCursor& cursor) {
        auto row = cursor.CreateRow(false);
        row->RowNumber = 7;
        row->Status = 0;
        row->Version = 3;
        row->UpdateCounter = 2;
        row->Reserved = 0;
        row->Values().RowValue(0).SetAsInteger(5);
        row->Values().RowValue(1).SetAsInteger(-2);
        const uint8_t b1[] = {0xAA, 0xBB};
        const uint8_t b2[] = {0xCC};
        row->Values().RowValue(2).SetAsBytes(b1);
        row->Values().RowValue(3).SetAsBytes(b2);
        row->Values().RowValue(4).SetAsString(u"A");
        row->Values().RowValue(5).SetAsFloat(1.0);
        return row;
    }

    // Header: RowNumber 7, Status 0, Version 3, UpdateCounter 2, Reserved 0.
    static std::vector<uint8_t> HeaderBytes() {
        // The fields take 4, 1, 4, 4 and 4 bytes, low byte first, 17 in all.
        return {7, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    }
    // The row bytes after the row header: __RowID 5, K -2, B1 and B2 (no block yet, sizes 2
    // and 1), S "A", F 1.0.
    static std::vector<uint8_t> RowBytes() {
        // Each value starts with a flag byte, 1 here because all are set. S has a two-byte length
        // and room for two UTF-16 units, the unused one zero; F is the IEEE double 1.0, low byte
        // first. Together they take 44 bytes.
        return {1, 5,    0,    0,    0,                        // __RowID
                1, 0xFE, 0xFF, 0xFF, 0xFF,                     // K
                1, 0,    0,    0,    0,    2, 0, 0,    0,      // B1
                1, 0,    0,    0,    0,    1, 0, 0,    0,      // B2
                1, 1,    0,    'A',  0,    0, 0,               // S
                1, 0,    0,    0,    0,    0, 0, 0xF0, 0x3F};  // F
    }
};

std::vector<uint8_t> Bytes(TWDBMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST_F(CursorRowStreamTest, PlainAndExtendedFormsMatchFixedBytes) {
    MemoryCursor cursor(Columns(), {});
    auto row = MakeRow(cursor);

    TWDBMemoryStream plain(1);
    row->SaveToStream(plain);
    std::vector<uint8_t> expected = HeaderBytes();
    std::vector<uint8_t> rowBytes = RowBytes();
    expected.insert(expected.end(), rowBytes.begin(), rowBytes.end());
    EXPECT_EQ(Bytes(plain), expected);

    TWDBMemoryStream ex(1);
    row->SaveToStreamEx(ex, true, true);
    // Modified flags (internal __RowID included), then the two BLOB changes.
    const std::vector<uint8_t> tail{1, 1, 1, 1, 1, 1,  // modified
                                    2, 0, 0, 0,        // two changes
                                    2, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB,
                                    3, 0, 0, 0, 1, 0, 0, 0, 0xCC};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Bytes(ex), expected);

    // Read back into a fresh row: same fields, same BLOB bytes, nothing re-marked.
    auto copy = cursor.CreateRow(false);
    // Saving leaves the position at the end, so loading must start with a rewind.
    ex.SetPosition(0);
    copy->LoadFromStreamEx(ex, true, true);
    // Nothing left over shows that loading consumed exactly what saving wrote.
    EXPECT_EQ(ex.GetRemaining(), 0);
    EXPECT_EQ(copy->RowNumber, 7);
    EXPECT_EQ(copy->Version, 3);
    EXPECT_EQ(copy->UpdateCounter, 2);
    EXPECT_EQ(copy->Values().RowValue(1).GetAsInteger(), -2);
    EXPECT_EQ(copy->Values().RowValue(2).GetAsBytes(), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(copy->Values().RowValue(3).GetAsBytes(), (std::vector<uint8_t>{0xCC}));
    EXPECT_EQ(copy->Values().RowValue(4).GetAsString(), u"A");
}

TEST_F(CursorRowStreamTest, TruncatedOrHostileStreamsRaiseStreamError) {
    MemoryCursor cursor(Columns(), {});
    auto row = MakeRow(cursor);
    TWDBMemoryStream good(1);
    row->SaveToStreamEx(good, true, true);
    const std::vector<uint8_t> whole = Bytes(good);
    // Offset of the BLOB change count: 17 header bytes, 44 row bytes and 6 modified flags give 67.
    // The first change's position is then at 71 and its size at 75.
    const size_t blobsAt = HeaderBytes().size() + RowBytes().size() + 6;

    // Overwrites bytes in a copy of the good stream and then shortens it; a cut of 0 keeps the
    // full length. The patch must fit inside the 90 bytes, because the copy does not grow the
    // vector.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes, size_t cut = 0) {
        std::vector<uint8_t> b = whole;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        b.resize(cut == 0 ? b.size() : cut);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The cuts at 10, 30, 65 and 89 fall in the header, the row, the flags and the last BLOB byte.
    // The patched counts are -1 and 64 against six columns, and the patched sizes are far beyond
    // the 11 bytes left or negative.
    const std::vector<Case> cases{
        {"cut in the header", patched(0, {}, 10)},
        {"cut in the row", patched(0, {}, 30)},
        {"cut in the modified flags", patched(0, {}, blobsAt - 2)},
        {"cut in the BLOB bytes", patched(0, {}, whole.size() - 1)},
        {"negative count", patched(blobsAt, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"count beyond the columns", patched(blobsAt, {0x40, 0, 0, 0})},
        {"position of a non-BLOB column", patched(blobsAt + 4, {1, 0, 0, 0})},
        {"position beyond the columns", patched(blobsAt + 4, {9, 0, 0, 0})},
        {"size beyond the bytes left", patched(blobsAt + 8, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"negative size", patched(blobsAt + 8, {0xFE, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWDBMemoryStream stream(1);
        stream.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        stream.SetPosition(0);
        // A new row for each case keeps a half-finished load from affecting the next one.
        auto target = cursor.CreateRow(false);
        try {
            target->LoadFromStreamEx(stream, true, true);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const EWDBException& e) {
            EXPECT_EQ(e.ErrorCode(), kErrorCursorStream);
            EXPECT_EQ(e.ErrorText(),
                      u"An error occurred in the cursor stream (The stream data is truncated "
                      u"or invalid)");
        }
    }
}

}  // namespace
}  // namespace wrendb
