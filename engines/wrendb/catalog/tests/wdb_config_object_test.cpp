/*
 * Tests the base behavior of catalog objects, their lists, selections and differences through a
 * minimal root, item and list. The root hands out IDs, records drops and owns one list; an item
 * adds a single reference by name to what its base class stores. Most tests add items through the
 * list, where the base class refuses bad or duplicate names, and then look at the result or the
 * error text. Dependencies take a round trip: an item asks its root, the root asks its list, and
 * items that refer to it by name register themselves. Tests that need a second view of the
 * database build another root.
 */
#include "engines/wrendb/catalog/wdb_config_object.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;

class TestItems;

// A root named "DB1" of kind "database" with its own ID counter and one list of "table"s.
class TestRoot : public TWDBConfigObject {
public:
    TestRoot();
    int32_t GetCharacterSet() const override { return 1; }
    int64_t GetVersion() const override { return 20500; }
    bool IsModified() const override { return Modified; }
    void SetModified(bool value) override { Modified = value; }
    int32_t NextID() override { return ++Counter; }
    // Keeps a copy of the name rather than a pointer, so a test can still read it after the object
    // is gone.
    void ObjectDropped(TWDBConfigObject& obj) override { Dropped.push_back(obj.GetName()); }
    std::u16string GetObjectType() const override { return u"database"; }
    void AddDependentsOf(TWDBConfigObject& obj);

    bool Modified = false;
    int32_t Counter = 0;
    std::vector<std::u16string> Dropped;
    // TestItems is only declared at this point, so the constructor that creates the list has to be
    // defined below that class.
    std::unique_ptr<TestItems> Items;
};

// A "table" that may refer to another by name (RefName), stored after the base record.
class TestItem : public TWDBConfigObject {
public:
    using TWDBConfigObject::TWDBConfigObject;
    std::u16string GetObjectType() const override { return u"table"; }
    // The cast is unchecked: a TestItem must have a TestRoot as its root. The request goes from
    // the root to its list and comes back to the items through AddDependentsTo.
    void BuildDependencies() override { static_cast<TestRoot*>(Root())->AddDependentsOf(*this); }
    // Runs on the object that holds the reference and registers it with obj, the one referred to.
    // With A referring to B, A is added to the dependencies of B. The names are compared exactly,
    // case included, and an empty RefName refers to nothing.
    void AddDependentsTo(TWDBConfigObject& obj) override {
        if (!RefName.empty() && RefName == obj.GetName()) {
            obj.GetDependencies().AddReference(*this);
        }
    }
    // The source must be a TestItem as well, since the cast does not check it.
    void Assign(const TWDBConfigObject& source, int32_t option) override {
        TWDBConfigObject::Assign(source, option);
        RefName = static_cast<const TestItem&>(source).RefName;
    }
    std::u16string GetCreateSQL(bool, bool) override { return u"CREATE " + GetName(); }
    std::u16string GetAlterSQL() override { return Altered ? u"ALTER " + GetName() : u""; }
    // Altered needs three things: the altered kind, another object to compare with, and a real
    // difference from it. Otherwise GetAlterSQL returns an empty text, even for an item marked as
    // altered that equals its counterpart.
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) override {
        State = kind;
        Altered = kind == kDifferenceAltered && other != nullptr && !IsEqual(*other, false);
    }
    // RefName follows the base record, and LoadFromStream reads in the same order. Changing one
    // without the other would shift what is read for each later item in the list.
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override {
        TWDBConfigObject::SaveToStream(stream, shortForm);
        stream.WriteString(RefName);
    }
    void LoadFromStream(TWDBMemoryStream& stream) override {
        TWDBConfigObject::LoadFromStream(stream);
        stream.ReadString(RefName);
    }

    std::u16string RefName;
    int32_t State = -1;
    bool Altered = false;
};

class TestItems : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetObjectType() const override { return u"table"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TestItem>(Root());
    }
    int32_t GetMaxCount() const override { return MaxCount; }
    // Hides the base class's Add, so callers with a finished item have to name
    // TWDBConfigObjects::Add. The name is set first because the base class checks it while adding.
    // The list takes ownership, and the returned reference lasts as long as the item stays there.
    TestItem& Add(std::u16string_view name, std::u16string_view refName = {}) {
        auto item = NewItem();
        item->SetName(name);
        static_cast<TestItem&>(*item).RefName = std::u16string(refName);
        return static_cast<TestItem&>(TWDBConfigObjects::Add(std::move(item)));
    }

    // The largest int32_t, so in practice there is no limit until a test lowers it.
    int32_t MaxCount = 2147483647;
};

