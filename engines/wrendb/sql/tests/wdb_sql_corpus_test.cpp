// The corpus of valid and wrong SQL texts: every valid text parses and its rebuilt text parses
// to the same tree; every wrong text raises error 700 with the exact message, line and column.

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"

namespace wrendb::test {
namespace {

// One-letter names keep the corpus rows short; each row of the two included tables opens with one
// of these or with F, K or C.
constexpr TMode E = TMode::Expression;
constexpr TMode Q = TMode::Query;
constexpr TMode S = TMode::Statement;
// Expression contexts of the wrong corpus: a filter, a catalog expression, a computed column.
enum TContext { F = 10, K, C };
// Both constructors are implicit, so a corpus row can name a parse mode or an expression context
// in the same column. F, K and C become 10, 11 and 12, which keeps them apart from the modes as
// long as the TMode values stay below 10.
struct TCtx {
    int Value;
    constexpr TCtx(TMode mode) : Value(static_cast<int>(mode)) {}
    constexpr TCtx(TContext context) : Value(context) {}
};

struct TValidCase {
    TMode Mode;
    const char* Text;
    // Set for a text whose first rebuild changes the tree. The test then demands a difference, so
    // a row that round-trips exactly must leave this false.
    bool Normalised = false;
};

const TValidCase kValidCorpus[] = {
#include "engines/wrendb/sql/tests/wdb_sql_corpus_valid.inc"
};

struct TWrongCase {
    TCtx Context;  // E, Q, S or F, K, C
    const char* Text;
    const char* Message;  // the parser's message, inside the 700 frame
    int32_t Line;
    int32_t Column;
};

const TWrongCase kWrongCorpus[] = {
#include "engines/wrendb/sql/tests/wdb_sql_corpus_wrong.inc"
};

// A query takes the rich expression flags plus the database qualifier; a statement has a flag set
// of its own. The rebuilt text must be parsed with the same flags as the original, or the two
// trees could differ for reasons outside the builder.
uint32_t FlagsOf(TMode mode) {
    return mode == S   ? kStatementFlags
           : mode == Q ? (kRichExpressionFlags | pf::AllowDatabaseQualifier)
                       : kRichExpressionFlags;
}

// The word is the first argument of the 700 frame, so it has to match the parser's own wording or
// every exact message comparison fails.
const char* ModeName(TMode mode) {
    return mode == S ? "statement" : mode == Q ? "query" : "expression";
}

// The other tests loop over these arrays and would pass on nearly empty ones, so the minimum sizes
// keep a shortened include from going unnoticed.
TEST(SqlCorpusTest, CorpusHasEnoughTexts) {
    EXPECT_GE(std::size(kValidCorpus), 300u);
    EXPECT_GE(std::size(kWrongCorpus), 100u);
}

TEST(SqlCorpusTest, ValidTextsRebuildToTheSameTree) {
    TSqlFixture fixture;
    for (const TValidCase& entry : kValidCorpus) {
        SCOPED_TRACE(entry.Text);
        const uint32_t flags = FlagsOf(entry.Mode);
        std::unique_ptr<TWDBStandaloneExpr> first;
        try {
            first = fixture.Parse(entry.Mode, flags, entry.Text);
        } catch (const EWDBException& e) {
            ADD_FAILURE() << "parse failed: " << e.what();
            continue;
        }
        // An assertion, not an expectation: the tree comparison below needs a root, so a null one
        // ends the whole test, while a parse failure only skips its own text.
        ASSERT_NE(first->Token(), nullptr);
        const std::string built = fixture.Build(*first);
        std::unique_ptr<TWDBStandaloneExpr> second;
        try {
            second = fixture.Parse(entry.Mode, flags, built);
        } catch (const EWDBException& e) {
            ADD_FAILURE() << "rebuilt text failed: " << built << "\n" << e.what();
            continue;
        }
        if (!entry.Normalised) {
            EXPECT_TRUE(SameTree(first->Token(), second->Token())) << "rebuilt: " << built;
            continue;
        }
        // The rebuilt text of a normalised entry must differ in tree from the original but be a
        // fixed point itself: building the second tree gives the same text again, and parsing that
        // gives the second tree again.
        EXPECT_FALSE(SameTree(first->Token(), second->Token())) << "not normalised: " << built;
        const std::string rebuilt = fixture.Build(*second);
        EXPECT_EQ(rebuilt, built);
        auto third = fixture.Parse(entry.Mode, flags, rebuilt);
        EXPECT_TRUE(SameTree(second->Token(), third->Token())) << "rebuilt: " << rebuilt;
    }
}

TEST(SqlCorpusTest, WrongTextsGiveTheExactMessageAndPosition) {
    TSqlFixture fixture;
    for (const TWrongCase& entry : kWrongCorpus) {
        SCOPED_TRACE(entry.Text);
        // F, K and C are all parsed in expression mode and differ only in their flags, so their
        // expected message also says "expression".
        TMode mode = E;
        uint32_t flags = 0;
        switch (entry.Context.Value) {
            case F:
                flags = pf::kFilterExpression;
                break;
            case K:
                flags = pf::kCatalogExpression;
                break;
            case C:
                flags = pf::kComputedColumnExpression;
                break;
            default:
                // The value came from a TMode in the TCtx constructor, so the cast back restores
                // E, Q or S.
                mode = static_cast<TMode>(entry.Context.Value);
                flags = FlagsOf(mode);
                break;
        }
        const TSqlError error = ParseError(fixture, mode, flags, entry.Text);
        // Line and column are checked twice, inside the formatted message and as separate fields
        // of the error, so the two cannot drift apart.
        const std::u16string expected =
            FormatText(texts::kSQL, {U16(ModeName(mode)), U16(std::to_string(entry.Line)),
                                     U16(std::to_string(entry.Column)), U16(entry.Message)});
        EXPECT_EQ(error.Code, kErrorSQL);
        EXPECT_EQ(error.Text, U8(expected));
        EXPECT_EQ(error.Line, entry.Line);
        EXPECT_EQ(error.Column, entry.Column);
    }
}

// Cut, doubled and swapped pieces of the valid texts either raise error 700 with a position
// inside the text, or parse; a text that parses rebuilds to a text that parses again to the
// same tree (round trip), never to one that fails.
TEST(SqlCorpusTest, MutatedTextsParseOrFailCleanly) {
    TSqlFixture fixture;
    // The fixed seed makes every run produce the same 4000 texts, so a failure repeats. Adding a
    // corpus row or a piece changes the bounds and with them the sequence.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        // Unsigned overflow wraps, which the generator relies on. The low 8 bits are dropped
        // because they repeat after short periods; bound must not be zero.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    const char* const kPieces[] = {
        "(",    ")",   ",",  "'",     "\"",      "SELECT",    "FROM", "AND",
        "NOT",  "*",   "?",  "--",    "/*",      "[",         ".",    "#",
        "CASE", "END", "\n", "\"*\"", "TABLE t", "X'0A\"\"'", ", 2",  "IN (TABLE t, 1)"};
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        const TValidCase& entry = kValidCorpus[next(std::size(kValidCorpus))];
        std::string text = entry.Text;
        // An empty text would make the bound zero and divide by it, so it gets offset 0, which all
        // four mutations accept.
        const size_t at = text.empty() ? 0 : next(static_cast<uint32_t>(text.size()));
        switch (next(4)) {
            case 0:
                text.resize(at);
                break;
            case 1:
                text.insert(at, kPieces[next(std::size(kPieces))]);
                break;
            case 2:
                text.erase(at, 1 + next(4));
                break;
            default:
                // Doubles 1 to 8 bytes taken from halfway to the insertion point. With "SELECT a",
                // at 6 and length 3, "ECT" from offset 3 goes in at 6 and gives "SELECTECT a".
                text.insert(at, text.substr(at / 2, 1 + next(8)));
                break;
        }
        // The mutations work on bytes and can split a multi-byte character; such texts are skipped
        // and do not count as parsed.
        if (!platform::text::IsValidUtf8(text)) {
            continue;
        }
        SCOPED_TRACE(text);
        const uint32_t flags = FlagsOf(entry.Mode);
        std::unique_ptr<TWDBStandaloneExpr> first;
        try {
            first = fixture.Parse(entry.Mode, flags, text);
        } catch (const EWDBException& e) {
            EXPECT_EQ(e.ErrorCode(), kErrorSQL) << e.what();
            EXPECT_GE(e.ErrorLine(), 1);
            EXPECT_GE(e.ErrorColumn(), 1);
            continue;
        }
        ++parsed;
        const std::string built = fixture.Build(*first);
        std::unique_ptr<TWDBStandaloneExpr> second;
        try {
            second = fixture.Parse(entry.Mode, flags, built);
        } catch (const EWDBException& e) {
            ADD_FAILURE() << "rebuilt text failed: " << built << "\n" << e.what();
            continue;
        }
        // The flag belongs to the source entry, and the mutation may have removed the part that
        // gets normalised. So no difference between the first two trees is demanded here, only
        // that the second and third agree.
        if (!entry.Normalised) {
            EXPECT_TRUE(SameTree(first->Token(), second->Token())) << built;
        } else {
            // A normalised text rebuilds to its normal form, which round-trips exactly.
            const std::string rebuilt = fixture.Build(*second);
            auto third = fixture.Parse(entry.Mode, flags, rebuilt);
            EXPECT_TRUE(SameTree(second->Token(), third->Token())) << rebuilt;
        }
    }
    // Guards the round-trip half of the test: if nearly every mutation were rejected, the checks
    // above would hardly run.
    EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace wrendb::test
