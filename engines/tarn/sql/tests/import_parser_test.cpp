/*
 * Tests the import parser without an engine behind it, on texts held in memory. Tokens drains one
 * text into kind and value pairs, which a table of cases compares with expected lists. Other tests
 * read offsets, lines and columns directly, and ExpectImportError runs a small routine on a fresh
 * parser and checks every part of the exception it raises. The reading loops rely on the end token
 * being returned again once the text is used up, and on the caller reporting each line feed with
 * NextLine.
 */
#include "engines/tarn/sql/import_parser.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {
namespace {

struct TToken {
    int Kind;
    std::string Value;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of tokens, so a missing, extra
    // or reordered token fails the case.
    bool operator==(const TToken&) const = default;
};

// GoogleTest finds this operator through the namespace of TToken and prints readable tokens when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const TToken& t) {
    return os << "{" << t.Kind << ", \"" << t.Value << "\"}";
}

// Every token up to the end, with its value.
std::vector<TToken> Tokens(const std::string& text, char delimiter = ',') {
    TImportParser p(nullptr);
    p.Delimiter = delimiter;
    p.SetText(text.c_str());
    std::vector<TToken> out;
    // A parser that never reported the end would stop after 100 tokens and fail the comparison
    // instead of hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
        const uint8_t kind = p.NextToken();
        if (kind == kImportEnd) {
            break;
        }
        // A delimiter's kind is its own character code, so a comma arrives as {',', ","}.
        out.push_back({kind, p.GetTokenValue()});
    }
    return out;
}

TEST(ImportParserTest, SplitsLinesIntoTokens) {
    struct TCase {
        const char* Name;
        std::string Text;
        char Delimiter;
        std::vector<TToken> Expected;
    };
    // The literal kinds are 1 for a plain value, 3 for single quotes and 4 for double quotes; 13
    // and 10 are the line end characters. In the first case "  abc ," loses its leading blanks but
    // keeps the trailing one, giving "abc ".
    const TCase cases[] = {
        {"quotes, doubled quotes and blanks",
         "  abc ,'x''y',\"q\"\"r\",\r\n",
         ',',
         {{1, "abc "},
          {',', ","},
          {3, "x'y"},
          {',', ","},
          {4, "q\"r"},
          {',', ","},
          {13, "\r"},
          {10, "\n"}}},
        {"tab is part of the value", "\tv", ',', {{1, "\tv"}}},
        {"lone line feed", "a\nb", ',', {{1, "a"}, {10, "\n"}, {1, "b"}}},
        {"empty places", ",,", ',', {{',', ","}, {',', ","}}},
        {"quotes inside a plain value", "ab'c\"d", ',', {{1, "ab'c\"d"}}},
        {"doubled quotes in a plain value", "a''b\"\"c", ',', {{1, "a'b\"c"}}},
        {"other quote inside quotes", "'a\"b' \"c'd\"", ',', {{3, "a\"b"}, {4, "c'd"}}},
        {"empty quoted values", "'',\"\"", ',', {{3, ""}, {',', ","}, {4, ""}}},
        {"semicolon delimiter keeps commas", "a,b;c", ';', {{1, "a,b"}, {';', ";"}, {1, "c"}}},
        {"blank delimiter is not skipped",
         "a  b",
         ' ',
         {{1, "a"}, {' ', " "}, {' ', " "}, {1, "b"}}},
        {"quote delimiter separates", "a'b", '\'', {{1, "a"}, {'\'', "'"}, {1, "b"}}},
        {"text after a closing quote", "'a'b,", ',', {{3, "a"}, {1, "b"}, {',', ","}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Tokens(c.Text, c.Delimiter), c.Expected);
    }
}

TEST(ImportParserTest, RawTextKeepsQuotesAndEndStaysPut) {
    const std::string text = " 'a''b' x";
    TImportParser p(nullptr);
    p.SetText(text.c_str());
    EXPECT_EQ(p.NextToken(), kImportSingleQuoted);
    // The raw text keeps the outer and the doubled quotes. The column counts from 1, so the quote
    // after one blank stands at 2.
    EXPECT_EQ(p.GetTokenText(), "'a''b'");
    EXPECT_EQ(p.GetColumn(), 2);
    EXPECT_EQ(p.NextToken(), kImportValue);
    EXPECT_EQ(p.NextToken(), kImportEnd);
    EXPECT_TRUE(p.TokenIs(kImportEnd));
    const size_t end = p.Offset();
    EXPECT_EQ(end, text.size());
    // Reading again at the end must not move the offset, since loops may ask once more.
    EXPECT_EQ(p.NextToken(), kImportEnd);
    EXPECT_EQ(p.Offset(), end);
}

TEST(ImportParserTest, LinesAndColumnsFollowNextLine) {
    const std::string text = "a,b\r\n  cd";
    TImportParser p(nullptr);
    p.SetText(text.c_str());
    // Only a line feed ends this loop; a text without one would return the end token forever.
    while (p.NextToken() != kImportLineFeed) {
    }
    p.NextLine();
    EXPECT_EQ(p.NextToken(), kImportValue);
    EXPECT_EQ(p.Line(), 2);
    EXPECT_EQ(p.GetColumn(), 3);
}

struct TErrorCase {
    const char* Name;
    std::string Text;
    std::string Message;
    uint32_t Line;
    uint32_t Column;
};

void ExpectImportError(const TErrorCase& c, const std::function<void(TImportParser&)>& f) {
    SCOPED_TRACE(c.Name);
    TImportParser p(nullptr);
    p.TableName = "people";
    p.SetText(c.Text.c_str());
    try {
        f(p);
        // Reached only when the routine returns normally. An exception of another type is not
        // caught here and fails the test through GoogleTest.
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_IMPORTERROR);
        EXPECT_EQ(e.ErrorMessage(), c.Message);
        EXPECT_EQ(e.ErrorTable(), "people");
        EXPECT_EQ(e.ErrorDatabase(), "");
        EXPECT_EQ(e.ErrorLine(), c.Line);
        EXPECT_EQ(e.ErrorColumn(), c.Column);
    }
}

