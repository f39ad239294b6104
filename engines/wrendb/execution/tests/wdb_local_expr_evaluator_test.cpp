// The local evaluator: contexts, set-aside holders, the statement handler table with its
// dispatchers, routine arguments and the functions that read the execution's state.

#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"

#include <gtest/gtest.h>

#include <functional>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "platform/text/unicode.h"

namespace wrendb::test {
namespace {

using T = TWDBDataType;

// The tests drive the local evaluator directly, without a query around it. Execution state is
// handed over by pushing a context, which the evaluator copies, and ends when the caller pops it
// again, innermost first. Within a context, trees are evaluated and their results read from the
// holders on the nodes, while statements go through a handler table in which an evaluator can
// replace entries for itself. The last test joins the evaluator to the validater by running a
// validated filter over changing rows.
TWDBExprToken* Call(uint16_t id, T type) {
    auto* node = new TWDBExprToken(tk::FunctionCall, id);
    node->SetDataType(static_cast<int32_t>(type));
    return node;
}

// Evaluates the node on each call, so a changed context shows in the next result. NULL gets a text
// of its own, which keeps it apart from an empty string.
std::string Text(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
    evaluator.Evaluate(node);
    const TWDBValue& value = *TWDBExprEvaluator::TokenValue(node);
    return value.IsNull() ? "NULL" : platform::text::U8(value.GetAsString());
}

TEST(LocalExprEvaluatorTest, NestedContextsRestoreTheirCallers) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    EXPECT_EQ(evaluator.Context(), nullptr);
    TWDBEvaluatorContext first;
    first.RowOperation = 1;
    TWDBEvaluatorContext second;
    second.RowOperation = 2;
    // PushContext hands back the context that was current until now. The caller has to keep it and
    // return it to PopContext, in the reverse order of the pushes.
    auto beforeFirst = evaluator.PushContext(first);
    // Set after the push, so it can only come back further down if the evaluator keeps this very
    // context while the second one runs.
    evaluator.Context()->Aborted = true;
    auto beforeSecond = evaluator.PushContext(second);
    EXPECT_EQ(evaluator.Context()->RowOperation, 2);
    // A nested context starts from its own source and does not inherit the flag of its caller.
    EXPECT_FALSE(evaluator.Context()->Aborted);
    evaluator.PopContext(std::move(beforeSecond));
    ASSERT_NE(evaluator.Context(), nullptr);
    EXPECT_EQ(evaluator.Context()->RowOperation, 1);
    EXPECT_TRUE(evaluator.Context()->Aborted);
    evaluator.PopContext(std::move(beforeFirst));
    EXPECT_EQ(evaluator.Context(), nullptr);
    // The caller's own context is never changed by the evaluator's copy.
    EXPECT_FALSE(first.Aborted);
    // Ended contexts are used again: nothing of an earlier execution's state stays in them.
    const EWDBException pending(kErrorStatement, u"x");
    // A context can only be used again after it has been popped, so leftovers could show from the
    // second round on. The inner context is checked each time because its source sets none of
    // these fields.
    for (int32_t run = 0; run < 3; ++run) {
        auto outer = evaluator.PushContext(first);
        evaluator.Context()->Aborted = true;
        evaluator.Context()->RetryRequested = true;
        // The context keeps only the address, so the exception is declared outside the loop and
        // outlives each use.
        evaluator.Context()->CurrentException = &pending;
        evaluator.Context()->OnStep = [](TWDBExprToken*, const std::exception*) {};
        auto inner = evaluator.PushContext(second);
        EXPECT_FALSE(evaluator.Context()->Aborted);
        EXPECT_FALSE(evaluator.Context()->RetryRequested);
        EXPECT_EQ(evaluator.Context()->CurrentException, nullptr);
        EXPECT_FALSE(evaluator.Context()->OnStep);
        EXPECT_EQ(evaluator.Context()->RowOperation, 2);
        evaluator.PopContext(std::move(inner));
        EXPECT_TRUE(evaluator.Context()->Aborted);
        evaluator.PopContext(std::move(outer));
    }
}

TEST(LocalExprEvaluatorTest, SetAsideHoldersComeBackInOrder) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr node(Call(fn::Pi, T::Float));
    evaluator.PopTokenValue(node.get());  // nothing set aside: nothing happens
    EXPECT_EQ(node->Value(), nullptr);
    evaluator.Evaluate(node.get());
    TWDBBoundObject* outer = node->Value();
    // Takes the holder off the node and sets it aside, so the next evaluation has to create a
    // second one.
    evaluator.PushTokenValue(node.get());
    EXPECT_EQ(node->Value(), nullptr);
    evaluator.Evaluate(node.get());
    // Comparing addresses is reliable here: the first holder is still alive while set aside, so
    // the new one cannot have been given the same memory.
    EXPECT_NE(node->Value(), outer);
    evaluator.PopTokenValue(node.get());
    EXPECT_EQ(node->Value(), outer);
    // Nothing is set aside any more, so this call must leave the restored holder in place and not
    // clear it.
    evaluator.PopTokenValue(node.get());
    EXPECT_EQ(node->Value(), outer);
}

