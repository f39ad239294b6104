/*
 * These tests check the list of user-defined functions: how it is packed into fixed-size byte
 * records for the engine, how functions of one name share a declaration, and when changes are
 * refused. The first two use lists without an engine, where errors surface only in
 * BuildDeclarations. The last uses the shared engine's own list and restores the engine's state
 * afterwards.
 */
#include "engines/tarn/components/tarn_functions.h"

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tests/components_fixture.h"

namespace tarn {
namespace {

using platform::TFieldType;
using testing::MessageOf;

TEST(TarnFunctionsTest, DeclarationRecordOfAMemoFunctionWithOneIntegerParameter) {
    TTarnFunctions functions(nullptr);
    TTarnFunction& f = functions.AddFunction();
    f.SetName(u"Shout");
    f.SetResultType(TFieldType::ftMemo);
    f.Params().AddParam(TFieldType::ftInteger);
    TTarnFunction& g = functions.AddFunction();
    g.SetName(u"Pic");
    g.SetResultType(TFieldType::ftGraphic);
    g.Params().AddParam(TFieldType::ftTypedBinary);
    g.Params().AddParam(TFieldType::ftCurrency);

    const std::vector<TFunctionDeclaration> decls = functions.BuildDeclarations();
    ASSERT_EQ(decls.size(), 2u);
    // Zero-filled and then compared as a whole, so bytes that are not set here must be zero in the
    // built record as well.
    TFunctionDeclaration want{};
    // A record holds the name's length and characters, the result's type and subtype at 129 and
    // 130, the parameter count at 131, then a type and subtype pair for each parameter. Parameter
    // i, from 0, starts at 132 + 2 * i, so the second one is read at 134 and 135 below.
    want[0] = 5;
    std::copy_n("Shout", 5, want.begin() + 1);
    want[129] = 3;
    want[130] = 22;
    want[131] = 1;
    want[132] = 6;
    EXPECT_EQ(decls[0], want);
    EXPECT_EQ(decls[1][129], 3);
    EXPECT_EQ(decls[1][130], 26);
    EXPECT_EQ(decls[1][131], 2);
    EXPECT_EQ(decls[1][132], 3);  // every BLOB-like type is a BLOB to the engine
    EXPECT_EQ(decls[1][134], 7);
    EXPECT_EQ(decls[1][135], 21);
}

TEST(TarnFunctionsTest, SameNameIsOneFunctionAndLookupsAndRefusals) {
    TTarnFunctions functions(nullptr);
    TTarnFunction& first = functions.AddFunction();
    first.SetName(u"F");
    first.SetResultType(TFieldType::ftInteger);
    TTarnFunction& second = functions.AddFunction();
    second.SetName(u"f");
    // second is now called "f", yet the lookup gives first: names match regardless of case and the
    // earlier function stands for both, so second also reports the integer result type.
    EXPECT_EQ(functions.FindFunction(u"f"), &first);
    EXPECT_EQ(&functions.Items(1), &first);
    EXPECT_EQ(second.ResultType(), TFieldType::ftInteger);
    EXPECT_EQ(MessageOf([&] { functions.FunctionByName(u"g"); }), u"Function 'g' not found");

    TTarnFunctions bad(nullptr);
    TTarnFunction& h = bad.AddFunction();
    h.SetName(u"h");
    // The faults of one function are mended step by step. A missing result type is reported before
    // the parameters are looked at.
    EXPECT_EQ(MessageOf([&] { bad.BuildDeclarations(); }),
              u"No function result type for function 'h'");
    h.SetResultType(TFieldType::ftString);
    h.Params().AddParam(TFieldType::ftUnknown);
    EXPECT_EQ(MessageOf([&] { bad.BuildDeclarations(); }),
              u"Function parameter data type missing for function 'h'");
    h.Params().Items(0).SetDataType(TFieldType::ftInteger);
    // Counts from 1 because one parameter is already there; the loop fills the list exactly to the
    // limit, and the next addition goes over it.
    for (int i = 1; i < kMaxFunctionParams; ++i) {
        h.Params().AddParam(TFieldType::ftInteger);
    }
    EXPECT_EQ(bad.BuildDeclarations()[0][131], kMaxFunctionParams);
    h.Params().AddParam(TFieldType::ftInteger);
    EXPECT_EQ(MessageOf([&] { bad.BuildDeclarations(); }), u"Too many parameters for function 'h'");
}

TEST(TarnFunctionsTest, ChangesOnAnActiveEngineRaiseExceptWhileLoading) {
    TTarnEngine& e = *EngineComponent();
    // Earlier tests may have left the engine running.
    const bool wasActive = e.Active();
    // The engine must be stopped before the function can be added, since an active one refuses
    // changes to its list.
    e.SetActive(false);
    TTarnFunctions& functions = e.Functions();
    TTarnFunction& f = functions.AddFunction();
    f.SetName(u"Twice");
    f.SetResultType(TFieldType::ftInteger);
    e.SetActive(true);
    const std::u16string active = u"Cannot perform this operation when the engine is active";
    EXPECT_EQ(MessageOf([&] { f.SetName(u"Thrice"); }), active);
    EXPECT_EQ(MessageOf([&] { f.SetResultType(TFieldType::ftFloat); }), active);
    EXPECT_EQ(MessageOf([&] { f.Params().AddParam(TFieldType::ftInteger); }), active);
    EXPECT_EQ(MessageOf([&] { functions.AddFunction(); }), active);
    TTarnFunctions copy(nullptr);
    EXPECT_EQ(MessageOf([&] { functions.Assign(copy); }), active);
    // An equal value is no change.
    f.SetName(u"Twice");
    // In the loading state the setter skips the refusal, so the name changes although the engine
    // is still active. The state is cleared right after.
    e.SetComponentState(platform::TComponentState{platform::TComponentStateItem::csLoading});
    f.SetName(u"Thrice");
    e.SetComponentState(platform::TComponentState{});
    e.SetActive(false);
    EXPECT_EQ(f.Name(), u"Thrice");
    // The list belongs to the shared engine, so it is emptied for the tests that follow, and only
    // once the engine has been stopped.
    functions.Clear();
    e.SetActive(wasActive);
}

}  // namespace
}  // namespace tarn
