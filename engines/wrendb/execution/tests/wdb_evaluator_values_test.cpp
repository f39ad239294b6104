// The evaluator's value holders on hand-built trees, bound by the local evaluator: arrays,
// variables, parameters, trigger rows, columns, select columns, row values and aggregates.

#include "engines/wrendb/execution/wdb_evaluator_values.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/execution/wdb_aggregate_values.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "platform/text/unicode.h"

namespace wrendb::test {
namespace {

using T = TWDBDataType;

// The tests build small expression trees by hand, let the local evaluator attach a value holder to
// a node through BindTokenValue or Evaluate, and then read and write through the holder that
// TokenValue returns. A reference node is tied to its declaration with SetReference, so a write
// through the reference has to show up in the declaration's holder. Tests that need rows push a
// context first and give the previous one back with PopContext at the end. Refused values go
// through ErrorOf, which hands back the full message for comparison.
std::string U8(std::u16string_view text) {
    return platform::text::U8(text);
}

// Returns the node it was given, so that a node can be created, typed and handed to AddItem in one
// expression.
TWDBExprToken* Typed(TWDBExprToken* node, T type, int32_t length = 0) {
    node->SetDataType(static_cast<int32_t>(type));
    node->SetLength(length);
    return node;
}
// The result is a raw pointer without an owner: the caller has to wrap it in a TWDBExprTokenPtr or
// add it to a tree that owns it.
TWDBExprToken* Named(uint8_t kind, std::u16string name, T type, int32_t length = 0) {
    auto* node = Typed(new TWDBExprToken(kind, 0), type, length);
    node->SetName(std::move(name));
    return node;
}
// The number is kept as literal text, and the node has no value holder until an evaluator has
// worked on it. That is why TArrayFixture evaluates its size constant itself.
TWDBExprToken* Int(std::u16string text) {
    auto* node = new TWDBExprToken(tk::Constant, 0);
    node->SetText(std::move(text));
    node->SetLiteralType(static_cast<int32_t>(T::Integer), 0, 0);
    return node;
}

// The message text of the engine error fn raises; empty when it raises none.
template <typename F>
std::string ErrorOf(F fn) {
    try {
        fn();
    } catch (const EWDBException& e) {
        // Each use of ErrorOf also checks that the failure is a value error. The expectation does
        // not stop the test, so the text is still returned and compared. Exceptions of other types
        // pass through and fail the test.
        EXPECT_EQ(e.ErrorCode(), kErrorValue);
        return U8(e.ErrorText());
    }
    // A caller that expects a message therefore fails when fn runs through without raising.
    return {};
}

// DECLARE a INTEGER ARRAY[size]: the declaration statement owns a list with the name node,
// the type and the size constant.
struct TArrayFixture {
    // Members are destroyed in reverse order, so the nodes in Others and the declaration go before
    // the evaluator that bound them.
    TWDBLocalExprEvaluator Evaluator{kCharSetUnicode, true};
    TWDBExprTokenPtr Declare{new TWDBExprToken(tk::PSMStatement, psm::Declare)};
    // Points into the list owned by Declare, so it must not be deleted or put into Others.
    TWDBExprToken* Name = nullptr;
    // Keeps the reference nodes that are not part of the declaration's tree alive until the
    // fixture ends, so the references Bound returns stay usable between statements.
    std::vector<TWDBExprTokenPtr> Others;

