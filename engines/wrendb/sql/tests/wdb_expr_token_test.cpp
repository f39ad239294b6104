// The parse tree: construction, items, type rules, copying with rebinding, comparison, freeing,
// and the analysis and rewriting routines over trees.

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb::test {
namespace {

// Returns an owning pointer. Tests call release() when they hand a node to AddItem or SetLeft,
// because from then on the parent tree owns it.
TWDBExprTokenPtr Node(uint8_t kind, uint16_t subKind = 0, std::u16string name = u"") {
    TWDBExprTokenPtr node(new TWDBExprToken(kind, subKind));
    node->SetName(std::move(name));
    return node;
}

// Makes an Integer constant unless told otherwise. Passing type 0 leaves it untyped, which the
// NULL test depends on.
TWDBExprTokenPtr Constant(std::u16string text, int32_t type = TypeCode(TWDBDataType::Integer)) {
    TWDBExprTokenPtr node = Node(tk::Constant);
    node->SetLiteralType(type, 0, 0);
    node->SetText(std::move(text));
    return node;
}

// The number starts at -1 because 0 is a real number: tables and joins are counted from 0 when a
// query is renumbered.
TEST(ExprTokenTest, FreshNodeIsEmptyAndUnnumbered) {
    TWDBExprToken node;
    EXPECT_EQ(node.Number(), -1);
    EXPECT_EQ(node.Kind(), 0);
    EXPECT_EQ(node.ItemCount(), 0);
    EXPECT_EQ(node.ItemCapacity(), 0);
    EXPECT_EQ(node.Parent(), nullptr);
}

TEST(ExprTokenTest, ItemsKeepEmptySlotsAndDeleteDoesNotFree) {
    TWDBExprTokenPtr list = Node(tk::List);
    TWDBExprTokenPtr a = Node(tk::ColumnReference, 0, u"a");
    // b is kept as a raw pointer because the test takes it out of the list and puts it back. While
    // it is outside, nothing else would free it.
    TWDBExprToken* b = Node(tk::ColumnReference, 0, u"b").release();
    list->AddItem(a.release());
    list->AddItem(nullptr);
    list->AddItem(b);
    // An empty slot counts as an item, since trees find their parts by index and a missing part
    // must not shift the later ones. Storage is reserved ahead, so three items already have a
    // capacity of 8.
    EXPECT_EQ(list->ItemCount(), 3);
    EXPECT_EQ(list->ItemCapacity(), 8);
    EXPECT_EQ(list->Item(1), nullptr);
    EXPECT_EQ(b->Parent(), list.get());

    list->DeleteItem(2);  // b stays alive: the caller owns it now
    EXPECT_EQ(list->ItemCount(), 2);
    EXPECT_EQ(b->Name(), u"b");
    // Inserting shifts the later items up by one, including the empty slot, and gives ownership of
    // b back to the list, which then frees it.
    list->InsertItem(0, b);
    EXPECT_EQ(list->Item(0), b);
    EXPECT_EQ(list->Item(1)->Name(), u"a");
    EXPECT_EQ(list->Item(2), nullptr);

    // The list holds 3 items here, and 9 more make 12. That no longer fits into 8, so the capacity
    // grows to 16.
    for (int i = 0; i < 9; ++i) {
        list->AddItem(nullptr);
    }
    EXPECT_EQ(list->ItemCapacity(), 16);
}

TEST(ExprTokenTest, TypeSettersApplyTheTypeRules) {
    TWDBExprToken node;
    node.SetDataType(TypeCode(TWDBDataType::Char));
    node.SetLength(30);
    node.SetCollation(5);
    // Changing the type clears what the new type has no use for, so the length 30 and collation 5
    // set before must be gone. Attributes therefore have to be set after the type and not before
    // it.
    node.SetDataType(TypeCode(TWDBDataType::Integer));
    EXPECT_EQ(node.Length(), 0);
    EXPECT_EQ(node.Collation(), 0);
    node.SetDataType(TypeCode(TWDBDataType::Decimal));
    node.SetScale(2);
    EXPECT_EQ(node.Scale(), 2);
    node.SetScale(7);  // out of range: unchanged
    EXPECT_EQ(node.Scale(), 2);

    node.SetDataType(TypeCode(TWDBDataType::Char));
    // Marking the type as a GUID sets the matching length by itself. Making it variable length
    // afterwards removes the qualifier again.
    node.SetTypeQualifier(kSubTypeGUID);
    EXPECT_EQ(node.Length(), kGUIDLength);
    node.MakeVariableLength();
    EXPECT_EQ(node.SubType(), 0);

    // Both switches are stored as bits 20 and 21 of the collation value. Turning one on must keep
    // the other, which is why the collation has both bits set after the second call.
    node.SetCaseInsensitive(true);
    node.SetAccentInsensitive(true);
    EXPECT_TRUE(node.GetCaseInsensitive());
    EXPECT_EQ(node.Collation(), (1 << 20) | (1 << 21));
    node.SetCaseInsensitive(false);
    EXPECT_FALSE(node.GetCaseInsensitive());
}

TEST(ExprTokenTest, ParameterDeclarationTakesVariableTypesWithoutLength) {
    TWDBExprToken source;
    source.SetDataType(TypeCode(TWDBDataType::Char));
    source.SetLength(20);
    TWDBExprToken declaration(tk::DynamicParameterDeclaration, 0);
    // A parameter declaration takes over the Char type but not the length 20, leaving 0. The
    // variable name below receives the same source and keeps the 20, so the rule depends on the
    // kind of the receiving node.
    declaration.AssignDataType(source);
    EXPECT_EQ(declaration.DataType(), TypeCode(TWDBDataType::Char));
    EXPECT_EQ(declaration.Length(), 0);
    TWDBExprToken other(tk::VariableName, 0);
    other.AssignDataType(source);
    EXPECT_EQ(other.Length(), 20);
}

// Being NULL takes both an untyped node and the whole text NULL in any case. A string that happens
// to read NULL has the type Char and is an ordinary value.
TEST(ExprTokenTest, NullConstantIsUntypedNullText) {
    EXPECT_TRUE(Constant(u"null", 0)->IsNullConstant());
    EXPECT_FALSE(Constant(u"NULL", TypeCode(TWDBDataType::Char))->IsNullConstant());
    EXPECT_FALSE(Constant(u"NULLS", 0)->IsNullConstant());
}

TEST(ExprTokenTest, SameTreeComparesConstantTextsAndEverySlot) {
    EXPECT_TRUE(SameTree(nullptr, nullptr));
    TWDBExprTokenPtr one = Constant(u"1");
    TWDBExprTokenPtr two = Constant(u"2");
    EXPECT_FALSE(SameTree(one.get(), nullptr));
    EXPECT_FALSE(SameTree(one.get(), two.get()));
    // The same two nodes that SameTree tells apart count as equal here: called with false,
    // IsSameToken does not look at the differing texts 1 and 2.
    EXPECT_TRUE(one->IsSameToken(*two, false));

    // Names compare ignoring case.
    TWDBExprTokenPtr lower = Node(tk::ColumnReference, 0, u"abc");
    TWDBExprTokenPtr upper = Node(tk::ColumnReference, 0, u"ABC");
    EXPECT_TRUE(SameTree(lower.get(), upper.get()));

    // An empty slot on one side and a filled one on the other differ, at any position.
    for (int position = 0; position < 3; ++position) {
        TWDBExprTokenPtr a = Node(tk::List);
        TWDBExprTokenPtr b = Node(tk::List);
        for (int i = 0; i < 3; ++i) {
            a->AddItem(Constant(u"1").release());
            b->AddItem(i == position ? nullptr : Constant(u"1").release());
        }
        // Compared in both directions, because a walk that follows only the filled slots of one
        // side would miss a gap in the other. Three positions cover the first, middle and last
        // slot.
        EXPECT_FALSE(SameTree(a.get(), b.get())) << position;
        EXPECT_FALSE(SameTree(b.get(), a.get())) << position;
    }
}

TEST(ExprTokenTest, CopyTreeRebindsReferencesToTheCopiedTables) {
    TSqlFixture fixture;
    auto expr = fixture.Parse(TMode::Query, kRichExpressionFlags,
                              "SELECT t.a, u.b FROM t JOIN u ON t.a = u.a WHERE t.a > 1");
    TWDBExprToken* query = expr->Token();
    TWDBExprToken* from = query->Item(6);
    TWDBExprToken* t = from->Item(0);
    TWDBExprToken* u = from->Item(1);
    // Bind as the validator would: column references to their FROM tables.
    TWDBExprToken* where = query->Item(7)->Item(0);
    where->Left()->SetReference(t);
    // Slot 2 of a table is its join list, and item 0 of a join is its condition, so this reaches
    // t.a = u.a. Its right side is bound to u to test a reference lying inside the FROM list
    // itself.
    TWDBExprToken* join = t->Item(2)->Item(0);
    join->Item(0)->Right()->SetReference(u);

    TWDBExprTokenPtr copy = CopyTree(query);
    // Has to hold before going on, because the lines below reach into the copy through the same
    // slots as in the original.
    ASSERT_TRUE(SameTree(query, copy.get()));
    TWDBExprToken* copyFrom = copy->Item(6);
    TWDBExprToken* copyJoin = copyFrom->Item(0)->Item(2)->Item(0);
    // References must lead to the tables of the copy. If they still pointed to t and u, changing
    // the copy would affect the original, and freeing the original would leave them dangling. The
    // joined table is checked for the same reason.
    EXPECT_EQ(copy->Item(7)->Item(0)->Left()->Reference(), copyFrom->Item(0));
    EXPECT_EQ(copyJoin->JoinedTable(), copyFrom->Item(1));
    EXPECT_EQ(copyJoin->Item(0)->Right()->Reference(), copyFrom->Item(1));
    EXPECT_EQ(copyFrom->Item(0)->CopiedFrom(), t);
    EXPECT_EQ(copy->Parent(), nullptr);
    EXPECT_EQ(copyFrom->Parent(), copy.get());
}

TEST(ExprTokenTest, AssignWithoutChildrenKeepsSlotsEmpty) {
    TWDBExprTokenPtr source = Node(tk::FunctionCall, fn::Abs, u"f");
    source->AddItem(Constant(u"1").release());
    source->AddItem(Constant(u"2").release());
    source->SetLine(3);
    TWDBExprToken target;
    // With false, the children are not copied but their number is: the target gets two empty slots
    // that the caller can fill by index. Its own fields, such as the line, are taken over, and
    // CopiedFrom points back to the source.
    target.Assign(*source, false);
    EXPECT_EQ(target.ItemCount(), 2);
    EXPECT_EQ(target.Item(0), nullptr);
    EXPECT_EQ(target.Line(), 3);
    EXPECT_EQ(target.CopiedFrom(), source.get());
}

TEST(ExprTokenTest, MemorySizeCountsTextsChildrenAndSlots) {
    TWDBExprTokenPtr node = Node(tk::List, 0, u"abcd");
    const int64_t empty = node->GetMemorySize();
    // The name has four UTF-16 characters of 2 bytes each, which gives the 8 on top of the node.
    // The first item then adds 32 for slot storage, although the slot is empty.
    EXPECT_EQ(empty, static_cast<int64_t>(sizeof(TWDBExprToken)) + 8);
    node->AddItem(nullptr);
    EXPECT_EQ(node->GetMemorySize(), empty + 32);
}

// Freeing with one call per level would need 200000 nested calls and could exhaust the stack.
// TreeDepth must manage the same tree, and its result is the 200000 negations plus the constant at
// the bottom.
TEST(ExprTokenTest, DeepTreesAreFreedWithoutRecursion) {
    TWDBExprToken* root = Constant(u"1").release();
    for (int i = 0; i < 200000; ++i) {
        TWDBExprToken* node = new TWDBExprToken(tk::UnaryOperator, op::Negate);
        node->SetLeft(root);
        root = node;
    }
    EXPECT_EQ(TreeDepth(root), 200001);
    FreeTree(root);
    EXPECT_EQ(root, nullptr);
}

// --- analysis and rewriting -------------------------------------------------------------------

TEST(ExprTreeTest, NegationRulesLeaveOtherCodesAlone) {
    // Swapping AND and OR is the step that De Morgan's rule needs. Codes without an opposite come
    // back unchanged, so an unchanged result tells the caller that the node cannot be negated this
    // way.
    EXPECT_EQ(NegateOperator(op::And), op::Or);
    EXPECT_EQ(NegateOperator(op::GreaterOrEqual), op::Less);
    EXPECT_EQ(NegateOperator(op::Greater), op::LessOrEqual);
    EXPECT_EQ(NegateOperator(op::Add), op::Add);
    EXPECT_EQ(NegatePredicate(pr::IsNull), pr::IsNotNull);
    EXPECT_EQ(NegatePredicate(pr::ContainsAny), pr::DoesNotContainAny);
    EXPECT_EQ(NegatePredicate(op::Equal), op::Equal);
    // Mirroring is for swapped operands and is not negation: a < b becomes b > a, whereas its
    // negation would be a >= b. Symmetric comparisons stay as they are.
    EXPECT_EQ(MirrorComparison(op::Less), op::Greater);
    EXPECT_EQ(MirrorComparison(op::NotEqual), op::NotEqual);
}

TEST(ExprTreeTest, PushDownNotRewritesIntoNegationNormalForm) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("NOT (a = 1 AND b LIKE 'x')");
    // PushDownNot takes over the copied tree and may return another node as its root, since the
    // NOT on top disappears. Only the returned pointer may be used and freed, and its parent must
    // be null although the node used to hang below the NOT.
    TWDBExprToken* root = PushDownNot(CopyTree(expr->Token()).release(), false);
    EXPECT_EQ(root->Kind(), tk::BinaryOperator);
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(U8(expr->BuildText(root, false, false, false)), "(\"a\" <> 1 OR \"b\" NOT LIKE 'x')");
    FreeTree(root);
}

TEST(ExprTreeTest, PushDownNotKeepsTheNegationOfABooleanColumn) {
    // A plain boolean column has no opposite operator, so its NOT stays in place. In the second
    // text the negation turns OR into AND, stays on flag and changes > into <=. In the third it
    // affects only the right side and leaves a = 1 alone.
    TSqlFixture fixture;
    for (const auto& [text, expected] :
         {std::pair{"NOT flag", "NOT \"flag\""},
          std::pair{"NOT (flag OR a > 1)", "(NOT \"flag\" AND \"a\" <= 1)"},
          std::pair{"a = 1 AND NOT b IS NULL", "\"a\" = 1 AND \"b\" IS NOT NULL"}}) {
        SCOPED_TRACE(text);
        auto expr = fixture.Expression(text);
        TWDBExprToken* root = PushDownNot(CopyTree(expr->Token()).release(), false);
        EXPECT_EQ(U8(expr->BuildText(root, false, false, false)), expected);
        FreeTree(root);
    }
}

TEST(ExprTreeTest, FindersWalkOperandsAndItems) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a = b + c");
    // The search takes the previous hit and continues behind it. Null starts it, and a null result
    // ends it, so a loop can visit the columns in reading order.
    TWDBExprToken* a = NextColumnReference(expr->Token(), nullptr);
    TWDBExprToken* b = NextColumnReference(expr->Token(), a);
    TWDBExprToken* c = NextColumnReference(expr->Token(), b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(U8(a->Name() + b->Name() + c->Name()), "abc");
    EXPECT_EQ(NextColumnReference(expr->Token(), c), nullptr);

    auto first = fixture.Expression("a + b * c");
    EXPECT_EQ(GetFirstToken(first->Token())->Name(), u"a");
    auto negated = fixture.Expression("-(x)");
    EXPECT_EQ(GetFirstToken(negated->Token())->Name(), u"x");

    // Only aggregates of the same query level count. SUM inside a subquery belongs to that
    // subquery and must not make the outer expression an aggregate.
    EXPECT_TRUE(ContainsAggregate(fixture.Expression("1 + SUM(x)")->Token()));
    EXPECT_FALSE(ContainsAggregate(fixture.Expression("(SELECT SUM(x) FROM t)")->Token()));
    EXPECT_TRUE(ContainsSubquery(fixture.Expression("a IN (SELECT b FROM t)")->Token()));
    EXPECT_TRUE(ContainsUserFunction(fixture.Expression("f(1) > 2")->Token()));
    EXPECT_FALSE(ReferencesColumns(fixture.Expression("1 + ABS(2)")->Token()));
    EXPECT_TRUE(IsColumnOrColumnRow(fixture.Expression("(a, b)")->Token()));
    EXPECT_FALSE(IsColumnOrColumnRow(fixture.Expression("(a, 1)")->Token()));
}

// Binds every dynamic parameter of the tree to an IN declaration, as the validator does.
void BindParameters(TWDBExprToken* node, TWDBExprToken* declaration) {
    // Unary operators have no right operand and absent clauses leave empty slots, so null is a
    // normal end of the recursion.
    if (node == nullptr) {
        return;
    }
    if (node->Kind() == tk::DynamicParameter) {
        node->SetReference(declaration);
    }
    BindParameters(node->Left(), declaration);
    BindParameters(node->Right(), declaration);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        BindParameters(node->Item(i), declaration);
    }
}

