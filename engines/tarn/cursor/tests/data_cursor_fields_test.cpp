// The cursor's field lists with computed fields, the descriptor comparisons of a restructure,
// renumbering and the index descriptor writes.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {
namespace {

// Drives real tables through a cursor and checks what reaches the record buffer, the index and the
// files after a descriptor changes. A test that needs computed fields creates and opens a table,
// builds expression trees against the stored fields, appends memory-only descriptors to a copy of
// the field list and hands both to SetFieldDescs. The cursor receives plain tree pointers, so the
// test keeps the trees. Several tests close the cursor and open the table again, which separates
// what was written to the files from what lived only in the open cursor.
class DataCursorFieldsTest : public DataCursorTest {
protected:
    // Id INTEGER, Name VARCHAR(20), Notes MEMO; no primary key; secondary index on Name.
    TCreateTableDef Notes() {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 20),
                      Field("Notes", kFieldBlob, 0, kSubtypeMemo)};
        // The 2 is the number of the field Name, counted from 1. Slot 0 stays as the definition's
        // constructor leaves it, so the one secondary index goes to slot 1.
        def.Indexes[1] = IndexOn("ByName", {2}, false);
        def.SecondaryCount = 1;
        return def;
    }
    // A verified tree over the cursor's fields.
    TExpTokenTree Tree(TDataCursor& c, const std::string& text) {
        // The text is resolved against the fields the cursor has at this moment, so the cursor
        // must be open. The caller owns the returned tree and has to keep it for as long as the
        // cursor evaluates it.
        TExpressionParser parser;
        parser.SetText(text, 1, 1);
        // ParseExpression starts from a current token, so the first one has to be fetched before
        // it is called.
        parser.NextToken();
        TExpTokenTree tree(parser.ParseExpression(0));
        TExpressionVerifier verifier;
        // The cursor is handed over as its TFieldDataSource base, and ResolveFieldColumn looks the
        // column names up through it. This has to be set before Verify, which resolves them.
        verifier.SetColumnCallback(static_cast<TFieldDataSource*>(&c), ResolveFieldColumn);
        verifier.Verify(tree.get(), true, true);
        return tree;
    }
    static TFieldDescriptor Computed(const std::string& name, uint8_t type, uint16_t size = 0) {
        TFieldDescriptor f = Field(name, type, size);
        // The first byte alone marks the field as computed; the bytes after it stay zero, which
        // the first test checks after SetFieldDescs.
        f.MemoryOnly[0] = 1;
        return f;
    }
    // Stores one record. A null id makes Id NULL, and an empty notes text opens no blob, so the
    // memo stays NULL as well.
    void Append(TDataCursor& c, const int32_t* id, const char* name, const std::string& notes) {
        // The buffer has the cursor's record size, not the table's: with computed fields it is
        // longer than RecordLength, and the extra bytes are the ones overwritten below.
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), id);
        c.SetFieldData(2, r.data(), name);
        // Bytes of the caller in the computed part must never reach the table.
        std::memset(r.data() + c.Table()->Data()->RecordLength(), 0x5A,
                    r.size() - static_cast<size_t>(c.Table()->Data()->RecordLength()));
        if (!notes.empty()) {
            c.OpenBlob(3, r.data(), 2);
            c.PutBlob(3, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
        }
        // The blob is written into the record buffer before the append and freed only after it, so
        // the memo is still attached to the buffer when the record is stored.
        c.AppendRecord(r.data());
        if (!notes.empty()) {
            c.FreeBlob(3, r.data());
        }
    }
};

