/*
 * Checks the field, index and parameter collections of the data layer together with the error
 * texts they raise. The tests fill a collection, with or without an owning data set, and compare
 * what lookups, conversions and failed calls give back. An owner matters because its name goes in
 * front of the message, as in "T: Field name missing". Field definitions are followed on to the
 * live fields they create in a data set, and parameters are followed to and from the fields of an
 * inserted record.
 */
#include <gtest/gtest.h>

#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/data/index_def.h"
#include "platform/data/numeric_field.h"
#include "platform/data/param.h"
#include "platform/data/tests/memory_data_set.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

// Gives back the text of a raised Exception, or "(no error)" when the action returns normally, so
// an error that fails to appear shows up as a text mismatch. Exceptions of other types pass
// through to the test framework.
std::u16string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

TEST(DatabaseErrorTest, TextsAndComponentPrefix) {
    // The two %s markers take the arguments in order, and %% comes out as one percent sign.
    EXPECT_EQ(FormatMessage(u"'%s' and '%s' 100%%", {u"a", u"b"}), u"'a' and 'b' 100%");
    testing::TMemoryDataSet named({});
    named.SetName(u"Table1");
    EXPECT_EQ(MessageOf([&] { DatabaseError(dbtext::SDataSetOpen, &named); }),
              u"Table1: Cannot perform this operation on an open dataset");
    // No component is passed here, so the text has no prefix.
    EXPECT_EQ(MessageOf([] { DatabaseErrorFmt(dbtext::SFieldNotFound, {u"X"}); }),
              u"Field 'X' not found");
    const EUpdateError update(u"Key violation", u"Table1", 9729, 0);
    // Reading through the base reference shows that code catching EDatabaseError gets the plain
    // text; the code 9729 is kept apart from it.
    const EDatabaseError& base = update;
    EXPECT_EQ(base.Message(), u"Key violation");
    EXPECT_EQ(update.ErrorCode(), 9729);
}

TEST(FieldDefsTest, AddFindAndCreateFields) {
    testing::TMemoryDataSet d({});
    d.SetName(u"T");
    TFieldDefs& defs = d.FieldDefs();
    TFieldDef& name = defs.Add(u"Name", TFieldType::ftString, 30, true);
    defs.Add(u"Amount", TFieldType::ftBCD, 2);
    EXPECT_EQ(name.FieldNo(), 1);
    EXPECT_TRUE(name.Required());
    EXPECT_TRUE(name.Attributes().Contains(TFieldAttribute::faRequired));
    // Lookup ignores case and gives the stored definition itself, not a copy, hence the comparison
    // of addresses.
    EXPECT_EQ(&defs.Find(u"NAME"), &name);
    // The empty name is refused before an entry stays behind: the count is still 2, for Name and
    // Amount.
    EXPECT_EQ(MessageOf([&] { defs.Add(u"", TFieldType::ftInteger); }), u"T: Field name missing");
    EXPECT_EQ(defs.Count(), 2);
    EXPECT_EQ(MessageOf([&] { defs.Find(u"Nope"); }), u"T: Field 'Nope' not found");
    TField& field = name.CreateField(d);
    EXPECT_EQ(field.DataType(), TFieldType::ftString);
    EXPECT_EQ(field.Size(), 30);
    EXPECT_TRUE(field.Required());
    EXPECT_EQ(MessageOf([&] { defs.Items(1).CreateField(d).SetSize(33); }), u"Invalid field size");
    // A size on a fixed-size type is ignored when the field is made.
    EXPECT_EQ(defs.Add(u"N", TFieldType::ftInteger, 4).CreateField(d).Size(), 0);
    // The copy has no owner, yet Assign brings over the size of an entry as well as its type.
    TFieldDefs copy(nullptr);
    copy.Assign(defs);
    EXPECT_EQ(copy.Items(1).DataType(), TFieldType::ftBCD);
    EXPECT_EQ(copy.Items(1).Size(), 2);
    // A type that is not set and a type without a field class both fail, but with different texts.
    EXPECT_EQ(MessageOf([] { CreateFieldForType(TFieldType::ftUnknown, u"U"); }),
              u"Field 'U' is of an unknown type");
    EXPECT_EQ(MessageOf([] { CreateFieldForType(TFieldType::ftADT, u"A"); }),
              u"Field 'A' is of an unsupported type");
}

// A data set with field classes of its own gets them for the fields its definitions make.
class TOwnFieldsDataSet : public testing::TMemoryDataSet {
public:
    using TMemoryDataSet::TMemoryDataSet;
    class TOwnIntegerField : public TIntegerField {};

protected:
    // Swaps the class for integers and leaves other types to the base. The integer branch does not
    // use the name, so the code that calls this has to set it; the test below proves that by
    // reading N from the new field.
    std::unique_ptr<TField> CreateFieldObject(TFieldType type, std::u16string_view name) override {
        if (type == TFieldType::ftInteger)
            return std::make_unique<TOwnIntegerField>();
        return TMemoryDataSet::CreateFieldObject(type, name);
    }
};