TEST(LocalExprEvaluatorTest, DispatchersReachTheEntryOfTheObjectKind) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    int created = 0;
    // The entry for creating an object of a given kind sits at 257 + kind - 1, so kind 1 would be
    // at 257 and kind 2 at 258. The statement itself carries only st::Create and the kind in its
    // options; the dispatcher works out the entry.
    evaluator.SetStatementHandler(257 + ok::Table - 1, [&](TWDBExprToken*) -> TWDBExprToken* {
        ++created;
        return nullptr;
    });
    TWDBExprTokenPtr createTable(new TWDBExprToken(tk::Statement, st::Create));
    createTable->SetOptions(ok::Table);
    TWDBExprToken* flow = nullptr;
    EXPECT_TRUE(evaluator.RunStatementHandler(createTable.get(), flow));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(flow, nullptr);
    // CREATE of a kind without a handler is refused, never passed over as done; an id without
    // an entry is reported.
    createTable->SetOptions(ok::View);
    // The dispatcher for CREATE is found, but there is no usable entry behind it for this kind,
    // and that raises a statement error. A statement id without an entry, such as the INSERT
    // below, only returns false.
    testing::ExpectWDBError([&] { evaluator.RunStatementHandler(createTable.get(), flow); },
                            kErrorStatement);
    EXPECT_EQ(created, 1);
    TWDBExprTokenPtr insert(new TWDBExprToken(tk::Statement, st::Insert));
    EXPECT_FALSE(evaluator.RunStatementHandler(insert.get(), flow));
    // These ids stand for statements that work on several kinds of object, and a new evaluator has
    // an entry for each of them without any set-up.
    for (uint16_t id :
         {st::Alter, st::Create, st::Disable, st::Drop, st::Enable, st::Rename, st::Reset}) {
        EXPECT_TRUE(evaluator.HasStatementHandler(id)) << id;
    }
    EXPECT_FALSE(evaluator.HasStatementHandler(psm::Declare));
    // The handler put over an entry is the evaluator's own: another evaluator, sharing the
    // process's table, runs the table's CREATE TABLE (which wants a database: 900).
    TWDBLocalExprEvaluator other(kCharSetUnicode, true);
    createTable->SetOptions(ok::Table);
    // The counter staying at 1 shows that the replaced handler did not run, and the error shows
    // that the shared one did.
    testing::ExpectWDBError([&] { other.RunStatementHandler(createTable.get(), flow); },
                            kErrorStatement);
    EXPECT_EQ(created, 1);
}