// The objects of a list, for selections and differences.
class TestSelection : public TWDBSelectedConfigObjects {
public:
    // Keeps a reference to the source list, which has to outlive the selection.
    TestSelection(TWDBConfigObject* root, TWDBConfigObjects& source)
        : TWDBSelectedConfigObjects(root), FSource(source) {}
    void Fill() override { FSource.AddToSelection(*this); }
    // Returns a blank item under this selection's root and ignores the object to be copied;
    // filling in the contents is left to the base class.
    std::unique_ptr<TWDBConfigObject> CreateCopy(const TWDBConfigObject&) override {
        return std::make_unique<TestItem>(Root());
    }

private:
    TWDBConfigObjects& FSource;
};

// The base class gets a null root because the object is its own root, which SetRoot then records.
// The list is created with a pointer to a root still under construction, and its owner is set once
// the root has a name.
TestRoot::TestRoot() : TWDBConfigObject(nullptr), Items(std::make_unique<TestItems>(this)) {
    SetRoot(this);
    SetName(u"DB1");
    Items->SetOwner(this);
}

void TestRoot::AddDependentsOf(TWDBConfigObject& obj) {
    Items->AddDependentsTo(obj);
}

class ConfigObjectTest : public ::testing::Test {
protected:
    TestRoot root;
    // Bound to the list inside root, so root has to be declared first: members are initialized in
    // order of declaration.
    TestItems& items = *root.Items;
};

// The length limit is inclusive: 40 characters pass and 41 fail. An empty name and one that starts
// with a digit are refused too.
TEST_F(ConfigObjectTest, ChecksIdentifiers) {
    const std::u16string forty(40, u'a');
    const std::u16string fortyOne(41, u'a');
    EXPECT_NO_THROW(items.Add(forty));
    ExpectWDBError([&] { items.Add(fortyOne); }, kErrorInvalidIdentifier,
                   u"Invalid table identifier '" + fortyOne + u"' in the database DB1");
    ExpectWDBError([&] { items.Add(u""); }, kErrorInvalidIdentifier,
                   u"Invalid table identifier '' in the database DB1");
    ExpectWDBError([&] { items.Add(u"1abc"); }, kErrorInvalidIdentifier);
    // The three refused adds left nothing behind; the one item is the name of 40 characters.
    EXPECT_EQ(items.Count(), 1);

    // A transient list accepts the same 41 characters that the stored list refused.
    TestItems transient(&root);
    transient.SetTransient(true);
    EXPECT_NO_THROW(transient.Add(fortyOne));
}

// The error quotes the stored spelling, Orders, and not the ORDERS that was asked for.
TEST_F(ConfigObjectTest, RefusesDuplicateNamesInAnyCaseNamingTheExistingItem) {
    items.Add(u"Orders");
    ExpectWDBError([&] { items.Add(u"ORDERS"); }, kErrorObjectExists,
                   u"The table Orders already exists in the database DB1");
    EXPECT_EQ(items.Count(), 1);
}

// Validate names the later item of the first duplicate pair (the first item that has a later
// duplicate, then its first duplicate), whether the list compares every pair or only names
// that hash alike (long lists of named items).
TEST_F(ConfigObjectTest, ValidateNamesTheLaterItemOfTheFirstDuplicatePair) {
    class NamedItems : public TestItems {
    public:
        using TestItems::TestItems;

    protected:
        bool IndexesNames() const override { return true; }
    };
    // Item 7 is used below, so 8 is the smallest count that works; 40 gives the long list.
    for (const int count : {8, 40}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (named ? " named" : " compared"));
            std::unique_ptr<TestItems> list = named ? std::make_unique<NamedItems>(&root)
                                                    : std::make_unique<TestItems>(&root);
            list->SetOwner(&root);
            for (int i = 0; i < count; ++i) {
                list->Add(u"T" + platform::text::U16(std::to_string(i)));
            }
            EXPECT_NO_THROW(list->Validate());
            // Pairs (2, 7), (3, 5), (3, 6) and (5, 6): item 7 is the first pair's later one;
            // without the first pair, item 5.
            list->GetItem(7).SetName(u"t2");
            list->GetItem(5).SetName(u"t3");
            list->GetItem(6).SetName(u"T3");
            // The lower-case t2 in the message shows that item 7 is named; item 2 is spelled T2.
            ExpectWDBError([&] { list->Validate(); }, kErrorObjectExists,
                           u"The table t2 already exists in the database DB1");
            // Removes the pair (2, 7). Item 3 is now the first with a later duplicate, and its
            // first one is item 5, spelled t3. Naming item 3 or 6 would give T3 instead.
            list->GetItem(7).SetName(u"T7");
            ExpectWDBError([&] { list->Validate(); }, kErrorObjectExists,
                           u"The table t3 already exists in the database DB1");
        }
    }
}

