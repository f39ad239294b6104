/*
 * Describes a table's indexes: their columns and directions, the key size that follows from them,
 * the settings of text indexes, the stored record and the SQL to create, alter or drop them. Table
 * columns, constraints and word generators are recorded by ID or name; the pointers beside them
 * are caches, filled on first use and emptied by ClearDependencies, Assign and LoadFromStream. An
 * index reaches its table through the list that owns it, so outside such a list it finds no table.
 * Changes to columns and generators arrive through the reference methods. The list itself picks an
 * index to suit the columns of an expression.
 */
#include "engines/wrendb/catalog/wdb_index.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

namespace {

// CLOB counts as text here, whereas CollationMatters further down accepts character columns only.
bool IsTextColumn(const TWDBColumn& column) {
    return column.IsCharacter() || column.IsClob();
}

}  // namespace

// ---- TWDBIndexColumn ---------------------------------------------------------------------------

TWDBIndex* TWDBIndexColumn::OwnerIndex() const {
    // The direct owner is the column list and the list's owner is the index, hence two steps up. A
    // column in no list has no index, and the methods that ask for one must allow for null.
    return Owner() != nullptr ? dynamic_cast<TWDBIndex*>(Owner()->Owner()) : nullptr;
}

bool TWDBIndexColumn::IsTextIndex() const {
    const TWDBIndex* index = OwnerIndex();
    return index != nullptr && index->Type() == kIndexText;
}

int64_t TWDBIndexColumn::GetVersion() const {
    return Owner() != nullptr ? Owner()->GetVersion() : TWDBCatalogObject::GetVersion();
}

int32_t TWDBIndexColumn::GetCharacterSet() const {
    return Owner() != nullptr ? Owner()->GetCharacterSet() : TWDBCatalogObject::GetCharacterSet();
}

// The name is read from the table's column each time, so a renamed column needs no change here.
// The cast is needed because FindColumn may fill the cache. A column that cannot be found gives an
// empty name.
std::u16string TWDBIndexColumn::GetName() const {
    TWDBColumn* column = const_cast<TWDBIndexColumn*>(this)->FindColumn();
    return column != nullptr ? column->GetName() : std::u16string();
}

void TWDBIndexColumn::ClearDependencies() {
    TWDBCatalogObject::ClearDependencies();
    FColumn = nullptr;
}

TWDBColumn* TWDBIndexColumn::FindColumn() {
    if (FColumn == nullptr) {
        const TWDBIndex* index = OwnerIndex();
        TWDBColumns* columns = index != nullptr ? index->TableColumns() : nullptr;
        if (columns != nullptr) {
            // A miss is not an error and is not remembered: the next call searches again. This
            // lets an index be loaded before the columns of its table.
            FColumn = static_cast<TWDBColumn*>(columns->FindByID(FColumnID, false));
        }
    }
    return FColumn;
}

// The strict form of FindColumn, with one error for an index without a table and another for an
// unknown ID. RaiseNotFoundByID must not return, as the last line dereferences the pointer.
TWDBColumn& TWDBIndexColumn::GetColumn() {
    if (FindColumn() == nullptr) {
        const TWDBIndex* index = OwnerIndex();
        TWDBColumns* columns = index != nullptr ? index->TableColumns() : nullptr;
        if (columns == nullptr) {
            RaiseMetadataError(u"The index column belongs to no table");
        }
        columns->RaiseNotFoundByID(FColumnID);
    }
    return *FColumn;
}

void TWDBIndexColumn::SetColumn(TWDBColumn& column) {
    // The pointer is replaced even when the ID is the same, because the caller may pass a new
    // object for the same column.
    FColumn = &column;
    if (column.ID() != FColumnID) {
        FColumnID = column.ID();
        if (IsTextColumn(column)) {
            // A text index adds the case-insensitive flag to the column's own collation, so a
            // column with collation 5 gives 5 in a normal index and 5 with the flag set in a text
            // index. The index must be reachable by now, since IsTextIndex answers false for a
            // column without an owner.
            FCollation = column.Collation() | (IsTextIndex() ? kCollationCaseInsensitive : 0);
        }
        FFollowsColumnCollation = true;
        SetModified(true);
    }
}

void TWDBIndexColumn::SetCollation(int32_t id) {
    TWDBColumn* column = FindColumn();
    // A column that is missing or holds no text ignores the call. Giving the present collation
    // again changes nothing either, so the index column goes on following its table column if it
    // did before.
    if (column != nullptr && IsTextColumn(*column) && id != FCollation) {
        FCollation = id;
        FFollowsColumnCollation = false;
        SetModified(true);
    }
}

void TWDBIndexColumn::SetDescending(bool on) {
    if (on != FDescending) {
        FDescending = on;
        SetModified(true);
    }
}

// Brings the index column into line with a changed table column; other columns are ignored. A
// collation chosen through SetCollation survives as long as the column stays text. A column that
// turns into another type loses its collation and follows again from then on.
void TWDBIndexColumn::FollowColumn(TWDBColumn& column) {
    if (column.ID() != FColumnID) {
        return;
    }
    if (!IsTextColumn(column)) {
        FCollation = 0;
        FFollowsColumnCollation = true;
        SetModified(true);
    } else if (FFollowsColumnCollation) {
        // If the table column goes from collation 5 to 9, a following index column becomes 9, or 9
        // with the case-insensitive flag in a text index.
        FCollation = column.Collation() | (IsTextIndex() ? kCollationCaseInsensitive : 0);
    }
}

