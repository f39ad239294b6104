// Design notes: table definitions.
//
// Invariants:
//   1. RowSize is the columns' row size rounded up to 8 after every Validate.
//   2. IndexPageSize, BlobBlockSize and PublishBlockSize are multiples of 8 after their setters;
//      buffer sizes are never below their minimums after theirs.
//   3. StructureChecksum changes only through UpdateStructureChecksum/SetStructureChecksum and
//      covers exactly the short form (header of wdb_table.h): what the table files depend on.
//   4. A table is added to its schema only when the schema's list of tables and views has room
//      for it, so a refused table leaves the catalog as it was.
//
// Working copies: while a table HasWorkingCopy, lookups by its ID from foreign keys and source
// constraints resolve to the copy, and dependency searches on the table look at the copy's
// parts, which is where ALTER TABLE works.

#include "engines/wrendb/catalog/wdb_table.h"

#include <algorithm>
#include <exception>

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// Rounds up to a multiple of 8, for example 61 to 64. Row, page and block sizes all go through
// here.
int32_t RoundUp8(int32_t n) {
    return static_cast<int32_t>(RoundUpToGranularity(n, 8));
}

}  // namespace

// ---- TWDBPrivilegedSchemaObject ----------------------------------------------------------------

TWDBPrivilegedSchemaObject::TWDBPrivilegedSchemaObject(TWDBCatalog* catalog)
    : TWDBPrivilegedCatalogObject(catalog) {}

TWDBPrivilegedSchemaObject::TWDBPrivilegedSchemaObject(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBPrivilegedCatalogObject(catalog, ownerUser) {}

// Marks the object modified only on a real change. Assign and LoadFromStream write FVersion
// directly and so do not pass through here.
void TWDBPrivilegedSchemaObject::SetVersion(int64_t version) {
    if (version != FVersion) {
        FVersion = version;
        SetModified(true);
    }
}

// Climbs two levels: the owner is the list that holds the object, and the list's owner is the
// schema. Gives nullptr for an object that is in no list yet, or whose list belongs to something
// else, so callers have to test the result.
TWDBSchema* TWDBPrivilegedSchemaObject::GetSchema() const {
    return Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()->Owner()) : nullptr;
}

// VERSION is written in any case, while an empty description or attributes text is left out. Each
// clause brings its own leading line break, so the result can be appended directly to a statement.
std::u16string TWDBPrivilegedSchemaObject::OptionClausesSQL() const {
    std::u16string sql;
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuotedSQLText(Description());
    }
    sql += u"\r\nVERSION " + DecimalToSQLStr(2, FVersion);
    if (!Attributes().empty()) {
        sql += u"\r\nATTRIBUTES " + QuotedSQLText(Attributes());
    }
    return sql;
}

// This object is the old state and newer the wanted one. A description changed from some text to
// an empty one still yields a DESCRIPTION clause, which OptionClausesSQL would leave out; without
// it the old text would stay in force.
std::u16string TWDBPrivilegedSchemaObject::ChangedOptionClausesSQL(
    const TWDBPrivilegedSchemaObject& newer) const {
    std::u16string sql;
    if (newer.Description() != Description()) {
        sql += u"\r\nDESCRIPTION " + QuotedSQLText(newer.Description());
    }
    if (newer.FVersion != FVersion) {
        sql += u"\r\nVERSION " + DecimalToSQLStr(2, newer.FVersion);
    }
    if (newer.Attributes() != Attributes()) {
        sql += u"\r\nATTRIBUTES " + QuotedSQLText(newer.Attributes());
    }
    return sql;
}

void TWDBPrivilegedSchemaObject::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBPrivilegedSchemaObject*>(&source)) {
        FVersion = other->FVersion;
    }
}

bool TWDBPrivilegedSchemaObject::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* object = dynamic_cast<const TWDBPrivilegedSchemaObject*>(&other);
    return object != nullptr && TWDBPrivilegedCatalogObject::IsEqual(other, compareIDs) &&
           FVersion == object->FVersion;
}

void TWDBPrivilegedSchemaObject::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedCatalogObject::SaveToStream(stream, shortForm);
    // The short form carries the version whatever the catalog version is. In the full form a
    // catalog older than kCatalogVersion204 gets it from TWDBBaseTable::SaveToStream instead, so
    // that it is stored once.
    if (shortForm || GetVersion() >= kCatalogVersion204) {
        stream.WriteCurrency(FVersion);
    }
}

// Reads the full form. For an older catalog FVersion is left alone here, and
// TWDBBaseTable::LoadFromStream fills it afterwards through SetVersionRaw.
void TWDBPrivilegedSchemaObject::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedCatalogObject::LoadFromStream(stream);
    if (GetVersion() >= kCatalogVersion204) {
        FVersion = stream.ReadCurrency();
    }
}

// ---- TWDBVirtualTable --------------------------------------------------------------------------

TWDBVirtualTable::TWDBVirtualTable(TWDBCatalog* catalog) : TWDBPrivilegedSchemaObject(catalog) {
    Init();
}

TWDBVirtualTable::TWDBVirtualTable(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBPrivilegedSchemaObject(catalog, ownerUser) {
    Init();
}

// Both constructors call this, so the three lists exist before any other method runs; the methods
// below use them without a null test.
void TWDBVirtualTable::Init() {
    FColumns = std::make_unique<TWDBColumns>(Catalog());
    FIndexes = std::make_unique<TWDBIndexes>(Catalog());
    FTriggers = std::make_unique<TWDBTriggers>(Catalog());
    FColumns->SetOwner(this);
    FIndexes->SetOwner(this);
    FTriggers->SetOwner(this);
}

TWDBVirtualTable::~TWDBVirtualTable() {
    // Triggers and indexes refer to the columns: free them first.
    FTriggers.reset();
    FIndexes.reset();
    FColumns.reset();
}

// Lets the methods below treat the part lists alike. The pointers stay owned by the table and are
// valid only while it lives.
std::vector<TWDBConfigObject*> TWDBVirtualTable::Parts() const {
    return {FColumns.get(), FIndexes.get(), FTriggers.get()};
}

// Finds the copy that ALTER TABLE works on. It has the same ID as this table and sits among the
// schema's temporary tables, so it is searched there by ID. The flag is tested first, which spares
// tables without a copy the search.
TWDBVirtualTable* TWDBVirtualTable::WorkingCopy() const {
    if (!FHasWorkingCopy) {
        return nullptr;
    }
    TWDBSchema* schema = GetSchema();
    if (schema == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<TWDBVirtualTable*>(schema->TemporaryTables().FindByID(ID(), false));
    // A matching ID is not enough: the search could return this very object, or a temporary table
    // that is no working copy.
    return copy != nullptr && copy != this && copy->IsWorkingCopy() ? copy : nullptr;
}

// Hands the flag down so that the part lists agree with the table. SetTransient and SetTemporary
// follow the same pattern.
void TWDBVirtualTable::SetSystem(bool value) {
    TWDBPrivilegedSchemaObject::SetSystem(value);
    for (TWDBConfigObject* part : Parts()) {
        part->SetSystem(value);
    }
}

void TWDBVirtualTable::SetTransient(bool value) {
    TWDBPrivilegedSchemaObject::SetTransient(value);
    for (TWDBConfigObject* part : Parts()) {
        part->SetTransient(value);
    }
}

void TWDBVirtualTable::SetTemporary(bool value) {
    TWDBPrivilegedSchemaObject::SetTemporary(value);
    for (TWDBConfigObject* part : Parts()) {
        part->SetTemporary(value);
    }
}

// Asks the schema's combined list, because views as well as tables may depend on this table.
// Without a schema there is nothing to ask and the call does nothing.
void TWDBVirtualTable::BuildDependencies() {
    if (TWDBSchema* schema = GetSchema()) {
        schema->VirtualTables().AddDependentsTo(*this);
    }
}

void TWDBVirtualTable::RenameDependents(std::u16string_view newName) {
    if (TWDBSchema* schema = GetSchema()) {
        schema->VirtualTables().RenameReference(*this, newName);
    }
}

// Lets the parts report themselves as dependents of obj. While a working copy exists its parts are
// asked in place of the table's own, so a column that ALTER TABLE has already dropped from the
// copy no longer counts.
void TWDBVirtualTable::AddDependentsTo(TWDBConfigObject& obj) {
    TWDBPrivilegedSchemaObject::AddDependentsTo(obj);
    const TWDBVirtualTable* source = this;
    if (TWDBVirtualTable* copy = WorkingCopy()) {
        source = copy;
    }
    for (TWDBConfigObject* part : source->Parts()) {
        part->AddDependentsTo(obj);
    }
}

// Unlike AddDependentsTo, this goes to both the table's own parts and the copy's, because
// whichever set kept the old ID would refer to the wrong object. RenameReference does the same for
// names.
void TWDBVirtualTable::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    for (TWDBConfigObject* part : Parts()) {
        part->ChangeReferenceID(obj, newID);
    }
    if (TWDBVirtualTable* copy = WorkingCopy()) {
        for (TWDBConfigObject* part : copy->Parts()) {
            part->ChangeReferenceID(obj, newID);
        }
    }
}

void TWDBVirtualTable::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    TWDBPrivilegedSchemaObject::RenameReference(obj, newName);
    for (TWDBConfigObject* part : Parts()) {
        part->RenameReference(obj, newName);
    }
    if (TWDBVirtualTable* copy = WorkingCopy()) {
        for (TWDBConfigObject* part : copy->Parts()) {
            part->RenameReference(obj, newName);
        }
    }
}