TEST(LocalExprEvaluatorTest, StepHookSeesStatementsAndFailures) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    evaluator.DoStep(nullptr, nullptr);  // no context: nothing
    TWDBEvaluatorContext source;
    int steps = 0;
    int failures = 0;
    // One hook serves both cases: without an exception it reports a step, with one a failure.
    source.OnStep = [&](TWDBExprToken*, const std::exception* e) {
        ++(e != nullptr ? failures : steps);
    };
    auto previous = evaluator.PushContext(source);
    // The pushed copy keeps its hook when the source's changes afterwards.
    source.OnStep = std::function<void(TWDBExprToken*, const std::exception*)>();
    EXPECT_FALSE(source.OnStep) << "an empty function sets no hook";
    TWDBExprTokenPtr node(new TWDBExprToken(tk::PSMStatement, psm::Set));
    // The node is only passed on to the hook; DoStep does not run the statement, so an empty SET
    // is enough.
    evaluator.DoStep(node.get(), nullptr);
    const EWDBException error(kErrorValue, u"x");
    evaluator.DoStep(node.get(), &error);
    // Exactly one of each also shows that the first call, made without a context, was not saved up
    // for later.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(failures, 1);
    evaluator.PopContext(std::move(previous));
}

TEST(LocalExprEvaluatorTest, FunctionsReadTheExecutionState) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprTokenPtr code(Call(fn::ErrorCode, T::Integer));
    TWDBExprTokenPtr message(Call(fn::ErrorMsg, T::Char));
    TWDBExprTokenPtr operation(Call(fn::Operation, T::Char));
    TWDBExprTokenPtr aborted(Call(fn::Aborted, T::Boolean));
    TWDBExprTokenPtr version(Call(fn::CurrentVersion, T::Decimal));
    // The version is a Decimal, so the scale on the node decides how many places appear in its
    // text: two for 2.17.
    version->SetScale(2);
    // Without a context these functions do not fail but give neutral answers: code 0, an empty
    // message and FALSE.
    EXPECT_EQ(Text(evaluator, code.get()), "0");
    EXPECT_EQ(Text(evaluator, message.get()), "");
    EXPECT_EQ(Text(evaluator, aborted.get()), "FALSE");
    EXPECT_EQ(Text(evaluator, version.get()), "2.17");

    const EWDBException handled(kErrorConstraint, u"The value is missing");
    TWDBEvaluatorContext source;
    source.CurrentException = &handled;
    source.RowOperation = 1;
    source.Aborted = true;
    auto previous = evaluator.PushContext(source);
    // The code and the message both come from the exception in the context, and the code is
    // returned as its plain number.
    EXPECT_EQ(Text(evaluator, code.get()), "1004");
    EXPECT_EQ(Text(evaluator, message.get()), "The value is missing");
    // The operation number is turned into a word: 1 reads as Update.
    EXPECT_EQ(Text(evaluator, operation.get()), "Update");
    EXPECT_EQ(Text(evaluator, aborted.get()), "TRUE");
    evaluator.PopContext(std::move(previous));
}

TEST(LocalExprEvaluatorTest, ArgumentsGoInAndComeBack) {
    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBParamValues parameters(kCharSetUnicode);
    const TWDBParamKind kinds[] = {TWDBParamKind::Input, TWDBParamKind::Output,
                                   TWDBParamKind::InputOutput};
    for (TWDBParamKind kind : kinds) {
        auto param = std::make_unique<TWDBParamValue>(kCharSetUnicode);
        param->SetParamKind(kind);
        parameters.Add(std::move(param));
    }
    // Two arguments for three parameters: the last one is left without an argument to see what it
    // receives.
    TWDBExprTokenPtr arguments(new TWDBExprToken(tk::List, 0));
    for (const char16_t* text : {u"5", u"6"}) {
        auto* constant = new TWDBExprToken(tk::Constant, 0);
        constant->SetText(text);
        constant->SetLiteralType(static_cast<int32_t>(T::Integer), 0, 0);
        arguments->AddItem(constant);
    }
    // Has to come first, because AssignArguments takes the values from the holders this call
    // creates.
    evaluator.EvaluateArguments(arguments.get());
    evaluator.AssignArguments(arguments.get(), parameters);
    EXPECT_EQ(parameters.Param(0).GetAsInteger(), 5);
    // The parameters were created without a type, so the Integer was taken over from the argument.
    EXPECT_EQ(parameters.Param(0).DataType(), T::Integer);
    EXPECT_TRUE(parameters.Param(1).IsNull());  // OUT: left as it is
    EXPECT_TRUE(parameters.Param(2).IsNull());  // no argument: NULL

    parameters.Param(1).SetDataType(T::Integer);
    // Plays the part of a routine that sets its output parameter before it returns.
    parameters.Param(1).SetAsInteger(60);
    evaluator.CopyBackArguments(arguments.get(), parameters);
    // The output value replaces the argument's 6 with 60, while the input argument beside it keeps
    // its 5: values are copied back only where the parameter's kind allows it.
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(arguments->Item(1))->GetAsInteger(), 60);
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(arguments->Item(0))->GetAsInteger(), 5);
}