    // The name shows up in the error messages, so two fixtures in one test can be told apart by
    // giving them different names.
    explicit TArrayFixture(std::u16string size, std::u16string name = u"a") {
        auto* list = new TWDBExprToken(tk::List, 0);
        Name = Named(tk::ArrayDeclaration, std::move(name), T::Integer);
        list->AddItem(Name);
        Declare->AddItem(list);
        Declare->AddItem(Typed(new TWDBExprToken(tk::DataType, 0), T::Integer));
        Declare->AddItem(Int(std::move(size)));
        // Item 2 is the size, after the name list (0) and the type (1). Evaluating it here gives
        // the constant its value before any test binds the array.
        Evaluator.Evaluate(Declare->Item(2));
    }
    // Takes ownership and returns the same pointer, so a node can be registered in the expression
    // that creates it.
    TWDBExprToken* Own(TWDBExprToken* node) {
        Others.emplace_back(node);
        return node;
    }
    // Pass false when the node is about to be added to a parent that owns it, as Cardinality does.
    // Registering it in Others as well would give it two owners and delete it twice.
    TWDBExprToken* Whole(bool owned = true) {
        auto* node = Named(tk::ArrayReference, Name->Name(), T::Integer);
        node->SetReference(Name);
        return owned ? Own(node) : node;
    }
    // The index is not a property of the node but a constant in a list below it, while the
    // reference leads to the array's name node as it does for the whole array.
    TWDBExprToken* Element(std::u16string index) {
        auto* node = Own(Named(tk::ArrayElement, Name->Name(), T::Integer));
        node->SetReference(Name);
        auto* list = new TWDBExprToken(tk::List, 0);
        list->AddItem(Int(std::move(index)));
        node->AddItem(list);
        return node;
    }
    // Builds a new call each time, so the count is taken from the array's present state and not
    // from the holder of an earlier call.
    int32_t Cardinality() {
        auto* call = Own(Typed(new TWDBExprToken(tk::FunctionCall, fn::Cardinality), T::Integer));
        call->AddItem(Whole(false));
        Evaluator.Evaluate(call);
        return TWDBExprEvaluator::TokenValue(call)->GetAsInteger();
    }
    // Binds without evaluating, so the result can be the target of a write as well as the source
    // of a read.
    TWDBValue& Bound(TWDBExprToken* node) {
        Evaluator.BindTokenValue(node);
        return *TWDBExprEvaluator::TokenValue(node);
    }
};

TEST(EvaluatorValuesTest, ArrayCardinalityAndIndexRange) {
    TArrayFixture f(u"3");
    // The declared size does not count as content: an array of 3 starts with a cardinality of 0.
    EXPECT_EQ(f.Cardinality(), 0);
    // Writing element 2 brings the cardinality to 2, although element 1 was never assigned.
    f.Bound(f.Element(u"2")).SetAsInteger(5);
    EXPECT_EQ(f.Cardinality(), 2);
    EXPECT_EQ(f.Bound(f.Element(u"2")).GetAsInteger(), 5);
    // An element below the highest assigned one reads as NULL and raises no error.
    EXPECT_TRUE(f.Bound(f.Element(u"1")).IsNull());
    // Indexes run from 1 to the declared 3, so 0 is just below the range and 4 just above it. One
    // is tried with a read and the other with a write, as both must be refused.
    EXPECT_EQ(ErrorOf([&] { f.Bound(f.Element(u"0")).GetAsInteger(); }),
              "An error occurred with the array a (The value 0 is out of the range of "
              "permissible index values)");
    EXPECT_EQ(ErrorOf([&] { f.Bound(f.Element(u"4")).SetAsInteger(1); }),
              "An error occurred with the array a (The value 4 is out of the range of "
              "permissible index values)");
}

TEST(EvaluatorValuesTest, AssigningToAWholeArray) {
    TArrayFixture small(u"3");
    TWDBContainedValue scalar(kCharSetUnicode);
    scalar.SetDataType(T::Integer);
    scalar.SetAsInteger(7);
    // A single value assigned to the whole array fills every declared element: the cardinality
    // goes from 0 to 3 and element 3 reads 7.
    small.Bound(small.Whole()).Assign(scalar);
    EXPECT_EQ(small.Cardinality(), 3);
    EXPECT_EQ(small.Bound(small.Element(u"3")).GetAsInteger(), 7);

    TArrayFixture large(u"5", u"b");
    // One write to the last element is enough to give the source five elements, the first four of
    // them NULL.
    large.Bound(large.Element(u"5")).SetAsInteger(9);
    small.Bound(small.Whole()).Assign(large.Bound(large.Whole()));
    // The array itself is held by the name node; the nodes from Whole and Element only refer to
    // it. Count is available on that concrete type alone, hence the cast.
    auto* array = dynamic_cast<TWDBArrayValuesValue*>(TWDBExprEvaluator::TokenValue(small.Name));
    ASSERT_NE(array, nullptr);
    // The target was declared with 3 elements and takes over the source's 5, so index 5 is now in
    // its range.
    EXPECT_EQ(array->Count(), 5);
    EXPECT_EQ(small.Bound(small.Element(u"5")).GetAsInteger(), 9);
    // Elements the source does not have keep their values.
    EXPECT_EQ(small.Bound(small.Element(u"1")).GetAsInteger(), 7);
}

TEST(EvaluatorValuesTest, VariableRefusesTextBeyondItsLength) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr declaration(Named(tk::VariableName, u"v", T::Char, 3));
    TWDBExprTokenPtr reference(Named(tk::VariableReference, u"v", T::Char, 3));
    reference->SetReference(declaration.get());
    // Binding the reference binds its declaration too: the declaration's holder is read below
    // without a binding of its own.
    evaluator.BindTokenValue(reference.get());
    TWDBValue& value = *TWDBExprEvaluator::TokenValue(reference.get());
    value.SetAsString(u"abc");
    // Read through the declaration, which shows that the write reached the variable and did not
    // stay in the reference's holder.
    EXPECT_EQ(U8(TWDBExprEvaluator::TokenValue(declaration.get())->GetAsString()), "abc");
    // Four characters for a length of 3 are refused and not cut to "abc". The message carries both
    // the variable's name and the refused text.
    EXPECT_EQ(ErrorOf([&] { value.SetAsString(u"abcd"); }),
              "An error occurred with the variable v (The value abcd would result in "
              "truncation)");
}

TEST(EvaluatorValuesTest, RoutineParameterTakesNameKindAndLength) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr declaration(Named(tk::RoutineParameter, u"p", T::Char, 2));
    declaration->SetSubKind(pm::InOut);
    // The reference is given no length, so the limit of 2 that refuses "abc" below can only come
    // from the declaration.
    TWDBExprTokenPtr reference(Named(tk::ParameterReference, u"p", T::Char));
    reference->SetReference(declaration.get());
    evaluator.BindTokenValue(reference.get());
    // The declaration's holder is a parameter value that carries the kind and name taken from the
    // node, so pm::InOut has to arrive as InputOutput.
    auto* param = dynamic_cast<TWDBParamValue*>(TWDBExprEvaluator::TokenValue(declaration.get()));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->ParamKind(), TWDBParamKind::InputOutput);
    EXPECT_EQ(param->ParamName(), u"p");
    EXPECT_EQ(ErrorOf([&] { TWDBExprEvaluator::TokenValue(reference.get())->SetAsString(u"abc"); }),
              "An error occurred with the parameter p (The value abc would result in "
              "truncation)");
}

