/*
 * Checks base tables with their constraints, triggers, generated SQL, lock areas and stored
 * records. Small helpers build a catalog from the bottom up: the table comes first, then its keys,
 * then the foreign keys that refer to those keys, because each step looks up objects that the one
 * before it has added. Objects move into the list that owns them, and the tests go on with the
 * reference that the list returns. The later tests write a catalog to a memory stream, read it
 * into another one and compare the result, also for older record layouts and for damaged bytes.
 */
#include "engines/wrendb/catalog/wdb_table.h"

#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"

namespace wrendb {
namespace {

using testing::ExpectMetadataError;
using testing::ExpectWDBError;
using testing::NewConstraint;
using testing::TestCatalog;
using testing::U8;

// A table with "__RowID" and the given INTEGER columns, added to the default schema.
TWDBBaseTable& AddTable(TestCatalog& db, std::u16string_view name,
                        std::initializer_list<std::u16string_view> columns) {
    auto table = db.NewTable(name);
    // The row ID has to come first, as positions elsewhere count it as column 0. It doesn't appear
    // in the CREATE TABLE text.
    table->AddRowIDColumn();
    for (std::u16string_view column : columns) {
        table->AddColumn(column, TWDBDataType::Integer);
    }
    return db.AddTable(std::move(table));
}

// Builds a key from column names and adds it to the table. The columns must already exist there,
// because the lookup result is dereferenced unchecked, and their order becomes the order of the
// key. Adding can throw, for example for a second primary key.
TWDBConstraint& AddKey(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                       std::initializer_list<std::u16string_view> columns) {
    auto key = NewConstraint(table, name, type);
    for (std::u16string_view column : columns) {
        key->Columns()->AddColumn(*table.Columns().FindColumn(column));
    }
    return static_cast<TWDBConstraint&>(table.Constraints().Add(std::move(key)));
}

// A foreign key of child (columns) referencing parent's key, registered with that key.
TWDBConstraint& AddForeignKey(TWDBBaseTable& child, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns,
                              TWDBBaseTable& parent, TWDBConstraint& key) {
    auto foreignKey = NewConstraint(child, name, kConstraintForeignKey);
    for (std::u16string_view column : columns) {
        foreignKey->Columns()->AddColumn(*child.Columns().FindColumn(column));
    }
    foreignKey->SetTargetTable(parent);
    // The target columns are copied from the key itself, so they agree with it in number and
    // order.
    for (int32_t i = 0; i < key.Columns()->Count(); ++i) {
        foreignKey->TargetColumns()->AddColumn(key.Columns()->Items(i).GetColumn());
    }
    foreignKey->SetTargetConstraint(key);
    auto& added = static_cast<TWDBConstraint&>(child.Constraints().Add(std::move(foreignKey)));
    // The link has to be made in both directions. Without this entry the parent's key wouldn't
    // know the foreign key, and questions such as whether a table is referenced depend on it.
    std::unique_ptr<TWDBConfigObject> source = key.SourceConstraints()->NewItem();
    auto& entry = static_cast<TWDBSourceConstraint&>(*source);
    entry.SetTable(child);
    // The entry refers to the constraint as it stands in the child's list, so it can be filled
    // only after that constraint has been added.
    entry.SetConstraint(added);
    key.SourceConstraints()->Add(std::move(source));
    return added;
}

TWDBTrigger& AddTrigger(TWDBBaseTable& table, std::u16string_view name, int32_t time,
                        int32_t type) {
    std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
    auto& trigger = static_cast<TWDBTrigger&>(*item);
    trigger.SetName(name);
    trigger.SetActionTime(time);
    trigger.SetActionType(type);
    // The body starts with a header line of its own. The CREATE text puts the full heading with
    // time, operation and table in its place and keeps the part from BEGIN on.
    trigger.Body().SetText(u"TRIGGER \"" + std::u16string(name) + u"\"\r\nBEGIN\r\nEND");
    return static_cast<TWDBTrigger&>(table.Triggers().Add(std::move(item)));
}

// ---- Settings, locks, checksum -----------------------------------------------------------------

TEST(TableTest, NewTablesTakeTheDefaultsOfTheirCharacterSet) {
    struct Case {
        int32_t charSet;
        int32_t indexPage, blobBlock, publishBlock;
    };
    // Character set 1 doubles the three page and block sizes of character set 0. The buffer sizes
    // and the version are the same for both.
    for (const Case& test : {Case{0, 4096, 512, 512}, Case{1, 8192, 1024, 1024}}) {
        SCOPED_TRACE(test.charSet);
        TestCatalog db(test.charSet);
        auto table = db.NewTable(u"T");
        EXPECT_EQ(table->IndexPageSize(), test.indexPage);
        EXPECT_EQ(table->BlobBlockSize(), test.blobBlock);
        EXPECT_EQ(table->PublishBlockSize(), test.publishBlock);
        EXPECT_EQ(table->MaxRowBufferSize(), 32768);
        EXPECT_EQ(table->MaxIndexBufferSize(), 65536);
        EXPECT_EQ(table->MaxBlobBufferSize(), 32768);
        EXPECT_EQ(table->MaxPublishBufferSize(), 32768);
        // Versions are held as ten-thousandths, so 10000 is the 1.00 that the CREATE TABLE text
        // shows.
        EXPECT_EQ(table->Version(), 10000);
    }
}

TEST(TableTest, SettersRoundAndClampTheirValues) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    // Page and block sizes go up to the next multiple of 8: 5001 becomes 626 * 8 = 5008, and 513
    // becomes 65 * 8 = 520.
    table->SetIndexPageSize(5001);
    EXPECT_EQ(table->IndexPageSize(), 5008);
    table->SetBlobBlockSize(513);
    EXPECT_EQ(table->BlobBlockSize(), 520);
    // A value below the minimum is raised to it and not merely rounded, which would have given 104
    // here.
    table->SetMaxIndexBufferSize(100);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    table->SetMaxRowBufferSize(4095);
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    // Publishing a table stamps the time and assigns an ID of 38 characters. Turning it off clears
    // both, so neither can be relied on for an unpublished table.
    table->SetPublished(true);
    EXPECT_NE(table->PublishedOn(), 0);
    EXPECT_EQ(table->PublishID().size(), 38u);
    table->SetPublished(false);
    EXPECT_EQ(table->PublishedOn(), 0);
    EXPECT_TRUE(table->PublishID().empty());
}

TEST(TableTest, ValidationChecksEverySize) {
    struct Case {
        std::function<void(TWDBBaseTable&)> setup;
        std::u16string_view text;
    };
    // The sizes are multiples of 8, so the rounding in the setters leaves them below their
    // minimum. An index page size of 1017 would become 1024 and pass, where 1016 stays as it is
    // and is refused.
    const Case cases[] = {
        {[](TWDBBaseTable& t) { t.SetIndexPageSize(1016); },
         u"(The index page size is below the minimum of 1024)"},
        {[](TWDBBaseTable& t) { t.SetBlobBlockSize(56); },
         u"(The BLOB block size is below the minimum of 64)"},
        {[](TWDBBaseTable& t) { t.SetPublishBlockSize(8); },
         u"(The published updates log block size is below the minimum of 64)"},
        {[](TWDBBaseTable& t) { t.SetPublishCompression(10); }, u"(The compression 10 is invalid)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(U8(test.text));
        TestCatalog db(0);
        auto table = db.NewTable(u"T");
        table->AddRowIDColumn();
        // The setter itself accepts the value; the error comes when the table is added.
        test.setup(*table);
        ExpectMetadataError([&] { db.AddTable(std::move(table)); }, test.text);
        // A refused table must not remain in the list.
        EXPECT_EQ(db.Schema().BaseTables().Count(), 0);
    }
}

TEST(TableTest, LockAreasFollowTheTableNumber) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    table->SetTableNumber(1);
    // The area starts at 12289 plus 4096 for each table number above 1, so table 3 starts at 12289
    // + 8192 = 20481. Shared and exclusive locks use the same bytes, which is what makes them
    // conflict.
    EXPECT_EQ(table->GetLockOffset(kLockTypeShared), 12289);
    EXPECT_EQ(table->GetLockOffset(kLockTypeExclusive), 12289);
    EXPECT_EQ(table->GetLockLength(kLockTypeShared), 4096);  // bytes 12289 .. 16384
    // Transaction locks take one byte per table, so table 3 is at 16789505 + 2. The start equals
    // 12289 + 4096 * 4096, right behind the shared areas of tables 1 to 4096.
    EXPECT_EQ(table->GetLockOffset(kLockTypeTransaction), 16789505);
    EXPECT_EQ(table->GetLockLength(kLockTypeTransaction), 1);
    // The read area begins 4096 bytes after the first transaction byte, which leaves room for one
    // such byte for each of 4096 tables.
    EXPECT_EQ(table->GetLockOffset(kLockTypeRead), 16793601);
    table->SetTableNumber(3);
    EXPECT_EQ(table->GetLockOffset(kLockTypeShared), 12289 + 2 * 4096);
    EXPECT_EQ(table->GetLockOffset(kLockTypeTransaction), 16789507);
    // A lock type of 0 has no area, and both offset and length are 0.
    EXPECT_EQ(table->GetLockOffset(0), 0);
    EXPECT_EQ(table->GetLockLength(0), 0);
}

TEST(TableTest, StructureChecksumCoversOnlyWhatTheFilesDependOn) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    const uint32_t checksum = table.ComputeChecksum();
    // The description and the table number can change without touching the checksum. The index
    // page size further down can't, as it shapes the files.
    table.SetDescription(u"Other text");
    table.SetTableNumber(42);
    EXPECT_EQ(table.ComputeChecksum(), checksum);
    table.SetIndexPageSize(8192);
    EXPECT_NE(table.ComputeChecksum(), checksum);
    // The stored checksum is a separate value that this call sets from the computed one. Code that
    // changes the structure has to make the call for the two to agree.
    table.UpdateStructureChecksum();
    EXPECT_EQ(table.StructureChecksum(), table.ComputeChecksum());
}