TEST(ExprTreeTest, InputParametersAreFoundInJoinConditionsAsInWhere) {
    TSqlFixture fixture;
    // Lives outside the loop, so it outlasts the trees whose parameters point to it.
    TWDBExprToken declaration(tk::DynamicParameterDeclaration, pm::In);
    for (const char* text : {"SELECT a FROM t WHERE a = ?", "SELECT a FROM t JOIN u ON u.a = ?",
                             "SELECT a FROM t GROUP BY a HAVING COUNT(*) > ?"}) {
        // Join conditions hang below the tables in the FROM list, not beside WHERE, so a search
        // confined to the clause slots would miss the second text.
        SCOPED_TRACE(text);
        auto expr = fixture.Statement(text);
        BindParameters(expr->Token(), &declaration);
        EXPECT_TRUE(ReferencesInputParameters(expr->Token()));
    }
    auto none = fixture.Statement("SELECT a FROM t JOIN u ON u.a = t.a");
    EXPECT_FALSE(ReferencesInputParameters(none->Token()));
    TWDBExprToken output(tk::DynamicParameterDeclaration, pm::Out);
    auto outParam = fixture.Statement("SELECT a FROM t WHERE a = ?");
    // Same statement as the first one in the loop, but bound to an OUT declaration. The answer
    // thus comes from the declaration behind the reference and not from the question mark alone.
    BindParameters(outParam->Token(), &output);
    EXPECT_FALSE(ReferencesInputParameters(outParam->Token()));
}