TEST(EvaluatorValuesTest, DynamicParameterReferenceRefreshesItsType) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr declaration(Named(tk::DynamicParameterDeclaration, u"P1", T::Integer));
    declaration->SetSubKind(pm::In);
    // The reference node gets neither a name nor a type. The Integer and the Input kind expected
    // below are therefore those of the declaration.
    TWDBExprTokenPtr reference(new TWDBExprToken(tk::DynamicParameter, 0));
    reference->SetReference(declaration.get());
    evaluator.BindTokenValue(reference.get());
    auto* value = dynamic_cast<TWDBDynamicParamReferenceValue*>(
        TWDBExprEvaluator::TokenValue(reference.get()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->DataType(), T::Integer);
    EXPECT_EQ(value->GetParamKind(), TWDBParamKind::Input);
    // The type is changed on the parameter's holder and not on the declaration node, so the Float
    // seen afterwards was taken from the live value.
    TWDBExprEvaluator::TokenValue(declaration.get())->SetDataType(T::Float);
    // Copies the parameter's present type into the reference's holder; the test asks for it before
    // reading the type again.
    value->RefreshDescription();
    EXPECT_EQ(value->DataType(), T::Float);
}

// Every way of changing a dynamic parameter, directly or through a reference holder, marks it
// written; reading it, or setting NULL on a NULL value, does not.
TEST(EvaluatorValuesTest, DynamicParameterIsMarkedWrittenByEveryChange) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr declaration(Named(tk::DynamicParameterDeclaration, u"P1", T::Integer));
    declaration->SetSubKind(pm::InOut);
    TWDBExprTokenPtr reference(new TWDBExprToken(tk::DynamicParameter, 0));
    reference->SetReference(declaration.get());
    evaluator.BindTokenValue(reference.get());
    TWDBValue& holder = *TWDBExprEvaluator::TokenValue(reference.get());
    // The holder and this reference lead to the same parameter, so a change made through either
    // one must show in the same written flag. The cast is unchecked and relies on the node's kind.
    auto& param = static_cast<TWDBDynamicParamValue&>(
        *TWDBExprEvaluator::TokenValue(declaration.get()));
    TWDBContainedValue other(kCharSetUnicode);
    other.SetDataType(T::Integer);
    other.SetAsInteger(9);
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool Writes;
    };
    // The cases run in this order on one parameter and build on each other. "set NULL again"
    // writes nothing only because the case before it has already made the value NULL, so moving it
    // would change the expected result.
    const TCase cases[] = {
        {"set directly", [&] { param.SetAsInteger(1); }, true},
        {"set through the holder", [&] { holder.SetAsInteger(2); }, true},
        {"assigned through the holder", [&] { holder.Assign(other); }, true},
        {"set as text", [&] { holder.SetAsString(u"3"); }, true},
        {"set NULL", [&] { holder.SetNull(true); }, true},
        {"set NULL again", [&] { holder.SetNull(true); }, false},
        {"read", [&] { (void)holder.GetAsString(); (void)param.IsNull(); }, false},
        {"given a type", [&] { param.SetDataType(T::BigInt); }, true},
        {"loaded", [&] {
             TWDBMemoryStream stream(kCharSetUnicode);
             other.SaveToStream(stream);
             // Saving leaves the position behind the written data; without going back to 0 the
             // load would find nothing to read.
             stream.SetPosition(0);
             param.LoadFromStream(stream);
         }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared before each change, so the flag tells about this case alone and not about an
        // earlier one.
        param.SetWritten(false);
        c.Change();
        EXPECT_EQ(param.Written(), c.Writes);
    }
}