TEST(TableTest, FreeTableNumberFillsTheFirstGap) {
    TestCatalog db(0);
    for (int32_t number : {1, 2, 4}) {
        // The name takes a single digit made from the number, which works for 0 to 9 only.
        auto table = db.NewTable(u"T" + std::u16string(1, static_cast<char16_t>(u'0' + number)));
        table->SetTableNumber(number);
        db.AddTable(std::move(table));
    }
    // With 1, 2 and 4 in use the answer is 3 and not 5, so the number of a dropped table can be
    // given out again.
    EXPECT_EQ(db.Catalog.GetFreeTableNumber(), 3);
}

TEST(TableTest, ChangeFlagsOfTheStorage) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    auto other = db.NewTable(u"T2");
    other->Assign(table);
    EXPECT_EQ(table.CompareStorage(*other), 0);
    other->SetIndexPageSize(8192);
    // The result is a set of bits. A new index page size gives 0x19 and a new BLOB block size adds
    // 0x5, which makes 0x1D for both.
    EXPECT_EQ(table.CompareStorage(*other), 0x19);
    other->SetBlobBlockSize(1024);
    EXPECT_EQ(table.CompareStorage(*other), 0x19 | 0x5);
    other->SetEncrypted(true);
    // Encryption replaces the other flags instead of joining them. The result is exactly 3,
    // although both sizes still differ.
    EXPECT_EQ(table.CompareStorage(*other), 3);
}

// The fault mended: a table beyond the schema's limit of tables and views is refused before
// it joins its own list, so the catalog stays as it was.
TEST(TableTest, TableBeyondTheSchemaLimitLeavesTheCatalogUnchanged) {
    TestCatalog db(0);
    // One table fewer than kMaxTablesAndViews is the most that a schema takes, so the loop stops
    // there and the next table is the one refused.
    for (int32_t i = 0; i < kMaxTablesAndViews - 1; ++i) {
        const std::string name = "T" + std::to_string(i);
        db.AddTable(db.NewTable(std::u16string(name.begin(), name.end())));
    }
    // A base table is entered in the schema's list of virtual tables as well, and that is the list
    // where tables and views are counted together.
    EXPECT_EQ(db.Schema().VirtualTables().Count(), kMaxTablesAndViews - 1);
    ExpectWDBError([&] { db.AddTable(db.NewTable(u"OneTooMany")); }, kErrorMaximumCount);
    // Both lists are checked, because a refusal after the first of two entries would leave them
    // with different counts.
    EXPECT_EQ(db.Schema().BaseTables().Count(), kMaxTablesAndViews - 1);
    EXPECT_EQ(db.Schema().VirtualTables().Count(), kMaxTablesAndViews - 1);
    EXPECT_EQ(db.Schema().BaseTables().FindByName(u"OneTooMany", false), nullptr);
}

TEST(TableTest, TableNamesShareOneNamespaceWithTemporaryTables) {
    TestCatalog db(0);
    AddTable(db, u"T", {u"A"});
    std::unique_ptr<TWDBConfigObject> item = db.Schema().TemporaryTables().NewItem();
    // The names differ only in case, which is enough for a clash.
    item->SetName(u"t");
    ExpectWDBError([&] { db.Schema().TemporaryTables().Add(std::move(item)); }, kErrorObjectExists);
    std::unique_ptr<TWDBConfigObject> copy = db.Schema().TemporaryTables().NewItem();
    copy->SetName(u"T");
    // A working copy may bear the name of the table it stands for. The mark must be set before
    // Add, since Add is what checks the name.
    static_cast<TWDBBaseTable&>(*copy).SetIsWorkingCopy(true);
    EXPECT_NO_THROW(db.Schema().TemporaryTables().Add(std::move(copy)));
}