TEST(ExprTreeTest, NavigationFindsTheEnclosingAndOutermostQuery) {
    TSqlFixture fixture;
    auto expr = fixture.Statement("SELECT a FROM (SELECT b FROM u WHERE b = 1) x");
    TWDBExprToken* outer = expr->Token();
    // FROM is slot 6, its first table is the derived one, and that table's slot 0 holds the inner
    // query. The parent links must lead back the same way for the navigation calls below.
    TWDBExprToken* inner = outer->Item(6)->Item(0)->Item(0);
    TWDBExprToken* condition = inner->Item(7)->Item(0);
    EXPECT_EQ(GetEnclosingQuery(condition), inner);
    EXPECT_EQ(GetOutermostQuery(condition), outer);
    EXPECT_EQ(FirstFromTable(inner)->Name(), u"u");

    auto setOperation = fixture.Statement("SELECT a FROM t UNION SELECT b FROM u WHERE b = 2");
    TWDBExprToken* second = setOperation->Token()->Item(10);
    // The second query hangs in slot 10 of the first, so the search climbs past it to the head of
    // the chain. HasRowConditions, on the other hand, looks at one query only: the WHERE of the
    // second does not count for the first.
    EXPECT_EQ(GetEnclosingPlainQuery(second->Item(7)->Item(0)), setOperation->Token());
    EXPECT_TRUE(HasRowConditions(second));
    EXPECT_FALSE(HasRowConditions(setOperation->Token()));
}