void TWDBIndexColumn::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBIndexColumn*>(&source)) {
        FColumnID = other->FColumnID;
        FCollation = other->FCollation;
        FFollowsColumnCollation = other->FFollowsColumnCollation;
        FDescending = other->FDescending;
        // The copy may stand in another table, whose column objects are different ones. FindColumn
        // looks the ID up again there.
        FColumn = nullptr;
    }
}

bool TWDBIndexColumn::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* column = dynamic_cast<const TWDBIndexColumn*>(&other);
    if (column == nullptr) {
        return false;
    }
    // IDs are comparable only where both sides number their columns alike. Otherwise the names
    // decide, ignoring case, so that indexes of two separately built tables can be equal.
    const bool sameColumn =
        compareIDs ? FColumnID == column->FColumnID : EqualTextNoCase(GetName(), column->GetName());
    return sameColumn && FCollation == column->FCollation &&
           FFollowsColumnCollation == column->FFollowsColumnCollation &&
           FDescending == column->FDescending;
}

void TWDBIndexColumn::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    // The short form holds the column's name instead of its ID and leaves out both flags.
    // LoadFromStream reads only the long form.
    if (shortForm) {
        stream.WriteString(GetName());
        stream.WriteInteger(FCollation);
        return;
    }
    stream.WriteInteger(FColumnID);
    stream.WriteInteger(FCollation);
    stream.WriteBoolean(FFollowsColumnCollation);
    stream.WriteBoolean(FDescending);
}

void TWDBIndexColumn::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FColumnID = stream.ReadInteger();
    FCollation = stream.ReadInteger();
    FFollowsColumnCollation = stream.ReadBoolean();
    FDescending = stream.ReadBoolean();
    // The pointer may belong to the ID held before loading, so it has to go.
    FColumn = nullptr;
}

// GetColumn raises for a missing column before the types are looked at. Only BLOB is refused in a
// non-text index, so a CLOB column passes there as well as in a text index.
void TWDBIndexColumn::Validate() {
    TWDBCatalogObject::Validate();
    TWDBColumn& column = GetColumn();
    if (IsTextIndex()) {
        if (!IsTextColumn(column)) {
            RaiseNotTextColumn();
        }
    } else if (column.Type() == TWDBDataType::Blob) {
        RaiseBlobInIndex();
    }
}

void TWDBIndexColumn::RaiseBlobInIndex() const {
    TWDBConfigObject::RaiseMetadataError(u"BLOB columns cannot be included in a non-text index");
}

void TWDBIndexColumn::RaiseNotTextColumn() const {
    TWDBConfigObject::RaiseMetadataError(
        u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text "
        u"index");
}

// A text column City with collation X, sorted downwards, gives "City" COLLATE "X" DESC. Ascending
// order is not spelled out, and columns that hold no text get no COLLATE. Without a configuration
// the collation's name is written as an empty quoted string.
std::u16string TWDBIndexColumn::GetCreateSQL(bool, bool) {
    TWDBColumn& column = GetColumn();
    std::u16string sql = QuoteString(column.GetName(), u'"');
    if (IsTextColumn(column)) {
        TWDBConfig* config = GetConfig();
        sql += u" COLLATE " +
               QuoteString(config != nullptr ? config->GetCollationName(FCollation) : u"", u'"');
    }
    if (FDescending) {
        sql += u" DESC";
    }
    return sql;
}

// ---- TWDBIndexColumns --------------------------------------------------------------------------

std::unique_ptr<TWDBConfigObject> TWDBIndexColumns::CreateItem() {
    return std::make_unique<TWDBIndexColumn>(Catalog());
}

TWDBIndexColumn& TWDBIndexColumns::AddColumn(TWDBColumn& column, bool descending) {
    std::unique_ptr<TWDBConfigObject> item = NewItem();
    auto* indexColumn = static_cast<TWDBIndexColumn*>(item.get());
    // Column and direction are set before Add, so the list receives a finished item. The raw
    // pointer is not used after the item has been moved.
    indexColumn->SetColumn(column);
    indexColumn->SetDescending(descending);
    return static_cast<TWDBIndexColumn&>(Add(std::move(item)));
}

void TWDBIndexColumns::Validate() {
    TWDBCatalogObjects::Validate();
    // The size is worked out again only after the base check, because columns missing during
    // loading counted as nothing until now. TWDBIndex::Validate relies on the fresh minimum page
    // size.
    ComputeKeySize();
}

void TWDBIndexColumns::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObjects::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBIndexColumns*>(&source)) {
        // The sizes are copied and not computed, since the copy may have no table yet in which to
        // look its columns up.
        FKeySize = other->FKeySize;
        FMinPageSize = other->FMinPageSize;
    }
}