TEST(FieldDefsTest, DefinitionsMakeTheDataSetsOwnFieldClasses) {
    TOwnFieldsDataSet d(std::vector<testing::MemoryColumn>{});
    TFieldDefs& defs = d.FieldDefs();
    TField& number = defs.Add(u"N", TFieldType::ftInteger).CreateField(d);
    TField& text = defs.Add(u"S", TFieldType::ftString, 10).CreateField(d);
    EXPECT_NE(dynamic_cast<TOwnFieldsDataSet::TOwnIntegerField*>(&number), nullptr);
    EXPECT_EQ(number.FieldName(), u"N");
    // The string definition takes the base branch and still keeps its size of 10.
    EXPECT_EQ(dynamic_cast<TOwnFieldsDataSet::TOwnIntegerField*>(&text), nullptr);
    EXPECT_EQ(text.Size(), 10);
}

TEST(FieldDefsTest, CollectionUpdatesAreBatched) {
    TFieldDefs defs(nullptr);
    int updates = 0;
    defs.OnUpdate = [&](TDefCollection&) { ++updates; };
    defs.Add(u"A", TFieldType::ftInteger);
    EXPECT_EQ(updates, 1);
    // Changes between BeginUpdate and EndUpdate are gathered into one notification: the Add and
    // the rename leave the counter at 1, and EndUpdate takes it to 2.
    defs.BeginUpdate();
    defs.Add(u"B", TFieldType::ftInteger);
    defs.Items(0).SetName(u"A2");
    EXPECT_EQ(updates, 1);
    defs.EndUpdate();
    EXPECT_EQ(updates, 2);
    // Moves B to the front, turning the order A2, B into B, A2.
    defs.Items(1).SetIndex(0);
    EXPECT_EQ(defs.Items(0).Name(), u"B");
    EXPECT_THROW(defs.Item(5), EDatabaseError);
}

TEST(IndexDefsTest, FindsIndexesForFields) {
    TIndexDefs defs(nullptr);
    using enum TIndexOption;
    defs.Add(u"ByNameX", u"NameX", TIndexOptions{});
    defs.Add(u"ByNameDate", u"Name;Date", TIndexOptions{});
    defs.Add(u"Primary", u"ID", TIndexOptions{ixPrimary, ixUnique});
    defs.Add(u"Desc", u"City", TIndexOptions{ixDescending});
    defs.Add(u"CaseIns", u"City;Zip", TIndexOptions{ixCaseInsensitive});
    // An index fits when its field list starts with the whole names asked for. ByNameX comes
    // first, but NameX is another field, so Name finds ByNameDate through "Name;Date".
    EXPECT_EQ(defs.GetIndexForFields(u"Name", false)->Name(), u"ByNameDate");
    EXPECT_EQ(defs.GetIndexForFields(u"id", false)->Name(), u"Primary");
    EXPECT_EQ(defs.GetIndexForFields(u"City", false)->Name(), u"CaseIns");  // Desc skipped
    // With true the index must be case-insensitive, which rules out ByNameDate.
    EXPECT_EQ(defs.GetIndexForFields(u"Name", true), nullptr);
    // Zip stands second in "City;Zip", so that index does not fit. FindIndexForFields raises an
    // error where GetIndexForFields returns null.
    EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields(u"Zip"); }), u"No index for fields 'Zip'");
    // Names that differ just in case count as duplicates.
    EXPECT_EQ(MessageOf([&] { defs.Add(u"primary", u"X", TIndexOptions{}); }),
              u"Duplicate index name 'primary'");
    EXPECT_EQ(MessageOf([&] { defs.Find(u"Nope"); }), u"Index 'Nope' not found");
    bool refreshed = false;
    defs.OnRefresh = [&](TIndexDefs&) { refreshed = true; };
    defs.Update();
    EXPECT_TRUE(refreshed);
    EXPECT_TRUE(defs.Updated());
}