TEST(ExprTreeTest, QueryOptionsAndJoinsAreFound) {
    TSqlFixture fixture;
    auto expr = fixture.Statement("SELECT a FROM t JOIN u ON t.a = u.a NOJOINOPTIMIZE");
    TWDBExprToken* query = expr->Token();
    EXPECT_TRUE(HasJoins(query));
    EXPECT_TRUE(HasNoJoinOptimize(query));
    EXPECT_FALSE(HasJoinOptimizeCosts(query));
    TWDBExprToken* t = query->Item(6)->Item(0);
    TWDBExprToken* u = query->Item(6)->Item(1);
    // The join is stored with t, so finding who joins u means searching the join lists of the
    // tables. For the same reason u counts as inner joined and t, which owns the join, does not.
    EXPECT_EQ(FindJoiningTable(query, lt::InnerJoin, u), t);
    EXPECT_TRUE(IsInnerJoined(query, u));
    EXPECT_FALSE(IsInnerJoined(query, t));
    RenumberFromTables(query, true);
    EXPECT_EQ(u->Number(), 1);
    EXPECT_EQ(t->Item(2)->Item(0)->Number(), 0);
}

// Binds each column reference to the FROM table its qualifier names.
void BindColumns(TWDBExprToken* node, TWDBExprToken* from) {
    if (node == nullptr) {
        return;
    }
    // An unqualified column stays unbound, as its empty qualifier matches no named table. Names
    // are compared exactly, so the statements below must spell them in the same case. Because the
    // walk also enters the FROM list, columns in join conditions are bound too.
    if (node->Kind() == tk::ColumnReference) {
        for (int32_t i = 0; i < from->ItemCount(); ++i) {
            if (from->Item(i)->Name() == node->QualifierName()) {
                node->SetReference(from->Item(i));
            }
        }
    }
    BindColumns(node->Left(), from);
    BindColumns(node->Right(), from);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        BindColumns(node->Item(i), from);
    }
}