void TWDBIndexColumns::ComputeKeySize() {
    const auto* index = dynamic_cast<const TWDBIndex*>(Owner());
    int32_t size = 0;
    if (index != nullptr && index->Type() == kIndexText) {
        // A text index stores words, so its key depends on the word length and not on its columns:
        // with 2 bytes a character and words of 30 characters it is 2 * 30 + 3 = 63 bytes. In the
        // other indexes the key is the sum of the columns' key sizes.
        size = CharSetCharSize(GetCharacterSet()) * index->IndexedWordLength() + 3;
    } else {
        for (int32_t i = 0; i < Count(); ++i) {
            // A column that cannot be found yet (a list loaded before its table's columns)
            // counts nothing; Validate finds it or raises.
            if (TWDBColumn* column = Items(i).FindColumn()) {
                size += column->GetKeySize();
            }
        }
    }
    FKeySize = size;
    ComputeMinPageSize();
}

// The smallest page follows from the key size alone. A key of 63 bytes needs 63 * 4 + 51 = 303
// bytes, rounded up to 304, the next multiple of 8. Code that changes FKeySize has to call this,
// or Validate would test the page against an old figure.
void TWDBIndexColumns::ComputeMinPageSize() {
    FMinPageSize = static_cast<int32_t>(RoundUpToGranularity(FKeySize * 4 + 51, 8));
}

// The size set here lasts until the next ComputeKeySize, which replaces it with the computed one.
void TWDBIndexColumns::SetKeySize(int32_t size) {
    if (size != FKeySize) {
        FKeySize = size;
        ComputeMinPageSize();
    }
}

void TWDBIndexColumns::DefineSystemTable(const TWDBConfigObject& source,
                                         TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"IndexName", 40, true);
    table.AddVarChar(u"ColumnName", 40, true);
    table.AddColumn(u"Descending", TWDBDataType::Boolean);
    table.AddVarChar(u"Collation", 40, true);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    // Indexes are listed table by table, so an index name alone does not identify a row; the
    // table's name has to lead the key.
    table.AddKey(u"TableName");
    table.AddKey(u"IndexName");
    table.AddKey(u"ColumnName");
}

// ---- TWDBIndex ---------------------------------------------------------------------------------

TWDBIndex::TWDBIndex(TWDBCatalog* catalog)
    : TWDBCatalogObject(catalog), FColumns(std::make_unique<TWDBIndexColumns>(catalog)) {
    // The columns reach their index, and through it the index type and the table, by this owner.
    // Without it IsTextIndex would be false and FindColumn would find nothing.
    FColumns->SetOwner(this);
}

TWDBIndex::~TWDBIndex() = default;

TWDBBaseTable* TWDBIndex::Table() const {
    return Owner() != nullptr ? dynamic_cast<TWDBBaseTable*>(Owner()->Owner()) : nullptr;
}

// Goes by the list and not by Table(), because a list can have its columns set directly or belong
// to a virtual table that is no base table.
TWDBColumns* TWDBIndex::TableColumns() const {
    const auto* indexes = dynamic_cast<const TWDBIndexes*>(Owner());
    return indexes != nullptr ? indexes->GetColumns() : nullptr;
}

void TWDBIndex::SetInternal(bool value) {
    if (value != Internal()) {
        TWDBCatalogObject::SetInternal(value);
        SetModified(true);
    }
}

// The column list carries flags of its own, so this method and the next two set both objects.
// Changing only the index would leave the two disagreeing.
void TWDBIndex::SetSystem(bool value) {
    TWDBCatalogObject::SetSystem(value);
    FColumns->SetSystem(value);
}

void TWDBIndex::SetTransient(bool value) {
    TWDBCatalogObject::SetTransient(value);
    FColumns->SetTransient(value);
}

void TWDBIndex::SetTemporary(bool value) {
    TWDBCatalogObject::SetTemporary(value);
    FColumns->SetTemporary(value);
}

// Only the pointers go. The IDs and the generator's name stay, and the getters search by them when
// next called.
void TWDBIndex::ClearDependencies() {
    TWDBCatalogObject::ClearDependencies();
    FOwnerConstraint = nullptr;
    FFilterTypeColumn = nullptr;
    FWordGenerator = nullptr;
}

void TWDBIndex::ResetState() {
    TWDBCatalogObject::ResetState();
    FColumns->ResetState();
}

// The index is part of its table, so a reference it holds is reported as the table's. An index in
// no base table stands for itself.
TWDBConfigObject& TWDBIndex::GetReferencingObject() {
    if (TWDBBaseTable* table = Table()) {
        return *table;
    }
    return *this;
}

void TWDBIndex::AddToSelection(TWDBSelectedConfigObjects& selection) {
    // An index owned by a constraint is not offered for selection on its own; ID 0 means that it
    // has no such owner.
    if (FOwnerConstraintID == 0) {
        TWDBCatalogObject::AddToSelection(selection);
    }
}

// An index owned by a constraint is treated like a system object, so it cannot be changed
// directly, even if its own system flag is not set.
void TWDBIndex::CheckNotSystem() const {
    if (FOwnerConstraintID != 0) {
        RaiseSystemObjectError();
    }
    TWDBCatalogObject::CheckNotSystem();
}

void TWDBIndex::BuildDependencies() {
    if (TWDBCatalog* catalog = Catalog()) {
        catalog->DefaultSchema().VirtualTables().AddDependentsTo(*this);
    }
}

