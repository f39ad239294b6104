// The aggregate accumulators over validated queries of the test catalog's table t: each
// select column holding an aggregate is accumulated row by row into the select values, as
// the query manager's generation does for one group, then the columns over aggregates (AVG,
// STDDEV) are finalized.

#include "engines/wrendb/execution/wdb_aggregate_accumulators.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "platform/text/unicode.h"

namespace wrendb::test {
namespace {

using T = TWDBDataType;

// A cell of a row of t: column name and its text (nullopt = NULL).
using TCell = std::pair<std::u16string, std::optional<std::u16string>>;
using TRow = std::vector<TCell>;

// Compiles one query and drives its aggregates by hand: the constructor wires a table row and the
// select values into the evaluator, Accumulate is called once per row, and Results is read after
// the last row. The evaluator is given the addresses of Row and Select, which stay put because the
// unique_ptr members rule out copying and the declared destructor suppresses the implicit move.
struct TAggregateFixture {
    TValidaterFixture Validation{true};
    std::unique_ptr<TTestCatalogExpr> Query;
    TWDBLocalExprEvaluator Evaluator{kCharSetUnicode, true};
    TWDBValues Row{kCharSetUnicode};
    TWDBSelectValues Select{kCharSetUnicode};
    std::unique_ptr<TWDBEvaluatorContext> Previous;
    // Non-owning pointers into Query's token tree, hidden columns included. Query is declared
    // earlier and so outlives them.
    std::vector<TWDBExprToken*> Columns;

    explicit TAggregateFixture(std::string_view text) {
        Query = Validation.New(TMode::Query, text);
        Query->Compile();
        const TTestTable& table = *Validation.Catalog.FindTable(u"t");
        // One typed value per table column, in catalog order, so that an index into table.Columns
        // is also an index into Row. Column() depends on this.
        for (const TTestColumn& column : table.Columns) {
            auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
            value->SetDataType(static_cast<T>(column.DataType));
            value->SetSubType(column.SubType);
            value->SetLength(column.Length);
            value->SetScale(column.Scale);
            value->SetCollation(column.Collation);
            Row.Add(std::move(value));
        }
        TWDBExprToken* list = Query->Token()->Item(2);
        // This placeholder shifts the select columns by one: Columns[i] has its value at Select
        // entry i + 1, so the first column is entry 1.
        Select.Add(std::make_unique<TWDBContainedValue>(kCharSetUnicode));  // entry 0
        for (int32_t i = 0; i < list->ItemCount(); ++i) {
            TWDBExprToken* column = list->Item(i);
            auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
            value->SetDataType(static_cast<T>(column->DataType()));
            value->SetSubType(column->SubType());
            value->SetScale(column->Scale());
            value->SetCollation(column->Collation());
            Select.Add(std::move(value));
            Columns.push_back(column);
        }
        // The context holds plain pointers to members, not to locals of the constructor, so they
        // stay valid for as long as the fixture does.
        TWDBEvaluatorContext source;
        source.CurrentRow = &Row;
        source.SelectValues = &Select;
        Previous = Evaluator.PushContext(source);
    }
    // The body runs before the members are destroyed, so the earlier context is restored while Row
    // and Select still exist.
    ~TAggregateFixture() { Evaluator.PopContext(std::move(Previous)); }

    // Returns the live row value, so a write through the reference is what the next accumulation
    // sees. An unknown name throws, so a misspelt column cannot pass as a NULL.
    TWDBValue& Column(std::u16string_view name) {
        const TTestTable& table = *Validation.Catalog.FindTable(u"t");
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            if (table.Columns[i].Name == name) {
                return *Row.Item(static_cast<int32_t>(i));
            }
        }
        throw std::runtime_error("no such column");
    }