void TWDBVirtualTable::ReleaseReference(TWDBConfigObject& obj) {
    TWDBPrivilegedSchemaObject::ReleaseReference(obj);
    FIndexes->ReleaseReference(obj);
}

int64_t TWDBVirtualTable::GetMemorySize() const {
    return TWDBPrivilegedSchemaObject::GetMemorySize() + FColumns->GetMemorySize() +
           FIndexes->GetMemorySize() + FTriggers->GetMemorySize();
}

int32_t TWDBVirtualTable::GetObjectCount() const {
    return TWDBPrivilegedSchemaObject::GetObjectCount() + FColumns->GetObjectCount() +
           FIndexes->GetObjectCount() + FTriggers->GetObjectCount();
}

void TWDBVirtualTable::ResetState() {
    TWDBPrivilegedSchemaObject::ResetState();
    for (TWDBConfigObject* part : Parts()) {
        part->ResetState();
    }
}

// Columns are copied before indexes and triggers, which refer to them and need them in place.
void TWDBVirtualTable::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedSchemaObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBVirtualTable*>(&source)) {
        FColumns->Assign(*other->FColumns, option);
        FIndexes->Assign(*other->FIndexes, option);
        FTriggers->Assign(*other->FTriggers, option);
    }
}

bool TWDBVirtualTable::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* table = dynamic_cast<const TWDBVirtualTable*>(&other);
    return table != nullptr && TWDBPrivilegedSchemaObject::IsEqual(other, compareIDs) &&
           FColumns->IsEqual(*table->FColumns, compareIDs) &&
           FIndexes->IsEqual(*table->FIndexes, compareIDs) &&
           FTriggers->IsEqual(*table->FTriggers, compareIDs);
}

void TWDBVirtualTable::Validate() {
    TWDBPrivilegedSchemaObject::Validate();
    FColumns->Validate();
    FIndexes->Validate();
    FTriggers->Validate();
}

// Columns and triggers are prepared, and Unprepare mirrors the same two. A list added to one
// method belongs in the other as well.
void TWDBVirtualTable::Prepare() {
    FColumns->Prepare();
    FTriggers->Prepare();
}

void TWDBVirtualTable::Unprepare() {
    FColumns->Unprepare();
    FTriggers->Unprepare();
}

bool TWDBVirtualTable::References(TWDBConfigObject& obj) {
    return TWDBPrivilegedSchemaObject::References(obj) || FColumns->References(obj) ||
           FTriggers->References(obj);
}

// Gives each table its own stretch of lock bytes. Table numbers count from 1, so table 1 starts at
// the base offset and table 3 starts 2 * kObjectLockAreaLength further on. Shared and exclusive
// locks use the same area and so meet each other there; read and write locks share another.
int64_t TWDBVirtualTable::GetLockOffset(int32_t type) const {
    // Widened to 64 bits before the multiplication below, which could otherwise leave the range of
    // int32_t for a large table number.
    const int64_t n = static_cast<int64_t>(FTableNumber) - 1;
    switch (type) {
        case kLockTypeShared:
        case kLockTypeExclusive:
            return n * kObjectLockAreaLength + kTableSharedLockOffset;
        case kLockTypeRead:
        case kLockTypeWrite:
            return n * kObjectLockAreaLength + kTableReadWriteLockOffset;
        // Transaction locks are packed one byte per table, so n is not multiplied: table 3 uses
        // byte kTableTransactionLockOffset + 2.
        case kLockTypeTransaction:
            return n + kTableTransactionLockOffset;
        default:
            return 0;
    }
}

// Goes with GetLockOffset, and both have to know the same lock types. A type unknown to them gives
// 0 in each.
int64_t TWDBVirtualTable::GetLockLength(int32_t type) const {
    switch (type) {
        case kLockTypeShared:
        case kLockTypeExclusive:
        case kLockTypeRead:
        case kLockTypeWrite:
            return kObjectLockAreaLength;
        case kLockTypeTransaction:
            return 1;
        default:
            return 0;
    }
}

// The number decides where the table's locks lie. Changed while a lock is held, it would make
// GetLockOffset give another position for the release than for the lock.
void TWDBVirtualTable::SetTableNumber(int32_t number) {
    if (number != FTableNumber) {
        FTableNumber = number;
        SetModified(true);
    }
}

// Sets the column up outside the list and then hands it over. Add takes ownership, so item is
// empty afterwards and the returned reference is the one to use.
TWDBColumn& TWDBVirtualTable::AddColumn(std::u16string_view name, TWDBDataType type,
                                        int32_t length) {
    std::unique_ptr<TWDBConfigObject> item = FColumns->NewItem();
    auto& column = static_cast<TWDBColumn&>(*item);
    column.SetName(name);
    column.SetDataType(static_cast<int32_t>(type));
    // Zero means that no length was given, and the column keeps what it has after SetDataType.
    if (length != 0) {
        column.SetLength(length);
    }
    return static_cast<TWDBColumn&>(FColumns->Add(std::move(item)));
}

// FinishDeferredSetup calls this before it adds any other column, because AddHiddenPrimaryKey
// builds its key on column 0.
TWDBColumn& TWDBVirtualTable::AddRowIDColumn() {
    std::unique_ptr<TWDBConfigObject> item = FColumns->NewItem();
    auto& column = static_cast<TWDBColumn&>(*item);
    column.SetName(kRowIDColumnName);
    column.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
    column.SetInternal(true);
    return static_cast<TWDBColumn&>(FColumns->Add(std::move(item)));
}

// ---- TWDBBaseTable -----------------------------------------------------------------------------

TWDBBaseTable::TWDBBaseTable(TWDBCatalog* catalog) : TWDBVirtualTable(catalog) {
    Init();
}