// Records this index with a column or word generator that it uses. Indexes of the other types,
// such as those for primary keys, add nothing here. A column counts if the index contains it or
// takes its filter type from it; an internal index leaves out the first reason but still checks
// the second. Generators are matched by name, ignoring case.
void TWDBIndex::AddDependentsTo(TWDBConfigObject& obj) {
    if (FType != kIndexNormal && FType != kIndexText) {
        return;
    }
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr) {
        if (!Internal()) {
            for (int32_t i = 0; i < FColumns->Count(); ++i) {
                if (FColumns->Items(i).ColumnID() == obj.ID()) {
                    obj.GetDependencies().AddReference(*this);
                }
            }
        }
        if (FType == kIndexText && FFilterTypeColumnID != 0 && FFilterTypeColumnID == obj.ID()) {
            obj.GetDependencies().AddReference(*this);
        }
    } else if (FType == kIndexText && dynamic_cast<TWDBWordGenerator*>(&obj) != nullptr &&
               EqualTextNoCase(obj.GetName(), FWordGeneratorName)) {
        obj.GetDependencies().AddReference(*this);
    }
}

// Covers every index type, unlike AddDependentsTo, because indexes owned by constraints hold
// column IDs too. The object must still have its old ID when this is called. If column 3 is to
// become 7 while another column is still 7, both would end up as 7 here, so a caller renumbering
// several columns has to choose an order that avoids this.
void TWDBIndex::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    if (dynamic_cast<TWDBColumn*>(&obj) == nullptr) {
        return;
    }
    for (int32_t i = 0; i < FColumns->Count(); ++i) {
        TWDBIndexColumn& column = FColumns->Items(i);
        if (column.ColumnID() == obj.ID()) {
            column.SetColumnID(newID);
            column.SetModified(true);
        }
    }
    if (FFilterTypeColumnID != 0 && FFilterTypeColumnID == obj.ID()) {
        FFilterTypeColumnID = newID;
        SetModified(true);
    }
}

// The object must still have its old name, as that is what the stored name is compared with. The
// cached pointer can stay, since the generator is the same object under a new name.
void TWDBIndex::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (FType == kIndexText && dynamic_cast<TWDBWordGenerator*>(&obj) != nullptr &&
        EqualTextNoCase(obj.GetName(), FWordGeneratorName)) {
        FWordGeneratorName = std::u16string(newName);
        SetModified(true);
    }
}

void TWDBIndex::ReleaseReference(TWDBConfigObject& obj) {
    if (FType == kIndexText && dynamic_cast<TWDBWordGenerator*>(&obj) != nullptr &&
        EqualTextNoCase(obj.GetName(), FWordGeneratorName)) {
        FWordGeneratorName.clear();
        // The pointer has to go together with the name; otherwise GetWordGenerator would go on
        // returning the dropped generator.
        FWordGenerator = nullptr;
        SetModified(true);
    }
}

void TWDBIndex::SetType(int32_t type) {
    if (type != FType) {
        FType = type;
        // Text and other indexes work out their keys by different rules, so a new type needs a new
        // key size. FIsPrimaryKey is not set here; Validate and LoadFromStream derive it from the
        // type.
        FColumns->ComputeKeySize();
        SetModified(true);
    }
}

void TWDBIndex::SetOwnerConstraint(TWDBConfigObject* constraint) {
    FOwnerConstraint = dynamic_cast<TWDBConstraint*>(constraint);
    // A null constraint gives ID 0, after which AddToSelection and CheckNotSystem no longer treat
    // the index as owned.
    const int32_t id = constraint != nullptr ? constraint->ID() : 0;
    if (id != FOwnerConstraintID) {
        FOwnerConstraintID = id;
        SetModified(true);
    }
}

// The constraint is looked up in the table by ID on first use. raiseIfMissing covers both ways of
// failing, an index without a table and an ID the table does not know; without it either one gives
// null.
TWDBConstraint* TWDBIndex::GetOwnerConstraint(bool raiseIfMissing) {
    if (FOwnerConstraint == nullptr && FOwnerConstraintID != 0) {
        TWDBBaseTable* table = Table();
        if (table == nullptr) {
            if (raiseIfMissing) {
                RaiseMetadataError(u"The index belongs to no table");
            }
            return nullptr;
        }
        FOwnerConstraint = static_cast<TWDBConstraint*>(
            table->Constraints().FindByID(FOwnerConstraintID, raiseIfMissing));
    }
    return FOwnerConstraint;
}

// No range is checked here; Validate does that. The key size must follow at once: with 1 byte a
// character, going from 30 to 40 characters takes the key from 33 to 43 bytes and the smallest
// page from 184 to 224.
void TWDBIndex::SetIndexedWordLength(int32_t n) {
    if (n != FIndexedWordLength) {
        FIndexedWordLength = n;
        FColumns->ComputeKeySize();
        SetModified(true);
    }
}

void TWDBIndex::SetFilterTypeColumn(TWDBColumn* column) {
    FFilterTypeColumn = column;
    const int32_t id = column != nullptr ? column->ID() : 0;
    if (id != FFilterTypeColumnID) {
        FFilterTypeColumnID = id;
        SetModified(true);
    }
}

// Null means that no filter type column was chosen. A chosen column that cannot be found raises,
// so callers need not tell a missing column from none.
TWDBColumn* TWDBIndex::GetFilterTypeColumn() {
    if (FFilterTypeColumn == nullptr && FFilterTypeColumnID != 0) {
        TWDBColumns* columns = TableColumns();
        if (columns == nullptr) {
            RaiseMetadataError(u"The index belongs to no table");
        }
        FFilterTypeColumn = static_cast<TWDBColumn*>(columns->FindByID(FFilterTypeColumnID, true));
    }
    return FFilterTypeColumn;
}