TEST_F(DataCursorFieldsTest, ComputedFieldsFollowTheRecordAndAreEvaluatedOnReads) {
    TDataCursor c(FDb, "notes");
    c.CreateTable(Notes());
    c.OpenCursor();
    // Taken before any computed field is added, so this is the length of the table's own record
    // and the place where the computed part will start.
    const int32_t length = c.GetRecordSize();
    TExpTokenTree upper = Tree(c, "UPPER(Name)");
    TExpTokenTree size = Tree(c, "LENGTH(Notes)");
    TExpTokenTree twice = Tree(c, "Id * 2");
    std::vector<TFieldDescriptor> fields = c.Fields();
    fields.push_back(Computed("Shout", kFieldString, 20));
    fields.push_back(Computed("NoteLength", kFieldInteger));
    fields.push_back(Computed("Twice", kFieldInteger));
    // The expressions run parallel to the fields: one entry for each position, with nullptr for
    // the three stored fields.
    c.SetFieldDescs(fields, {nullptr, nullptr, nullptr, upper.get(), size.get(), twice.get()});

    ASSERT_TRUE(c.HasComputedFields());
    // A field takes its data size and one more byte. VARCHAR(20) has 20 characters and a
    // terminator, so 21 + 1 = 22; an integer has 4 + 1 = 5. The computed part is therefore 22 + 5
    // + 5 = 32 bytes.
    EXPECT_EQ(c.GetRecordSize(), length + 22 + 5 + 5);
    EXPECT_EQ(c.FieldDescAt(4).Offset, length);
    // Shout takes 22 bytes and NoteLength 5, so Twice starts 27 bytes into the computed part.
    EXPECT_EQ(c.FieldDescAt(6).Offset, length + 27);
    EXPECT_EQ(c.ComputedExpression(4), upper.get());
    EXPECT_EQ(c.ComputedExpression(1), nullptr);
    // The tree is kept beside the descriptor, never in its bytes.
    EXPECT_EQ(std::memcmp(c.FieldDescAt(4).MemoryOnly.data() + 1, "\0\0\0\0", 4), 0);

    const int32_t one = 1;
    Append(c, &one, "smith", "a memo of 19 bytes.");
    Append(c, nullptr, "jones", "");

    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.SetIndexNumber(1);  // by name: jones, smith
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    // Room for the 20 characters of the field and the terminator.
    char text[21] = {};
    int32_t n = 0;
    ASSERT_TRUE(c.GetFieldData(4, r.data(), text));
    EXPECT_STREQ(text, "JONES");
    // Id was appended as NULL, and the expression passes that on: GetFieldData returns false for a
    // NULL value.
    EXPECT_FALSE(c.GetFieldData(6, r.data(), &n));  // NULL * 2
    ASSERT_TRUE(c.GetFieldData(5, r.data(), &n));
    EXPECT_EQ(n, 0);  // a NULL memo reads as the empty text

    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    ASSERT_TRUE(c.GetFieldData(4, r.data(), text));
    EXPECT_STREQ(text, "SMITH");
    ASSERT_TRUE(c.GetFieldData(5, r.data(), &n));
    EXPECT_EQ(n, 19);
    ASSERT_TRUE(c.GetFieldData(6, r.data(), &n));
    EXPECT_EQ(n, 2);

    // A modify through the computed cursor hashes only the table's bytes.
    c.SetFieldData(2, r.data(), "smythe");
    c.ModifyRecord(r.data());
    // Record 1 is the one appended first, smith. Reading it by number gets the changed record back
    // without depending on where its new key stands in the name index.
    ASSERT_TRUE(c.ReadRecordByNumber(1, r.data()));
    ASSERT_TRUE(c.GetFieldData(4, r.data(), text));
    EXPECT_STREQ(text, "SMYTHE");
    // Kept to compare the table part with what a cursor without computed fields reads from the
    // same record.
    const std::vector<uint8_t> computedRead = r;
    c.CloseCursor();

    // A plain cursor sees records of the table's length, equal to the computed cursor's table
    // part, and can modify them: the stored hashes never covered computed bytes.
    TDataCursor plain(FDb, "notes");
    plain.OpenCursor();
    EXPECT_FALSE(plain.HasComputedFields());
    ASSERT_EQ(plain.GetRecordSize(), length);
    std::vector<uint8_t> p(static_cast<size_t>(length));
    ASSERT_TRUE(plain.ReadRecordByNumber(1, p.data()));
    // Only p.size() bytes are compared, which is the table's record length; the computed bytes at
    // the end of computedRead are left out.
    EXPECT_EQ(std::memcmp(p.data(), computedRead.data(), p.size()), 0);
    // Name is the key of index 1, so renaming while walking that index could move records under
    // the walk. Record number order is not affected by the new names.
    plain.SetIndexNumber(kRecordNumberOrder);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(plain.GetNextRecord(p.data()), TARN_NONE);
        plain.SetFieldData(2, p.data(), "renamed");
        plain.ModifyRecord(p.data());
    }
}