TWDBBaseTable::TWDBBaseTable(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBVirtualTable(catalog, ownerUser) {
    Init();
}

// Runs after the base constructor, which has made the column list that is asked for its row size
// here. Page and block sizes start at the defaults for the character set.
void TWDBBaseTable::Init() {
    const int32_t charSet = GetCharacterSet();
    FRowSize = RoundUp8(Columns().RowSize());
    FIndexPageSize = DefaultIndexPageSize(charSet);
    FBlobBlockSize = DefaultBlobBlockSize(charSet);
    FPublishBlockSize = DefaultPublishBlockSize(charSet);
    FConstraints = std::make_unique<TWDBConstraints>(Catalog());
    FConstraints->SetOwner(this);
}

// This body runs before the base destructor. That order is needed because FObjects keeps a
// reference to this table, and the constraints refer to columns and indexes that the base class
// frees.
TWDBBaseTable::~TWDBBaseTable() {
    FDifference.reset();
    FObjects.reset();
    FRelatedTables.reset();
    FConstraints.reset();
}

std::vector<TWDBConfigObject*> TWDBBaseTable::Parts() const {
    std::vector<TWDBConfigObject*> parts = TWDBVirtualTable::Parts();
    parts.push_back(FConstraints.get());
    return parts;
}

std::u16string TWDBBaseTable::GetObjectType() const {
    // Tested first, because the copy is kept among the temporary tables yet stands for an ordinary
    // table, and could otherwise be reported as a temporary one.
    if (IsWorkingCopy()) {
        return u"table";
    }
    return Transient() || Temporary() ? u"temporary table" : u"table";
}

void TWDBBaseTable::SetSystem(bool value) {
    TWDBVirtualTable::SetSystem(value);
    if (FConstraints) {
        FConstraints->SetSystem(value);
    }
}

void TWDBBaseTable::SetTransient(bool value) {
    TWDBVirtualTable::SetTransient(value);
    if (FConstraints) {
        FConstraints->SetTransient(value);
    }
}

void TWDBBaseTable::SetTemporary(bool value) {
    TWDBVirtualTable::SetTemporary(value);
    if (FConstraints) {
        FConstraints->SetTemporary(value);
    }
}

// With FHasWorkingCopy down, WorkingCopy returns nullptr at once and lookups use the table's own
// parts again.
void TWDBBaseTable::ClearDependencies() {
    TWDBVirtualTable::ClearDependencies();
    FHasWorkingCopy = false;
    FSourceListChanged = false;
}

void TWDBBaseTable::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // Sets all bits from 0 up to kPrivilegeDrop. If that constant were 6, the mask would be (1 <<
    // 7) - 1 = 127. A privilege numbered above it would not be included.
    GrantPrivileges(grantor, grantee, (TWDBPrivilegeSet{1} << (kPrivilegeDrop + 1)) - 1);
}

// For a system table the mask holds the select bit alone; otherwise it holds all bits from 0 up to
// kPrivilegeDelete.
void TWDBBaseTable::GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    GrantPrivileges(grantor, grantee,
                    System() ? TWDBPrivilegeSet{1} << kPrivilegeSelect
                             : (TWDBPrivilegeSet{1} << (kPrivilegeDelete + 1)) - 1);
}

// Completes a table in a fixed order: row ID column, hidden primary key, grants, then the layout
// of a system table if a defining class is set. The row ID column has to be first, as the hidden
// key takes column 0. Validate comes after all this so that it sees the full set of columns and
// settings.
void TWDBBaseTable::FinishDeferredSetup() {
    AddRowIDColumn();
    AddHiddenPrimaryKey(false);
    GrantDefaultPrivileges();
    TWDBConfig* config = GetConfig();
    if (config != nullptr && config->PublicRole() != nullptr && config->SystemUser() != nullptr) {
        GrantPrivilege(*config->SystemUser(), *config->PublicRole(), 0);
    }
    if (FDefiningClass) {
        // The defining list is needed just to describe the table and is freed at the end of this
        // block. The definition holds its own copies of the names, so nothing in it points back
        // into the list.
        const std::unique_ptr<TWDBConfigObjects> definingList = FDefiningClass();
        TWDBSystemTableDef definition;
        definingList->DefineSystemTable(*this, definition);
        NoteChange();
        // The sizes go straight into the fields, past the setters' minimums and rounding; Validate
        // below raises if one does not fit. Index page size and publish settings are not part of a
        // definition and stay as they are.
        FBlobBlockSize = definition.BlobBlockSize;
        FMaxRowBufferSize = definition.RowBufferSize;
        FMaxIndexBufferSize = definition.IndexBufferSize;
        FMaxBlobBufferSize = definition.BlobBufferSize;
        for (const TWDBSystemColumnDef& columnDef : definition.Columns) {
            std::unique_ptr<TWDBConfigObject> item = Columns().NewItem();
            auto& column = static_cast<TWDBColumn&>(*item);
            column.SetName(columnDef.Name);
            column.SetDataType(static_cast<int32_t>(columnDef.DataType));
            column.SetTypeQualifier(columnDef.SubType);
            if (columnDef.Length != 0) {
                column.SetLength(columnDef.Length);
            }
            if (columnDef.DataType == TWDBDataType::Decimal) {
                column.SetScale(2);
            }
            column.SetCaseInsensitive(columnDef.CaseInsensitive);
            Columns().Add(std::move(item));
        }
        // Has to follow the column loop, because each index looks up its column by name and
        // dereferences the result at once.
        for (const TWDBSystemIndexDef& indexDef : definition.Indexes) {
            std::unique_ptr<TWDBConfigObject> item = Indexes().NewItem();
            auto& index = static_cast<TWDBIndex&>(*item);
            index.SetName(indexDef.Name);
            index.SetType(indexDef.IndexType);
            index.Columns().AddColumn(
                static_cast<TWDBColumn&>(*Columns().FindByName(indexDef.ColumnName, true)));
            Indexes().Add(std::move(item));
        }
    }
    Validate();
    TWDBVirtualTable::FinishDeferredSetup();
}

int64_t TWDBBaseTable::GetMemorySize() const {
    // Texts count two bytes per char16_t unit, so an FAlterSQL of 500 units adds 1000 bytes. The
    // cached FObjects and FDifference are not included.
    int64_t size = TWDBVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() +
                   2 * static_cast<int64_t>(FPublishID.size() + FAlterSQL.size());
    if (FRelatedTables) {
        size += FRelatedTables->GetMemorySize();
    }
    return size;
}

int32_t TWDBBaseTable::GetObjectCount() const {
    return TWDBVirtualTable::GetObjectCount() + FConstraints->GetObjectCount();
}

void TWDBBaseTable::ResetState() {
    TWDBVirtualTable::ResetState();
    FConstraints->ResetState();
}

// Copies the definition together with the publish state. The structure checksum and the table
// number are not copied, so the target keeps its own, and IsEqual can still report a difference
// until the checksums agree.
void TWDBBaseTable::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBVirtualTable::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBBaseTable*>(&source);
    if (other == nullptr) {
        return;
    }
    FEncrypted = other->FEncrypted;
    FRowSize = other->FRowSize;
    FIndexPageSize = other->FIndexPageSize;
    FBlobBlockSize = other->FBlobBlockSize;
    FPublishBlockSize = other->FPublishBlockSize;
    FConstraints->Assign(*other->FConstraints, option);
    FMaxRowBufferSize = other->FMaxRowBufferSize;
    FMaxIndexBufferSize = other->FMaxIndexBufferSize;
    FMaxBlobBufferSize = other->FMaxBlobBufferSize;
    FMaxPublishBufferSize = other->FMaxPublishBufferSize;
    FPublishCompression = other->FPublishCompression;
    FPublished = other->FPublished;
    FPublishedOn = other->FPublishedOn;
    FPublishID = other->FPublishID;
    FPublishValue = other->FPublishValue;
}

// The published flag and the publish compression have no term of their own here. They belong to
// the short form, so a difference can show through the checksum once it has been updated on both
// sides.
bool TWDBBaseTable::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* table = dynamic_cast<const TWDBBaseTable*>(&other);
    return table != nullptr && TWDBVirtualTable::IsEqual(other, compareIDs) &&
           FStructureChecksum == table->FStructureChecksum && FEncrypted == table->FEncrypted &&
           FRowSize == table->FRowSize && FIndexPageSize == table->FIndexPageSize &&
           FBlobBlockSize == table->FBlobBlockSize &&
           FPublishBlockSize == table->FPublishBlockSize &&
           FConstraints->IsEqual(*table->FConstraints, compareIDs) &&
           FMaxRowBufferSize == table->FMaxRowBufferSize &&
           FMaxIndexBufferSize == table->FMaxIndexBufferSize &&
           FMaxBlobBufferSize == table->FMaxBlobBufferSize;
}