TWDBWordGenerator* TWDBIndex::GetWordGenerator() {
    if (FWordGenerator == nullptr) {
        TWDBConfig* config = GetConfig();
        if (config == nullptr) {
            return nullptr;
        }
        // The catalog's version decides how a generator is recorded: by name from
        // kCatalogVersion203 on, by ID before that. SetWordGenerator and the stored record make
        // the same distinction, and all of them must agree.
        if (GetVersion() >= kCatalogVersion203) {
            FWordGenerator = static_cast<TWDBWordGenerator*>(
                config->WordGenerators().FindByName(FWordGeneratorName, false));
        } else {
            FWordGenerator = static_cast<TWDBWordGenerator*>(
                config->WordGenerators().FindByID(FWordGeneratorID, false));
        }
        if (FWordGenerator == nullptr) {
            // An unknown generator is replaced by the configuration's default, and that choice is
            // cached as well. A generator that appears later under the recorded name is not
            // noticed until the cache is cleared.
            FWordGenerator = config->DefaultWordGenerator();
        }
    }
    return FWordGenerator;
}

void TWDBIndex::SetWordGenerator(TWDBWordGenerator* generator) {
    FWordGenerator = generator;
    if (generator == nullptr) {
        FWordGeneratorName.clear();
        SetModified(true);
    } else if (GetVersion() >= kCatalogVersion203) {
        // A name that differs only in letter case counts as the same generator, so the stored
        // spelling stays and the index is not marked as modified.
        if (!EqualTextNoCase(generator->GetName(), FWordGeneratorName)) {
            FWordGeneratorName = generator->GetName();
            SetModified(true);
        }
    } else if (generator->ID() != FWordGeneratorID) {
        FWordGeneratorID = generator->ID();
        SetModified(true);
    }
}

// The filter type is a value such as a row's filter type column may hold, and it selects the
// filter from the configuration. Text for which there is no filter, or no configuration, comes
// back unchanged.
std::u16string TWDBIndex::FilterText(std::u16string_view filterType, std::u16string_view text) {
    TWDBConfig* config = GetConfig();
    TWDBTextFilter* filter =
        config != nullptr ? config->TextFilters().FindByFilterType(filterType) : nullptr;
    if (filter == nullptr) {
        return std::u16string(text);
    }
    std::u16string output;
    filter->FilterText(filterType, text, output);
    return output;
}

// Splits a text into the words to be indexed or searched for. The first column's collation applies
// to the whole list, and an index without columns uses 0.
std::unique_ptr<TWDBWordList> TWDBIndex::GetWords(std::u16string_view text, bool search) {
    const int32_t collation = FColumns->Count() > 0 ? FColumns->Items(0).Collation() : 0;
    auto words = std::make_unique<TWDBWordList>(collation);
    // Words are cut to the indexed length: with a length of 5, "database" becomes "datab". The cut
    // is the same for indexing and searching, so a long search word can still match its shortened
    // entry. The lower bound of 0 matters because a negative length cast to size_t would be huge
    // and would leave the word whole.
    auto add = [&](const std::u16string& word) {
        words->AddWord(std::u16string_view(word).substr(
            0, static_cast<size_t>(std::max(FIndexedWordLength, 0))));
    };
    TWDBWordGenerator* generator = GetWordGenerator();
    std::u16string word;
    // Without a generator, or with a system one, the built-in word splitter does the work. Both
    // branches count positions from 1, but in different integer types, so they cannot share one
    // variable.
    if (generator == nullptr || generator->System()) {
        size_t position = 1;
        for (;;) {
            GetNextWord(collation, text, position, word, search);
            if (word.empty()) {
                break;
            }
            add(word);
        }
    } else {
        int32_t position = 1;
        // Only an empty word ends the loop, so a generator has to return one when the text is used
        // up and must move the position forward on each call.
        for (;;) {
            generator->NextWord(collation, text, search, word, position);
            if (word.empty()) {
                break;
            }
            add(word);
        }
    }
    return words;
}

bool TWDBIndex::IsWorkIndex() const {
    // The internal flag is tested along with the names, so that a user's index called "__OrderBy"
    // is not taken for a work index.
    return Internal() &&
           (EqualTextNoCase(GetName(), u"__OrderBy") || EqualTextNoCase(GetName(), u"__Distinct") ||
            EqualTextNoCase(GetName(), u"__GroupBy"));
}

// ---- Copy, compare, store ----------------------------------------------------------------------

int64_t TWDBIndex::GetMemorySize() const {
    return TWDBCatalogObject::GetMemorySize() + FColumns->GetMemorySize() +
           2 * static_cast<int64_t>(FWordGeneratorName.size() + FAlterSQL.size());
}

int32_t TWDBIndex::GetObjectCount() const {
    return TWDBCatalogObject::GetObjectCount() + FColumns->GetObjectCount();
}