// Calls NextLine after each line feed so that a later error carries the right line number.
void ReadAll(TImportParser& p) {
    for (uint8_t k = p.NextToken(); k != kImportEnd; k = p.NextToken()) {
        if (k == kImportLineFeed) {
            p.NextLine();
        }
    }
}

TEST(ImportParserTest, UnterminatedQuotesRaiseWithLineAndColumn) {
    // The message shows the raw text from the opening quote, and the position is that of the
    // quote: in "2, \"q" it is the fourth character. In 'x'' the last two quotes form one quote
    // inside the value, which therefore stays open.
    const TErrorCase cases[] = {
        {"single quote cut by the line end", "a,'xy\r\n",
         "Expected ' but instead found 'xy in import data", 1, 3},
        {"double quote cut by the end", "1\r\n2, \"q",
         "Expected \" but instead found \"q in import data", 2, 4},
        {"doubled quote is no end", "'x''\n", "Expected ' but instead found 'x'' in import data", 1,
         1},
    };
    for (const TErrorCase& c : cases) {
        ExpectImportError(c, ReadAll);
    }
}

// The current token picks the wording: at a carriage return or the end something is "Missing",
// while at a value the message names what was found instead.
TEST(ImportParserTest, ErrorRoutinesWordTheirMessages) {
    ExpectImportError({"missing at a line end", "\r", "Missing \n in import data", 1, 1},
                      [](TImportParser& p) {
                          p.NextToken();
                          p.ExpectedError('\n');
                      });
    ExpectImportError({"missing at the end", "", "Missing \n in import data", 1, 1},
                      [](TImportParser& p) {
                          p.NextToken();
                          p.ExpectedError('\n');
                      });
    ExpectImportError({"expected", "ab", "Expected \n but instead found ab in import data", 1, 1},
                      [](TImportParser& p) {
                          p.NextToken();
                          p.ExpectedError('\n');
                      });
    ExpectImportError(
        {"invalid expression", "x, 12a", "Invalid expression 12a found  in import data", 1, 4},
        [](TImportParser& p) {
            // Three reads pass x and the comma and stop on 12a, whose first digit is at column 4
            // after the skipped blank.
            p.NextToken();
            p.NextToken();
            p.NextToken();
            p.InvalidExpressionError();
        });
    ExpectImportError({"plain message", "", "No fields specified in import data", 1, 1},
                      [](TImportParser& p) { p.RaiseError("No fields specified"); });
}

}  // namespace
}  // namespace tarn
