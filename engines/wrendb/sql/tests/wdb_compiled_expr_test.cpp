// The compiled expression: the compile cycle, error reporting, identifier renaming in the
// stored text, the filter options and outer-reference marking.

#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"

namespace wrendb::test {
namespace {

// A compiled expression whose validation can be made to fail, counting the hooks it sees.
class TProbeExpr : public TWDBStandaloneExpr {
public:
    using TWDBStandaloneExpr::TWDBStandaloneExpr;
    // Read on each call of Validate(), so a test can make one Compile() fail and let the next one
    // pass on the same object.
    bool FailValidation = false;
    bool CompileWhileValidating = false;
    // Nothing here resets the counters: they add up over the object's life, so one failed and one
    // successful Compile() leave Parses at 2.
    int Parses = 0;
    int Validations = 0;
    int AfterCompiles = 0;
    int Releases = 0;

    // Counted before the base call, so a parse that throws is counted too.
    TWDBExprTokenPtr Parse() override {
        ++Parses;
        return TWDBStandaloneExpr::Parse();
    }
    // The base version is not called, so the two flags alone decide the outcome. The count goes up
    // first and includes validations that then fail.
    void Validate() override {
        ++Validations;
        if (CompileWhileValidating) {
            // Carrying this request out would lead back into Validate() and recurse without end,
            // because the flag is still set.
            Compile();  // nested request: ignored
        }
        if (FailValidation) {
            RaiseError(u"Invalid expression x found, bad", Token()->Line(), Token()->Column());
        }
    }
    void AfterCompile() override { ++AfterCompiles; }
    void ReleaseToken(TWDBExprToken*) override { ++Releases; }
};

TEST(CompiledExprTest, SameTextKeepsTheTreeAndAChangedCaseIsAChange) {
    TSqlFixture fixture;
    TProbeExpr expr(fixture.Parser, fixture.Builder, TMode::Expression, kRichExpressionFlags);
    expr.SetText(u"a = 1");
    expr.Compile();
    ASSERT_TRUE(expr.Compiled());
    // Kept for the pointer comparison only. The second SetText drops the tree, after which this
    // pointer must not be followed.
    const TWDBExprToken* tree = expr.Token();
    expr.SetText(u"a = 1");
    EXPECT_TRUE(expr.Compiled());
    EXPECT_EQ(expr.Token(), tree);
    EXPECT_EQ(expr.Parses, 1);
    // Only the letter case differs. Names match without regard to case elsewhere, but the check
    // for an unchanged text is exact, so this drops the tree.
    expr.SetText(u"A = 1");
    EXPECT_FALSE(expr.Compiled());
    EXPECT_EQ(expr.Token(), nullptr);
    // The length follows the new text at once, without waiting for a compile: "A = 1" is 5
    // characters, blanks included.
    EXPECT_EQ(expr.TextLength(), 5);
    EXPECT_EQ(expr.Releases, 3);  // a, 1 and = were released when the tree went
}

TEST(CompiledExprTest, FailedValidationLeavesNoTreeAndCompilingAgainReparses) {
    TSqlFixture fixture;
    TProbeExpr expr(fixture.Parser, fixture.Builder, TMode::Expression, kRichExpressionFlags);
    expr.SetText(u"a = 1");
    expr.FailValidation = true;
    EXPECT_THROW(expr.Compile(), EWDBException);
    EXPECT_FALSE(expr.Compiled());
    EXPECT_EQ(expr.Token(), nullptr);
    // The hook belongs to a successful compile; a validation that throws must end the cycle before
    // it.
    EXPECT_EQ(expr.AfterCompiles, 0);
    expr.FailValidation = false;
    expr.CompileWhileValidating = true;
    expr.Compile();
    EXPECT_TRUE(expr.Compiled());
    // One parse from the failed attempt and one from this one. The failure left no tree to reuse,
    // and the nested Compile() added neither a parse nor a validation.
    EXPECT_EQ(expr.Parses, 2);
    EXPECT_EQ(expr.Validations, 2);
    EXPECT_EQ(expr.AfterCompiles, 1);
}

TEST(CompiledExprTest, EmptyTextCompilesToNoTree) {
    TSqlFixture fixture;
    // Built without a parser or a builder, and no text is set, so compiling an empty text has to
    // work without either.
    struct TEmpty : TWDBCompiledExpr {
    } expr;
    expr.Compile();
    EXPECT_TRUE(expr.Compiled());
    // Being compiled does not imply having a tree: code that walks Token() must still allow for
    // null after a successful Compile().
    EXPECT_EQ(expr.Token(), nullptr);
}

TEST(CompiledExprTest, ErrorsCarryTheOverriddenPosition) {
    TSqlFixture fixture;
    auto expr = fixture.NewExpr(TMode::Statement, kStatementFlags, u"SELECT a FROM t WHERE");
    expr->SetErrorPosition(5, 10);
    try {
        expr->Compile();
        // Without this a compile that raised nothing would skip the handler and the test would
        // pass unchecked.
        FAIL() << "no error";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorSQL);
        EXPECT_EQ(e.ErrorLine(), 5);
        EXPECT_EQ(e.ErrorColumn(), 10);
        EXPECT_EQ(U8(e.ErrorText()),
                  "An error was found in the statement at line 5 and column 10 (Missing "
                  "expression)");
        // what() puts the product name and the error number in front of the same message that
        // ErrorText() returns alone.
        EXPECT_EQ(std::string(e.what()),
                  "WrenDB Error #700 An error was found in the statement at line 5 and column 10 "
                  "(Missing expression)");
    }
}

// Each replacement moves the later ones by the difference in length. In the first case "amount"
// grows from 6 to 12 characters, so the second occurrence, at offset 15 in the old text, lands at
// offset 21.
TEST(CompiledExprTest, RenameIdentifierReplacesEveryOccurrenceAtItsShiftedOffset) {
    TSqlFixture fixture;
    struct TCase {
        // The kind limits what is renamed. In the "orders" case the names after FROM change, at
        // both query levels, while the qualifier in orders.id stays, because it is part of a
        // column reference.
        uint8_t Kind;
        const char* Old;
        const char* New;
        const char* Text;
        const char* Expected;
    };
    const TCase cases[] = {
        {tk::ColumnReference, "amount", "total_amount", "amount > 1 AND amount < 9",
         "total_amount > 1 AND total_amount < 9"},
        {tk::ColumnReference, "Amount", "x", "amount + AMOUNT", "x + x"},
        {tk::ColumnReference, "a", "b", "t.a = 1", "t.b = 1"},
        // A quoted name is replaced whole, quotes included, and stays quoted.
        {tk::ColumnReference, "my col", "new col", "\"my col\" = 1 OR t.\"my col\" = 2",
         "\"new col\" = 1 OR t.\"new col\" = 2"},
        {tk::ColumnReference, "a\"b", "c", "\"a\"\"b\" = 1", "\"c\" = 1"},
        // Qualifiers may stand apart from their "." behind blanks and comments.
        {tk::ColumnReference, "a", "b", "t . a = 1 OR \"t\" /* c */. \"a\" = 2",
         "t . b = 1 OR \"t\" /* c */. \"b\" = 2"},
        // A new name that needs quotes gets them.
        {tk::ColumnReference, "a", "a b", "a = 1", "\"a b\" = 1"},
        {tk::ColumnReference, "a", "x\"y", "a = 1", "\"x\"\"y\" = 1"},
        {tk::TableReference, "orders", "sales",
         "SELECT orders.id FROM orders WHERE orders.id IN (SELECT id FROM orders)",
         "SELECT orders.id FROM sales WHERE orders.id IN (SELECT id FROM sales)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The text picks the parse mode, so a new case that is a query must start with "SELECT" in
        // capitals.
        const bool query = std::string_view(c.Text).starts_with("SELECT");
        auto expr = fixture.NewExpr(query ? TMode::Query : TMode::Expression, kRichExpressionFlags,
                                    U16(c.Text));
        // No Compile() comes first: the rename starts from an uncompiled text and must leave the
        // expression compiled.
        expr->RenameIdentifier(c.Kind, U16(c.Old), U16(c.New));
        EXPECT_TRUE(expr->Compiled());
        EXPECT_EQ(U8(expr->Text()), c.Expected);
        // The stored length has to follow the edit: the first case goes from 25 to 37 characters.
        EXPECT_EQ(expr->TextLength(), static_cast<int32_t>(expr->Text().size()));
        // The stored text still parses, to the renamed tree.
        auto again = fixture.Parse(query ? TMode::Query : TMode::Expression, kRichExpressionFlags,
                                   U8(expr->Text()));
        EXPECT_TRUE(SameTree(again->Token(), expr->Token()));
    }
}

// The first argument of ApplyFilterOptions asks for case-insensitive comparison; the second, when
// true, switches off matching by a trailing star.
TEST(CompiledExprTest, FilterOptionsMakeTextComparisonsCaseInsensitiveAndPartial) {
    TSqlFixture fixture;
    auto prefix = fixture.Expression("name = 'Sm*'", pf::kFilterExpression);
    prefix->ApplyFilterOptions(true, false);
    TWDBExprToken* root = prefix->Token();
    // The trailing star is taken off the literal and the length of what remains becomes the
    // partial length: 'Sm*' turns into "Sm" with length 2.
    EXPECT_EQ(root->PartialLength(), 2);
    EXPECT_EQ(U8(root->Right()->Text()), "Sm");
    EXPECT_TRUE(root->Left()->GetCaseInsensitive());

    // A literal on the left is swapped with the column first, so the partial match is found here
    // as well.
    auto onLeft = fixture.Expression("'Sm*' = name", pf::kFilterExpression);
    onLeft->ApplyFilterOptions(false, false);
    EXPECT_EQ(onLeft->Token()->Left()->Name(), u"name");
    EXPECT_EQ(onLeft->Token()->PartialLength(), 2);
    EXPECT_FALSE(onLeft->Token()->Left()->GetCaseInsensitive());

    // Stars alone leave no prefix to compare, so the comparison is replaced by a null test on the
    // column.
    auto all = fixture.Expression("name <> '**'", pf::kFilterExpression);
    all->ApplyFilterOptions(true, false);
    EXPECT_EQ(all->Token()->Kind(), tk::Predicate);
    EXPECT_EQ(all->Token()->SubKind(), pr::IsNotNull);
    EXPECT_TRUE(all->Token()->Item(1)->IsNullConstant());

    auto whole = fixture.Expression("name = 'Sm*'", pf::kFilterExpression);
    whole->ApplyFilterOptions(true, true);
    EXPECT_EQ(whole->Token()->PartialLength(), 0);
    EXPECT_EQ(U8(whole->Token()->Right()->Text()), "Sm*");

    // Only a star at the end counts. One inside the literal is an ordinary character and the
    // comparison stays a full one.
    auto inner = fixture.Expression("name = 'S*x'", pf::kFilterExpression);
    inner->ApplyFilterOptions(true, false);
    EXPECT_EQ(inner->Token()->PartialLength(), 0);

    // Swapping the sides must also mirror the operator, or the meaning would change: 5 < n becomes
    // n > 5.
    auto range = fixture.Expression("5 < n", pf::kFilterExpression);
    range->ApplyFilterOptions(true, false);
    EXPECT_EQ(range->Token()->SubKind(), op::Greater);
    EXPECT_EQ(range->Token()->Left()->Name(), u"n");

    // NOT is pushed down to the comparisons: the OR becomes AND, = becomes <> and LIKE becomes NOT
    // LIKE. The options then apply to the rewritten parts.
    auto negated = fixture.Expression("NOT (a = 'x' OR b LIKE 'y%')", pf::kFilterExpression);
    negated->ApplyFilterOptions(true, false);
    EXPECT_EQ(negated->Token()->SubKind(), op::And);
    EXPECT_EQ(negated->Token()->Left()->SubKind(), op::NotEqual);
    EXPECT_EQ(negated->Token()->Right()->SubKind(), pr::NotLike);
    EXPECT_TRUE(negated->Token()->Right()->Item(0)->GetCaseInsensitive());
    // The AND has taken the place of the NOT as root, so it must not keep a parent link to a node
    // above it.
    EXPECT_EQ(negated->Token()->Parent(), nullptr);
}

TEST(CompiledExprTest, MarkOuterReferencesSwitchesBetweenPlainAndOuterColumns) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a = b");
    // These two tokens have the same kind and no other content, so only their addresses tell the
    // column owners apart.
    TWDBExprToken table(tk::TableReference, 0);
    TWDBExprToken other(tk::TableReference, 0);
    expr->Token()->Left()->SetReference(&table);
    expr->Token()->Right()->SetReference(&other);
    expr->MarkOuterReferences(&table);
    EXPECT_EQ(expr->Token()->Left()->Kind(), tk::ColumnReference);
    EXPECT_EQ(expr->Token()->Right()->Kind(), tk::OuterColumnReference);
    // Marking again with another table has to work both ways: it clears the mark on b, which now
    // belongs to the given table, and sets one on a.
    expr->MarkOuterReferences(&other);
    EXPECT_EQ(expr->Token()->Left()->Kind(), tk::OuterColumnReference);
    EXPECT_EQ(expr->Token()->Right()->Kind(), tk::ColumnReference);
    // No table of its own: every mark cleared, none made.
    expr->MarkOuterReferences(nullptr);
    EXPECT_EQ(expr->Token()->Left()->Kind(), tk::ColumnReference);
    EXPECT_EQ(expr->Token()->Right()->Kind(), tk::ColumnReference);
}

// What is worked out from a tree (here the row declarations a trigger binds at each firing) is
// kept under the tree stamp, which every change the expression makes to its tree moves.
TEST(CompiledExprTest, RowDeclarationsAreCollectedAgainAfterEachChangeOfTheTree) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a = b + a");
    auto other = fixture.Expression("a = b + a");
    // Equal texts still get different stamps, so a result kept under one expression's stamp cannot
    // be taken for another's.
    EXPECT_NE(expr->TreeStamp(), other->TreeStamp());
    TWDBExprToken oldRow(tk::RowIdentifier, 0);
    TWDBExprToken newRow(tk::RowIdentifier, 0);
    // As a trigger's validation binds NewRow.a = OldRow.b + NewRow.a.
    const auto bindRows = [&](TWDBCompiledExpr& e) {
        TWDBExprToken* root = e.Token();
        // The paths follow the shape of a = b + a: the root's left is the first a, its right is
        // the +, whose sides are b and the second a.
        for (auto [column, row] :
             {std::pair{root->Left(), &newRow}, std::pair{root->Right()->Left(), &oldRow},
              std::pair{root->Right()->Right(), &newRow}}) {
            column->SetKind(tk::RowColumnReference);
            column->SetReference(row);
        }
    };
    bindRows(*expr);
    // Three columns refer to two rows. Each row is listed once, in the order it is first met:
    // newRow by the first a, then oldRow by b.
    EXPECT_EQ(expr->RowDeclarations(), (std::vector<TWDBExprToken*>{&newRow, &oldRow}));