// A list whose items' GetName is their stored name looks that name up where it lies: it finds
// what the general lookup through GetName finds, in any case, after renames and with trailing
// blanks, and nothing for a name given up.
TEST_F(ConfigObjectTest, NamedListsFindByTheStoredNameAsByGetName) {
    class NamedItems : public TestItems {
    public:
        using TestItems::TestItems;

    protected:
        bool IndexesNames() const override { return true; }
    };
    NamedItems named(&root);
    TestItems compared(&root);
    for (TestItems* list : {static_cast<TestItems*>(&named), &compared}) {
        list->SetOwner(&root);
        for (const char16_t* name : {u"Orders", u"Order", u"Customers", u"Caf\u00e9"}) {
            list->Add(name);
        }
        // Item 2 was Customers. The rename goes straight to the item, so a lookup that kept the
        // old name would still find Customers below.
        list->GetItem(2).SetName(u"Clients");
    }
    // Order is a prefix of Orders and Ord is a prefix of both, so a match on part of a name would
    // show up here.
    for (const char16_t* probe : {u"orders", u"ORDER", u"Order  ", u"clients", u"Customers",
                                  u"CAF\u00c9", u"Ord", u""}) {
        SCOPED_TRACE(platform::text::U8(probe));
        const TWDBConfigObject* expected = compared.FindByName(probe, false);
        const TWDBConfigObject* found = named.FindByName(probe, false);
        // Has to stop the test on a mismatch, because expected is dereferenced below whenever
        // found is not null.
        ASSERT_EQ(found == nullptr, expected == nullptr);
        if (found != nullptr) {
            // The two lists hold separate objects, so positions are compared instead of addresses.
            EXPECT_EQ(found->Index(), expected->Index());
            EXPECT_EQ(found->Name(), found->GetName());
        }
    }
    EXPECT_EQ(named.FindByName(u"customers", false), nullptr);
    // With true as the second argument a missing name is an error; with false the result is null.
    ExpectWDBError([&] { named.FindByName(u"Customers", true); }, kErrorObjectNotFound);
}

TEST_F(ConfigObjectTest, DrawsIDsFromTheRootAndTransientIDsFromTheList) {
    EXPECT_EQ(items.Add(u"A").ID(), 1);
    EXPECT_EQ(items.Add(u"B").ID(), 2);
    EXPECT_TRUE(root.Modified);

    TestItems transient(&root);
    transient.SetTransient(true);
    EXPECT_EQ(transient.Add(u"X").ID(), 1);
    EXPECT_EQ(transient.Add(u"Y").ID(), 2);
    EXPECT_EQ(transient.Add(u"Z").ID(), 3);
    // Three transient items took 1, 2 and 3 from their own list, and the root's counter stayed at
    // the 2 it reached with A and B.
    EXPECT_EQ(root.Counter, 2);
}

TEST_F(ConfigObjectTest, NeverStoresSystemItems) {
    items.Add(u"A").SetSystem(true);
    items.Add(u"B").SetSystem(true);
    TWDBMemoryStream stream(1);
    items.SaveToStream(stream, false);
    stream.SetPosition(0);
    // Four bytes are the item count alone, and that count is 0 although the list holds two items.
    EXPECT_EQ(stream.Size(), 4);
    EXPECT_EQ(stream.ReadInteger(), 0);
}