// Writes two different things: the short form, which feeds the checksum, and the full form, which
// LoadFromStream reads back. The part lists are written here because the place of the triggers
// depends on the catalog version.
void TWDBBaseTable::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedSchemaObject::SaveToStream(stream, shortForm);
    if (shortForm) {
        Columns().SaveToStream(stream, true);
        if (IsWorkingCopy()) {
            // The copy's constraint indexes whose constraint is gone (being dropped) do not
            // count: the checksum is that of the table the copy becomes.
            for (int32_t i = 0; i < Indexes().Count(); ++i) {
                TWDBIndex& index = Indexes().Items(i);
                // Normal and text indexes stand on their own and count in any case; other types
                // count only while their constraint exists.
                const bool kept = index.Type() == kIndexNormal || index.Type() == kIndexText ||
                                  index.GetOwnerConstraint(false) != nullptr;
                if (kept) {
                    index.SaveToStream(stream, true);
                }
            }
        } else {
            Indexes().SaveToStream(stream, true);
        }
        // Adding, dropping or reordering a value in this block changes the checksum computed for a
        // table whose definition has not changed.
        stream.WriteBoolean(FEncrypted);
        for (int32_t n :
             {FRowSize, FIndexPageSize, FBlobBlockSize, FPublishBlockSize, FPublishCompression}) {
            stream.WriteInteger(n);
        }
        stream.WriteBoolean(FPublished);
        return;
    }
    const int64_t v = GetVersion();
    Columns().SaveToStream(stream, false);
    Indexes().SaveToStream(stream, false);
    // Newer catalogs have the triggers here, kCatalogVersion102 and older ones after the
    // constraints. The two tests exclude each other, so the triggers are written once.
    if (v > kCatalogVersion102) {
        Triggers().SaveToStream(stream, false);
    }
    stream.WriteInteger(TableNumber());
    stream.WriteCardinal(FStructureChecksum);
    // Counterpart of the test in TWDBPrivilegedSchemaObject::SaveToStream: below
    // kCatalogVersion204 the version is written here, from it on there.
    if (v < kCatalogVersion204) {
        stream.WriteCurrency(Version());
    }
    stream.WriteBoolean(FEncrypted);
    stream.WriteInteger(FRowSize);
    stream.WriteInteger(FIndexPageSize);
    stream.WriteInteger(FBlobBlockSize);
    if (v >= kCatalogVersion200) {
        stream.WriteInteger(FPublishBlockSize);
    }
    FConstraints->SaveToStream(stream, false);
    if (v <= kCatalogVersion102) {
        Triggers().SaveToStream(stream, false);
    }
    if (v > kCatalogVersion104) {
        stream.WriteInteger(FMaxRowBufferSize);
        stream.WriteInteger(FMaxIndexBufferSize);
        stream.WriteInteger(FMaxBlobBufferSize);
    }
    if (v >= kCatalogVersion200) {
        stream.WriteInteger(FMaxPublishBufferSize);
        stream.WriteInteger(FPublishCompression);
        stream.WriteBoolean(FPublished);
        stream.WriteLargeInt(FPublishedOn);
        stream.WriteString(FPublishID);
    }
    if (v >= kCatalogVersion204) {
        stream.WriteInteger(FPublishValue);
    }
}

// Has to follow the full form of SaveToStream step by step. The values are written without names,
// so a test that differs between the two methods would shift all later ones. Fields that an older
// catalog lacks keep what the object already has, such as the block size from Init.
void TWDBBaseTable::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedSchemaObject::LoadFromStream(stream);
    const int64_t v = GetVersion();
    Columns().LoadFromStream(stream);
    Indexes().LoadFromStream(stream);
    if (v > kCatalogVersion102) {
        Triggers().LoadFromStream(stream);
    }
    SetTableNumberRaw(stream.ReadInteger());
    FStructureChecksum = stream.ReadCardinal();
    if (v < kCatalogVersion204) {
        SetVersionRaw(stream.ReadCurrency());
    }
    FEncrypted = stream.ReadBoolean();
    FRowSize = stream.ReadInteger();
    FIndexPageSize = stream.ReadInteger();
    FBlobBlockSize = stream.ReadInteger();
    if (v >= kCatalogVersion200) {
        FPublishBlockSize = stream.ReadInteger();
    }
    FConstraints->LoadFromStream(stream);
    if (v <= kCatalogVersion102) {
        Triggers().LoadFromStream(stream);
    }
    if (v > kCatalogVersion104) {
        FMaxRowBufferSize = stream.ReadInteger();
        FMaxIndexBufferSize = stream.ReadInteger();
        FMaxBlobBufferSize = stream.ReadInteger();
    }
    if (v >= kCatalogVersion200) {
        FMaxPublishBufferSize = stream.ReadInteger();
        FPublishCompression = stream.ReadInteger();
        FPublished = stream.ReadBoolean();
        FPublishedOn = stream.ReadLargeInt();
        stream.ReadString(FPublishID);
    }
    if (v >= kCatalogVersion204) {
        FPublishValue = stream.ReadInteger();
    }
}

// Validates the parts, then settles IDs and the row size, then checks the settings. A failing
// check raises, and by then the new row size is already stored.
void TWDBBaseTable::Validate() {
    TWDBVirtualTable::Validate();
    FConstraints->Validate();
    // Skipped for a table with a working copy and for the copy itself: both carry the same ID, and
    // lookups by that ID lead to the copy.
    if (!FHasWorkingCopy && !IsWorkingCopy()) {
        for (int32_t i = 0; i < FConstraints->Count(); ++i) {
            TWDBConstraint& foreignKey = FConstraints->Items(i);
            if (foreignKey.ConstraintType() != kConstraintForeignKey) {
                continue;
            }
            foreignKey.SetTargetTableIDOnce(ID());
            TWDBBaseTable& target = foreignKey.GetTargetTable();
            // The source entries belong to the target's keys, so this loop writes into a table
            // other than the one being validated, unless the foreign key refers to its own table.
            for (int32_t j = 0; j < target.Constraints().Count(); ++j) {
                TWDBConstraint& key = target.Constraints().Items(j);
                if (key.IsKey()) {
                    for (int32_t k = 0; k < key.SourceConstraints()->Count(); ++k) {
                        key.SourceConstraints()->Items(k).SetTableIDOnce(ID());
                    }
                }
            }
        }
    }
    // Computed after the columns have been validated above. A sum of 61 bytes is stored as 64, and
    // a later growth to 63 still gives 64, so no change is noted.
    const int32_t rowSize = RoundUp8(Columns().RowSize());
    if (rowSize != FRowSize) {
        FRowSize = rowSize;
        NoteChange();
    }
    const int32_t charSet = GetCharacterSet();
    // The texts stay literals until a check fails: most tables pass every one.
    auto check = [this](bool failed, const char16_t* text, int64_t n) {
        if (failed) {
            RaiseMetadataError(std::u16string(text) + LargeIntToStr(n));
        }
    };
    // The setters for pages and blocks round but do not test the minimum, and a loaded value
    // passes no setter at all, so both rules are checked here.
    check(FIndexPageSize < MinIndexPageSize(charSet),
          u"The index page size is below the minimum of ", MinIndexPageSize(charSet));
    check(FIndexPageSize % 8 != 0, u"The index page size must be a multiple of ", 8);
    check(FBlobBlockSize < MinBlobBlockSize(charSet),
          u"The BLOB block size is below the minimum of ", MinBlobBlockSize(charSet));
    check(FBlobBlockSize % 8 != 0, u"The BLOB block size must be a multiple of ", 8);
    check(FPublishBlockSize < MinPublishBlockSize(charSet),
          u"The published updates log block size is below the minimum of ",
          MinPublishBlockSize(charSet));
    check(FPublishBlockSize % 8 != 0,
          u"The published updates log block size must be a multiple of ", 8);
    // The buffer setters already enforce these minimums. The checks matter for values written
    // directly to the fields, by LoadFromStream or from a system table definition.
    check(FMaxRowBufferSize < kMinRowBufferSize, u"The row buffer size is below the minimum of ",
          kMinRowBufferSize);
    check(FMaxIndexBufferSize < kMinIndexBufferSize,
          u"The index buffer size is below the minimum of ", kMinIndexBufferSize);
    check(FMaxBlobBufferSize < kMinBlobBufferSize, u"The BLOB buffer size is below the minimum of ",
          kMinBlobBufferSize);
    check(FMaxPublishBufferSize < kMinPublishBufferSize,
          u"The published updates log buffer size is below the minimum of ", kMinPublishBufferSize);
    // SetPublishCompression stores any number; a level outside 0 to 9 is stopped here.
    if (FPublishCompression < 0 || FPublishCompression > 9) {
        RaiseInvalidCompression();
    }
}

bool TWDBBaseTable::References(TWDBConfigObject& obj) {
    return TWDBVirtualTable::References(obj) || FConstraints->References(obj);
}