// The statements' inline store leaves every byte of the record as SetFieldData does: a number
// copied with the computed fields evaluated again, and the cases it hands on (text, a computed
// target, the record header's fields, a position the list lacks).
TEST_F(DataCursorFieldsTest, StoreFieldBytesWritesWhatSetFieldDataWrites) {
    TDataCursor c(FDb, "notes");
    c.CreateTable(Notes());
    c.OpenCursor();
    TExpTokenTree twice = Tree(c, "Id * 2");
    std::vector<TFieldDescriptor> fields = c.Fields();
    fields.push_back(Computed("Twice", kFieldInteger));
    c.SetFieldDescs(fields, {nullptr, nullptr, nullptr, twice.get()});
    // A second cursor on the same table keeps the plain field list, so the store is tried both
    // with a computed field to evaluate again and without one.
    TDataCursor plain(FDb, "notes");
    plain.OpenCursor();
    const int32_t seven = 7;
    // The trailing blanks matter: SetFieldData drops them from a VARCHAR, so copying these bytes
    // unchanged would leave a different record.
    const char text[21] = "text  ";
    struct Case {
        TDataCursor* cursor;
        int32_t position;
        const void* value;
    };
    // Position 4 is the computed field of c; -1 and -2 are the fields of the record header.
    // SetFieldData leaves a computed field alone unless forced, and the inline store must do the
    // same.
    for (const Case& k : {Case{&c, 1, &seven}, Case{&plain, 1, &seven}, Case{&c, 2, text},
                          Case{&c, 4, &seven}, Case{&c, -1, &seven}, Case{&c, -2, &seven}}) {
        SCOPED_TRACE(k.position);
        // Both buffers start with the same non-zero filler, so a byte that only one of the two
        // calls writes, or clears, shows in the comparison.
        std::vector<uint8_t> full(static_cast<size_t>(k.cursor->GetRecordSize()), 0x11);
        std::vector<uint8_t> inlined = full;
        k.cursor->SetFieldData(k.position, full.data(), k.value);
        k.cursor->StoreFieldBytes(k.position, inlined.data(), k.value);
        EXPECT_EQ(inlined, full);
    }
    int32_t doubled = 0;
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()), 0);
    // Storing 7 in Id has to evaluate Twice in the same call, because nothing reads or writes the
    // record before the 14 is expected below.
    c.StoreFieldBytes(1, r.data(), &seven);
    ASSERT_TRUE(c.GetFieldData(4, r.data(), &doubled));
    EXPECT_EQ(doubled, 14);
    // The list has four fields, so position 9 names none and the store reports it instead of
    // writing.
    ExpectCode(TARN_INVALIDFIELDNAME, [&] { c.StoreFieldBytes(9, r.data(), &seven); });
}

TEST_F(DataCursorFieldsTest, SetFieldDescsRefusesListsTheTableCannotServe) {
    TDataCursor c(FDb, "notes");
    c.CreateTable(Notes());
    // The table exists but the cursor is not open. That is reported first, even for an empty list.
    ExpectCode(TARN_NOCURRREC, [&] { c.SetFieldDescs({}); });
    c.OpenCursor();
    const int32_t size = c.GetRecordSize();
    // Each refusal below starts from a fresh copy of this list and changes one thing, so the
    // expected code can come only from that change.
    const std::vector<TFieldDescriptor> table = c.Fields();

    std::vector<TFieldDescriptor> moved = table;
    moved[0].Offset += 1;  // a stored field where the table keeps none
    ExpectCode(TARN_INVALIDFLDTYPE, [&] { c.SetFieldDescs(moved); });
    std::vector<TFieldDescriptor> retyped = table;
    retyped[1].DeclaredSize = 30;  // stored size 31 over the table's 21
    ExpectCode(TARN_INVALIDFLDTYPE, [&] { c.SetFieldDescs(retyped); });

    std::vector<TFieldDescriptor> named = table;
    // Written in lower case on purpose: the name RecordID is reserved whatever its case, for
    // computed fields too.
    named.push_back(Computed("recordid", kFieldInteger));
    ExpectCode(TARN_INVALIDFIELDNAME, [&] { c.SetFieldDescs(named); });

    std::vector<TFieldDescriptor> huge = table;
    // The characters alone come to 130 * 512 = 66560 bytes, more than the 65535 an unsigned 16-bit
    // length can express.
    for (int i = 0; i < 130; ++i) {
        huge.push_back(Computed("Wide" + std::to_string(i), kFieldString, 512));
    }
    ExpectCode(TARN_RECTOOBIG, [&] { c.SetFieldDescs(huge); });

    // The active index needs Name: a list without it changes nothing.
    c.SetIndexNumber(1);
    // Keeps Id and Notes and drops field number 2, the key field of the index made active just
    // above.
    std::vector<TFieldDescriptor> without = {table[0], table[2]};
    ExpectCode(TARN_INDEXCORRUPT, [&] { c.SetFieldDescs(without); });
    // The count and the record size are still the old ones, so a refused list leaves the cursor
    // usable with the list it had.
    EXPECT_EQ(c.GetFieldCount(), 3);
    EXPECT_EQ(c.GetRecordSize(), size);

    // Computed fields stay refused for a new table.
    TCreateTableDef def = Notes();
    def.Fields.push_back(Computed("Shout", kFieldString, 20));
    TDataCursor other(FDb, "other");
    ExpectCode(TARN_INVALIDFLDTYPE, [&] { other.CreateTable(def); });
}