void TWDBIndex::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBIndex*>(&source);
    if (other == nullptr) {
        return;
    }
    FType = other->FType;
    FColumns->Assign(*other->FColumns, option);
    FOwnerConstraintID = other->FOwnerConstraintID;
    FIndexedWordLength = other->FIndexedWordLength;
    FFilterTypeColumnID = other->FFilterTypeColumnID;
    FWordGeneratorID = other->FWordGeneratorID;
    FWordGeneratorName = other->FWordGeneratorName;
    // The copied IDs and name may lead to other objects in the copy's own table and configuration,
    // so nothing found for the previous definition may remain.
    FOwnerConstraint = nullptr;
    FFilterTypeColumn = nullptr;
    FWordGenerator = nullptr;
}

bool TWDBIndex::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* index = dynamic_cast<const TWDBIndex*>(&other);
    if (index == nullptr || !TWDBCatalogObject::IsEqual(other, compareIDs) ||
        FType != index->FType || !FColumns->IsEqual(*index->FColumns, compareIDs)) {
        return false;
    }
    // Two catalogs can number the same constraint or generator differently, so these IDs count
    // only when the caller compares by ID. The generator's name is compared in both cases, at the
    // end.
    if (compareIDs && (FOwnerConstraintID != index->FOwnerConstraintID ||
                       FWordGeneratorID != index->FWordGeneratorID)) {
        return false;
    }
    if (FIndexedWordLength != index->FIndexedWordLength) {
        return false;
    }
    // If either side has no filter type column, comparing the IDs is enough: 0 and 0 are equal,
    // while 0 and 4 differ. Names are looked up only when both sides have a column, and a column
    // that cannot be found raises there, so neither pointer is null.
    if (compareIDs || FFilterTypeColumnID == 0 || index->FFilterTypeColumnID == 0) {
        if (FFilterTypeColumnID != index->FFilterTypeColumnID) {
            return false;
        }
    } else {
        TWDBColumn* mine = const_cast<TWDBIndex*>(this)->GetFilterTypeColumn();
        TWDBColumn* theirs = const_cast<TWDBIndex*>(index)->GetFilterTypeColumn();
        if (!EqualTextNoCase(mine->GetName(), theirs->GetName())) {
            return false;
        }
    }
    return EqualTextNoCase(FWordGeneratorName, index->FWordGeneratorName);
}

// The type comes before everything that depends on it, as the reader needs it to know what
// follows. A normal index has nothing after its columns. The short form adds only the word length,
// and only for a text index.
void TWDBIndex::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FType);
    FColumns->SaveToStream(stream, shortForm);
    if (shortForm) {
        if (FType == kIndexText) {
            stream.WriteInteger(FIndexedWordLength);
        }
        return;
    }
    // The range test needs the index types owned by constraints to be numbered without a gap; a
    // type placed between these two would also be stored with an owner ID.
    if (FType >= kIndexPrimaryKey && FType <= kIndexUnique) {
        stream.WriteInteger(FOwnerConstraintID);
    } else if (FType == kIndexText) {
        stream.WriteInteger(FIndexedWordLength);
        stream.WriteInteger(FFilterTypeColumnID);
        if (GetVersion() >= kCatalogVersion203) {
            stream.WriteString(FWordGeneratorName);
        } else {
            stream.WriteInteger(FWordGeneratorID);
        }
    }
}

// Must read the long form in just the order SaveToStream writes it, with the same tests on type
// and version, or the following fields would be read from the wrong place.
void TWDBIndex::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FType = stream.ReadInteger();
    FColumns->LoadFromStream(stream);
    if (FType >= kIndexPrimaryKey && FType <= kIndexUnique) {
        FOwnerConstraintID = stream.ReadInteger();
    } else if (FType == kIndexText) {
        FIndexedWordLength = stream.ReadInteger();
        FFilterTypeColumnID = stream.ReadInteger();
        if (GetVersion() >= kCatalogVersion203) {
            stream.ReadString(FWordGeneratorName);
        } else {
            FWordGeneratorID = stream.ReadInteger();
        }
    }
    FIsPrimaryKey = FType == kIndexPrimaryKey;
    // This has to wait until the word length is read, since a text index's key size depends on it.
    // Columns that cannot be found yet are counted later, by Validate.
    FColumns->ComputeKeySize();
    FOwnerConstraint = nullptr;
    FFilterTypeColumn = nullptr;
    FWordGenerator = nullptr;
}

void TWDBIndex::Validate() {
    TWDBCatalogObject::Validate();
    FColumns->Validate();
    if (TWDBBaseTable* table = Table()) {
        // The columns were validated just before, so the minimum is up to date here. A key of 63
        // bytes, for example, is refused by a table whose index pages are smaller than 304 bytes.
        if (table->IndexPageSize() < FColumns->MinPageSize()) {
            RaiseMetadataError(u"The index page size is below the required of " +
                               LargeIntToStr(FColumns->MinPageSize()));
        }
    }
    FIsPrimaryKey = FType == kIndexPrimaryKey;
    if (FType == kIndexText) {
        if (FIndexedWordLength <= 0) {
            RaiseWordSizeBelowMinimum();
        }
        if (FIndexedWordLength > kMaxIndexedWordLength) {
            RaiseWordSizeAboveMaximum();
        }
        if (TWDBColumn* column = GetFilterTypeColumn()) {
            if (!column->IsCharacter()) {
                RaiseFilterTypeColumnNotChar();
            }
        }
        // A text index that names no generator gets the default one written into its definition,
        // so validation can mark the index as modified. Later changes of the default then do not
        // affect it, as long as the named generator can be found.
        const bool named = GetVersion() >= kCatalogVersion203 ? !FWordGeneratorName.empty()
                                                              : FWordGeneratorID != 0;
        if (!named) {
            if (TWDBConfig* config = GetConfig()) {
                if (config->DefaultWordGenerator() != nullptr) {
                    SetWordGenerator(config->DefaultWordGenerator());
                }
            }
        }
    }
}