TEST_F(ConfigObjectTest, ReloadKeepsTheIdentityOfObjectsStillStored) {
    TestItem& a = items.Add(u"A");
    TestItem& b = items.Add(u"B");
    TestItem& c = items.Add(u"C");

    // Another session's view: C and B (B renamed), a new D; A dropped.
    TestRoot other;
    // A, B and C took the IDs 1 to 3 from the first root. Starting the other counter at 3 keeps D
    // from getting an ID that already belongs to one of them.
    other.Counter = 3;
    auto cCopy = other.Items->NewItem();
    // Assign carries over the identity of the original, so the copy stands for the same object as
    // seen by another session.
    cCopy->Assign(c);
    other.Items->TWDBConfigObjects::Add(std::move(cCopy));
    auto bCopy = other.Items->NewItem();
    bCopy->Assign(b);
    other.Items->TWDBConfigObjects::Add(std::move(bCopy)).SetName(u"B2");
    other.Items->Add(u"D");
    TWDBMemoryStream stream(1);
    other.Items->SaveToStream(stream, false);

    (void)a;
    stream.SetPosition(0);
    items.LoadFromStream(stream);
    ASSERT_EQ(items.Count(), 3);
    // The order now follows the stream, C, B, D, while C and B are still the same objects at the
    // same addresses. B is recognized under its new name B2, so the match cannot rest on the
    // current name.
    EXPECT_EQ(&items.GetItem(0), &c);
    EXPECT_EQ(&items.GetItem(1), &b);
    EXPECT_EQ(b.GetName(), u"B2");
    EXPECT_EQ(b.OriginalName(), u"B2");
    EXPECT_EQ(items.GetItem(2).GetName(), u"D");
    EXPECT_EQ(items.GetItem(2).Index(), 2);
    // The root was told about A alone: a rename or a change of position does not count as a drop.
    EXPECT_EQ(root.Dropped, std::vector<std::u16string>{u"A"});
}

// The stream claims a million items but has a single integer left after the count, so the load
// fails on the count.
TEST_F(ConfigObjectTest, RefusesAStoredCountLargerThanTheBytesLeft) {
    TWDBMemoryStream stream(1);
    stream.WriteInteger(1000000);
    stream.WriteInteger(1);
    stream.SetPosition(0);
    ExpectWDBError([&] { items.LoadFromStream(stream); }, kErrorMetadata);
    EXPECT_EQ(items.Count(), 0);

    items.Add(u"Kept");
    TWDBMemoryStream negative(1);
    negative.WriteInteger(-1);
    negative.SetPosition(0);
    ExpectWDBError([&] { items.LoadFromStream(negative); }, kErrorMetadata,
                   u"There is an error in the metadata for the database DB1 (The stored list of "
                   u"tables is corrupt)");
    // The count is refused before the present items are touched, so a failed load leaves Kept in
    // place.
    EXPECT_EQ(items.Count(), 1);
}

TEST_F(ConfigObjectTest, ChecksumFollowsNameAndInternalOnly) {
    TestItem& item = items.Add(u"T1");
    const uint32_t base = item.ComputeChecksum();
    item.SetDescription(u"changed");
    item.SetID(77);
    EXPECT_EQ(item.ComputeChecksum(), base);
    item.SetInternal(true);
    EXPECT_NE(item.ComputeChecksum(), base);
    // The flag is put back first. Otherwise the checksum would differ from base because of it, and
    // the rename would prove nothing.
    item.SetInternal(false);
    item.SetName(u"T2");
    EXPECT_NE(item.ComputeChecksum(), base);
}

TEST_F(ConfigObjectTest, GeneratesUniqueNamesIgnoringCase) {
    items.Add(u"P1");
    items.Add(u"p2");
    // P1 and p2 are both taken, so the result is P3. A search that minded case would have offered
    // P2.
    EXPECT_EQ(items.GenerateUniqueName(u"P"), u"P3");
    // Just the prefix is fixed; the test relies on nothing else about the rest of the name.
    const std::u16string internal = items.GenerateUniqueInternalName(u"Tmp");
    EXPECT_EQ(internal.substr(0, 3), u"Tmp");
    EXPECT_EQ(items.FindByOriginalName(internal, false), nullptr);
}

// The root reports version 20500: a record of the same version passes and one that is newer by 1
// is refused.
TEST_F(ConfigObjectTest, ChecksTheStoredVersion) {
    EXPECT_NO_THROW(root.CheckVersion(20500));
    ExpectWDBError([&] { root.CheckVersion(20501); }, kErrorMetadata,
                   u"There is an error in the metadata for the database DB1 (The object has "
                   u"been updated by a newer version of the engine)");
}

// The limit itself is allowed, when validating, adding and loading alike: with a maximum of 2, a
// full list of two is valid and the third item is refused.
TEST_F(ConfigObjectTest, HoldsExactlyTheMaximumCount) {
    items.MaxCount = 2;
    items.Add(u"A");
    items.Add(u"B");
    EXPECT_NO_THROW(items.Validate());
    ExpectWDBError([&] { items.Add(u"C"); }, kErrorMaximumCount,
                   u"The maximum number of tables in the database DB1 has been reached (2)");

    TWDBMemoryStream stream(1);
    items.SaveToStream(stream, false);
    TestRoot other;
    other.Items->MaxCount = 2;
    stream.SetPosition(0);
    EXPECT_NO_THROW(other.Items->LoadFromStream(stream));
    EXPECT_NO_THROW(other.Items->Validate());
}