// ---- Constraints -------------------------------------------------------------------------------

TEST(TableTest, ConstraintValidation) {
    TestCatalog db(0);
    TWDBBaseTable& parent = AddTable(db, u"P", {u"ID"});
    TWDBConstraint& key = AddKey(parent, u"PK", kConstraintPrimaryKey, {u"ID"});
    ExpectWDBError([&] { AddKey(parent, u"Second", kConstraintPrimaryKey, {u"ID"}); },
                   kErrorObjectExists);
    TWDBBaseTable& child = AddTable(db, u"C", {u"ID", u"PID"});
    // Of the actions tried, restrict is accepted while cascade, set null and set default are
    // refused. The refused constraint doesn't stay in the child's list, so the name FK is free
    // again in the next round and for the foreign key added after the loop.
    for (int32_t action : {kActionCascade, kActionSetNull, kActionSetDefault}) {
        ExpectMetadataError(
            [&] {
                auto foreignKey = NewConstraint(child, u"FK", kConstraintForeignKey);
                foreignKey->Columns()->AddColumn(*child.Columns().FindColumn(u"PID"));
                foreignKey->SetTargetTable(parent);
                foreignKey->SetTargetConstraint(key);
                foreignKey->SetDeleteAction(action);
                child.Constraints().Add(std::move(foreignKey));
            },
            u"(The constraint update or delete action is invalid or not supported)");
    }
    TWDBConstraint& foreignKey = AddForeignKey(child, u"FK", {u"PID"}, parent, key);
    foreignKey.SetUpdateAction(kActionRestrict);
    EXPECT_NO_THROW(foreignKey.Validate());
    // Validate looks at the constraint as it is now, so it also catches a value that was changed
    // after the constraint had been added.
    foreignKey.SetConstraintType(7);
    ExpectMetadataError([&] { foreignKey.Validate(); }, u"(The constraint type is invalid)");
}

TEST(TableTest, ForeignKeysBetweenTemporaryAndStoredTablesNeedAWorkingCopy) {
    TestCatalog db(0);
    TWDBBaseTable& parent = AddTable(db, u"P", {u"ID"});
    std::unique_ptr<TWDBConfigObject> item = db.Schema().TemporaryTables().NewItem();
    auto& temporary = static_cast<TWDBBaseTable&>(*item);
    temporary.SetName(u"Tmp");
    temporary.AddRowIDColumn();
    temporary.AddColumn(u"PID", TWDBDataType::Integer);
    db.Schema().TemporaryTables().Add(std::move(item));
    auto foreignKey = NewConstraint(temporary, u"FK", kConstraintForeignKey);
    // The check is made as soon as the target is set, before the constraint belongs to any list.
    ExpectMetadataError([&] { foreignKey->SetTargetTable(parent); },
                        u"Foreign keys cannot be established between temporary tables and "
                        u"non-temporary tables");
    // A working copy of a stored table lives among the temporary tables, so the mark lifts the ban
    // and the same call succeeds.
    temporary.SetIsWorkingCopy(true);
    EXPECT_NO_THROW(foreignKey->SetTargetTable(parent));
}

TEST(TableTest, ConstraintChangeFlags) {
    TestCatalog db(0);
    TWDBBaseTable& parent = AddTable(db, u"P", {u"ID"});
    TWDBConstraint& key = AddKey(parent, u"PK", kConstraintPrimaryKey, {u"ID"});
    TWDBBaseTable& child = AddTable(db, u"C", {u"ID", u"PID"});
    TWDBConstraint& foreignKey = AddForeignKey(child, u"FK", {u"PID"}, parent, key);
    auto copy = db.NewTable(u"C2");
    copy->Assign(child);
    // Assign has copied the constraints along with the table, so this is the copy's own foreign
    // key and changing it leaves the child's alone.
    TWDBConstraint& changed = copy->Constraints().Items(0);
    // The constraint counts as altered even though nothing has been changed in the copy yet.
    // 0x2000 is therefore the base to which real differences are added.
    EXPECT_EQ(foreignKey.CompareForAlter(changed), 0x2000);
    EXPECT_TRUE(foreignKey.Altered());
    changed.SetDeleteAction(kActionRestrict);
    // The new delete action adds 0x8000, and the new column below adds 0x9, which leads to 0xA009.
    EXPECT_EQ(foreignKey.CompareForAlter(changed), 0xA000);
    // The column must come from the copy, since the changed constraint belongs to that table and
    // not to the child.
    changed.Columns()->Items(0).SetColumn(*copy->Columns().FindColumn(u"ID"));
    EXPECT_EQ(foreignKey.CompareForAlter(changed), 0xA009);
}

TEST(TableTest, CandidateKeyMustMatchTheTargetColumns) {
    TestCatalog db(0);
    TWDBBaseTable& parent = AddTable(db, u"P", {u"A", u"B", u"C"});
    TWDBConstraint& key = AddKey(parent, u"PK", kConstraintPrimaryKey, {u"A", u"B"});
    TWDBColumn* a = parent.Columns().FindColumn(u"A");
    TWDBColumn* b = parent.Columns().FindColumn(u"B");
    TWDBColumn* c = parent.Columns().FindColumn(u"C");
    // The columns must match the key in order as well as in content: A, B finds the primary key,
    // while B, A finds nothing and the error lists them as they were asked for.
    EXPECT_EQ(&parent.FindCandidateKey({a, b}), &key);
    ExpectMetadataError(
        [&] {
            parent.FindCandidateKey({b, a});
        },
        u"(No candidate keys exist in the P table for the foreign key columns "
        u"[B,A])");
    // A unique constraint serves as a candidate key just like the primary key does.
    AddKey(parent, u"U", kConstraintUnique, {u"C"});
    EXPECT_EQ(U8(parent.FindCandidateKey({c}).GetName()), "U");
}