TEST_F(DataCursorFieldsTest, QueryResultCopiesCarryOnlyTheOriginTheFlagsAllow) {
    TDataCursor c(FDb, "notes");
    c.CreateTable(Notes());
    // What field 2, Name, should report as its origin under each pair of flags.
    struct TCase {
        bool QueryResult;
        bool SourceCursor;
        std::string Origin;
        uint16_t Number;
    };
    // A plain cursor records table and field name. A query result drops the name but keeps the
    // number 2, and a query result that is also a source cursor drops the number as well.
    for (const TCase& k : {TCase{false, false, "notes.Name", 2}, TCase{true, false, "", 2},
                           TCase{true, true, "", 0}}) {
        SCOPED_TRACE(std::to_string(k.QueryResult) + std::to_string(k.SourceCursor));
        // The flags are set while the cursor is closed, because the copies of the descriptors made
        // by OpenCursor take their origins from them.
        c.SetQueryResult(k.QueryResult);
        c.SetSourceCursor(k.SourceCursor);
        c.OpenCursor();
        EXPECT_EQ(TDataCursor::FieldOrigin(c.FieldDescAt(2)), k.Origin);
        EXPECT_EQ(TDataCursor::FieldOriginNumber(c.FieldDescAt(2)), k.Number);
        c.CloseCursor();
    }
    // RefreshFieldList places computed fields again and sets origins as the flags say.
    c.SetQueryResult(false);
    c.OpenCursor();
    std::vector<TFieldDescriptor> fields = c.Fields();
    // The computed field goes to the front of the list to show that position does not decide
    // placement: it becomes field 1, yet its bytes still follow the stored ones.
    fields.insert(fields.begin(), Computed("First", kFieldInteger));
    // A number that none of the three stored fields uses.
    fields[0].FieldNumber = 9;
    c.SetFieldDescs(fields);
    EXPECT_EQ(c.FieldDescAt(1).Offset, c.Table()->Data()->RecordLength());
    EXPECT_EQ(TDataCursor::FieldOrigin(c.FieldDescAt(1)), "");
    c.RefreshFieldList();
    // SetFieldDescs left the origin empty; the refresh fills it in. The source cursor flag was
    // last set to true in the loop, so with the query result flag off it does not suppress the
    // origin.
    EXPECT_EQ(TDataCursor::FieldOrigin(c.FieldDescAt(1)), "notes.First");
    EXPECT_EQ(c.GetRecordSize(), c.Table()->Data()->RecordLength() + 5);
    EXPECT_EQ(c.FieldDescAt(1).Offset, c.Table()->Data()->RecordLength());
}

TEST_F(DataCursorFieldsTest, FieldDescChangedComparesWhatAffectsStoredValues) {
    // Only the members that the cases depend on are filled in. The default is a word, so that a
    // change of case alone can be told from a change of value.
    TFieldDescriptor base = Field("A", kFieldInteger);
    base.FieldNumber = 1;
    base.DataSize = 4;
    base.DefaultValue = "true";
    struct TCase {
        const char* What;
        void (*Change)(TFieldDescriptor&);
        bool Changed;
    };
    // Whatever alters the stored bytes or the rules a value must meet counts as a change, while
    // name and description do not. Each case starts from its own copy of base, and the trace names
    // the one that fails.
    const TCase cases[] = {
        {"nothing", [](TFieldDescriptor&) {}, false},
        {"number", [](TFieldDescriptor& f) { f.FieldNumber = 2; }, true},
        {"type", [](TFieldDescriptor& f) { f.DataType = kFieldWord; }, true},
        {"becomes auto-increment", [](TFieldDescriptor& f) { f.SubType = kSubtypeAutoInc; }, true},
        {"stored size", [](TFieldDescriptor& f) { f.DataSize = 8; }, true},
        {"scale", [](TFieldDescriptor& f) { f.Decimals = 2; }, true},
        {"required", [](TFieldDescriptor& f) { f.Required = 1; }, true},
        {"case", [](TFieldDescriptor& f) { f.CharCase = 2; }, true},
        {"compression", [](TFieldDescriptor& f) { f.CompressionLevel = 5; }, true},
        {"default", [](TFieldDescriptor& f) { f.DefaultValue = "false"; }, true},
        {"default case only", [](TFieldDescriptor& f) { f.DefaultValue = "TRUE"; }, false},
        {"minimum", [](TFieldDescriptor& f) { f.MinValue = "1"; }, true},
        {"maximum", [](TFieldDescriptor& f) { f.MaxValue = "9"; }, true},
        {"name and description", [](TFieldDescriptor& f) { f.Name = "B", f.Description = "d"; },
         false},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        TFieldDescriptor changed = base;
        k.Change(changed);
        EXPECT_EQ(TDataCursor::FieldDescChanged(base, changed), k.Changed);
    }
    // An auto-increment field that becomes a plain integer keeps its values.
    TFieldDescriptor autoInc = base;
    // The comparison has a direction: the old descriptor comes first. The table above expects true
    // for an integer that becomes auto-increment; the reverse is expected to be false.
    autoInc.SubType = kSubtypeAutoInc;
    EXPECT_FALSE(TDataCursor::FieldDescChanged(autoInc, base));
}