    // Each change through the expression: a new stamp and the declarations of the new tree.
    struct TChange {
        const char* Name;
        std::function<void()> Make;
        size_t Declarations;
    };
    // The order matters, as each change starts from the state the one before it left. Compiling
    // after the uncompile parses a fresh tree without bindings, hence 0, while the copied tree
    // brings its row references along, hence 2.
    const TChange changes[] = {
        {"uncompile", [&] { expr->Uncompile(); }, 0},
        {"compile", [&] { expr->Compile(); }, 0},
        {"copy of a bound tree",
         [&] {
             bindRows(*other);
             expr->SetToken(other->Token());
         },
         2},
        {"new text", [&] { expr->SetText(u"b = 1"); }, 0},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        const uint64_t before = expr->TreeStamp();
        change.Make();
        // Only a difference is required; nothing here relies on stamps growing.
        EXPECT_NE(expr->TreeStamp(), before);
        EXPECT_EQ(expr->RowDeclarations().size(), change.Declarations);
    }
    // The same text keeps the tree and its stamp.
    expr->Compile();
    const uint64_t compiled = expr->TreeStamp();
    expr->SetText(u"b = 1");
    EXPECT_EQ(expr->TreeStamp(), compiled);
    // The column of "b = 1" carries no mark, so nothing is there to clear, yet the stamp still
    // moves.
    expr->MarkOuterReferences(nullptr);
    EXPECT_NE(expr->TreeStamp(), compiled);
}

