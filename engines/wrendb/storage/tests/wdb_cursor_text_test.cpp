/*
 * These tests drive the text import and export of a local cursor, in delimited and tagged form and
 * in ANSI and UTF-16. A set of options goes through thin wrappers to the cursor, whose source or
 * target is usually a raw memory stream filled from or copied to a byte string. Imports are judged
 * by the rows read back as text, exports by their exact bytes or by importing them again. Tables
 * that serve several cases are emptied before each import whose rows are compared. Errors are
 * checked down to the line and column they name, and the session's progress event is used both to
 * observe an operation and to stop it.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/tests/wdb_cursor_table_test_support.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "platform/text/code_page.h"

namespace wrendb {
namespace {

using testing::ColumnDef;
using testing::ErrorOf;
using testing::OpenTable;
using Rows = std::vector<std::u16string>;

// The options of an import or export, with the defaults IMPORT TABLE gives.
struct TextOptions {
    // 0 is the delimited form, 1 the tagged form.
    int32_t Format = 0;
    // 0 is ANSI and 1 is UTF-16. With -1 an import finds the encoding from the bytes, and a tagged
    // export writes UTF-16.
    int32_t Encoding = -1;
    char16_t Delimiter = u',';
    // 0 turns quoting off: an export writes texts bare, and an import treats a quote mark as an
    // ordinary character.
    char16_t Quote = u'"';
    std::u16string DateFormat = u"yyyy-mm-dd";
    std::u16string TimeFormat = u"hh:mm:ss.zzz";
    std::u16string AMText = u"AM";
    std::u16string PMText = u"PM";
    char16_t DecimalChar = u'.';
    std::u16string TrueText = u"TRUE";
    std::u16string FalseText = u"FALSE";
    bool Headers = false;
    // -1 sets no limit.
    int32_t MaxRows = -1;
    // Left empty, the table's columns are used in their own order, without the row id.
    std::vector<std::u16string> Columns;
};

// False means that the progress handler stopped the import; bad input raises an exception instead.
bool Import(TWDBLocalCursor& cursor, TWDBStream& stream, const TextOptions& o) {
    return cursor.ImportFromStream(stream, o.Columns, o.Format, o.Encoding, o.Delimiter, o.Quote,
                                   o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar,
                                   o.TrueText, o.FalseText, o.Headers, o.MaxRows);
}

bool Export(TWDBLocalCursor& cursor, TWDBStream& stream, const TextOptions& o) {
    return cursor.ExportToStream(stream, o.Columns, o.Format, o.Encoding, o.Delimiter, o.Quote,
                                 o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar,
                                 o.TrueText, o.FalseText, o.Headers, o.MaxRows);
}

// Copies everything from the start of the stream, whatever its position. The explicit length keeps
// the zero bytes of UTF-16 text, where a plain C string would end.
std::string StreamBytes(const TWDBMemoryStream& stream) {
    return {reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())};
}

std::string Ansi(std::u16string_view text) {
    return platform::text::Utf16ToCodePage(text, platform::text::kCodePageWestern);
}

std::string Utf16(std::u16string_view text, bool mark) {
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

bool ImportBytes(TWDBLocalCursor& cursor, const std::string& bytes, const TextOptions& o) {
    TWDBMemoryStream stream(kStreamCharSetRaw);
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, and the import reads from the current position.
    stream.SetPosition(0);
    return Import(cursor, stream, o);
}

// The result of Export is dropped here; tests that care whether it was stopped call Export
// directly.
std::string ExportBytes(TWDBLocalCursor& cursor, const TextOptions& o) {
    TWDBMemoryStream stream(kStreamCharSetRaw);
    Export(cursor, stream, o);
    return StreamBytes(stream);
}

// A stream that announces more bytes than it holds.
class ShortStream : public TWDBMemoryStream {
public:
    ShortStream() : TWDBMemoryStream(kStreamCharSetRaw) {}
    // The announced size is larger than one 65,536-byte chunk, so the reader asks for bytes that
    // the stream does not have.
    int64_t GetSize() const override { return TWDBMemoryStream::GetSize() + 70000; }
};

// A stream that takes no bytes.
class RefusingStream : public TWDBMemoryStream {
public:
    RefusingStream() : TWDBMemoryStream(kStreamCharSetRaw) {}
    // Both ways of writing report 0 bytes taken, so the export fails whichever of them it uses.
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t WriteFromBytes(const std::vector<uint8_t>&, int32_t, int32_t) override { return 0; }
};

// The leading :: is needed: inside this namespace, plain testing means wrendb::testing, which
// holds the table fixture, and not the test library.
class CursorTextTest : public ::testing::Test, public testing::CursorTableFixture {
protected:
    // A length of 40 leaves room for the longest value used, 37 characters in
    // FieldsOfEveryLengthReadWhole.
    const std::vector<ColumnDef> kThreeTexts = {{u"A", TWDBDataType::Char, 40},
                                                {u"B", TWDBDataType::Char, 40},
                                                {u"C", TWDBDataType::Char, 40}};

    // A file of the folder holding bytes, opened as a file stream at its start.
    std::unique_ptr<TWDBFileStream> FileWith(const std::string& name, const std::string& bytes) {
        // A file stream has a name that error messages can carry; for a memory stream that place
        // in the message stays empty.
        auto stream = Engine->FileManager().CreateFile(Folder.File(name), false, false, false);
        stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream->SetPosition(0);
        return stream;
    }
};

TEST_F(CursorTextTest, DelimitedLinesAndFields) {
    struct Case {
        const char* Name;
        std::u16string Text;
        Rows Expected;
        bool Headers = false;
        char16_t Delimiter = u',';
        char16_t Quote = u'"';
    };
    // An empty field gives NULL whether quoted or not, and so does a column the line does not
    // reach. Blank lines add no row, and fields beyond the last column are dropped. With headers,
    // values go by name regardless of case: "c,a" over "1,2" puts 1 in C and 2 in A. Values under
    // an unknown or empty header are skipped. When one character is both quote and delimiter it
    // acts as the quote, so 'a''b' reads as a'b.
    const std::vector<Case> cases = {
        {"two delimiters in a row", u"a,,c\r\n", {u"a|~|c"}},
        {"doubled quote and line break in a quoted field",
         u"\"he said \"\"hi\"\"\r\nbye\",b,c\r\nd,e,f\r\n",
         {u"he said \"hi\"\r\nbye|b|c", u"d|e|f"}},
        {"blanks after the last delimiter", u"a,b,   \r\nc,d,e\r\n", {u"a|b|~", u"c|d|e"}},
        {"empty lines and a last line without a break",
         u"a,b,c\r\n\r\n\n\rd,e,f",
         {u"a|b|c", u"d|e|f"}},
        {"LF, CR and CR LF end lines", u"a\nb\rc\r\n", {u"a|~|~", u"b|~|~", u"c|~|~"}},
        {"leading blanks skipped, trailing kept", u"  a,  b ,\tc", {u"a|b |c"}},
        {"tab delimiter", u"a\t\tc\r\n", {u"a|~|c"}, false, u'\t'},
        {"no quote character", u"\"a\",b", {u"\"a\"|b|~"}, false, u',', 0},
        {"text after a closing quote", u"\"a\"b,c", {u"ab|c|~"}},
        {"empty quoted fields", u"\"\",b,\"\"\r\n", {u"~|b|~"}},
        {"a quote that is also the delimiter", u" 'a''b'", {u"a'b|~|~"}, false, u'\'', u'\''},
        {"fields beyond the columns", u"a,b,c,d,e", {u"a|b|c"}},
        {"header naming no column", u"A,X,C\r\n1,2,3\r\n4,5,6\r\n", {u"1|~|3", u"4|~|6"}, true},
        {"header order and a last line without a break", u"c,a\r\n1,2", {u"2|~|1"}, true},
        {"empty header field", u",B\r\n1,2\r\n", {u"~|2|~"}, true},
        {"header only", u"A,B,C", {}, true},
    };
    OpenTable t = Make(u"T", kThreeTexts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One table serves all the cases, so rows of the previous one must go before the dump is
        // compared.
        t.Cursor->EmptyCursor(true);
        TextOptions o;
        o.Headers = c.Headers;
        o.Delimiter = c.Delimiter;
        o.Quote = c.Quote;
        EXPECT_TRUE(ImportBytes(*t.Cursor, Ansi(c.Text), o));
        EXPECT_EQ(Dump(*t.Cursor), c.Expected);
    }
}

TEST_F(CursorTextTest, EncodingIsFoundOrTaken) {
    struct Case {
        const char* Name;
        std::string Bytes;
        int32_t Encoding;
    };
    // The x is 78 00 in UTF-16, and that zero byte gives the encoding away without a mark. The
    // other two characters differ between the encodings, so a wrong choice would show in the rows.
    const std::u16string text = u"x\u00e9,\u20ac\r\n";
    const std::vector<Case> cases = {
        {"UTF-16 found by a zero byte", Utf16(text, false), -1},
        {"UTF-16 found by its mark", Utf16(text, true), -1},
        {"UTF-16 asked, mark skipped", Utf16(text, true), 1},
        {"UTF-16 asked, no mark", Utf16(text, false), 1},
        {"ANSI found", Ansi(text), -1},
        {"ANSI asked", Ansi(text), 0},
    };
    OpenTable t = Make(u"T", kThreeTexts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        t.Cursor->EmptyCursor(true);
        TextOptions o;
        o.Encoding = c.Encoding;
        ImportBytes(*t.Cursor, c.Bytes, o);
        // The mark must not end up in the first value, and the third column is NULL because the
        // line has two fields.
        EXPECT_EQ(Dump(*t.Cursor), Rows{u"x\u00e9|\u20ac|~"});
    }
}

TEST_F(CursorTextTest, TokensAcrossChunkBoundariesReadWhole) {
    // The texts are nearly a chunk long, so they need character BLOBs. K is there to provoke a
    // conversion error on a later line.
    OpenTable t = Make(u"T", {{u"L", TWDBDataType::Blob, 0, kSubTypeCharBlob},
                              {u"M", TWDBDataType::Blob, 0, kSubTypeCharBlob},
                              {u"K", TWDBDataType::Boolean}});
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "UTF-16" : "ANSI");
        // Characters per 65,536-byte chunk (counted after the byte-order mark).
        const size_t chunk = unicode ? 32768 : 65536;
        // Line 1 ends with a CR LF cut by the first boundary; line 2 holds a doubled quote cut
        // by the second.
        const std::u16string filler(chunk - 1 - 2, u'f');
        // Two characters, a filler of chunk - 3 and the line break make chunk + 1. In ANSI the CR
        // is thus at offset 65,535, the last of the first chunk, and the LF opens the second.
        const std::u16string line1 = u"a," + filler + u"\r\n";
        const std::u16string x(chunk - 5, u'x');
        // The first quote of the doubled pair is at (chunk + 1) + 3 + (chunk - 5) = 2 * chunk - 1,
        // the last character of the second chunk. The other opens the third, where it must not be
        // taken for a closing quote.
        const std::u16string line2 = u"b,\"" + x + u"\"\"tail\"\r\n";
        ASSERT_EQ(line1.size(), chunk + 1);
        // These checks stop the test if an edit to the texts moves the cuts off the chunk
        // boundaries.
        ASSERT_EQ(line1.size() + 3 + x.size(), 2 * chunk - 1);
        const std::u16string text = line1 + line2;
        auto encode = [&](const std::u16string& s) { return unicode ? Utf16(s, true) : Ansi(s); };

        t.Cursor->EmptyCursor(true);
        ImportBytes(*t.Cursor, encode(text), {});
        // The split CR LF ended one line and not two, and the split pair became a single quote
        // mark.
        EXPECT_EQ(Dump(*t.Cursor), (Rows{u"a|" + filler + u"|~", u"b|" + x + u"\"tail|~"}));

        // The lines were counted once each: the bad field is on line 3, column 5.
        auto file = FileWith(unicode ? "u.txt" : "a.txt", encode(text + u"c,d,maybe\r\n"));
        const auto [code, message] = ErrorOf([&] { Import(*t.Cursor, *file, {}); });
        EXPECT_EQ(code, 904);
        EXPECT_EQ(message, u"Error importing the file " + file->GetFileName() +
                               u" into the table T at line 3 and column 5 (Improperly-formatted "
                               u"boolean value)");
    }
}

// Fields are read a run of characters at a time: quotes, line breaks, delimiters and
// characters from 0x80 up at every offset of a run, in both encodings and both forms.
TEST_F(CursorTextTest, FieldsOfEveryLengthReadWhole) {
    std::u16string text;
    std::u16string tagged;
    Rows expected;
    // An empty field is stored as NULL, so the row for length 0 is expected as ~|~|~.
    auto orNull = [](const std::u16string& s) { return s.empty() ? std::u16string(u"~") : s; };
    // Lengths 0 to 36 move the special characters through many offsets. Several conditions can
    // hold for one length: 9 gets both a quote and a line break in its first field.
    for (size_t n = 0; n <= 36; ++n) {
        std::u16string a(n, u'a');
        std::u16string b(n, u'b');
        std::u16string c(n, u'c');
        // The test for n > 0 keeps the first row empty, since 0 is also divisible by 3.
        if (n % 3 == 0 && n > 0) {
            a.insert(n / 2, u"\"");
        }
        // A line break inside the quoted first field belongs to the value and must not end the
        // line.
        if (n % 4 == 1) {
            a.insert(n / 3, u"\r\n");
        }
        // The second field is written without quotes, so this character comes right before the
        // delimiter or the end tag.
        if (n % 2 == 1) {
            b += u"\u00e9";
        }
        // The position wraps at 17: length 17 changes the first character, 20 the fourth and 36
        // the third.
        if (n >= 17) {
            c[n % 17] = u'\u20ac';
        }
        // Quote marks within the value are doubled for the file, while the expected row keeps them
        // single.
        std::u16string quoted;
        for (char16_t ch : a) {
            quoted += ch == u'"' ? u"\"\"" : std::u16string(1, ch);
        }
        text += u"\"" + quoted + u"\"," + b + u",\"" + c + u"\"\r\n";
        // The tagged form carries the same quoted texts, so one list of expected rows serves both
        // forms.
        tagged += u"<row>\r\n<A>\"" + quoted + u"\"</A>\r\n<B>" + b + u"</B>\r\n<C>\"" + c +
                  u"\"</C>\r\n</row>\r\n";
        expected.push_back(orNull(a) + u"|" + orNull(b) + u"|" + orNull(c));
    }
    OpenTable t = Make(u"T", kThreeTexts);
    for (const int32_t format : {0, 1}) {
        for (bool unicode : {false, true}) {
            SCOPED_TRACE(std::string(unicode ? "UTF-16 " : "ANSI ") +
                         (format == 0 ? "" : "tagged"));
            const std::u16string& source = format == 0 ? text : tagged;
            TextOptions o;
            o.Format = format;
            t.Cursor->EmptyCursor(true);
            EXPECT_TRUE(ImportBytes(*t.Cursor, unicode ? Utf16(source, true) : Ansi(source), o));
            EXPECT_EQ(Dump(*t.Cursor), expected);
        }
    }
}

// The progress after every step is the bytes read in percent of the stream's, rounded (also
// on exact halves), though it is worked out anew only when it changes.
TEST_F(CursorTextTest, ImportProgressFollowsTheBytesRead) {
    OpenTable t = Make(u"T", kThreeTexts);
    // With an interval of 0 the reports are not held back by time, so there is one to compare for
    // each step.
    Session.SetProgressTimeInterval(0);
    std::vector<int32_t> seen;
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t percent, bool& goOn) {
        seen.push_back(percent);
        goOn = true;
    };
    // 200 lines of "a" CR LF: a field, then a line break, per line; 600 bytes, so a percent
    // is 6 bytes and every third byte count lies on a half.
    std::string text;
    for (int32_t i = 0; i < 200; ++i) {
        text += "a\r\n";
    }
    std::vector<int32_t> expected;
    for (int32_t line = 0; line < 200; ++line) {
        // Each three-byte line advances in two steps: after the field one byte of it is consumed,
        // after the break all three.
        for (const int32_t consumed : {3 * line + 1, 3 * line + 3}) {
            // After 3 of 600 bytes the value is exactly 0.5, and llround takes halves away from
            // zero, giving 1. After 1 byte it is about 0.17, giving 0.
            expected.push_back(static_cast<int32_t>(std::llround(consumed * 100.0 / 600.0)));
        }
    }
    EXPECT_TRUE(ImportBytes(*t.Cursor, text, {}));
    // The first report is the progress's start.
    ASSERT_GE(seen.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<int32_t>(seen.begin() + 1, seen.begin() + 1 + expected.size()), expected);
    // The handler refers to the local vector, so it is removed before that vector goes away.
    Session.Events.OnProgress = nullptr;
}

TEST_F(CursorTextTest, ExportTextsAreExact) {
    OpenTable t = Make(u"T", {{u"N", TWDBDataType::Integer},
                              {u"S", TWDBDataType::Char, 10},
                              {u"L", TWDBDataType::Blob, 0, kSubTypeCharBlob}});
    // Fill initializes the row before each call, so S and L of the second row stay NULL when
    // nothing sets them.
    Fill(*t.Cursor, 2, [](int32_t i, TWDBCursorRowValues& v) {
        v.Item(1)->SetAsInteger(i + 1);
        if (i == 0) {
            v.Item(2)->SetAsString(u"x\"y");
            v.Item(3)->SetAsString(u"a<b\u20ac");
        }
    });
    struct Case {
        const char* Name;
        int32_t Format;
        int32_t Encoding;
        char16_t Quote;
        std::u16string Expected;
    };
    // Escapes are written without a semicolon: x"y becomes x&quoty and a<b becomes a&ltb. A NULL
    // gives an element with nothing in it, not even quotes.
    const std::u16string tagged =
        u"<columns>\r\n<column>\"N\"</column>\r\n<column>\"S\"</column>\r\n"
        u"<column>\"L\"</column>\r\n</columns>\r\n"
        u"<row>\r\n<N>1</N>\r\n<S>\"x&quoty\"</S>\r\n<L>\"a&ltb\u20ac\"</L>\r\n</row>\r\n"
        u"<row>\r\n<N>2</N>\r\n<S></S>\r\n<L></L>\r\n</row>\r\n";
    // In delimited form numbers and NULLs stay unquoted and a quote mark is doubled. Without a
    // quote character x"y is written as it stands, which still reads back because it holds no
    // delimiter.
    const std::vector<Case> cases = {
        {"delimited", 0, 0, u'"', u"\"N\",\"S\",\"L\"\r\n1,\"x\"\"y\",\"a<b\u20ac\"\r\n2,,\r\n"},
        {"delimited without quotes", 0, 0, 0, u"N,S,L\r\n1,x\"y,a<b\u20ac\r\n2,,\r\n"},
        {"tagged", 1, 0, u'"', tagged},
        {"tagged without quotes", 1, 0, 0,
         u"<columns>\r\n<column>N</column>\r\n<column>S</column>\r\n<column>L</column>\r\n"
         u"</columns>\r\n<row>\r\n<N>1</N>\r\n<S>x&quoty</S>\r\n<L>a&ltb\u20ac</L>\r\n</row>\r\n"
         u"<row>\r\n<N>2</N>\r\n<S></S>\r\n<L></L>\r\n</row>\r\n"},
        {"tagged UTF-16", 1, 1, u'"', tagged},
        {"tagged automatic (UTF-16)", 1, -1, u'"', tagged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TextOptions o;
        o.Format = c.Format;
        o.Encoding = c.Encoding;
        o.Quote = c.Quote;
        o.Headers = true;
        const std::string bytes = ExportBytes(*t.Cursor, o);
        // Only encoding 0 gives ANSI here; both 1 and the automatic choice write UTF-16 with its
        // mark.
        EXPECT_EQ(bytes, c.Encoding == 0 ? Ansi(c.Expected) : Utf16(c.Expected, true));

        // Imported again, the rows are the same ("&lt" gives "<" back).
        OpenTable copy =
            Make(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + (&c - &cases[0]))),
                 {{u"N", TWDBDataType::Integer},
                  {u"S", TWDBDataType::Char, 10},
                  {u"L", TWDBDataType::Blob, 0, kSubTypeCharBlob}});
        // Whatever encoding was written, the import has to find it for itself.
        o.Encoding = -1;
        ImportBytes(*copy.Cursor, bytes, o);
        EXPECT_EQ(Dump(*copy.Cursor), Dump(*t.Cursor));
    }
    // A character Windows-1252 lacks is written as "?".
    t.Cursor->EmptyCursor(true);
    // Only S is set, so N and L are NULL and leave nothing but their delimiters around the text.
    Fill(*t.Cursor, 1, [](int32_t, TWDBCursorRowValues& v) { v.Item(2)->SetAsString(u"\u0416"); });
    TextOptions o;
    o.Encoding = 0;
    EXPECT_EQ(ExportBytes(*t.Cursor, o), ",\"?\",\r\n");
}

// Exports many chunks long: numbers of every integral type (negative ones too) and texts
// with a character beyond ASCII in one chunk of several give the same bytes as the whole text
// converted at once, in both encodings.
TEST_F(CursorTextTest, LongExportsMatchTheWholeTextConverted) {
    OpenTable t = Make(u"T", {{u"S", TWDBDataType::SmallInt},
                              {u"I", TWDBDataType::Integer},
                              {u"B", TWDBDataType::BigInt},
                              {u"V", TWDBDataType::Char, 40}});
    std::u16string expected;
    constexpr int32_t kRows = 4000;
    Fill(*t.Cursor, kRows, [&](int32_t i, TWDBCursorRowValues& v) {
        // Even rows are negative: row 2 gives -2 and row 3 gives 3. With 4,000 rows the values
        // stay well inside 16 bits.
        const int32_t s = i % 2 == 0 ? -i % 30000 : i % 30000;
        // The values start at -1000000 and turn positive at row 127 (5713), so the number of
        // digits and the sign both vary.
        const int32_t n = i * 7919 - 1000000;
        // The cast comes before the shift because the result needs 64 bits: row 1 gives
        // 8589934592, and row 3, like every third row, is negative.
        const int64_t b = (static_cast<int64_t>(i) << 33) * (i % 3 == 0 ? -1 : 1);
        std::u16string text = u"text of row " + platform::text::U16(std::to_string(i));
        // Only the middle row leaves ASCII, so chunks that convert byte for byte stand on both
        // sides of one that does not.
        if (i == kRows / 2) {
            text += u" caf\u00e9 \u20ac";
        }
        v.Item(1)->SetAsSmallInt(static_cast<int16_t>(s));
        v.Item(2)->SetAsInteger(n);
        v.Item(3)->SetAsLargeInt(b);
        v.Item(4)->SetAsString(text);
        // The expected text grows along with the rows, so its order is that of insertion, with
        // numbers bare and texts quoted.
        expected += platform::text::U16(std::to_string(s) + "," + std::to_string(n) + "," +
                                        std::to_string(b)) +
                    u",\"" + text + u"\"\r\n";
    });
    // Ensures that the text is longer than two chunks even at one byte per character.
    ASSERT_GT(expected.size(), 2U * 65536U);
    for (const int32_t encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        TextOptions o;
        o.Encoding = encoding;
        EXPECT_EQ(ExportBytes(*t.Cursor, o),
                  encoding == 0 ? Ansi(expected) : Utf16(expected, true));
    }
}

TEST_F(CursorTextTest, EveryTypeReadsBackInBothFormsAndEncodings) {
    const std::vector<ColumnDef> columns = {{u"BO", TWDBDataType::Boolean},
                                            {u"SI", TWDBDataType::SmallInt},
                                            {u"IN", TWDBDataType::Integer},
                                            {u"BI", TWDBDataType::BigInt},
                                            {u"FL", TWDBDataType::Float},
                                            {u"DE", TWDBDataType::Decimal, 0, -1, 2},
                                            {u"DA", TWDBDataType::Date},
                                            {u"TM", TWDBDataType::Time},
                                            {u"TS", TWDBDataType::Timestamp},
                                            {u"VC", TWDBDataType::Char, 30},
                                            {u"FC", TWDBDataType::Char, 5, kSubTypeFixed},
                                            {u"CL", TWDBDataType::Blob, 0, kSubTypeCharBlob},
                                            {u"BL", TWDBDataType::Blob},
                                            {u"VB", TWDBDataType::Byte, 8}};
    OpenTable source = Make(u"S", columns);
    int32_t day = 0;
    int32_t time = 0;
    int64_t stamp = 0;
    // The leap day runs on into March and the timestamp into the year 2000 as the rows add one day
    // each. The times start after noon, so the PM text is used as well.
    ASSERT_TRUE(SQLStrToDate(u"2024-02-29", day));
    ASSERT_TRUE(SQLStrToTime(u"13:05:09.123", time));
    ASSERT_TRUE(SQLStrToTimestamp(u"1999-12-31 23:59:58.007", stamp));
    const std::vector<double> floats = {1.5, -0.000123, 123456789.123456};
    // The second text holds both delimiters used below, a double quote and the characters that
    // matter in tags, so it reads back only if quoting and escaping work in each form.
    const std::vector<std::u16string> texts = {u"plain", u"a, \"b\"; <c> & d/e",
                                               u"caf\u00e9 \u20ac"};
    Fill(*source.Cursor, 4, [&](int32_t i, TWDBCursorRowValues& v) {
        // The last row stays NULL in all columns, to show that NULL survives the round trip for
        // each type.
        if (i == 3) {
            return;  // all NULL
        }
        v.Item(1)->SetAsBoolean(i != 1);
        v.Item(2)->SetAsSmallInt(static_cast<int16_t>(-7 * i));
        v.Item(3)->SetAsInteger(100000 * i - 5);
        v.Item(4)->SetAsLargeInt(-9000000000000LL * i);
        v.Item(5)->SetAsFloat(floats[static_cast<size_t>(i)]);
        // The integer carries four decimal places: 1234567 * (i - 1) gives -123.4567, 0 and
        // 123.4567.
        v.Item(6)->SetAsDecimal(1234567 * (i - 1));  // 123.4567 -> rounded to 2 decimals
        v.Item(7)->SetAsDate(day + i);
        v.Item(8)->SetAsTime(time + 3600000 * i);
        v.Item(9)->SetAsTimestamp(stamp + 86400000LL * i);
        v.Item(10)->SetAsString(texts[static_cast<size_t>(i)]);
        v.Item(11)->SetAsString(u"ab");
        v.Item(12)->SetAsString(i == 0 ? u"line 1\r\nline 2" : texts[static_cast<size_t>(i)]);
        // The bytes include 0 and FE, which must survive being written as text.
        v.Item(13)->SetAsBytes(std::vector<uint8_t>{0, 1, 0xFE, static_cast<uint8_t>(i)});
        v.Item(14)->SetAsBytes(std::vector<uint8_t>{9, static_cast<uint8_t>(i)});
    });
    // The expected rows come from the table itself and not from the values set, so rounding to the
    // column's scale has already taken place.
    const Rows expected = Dump(*source.Cursor);

    TextOptions german;
    // The delimiter has to change along with the decimal character, because a comma in both roles
    // would split 1,5 into two fields.
    german.Delimiter = u';';
    german.Quote = u'\'';
    german.DateFormat = u"dd/mm/yyyy";
    german.TimeFormat = u"h:mm:ss.zzz n";
    german.AMText = u"am";
    german.PMText = u"pm";
    german.DecimalChar = u',';
    german.TrueText = u"Ja";
    german.FalseText = u"Nein";
    TextOptions plain;
    // The plain options name the columns in the file, while the other set relies on the table's
    // column order alone.
    plain.Headers = true;

    // Numbers the copies C0 to C7, one new table for each combination.
    int32_t n = 0;
    for (const TextOptions* base : {&plain, &german}) {
        for (int32_t format : {0, 1}) {
            for (int32_t encoding : {0, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << "options " << (base == &plain ? "plain" : "german") << " format "
                             << format << " encoding " << encoding);
                TextOptions o = *base;
                o.Format = format;
                o.Encoding = encoding;
                const std::string bytes = ExportBytes(*source.Cursor, o);
                OpenTable copy = Make(u"C" + IntegerToStr(n++), columns);
                o.Encoding = -1;
                EXPECT_TRUE(ImportBytes(*copy.Cursor, bytes, o));
                EXPECT_EQ(Dump(*copy.Cursor), expected);
            }
        }
    }
}

TEST_F(CursorTextTest, MaxRowsLimitsImportAndExport) {
    OpenTable t = Make(u"T", kThreeTexts);
    // Column A holds the texts 0 to 24, so a wrong choice of rows shows as well as a wrong count.
    Fill(*t.Cursor, 25,
         [](int32_t i, TWDBCursorRowValues& v) { v.Item(1)->SetAsString(IntegerToStr(i)); });
    for (int32_t format : {0, 1}) {
        SCOPED_TRACE(format);
        TextOptions o;
        o.Format = format;
        const std::string all = ExportBytes(*t.Cursor, o);
        // The limit is first applied while writing; the shorter text is then read back without a
        // limit.
        o.MaxRows = 10;
        const std::string ten = ExportBytes(*t.Cursor, o);
        EXPECT_LT(ten.size(), all.size());
        OpenTable copy = Make(u"C" + IntegerToStr(format), kThreeTexts);
        o.MaxRows = -1;
        ImportBytes(*copy.Cursor, ten, o);
        EXPECT_EQ(Dump(*copy.Cursor).size(), 10u);
        copy.Cursor->EmptyCursor(true);
        // Now the limit applies while reading: the full text offers 25 rows and the import must
        // keep the first ten.
        o.MaxRows = 10;
        ImportBytes(*copy.Cursor, all, o);
        Rows first(Dump(*t.Cursor));
        first.resize(10);
        EXPECT_EQ(Dump(*copy.Cursor), first);
    }
}

TEST_F(CursorTextTest, TaggedElementsAndTheirErrors) {
    struct Case {
        const char* Name;
        std::u16string Text;
        Rows Expected;
        std::u16string Error = {};  // the message's reason, "" when the import succeeds
        // Line and column count from 1 and give the place where the offending tag begins.
        int32_t Line = 0;
        int32_t Column = 0;
        bool Headers = false;
    };
    // Unknown elements are skipped with all they contain, so the row inside <info> adds nothing.
    // Column names match in either case, and <B/> gives NULL. An escape ends before the semicolon,
    // which remains as text: &lt; reads as "<;", while &#60; is not an escape and stays as it is.
    // In the case with </rows>, <row>, <A>, the value and </A> take 13 characters, so the bad tag
    // is reported at column 14.
    const std::vector<Case> cases = {
        {"foreign elements and blanks between elements are ignored",
         u"<info><row><A>zz</A></row></info>\r\n<row>\r\n  <C>3</C> <a>1</a>\r\n<B/></row>\r\n"
         u"<ROW><b>x</b></ROW>",
         {u"1|~|3", u"~|x|~"}},
        {"an unquoted value runs to the next tag", u"<row><A>1/2 > 0</A></row>", {u"1/2 > 0|~|~"}},
        {"only the five escapes", u"<row><A>&lt;&amp;&#60;&quot</A></row>", {u"<;&;&#60;\"|~|~"}},
        {"a row without fields adds none", u"<row>\r\n</row>\r\n<row/>", {}},
        {"header naming no column",
         u"<columns><column>C</column><column>Q</column></columns>"
         u"<row><C>1</C><Q>2</Q></row>",
         {u"~|~|1"},
         {},
         0,
         0,
         true},
        {"end of a row outside one", u"\r\n  </row>", {}, u"Invalid ending row tag", 2, 3},
        {"end of another element than the row",
         u"<row><A>1</A></rows>",
         {},
         u"Invalid ending row tag",
         1,
         14},
        {"end of another column",
         u"<row>\r\n<A>1</B>\r\n</row>",
         {},
         u"Invalid ending column tag",
         2,
         5},
        {"a column inside a column", u"<row><A><B>", {}, u"Invalid starting column tag", 1, 9},
        {"another element in the column list",
         u"<columns><col>A</col></columns>",
         {},
         u"Invalid starting columns tag",
         1,
         10,
         true},
        {"a tag with more than its name",
         u"<row><A x>1</A></row>",
         {},
         u"Invalid tag character",
         1,
         6},
        {"an end tag cut short", u"<row><A>1</A", {}, u"Invalid tag character", 1, 10},
    };
    OpenTable t = Make(u"T", kThreeTexts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        t.Cursor->EmptyCursor(true);
        TextOptions o;
        o.Format = 1;
        o.Headers = c.Headers;
        const auto [code, message] = ErrorOf([&] { ImportBytes(*t.Cursor, Ansi(c.Text), o); });
        if (c.Error.empty()) {
            EXPECT_EQ(code, 0) << platform::text::U8(message);
            EXPECT_EQ(Dump(*t.Cursor), c.Expected);
            continue;
        }
        EXPECT_EQ(code, 904);
        // The input is a memory stream without a name, which is why two blanks follow the word
        // file.
        EXPECT_EQ(message, u"Error importing the file  into the table T at line " +
                               IntegerToStr(c.Line) + u" and column " + IntegerToStr(c.Column) +
                               u" (" + c.Error + u")");
        // A failed import leaves no rows, even if fields were read before the bad tag.
        EXPECT_TRUE(Dump(*t.Cursor).empty());
    }
}

TEST_F(CursorTextTest, FailuresAndStops) {
    OpenTable t = Make(u"T", {{u"A", TWDBDataType::Char, 10}, {u"K", TWDBDataType::Boolean}});

    // A bad field stops the import at its place and no row remains.
    auto file = FileWith("f.txt", "x,TRUE\r\ny, maybe\r\nz,FALSE\r\n");
    // In "y, maybe" the blank at column 3 is skipped, so the error points at column 4, where the
    // value begins. The good first line is taken back too.
    const auto [code, message] = ErrorOf([&] { Import(*t.Cursor, *file, {}); });
    EXPECT_EQ(code, 904);
    EXPECT_EQ(message, u"Error importing the file " + file->GetFileName() +
                           u" into the table T at line 2 and column 4 (Improperly-formatted "
                           u"boolean value)");
    EXPECT_TRUE(Dump(*t.Cursor).empty());

    // A value too long for its column names the column's own error.
    const auto tooLong = ErrorOf([&] { ImportBytes(*t.Cursor, "12345678901,TRUE", {}); });
    EXPECT_EQ(tooLong.first, 904);
    // The column's error is nested in the import's message; only its beginning is compared, so the
    // rest of its wording may vary.
    EXPECT_NE(tooLong.second.find(u"at line 1 and column 1 (An error occurred with the column A"),
              std::u16string::npos);

    // A stream that delivers fewer bytes than it announces.
    ShortStream cut;
    cut.Write("a,TRUE\r\n", 8);
    cut.SetPosition(0);
    // The shortage is reported at the start of the text, though the line that was delivered is
    // complete in itself.
    EXPECT_EQ(ErrorOf([&] { Import(*t.Cursor, cut, {}); }).second,
              u"Error importing the file  into the table T at line 1 and column 1 (The import "
              u"file is truncated or incomplete)");

    // A stream that refuses the bytes.
    Fill(*t.Cursor, 3, [](int32_t, TWDBCursorRowValues& v) { v.Item(1)->SetAsString(u"r"); });

    // Named columns go in the order given; a name that is not a column is the column error.
    TextOptions named;
    // The lower-case k finds column K. As K is NULL and goes first, each line begins with the
    // delimiter.
    named.Columns = {u"k", u"A"};
    named.Encoding = 0;
    EXPECT_EQ(ExportBytes(*t.Cursor, named), ",\"r\"\r\n,\"r\"\r\n,\"r\"\r\n");
    named.Columns = {u"A", u"Nope"};
    EXPECT_EQ(ErrorOf([&] { ExportBytes(*t.Cursor, named); }).first, 401);
    // The column list is checked for imports in the same way and gives the same code as for
    // exports.
    EXPECT_EQ(ErrorOf([&] { ImportBytes(*t.Cursor, "x", named); }).first, 401);

    RefusingStream refusing;
    const auto refused = ErrorOf([&] { Export(*t.Cursor, refusing, {}); });
    EXPECT_EQ(refused.first, 905);
    EXPECT_EQ(refused.second,
              u"Error exporting the table T to the file  (Error writing to the file)");

    // A bad mask is the mask's error.
    TextOptions badMask;
    // The day appears twice in this mask. The table has no date column, so the error shows that
    // masks are checked even when no value needs them.
    badMask.DateFormat = u"dd.mm.yy.dd";
    EXPECT_EQ(ErrorOf([&] { ExportBytes(*t.Cursor, badMask); }).first, 1400);

    // The progress handler stops either operation; the rows imported so far stay.
    t.Cursor->EmptyCursor(true);
    Session.SetProgressTimeInterval(0);
    int32_t calls = 0;
    int32_t stopAt = 20;
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t percent, bool& goOn) {
        // Only reports strictly between 0 and 100 percent are counted, because the conditions
        // before ++calls cut the evaluation short. From the one numbered stopAt onwards the answer
        // is to stop.
        goOn = !(percent > 0 && percent < 100 && ++calls >= stopAt);
    };
    std::string text;
    for (int32_t i = 0; i < 100; ++i) {
        text += "r,TRUE\r\n";
    }
    EXPECT_FALSE(ImportBytes(*t.Cursor, text, {}));
    // Unlike an error, a stop keeps its rows, but the input was not finished, so the count lies
    // between 0 and 100.
    const size_t kept = Dump(*t.Cursor).size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 100u);
    // The handler holds both variables by reference, so resetting them prepares it for the export.
    // The lower limit suits the smaller number of rows left to write.
    calls = 0;
    stopAt = 5;
    // What was written before the stop stays in the stream, so the bytes are taken although Export
    // returns false.
    const std::string exported = [&] {
        TWDBMemoryStream stream(kStreamCharSetRaw);
        EXPECT_FALSE(Export(*t.Cursor, stream, {}));
        return StreamBytes(stream);
    }();
    EXPECT_GT(exported.size(), 0u);
    EXPECT_LT(exported.size(), text.size());
}

}  // namespace
}  // namespace wrendb