TEST(ExprTreeTest, MoveJoinTurnsARightJoinIntoALeftJoinOwnedByThePreservedTable) {
    TSqlFixture fixture;
    auto expr = fixture.Statement("SELECT * FROM a RIGHT JOIN b ON a.x < b.y");
    TWDBExprToken* query = expr->Token();
    TWDBExprToken* from = query->Item(6);
    BindColumns(query, from);
    TWDBExprToken* a = from->Item(0);
    TWDBExprToken* b = from->Item(1);
    RenumberFromTables(query, true);
    // b is the table whose rows are all kept, so it must come first and own the join. The move
    // swaps the two FROM entries, empties the join list of a and turns the join around into a LEFT
    // join to a.
    ASSERT_TRUE(MoveJoin(query, lt::RightOuterJoin, b, false));
    EXPECT_EQ(from->Item(0), b);
    EXPECT_EQ(from->Item(1), a);
    EXPECT_EQ(a->Item(2)->ItemCount(), 0);
    ASSERT_EQ(b->Item(2)->ItemCount(), 1);
    TWDBExprToken* join = b->Item(2)->Item(0);
    EXPECT_EQ(join->SubKind(), lt::LeftOuterJoin);
    EXPECT_EQ(join->JoinedTable(), a);
    // b.y > a.x reads the same as a.x < b.y.
    EXPECT_EQ(join->Item(0)->SubKind(), op::Greater);
    EXPECT_EQ(join->Item(0)->Left()->QualifierName(), u"b");
    // b had number 1 before the move, so the numbers are brought in line with the new order. The
    // second call finds no RIGHT join any more and returns false, which lets a caller repeat the
    // move until nothing is left to do.
    EXPECT_EQ(b->Number(), 0);
    EXPECT_FALSE(MoveJoin(query, lt::RightOuterJoin, b, false));
}