void TWDBBaseTable::RaiseNoCandidateKey(std::u16string_view columns) const {
    TWDBConfigObject::RaiseMetadataError(
        FormatText(u"No candidate keys exist in the %s table for the foreign key columns [%s]",
                   {GetName(), columns}));
}

void TWDBBaseTable::RaiseInvalidCompression() const {
    TWDBConfigObject::RaiseMetadataError(
        FormatText(u"The compression %s is invalid", {LargeIntToStr(FPublishCompression)}));
}

// ---- Setters -----------------------------------------------------------------------------------

void TWDBBaseTable::SetEncrypted(bool value) {
    FEncrypted = value;
    SetModified(true);
}

// Rounds 4100 up to 4104, for example. A size below the minimum is accepted here and refused by
// Validate. SetBlobBlockSize and SetPublishBlockSize work the same way.
void TWDBBaseTable::SetIndexPageSize(int32_t size) {
    if (size != FIndexPageSize) {
        FIndexPageSize = RoundUp8(size);
        SetModified(true);
    }
}

void TWDBBaseTable::SetBlobBlockSize(int32_t size) {
    if (size != FBlobBlockSize) {
        FBlobBlockSize = RoundUp8(size);
        SetModified(true);
    }
}

void TWDBBaseTable::SetPublishBlockSize(int32_t size) {
    if (size != FPublishBlockSize) {
        FPublishBlockSize = RoundUp8(size);
        SetModified(true);
    }
}

// Raises a value that is too small to the minimum without an error, whereas Validate refuses page
// and block sizes that are too small. The other three buffer setters do the same.
void TWDBBaseTable::SetMaxRowBufferSize(int32_t size) {
    FMaxRowBufferSize = std::max(size, kMinRowBufferSize);
    SetModified(true);
}

void TWDBBaseTable::SetMaxIndexBufferSize(int32_t size) {
    FMaxIndexBufferSize = std::max(size, kMinIndexBufferSize);
    SetModified(true);
}

void TWDBBaseTable::SetMaxBlobBufferSize(int32_t size) {
    FMaxBlobBufferSize = std::max(size, kMinBlobBufferSize);
    SetModified(true);
}

void TWDBBaseTable::SetMaxPublishBufferSize(int32_t size) {
    FMaxPublishBufferSize = std::max(size, kMinPublishBufferSize);
    SetModified(true);
}

void TWDBBaseTable::SetPublishCompression(int32_t level) {
    FPublishCompression = level;
    SetModified(true);
}

void TWDBBaseTable::SetPublishValue(int32_t value) {
    FPublishValue = value;
    SetModified(true);
}

void TWDBBaseTable::SetStructureChecksum(uint32_t checksum) {
    FStructureChecksum = checksum;
    SetModified(true);
}

// Setting the present value again returns early, so a table that is already published keeps its
// time and ID. Unpublishing clears both, and publishing once more makes a new ID.
void TWDBBaseTable::SetPublished(bool value) {
    if (value == FPublished) {
        return;
    }
    FPublished = value;
    if (value) {
        FPublishedOn = CurrentTimeStamp(false);
        FPublishID = NewGUIDString();
    } else {
        FPublishedOn = 0;
        FPublishID.clear();
    }
    SetModified(true);
}

// Replaces the ID but leaves FPublishedOn alone. An unpublished table has no ID to renew.
void TWDBBaseTable::RenewPublishID() {
    if (FPublished) {
        FPublishID = NewGUIDString();
        SetModified(true);
    }
}

// Has to run after the last change to the definition, and after Validate, which may adjust the row
// size that the short form contains.
void TWDBBaseTable::UpdateStructureChecksum() {
    FStructureChecksum = ComputeChecksum();
    SetModified(true);
}

// ---- Keys --------------------------------------------------------------------------------------

TWDBConstraint& TWDBBaseTable::AddHiddenPrimaryKey(bool withoutIndex) {
    // Column 0 must exist and be the row ID column, since the constraint and its index are both
    // built on it. The constraint is added first because the index takes its address as owner;
    // after that the constraint is given the index, so each knows the other.
    std::unique_ptr<TWDBConfigObject> item = FConstraints->NewItem();
    auto& constraint = static_cast<TWDBConstraint&>(*item);
    constraint.SetInternal(true);
    constraint.SetConstraintType(kConstraintPrimaryKey);
    constraint.SetName(kHiddenPrimaryKeyName);
    auto& added = static_cast<TWDBConstraint&>(FConstraints->Add(std::move(item)));
    added.Columns()->AddColumn(Columns().Items(0));
    if (!withoutIndex) {
        std::unique_ptr<TWDBConfigObject> indexItem = Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*indexItem);
        index.SetInternal(true);
        index.SetName(kHiddenPrimaryKeyName);
        index.SetType(kIndexPrimaryKey);
        index.SetOwnerConstraint(&added);
        index.Columns().AddColumn(Columns().Items(0));
        auto& addedIndex = static_cast<TWDBIndex&>(Indexes().Add(std::move(indexItem)));
        added.SetEnforcingIndex(addedIndex);
    }
    return added;
}

// A declared primary key counts as well as a hidden one, so a second call adds nothing. Column 0
// has to be the row ID column by now.
void TWDBBaseTable::EnsurePrimaryKey() {
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        if (FConstraints->Items(i).ConstraintType() == kConstraintPrimaryKey) {
            return;
        }
    }
    AddHiddenPrimaryKey(false);
}

// Returns whether a hidden key was found. Both the internal flag and the name must match, so a
// user's constraint that happens to bear the same name stays. With keepIndex the index remains in
// its list after the constraint is gone.
bool TWDBBaseTable::RemoveHiddenPrimaryKey(bool keepIndex) {
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        TWDBConstraint& constraint = FConstraints->Items(i);
        if (!constraint.Internal() ||
            !EqualTextNoCase(constraint.GetName(), kHiddenPrimaryKeyName)) {
            continue;
        }
        // The index goes first, while the constraint is still there to say which one it is.
        if (!keepIndex && constraint.HasEnforcingIndex()) {
            TWDBIndex& index = constraint.GetEnforcingIndex();
            Indexes().DeleteAndFree(index.Index());
        }
        FConstraints->DeleteAndFree(i);
        return true;
    }
    return false;
}

bool TWDBBaseTable::HasRelatedTables() const {
    return FRelatedTables && FRelatedTables->Count() > 0;
}

// Creates an empty list on first use; BuildRelatedTables fills it. HasRelatedTables answers
// without creating one.
TWDBReferencedTables& TWDBBaseTable::GetRelatedTables() {
    if (!FRelatedTables) {
        FRelatedTables = std::make_unique<TWDBReferencedTables>(Catalog());
    }
    return *FRelatedTables;
}

// Collects the tables linked to this one by foreign keys in either direction: those whose foreign
// keys point at its keys, and the targets of its own. FBuildingRelated turns a nested call for the
// same table into a no-op, and the catch block lowers it again so that a failure does not block
// later builds.
void TWDBBaseTable::BuildRelatedTables() {
    if (FBuildingRelated) {
        return;
    }
    FBuildingRelated = true;
    try {
        FIsReferencedByForeignKey = false;
        TWDBReferencedTables& related = GetRelatedTables();
        related.Clear();
        for (int32_t i = 0; i < FConstraints->Count(); ++i) {
            TWDBConstraint& constraint = FConstraints->Items(i);
            constraint.ClearDependencies();
            if (constraint.IsKey()) {
                TWDBSourceConstraints& sources = *constraint.SourceConstraints();
                if (sources.Count() > 0) {
                    // Set by keys that have at least one source constraint; the table's own
                    // foreign keys do not set it by themselves.
                    FIsReferencedByForeignKey = true;
                }
                for (int32_t j = 0; j < sources.Count(); ++j) {
                    TWDBSourceConstraint& source = sources.Items(j);
                    source.ClearDependencies();
                    source.GetConstraint().ClearDependencies();
                    related.AddReference(source.GetTable());
                }
            } else if (constraint.ConstraintType() == kConstraintForeignKey) {
                related.AddReference(constraint.GetTargetTable());
            }
        }
        // Sorting has to come first, because RemoveDuplicates compares neighbours. Tables numbered
        // 7, 3, 7 become 3, 7, 7 and then 3, 7.
        related.SortByTableNumber();
        related.RemoveDuplicates();
    } catch (...) {
        FBuildingRelated = false;
        throw;
    }
    FBuildingRelated = false;
}