void TWDBIndex::RaiseWordSizeBelowMinimum() const {
    TWDBConfigObject::RaiseMetadataError(u"The word size is below the minimum of 1");
}

void TWDBIndex::RaiseWordSizeAboveMaximum() const {
    TWDBConfigObject::RaiseMetadataError(u"The word size is above the maximum of " +
                                         LargeIntToStr(kMaxIndexedWordLength));
}

void TWDBIndex::RaiseFilterTypeColumnNotChar() const {
    TWDBConfigObject::RaiseMetadataError(u"The text filter type column must be a CHAR column");
}

// ---- SQL texts ---------------------------------------------------------------------------------

std::u16string TWDBIndex::GetDefinitionSQL(bool withDescription) {
    TWDBBaseTable* table = Table();
    std::u16string sql = FType == kIndexText ? u"TEXT INDEX " : u"INDEX ";
    sql += QuoteString(GetName(), u'"') + u" ON " +
           QuoteString(table != nullptr ? table->GetName() : std::u16string(), u'"') + u" (" +
           FColumns->GetCreateSQL() + u")";
    if (withDescription) {
        if (!Description().empty()) {
            sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
        }
        if (FType == kIndexText) {
            sql += u"\r\nINDEXED WORD LENGTH " + LargeIntToStr(FIndexedWordLength);
            if (TWDBColumn* column = GetFilterTypeColumn()) {
                sql += u"\r\nFILTER TYPE COLUMN " + QuoteString(column->GetName(), u'"');
            }
            TWDBWordGenerator* generator = GetWordGenerator();
            // The generator actually in use is written, so an index that falls back on the default
            // names the default here.
            sql += u"\r\nWORD GENERATOR " +
                   QuoteString(generator != nullptr ? generator->GetName() : u"", u'"');
        }
    }
    return sql;
}

// This object is the old state and newIndex the wanted one; only clauses that differ are written,
// with the new values. Two indexes with equal settings give an empty text.
std::u16string TWDBIndex::GetChangeSQL(TWDBIndex& newIndex) {
    std::u16string sql;
    if (newIndex.Description() != Description()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(newIndex.Description()), u'\'');
    }
    if (newIndex.FType == kIndexText) {
        if (newIndex.FIndexedWordLength != FIndexedWordLength) {
            sql += u"\r\nINDEXED WORD LENGTH " + LargeIntToStr(newIndex.FIndexedWordLength);
        }
        // The old filter type column matters only if the old index was a text index. If the new
        // index has none where the old one did, the clause is written with an empty quoted name.
        TWDBColumn* mine = FType == kIndexText ? GetFilterTypeColumn() : nullptr;
        TWDBColumn* theirs = newIndex.GetFilterTypeColumn();
        const std::u16string mineName = mine != nullptr ? mine->GetName() : std::u16string();
        const std::u16string theirName = theirs != nullptr ? theirs->GetName() : std::u16string();
        if (!EqualTextNoCase(mineName, theirName)) {
            sql += u"\r\nFILTER TYPE COLUMN " + QuoteString(theirName, u'"');
        }
        if (!EqualTextNoCase(FWordGeneratorName, newIndex.FWordGeneratorName)) {
            sql += u"\r\nWORD GENERATOR " + QuoteString(newIndex.FWordGeneratorName, u'"');
        }
    }
    return sql;
}

std::u16string TWDBIndex::GetCreateSQL(bool, bool) {
    // An index owned by a constraint has no statement of its own, so callers must expect an empty
    // text.
    if (FType >= kIndexPrimaryKey && FType <= kIndexUnique) {
        return {};
    }
    return u"CREATE " + GetDefinitionSQL(true);
}

std::u16string TWDBIndex::GetDropSQL(bool, bool) {
    TWDBBaseTable* table = Table();
    return u"DROP INDEX " + QuoteString(GetName(), u'"') + u" FROM " +
           QuoteString(table != nullptr ? table->GetName() : std::u16string(), u'"');
}

void TWDBIndex::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            FAlterSQL = GetCreateSQL();
            break;
        case kDifferenceAltered: {
            auto* index = dynamic_cast<TWDBIndex*>(other);
            // IDs are left out of the comparison because the two sides may come from catalogs that
            // number their objects differently. With no index to compare, or an equal one, an
            // earlier text is cleared so that it is not run by mistake.
            if (index == nullptr || IsEqual(*index, false)) {
                FAlterSQL.clear();
            } else {
                // The ALTER text has the whole column list of the new index and then the changed
                // settings, so a change to the columns alone still gives a complete statement.
                FAlterSQL = u"ALTER " + index->GetDefinitionSQL(false) + GetChangeSQL(*index);
            }
            break;
        }
        case kDifferenceDropped:
            FAlterSQL = GetDropSQL();
            break;
        default:
            break;
    }
}

// ---- TWDBIndexes -------------------------------------------------------------------------------

std::unique_ptr<TWDBConfigObject> TWDBIndexes::CreateItem() {
    return std::make_unique<TWDBIndex>(Catalog());
}