TEST(ExprTreeTest, JoinInsertPositionFollowsReferencedJoinsOrPrecedesOuterJoins) {
    TSqlFixture fixture;
    auto expr = fixture.Statement(
        "SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON a.y = c.y, d JOIN e ON e.z = b.z");
    TWDBExprToken* query = expr->Token();
    TWDBExprToken* from = query->Item(6);
    BindColumns(query, from);
    TWDBExprToken* a = from->Item(0);
    TWDBExprToken* d = from->Item(3);
    // FROM lists a, b, c, d and e, so index 3 is d, whose first join leads to e. The list of a
    // holds b at position 0 and c at position 1.
    TWDBExprToken* joinToE = d->Item(2)->Item(0);
    // e's condition references b, which a joins at position 0: insert after it.
    EXPECT_EQ(JoinInsertPosition(a, joinToE), 1);
    auto plain = fixture.Statement("SELECT * FROM a LEFT JOIN c ON a.y = c.y, d JOIN e ON e.z = 1");
    TWDBExprToken* plainFrom = plain->Token()->Item(6);
    BindColumns(plain->Token(), plainFrom);
    // An INNER join referencing none of a's joined tables goes before the first outer join.
    EXPECT_EQ(JoinInsertPosition(plainFrom->Item(0), plainFrom->Item(2)->Item(2)->Item(0)), 0);
    EXPECT_TRUE(AllJoinsMovable(query));
}

// With AND, 0 and 2 meet in the middle at 1. With OR, each side brings a flag as well: 2 and 0
// give 1 only if the flag of the 2 is set, and 0 otherwise. Two sides of 2 stay at 2 either way.
TEST(ExprTreeTest, ScanKindCombinations) {
    EXPECT_EQ(CombineAndScanKind(2, 2), 2);
    EXPECT_EQ(CombineAndScanKind(0, 2), 1);
    EXPECT_EQ(CombineOrScanKind(2, false, 2, true), 2);
    EXPECT_EQ(CombineOrScanKind(2, true, 0, false), 1);
    EXPECT_EQ(CombineOrScanKind(0, false, 2, true), 1);
    EXPECT_EQ(CombineOrScanKind(2, false, 0, false), 0);
}

}  // namespace
}  // namespace wrendb::test