// Does nothing during a build, where it would empty the list that BuildRelatedTables is filling.
void TWDBBaseTable::ClearRelatedTables() {
    if (FBuildingRelated) {
        return;
    }
    FIsReferencedByForeignKey = false;
    if (FRelatedTables) {
        FRelatedTables->Clear();
    }
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        TWDBConstraint& constraint = FConstraints->Items(i);
        constraint.ClearDependencies();
        if (constraint.IsKey()) {
            for (int32_t j = 0; j < constraint.SourceConstraints()->Count(); ++j) {
                constraint.SourceConstraints()->Items(j).ClearDependencies();
            }
        }
    }
}

// Takes this table's foreign keys off the source lists of the keys they point at, so that the
// targets no longer count them as references. The foreign keys themselves stay in FConstraints.
void TWDBBaseTable::ReleaseForeignKeys() {
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        TWDBConstraint& foreignKey = FConstraints->Items(i);
        if (foreignKey.ConstraintType() != kConstraintForeignKey) {
            continue;
        }
        foreignKey.GetTargetTable().SetSourceListChanged(true);
        foreignKey.GetTargetConstraint().RemoveSourceConstraint(foreignKey);
    }
}

// Follows foreign keys from table to table, depth first. FReferencing marks the tables on the
// current path, so when the search comes back to one of them it gets false instead of recursing
// without end. The mark is a member, so two threads must not run this over the same tables at
// once.
bool TWDBBaseTable::ReferencesTable(TWDBBaseTable& other) {
    if (FReferencing) {
        return false;
    }
    FReferencing = true;
    bool result = false;
    try {
        for (int32_t i = 0; i < FConstraints->Count() && !result; ++i) {
            TWDBConstraint& foreignKey = FConstraints->Items(i);
            if (foreignKey.ConstraintType() != kConstraintForeignKey) {
                continue;
            }
            TWDBBaseTable& target = foreignKey.GetTargetTable();
            result = &target == &other || &target == this || target.ReferencesTable(other);
        }
    } catch (...) {
        FReferencing = false;
        throw;
    }
    FReferencing = false;
    return result;
}

// Returns the first key whose columns match in number, order, ID and data type, so a key on (A, B)
// does not serve a foreign key on (B, A). Without a match it raises an error that lists the wanted
// columns as "A,B", so callers need no test for a missing result.
TWDBConstraint& TWDBBaseTable::FindCandidateKey(const std::vector<TWDBColumn*>& targetColumns) {
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        TWDBConstraint& key = FConstraints->Items(i);
        if (!key.IsKey() || key.Columns()->Count() != static_cast<int32_t>(targetColumns.size())) {
            continue;
        }
        bool same = true;
        for (int32_t j = 0; j < key.Columns()->Count() && same; ++j) {
            TWDBColumn& column = key.Columns()->Items(j).GetColumn();
            same = column.ID() == targetColumns[j]->ID() &&
                   column.DataType() == targetColumns[j]->DataType();
        }
        if (same) {
            return key;
        }
    }
    std::u16string names;
    for (const TWDBColumn* column : targetColumns) {
        if (!names.empty()) {
            names += u",";
        }
        names += column->GetName();
    }
    RaiseNoCandidateKey(names);
    std::terminate();  // not reached: RaiseNoCandidateKey raises
}

// Grows the page size where needed and does not shrink it. With a default page size of 4096, a key
// of 5000 bytes needs 8192, while one of 3000 needs 4096 and leaves a larger page size alone.
void TWDBBaseTable::FitIndexPageSize(const TWDBIndex& index) {
    const int32_t step = DefaultIndexPageSize(GetCharacterSet());
    const int32_t needed = static_cast<int32_t>(RoundUpToGranularity(index.KeySize(), step));
    if (needed > FIndexPageSize) {
        FIndexPageSize = needed;
        NoteChange();
    }
}

// Brings the constraint indexes to the column's collation, so that they compare values as the
// column does. The range test relies on the numbering of the index types: those from
// kIndexPrimaryKey to kIndexUnique are covered, and index columns of other types keep their own
// collation.
void TWDBBaseTable::PropagateColumnCollation(TWDBColumn& column) {
    for (int32_t i = 0; i < Indexes().Count(); ++i) {
        TWDBIndex& index = Indexes().Items(i);
        if (index.Type() < kIndexPrimaryKey || index.Type() > kIndexUnique) {
            continue;
        }
        for (int32_t j = 0; j < index.Columns().Count(); ++j) {
            TWDBIndexColumn& indexColumn = index.Columns().Items(j);
            if (indexColumn.ColumnID() == column.ID() &&
                indexColumn.Collation() != column.Collation()) {
                indexColumn.SetCollation(column.Collation());
            }
        }
    }
}

// Returns the kAlter flags of the storage settings that differ, or 0. Work indexes are looked for
// in this table, not in newDefinition.
int32_t TWDBBaseTable::CompareStorage(TWDBBaseTable& newDefinition) {
    // A change of encryption is returned by itself, so the result does not tell whether a page or
    // block size differs as well.
    if (FEncrypted != newDefinition.FEncrypted) {
        return kAlterEncryption;
    }
    int32_t result = 0;
    for (int32_t i = 0; i < Indexes().Count(); ++i) {
        if (Indexes().Items(i).IsWorkIndex()) {
            result |= kAlterWorkIndex;
        }
    }
    if (FIndexPageSize != newDefinition.FIndexPageSize) {
        result |= kAlterIndexPageSize;
    }
    if (FBlobBlockSize != newDefinition.FBlobBlockSize) {
        result |= kAlterBlobBlockSize;
    }
    if (FPublishBlockSize != newDefinition.FPublishBlockSize ||
        FPublishCompression != newDefinition.FPublishCompression) {
        result |= kAlterPublishSettings;
    }
    return result;
}

// Made on first use and then kept. The selection holds a reference to this table and must not
// outlive it.
TWDBBaseTableObjects& TWDBBaseTable::GetObjects() {
    if (!FObjects) {
        FObjects = std::make_unique<TWDBBaseTableObjects>(*this);
    }
    return *FObjects;
}

TWDBBaseTableDifference& TWDBBaseTable::GetDifference() {
    if (!FDifference) {
        FDifference = std::make_unique<TWDBBaseTableDifference>(Root());
    }
    return *FDifference;
}

// ---- SQL texts ---------------------------------------------------------------------------------

std::u16string TWDBBaseTable::OptionsSQL() {
    // Writes the settings even where they equal the defaults, so the statement does not depend on
    // the defaults in force where it is run. An empty attributes text is the one thing left out.
    std::u16string sql;
    sql += u"\r\nVERSION " + DecimalToSQLStr(2, Version());
    sql += ReadOnly() ? u"\r\nREADONLY" : u"\r\nREADWRITE";
    sql += FEncrypted ? u"\r\nENCRYPTED" : u"\r\nUNENCRYPTED";
    sql += u"\r\nINDEX PAGE SIZE " + LargeIntToStr(FIndexPageSize);
    sql += u"\r\nBLOB BLOCK SIZE " + LargeIntToStr(FBlobBlockSize);
    sql += u"\r\nPUBLISH BLOCK SIZE " + LargeIntToStr(FPublishBlockSize);
    sql += u"\r\nPUBLISH COMPRESSION " + LargeIntToStr(FPublishCompression);
    sql += u"\r\nMAX ROW BUFFER SIZE " + LargeIntToStr(FMaxRowBufferSize);
    sql += u"\r\nMAX INDEX BUFFER SIZE " + LargeIntToStr(FMaxIndexBufferSize);
    sql += u"\r\nMAX BLOB BUFFER SIZE " + LargeIntToStr(FMaxBlobBufferSize);
    sql += u"\r\nMAX PUBLISH BUFFER SIZE " + LargeIntToStr(FMaxPublishBufferSize);
    if (!Attributes().empty()) {
        sql += u"\r\nATTRIBUTES " + QuotedSQLText(Attributes());
    }
    return sql;
}