// The items are added in the order A, B, C, exactly the reverse of what their references require,
// so a selection that kept the list's order would fail.
TEST_F(ConfigObjectTest, OrdersSelectionsAfterWhatEachObjectReferences) {
    items.Add(u"A", u"B");  // A refers to B
    items.Add(u"B", u"C");  // B refers to C
    items.Add(u"C");
    TestSelection selection(&root, items);
    selection.Build();
    ASSERT_EQ(selection.Count(), 3);
    EXPECT_EQ(selection.GetItem(0).GetName(), u"C");
    EXPECT_EQ(selection.GetItem(1).GetName(), u"B");
    EXPECT_EQ(selection.GetItem(2).GetName(), u"A");

    ExpectWDBError([&] { items.GetItem(2).CheckNotReferenced(u"dropped"); }, kErrorObjectReferenced,
                   u"The table C in the database DB1 cannot be dropped because it is still "
                   u"referenced by the table B in the database DB1");
    // A refers to B, but nothing refers to A. Holding a reference does not stop an object from
    // being dropped; being referred to does.
    EXPECT_NO_THROW(items.GetItem(0).CheckNotReferenced(u"dropped"));
}

// Objects are paired by name and not by ID: B drew ID 2 from the old root and ID 1 from the new
// one, yet it is listed as altered. The result holds altered objects first, then created ones,
// then dropped ones.
TEST_F(ConfigObjectTest, DifferenceListsCreatedAlteredAndDroppedObjects) {
    items.Add(u"A");
    items.Add(u"B");
    TestRoot newRoot;
    newRoot.Items->Add(u"B").SetDescription(u"changed");
    newRoot.Items->Add(u"C");
    TestSelection oldSelection(&root, items);
    TestSelection newSelection(&newRoot, *newRoot.Items);
    TWDBConfigObjectsDifference difference(&root);
    difference.Compare(oldSelection, newSelection, u';');
    ASSERT_EQ(difference.Count(), 3);
    EXPECT_EQ(difference.GetItem(0).GetName(), u"B");  // altered
    EXPECT_EQ(difference.GetItem(1).GetName(), u"C");  // created copy
    EXPECT_EQ(static_cast<TestItem&>(difference.GetItem(1)).State, kDifferenceCreated);
    EXPECT_EQ(difference.GetItem(2).GetName(), u"A");  // dropped
    EXPECT_EQ(static_cast<TestItem&>(difference.GetItem(2)).State, kDifferenceDropped);
    EXPECT_EQ(difference.CreatedCount(), 1);
}

TEST_F(ConfigObjectTest, JoinsCreateTextsOfVisibleItems) {
    items.Add(u"A");
    items.Add(u"B").SetInternal(true);
    items.Add(u"C");
    // The internal item B is left out together with its separator, so no empty entry remains
    // between A and C.
    EXPECT_EQ(items.GetCreateSQL(), u"CREATE A,\r\nCREATE C");
    // Blanks before the trailing line breaks stay, while blanks after the last break are removed
    // along with it.
    EXPECT_EQ(TWDBConfigObject::TrimSQLText(u"text  \r\n\r\n"), u"text  ");
    EXPECT_EQ(TWDBConfigObject::TrimSQLText(u"text\r\n  "), u"text");
}

// The definition comes from the dependencies object itself, which needs a root but no entries to
// describe its table.
TEST_F(ConfigObjectTest, DescribesTheSharedSystemTables) {
    TWDBSystemTableDef table;
    TWDBDependencies dependencies(&root);
    dependencies.DefineSystemTable(root, table);
    EXPECT_EQ(table.Name, u"Dependencies");
    EXPECT_EQ(table.Columns.size(), 8u);
    EXPECT_EQ(table.Indexes.size(), 8u);
    EXPECT_EQ(table.BlobBlockSize, 128);
    EXPECT_EQ(table.FindColumn(u"DependentType")->Length, 40);
    EXPECT_TRUE(table.FindColumn(u"ParentType")->CaseInsensitive);
}

}  // namespace
}  // namespace wrendb