TEST(TableTest, HiddenPrimaryKeyOnTheRowID) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    // A table without a primary key gets a hidden one on the row ID, together with the index that
    // enforces it. Calling this again changes nothing, so callers needn't check first.
    table.EnsurePrimaryKey();
    ASSERT_EQ(table.Constraints().Count(), 1);
    TWDBConstraint& hidden = table.Constraints().Items(0);
    EXPECT_TRUE(hidden.Internal());
    EXPECT_EQ(&hidden.GetEnforcingIndex(), &table.Indexes().Items(0));
    // The index carries the ID of the constraint that owns it. This link tells it apart from an
    // index made by a user and lets both be removed together.
    EXPECT_EQ(table.Indexes().Items(0).OwnerConstraintID(), hidden.ID());
    ExpectWDBError([&] { table.Indexes().Items(0).CheckNotSystem(); }, kErrorSystemObject);
    table.EnsurePrimaryKey();
    EXPECT_EQ(table.Constraints().Count(), 1);
    // The result tells whether there was a hidden key to remove. The reference named hidden must
    // not be used from here on.
    EXPECT_TRUE(table.RemoveHiddenPrimaryKey(false));
    EXPECT_EQ(table.Constraints().Count(), 0);
    EXPECT_EQ(table.Indexes().Count(), 0);
    EXPECT_FALSE(table.RemoveHiddenPrimaryKey(false));
}

// ---- Triggers ----------------------------------------------------------------------------------

TEST(TableTest, TriggersAreListedByTimeAndOperation) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    TWDBTriggers& triggers = table.Triggers();
    AddTrigger(table, u"All", kTriggerBefore, kTriggerAll);
    AddTrigger(table, u"Load", kTriggerAfter, kTriggerLoad);
    AddTrigger(table, u"Ins", kTriggerBefore, kTriggerInsert);
    // The lists by time and operation are drawn from the table's triggers in the order they were
    // added. A trigger for all operations is in the before lists for insert, update, delete and
    // load, so here it comes ahead of the one for insert alone.
    EXPECT_EQ(triggers.GetBeforeInsertTriggers().Count(), 2);
    EXPECT_EQ(U8(triggers.GetBeforeInsertTriggers().Items(0).GetName()), "All");
    EXPECT_EQ(triggers.GetBeforeUpdateTriggers().Count(), 1);
    EXPECT_EQ(triggers.GetBeforeDeleteTriggers().Count(), 1);
    EXPECT_EQ(triggers.GetBeforeLoadTriggers().Count(), 1);
    EXPECT_EQ(triggers.GetAfterLoadTriggers().Count(), 1);
    EXPECT_EQ(triggers.GetAfterInsertTriggers().Count(), 0);
    // Removing the trigger for all operations must show in each of these lists, so they can't be
    // kept from an earlier call.
    triggers.DeleteAndFree(0);
    EXPECT_EQ(triggers.GetBeforeInsertTriggers().Count(), 1);
    EXPECT_EQ(triggers.GetBeforeUpdateTriggers().Count(), 0);
}

TEST(TableTest, TriggerTexts) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"tab", {u"A", u"B"});
    TWDBTrigger& update = AddTrigger(table, u"t", kTriggerAfter, kTriggerUpdate);
    update.Columns().AddColumn(*table.Columns().FindColumn(u"B"));
    update.Condition().SetText(u"NewRow.B > 0");
    update.SetDescription(u"Audit");
    // The column list is part of the text for an update trigger, and the condition goes on a line
    // of its own ahead of the body.
    EXPECT_EQ(U8(update.GetCreateSQL()),
              "CREATE TRIGGER \"t\" AFTER UPDATE OF \"B\" ON \"tab\"\r\nWHEN NewRow.B > 0\r\n"
              "BEGIN\r\nEND\r\nDESCRIPTION 'Audit'");
    EXPECT_EQ(U8(update.GetDropSQL()), "DROP TRIGGER \"t\" FROM \"tab\"");
    TWDBTrigger& load = AddTrigger(table, u"l", kTriggerBefore, kTriggerLoad);
    EXPECT_EQ(U8(load.GetCreateSQL()),
              "CREATE TRIGGER \"l\" BEFORE LOAD UPDATE ON \"tab\"\r\nBEGIN\r\nEND");
    EXPECT_EQ(U8(load.GetActionTypeName()), "Load Update");
    TWDBTrigger& bad = AddTrigger(table, u"x", kTriggerBefore, kTriggerInsert);
    bad.SetActionType(6);
    ExpectMetadataError([&] { bad.Validate(); }, u"(The trigger action type is invalid)");
    // Now both values are wrong and the error names the time, so the time is checked before the
    // type.
    bad.SetActionTime(0);
    ExpectMetadataError([&] { bad.Validate(); }, u"(The trigger action time is invalid)");
}

TEST(TableTest, TriggerRecordOfANonUpdateTriggerHoldsNoColumns) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    TWDBTrigger& insert = AddTrigger(table, u"I", kTriggerBefore, kTriggerInsert);
    // The insert trigger is given a column on purpose. The record has no place for it, since only
    // update triggers store columns, and it is gone after loading.
    insert.Columns().AddColumn(*table.Columns().FindColumn(u"A"));
    TWDBMemoryStream stream(0);
    insert.SaveToStream(stream, false);
    auto copy = db.NewTable(u"U");
    std::unique_ptr<TWDBConfigObject> item = copy->Triggers().NewItem();
    stream.SetPosition(0);
    item->LoadFromStream(stream);
    // Reading must end exactly at the last byte. Otherwise whatever follows a trigger in a larger
    // record would be read from the wrong place.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(static_cast<TWDBTrigger&>(*item).Columns().Count(), 0);
    // The trigger remembers the catalog version under which it was stored, and a newly written one
    // carries the current version.
    EXPECT_EQ(static_cast<TWDBTrigger&>(*item).VersionStamp(), kCurrentCatalogVersion);
}

// ---- Texts -------------------------------------------------------------------------------------

// ANSI table with every column and constraint kind.
TWDBBaseTable& AddFullTable(TestCatalog& db) {
    // The parent and its key must exist before the foreign key further down can refer to them.
    TWDBBaseTable& parent = AddTable(db, u"Parent", {u"ID"});
    TWDBConstraint& parentKey = AddKey(parent, u"ParentKey", kConstraintPrimaryKey, {u"ID"});
    auto table = db.NewTable(u"Items");
    table->AddRowIDColumn();
    TWDBColumn& id = table->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    id.SetIdentitySeed(1);
    id.SetNotNull(true);
    TWDBColumn& name = table->AddColumn(u"Name", TWDBDataType::Char, 30);
    name.SetHasDefault(true);
    name.DefaultExpr()->SetText(u"'none'");
    name.SetDescription(u"Item name");
    table->AddColumn(u"ParentID", TWDBDataType::Integer);
    TWDBColumn& price = table->AddColumn(u"Price", TWDBDataType::Decimal);
    price.SetScale(2);
    TWDBColumn& total = table->AddColumn(u"Total", TWDBDataType::Decimal);
    total.SetScale(2);
    total.SetComputed(true);
    total.ComputedExpr()->SetText(u"Price * 2");
    TWDBColumn& stamp = table->AddColumn(u"Stamp", TWDBDataType::Integer);
    stamp.SetGenerated(true);
    stamp.GeneratedExpr()->SetText(u"ID + 1");
    TWDBColumn& notes = table->AddColumn(u"Notes", TWDBDataType::Blob);
    // The qualifier makes the BLOB a character BLOB, which the text shows as CLOB with a
    // collation.
    notes.SetTypeQualifier(kSubTypeCharBlob);
    notes.SetBlobCompression(6);
    table->SetDescription(u"Items on hand");
    table->SetAttributes(u"kind=stock");
    // The table joins the schema before it gets its constraints, and from here on it is used
    // through the reference that comes back.
    TWDBBaseTable& items = db.AddTable(std::move(table));
    AddKey(items, u"ItemKey", kConstraintPrimaryKey, {u"ID"});
    AddKey(items, u"UniqueName", kConstraintUnique, {u"Name"});
    TWDBConstraint& foreignKey =
        AddForeignKey(items, u"ItemParent", {u"ParentID"}, parent, parentKey);
    foreignKey.SetDeleteAction(kActionRestrict);
    auto check = NewConstraint(items, u"PositivePrice", kConstraintCheck);
    check->CheckExpr()->SetText(u"Price >= 0");
    check->SetErrorCode(10010);
    // The apostrophe shows that messages are escaped like other SQL strings: can't becomes can''t.
    check->SetErrorMessage(u"Price can't be negative");
    items.Constraints().Add(std::move(check));
    return items;
}