// Columns and constraints share one pair of parentheses, and the comma is written only if
// constraint text follows, as a trailing comma would break the statement. Foreign keys left out
// here can follow through GetPostCreateSQL.
std::u16string TWDBBaseTable::GetCreateSQL(bool includeForeignKeys, bool postCreate) {
    std::u16string sql =
        u"CREATE TABLE " + QuotedName(GetName()) + u"\r\n(\r\n" + Columns().GetCreateSQL();
    const std::u16string constraints = FConstraints->GetCreateSQL(includeForeignKeys, postCreate);
    if (!constraints.empty()) {
        sql += u",\r\n" + constraints;
    }
    sql += u"\r\n)";
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuotedSQLText(Description());
    }
    return sql + OptionsSQL();
}

// Adds foreign keys in a statement of its own. Two tables that reference each other need this,
// since neither can be created complete before the other exists. The result may be empty, and
// callers have to allow for that.
std::u16string TWDBBaseTable::GetPostCreateSQL() {
    if (!IsReferenced()) {
        return {};
    }
    return u"ALTER TABLE " + QuotedName(GetName()) + u"\r\n" +
           FConstraints->GetCreateSQL(true, true);
}

// Counterpart of GetPostCreateSQL: with the constraints dropped beforehand, tables that reference
// each other can be dropped in either order.
std::u16string TWDBBaseTable::GetPreDropSQL() {
    if (!IsReferenced()) {
        return {};
    }
    return u"ALTER TABLE " + QuotedName(GetName()) + u"\r\n" + FConstraints->GetDropSQL(true, true);
}

std::u16string TWDBBaseTable::GetDropSQL(bool, bool) {
    return u"DROP TABLE " + QuotedName(GetName());
}

// This table is the old state and other the new one, so the values written come from other.
// Clauses start with a line break and have no comma, so the text can follow a table name or a list
// of column changes. It is empty when nothing differs.
std::u16string TWDBBaseTable::TableChangeSQL(TWDBBaseTable& other) {
    std::u16string sql;
    if (other.Description() != Description()) {
        sql += u"\r\nDESCRIPTION " + QuotedSQLText(other.Description());
    }
    if (other.Version() != Version()) {
        sql += u"\r\nVERSION " + DecimalToSQLStr(2, other.Version());
    }
    if (other.ReadOnly() != ReadOnly()) {
        sql += other.ReadOnly() ? u"\r\nREADONLY" : u"\r\nREADWRITE";
    }
    if (other.FEncrypted != FEncrypted) {
        sql += other.FEncrypted ? u"\r\nENCRYPTED" : u"\r\nUNENCRYPTED";
    }
    // Each entry holds a clause with its old and new number. A row buffer going from 32768 to
    // 65536 yields MAX ROW BUFFER SIZE 65536, and an equal pair yields nothing. A new numeric
    // setting needs an entry here and a line in OptionsSQL.
    const std::pair<const char16_t*, std::pair<int32_t, int32_t>> numbers[] = {
        {u"INDEX PAGE SIZE ", {FIndexPageSize, other.FIndexPageSize}},
        {u"BLOB BLOCK SIZE ", {FBlobBlockSize, other.FBlobBlockSize}},
        {u"PUBLISH BLOCK SIZE ", {FPublishBlockSize, other.FPublishBlockSize}},
        {u"PUBLISH COMPRESSION ", {FPublishCompression, other.FPublishCompression}},
        {u"MAX ROW BUFFER SIZE ", {FMaxRowBufferSize, other.FMaxRowBufferSize}},
        {u"MAX INDEX BUFFER SIZE ", {FMaxIndexBufferSize, other.FMaxIndexBufferSize}},
        {u"MAX BLOB BUFFER SIZE ", {FMaxBlobBufferSize, other.FMaxBlobBufferSize}},
        {u"MAX PUBLISH BUFFER SIZE ", {FMaxPublishBufferSize, other.FMaxPublishBufferSize}},
    };
    for (const auto& [clause, values] : numbers) {
        if (values.first != values.second) {
            sql += u"\r\n" + std::u16string(clause) + LargeIntToStr(values.second);
        }
    }
    if (other.Attributes() != Attributes()) {
        sql += u"\r\nATTRIBUTES " + QuotedSQLText(other.Attributes());
    }
    return sql;
}

// Fills FAlterSQL with the script for one kind of difference. For an altered table this object is
// the old state and other the new one. A kind not listed leaves the earlier text in place.
void TWDBBaseTable::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) {
    const std::u16string sep = std::u16string(1, terminator) + u"\r\n\r\n";
    switch (kind) {
        case kDifferenceCreated: {
            FAlterSQL = GetCreateSQL(true, false);
            for (int32_t i = 0; i < Indexes().Count(); ++i) {
                const std::u16string text = Indexes().Items(i).GetCreateSQL();
                // An index may have no statement of its own; skipping its empty text keeps two
                // separators from standing side by side.
                if (!text.empty()) {
                    FAlterSQL += sep + text;
                }
            }
            for (int32_t i = 0; i < Triggers().Count(); ++i) {
                FAlterSQL += sep + Triggers().Items(i).GetCreateSQL();
            }
            break;
        }
        case kDifferenceAltered: {
            // Cleared before the cast, so that an argument that is no base table leaves an empty
            // text and not that of an earlier call.
            FAlterSQL.clear();
            auto* table = dynamic_cast<TWDBBaseTable*>(other);
            if (table == nullptr) {
                break;
            }
            TWDBSelectedConfigObjects& oldObjects = GetObjects();
            TWDBSelectedConfigObjects& newObjects = table->GetObjects();
            // Both selections are kept between calls, and the tables may have changed since, so
            // they have to be collected again.
            oldObjects.SetBuilt(false);
            newObjects.SetBuilt(false);
            TWDBBaseTableDifference& difference = GetDifference();
            difference.Compare(oldObjects, newObjects, terminator);
            auto isTablePart = [](TWDBConfigObject& item) {
                return dynamic_cast<TWDBColumn*>(&item) != nullptr ||
                       dynamic_cast<TWDBConstraint*>(&item) != nullptr;
            };
            // Joins neighbouring columns and constraints into one ALTER TABLE. With a semicolon as
            // terminator, the items column, constraint, index give one ALTER TABLE with two
            // clauses and a comma between them, then the semicolon, a blank line and the index
            // statement. A column after that index opens a second ALTER TABLE.
            bool lastWasPart = false;
            for (int32_t i = 0; i < difference.Count(); ++i) {
                TWDBConfigObject& item = difference.GetItem(i);
                if (isTablePart(item)) {
                    if (!lastWasPart) {
                        if (!FAlterSQL.empty()) {
                            FAlterSQL += sep;
                        }
                        FAlterSQL += u"ALTER TABLE " + QuotedName(GetName());
                    } else {
                        FAlterSQL += u",";
                    }
                    FAlterSQL += u"\r\n" + item.GetAlterSQL();
                    lastWasPart = true;
                } else {
                    if (!FAlterSQL.empty()) {
                        FAlterSQL += sep;
                    }
                    FAlterSQL += item.GetAlterSQL();
                    lastWasPart = false;
                }
            }
            // The table's own settings come last. After a column or constraint they extend the
            // ALTER TABLE that is still open; otherwise they start a new one.
            const std::u16string changes = TableChangeSQL(*table);
            if (!changes.empty()) {
                if (!lastWasPart) {
                    if (!FAlterSQL.empty()) {
                        FAlterSQL += sep;
                    }
                    FAlterSQL += u"ALTER TABLE " + QuotedName(GetName());
                }
                FAlterSQL += changes;
            }
            if (!FAlterSQL.empty()) {
                FAlterSQL += terminator;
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

// ---- Lists -------------------------------------------------------------------------------------

TWDBVirtualTables::TWDBVirtualTables(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {
    // The list refers to tables and views that other lists of the schema hold, so emptying or
    // rebuilding it must not free them.
    InitOwnsObjects(false);
}

std::unique_ptr<TWDBConfigObject> TWDBBaseTables::CreateItem() {
    return std::make_unique<TWDBBaseTable>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBBaseTables::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBBaseTable>(Catalog(), user);
}

// Checks this list and then, through the temporary tables, the schema's other lists, since tables
// and views share one set of names. FChecking ends the chain if it comes back to this list. It is
// lowered on failure too, or later checks would stop after the first step.
void TWDBBaseTables::CheckDuplicate(const TWDBConfigObject& item) const {
    TWDBConfigObjects::CheckDuplicate(item);
    if (FChecking) {
        return;
    }
    auto* schema = Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()) : nullptr;
    if (schema == nullptr) {
        return;
    }
    FChecking = true;
    try {
        schema->TemporaryTables().CheckDuplicate(item);
    } catch (...) {
        FChecking = false;
        throw;
    }
    FChecking = false;
}

void TWDBTemporaryTables::CheckDuplicate(const TWDBConfigObject& item) const {
    const auto* table = dynamic_cast<const TWDBVirtualTable*>(&item);
    // A working copy stands beside its own table, so a check of the names would refuse it.
    if (table != nullptr && table->IsWorkingCopy()) {
        return;
    }
    TWDBConfigObjects::CheckDuplicate(item);
    auto* schema = Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()) : nullptr;
    if (schema != nullptr && &schema->BaseTables() != this) {
        // The other lists' own checks would come back here; their plain list checks suffice.
        schema->BaseTables().TWDBConfigObjects::CheckDuplicate(item);
        schema->Views().TWDBConfigObjects::CheckDuplicate(item);
        schema->TemporaryViews().TWDBConfigObjects::CheckDuplicate(item);
    }
}

// Counts the schema's combined list and not this one, because tables and views share the limit.
// Add and Insert have to call it before they pass the item on; when it raises, the item is freed
// with its unique_ptr.
void TWDBBaseTables::CheckSchemaLimit() const {
    auto* schema = Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()) : nullptr;
    if (schema != nullptr &&
        schema->VirtualTables().Count() + 1 >= schema->VirtualTables().GetMaxCount()) {
        schema->VirtualTables().RaiseMaximumReached();
    }
}

TWDBConfigObject& TWDBBaseTables::Add(std::unique_ptr<TWDBConfigObject> item) {
    CheckSchemaLimit();
    return TWDBPrivilegedCatalogObjects::Add(std::move(item));
}

TWDBConfigObject& TWDBBaseTables::Insert(int32_t position, std::unique_ptr<TWDBConfigObject> item) {
    CheckSchemaLimit();
    return TWDBPrivilegedCatalogObjects::Insert(position, std::move(item));
}

// Renews the combined list after a change. The identity test limits this to the schema's own base
// table list, so another list that runs this code does not trigger a rebuild.
void TWDBBaseTables::ItemsChanged() {
    auto* schema = Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()) : nullptr;
    if (schema != nullptr && &schema->BaseTables() == this) {
        schema->RebuildVirtualTables();
    }
}

void TWDBBaseTables::RenewPublishIDs() {
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i).RenewPublishID();
    }
}