TEST_F(DataCursorFieldsTest, IndexDescChangedLooksAtKeysAndTheirFields) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor();
    // The calls below pass the old index, the new index and the new field list; the old fields are
    // the cursor's own.
    const TIndexDescriptor byName = c.GetIndexDesc(1);
    const std::vector<TFieldDescriptor> fields = c.Fields();
    EXPECT_FALSE(c.IndexDescChanged(byName, byName, fields));

    TIndexDescriptor descending = byName;
    descending.Descending = 1;  // shows only through the per-field flags
    EXPECT_FALSE(c.IndexDescChanged(byName, descending, fields));
    // The index has a single key field, so its flag is the first entry.
    descending.FieldDescending[0] = 1;
    EXPECT_TRUE(c.IndexDescChanged(byName, descending, fields));

    TIndexDescriptor compressed = byName;
    compressed.Compression = 1;
    EXPECT_TRUE(c.IndexDescChanged(byName, compressed, fields));

    std::vector<TFieldDescriptor> wider = fields;
    // Entry 1 is field number 2, the key of this index. A new stored size changes the keys even
    // though the index descriptor is the same on both sides.
    wider[1].DataSize = 31;
    EXPECT_TRUE(c.IndexDescChanged(byName, byName, wider));
    std::vector<TFieldDescriptor> upper = fields;
    upper[1].CharCase = 2;
    EXPECT_TRUE(c.IndexDescChanged(byName, byName, upper));
    std::vector<TFieldDescriptor> described = fields;
    described[1].Description = "names";
    EXPECT_FALSE(c.IndexDescChanged(byName, byName, described));

    // Without entry 1 no field carries the number 2 that the index asks for.
    const std::vector<TFieldDescriptor> noName = {fields[0], fields[2]};
    // Caught by hand instead of with ExpectCode because the message is checked too: it has to name
    // the missing field number.
    try {
        c.IndexDescChanged(byName, byName, noName);
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_OUTOFRANGE);
        EXPECT_NE(e.Text8().find('2'), std::string::npos) << e.Text8();
    }
    // RecordID keys stand for themselves.
    const TIndexDescriptor primary = TIndexDescriptor::DefaultPrimary();
    EXPECT_FALSE(c.IndexDescChanged(primary, primary, {}));
}

