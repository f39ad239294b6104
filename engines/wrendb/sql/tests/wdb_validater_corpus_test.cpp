// The validator corpus: valid SELECT, INSERT, UPDATE and DELETE texts over the test catalog
// with the type attributes and names of every visible select column and every parameter,
// under StandardNullBehavior on and off; wrong texts with the exact 700 message, line and
// column. Every run also checks that the references validation took are all given back.

#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb::test {
namespace {

struct TValidCase {
    const char* Text;
    // "alias:type[,qualifier[,length[,scale[,collation]]]]" per visible select column, then
    // " | " and "name@mode:..." for each parameter declaration; trailing zeros left out.
    const char* Signature;
    // The signature with StandardNullBehavior off, when it differs.
    const char* NullOffSignature = nullptr;
};

const TValidCase kValidCorpus[] = {
#include "engines/wrendb/sql/tests/wdb_validater_corpus_valid.inc"
};

struct TWrongCase {
    const char* Text;
    const char* Message;  // inside the 700 frame
    int32_t Line;
    int32_t Column;
};

const TWrongCase kWrongCorpus[] = {
#include "engines/wrendb/sql/tests/wdb_validater_corpus_wrong.inc"
};

std::string Attributes(const TWDBExprToken& node) {
    const int32_t values[] = {node.DataType(), node.SubType(), node.Length(), node.Scale(),
                              node.Collation()};
    int32_t last = 0;
    for (int32_t i = 0; i < 5; ++i) {
        if (values[i] != 0) {
            last = i;
        }
    }
    std::string text;
    for (int32_t i = 0; i <= last; ++i) {
        text += (i > 0 ? "," : "") + std::to_string(values[i]);
    }
    return text;
}

// The query whose select list and parameter list describe the statement's result.
const TWDBExprToken* ResultQuery(const TWDBExprToken* root) {
    return root->Kind() == tk::Statement ? root->Item(0) : root;
}

std::string Signature(const TWDBExprToken* root) {
    const TWDBExprToken* query = ResultQuery(root);
    std::string text;
    if (root->Kind() == tk::Query) {
        for (int32_t i = 0; i < VisibleColumnCount(query); ++i) {
            const TWDBExprToken* column = VisibleColumn(query, i);
            text += (i > 0 ? "; " : "") + U8(column->Alias()) + ":" + Attributes(*column);
        }
    }
    const TWDBExprToken* parameters = query->Item(0);
    for (int32_t i = 0; parameters != nullptr && i < parameters->ItemCount(); ++i) {
        const TWDBExprToken* parameter = parameters->Item(i);
        text += (i == 0 ? " | " : "; ") + U8(parameter->Name()) + "@" +
                std::to_string(parameter->SubKind()) + ":" + Attributes(*parameter);
    }
    return text;
}

class ValidaterCorpusTest : public ::testing::TestWithParam<bool> {};

TEST_P(ValidaterCorpusTest, ValidTextsAreTypedAndNamed) {
    const bool standardNulls = GetParam();
    const bool dump = std::getenv("QVN_DUMP_VALIDATER_CORPUS") != nullptr;
    TValidaterFixture fixture(standardNulls);
    for (const TValidCase& c : kValidCorpus) {
        SCOPED_TRACE(c.Text);
        std::string actual;
        for (int round = 0; round < 2; ++round) {
            try {
                auto expr = fixture.Statement(c.Text);
                actual = Signature(expr->Token());
            } catch (const EWDBException& e) {
                actual = "ERROR " + U8(e.ErrorText());
            }
            EXPECT_EQ(fixture.Catalog.OpenReferences(), 0);
        }
        const char* expected =
            !standardNulls && c.NullOffSignature != nullptr ? c.NullOffSignature : c.Signature;
        if (dump) {
            std::cout << "DUMP\t" << c.Text << "\t" << actual << "\n";
        } else {
            EXPECT_EQ(actual, expected);
        }
    }
    EXPECT_GE(std::size(kValidCorpus), 200u);
}

TEST_P(ValidaterCorpusTest, WrongTextsFailAtTheOffendingNode) {
    TValidaterFixture fixture(GetParam());
    const bool dump = std::getenv("QVN_DUMP_VALIDATER_CORPUS") != nullptr;
    for (const TWrongCase& c : kWrongCorpus) {
        SCOPED_TRACE(c.Text);
        const TSqlError error = ErrorOf([&] { fixture.Statement(c.Text); });
        EXPECT_EQ(fixture.Catalog.OpenReferences(), 0);
        if (dump) {
            std::cout << "WRONG\t" << c.Text << "\t" << InnerMessage(error.Text) << "\t"
                      << error.Line << "\t" << error.Column << "\n";
            continue;
        }
        EXPECT_EQ(error.Code, 700);
        EXPECT_EQ(InnerMessage(error.Text), c.Message);
        EXPECT_EQ(error.Line, c.Line);
        EXPECT_EQ(error.Column, c.Column);
    }
    EXPECT_GE(std::size(kWrongCorpus), 150u);
}

// Cut, doubled and swapped pieces of the valid texts validate or raise error 700 at a position
// inside the text; never anything else, and the references always return.
TEST_P(ValidaterCorpusTest, MutatedTextsValidateOrFailCleanly) {
    TValidaterFixture fixture(GetParam());
    uint32_t seed = 777;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    const char* const kPieces[] = {"(", ")", ",", "?", "NULL", "a", "t.", "*", "+ 1", "= ?",
                                   "AND Active", "SUM(a)", "GROUP BY b", "ORDER BY 1", "NOT",
                                   "(SELECT k FROM u)", "u.k", "x", "'x'", "DATE '2000-01-01'"};
    int validated = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = kValidCorpus[next(std::size(kValidCorpus))].Text;
        const size_t at = text.empty() ? 0 : next(static_cast<uint32_t>(text.size()));
        switch (next(3)) {
            case 0:
                text.insert(at, std::string(" ") + kPieces[next(std::size(kPieces))] + " ");
                break;
            case 1:
                text.erase(at, 1 + next(4));
                break;
            default:
                text.insert(at, text.substr(at / 2, 1 + next(12)));
                break;
        }
        SCOPED_TRACE(text);
        try {
            auto expr = fixture.Statement(text);
            ++validated;
        } catch (const EWDBException& e) {
            EXPECT_EQ(e.ErrorCode(), 700) << e.what();
            EXPECT_GE(e.ErrorLine(), 1);
            EXPECT_GE(e.ErrorColumn(), 1);
        }
        EXPECT_EQ(fixture.Catalog.OpenReferences(), 0);
    }
    EXPECT_GT(validated, 100);
}

INSTANTIATE_TEST_SUITE_P(StandardNullBehavior, ValidaterCorpusTest, ::testing::Bool());

}  // namespace
}  // namespace wrendb::test