TEST(TableTest, CreateTableTextOfEveryColumnAndConstraintKind) {
    TestCatalog db(0);
    TWDBBaseTable& items = AddFullTable(db);
    // The first argument asks for the foreign keys, which are left out further down when it is
    // false. The text repeats defaults such as NO ACTION and the buffer sizes, so a table created
    // from it doesn't depend on the defaults of the engine that runs it.
    EXPECT_EQ(
        U8(items.GetCreateSQL(true, false)),
        "CREATE TABLE \"Items\"\r\n(\r\n"
        "\"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1) NOT NULL,"
        "\r\n\"Name\" VARCHAR(30) COLLATE \"ANSI\" DEFAULT 'none' DESCRIPTION 'Item name',\r\n"
        "\"ParentID\" INTEGER,\r\n"
        "\"Price\" DECIMAL(19,2),\r\n"
        "\"Total\" DECIMAL(19,2) COMPUTED ALWAYS AS Price * 2,\r\n"
        "\"Stamp\" INTEGER GENERATED ALWAYS AS ID + 1,\r\n"
        "\"Notes\" CLOB COLLATE \"ANSI\" COMPRESSION 6,\r\n"
        "CONSTRAINT \"ItemKey\" PRIMARY KEY (\"ID\"),\r\n"
        "CONSTRAINT \"UniqueName\" UNIQUE (\"Name\"),\r\n"
        "CONSTRAINT \"ItemParent\" FOREIGN KEY (\"ParentID\") REFERENCES \"Parent\" (\"ID\")"
        "\r\n   ON UPDATE NO ACTION ON DELETE RESTRICT,\r\n"
        "CONSTRAINT \"PositivePrice\" CHECK Price >= 0\r\n"
        "ERROR CODE 10010 MESSAGE 'Price can''t be negative'\r\n"
        ")\r\nDESCRIPTION 'Items on hand'\r\nVERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\n"
        "INDEX PAGE SIZE 4096\r\nBLOB BLOCK SIZE 512\r\nPUBLISH BLOCK SIZE 512\r\n"
        "PUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768\r\n"
        "MAX INDEX BUFFER SIZE 65536\r\nMAX BLOB BUFFER SIZE 32768\r\n"
        "MAX PUBLISH BUFFER SIZE 32768\r\nATTRIBUTES 'kind=stock'");
    EXPECT_THAT(U8(items.GetCreateSQL(false, false)),
                ::testing::Not(::testing::HasSubstr("FOREIGN KEY")));
    EXPECT_EQ(U8(items.GetDropSQL()), "DROP TABLE \"Items\"");
}

TEST(TableTest, ReferencedTableGetsItsForeignKeysAfterCreation) {
    TestCatalog db(0);
    TWDBBaseTable& a = AddTable(db, u"A", {u"ID", u"BID"});
    TWDBBaseTable& b = AddTable(db, u"B", {u"ID", u"AID"});
    TWDBConstraint& aKey = AddKey(a, u"AKey", kConstraintPrimaryKey, {u"ID"});
    TWDBConstraint& bKey = AddKey(b, u"BKey", kConstraintPrimaryKey, {u"ID"});
    // The two tables refer to each other, so neither could be created first with its foreign key
    // in place. That is why the key is added by a statement after creation and removed by one
    // before the drop.
    AddForeignKey(a, u"AToB", {u"BID"}, b, bKey);
    AddForeignKey(b, u"BToA", {u"AID"}, a, aKey);
    ASSERT_TRUE(a.IsReferenced());
    EXPECT_EQ(U8(a.GetPostCreateSQL()),
              "ALTER TABLE \"A\"\r\nADD CONSTRAINT \"AToB\" FOREIGN KEY (\"BID\") REFERENCES "
              "\"B\" (\"ID\")\r\n   ON UPDATE NO ACTION ON DELETE NO ACTION");
    EXPECT_EQ(U8(a.GetPreDropSQL()), "ALTER TABLE \"A\"\r\nDROP CONSTRAINT \"AToB\"");
    // The list of related tables has to be built before it is read. B is in it once, although the
    // tables are linked in both directions.
    a.BuildRelatedTables();
    ASSERT_EQ(a.GetRelatedTables().Count(), 1);
    EXPECT_EQ(&a.GetRelatedTables().Items(0), &b);
    EXPECT_TRUE(a.IsReferencedByForeignKey());
    EXPECT_TRUE(a.ReferencesTable(b));
}

TEST(TableTest, DifferenceScriptOfAnAlteredTable) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    AddKey(table, u"Key", kConstraintPrimaryKey, {u"A"});
    testing::AddIndex(table, u"ByA", kIndexNormal, {u"A"});
    table.SetReadOnly(true);
    auto changed = db.NewTable(u"T");
    changed->Assign(table);
    changed->SetReadOnly(false);
    changed->AddColumn(u"B", TWDBDataType::Integer);
    changed->Constraints().Items(0).SetName(u"NewKey");
    changed->Indexes().DeleteAndFree(0);
    // The exclamation mark is the separator put after statements in the script. The altered state
    // needs the table to compare with, which remains owned by this test and must live until the
    // script has been made.
    table.SetDifferenceState(kDifferenceAltered, changed.get(), u'!');
    // The order of the script matters. The constraint is renamed first and altered under its new
    // name, all in one ALTER TABLE with the new column; then the index is dropped, and the change
    // to READWRITE is a statement of its own at the end.
    EXPECT_EQ(U8(table.GetAlterSQL()),
              "ALTER TABLE \"T\"\r\nRENAME CONSTRAINT \"Key\" TO \"NewKey\",\r\n"
              "ALTER CONSTRAINT \"NewKey\" AS PRIMARY KEY (\"A\"),\r\n"
              "ADD COLUMN \"B\" INTEGER!\r\n\r\n"
              "DROP INDEX \"ByA\" FROM \"T\"!\r\n\r\n"
              "ALTER TABLE \"T\"\r\nREADWRITE!");
    // A table marked as altered whose counterpart is equal yields an empty script and not an ALTER
    // TABLE without clauses.
    auto same = db.NewTable(u"T");
    same->Assign(table);
    table.SetDifferenceState(kDifferenceAltered, same.get(), u'!');
    EXPECT_EQ(table.GetAlterSQL(), u"");
}