// A variable and a dynamic parameter take an assigned value exactly as a plain value of their
// declared type takes it, whatever the source: a value of their own fixed-size type (each
// kind of datum), NULL, another type (converted), a Decimal (rounded to the scale) and a text.
// The parameter is marked written every time.
TEST(EvaluatorValuesTest, VariablesAndDynamicParametersTakeValuesAsAPlainValueDoes) {
    struct TCase {
        const char* Name;
        T Target;
        int32_t Scale;
        T Source;
        std::function<void(TWDBValue&)> Fill;  // nothing: NULL
    };
    const TCase cases[] = {
        {"Boolean", T::Boolean, 0, T::Boolean, [](TWDBValue& v) { v.SetAsBoolean(true); }},
        {"SmallInt", T::SmallInt, 0, T::SmallInt, [](TWDBValue& v) { v.SetAsSmallInt(-7); }},
        {"Integer", T::Integer, 0, T::Integer, [](TWDBValue& v) { v.SetAsInteger(123456); }},
        {"BigInt", T::BigInt, 0, T::BigInt,
         [](TWDBValue& v) { v.SetAsLargeInt(-9000000000LL); }},
        {"Float", T::Float, 0, T::Float, [](TWDBValue& v) { v.SetAsFloat(2.5); }},
        {"Date", T::Date, 0, T::Date, [](TWDBValue& v) { v.SetAsDate(738000); }},
        {"Time", T::Time, 0, T::Time, [](TWDBValue& v) { v.SetAsTime(49510000); }},
        {"Timestamp", T::Timestamp, 0, T::Timestamp,
         [](TWDBValue& v) { v.SetAsTimestamp(63840000000000LL); }},
        {"NULL", T::BigInt, 0, T::BigInt, nullptr},
        {"Integer into BigInt", T::BigInt, 0, T::Integer, [](TWDBValue& v) { v.SetAsInteger(41); }},
        {"Float into Integer", T::Integer, 0, T::Float, [](TWDBValue& v) { v.SetAsFloat(3.0); }},
        {"Decimal rounded", T::Decimal, 1, T::Decimal,
         [](TWDBValue& v) {
             // The source keeps two decimal places and the target one, so the assignment has to
             // round. The expected text is not spelled out but taken from the plain value.
             v.SetScale(2);
             v.SetAsDecimal(12600);
         }},
        {"text into Integer", T::Integer, 0, T::Char, [](TWDBValue& v) { v.SetAsString(u"17"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWDBContainedValue source(kCharSetUnicode);
        source.SetDataType(c.Source);
        // An empty function converts to false; the source then keeps its type but stays NULL.
        if (c.Fill) {
            c.Fill(source);
        }
        // This plain value sets the standard: it has the target's type and scale and takes the
        // same source, so conversion and rounding rules need not be repeated in the table.
        TWDBContainedValue plain(kCharSetUnicode);
        plain.SetDataType(c.Target);
        plain.SetScale(c.Scale);
        // A NULL source must clear what the target held.
        const auto holdSomething = [&c](TWDBValue& value) {
            // Only the NULL case needs an old value. Without it the target would be NULL from the
            // start, and an assignment that did nothing would pass.
            if (!c.Fill) {
                value.SetAsInteger(1);
            }
        };
        holdSomething(plain);
        plain.Assign(source);

        TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
        TWDBExprTokenPtr variable(Named(tk::VariableName, u"v", c.Target));
        TWDBExprTokenPtr parameter(Named(tk::DynamicParameterDeclaration, u"P1", c.Target));
        parameter->SetSubKind(pm::InOut);
        for (TWDBExprToken* node : {variable.get(), parameter.get()}) {
            // Set on the node before the binding, so the holder is made from a complete
            // description and matches the scale of the plain value.
            node->SetScale(c.Scale);
            evaluator.BindTokenValue(node);
            TWDBValue& target = *TWDBExprEvaluator::TokenValue(node);
            holdSomething(target);
            auto* dynamic = dynamic_cast<TWDBDynamicParamValue*>(&target);
            if (dynamic != nullptr) {
                // holdSomething may just have marked the parameter as written. Clearing the flag
                // here leaves the assignment below as the only thing that can set it.
                dynamic->SetWritten(false);
            } else {
                // A target that is not a dynamic parameter must be a variable, so the loop is sure
                // to have covered both kinds of holder.
                EXPECT_NE(dynamic_cast<TWDBVariableValue*>(&target), nullptr);
            }
            target.Assign(source);
            // The target keeps its declared type whatever the source has: a Float 3.0 assigned to
            // an Integer leaves an Integer.
            EXPECT_EQ(target.DataType(), c.Target);
            EXPECT_EQ(target.IsNull(), plain.IsNull());
            // Comparing as text lets one check serve all the types in the table, and it also
            // covers the scale of the Decimal.
            EXPECT_EQ(U8(target.GetAsString()), U8(plain.GetAsString()));
            if (dynamic != nullptr) {
                EXPECT_TRUE(dynamic->Written());
            }
        }
    }
}

TEST(EvaluatorValuesTest, TriggerRowColumnsNeedTheirRow) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr oldRow(new TWDBExprToken(tk::RowIdentifier, 0));
    TWDBExprTokenPtr column(Named(tk::RowColumnReference, u"c", T::Integer));
    column->SetQualifierName(u"OldRow");
    column->SetReference(oldRow.get());
    // Columns are numbered from 0, so this one reads the first item of the row that is set further
    // down.
    column->SetNumber(0);
    TWDBEvaluatorContext source;
    source.RowOperation = 0;
    auto previous = evaluator.PushContext(source);
    // Binding works while the row is still absent; the error comes with the first access to the
    // value.
    evaluator.BindTokenValue(column.get());
    TWDBValue& value = *TWDBExprEvaluator::TokenValue(column.get());
    EXPECT_EQ(ErrorOf([&] { value.GetAsInteger(); }),
              "An error occurred with the row OldRow (The row value cannot be referenced in an "
              "INSERT operation)");
    // A whole-value copy reaches the column through the holder's native accesses: the same
    // error from either side of the copy.
    TWDBContainedValue copy(kCharSetUnicode);
    copy.SetDataType(T::Integer);
    copy.SetAsInteger(5);
    const std::string insertError =
        "An error occurred with the row OldRow (The row value cannot be referenced in an "
        "INSERT operation)";
    EXPECT_EQ(ErrorOf([&] { copy.Assign(value); }), insertError);
    EXPECT_EQ(ErrorOf([&] { value.Assign(copy); }), insertError);
    // The evaluator works on its own copy of the context, so the operation has to be changed there
    // and not in source. The new wording shows that the message is built at the time of the
    // access.
    evaluator.Context()->RowOperation = 7;
    // Even asking for NULL needs the row: an absent row is an error and does not count as NULL.
    EXPECT_EQ(ErrorOf([&] { value.IsNull(); }),
              "An error occurred with the row OldRow (The row value cannot be referenced in an "
              "All operation)");

    TWDBValues row(kCharSetUnicode);
    auto stored = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
    stored->SetDataType(T::Integer);
    stored->SetAsInteger(41);
    row.Add(std::move(stored));
    evaluator.BindTokenValue(oldRow.get());
    // Giving the row to the row's holder is enough. The column's holder was bound before and finds
    // the row without being bound again.
    dynamic_cast<TWDBRowVariableValue&>(*TWDBExprEvaluator::TokenValue(oldRow.get())).SetRow(&row);
    EXPECT_EQ(value.GetAsInteger(), 41);
    copy.Assign(value);
    EXPECT_EQ(copy.GetAsInteger(), 41);
    copy.SetAsInteger(42);
    // The assignment goes through to the row's own item, which turns from 41 into 42; no copy is
    // kept in the column's holder.
    value.Assign(copy);
    EXPECT_EQ(row.Item(0)->GetAsInteger(), 42);
    evaluator.PopContext(std::move(previous));
}

TEST(EvaluatorValuesTest, ColumnAndSelectColumnReferencesReadTheContextRows) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBValues row(kCharSetUnicode);
    TWDBSelectValues select(kCharSetUnicode);
    for (int32_t v : {10, 20}) {
        // The cast gives both pointers the same type, which the braced list needs.
        for (TWDBValues* list : {&row, static_cast<TWDBValues*>(&select)}) {
            auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
            value->SetDataType(T::Integer);
            // The select values are one higher, so the row holds 10, 20 and the select list 11,
            // 21. A holder that reads the wrong list is caught by its number.
            value->SetAsInteger(list == &row ? v : v + 1);
            list->Add(std::move(value));
        }
    }
    TWDBEvaluatorContext source;
    source.CurrentRow = &row;
    source.SelectValues = &select;
    auto previous = evaluator.PushContext(source);

    TWDBExprTokenPtr column(Named(tk::ColumnReference, u"b", T::Integer));
    column->SetNumber(1);
    TWDBExprTokenPtr selectColumn(Named(tk::SelectColumn, u"x", T::Integer));
    // Select column 0 reads entry 1 of the select values, which is why 21 and not 11 is expected
    // below; entry 0 belongs to no select column. Row columns have no such shift: number 1 is the
    // 20.
    selectColumn->SetNumber(0);
    TWDBExprTokenPtr orderBy(Named(tk::SelectColumnReference, u"x", T::Integer));
    orderBy->SetReference(selectColumn.get());
    evaluator.Evaluate(column.get());
    // Only the reference is evaluated; it has to reach the value through the select column it
    // refers to.
    evaluator.Evaluate(orderBy.get());
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(column.get())->GetAsInteger(), 20);
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(orderBy.get())->GetAsInteger(), 21);
    evaluator.PopContext(std::move(previous));
}