TEST_F(DataCursorFieldsTest, RenumberFieldsMakesNumbersPositionsInFieldsAndIndexes) {
    {
        TDataCursor c(FDb, "people");
        c.CreateTable(People());
        c.OpenCursor(true);
        std::vector<uint8_t> r = Row(c, 7, "ann", 1.5);
        c.AppendRecord(r.data());
        // A restructure's descriptors: numbers 10, 20, 30 in the fields and the indexes (a table
        // is only opened with numbers equal to positions, so this happens while it is open).
        c.SetIndexNumber(kRecordNumberOrder);
        // FieldDescAt reads the cursor's list and SetTableFieldDesc writes the table's, so the
        // loop still sees the old list while it changes the table.
        for (int32_t i = 1; i <= 3; ++i) {
            TFieldDescriptor f = c.FieldDescAt(i);
            f.FieldNumber = static_cast<uint16_t>(10 * i);
            c.SetTableFieldDesc(i, f);
        }
        // Slots 0, 1 and 2 are keyed on fields 1, 2 and 3. Multiplying by 10 gives 10, 20 and 30,
        // so each index still names the same field as before.
        for (int32_t slot = 0; slot <= 2; ++slot) {
            TIndexDescriptor d = c.GetIndexDesc(slot);
            d.FieldNumbers[0] = static_cast<uint16_t>(d.FieldNumbers[0] * 10);
            c.UpdateIndexDesc(slot, d);
        }
        // The cursor's list has to carry the new numbers before index 1 is activated, because that
        // index now looks for number 20.
        c.BuildFieldList();
        c.SetIndexNumber(1);
        EXPECT_EQ(c.FieldDescAt(2).FieldNumber, 20);
        // The table has three fields, so position 4 is refused.
        ExpectCode(TARN_OUTOFRANGE, [&] { c.SetTableFieldDesc(4, c.FieldDescAt(1)); });
        TIndexDescriptor mapped = IndexOn("M", {30, kRecordIDFieldNumber, 99}, true);
        c.MapIndexFieldNumbers(mapped);
        // Number 30 belongs to the third field, so it becomes position 3.
        EXPECT_EQ(mapped.FieldNumbers[0], 3);
        EXPECT_EQ(mapped.FieldNumbers[1], kRecordIDFieldNumber);  // numbers of no field stay
        EXPECT_EQ(mapped.FieldNumbers[2], 99);

        c.RenumberFields();
        // The active index maps to the renumbered copies and still builds its keys.
        EXPECT_EQ(c.FieldDescAt(2).FieldNumber, 2);
        EXPECT_EQ(c.GetIndexDesc(1).FieldNumbers[0], 2);
        // A second record after the renumbering forces new keys to be built in every index from
        // the changed descriptors.
        r = Row(c, 8, "bob", 2.5);
        c.AppendRecord(r.data());
        EXPECT_EQ(c.GetRecordCount(), 2);
        c.CloseCursor();
    }
    // A new cursor reads the descriptors from the files, which shows that the renumbering was
    // written and not only applied in memory.
    TDataCursor c(FDb, "people");
    c.OpenCursor();
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(c.FieldDescAt(i).FieldNumber, i);
    }
    EXPECT_EQ(c.GetIndexDesc(0).FieldNumbers[0], 1);
    EXPECT_EQ(c.GetIndexDesc(1).FieldNumbers[0], 2);
    EXPECT_EQ(c.GetIndexDesc(2).FieldNumbers[0], 3);
    c.SetIndexNumber(1);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, r), 7);
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, r), 8);
}

TEST_F(DataCursorFieldsTest, RecordWritesFollowAFieldListChangedBetweenThem) {
    // An index on field number 3 over two integers A and B that hold the same values, so the
    // index is right whichever of them the number names. Each case gives number 3 to A between
    // two writes: the second write changes only A, and its key must move; the index-field test
    // of the first write (number 3 read as B) must not be reused.
    struct TCase {
        const char* What;
        // Gives number 3 to A and number 2 to B, each case by a different route into the cursor's
        // list.
        void (*Swap)(TDataCursor&);
    };
    const TCase cases[] = {
        {"a list swapped in",
         [](TDataCursor& c) {
             std::vector<TFieldDescriptor> fields = c.Fields();
             // Entries 1 and 2 are A and B. Only the cursor's list changes here; the table's
             // descriptors keep their numbers.
             std::swap(fields[1].FieldNumber, fields[2].FieldNumber);
             c.SetFieldDescs(fields);
         }},
        {"the list built again from the table",
         [](TDataCursor& c) {
             TFieldDescriptor a = c.FieldDescAt(2);
             TFieldDescriptor b = c.FieldDescAt(3);
             std::swap(a.FieldNumber, b.FieldNumber);
             c.SetTableFieldDesc(2, a);
             c.SetTableFieldDesc(3, b);
             // The two calls above change the table's descriptors; this brings them into the
             // cursor's list.
             c.BuildFieldList();
         }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        // The address test is true only for the first case, so each case gets its own table,
        // pairs1 and pairs2.
        const std::string name = std::string("pairs") + (&k == cases ? "1" : "2");
        TDataCursor c(FDb, name);
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("A", kFieldInteger),
                      Field("B", kFieldInteger)};
        def.Indexes[1] = IndexOn("ByThird", {3}, false);
        def.SecondaryCount = 1;
        c.CreateTable(def);
        c.OpenCursor(true);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        const auto put = [&](int32_t id, int32_t a, int32_t b) {
            c.SetFieldData(1, r.data(), &id);
            c.SetFieldData(2, r.data(), &a);
            c.SetFieldData(3, r.data(), &b);
        };
        for (int32_t id = 1; id <= 2; ++id) {
            c.InitRecord(r.data());
            // A and B get equal values, giving index keys 10 and 20 for records 1 and 2.
            put(id, 10 * id, 10 * id);
            c.AppendRecord(r.data());
        }
        c.SetIndexNumber(kRecordNumberOrder);
        ASSERT_TRUE(c.ReadRecordByNumber(1, r.data()));
        // Moves key 10 to 11 while number 3 still means B. This first write makes the cursor work
        // out which fields belong to the index.
        put(1, 11, 11);
        c.ModifyRecord(r.data());

        k.Swap(c);
        c.SetIndexNumber(kRecordNumberOrder);
        ASSERT_TRUE(c.ReadRecordByNumber(1, r.data()));
        const int32_t a = 30;
        c.SetFieldData(2, r.data(), &a);
        c.ModifyRecord(r.data());
        // Number 3 is A now: record 1's key is 30, after record 2's 20.
        c.SetIndexNumber(1);
        // The second write left B at 11 and set A to 30. Had the earlier answer been reused, the
        // change to A would not have counted as a key change, the key would still be 11, and the
        // forward walk would give 1, 2.
        EXPECT_EQ(WalkIds(c, true), (std::vector<int32_t>{2, 1}));
        EXPECT_EQ(WalkIds(c, false), (std::vector<int32_t>{1, 2}));
        c.CloseCursor();
    }
}