TEST(TableTest, CreatedTableScriptsItsIndexesAndTriggersAfterIt) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
    testing::AddIndex(table, u"ByA", kIndexNormal, {u"A"});
    AddTrigger(table, u"Tr", kTriggerAfter, kTriggerDelete);
    // A created table has no counterpart to compare with, so the pointer is null. The same holds
    // for the dropped state below.
    table.SetDifferenceState(kDifferenceCreated, nullptr, u'!');
    const std::string text = U8(table.GetAlterSQL());
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins.
    EXPECT_EQ(text.rfind("CREATE TABLE \"T\"\r\n(\r\n\"A\" INTEGER\r\n)", 0), 0u);
    // The index and the trigger need the table, so they follow it, with the separator between
    // statements but none after the last one.
    EXPECT_THAT(text,
                ::testing::EndsWith("!\r\n\r\nCREATE INDEX \"ByA\" ON \"T\" (\"A\")!\r\n\r\n"
                                    "CREATE TRIGGER \"Tr\" AFTER DELETE ON \"T\"\r\nBEGIN\r\nEND"));
    table.SetDifferenceState(kDifferenceDropped, nullptr, u'!');
    EXPECT_EQ(U8(table.GetAlterSQL()), "DROP TABLE \"T\"");
}

TEST(TableTest, SystemInformationTableIsSetUpOnFirstLookup) {
    TestCatalog db(0);
    std::unique_ptr<TWDBConfigObject> item = db.Catalog.InformationSchema().BaseTables().NewItem();
    auto& table = static_cast<TWDBBaseTable&>(*item);
    table.SetName(u"TableColumns");
    table.SetReadOnly(true);
    table.SetDefiningClass([] { return std::make_unique<TWDBColumns>(nullptr); });
    table.SetDeferredSetup(true);
    db.Catalog.InformationSchema().BaseTables().Add(std::move(item));
    auto* found =
        static_cast<TWDBBaseTable*>(db.Catalog.InformationSchema().BaseTables().FindByNameForUser(
            u"TableColumns", nullptr, true));
    // The lookup sets up the object that is already in the list and returns that same one, so
    // earlier references to it remain good.
    ASSERT_EQ(found, &table);
    EXPECT_TRUE(table.SetupDone());
    // The 25 columns include the row ID at position 0.
    ASSERT_EQ(table.Columns().Count(), 25);
    EXPECT_EQ(U8(table.Columns().Items(0).GetName()), "__RowID");
    EXPECT_EQ(U8(table.Columns().Items(1).GetName()), "TableName");
    EXPECT_EQ(table.Columns().Items(1).Collation(), kCollationCaseInsensitive);
    EXPECT_EQ(table.Indexes().Count(), 3);  // the hidden key, "TableName", "Name"
    // Such a table gets a row buffer of 4096 bytes, an eighth of what an ordinary new table has.
    EXPECT_EQ(table.MaxRowBufferSize(), 4096);
    EXPECT_TRUE(table.UserHasPrivilege(*db.Config.AdministratorUser(), 0));
}

TEST(TableTest, OriginKeysComeFromTheBaseTablesKeys) {
    TestCatalog db(0);
    TWDBBaseTable& base = AddTable(db, u"Base", {u"ID", u"Code", u"Other"});
    AddKey(base, u"PK", kConstraintPrimaryKey, {u"ID"});
    AddKey(base, u"U", kConstraintUnique, {u"Code"});
    auto result = db.NewTable(u"Result");
    for (const char16_t* name : {u"ID", u"Code", u"Other"}) {
        TWDBColumn& column = result->AddColumn(name, TWDBDataType::Integer);
        // The origin is written as table name, dot, column name, and is looked up in the catalog
        // when the keys are resolved.
        column.SetOrigin(u"Base." + std::u16string(name));
        // The flags stay unresolved until this call. The base table's keys must exist by then,
        // which is why they are added first, while the result table itself needn't be part of the
        // schema.
        column.ResolveOriginKeys();
    }
    EXPECT_TRUE(result->Columns().Items(0).OriginInPrimaryKey());
    EXPECT_TRUE(result->Columns().Items(1).OriginInUnique());
    EXPECT_FALSE(result->Columns().Items(2).OriginInUnique());
    EXPECT_FALSE(result->Columns().Items(2).OriginInPrimaryKey());
    // The answer is the base table's own column object and not a copy.
    EXPECT_EQ(&result->Columns().Items(1).ResolveOriginColumn(),
              base.Columns().FindColumn(u"Code"));
}

TEST(TableTest, CatalogCountsIDsAndStoresOnlyTheDefaultSchema) {
    TestCatalog db(0);
    EXPECT_EQ(db.Catalog.IDCounter(), 2);
    TWDBBaseTable& table = db.AddTable(db.NewTable(u"T"));
    EXPECT_EQ(table.ID(), 3);
    // At the largest 32-bit value the counter starts again at 1 instead of turning negative.
    db.Catalog.SetIDCounter(2147483647);
    EXPECT_EQ(db.Catalog.NextID(), 1);
    EXPECT_EQ(db.Catalog.GetLockOffset(kLockTypeRead), 8193);
    EXPECT_EQ(db.Catalog.GetLockLength(kLockTypeWrite), 4096);
    EXPECT_EQ(db.Catalog.GetLockOffset(kLockTypeTransaction), 8192);
    TWDBMemoryStream stream(0);
    db.Catalog.SaveToStream(stream, false);
    // Skips the version, which takes 8 bytes, and another field of 4 bytes to reach the number of
    // schemas. It is 1, so the information schema isn't stored.
    stream.SetPosition(8 + 4);
    EXPECT_EQ(stream.ReadInteger(), 1);  // one schema record
    stream.SetPosition(0);
    // Overwrites the version at the head of the stream with one above what this engine reads.
    // Loading must refuse it on the version alone, as the rest of the record is intact.
    stream.WriteLargeInt(20600);
    stream.SetPosition(0);
    TestCatalog newer(0);
    try {
        newer.Catalog.LoadFromStream(stream);
        ADD_FAILURE() << "a newer catalog was read";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorMetadata);
    }
}