TEST(EvaluatorValuesTest, RowValuesCompareItemByItem) {
    auto row = [](std::initializer_list<const char16_t*> items) {
        auto* node = new TWDBExprToken(tk::RowValue, 0);
        for (const char16_t* item : items) {
            node->AddItem(Int(item));
        }
        return node;
    };
    // The tree takes over both rows, and each comparison gets its own evaluator. The result is
    // returned as a bool, since the holder is gone when the lambda ends.
    auto compare = [&](uint16_t code, TWDBExprToken* left, TWDBExprToken* right) {
        TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
        TWDBExprTokenPtr tree(Typed(new TWDBExprToken(tk::BinaryOperator, code), T::Boolean));
        tree->SetLeft(left);
        tree->SetRight(right);
        evaluator.Evaluate(tree.get());
        return TWDBExprEvaluator::TokenValue(tree.get())->GetAsBoolean();
    };
    EXPECT_TRUE(compare(op::Equal, row({u"1", u"2"}), row({u"1", u"2"})));
    EXPECT_FALSE(compare(op::Equal, row({u"1", u"2"}), row({u"1", u"3"})));
    // The first items are equal, so the second pair decides: 2 is less than 3.
    EXPECT_TRUE(compare(op::Less, row({u"1", u"2"}), row({u"1", u"3"})));
    // Only the left row's items are paired with the other's.
    EXPECT_TRUE(compare(op::Equal, row({u"1"}), row({u"1", u"9"})));
}