    // One row of the group: every select column that is an aggregate call accumulates.
    void Accumulate(const TRow& row) {
        SetRow(row);
        AccumulateColumns();
    }
    // Row is reused between calls, so every column is first set to NULL; otherwise a column left
    // out of this row would keep the previous row's value. An empty row therefore means all
    // columns NULL.
    void SetRow(const TRow& row) {
        for (int32_t i = 0; i < Row.Count(); ++i) {
            Row.Item(i)->SetNull(true);
        }
        for (const auto& [name, text] : row) {
            // A nullopt cell needs no work, since the reset above has already made the column
            // NULL.
            if (text) {
                Column(name).SetAsString(*text);
            }
        }
    }
    // Separate from SetRow so that a test can write values into Row directly before they are
    // accumulated.
    void AccumulateColumns() {
        for (TWDBExprToken* column : Columns) {
            TWDBExprToken* call = column->Item(0);
            if (call == nullptr || call->Kind() != tk::FunctionCall) {
                continue;
            }
            switch (call->SubKind()) {
                case fn::Count:
                    AccumulateCount(Evaluator, call);
                    break;
                case fn::List:
                    AccumulateList(Evaluator, call);
                    break;
                case fn::Max:
                    AccumulateMax(Evaluator, call);
                    break;
                case fn::Min:
                    AccumulateMin(Evaluator, call);
                    break;
                case fn::Sum:
                    AccumulateSum(Evaluator, call);
                    break;
                case fn::SumSquare:
                    AccumulateSumOfSquares(Evaluator, call);
                    break;
                // AVG and STDDEV land here on purpose: they are computed in Results, from columns
                // accumulated by the cases above.
                default:
                    break;
            }
        }
    }
    // The columns computed from the accumulated ones (AVG, STDDEV), then the visible results.
    std::vector<std::string> Results() {
        std::vector<std::string> texts;
        // This pass completes before any text is read. The return value of Evaluate is dropped
        // because the loop below takes the finished value from Select.
        for (TWDBExprToken* column : Columns) {
            TWDBExprToken* call = column->Item(0);
            if (call != nullptr && call->Kind() == tk::FunctionCall &&
                (call->SubKind() == fn::Avg || call->SubKind() == fn::StdDev)) {
                Evaluator.Evaluate(call);
            }
        }
        // The index keeps counting over hidden columns, so i + 1 still matches the Select entry of
        // each visible one.
        for (size_t i = 0; i < Columns.size(); ++i) {
            if (Columns[i]->Hidden()) {
                continue;  // hidden parts
            }
            const TWDBValue& value = *Select.Item(static_cast<int32_t>(i) + 1);
            texts.push_back(value.IsNull() ? "NULL" : platform::text::U8(value.GetAsString()));
        }
        return texts;
    }
};

// A row that sets only column b; nullopt makes b NULL as well.
TRow B(std::optional<std::u16string> b) {
    return {{u"b", std::move(b)}};
}

TEST(AggregateAccumulatorsTest, CountAndListOverOneGroup) {
    TAggregateFixture f(
        "SELECT COUNT(*), COUNT(b), COUNT(DISTINCT b), LIST(b), LIST(DISTINCT b), "
        "LIST(DISTINCT ORDERED b), LIST(ORDERED b), LIST(b, ' - '), MAX(b), MIN(b) FROM t");
    // Four rows, one with b NULL: COUNT(*) gives 4 but COUNT(b) gives 3, and the lists get no
    // empty element for the NULL. Without ORDERED, DISTINCT keeps the order of first appearance
    // (b,a); with it, the values are sorted (a,b).
    for (const auto& b : {B(u"b"), B(u"a"), B(std::nullopt), B(u"b")}) {
        f.Accumulate(b);
    }
    EXPECT_EQ(f.Results(), (std::vector<std::string>{"4", "3", "2", "b,a,b", "b,a", "a,b", "a,b,b",
                                                     "b - a - b", "b", "a"}));
}

TEST(AggregateAccumulatorsTest, OrderedListShowsARepeatedValueAtOnce) {
    TAggregateFixture f("SELECT LIST(ORDERED b), LIST(DISTINCT ORDERED b) FROM t");
    // The repeated value sorts first, so the second "a" has to go in ahead of "b" rather than at
    // the end of the list; DISTINCT drops it.
    f.Accumulate(B(u"b"));
    f.Accumulate(B(u"a"));
    f.Accumulate(B(u"a"));
    EXPECT_EQ(f.Results(), (std::vector<std::string>{"a,a,b", "a,b"}));
}

TEST(AggregateAccumulatorsTest, NullArgumentsAreSkipped) {
    struct TCase {
        const char* Text;
        std::vector<TRow> Rows;
        std::vector<std::string> Expected;
    };
    // In the AVG case the NULL row counts in neither part: 4 - 2 + 7 = 9 over 3 rows gives 3.
    // DISTINCT adds 5 once, so 5 + 1 = 6. The year-month intervals add up in months: 1-6 is 18 and
    // 0-7 is 7, so the total of 25 reads 2-01.
    const TCase cases[] = {
        // COUNT over only NULLs is 0, the other aggregates stay NULL.
        {"SELECT COUNT(name), COUNT(DISTINCT name), SUM(a), MAX(a), LIST(b) FROM t",
         {{}, {}},
         {"0", "0", "NULL", "NULL", "NULL"}},
        {"SELECT COUNT(a), SUM(a), MIN(a), MAX(a), AVG(a) FROM t",
         {{{u"a", u"4"}}, {}, {{u"a", u"-2"}}, {{u"a", u"7"}}},
         {"3", "9", "-2", "7", "3"}},
        {"SELECT SUM(DISTINCT a), COUNT(DISTINCT a) FROM t",
         {{{u"a", u"5"}}, {{u"a", u"5"}}, {{u"a", u"1"}}},
         {"6", "2"}},
        // Sums of Decimals, Floats and intervals keep their types.
        {"SELECT SUM(dec), SUM(f), SUM(ym), SUM(dy) FROM t",
         {{{u"dec", u"1.25"}, {u"f", u"0.5"}, {u"ym", u"1-6"}, {u"dy", u"2"}},
          {{u"dec", u"2.5"}, {u"f", u"1.25"}, {u"ym", u"0-7"}, {u"dy", u"3"}}},
         {"3.75", "1.75", "2-01", "5"}},
        {"SELECT MAX(b), MIN(b), MAX(d), MIN(dec) FROM t",
         {{{u"b", u"b"}, {u"d", u"2024-02-29"}, {u"dec", u"-1.5"}},
          {{u"b", u"a"}, {u"d", u"2025-01-01"}},
          {{u"b", u"c"}, {u"d", u"1999-12-31"}, {u"dec", u"-2"}}},
         {"c", "a", "2025-01-01", "-2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // A new fixture for each case, so no accumulated state carries over from the previous
        // query.
        TAggregateFixture f(c.Text);
        for (const TRow& row : c.Rows) {
            f.Accumulate(row);
        }
        EXPECT_EQ(f.Results(), c.Expected);
    }
}

// STDDEV's hidden sum of squares squares SMALLINT 200 in floating point (40000), not in 16 bits.
TEST(AggregateAccumulatorsTest, SumOfSquaresDoesNotTruncateSmallInts) {
    TAggregateFixture f("SELECT STDDEV(s) FROM t");
    // The signs cancel, so the sum is 0 and the result rests on the squares alone: 4 * 40000 =
    // 160000. Dividing by n - 1 = 3 makes it the sample deviation; dividing by 4 would give 200.
    for (const char16_t* s : {u"200", u"200", u"-200", u"-200"}) {
        f.Accumulate({{u"s", s}});
    }
    const std::vector<std::string> results = f.Results();
    // Must be an ASSERT, because the next line indexes results[0].
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(std::stod(results[0]), 230.94, 0.01);  // sqrt(160000 / 3)
}

// A sum past its type's range raises 1011 with that type's range text instead of wrapping.
TEST(AggregateAccumulatorsTest, OverflowingSumsRaiseTheRangeError) {
    struct TCase {
        const char* Text;
        const char16_t* Column;
        const char16_t* Value;
        // An upper limit, since the exception ends the loop early.
        int32_t Rows;
        const char* Message;
    };
    // Each single value fits its type and only the running total leaves it. For SMALLINT the sum
    // is held as an Integer: 65538 rows of 32767 give 2147483646, which still fits, and row 65539
    // brings it to the 2147516413 in the message.
    const TCase cases[] = {
        {"SELECT SUM(s) FROM t", u"s", u"32767", 65540,
         "An error occurred with the value 2147516413 (The value is out of the range of "
         "permissible values for the Integer type)"},
        {"SELECT SUM(big) FROM t", u"big", u"5000000000000000000", 2,
         "An error occurred with the value 10000000000000000000 (The value is out of the range of "
         "permissible values for the BigInt type)"},
        {"SELECT SUM(dec) FROM t", u"dec", u"900000000000000", 2,
         "An error occurred with the value 1800000000000000 (The value is out of the range of "
         "permissible values for the Decimal type)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TAggregateFixture f(c.Text);
        // Stays empty if nothing is thrown, so the comparison after the catch also fails when an
        // overflow goes unnoticed.
        std::string message;
        try {
            for (int32_t i = 0; i < c.Rows; ++i) {
                f.Accumulate({{c.Column, c.Value}});
            }
        } catch (const EWDBException& e) {
            EXPECT_EQ(e.ErrorCode(), kErrorValue);
            message = platform::text::U8(e.ErrorText());
        }
        EXPECT_EQ(message, c.Message);
    }
}

// Interval sums are checked too: months in 32 bits, milliseconds in 64.
TEST(AggregateAccumulatorsTest, OverflowingIntervalSumsRaiseTheRangeError) {
    struct TCase {
        const char* Text;
        // Writes the interval as a raw number into the current row, with no text to parse.
        std::function<void(TAggregateFixture&)> Set;
        const char* Message;
    };
    // Both values are half of the first number out of range, so two rows pass the limit by exactly
    // one: 2^30 + 2^30 = 2^31 months, and 2^62 + 2^62 = 2^63 milliseconds. The int64_t is needed
    // because shifting a 32-bit int by 62 is undefined.
    const TCase cases[] = {
        {"SELECT SUM(ym) FROM t",
         [](TAggregateFixture& f) { f.Column(u"ym").SetAsYearMonthInterval(1 << 30); },
         "An error occurred with the value 2147483648 (The value is out of the range of "
         "permissible values for the Interval Year To Month type)"},
        {"SELECT SUM(dy) FROM t",
         [](TAggregateFixture& f) { f.Column(u"dy").SetAsDayTimeInterval(int64_t{1} << 62); },
         "An error occurred with the value 9223372036854775808 (The value is out of the range of "
         "permissible values for the Interval Day type)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TAggregateFixture f(c.Text);
        int32_t code = 0;
        std::string message;
        try {
            for (int32_t i = 0; i < 2; ++i) {
                // SetRow has to come before Set, because it resets every column to NULL and would
                // wipe the interval.
                f.SetRow({});
                c.Set(f);
                f.AccumulateColumns();
            }
        } catch (const EWDBException& e) {
            code = e.ErrorCode();
            message = platform::text::U8(e.ErrorText());
        }
        EXPECT_EQ(code, kErrorValue);
        EXPECT_EQ(message, c.Message);
    }
}

}  // namespace
}  // namespace wrendb::test