// ---- Stored records ----------------------------------------------------------------------------

// What a session leaves in a catalog beyond its stored record keeps the tree from being handed
// to another session; everything else does not.
TEST(TableTest, CatalogHoldsSessionStateOnlyWhileASessionLeftSomethingInIt) {
    struct Case {
        const char* Name;
        std::function<void(TestCatalog& db, TWDBBaseTable& table)> Change;
        bool Holds;
    };
    const Case cases[] = {
        {"nothing", [](TestCatalog&, TWDBBaseTable&) {}, false},
        {"work lists made, empty",
         [](TestCatalog& db, TWDBBaseTable&) {
             // The work lists and the list of temporary views come into being when they are first
             // asked for. A list without entries holds nothing of a session, so having looked at
             // it must not count.
             db.Schema().WorkTables1();
             db.Schema().WorkTables2();
             db.Schema().TemporaryViews();
         },
         false},
        {"catalog read lock",
         [](TestCatalog& db, TWDBBaseTable&) { db.Catalog.SetLockState(kLockTypeRead); }, true},
        {"table shared lock",
         [](TestCatalog&, TWDBBaseTable& table) { table.SetLockState(kLockTypeShared); }, true},
        {"table transaction count",
         [](TestCatalog&, TWDBBaseTable& table) { table.IncTransactionCount(); }, true},
        {"table transaction mark",
         [](TestCatalog&, TWDBBaseTable& table) { table.MarkTransaction(); }, true},
        {"schema transaction mark",
         [](TestCatalog& db, TWDBBaseTable&) { db.Schema().MarkTransaction(); }, true},
        {"table in a transaction's work list",
         [](TestCatalog& db, TWDBBaseTable& table) {
             db.Schema().WorkTables2().AddReference(table);
         },
         true},
        {"temporary table",
         [](TestCatalog& db, TWDBBaseTable&) {
             std::unique_ptr<TWDBConfigObject> item = db.Schema().TemporaryTables().NewItem();
             item->SetName(u"Temp");
             db.Schema().TemporaryTables().Add(std::move(item));
         },
         true},
        {"table filled by a session",
         [](TestCatalog&, TWDBBaseTable& table) { table.SetFillRoutine([](TWDBBaseTable&) {}); },
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case starts with a catalog of its own, since a lock or mark left by one case would
        // make the next ones hold state too.
        TestCatalog db(0);
        TWDBBaseTable& table = AddTable(db, u"T", {u"A"});
        test.Change(db, table);
        EXPECT_EQ(db.Catalog.HoldsSessionState(), test.Holds);
    }
}

TEST(TableTest, CatalogReadsBackEqualAndWritesAgainByteForByte) {
    for (int32_t charSet : {0, 1}) {
        SCOPED_TRACE(charSet);
        TestCatalog db(charSet);
        TWDBBaseTable& items = AddFullTable(db);
        testing::AddIndex(items, u"ByName", kIndexNormal, {u"Name"});
        TWDBTrigger& trigger = AddTrigger(items, u"Tr", kTriggerAfter, kTriggerUpdate);
        trigger.Columns().AddColumn(*items.Columns().FindColumn(u"Price"));
        items.EnsurePrimaryKey();
        items.SetPublished(true);
        items.SetPublishValue(7);
        // The checksum is stored after the structure is complete. If it were taken earlier, the
        // loaded table could compute another value than the one it has read.
        items.UpdateStructureChecksum();
        TWDBMemoryStream first(charSet);
        db.Catalog.SaveToStream(first, false);

        TestCatalog other(charSet);
        first.SetPosition(0);
        other.Catalog.LoadFromStream(first);
        // A reader that leaves bytes over would disagree with the writer about the layout, even if
        // the objects happened to compare equal.
        EXPECT_EQ(first.Position(), first.Size());
        EXPECT_TRUE(other.Catalog.IsEqual(db.Catalog, true));
        TWDBBaseTable& loaded =
            static_cast<TWDBBaseTable&>(*other.Schema().BaseTables().FindByName(u"Items", true));
        EXPECT_EQ(loaded.StructureChecksum(), loaded.ComputeChecksum());
        EXPECT_EQ(loaded.PublishValue(), 7);
        // The lists by time and operation must work for triggers that were loaded and not added
        // one by one.
        EXPECT_EQ(loaded.Triggers().GetAfterUpdateTriggers().Count(), 1);
        EXPECT_EQ(U8(loaded.GetCreateSQL(true, false)), U8(items.GetCreateSQL(true, false)));
        TWDBMemoryStream second(charSet);
        other.Catalog.SaveToStream(second, false);
        // Comparing the bytes also finds values that are stored but that IsEqual doesn't look at.
        EXPECT_EQ(testing::Bytes(first), testing::Bytes(second));
    }
}

// A stored base table with one INTEGER column, one trigger and one check constraint, written
// field by field as a catalog of version v stores it.
void WriteOldTable(TWDBMemoryStream& s, int64_t v, int32_t systemUserID) {
    // The five fields that open the record of a table, a column, a trigger and a constraint alike.
    auto base = [&](int32_t id, std::u16string_view name) {
        s.WriteInteger(id);
        s.WriteString(name);
        s.WriteString(u"");
        s.WriteBoolean(false);
        s.WriteBoolean(false);
    };
    // The trigger list is a function of its own because its place depends on the version: ahead of
    // the table number after 1.02, and behind the constraints up to 1.02. The two conditions
    // exclude each other, so it is written exactly once.
    auto trigger = [&] {
        s.WriteInteger(1);
        base(30, u"Tr");
        s.WriteInteger(kTriggerBefore);
        s.WriteInteger(kTriggerInsert);
        s.WriteString(u"");                                // condition
        s.WriteString(u"TRIGGER \"Tr\"\r\nBEGIN\r\nEND");  // body
        // Older records have no stamp. The trigger then takes the version of the catalog it is
        // read from, which the test below expects too.
        if (v >= kCatalogVersion204) {
            s.WriteCurrency(v);
        }
    };
    s.WriteInteger(1);  // tables
    base(10, u"Old");
    if (v >= kCatalogVersion204) {
        s.WriteString(u"");  // attributes
    }
    // Newer records name the owner, while older ones hold the user's ID. That ID must exist in the
    // configuration that reads the record, so the caller passes it in.
    if (v >= kVersionOwnerName) {
        s.WriteString(u"System");
    } else {
        s.WriteInteger(systemUserID);
    }
    s.WriteInteger(0);  // privileges
    if (v >= kCatalogVersion204) {
        // The table's version is 2.00 in both layouts, but from 2.04 on it stands here, while
        // older records have it after the checksum.
        s.WriteCurrency(20000);  // Version 2.00
    }
    s.WriteInteger(1);  // columns
    base(20, u"A");
    for (int32_t n : {6, 0, 0, 4, 0, 0}) {
        s.WriteInteger(n);
    }
    s.WriteBoolean(false);  // NotNull
    if (v >= kCatalogVersion204) {
        s.WriteInteger(0);
        s.WriteString(u"");
    }
    // This comparison leaves out version 1.00 itself, unlike the ones with >=. The two kinds
    // aren't interchangeable, and mixing them up shifts the fields that follow.
    if (v > kCatalogVersion100) {
        s.WriteBoolean(false);
    }
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteInteger(0);
    s.WriteInteger(1);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteInteger(0);
    s.WriteString(u"");
    if (v >= kCatalogVersion107) {
        s.WriteBoolean(false);
        s.WriteBoolean(false);
    }
    s.WriteInteger(0);  // indexes
    if (v > kCatalogVersion102) {
        trigger();
    }
    s.WriteInteger(5);            // TableNumber
    s.WriteCardinal(0x12345678);  // StructureChecksum
    if (v < kCatalogVersion204) {
        s.WriteCurrency(20000);  // Version 2.00
    }
    s.WriteBoolean(true);  // Encrypted
    s.WriteInteger(24);
    // This is the index page size that the test reads back, so it differs from the default of
    // 4096.
    s.WriteInteger(2048);
    s.WriteInteger(256);
    if (v >= kCatalogVersion200) {
        s.WriteInteger(128);
    }
    s.WriteInteger(1);  // constraints
    base(40, u"Chk");
    s.WriteInteger(kConstraintCheck);
    s.WriteString(u"A > 0");
    if (v >= kCatalogVersion204) {
        s.WriteInteger(0);
        s.WriteString(u"");
    }
    if (v <= kCatalogVersion102) {
        trigger();
    }
    // Records up to 1.04 end without buffer sizes, and the loaded table then keeps its defaults.
    if (v > kCatalogVersion104) {
        s.WriteInteger(8192);
        s.WriteInteger(16384);
        s.WriteInteger(8192);
    }
    if (v >= kCatalogVersion200) {
        s.WriteInteger(4096);
        s.WriteInteger(3);
        s.WriteBoolean(false);
        s.WriteLargeInt(0);
        s.WriteString(u"");
    }
    if (v >= kCatalogVersion204) {
        s.WriteInteger(9);
    }
}

TEST(TableTest, RecordsOfOlderCatalogVersionsLoadByTheirRules) {
    // The versions stand on both sides of the limits where the layout changes, for example 1.02
    // and 1.04 for the place of the triggers, and 2.03 and 2.04 for the added fields.
    for (const int64_t v :
         {kCatalogVersion100, kCatalogVersion102, kCatalogVersion104, kCatalogVersion107,
          kCatalogVersion200, kCatalogVersion203, kCatalogVersion204}) {
        SCOPED_TRACE(v);
        TestCatalog db(0);
        // The records don't carry the version themselves here. The catalog has to know it before
        // loading, because it decides which fields are expected.
        db.Catalog.SetVersion(v);
        TWDBMemoryStream stream(0);
        WriteOldTable(stream, v, db.Config.SystemUser()->ID());
        stream.SetPosition(0);
        db.Schema().BaseTables().LoadFromStream(stream);
        ASSERT_EQ(stream.Position(), stream.Size());
        auto& table =
            static_cast<TWDBBaseTable&>(*db.Schema().BaseTables().FindByName(u"Old", true));
        EXPECT_EQ(table.Version(), 20000);
        EXPECT_EQ(table.TableNumber(), 5);
        EXPECT_EQ(table.StructureChecksum(), 0x12345678u);
        EXPECT_TRUE(table.Encrypted());
        EXPECT_EQ(table.IndexPageSize(), 2048);
        // A value missing from the old record falls back to the default of an ANSI table, such as
        // 512 for this block size and 32768 for the buffers.
        EXPECT_EQ(table.PublishBlockSize(), v >= kCatalogVersion200 ? 128 : 512);
        EXPECT_EQ(table.MaxRowBufferSize(), v > kCatalogVersion104 ? 8192 : 32768);
        EXPECT_EQ(table.MaxPublishBufferSize(), v >= kCatalogVersion200 ? 4096 : 32768);
        EXPECT_EQ(table.PublishCompression(), v >= kCatalogVersion200 ? 3 : 0);
        EXPECT_EQ(table.PublishValue(), v >= kCatalogVersion204 ? 9 : 0);
        EXPECT_EQ(U8(table.GetOwnerUser().GetName()), "System");
        ASSERT_EQ(table.Triggers().Count(), 1);
        EXPECT_EQ(table.Triggers().Items(0).VersionStamp(), v);
        EXPECT_EQ(table.Triggers().GetBeforeInsertTriggers().Count(), 1);
        ASSERT_EQ(table.Constraints().Count(), 1);
        EXPECT_EQ(table.Constraints().Items(0).ErrorCode(), 0);
        EXPECT_EQ(U8(table.Constraints().Items(0).CheckExpr()->Text()), "A > 0");
        EXPECT_FALSE(table.Columns().Items(0).Generated());
        TWDBMemoryStream again(0);
        db.Schema().BaseTables().SaveToStream(again, false);
        // Saving follows the catalog's version as well, so an old catalog is written back in its
        // own layout and not silently converted.
        EXPECT_EQ(testing::Bytes(again), testing::Bytes(stream));
    }
}

TEST(TableTest, DamagedRecordIsAnErrorNotACrash) {
    TestCatalog db(0);
    AddFullTable(db);
    TWDBMemoryStream stream(0);
    db.Catalog.SaveToStream(stream, false);
    const std::vector<uint8_t> bytes = testing::Bytes(stream);
    // Every cut, and every byte set to 0xFF: either the catalog loads or an engine error says
    // why; nothing else may escape (a crash or a foreign exception fails the test).
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (const bool cut : {true, false}) {
            std::vector<uint8_t> damaged = bytes;
            if (cut) {
                // Keeps the first bytes up to this position, starting with an empty stream and
                // ending one byte short of the full record.
                damaged.resize(at);
            } else {
                // In the top byte of a count or a length this makes the number negative, so
                // loading has to check such values before using them.
                damaged[at] = 0xFF;
            }
            TWDBMemoryStream input(0);
            input.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
            input.SetPosition(0);
            // A new catalog for each attempt, as a load that fails halfway may leave part of the
            // record behind.
            TestCatalog other(0);
            try {
                other.Catalog.LoadFromStream(input);
            } catch (const EWDBException&) {
            }
        }
    }
}

}  // namespace
}  // namespace wrendb