TEST(EvaluatorValuesTest, AggregateValuesStaySortedAndDistinct) {
    TWDBAggregateValues list(kCharSetUnicode);
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Integer);
    int added = 0;
    for (int32_t v : {3, 1, 3, 2, 1}) {
        value.SetAsInteger(v);
        // With true, a value already in the list is refused and AddValue returns false: 3, 1 and 2
        // go in, the second 3 and the second 1 do not, which makes 3.
        added += list.AddValue(value, true) ? 1 : 0;
    }
    EXPECT_EQ(added, 3);
    EXPECT_EQ(U8(list.GetText(u",")), "1,2,3");
    for (int32_t v : {3, 1}) {
        value.SetAsInteger(v);
        // With false, duplicates are kept and go next to their equals, so the list grows from
        // 1,2,3 to 1,1,2,3,3.
        list.AddValue(value, false);
    }
    EXPECT_EQ(U8(list.GetText(u",")), "1,1,2,3,3");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Select values whose result row the test moves, as the query manager does per group.
class TGroupedSelectValues : public TWDBSelectValues {
public:
    using TWDBSelectValues::TWDBSelectValues;
    // The test moves to the next group by changing RowCount alone; RowNumber stays at 0.
    int32_t RowNumber = 0;
    int32_t RowCount = 0;
    int32_t ResultRowNumber() const override { return RowNumber; }
    int32_t ResultRowCount() const override { return RowCount; }
};

