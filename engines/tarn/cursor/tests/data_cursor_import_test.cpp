/*
 * Checks text import and export of a table cursor by running both against small files in the
 * fixture's directory. A test creates and opens a table, puts text into a file, imports it, then
 * walks the records in primary order and compares them with the expected rows; the export tests
 * compare the written file, or read it back into a second table. Malformed input is judged by
 * error code, message, line, column and the number of records that stay in the table. The input
 * file must be written and closed before the import opens it.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {
namespace {

// Field numbers given to the cursor start at 1, while the Fields vector of a definition and the
// import list start at 0. The memo of AllTypes() is therefore field 12 but Fields[11], and list[1]
// stands for field 2.
class DataCursorImportTest : public DataCursorTest {
protected:
    std::unique_ptr<TDataCursor> Create(const std::string& name, const TCreateTableDef& def) {
        auto c = std::make_unique<TDataCursor>(FDb, name);
        c->CreateTable(def);
        c->OpenCursor();
        return c;
    }
    // A field of every type that text can carry, and a memo.
    static TCreateTableDef AllTypes() {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger),   Field("S", kFieldString, 30),
                      Field("D", kFieldDate),       Field("T", kFieldTime),
                      Field("Ts", kFieldTimeStamp), Field("L", kFieldBoolean),
                      Field("Si", kFieldSmallInt),  Field("W", kFieldWord),
                      Field("G", kFieldLargeInt),   Field("F", kFieldFloat),
                      Field("N", kFieldBCD),        Field("Memo", kFieldBlob, 0, kSubtypeMemo),
                      Field("Y", kFieldBytes, 4)};
        // Fields[10] is N, the BCD field, which the cursor knows as field 11. Its two decimals fit
        // the 12.34 in the test text.
        def.Fields[10].Decimals = 2;
        def.Indexes[0] = IndexOn("", {1}, true);
        return def;
    }
    std::string PathOf(const std::string& name) const { return FDir + name; }
    void WriteFile(const std::string& name, const std::string& text) const {
        // Binary mode keeps the carriage returns and line feeds exactly as the test spells them,
        // which the line and column checks depend on. The stream closes when the method returns,
        // so the text is on disk before an import reads it.
        std::ofstream out(PathOf(name), std::ios::binary);
        out << text;
    }
    std::string ReadText(const std::string& name) const {
        const std::vector<uint8_t> bytes = ReadAll(PathOf(name));
        return {bytes.begin(), bytes.end()};
    }
    // Every field of the cursor in list order.
    static std::vector<const TFieldDescriptor*> AllFields(const TDataCursor& c) {
        // The list borrows pointers to the cursor's own descriptors, so it must not outlive them.
        // It also has to come from the cursor it is used with: the target table gets a list from
        // target, not from source.
        std::vector<const TFieldDescriptor*> list;
        for (const TFieldDescriptor& f : c.Fields()) {
            list.push_back(&f);
        }
        return list;
    }
    int32_t Import(TDataCursor& c, const std::string& text, bool headers = false,
                   char delimiter = ',') {
        // Each call overwrites in.txt. With headers the field list stays empty, because the first
        // line of the text then names the fields; without headers each column is matched to a
        // field by its place in the list.
        WriteFile("in.txt", text);
        return c.ImportTable(PathOf("in.txt"), delimiter, headers ? NoFields() : AllFields(c),
                             "dd/mm/yyyy", "hh:mm:ss.zzz", '.', headers);
    }
    static std::vector<const TFieldDescriptor*> NoFields() { return {}; }
    // Every record of People in primary order as "id|name|amount" ("-" for NULL).
    static std::vector<std::string> Dump(TDataCursor& c) {
        // The read loop ends at the first result other than TARN_NONE, so an error would show up
        // as missing rows. Amounts go through std::to_string, which prints six decimals: 1.5
        // becomes "1.500000", and the expected rows are written that way.
        std::vector<std::string> rows;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            int32_t id = 0;
            // GetFieldData is given no buffer size, so this array must hold the longest name and
            // its terminating zero. Clearing it for each record keeps the previous name from
            // showing through.
            char name[21] = {};
            double amount = 0;
            std::string row = c.GetFieldData(1, r.data(), &id) ? std::to_string(id) : "-";
            row += "|" + (c.GetFieldData(2, r.data(), name) ? std::string(name) : "-");
            row += "|" + (c.GetFieldData(3, r.data(), &amount) ? std::to_string(amount) : "-");
            rows.push_back(row);
        }
        return rows;
    }
    // Every field's presence and bytes, per record in primary order.
    static std::vector<std::string> RawRows(TDataCursor& c) {
        std::vector<std::string> rows;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            std::string row;
            for (const TFieldDescriptor& f : c.Fields()) {
                // A field takes DataSize + 1 bytes from its offset: the presence byte and then the
                // data. Comparing the raw bytes also catches a difference that formatted text
                // would hide.
                row.append(reinterpret_cast<const char*>(r.data() + f.Offset), f.DataSize + 1u);
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Runs f and checks the whole error. The message argument leaves out the common ending " in
    // import data", which is added here. Line and column count from 1. Any exception of another
    // type passes through and fails the test in the framework.
    static void ExpectImportError(const std::string& message, uint32_t line, uint32_t column,
                                  const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_IMPORTERROR) << e.Text8();
            EXPECT_EQ(e.ErrorMessage(), message + " in import data");
            EXPECT_EQ(e.ErrorTable(), "people");
            EXPECT_EQ(e.ErrorDatabase(), "");
            EXPECT_EQ(e.ErrorLine(), line);
            EXPECT_EQ(e.ErrorColumn(), column);
        }
    }
    // The caller's vector receives the percentages through userData, so it has to live as long as
    // the cursor may still report progress.
    static void Percent(void* userData, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(userData)->push_back(percent);
    }
};

// Each record has 13 values, hence 12 commas. Record 2 spells out one comma and an empty quoted
// string and adds 11 more; record 3 is a bare 3 with 12. The first record holds doubled quotes and
// numbers near the limits of their types, such as 65535 for the word field.
const std::string kAllTypesText =
    "Id,S,D,T,Ts,L,Si,W,G,F,N,Memo,Y\r\n"
    "1,\"say \"\"hi\"\"\",31/12/2024,13:45:07.250,01/02/2003 04:05:06.007,True,-12,65535,"
    "-9000000000,2.5,12.34,,abcd\r\n"
    "2,\"\"" +
    std::string(11, ',') + "\r\n3" + std::string(12, ',') + "\r\n";
// A string field stores an empty text as NULL: record 2's "" comes back as nothing.
const std::string kAllTypesExported = kAllTypesText.substr(0, kAllTypesText.find("2,\"\"")) + "2" +
                                      std::string(12, ',') + "\r\n3" + std::string(12, ',') +
                                      "\r\n";

// Makes a full round trip: text into source, source out to two files of different format, and the
// second file into target. The first file is compared as text, the second through the bytes of the
// records it produces.
TEST_F(DataCursorImportTest, ExportAndImportCarryEveryTypeNullsAndEmptyStrings) {
    auto source = Create("source", AllTypes());
    WriteFile("in.txt", kAllTypesText);
    EXPECT_EQ(
        source->ImportTable(PathOf("in.txt"), ',', {}, "dd/mm/yyyy", "hh:mm:ss.zzz", '.', true), 3);
    // The memo's text is not read: a BLOB field is NULL after an import.
    std::vector<uint8_t> r(static_cast<size_t>(source->GetRecordSize()));
    source->SetToBegin();
    ASSERT_EQ(source->GetNextRecord(r.data()), TARN_NONE);
    EXPECT_TRUE(source->IsFieldNull(12, r.data()));
    // A memo value is exported as nothing.
    source->OpenBlob(12, r.data(), 2);
    source->PutBlob(12, r.data(), 0, "memo", 4);
    // The memo has to be in the stored record before the export. Otherwise its empty column in
    // out.txt would show nothing about how a present value is treated.
    source->ModifyRecord(r.data());
    source->FreeAllBlobs(true);

    EXPECT_EQ(source->ExportTable(PathOf("out.txt"), ',', AllFields(*source), "dd/mm/yyyy",
                                  "hh:mm:ss.zzz", '.', true),
              3);
    EXPECT_EQ(ReadText("out.txt"), kAllTypesExported);

    // Another separator and delimiter, then back into a second table: the same values.
    EXPECT_EQ(source->ExportTable(PathOf("semi.txt"), ';', AllFields(*source), "yyyy-mm-dd",
                                  "hh:mm:ss.zzz", ',', false),
              3);
    // With a comma as decimal separator 2.5 is written as 2,5. This stays unambiguous because the
    // values are now divided by semicolons.
    EXPECT_NE(ReadText("semi.txt").find(";2,5;12,34;"), std::string::npos);
    EXPECT_NE(ReadText("semi.txt").find(";2024-12-31;"), std::string::npos);
    auto target = Create("target", AllTypes());
    EXPECT_EQ(target->ImportTable(PathOf("semi.txt"), ';', AllFields(*target), "yyyy-mm-dd",
                                  "hh:mm:ss.zzz", ',', false),
              3);
    auto sourceRows = RawRows(*source);
    auto targetRows = RawRows(*target);
    ASSERT_EQ(targetRows.size(), 3u);
    // The memo field (12th) differs only by the source's stored value.
    const TFieldDescriptor& memo = source->FieldDescAt(12);
    // A row from RawRows is the fields laid end to end, so the memo starts after the DataSize + 1
    // bytes of each of fields 1 to 11.
    const size_t memoAt = [&] {
        size_t at = 0;
        for (int32_t i = 1; i < 12; ++i) {
            at += source->FieldDescAt(i).DataSize + 1u;
        }
        return at;
    }();
    // Zeroing the presence byte and the data turns the source's memo into the NULL that the import
    // left in target. After that the two lists must match byte for byte.
    sourceRows[0].replace(memoAt, memo.DataSize + 1u, memo.DataSize + 1u, '\0');
    EXPECT_EQ(targetRows, sourceRows);
}

TEST_F(DataCursorImportTest, ImportsLinesAsTheFormatSays) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<std::string> Rows;
    };
    // The trailing delimiter is the counterpart of the "one value too many" error: an empty value
    // after the last field passes, a filled one does not. In the line feed case the name comes out
    // as b, the text after the feed, and the line goes on to its third value.
    const TCase cases[] = {
        {"last line without line end", "1,a,1.5\r\n2,b,2", {"1|a|1.500000", "2|b|2.000000"}},
        {"trailing delimiter", "1,a,1.5,\r\n", {"1|a|1.500000"}},
        {"fewer values keep defaults", "1\r\n2,,3\r\n", {"1|-|-", "2|-|3.000000"}},
        {"blanks: leading dropped, trailing ones by the field",
         "  7,  ab  ,1\r\n",
         {"7|ab|1.000000"}},
        {"quoted values", "'8','it''s',\"9\"\r\n", {"8|it's|9.000000"}},
        {"empty lines add nothing", "\r\n\r\n1,a,1\r\n\r\n", {"1|a|1.000000"}},
        {"bare line feed is no line end", "1,a\nb,1\r\n", {"1|b|1.000000"}},
        {"empty file", "", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto people = Create("people", People());
        EXPECT_EQ(Import(*people, c.Text), static_cast<int32_t>(c.Rows.size()));
        EXPECT_EQ(Dump(*people), c.Rows);
        // Closing and deleting the table lets the next case create "people" again and start from
        // no records.
        people->CloseCursor();
        people->DeleteTable();
    }
}

TEST_F(DataCursorImportTest, HeaderLineChoosesTheFieldsAndIgnoredEntriesAreSkipped) {
    auto people = Create("people", People());
    // The header names are matched without regard to case, may be quoted and may come in any
    // order. The empty third name makes its column ignored, so the x disappears and the row reads
    // 4, n, 1.5.
    EXPECT_EQ(Import(*people, "Amount,ID,,\"Name\"\r\n1.5,4,x,n\r\n", true), 1);
    EXPECT_EQ(Dump(*people), (std::vector<std::string>{"4|n|1.500000"}));
    // A nullptr entry reads its column and drops it.
    WriteFile("in.txt", "5,skipped,2\r\n");
    std::vector<const TFieldDescriptor*> list = AllFields(*people);
    // The second column is still consumed, which keeps 2 lined up with the amount. The name was
    // never set and so reads as NULL.
    list[1] = nullptr;
    EXPECT_EQ(people->ImportTable(PathOf("in.txt"), ',', list, "", "", '.', false), 1);
    EXPECT_EQ(Dump(*people).back(), "5|-|2.000000");
}

TEST_F(DataCursorImportTest, MalformedTextRaisesWithLineAndColumn) {
    struct TCase {
        const char* Name;
        std::string Text;
        bool Headers;
        std::string Message;
        uint32_t Line;
        uint32_t Column;
        // Records stored before the faulty line stay in the table; an import that fails is not
        // rolled back.
        size_t RowsKept;
    };
    // The column points at the offending character or at the start of the value. In "2,b,2,3" the
    // surplus 3 is the seventh character. In " 12a,b,1" the value starts at column 2, after the
    // dropped blank. The text with the zero byte passes its length of 22, since a plain literal
    // would end at that byte.
    const TCase cases[] = {
        {"one value too many", "1,a,1\r\n2,b,2,3\r\n", false, "Invalid number of fields", 2, 7, 1},
        {"empty header line", "\r\n1,a,1\r\n", true, "No fields specified", 1, 2, 0},
        {"carriage return alone", "1,a,1\rx\r\n", false, "Expected \n but instead found x", 1, 7,
         0},
        {"unterminated quote", "1,'ab,1\r\n", false, "Expected ' but instead found 'ab,1", 1, 3, 0},
        {"value that does not convert", "1,a,1\r\n 12a,b,1\r\n", false,
         "Invalid expression 12a found ", 2, 2, 1},
        {"zero byte in the text", std::string("1,a,1\r\n2,b\0,2\r\n3,c,3\r\n", 22), false,
         "Invalid expression  found ", 2, 4, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto people = Create("people", People());
        ExpectImportError(c.Message, c.Line, c.Column, [&] { Import(*people, c.Text, c.Headers); });
        EXPECT_EQ(Dump(*people).size(), c.RowsKept);
        people->CloseCursor();
        people->DeleteTable();
    }
    // The remaining refusals concern the arguments instead of the text: no field list without a
    // header line, a line feed as delimiter, an unknown header name and a file that does not
    // exist.
    auto people = Create("people", People());
    ExpectImportError("No fields specified", 1, 1, [&] {
        WriteFile("in.txt", "1\r\n");
        people->ImportTable(PathOf("in.txt"), ',', {}, "", "", '.', false);
    });
    ExpectImportError("Invalid delimiter", 1, 1, [&] { Import(*people, "1\r\n", false, '\n'); });
    ExpectCode(TARN_OUTOFRANGE, [&] { Import(*people, "Id,Nope\r\n", true); });
    ExpectCode(TARN_OSENOENT, [&] {
        people->ImportTable(PathOf("missing.txt"), ',', AllFields(*people), "", "", '.', false);
    });
}

TEST_F(DataCursorImportTest, LinesAcrossChunkBoundariesImportWhole) {
    // A first line of 17 bytes and lines of 15 put a line end across the first 64 KiB
    // boundary (the carriage return last in the chunk), then lines of 14 bytes cut values at
    // the next boundaries.
    std::string text = "0,abcdefghijk,0\r\n";
    int32_t id = 0;
    while (text.size() < 65537) {
        char line[32];
        std::snprintf(line, sizeof line, "%05d,a,%05d\r\n", id + 1, id + 1);
        ++id;
        text += line;
    }
    // The sizes work out exactly: 17 + 4368 * 15 = 65537. Offset 65535, the last byte of the first
    // 64 KiB, is then the carriage return, and its line feed opens the next chunk. Changing either
    // line format would move the line end off the boundary.
    ASSERT_EQ(text.size(), 65537u);
    ASSERT_EQ(text.substr(65535, 2), "\r\n");
    while (text.size() < 200000) {
        char line[32];
        std::snprintf(line, sizeof line, "%05d,abcd,%d\r\n", id + 1, id + 1);
        ++id;
        text += line;
    }
    // The last record has no line end. Ids run from 0 to id without a gap, so the table must hold
    // id + 1 records.
    ++id;
    text += std::to_string(id) + ",last," + std::to_string(id);
    auto people = Create("people", People());
    std::vector<uint16_t> percents;
    people->SetProgressCallback(&percents, Percent);
    EXPECT_EQ(Import(*people, text), id + 1);
    EXPECT_EQ(people->GetRecordCount(), id + 1);
    EXPECT_EQ(Dump(*people).back(), std::to_string(id) + "|last|" + std::to_string(id) + ".000000");
    // The last report must be checked before the export below, which runs with the same callback
    // still set and adds its own percentages.
    EXPECT_EQ(percents.back(), 100);
    EXPECT_GT(percents.size(), 2u);

    // The export writes the records through its 64 KiB buffer; they read back the same.
    EXPECT_EQ(people->ExportTable(PathOf("out.txt"), ',', AllFields(*people), "", "", '.', false),
              id + 1);
    const std::string start = "0,\"abcdefghijk\",0\r\n1,\"a\",1\r\n";
    EXPECT_EQ(ReadText("out.txt").substr(0, start.size()), start);
    auto copy = Create("copy", People());
    EXPECT_EQ(copy->ImportTable(PathOf("out.txt"), ',', AllFields(*copy), "", "", '.', false),
              id + 1);
    EXPECT_EQ(Dump(*copy), Dump(*people));
}

TEST_F(DataCursorImportTest, LineLongerThanAChunkIsRefused) {
    auto people = Create("people", People());
    // The column is 65536 + 1, just past what one chunk can hold. The short record in front of the
    // long line was already stored and stays.
    ExpectImportError("Invalid expression  found ", 1, 65537,
                      [&] { Import(*people, "1,a,1\r\n2," + std::string(70000, 'x') + "\r\n"); });
    EXPECT_EQ(Dump(*people).size(), 1u);
}

TEST_F(DataCursorImportTest, ExportWritesHeadersAloneForAnEmptyTableAndNeedsFields) {
    auto people = Create("people", People());
    std::vector<uint16_t> percents;
    people->SetProgressCallback(&percents, Percent);
    EXPECT_EQ(people->ExportTable(PathOf("out.txt"), '\t', AllFields(*people), "", "", '.', true),
              0);
    EXPECT_EQ(ReadText("out.txt"), "Id\tName\tAmount\r\n");
    // With no records to count, progress is still reported once, as 100.
    EXPECT_EQ(percents, (std::vector<uint16_t>{100}));
    try {
        people->ExportTable(PathOf("none.txt"), ',', {}, "", "", '.', true);
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_EXPORTERROR);
        EXPECT_EQ(e.ErrorMessage(), "No fields specified for export data");
        EXPECT_EQ(e.ErrorTable(), "people");
    }
    // Exported files get mode 0644 (less the umask), also under a permissive umask.
    const mode_t saved = umask(0);
    people->ExportTable(PathOf("open.txt"), ',', AllFields(*people), "", "", '.', true);
    umask(saved);
    EXPECT_EQ(std::filesystem::status(PathOf("open.txt")).permissions(),
              static_cast<std::filesystem::perms>(0644));
}

TEST_F(DataCursorImportTest, ExportWalksTheActiveSetOnly) {
    auto people = Create("people", People());
    EXPECT_EQ(Import(*people, "1,a,1\r\n2,b,2\r\n3,c,3\r\n"), 3);
    // The filter leaves ids 2 and 3 in the active set. Both the returned count and the file must
    // leave out record 1, although it is still in the table.
    people->ActivateFilter(
        people->AddFilter(nullptr, "Id >= 2", nullptr, false, nullptr, false, false, false, false));
    EXPECT_EQ(people->ExportTable(PathOf("out.txt"), ',', AllFields(*people), "", "", '.', false),
              2);
    EXPECT_EQ(ReadText("out.txt"), "2,\"b\",2\r\n3,\"c\",3\r\n");
}

}  // namespace
}  // namespace tarn