TEST_F(DataCursorFieldsTest, ReplaceIndexDescEmptiesTheIndexAndClearsItsTail) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    const std::string idx = FDir + "people.idx";
    // The descriptor of slot 0 starts at byte 512 and each takes 768, so slot 1 starts at 1280.
    // Its tail begins 516 bytes in, at 1796, and runs for 252 bytes to the end of the block, since
    // 516 + 252 = 768.
    const std::streamoff tail = 512 + 768 + 516;
    c.OpenCursor(true);
    for (int32_t id = 1; id <= 40; ++id) {
        std::vector<uint8_t> r = Row(c, id, "n" + std::to_string(id), id);
        c.AppendRecord(r.data());
    }
    c.SetIndexNumber(1);
    ASSERT_EQ(c.IndexKeyCount(), 40);
    // 32 and -1 both lie outside the index slots; the replacing call and the updating call check
    // the slot alike.
    ExpectCode(TARN_OUTOFRANGE, [&] { c.ReplaceIndexDesc(32, c.GetIndexDesc(1)); });
    ExpectCode(TARN_OUTOFRANGE, [&] { c.UpdateIndexDesc(-1, c.GetIndexDesc(1)); });

    TIndexDescriptor byAmount = IndexOn("AmountUp", {3}, false);
    byAmount.FieldCount = 1;
    // Set by hand because ReplaceIndexDesc stores the key length it is given; the value is read
    // back after the table is opened again.
    byAmount.KeyLength = 13;
    byAmount.RemovalMark = 1;  // a repair's in-memory mark never reaches the file
    c.ReplaceIndexDesc(1, byAmount);
    // Root page 0 means the index has no tree. The 40 records are still in the table, but a walk
    // by this index ends at once.
    EXPECT_EQ(c.Table()->Index()->RootPage(1), 0);
    EXPECT_EQ(c.IndexKeyCount(), 0);
    EXPECT_EQ(c.KeyLength(), 13);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    EXPECT_EQ(c.GetNextRecord(r.data()), TARN_EOF);
    // Closed before the raw file is read, so that the check sees the finished index file.
    c.CloseCursor();

    const std::vector<uint8_t> bytes = ReadAll(idx);
    // The loop reads up to byte 2047, so the file has to be longer than that before it is indexed.
    ASSERT_GT(bytes.size(), static_cast<size_t>(tail + 252));
    for (std::streamoff i = tail; i < tail + 252; ++i) {
        ASSERT_EQ(bytes[static_cast<size_t>(i)], 0) << "byte " << (i - 512 - 768);
    }
    c.OpenCursor();
    EXPECT_EQ(c.GetIndexDesc(1).Name, "AmountUp");
    EXPECT_EQ(c.GetIndexDesc(1).FieldNumbers[0], 3);
    EXPECT_EQ(c.GetIndexDesc(1).KeyLength, 13);
}