TWDBColumns* TWDBIndexes::GetColumns() const {
    // Columns set directly on the list take precedence over those of the owning table. With
    // neither, the result is null and the index columns stay unresolved.
    if (FColumns != nullptr) {
        return FColumns;
    }
    auto* table = Owner() != nullptr ? dynamic_cast<TWDBVirtualTable*>(Owner()) : nullptr;
    return table != nullptr ? &table->Columns() : nullptr;
}

// Returns the first match in list order, or -1 when the list has no index of this type.
int32_t TWDBIndexes::IndexOfType(int32_t type) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (Items(i).Type() == type) {
            return i;
        }
    }
    return -1;
}

namespace {

// The column of the index column when it is a character column; null otherwise.
bool CollationMatters(TWDBIndexColumn& indexColumn) {
    TWDBColumn* column = indexColumn.FindColumn();
    return column != nullptr && column->IsCharacter();
}

bool ColumnMatches(TWDBIndexColumn& indexColumn, const TWDBExprToken& token) {
    TWDBColumn* column = indexColumn.FindColumn();
    if (column == nullptr || !EqualTextNoCase(column->GetName(), token.Name())) {
        return false;
    }
    // Character columns must also agree on the collation, as an index sorted by other rules would
    // give a wrong order. Columns of other types, CLOB included, are matched by name alone.
    return !CollationMatters(indexColumn) || indexColumn.Collation() == token.Collation();
}

bool TextColumnMatches(TWDBIndexColumn& indexColumn, const TWDBExprToken& token) {
    TWDBColumn* column = indexColumn.FindColumn();
    if (column == nullptr || !EqualTextNoCase(column->GetName(), token.Name())) {
        return false;
    }
    int32_t collation = indexColumn.Collation();
    // An index column that follows its table column may differ from it just by the
    // case-insensitive flag added for text indexes. Such a column therefore matches both forms:
    // with the flag it suits an expression that has the flag, and without it one that uses the
    // plain collation 5. A collation chosen explicitly has to match exactly.
    if (indexColumn.FollowsColumnCollation() && collation != token.Collation()) {
        collation &= ~kCollationCaseInsensitive;
    }
    return collation == token.Collation();
}

}  // namespace

// Finds a non-text index that begins with the columns of the token, in the same order, and returns
// its position or -1. For the list (A, B) an index on (A, B, C) will do, while one on (B, A) or on
// A alone will not.
int32_t TWDBIndexes::FindIndexForColumns(const TWDBExprToken& token) const {
    int32_t best = -1;
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBIndex& index = Items(i);
        TWDBIndexColumns& columns = index.Columns();
        if (index.Type() == kIndexText || columns.Count() == 0) {
            continue;
        }
        bool qualifies = true;
        if (token.Kind() == tk::List) {
            const int32_t n = token.ItemCount();
            if (columns.Count() < n) {
                continue;
            }
            // All the columns used must run in the same direction, so that a single pass over the
            // index, forwards or backwards, gives one order for all of them. An index on A
            // ascending and B descending is passed over for (A, B).
            const bool firstDescending = columns.Items(0).Descending();
            for (int32_t j = 0; j < n && qualifies; ++j) {
                const TWDBExprToken* item = token.Item(j);
                qualifies = item != nullptr && columns.Items(j).Descending() == firstDescending &&
                            ColumnMatches(columns.Items(j), *item);
            }
        } else {
            qualifies = ColumnMatches(columns.Items(0), token);
        }
        // Among suitable indexes the smallest key wins: with key sizes 12 and 8 the second is
        // taken. The strict comparison leaves the earlier one in place on a tie.
        if (qualifies && (best < 0 || index.KeySize() < Items(best).KeySize())) {
            best = i;
        }
    }
    return best;
}

// Like FindIndexForColumns, but it takes the first text index that fits. Key sizes are not
// weighed, since they do not depend on the columns here, and directions are not compared.
int32_t TWDBIndexes::FindTextIndex(const TWDBExprToken& token) const {
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBIndex& index = Items(i);
        TWDBIndexColumns& columns = index.Columns();
        if (index.Type() != kIndexText || columns.Count() == 0) {
            continue;
        }
        bool qualifies = true;
        if (token.Kind() == tk::List) {
            const int32_t n = token.ItemCount();
            if (columns.Count() < n) {
                continue;
            }
            for (int32_t j = 0; j < n && qualifies; ++j) {
                const TWDBExprToken* item = token.Item(j);
                qualifies = item != nullptr && TextColumnMatches(columns.Items(j), *item);
            }
        } else {
            qualifies = TextColumnMatches(columns.Items(0), token);
        }
        if (qualifies) {
            return i;
        }
    }
    return -1;
}

void TWDBIndexes::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"Type", 15, true);
    // OwnerConstraint, FilterTypeColumn and WordGenerator are text columns, although the index
    // stores its constraint and its filter type column as IDs.
    table.AddVarChar(u"OwnerConstraint", 40, true);
    table.AddColumn(u"IndexedWordLength", TWDBDataType::Integer);
    table.AddVarChar(u"FilterTypeColumn", 40, true);
    table.AddVarChar(u"WordGenerator", 40, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"TableName");
    table.AddKey(u"Name");
    table.AddKey(u"Type");
}

}  // namespace wrendb