TEST(ParamsTest, ValuesTypesAndBinding) {
    TParams params;
    TParam& a = params.CreateParam(TFieldType::ftUnknown, u"a", TParamType::ptInput);
    EXPECT_FALSE(a.Bound());
    EXPECT_TRUE(a.IsNull());
    struct Case {
        Variant value;
        TFieldType type;
    };
    // The type an untyped parameter takes from its value. Narrow integers widen, so a byte gives
    // ftSmallint, and currency gives ftBCD; a byte array leaves the type unknown.
    const Case cases[] = {
        {Variant::FromByte(1), TFieldType::ftSmallint},
        {Variant::FromSmallint(1), TFieldType::ftSmallint},
        {Variant(1), TFieldType::ftInteger},
        {Variant::FromLongWord(1), TFieldType::ftInteger},
        {Variant(1.5), TFieldType::ftFloat},
        {Variant::FromCurrency(15000), TFieldType::ftBCD},
        {Variant::FromDateTime(1), TFieldType::ftDateTime},
        {Variant(u"x"), TFieldType::ftString},
        {Variant(true), TFieldType::ftBoolean},
        {Variant::FromWord(1), TFieldType::ftWord},
        {Variant(int64_t(1)), TFieldType::ftLargeint},
        {Variant::FromBytes({1}), TFieldType::ftUnknown},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh parameter, because one that already has a type keeps it.
        TParam& p = params.AddParam();
        p.SetValue(c.value);
        EXPECT_EQ(p.DataType(), c.type) << text::U8(VarTypeName(c.value.VarType()));
        EXPECT_TRUE(p.Bound());
    }
    // The reference taken before the loop is used again here, so parameters must stay in place
    // while the collection grows.
    a.SetAsInteger(7);
    EXPECT_EQ(a.DataType(), TFieldType::ftInteger);
    a.SetValue(Variant(u"8"));  // typed: the type stays
    EXPECT_EQ(a.DataType(), TFieldType::ftInteger);
    EXPECT_EQ(a.AsInteger(), 8);
    // Clear leaves a bound null that reads as 0, whereas assigning an empty Variant further down
    // takes the binding away.
    a.Clear();
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(a.Bound());
    EXPECT_EQ(a.AsInteger(), 0);
    a.SetValue(Variant());
    EXPECT_FALSE(a.Bound());
    TParam& b = params.CreateParam(TFieldType::ftBoolean, u"B", TParamType::ptOutput);
    b.SetValue(Variant(true));
    EXPECT_EQ(b.AsString(), u"True");
}

TEST(ParamsTest, LookupAssignAndCompare) {
    testing::TMemoryDataSet owner({});
    owner.SetName(u"Query1");
    TParams params(&owner);
    params.CreateParam(TFieldType::ftInteger, u"Id", TParamType::ptInput).SetAsInteger(1);
    params.CreateParam(TFieldType::ftString, u"Name", TParamType::ptInput).SetAsString(u"x");
    EXPECT_EQ(params.ParamByName(u"NAME").AsString(), u"x");
    EXPECT_EQ(params.FindParam(u"nope"), nullptr);
    EXPECT_EQ(MessageOf([&] { params.ParamByName(u"nope"); }),
              u"Query1: Parameter 'nope' not found");
    // The values come back as one array, in the order of the names in the list.
    EXPECT_EQ(params.ParamValues(u"Id;Name"), VarArrayOf({Variant(1), Variant(u"x")}));

    TParams other;
    other.Assign(params);
    EXPECT_TRUE(other.IsEqual(params));
    other.ParamByName(u"Id").SetAsInteger(2);
    EXPECT_FALSE(other.IsEqual(params));
    TParams values;
    values.CreateParam(TFieldType::ftInteger, u"id", TParamType::ptInput).SetAsInteger(9);
    values.CreateParam(TFieldType::ftInteger, u"Other", TParamType::ptInput).SetAsInteger(3);
    // Values are matched by name without regard to case: id sets Id to 9. Other has no partner and
    // is not added, so the count stays 2.
    params.AssignValues(values);
    EXPECT_EQ(params.ParamByName(u"Id").AsInteger(), 9);
    EXPECT_EQ(params.Count(), 2);
}

TEST(ParamsTest, ParametersTakeFieldValuesAndGiveThemBack) {
    testing::TMemoryDataSet d({{u"Qty", TFieldType::ftInteger}, {u"Note", TFieldType::ftMemo}});
    d.Open();
    // The record is put in insert state first so that its fields accept values.
    d.Insert();
    d.FieldByName(u"Qty")->SetAsInteger(12);
    TParams params;
    TParam& p = params.AddParam();
    p.AssignField(*d.FieldByName(u"Qty"));
    EXPECT_EQ(p.Name(), u"Qty");
    EXPECT_EQ(p.DataType(), TFieldType::ftInteger);
    EXPECT_EQ(p.AsInteger(), 12);
    EXPECT_TRUE(p.Bound());
    // The type comes from the field but the value from the second argument, so the parameter
    // becomes a null memo.
    p.AssignFieldValue(*d.FieldByName(u"Note"), Variant::Null());
    EXPECT_EQ(p.DataType(), TFieldType::ftMemo);
    EXPECT_TRUE(p.IsNull());
    TParam& q = params.AddParam();
    q.SetAsInteger(99);
    q.AssignTo(*d.FieldByName(u"Qty"));
    EXPECT_EQ(d.FieldByName(u"Qty")->AsInteger(), 99);
    d.Cancel();
}

}  // namespace
}  // namespace platform