TEST_F(DataCursorFieldsTest, UpdateIndexDescKeepsTheTreeAndTheRest) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor();
    for (int32_t id = 1; id <= 30; ++id) {
        std::vector<uint8_t> r = Row(c, id, "n" + std::to_string(id), id);
        c.AppendRecord(r.data());
    }
    c.SetIndexNumber(1);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    // Remembered to tell whether the cursor's position is kept: starting over after the update
    // would return this same record again.
    const int32_t first = IdOf(c, r);
    const int32_t root = c.Table()->Index()->RootPage(1);
    const uint16_t keyLength = c.GetIndexDesc(1).KeyLength;

    TIndexDescriptor renamed = c.GetIndexDesc(1);
    // Of the three members changed here only the name is to reach the file; the other two describe
    // keys that the existing tree already holds.
    renamed.Name = "NameOrder";
    renamed.KeyLength = 99;  // not written
    renamed.Unique = 1;      // not written
    c.UpdateIndexDesc(1, renamed);
    EXPECT_EQ(c.Table()->Index()->RootPage(1), root);
    // The position survives the reload of the active index.
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    EXPECT_NE(IdOf(c, r), first);
    c.CloseCursor();

    c.OpenCursor();
    EXPECT_EQ(c.GetIndexDesc(1).KeyLength, keyLength);
    EXPECT_EQ(c.GetIndexDesc(1).Unique, 0);
    // Found by its new name, and still holding a key for each of the 30 records.
    c.SetIndexName("NameOrder");
    EXPECT_EQ(c.IndexKeyCount(), 30);
    EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(1), nullptr, 30));
}

TEST_F(DataCursorFieldsTest, FieldWritesFollowTheStoredForms) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 10),
                  Field("Code", kFieldString, 6, kSubtypeFixedChar), Field("Ok", kFieldBoolean)};
    // The value 2 stores the text in upper case, as the expected AB for "ab" below shows.
    def.Fields[1].CharCase = 2;
    TDataCursor c(FDb, "forms");
    c.CreateTable(def);
    c.OpenCursor();
    TExpTokenTree twice = Tree(c, "Id * 2");
    std::vector<TFieldDescriptor> fields = c.Fields();
    fields.push_back(Computed("Twice", kFieldInteger));
    c.SetFieldDescs(fields, {nullptr, nullptr, nullptr, nullptr, twice.get()});

    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    char text[12] = {};
    struct {
        int32_t position;
        const char* value;
        const char* stored;  // nullptr: NULL
    } const cases[] = {
        {2, "", nullptr},                   // an empty text is NULL
        {2, "   ", nullptr},                // so is one of blanks only
        {2, "ab  ", "AB"},                  // trailing blanks go, the field's case applies
        {2, "abcdefghijkl", "ABCDEFGHIJ"},  // cut to the field
        {3, "x  ", "x  "},                  // a fixed-length CHAR keeps its blanks
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        c.SetFieldData(k.position, r.data(), k.value);
        // Clears what the last case left, so that a NULL, for which nothing should be copied,
        // compares equal to the empty text.
        std::memset(text, 0, sizeof text);
        EXPECT_EQ(c.GetFieldData(k.position, r.data(), text), k.stored != nullptr);
        EXPECT_STREQ(text, k.stored != nullptr ? k.stored : "");
    }

    const uint16_t odd = 7;
    uint16_t b = 0;
    c.SetFieldData(4, r.data(), &odd);
    ASSERT_TRUE(c.GetFieldData(4, r.data(), &b));
    EXPECT_EQ(b, 1);  // only 0 and 1 are Boolean values

    // A computed field is written only when forced; a stored field's write evaluates it again.
    const int32_t id = 21;
    const int32_t junk = 5;
    int32_t n = 0;
    c.SetFieldData(1, r.data(), &id);
    ASSERT_TRUE(c.GetFieldData(5, r.data(), &n));
    EXPECT_EQ(n, 42);
    c.SetFieldData(5, r.data(), &junk);
    c.GetFieldData(5, r.data(), &n);
    EXPECT_EQ(n, 42);
    // The third argument forces the write. Reading back 5 and not 42 also shows that GetFieldData
    // returns the bytes in the buffer and does not evaluate the expression itself.
    c.SetFieldData(5, r.data(), &junk, true);
    c.GetFieldData(5, r.data(), &n);
    EXPECT_EQ(n, 5);
    // RecordID and RecordHash belong to the record header.
    c.SetFieldData(-1, r.data(), &junk);
    // n held 5 before this call, so the 0 comes from the header field, which the write above left
    // unchanged.
    c.GetFieldData(-1, r.data(), &n);
    EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace tarn