// Besides the settings, the layout shows the computed RowSize and the publish state. The integer
// columns are added in one loop, and their order in the braces is their column order.
void TWDBBaseTables::DefineSystemTable(const TWDBConfigObject& source,
                                       TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddColumn(u"ReadOnly", TWDBDataType::Boolean);
    table.AddColumn(u"Encrypted", TWDBDataType::Boolean);
    for (const char16_t* name :
         {u"RowSize", u"IndexPageSize", u"BlobBlockSize", u"PublishBlockSize",
          u"PublishCompression", u"MaxRowBufferSize", u"MaxIndexBufferSize", u"MaxBlobBufferSize",
          u"MaxPublishBufferSize"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    table.AddColumn(u"Published", TWDBDataType::Boolean);
    table.AddColumn(u"PublishedOn", TWDBDataType::Timestamp);
    table.AddVarChar(u"PublishID", 60, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

// Leaves out the publish columns and the CREATE and DROP texts. The layouts agree up to
// BlobBlockSize, and later positions differ from those of the base table list.
void TWDBTemporaryTables::DefineSystemTable(const TWDBConfigObject& source,
                                            TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddColumn(u"ReadOnly", TWDBDataType::Boolean);
    table.AddColumn(u"Encrypted", TWDBDataType::Boolean);
    for (const char16_t* name :
         {u"RowSize", u"IndexPageSize", u"BlobBlockSize", u"MaxRowBufferSize",
          u"MaxIndexBufferSize", u"MaxBlobBufferSize"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    table.AddKey(u"Name");
}

// Works on pointers taken out of the list, which is then emptied and refilled. This relies on the
// list not owning its tables, since Clear would otherwise free what the pointers refer to. Tables
// with equal numbers keep their order.
void TWDBReferencedTables::SortByTableNumber() {
    std::vector<TWDBBaseTable*> tables;
    for (int32_t i = 0; i < Count(); ++i) {
        tables.push_back(&Items(i));
    }
    std::stable_sort(tables.begin(), tables.end(), [](TWDBBaseTable* a, TWDBBaseTable* b) {
        return a->TableNumber() < b->TableNumber();
    });
    Clear();
    for (TWDBBaseTable* table : tables) {
        AddReference(*table);
    }
}

// Moves referenced tables ahead of those that reference them, within groups of equal
// RunCounters()[3]. The stable sort forms the groups, and the swaps below stay inside a group.
void TWDBReferencedTables::SortByDependency() {
    std::vector<TWDBBaseTable*> tables;
    for (int32_t i = 0; i < Count(); ++i) {
        tables.push_back(&Items(i));
    }
    // Insertion order: a table goes after the last table it references among those with the
    // same counter (the relation is not a strict weak order, so std::sort cannot be used).
    std::stable_sort(tables.begin(), tables.end(), [](TWDBBaseTable* a, TWDBBaseTable* b) {
        return a->RunCounters()[3] < b->RunCounters()[3];
    });
    for (size_t i = 1; i < tables.size(); ++i) {
        size_t j = i;
        // If orders has a foreign key to customers, the list orders, customers becomes customers,
        // orders. When two tables reference each other neither order fits, and the last condition
        // leaves them as they are.
        while (j > 0 && tables[j - 1]->RunCounters()[3] == tables[j]->RunCounters()[3] &&
               tables[j - 1]->ReferencesTable(*tables[j]) &&
               !tables[j]->ReferencesTable(*tables[j - 1])) {
            std::swap(tables[j - 1], tables[j]);
            --j;
        }
    }
    Clear();
    for (TWDBBaseTable* table : tables) {
        AddReference(*table);
    }
}

// Expects equal tables side by side, as after SortByTableNumber. Going from the end, a deletion
// moves only entries already visited: IDs 5, 8, 8, 8 lose the last two in turn and leave 5, 8.
void TWDBReferencedTables::RemoveDuplicates() {
    for (int32_t i = Count() - 1; i > 0; --i) {
        if (GetItem(i).ID() == GetItem(i - 1).ID()) {
            Delete(i);
        }
    }
}

// ---- Objects of a table ------------------------------------------------------------------------

TWDBBaseTableObjects::TWDBBaseTableObjects(TWDBBaseTable& table)
    : TWDBSelectedConfigObjects(table.Root()), FTable(table) {}

// Columns come first, as the other parts refer to them. The parts are taken as they are at this
// moment, so a later comparison needs SetBuilt(false) to see changes.
void TWDBBaseTableObjects::Fill() {
    FTable.Columns().AddToSelection(*this);
    FTable.Constraints().AddToSelection(*this);
    FTable.Indexes().AddToSelection(*this);
    FTable.Triggers().AddToSelection(*this);
}

// Picks the list that matches the item's class and lets it make a new item of the right type.
// Nothing is filled in from item here, and the new one is not added to the table's list. Any other
// class gives nullptr.
std::unique_ptr<TWDBConfigObject> TWDBBaseTableObjects::CreateCopy(const TWDBConfigObject& item) {
    if (dynamic_cast<const TWDBColumn*>(&item) != nullptr) {
        return FTable.Columns().NewItem();
    }
    if (dynamic_cast<const TWDBConstraint*>(&item) != nullptr) {
        return FTable.Constraints().NewItem();
    }
    if (dynamic_cast<const TWDBIndex*>(&item) != nullptr) {
        return FTable.Indexes().NewItem();
    }
    if (dynamic_cast<const TWDBTrigger*>(&item) != nullptr) {
        return FTable.Triggers().NewItem();
    }
    return nullptr;
}

}  // namespace wrendb