// A filter over the test catalog's table t, validated, then evaluated by the local evaluator
// against the context's current row: the column references read the row itself.
TEST(LocalExprEvaluatorTest, ValidatedFilterReadsTheCurrentRow) {
    TValidaterFixture fixture(true);
    TWDBValues row(kCharSetUnicode);
    const TTestTable& table = *fixture.Catalog.FindTable(u"t");
    // The row gets one value for each catalog column, in the same order, since the validated
    // column references find their values by position.
    for (const TTestColumn& column : table.Columns) {
        auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
        value->SetDataType(static_cast<T>(column.DataType));
        value->SetSubType(column.SubType);
        value->SetLength(column.Length);
        value->SetScale(column.Scale);
        row.Add(std::move(value));
    }
    // Looks the position up by name, so the test does not depend on where the catalog places a
    // column. The reference leads into the row itself, and setting it changes what the filters
    // read.
    auto column = [&](std::u16string_view name) -> TWDBValue& {
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            if (table.Columns[i].Name == name) {
                return *row.Item(static_cast<int32_t>(i));
            }
        }
        // A misspelt name stops the test here, so that no value is written to a wrong column.
        throw std::runtime_error("no such column");
    };
    auto filter = fixture.Expression("a * 2 + LENGTH(b) = 7 AND b LIKE 'a%' AND name IS NULL", true,
                                     static_cast<int32_t>(T::Boolean));
    // Has no IS NULL test of its own, so it shows how a comparison with a NULL column comes out.
    auto nulls = fixture.Expression("name = 'x'", true, static_cast<int32_t>(T::Boolean));

    TWDBLocalExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBEvaluatorContext source;
    source.CurrentRow = &row;
    auto previous = evaluator.PushContext(source);
    auto evaluate = [&](TWDBExprToken* root) {
        evaluator.Evaluate(root);
        const TWDBValue& value = *TWDBExprEvaluator::TokenValue(root);
        return value.IsNull() ? std::string("NULL") : platform::text::U8(value.GetAsString());
    };
    column(u"a").SetAsInteger(2);
    column(u"b").SetAsString(u"abc");
    // With a = 2 and b = "abc" the sum is 2 * 2 + 3 = 7, b starts with a, and name has not been
    // set, so all three conditions hold.
    EXPECT_EQ(evaluate(filter->Token()), "TRUE");
    // Comparing NULL with 'x' gives NULL and not FALSE.
    EXPECT_EQ(evaluate(nulls->Token()), "NULL");
    // The next row: the same tree, the holders unchanged, the new values read.
    column(u"a").SetAsInteger(3);
    // Now 3 * 2 + 3 = 9, so the first condition fails. No binding was repeated, which shows that
    // the new value is read from the row at each evaluation.
    EXPECT_EQ(evaluate(filter->Token()), "FALSE");
    column(u"b").SetAsString(u"a");
    column(u"a").SetAsInteger(3);
    // The shorter text brings the sum back to 3 * 2 + 1 = 7, and "a" alone still matches 'a%'.
    EXPECT_EQ(evaluate(filter->Token()), "TRUE");
    column(u"name").SetAsString(u"x");
    // The sum is still 7, but name is no longer NULL. The same change turns the other filter from
    // NULL to TRUE.
    EXPECT_EQ(evaluate(filter->Token()), "FALSE");
    EXPECT_EQ(evaluate(nulls->Token()), "TRUE");
    evaluator.PopContext(std::move(previous));
}

}  // namespace
}  // namespace wrendb::test