TEST(EvaluatorValuesTest, DistinctListStartsAfreshForEachGroup) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TGroupedSelectValues select(kCharSetUnicode);
    // A placeholder: select column 0 uses entry 1, so the Integer that receives the count has to
    // be added second.
    select.Add(std::make_unique<TWDBContainedValue>(kCharSetUnicode));  // entry 0
    auto result = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
    result->SetDataType(T::Integer);
    select.Add(std::move(result));
    TWDBEvaluatorContext source;
    source.SelectValues = &select;
    auto previous = evaluator.PushContext(source);

    // COUNT(DISTINCT x) held by select column 0.
    TWDBExprTokenPtr selectColumn(Named(tk::SelectColumn, u"n", T::Integer));
    selectColumn->SetNumber(0);
    auto* count = Typed(new TWDBExprToken(tk::FunctionCall, fn::Count), T::Integer);
    selectColumn->AddItem(count);
    // The call must already hang below its select column when it is bound, because its holder
    // keeps the result in that column's entry.
    evaluator.BindTokenValue(count);
    auto& aggregate =
        dynamic_cast<TWDBAggregateFunctionReferenceValue&>(*TWDBExprEvaluator::TokenValue(count));

    TWDBContainedValue x(kCharSetUnicode);
    x.SetDataType(T::Integer);
    // Runs one group the way a grouped query would: the result is cleared, then the count rises
    // only for values the distinct list accepts.
    auto countGroup = [&](std::initializer_list<int32_t> values) {
        int32_t n = 0;
        aggregate.SetNull(true);  // the group starts
        for (int32_t v : values) {
            x.SetAsInteger(v);
            if (aggregate.AddDistinctValue(x, true)) {
                aggregate.SetAsInteger(++n);
            }
        }
        return n;
    };
    // The values 1, 1, 2 give 1, a refused duplicate, and 2.
    EXPECT_EQ(countGroup({1, 1, 2}), 2);
    select.RowCount = 1;  // the next group is the next result row
    // If the first group's list were still in use, 1 would be refused both times and the count
    // would be 0.
    EXPECT_EQ(countGroup({1, 1}), 1);
    // The 2 of the first group must be gone as well, not just the count.
    EXPECT_EQ(U8(aggregate.GetDistinctText(u",")), "1");
    evaluator.PopContext(std::move(previous));
}

}  // namespace
}  // namespace wrendb::test