TEST(CompiledExprTest, EqualityFallsBackToTextsWhenNotCompiled) {
    TSqlFixture fixture;
    // Differs from the other text in letter case and in its trailing line breaks, and the text
    // comparison must overlook both.
    auto a = fixture.NewExpr(TMode::Expression, kRichExpressionFlags, u"a = 1\r\n\r\n");
    auto b = fixture.NewExpr(TMode::Expression, kRichExpressionFlags, u"A = 1");
    EXPECT_TRUE(a->IsEqual(*b));
    a->Compile();
    // With one side compiled there is no second tree to compare with, so the texts still decide.
    EXPECT_TRUE(a->IsEqual(*b));
    b->Compile();
    EXPECT_TRUE(a->IsEqual(*b));  // the trees are the same
    auto c = fixture.Expression("a = 2");
    EXPECT_FALSE(a->IsEqual(*c));
}

TEST(CompiledExprTest, SetTokenAndAssignCopyTheTree) {
    TSqlFixture fixture;
    auto source = fixture.Statement("SELECT a + 1 FROM t");
    // Item 2 of the statement is its select list, item 0 of that the first column, and item 0 of
    // the column its expression, a + 1.
    TWDBExprToken* column = source->Token()->Item(2)->Item(0);
    auto target = fixture.NewExpr(TMode::Expression, kRichExpressionFlags, u"");
    target->SetToken(column->Item(0));
    EXPECT_TRUE(target->Compiled());
    // The target gets a copy, so the source keeps its own tree and both can be destroyed
    // independently.
    EXPECT_NE(target->Token(), column->Item(0));
    EXPECT_TRUE(SameTree(target->Token(), column->Item(0)));
    // The text is the source's own spelling up to the next token, which explains the trailing
    // blank and the missing quotes; the builder would have written "a" in quotes.
    EXPECT_EQ(U8(target->Text()), "a + 1 ");

    // A part of the expression's own tree can become its whole tree.
    auto own = fixture.Statement("SELECT a * 2 FROM t");
    // The argument lies inside the tree being replaced, so it has to be copied before the old tree
    // is released.
    own->SetToken(own->Token()->Item(2)->Item(0)->Item(0));
    EXPECT_EQ(own->Token()->SubKind(), op::Multiply);
    EXPECT_EQ(U8(own->Text()), "a * 2 ");

    auto copy = fixture.NewExpr(TMode::Statement, kStatementFlags, u"");
    copy->Assign(*source, true);
    EXPECT_TRUE(copy->Compiled());
    EXPECT_TRUE(copy->IsEqual(*source));
    auto textOnly = fixture.Statement("SELECT b FROM u");
    // Without the tree, Assign must also drop the one the target had, since it belongs to the old
    // text.
    textOnly->Assign(*source, false);
    EXPECT_FALSE(textOnly->Compiled());
    EXPECT_EQ(textOnly->Token(), nullptr);
    EXPECT_EQ(textOnly->Text(), source->Text());
    // Both hold the same text, so the difference comes from the copied tree.
    EXPECT_GT(copy->GetMemorySize(), textOnly->GetMemorySize());
}

TEST(CompiledExprTest, StreamKeepsTheTextAndANewTextUncompiles) {
    TSqlFixture fixture;
    auto source = fixture.Expression("a = 'x'");
    TWDBMemoryStream stream(kCharSetUnicode);
    source->SaveToStream(stream);
    // Layout: a 4-byte character count, then UTF-16LE code units.
    ASSERT_EQ(stream.GetSize(), 4 + 2 * 7);
    // Saving leaves the position at the end, so it is set back before each read.
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadInteger(), 7);

    auto same = fixture.Expression("a = 'x'");
    stream.SetPosition(0);
    // Loading follows the same rule as SetText: an equal text keeps the compiled tree, a different
    // one drops it.
    same->LoadFromStream(stream);
    EXPECT_TRUE(same->Compiled());
    auto other = fixture.Expression("b = 1");
    stream.SetPosition(0);
    other->LoadFromStream(stream);
    EXPECT_FALSE(other->Compiled());
    EXPECT_EQ(U8(other->Text()), "a = 'x'");
    EXPECT_EQ(other->TextLength(), 7);
}

}  // namespace
}  // namespace wrendb::test
