/*
 * Ties a named migrator to a module library and passes its calls on to that module. FModule keeps
 * the module's name and finds the module on demand, FUse holds the open handle, and FParams holds
 * the parameter values. The parameter, name, statement and row operations go through OpenedModule,
 * so the first of them opens the handle and later ones reuse it until CloseModule or the
 * destructor ends it. Of these three members only the module name is stored, copied and compared.
 * The table definitions at the end describe columns and add no rows.
 */
#include "engines/wrendb/catalog/wdb_migrator.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"

namespace wrendb {

TWDBMigrator::TWDBMigrator(TWDBConfigObject* root)
    : TWDBConfigObject(root),
      FParams(std::make_unique<TWDBParamValues>(root != nullptr ? root->GetCharacterSet() : 1)) {}

// The handle is closed through the module pointer kept in FUse, so the module must still exist
// when an open migrator is destroyed.
TWDBMigrator::~TWDBMigrator() {
    try {
        CloseModule();
    } catch (...) {
        // Destructors never throw; the module's error goes with the migrator.
    }
}

void TWDBMigrator::ClearDependencies() {
    TWDBConfigObject::ClearDependencies();
    FModule.Forget();
}

void TWDBMigrator::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* migrator = dynamic_cast<const TWDBMigrator*>(&source)) {
        // SetName also drops the cached module pointer, so the copy looks the module up in its own
        // configuration. The open handle and the parameter values are not copied.
        FModule.SetName(migrator->FModule.Name());
    }
}

// Module names compare without regard to case: "Crm" and "CRM" are equal here, although SetModule
// marks the migrator modified for such a change.
bool TWDBMigrator::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* migrator = dynamic_cast<const TWDBMigrator*>(&other);
    return migrator != nullptr && TWDBConfigObject::IsEqual(other, compareIDs) &&
           FModule.SameName(migrator->FModule);
}

int64_t TWDBMigrator::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() + FModule.GetMemorySize();
}

void TWDBMigrator::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    // The module name goes into the short form too, and LoadFromStream expects it directly after
    // the base record.
    FModule.SaveToStream(stream);
}

void TWDBMigrator::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    FModule.LoadFromStream(stream);
}

void TWDBMigrator::AddDependentsTo(TWDBConfigObject& obj) {
    if (FModule.Names(obj)) {
        obj.GetDependencies().AddReference(*this);
    }
}

// obj must still carry its old name: Names compares the object's current name with the stored one,
// so a call made after the rename would match nothing and leave the old name stored.
void TWDBMigrator::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (FModule.Names(obj)) {
        FModule.Rename(newName);
        SetModified(true);
    }
}

void TWDBMigrator::ReleaseReference(TWDBConfigObject& obj) {
    FModule.Release(obj);
}

// The name comes from the resolved module, not from the stored text, so a missing module raises an
// error instead of yielding a statement. Both flags are ignored.
std::u16string TWDBMigrator::GetCreateSQL(bool, bool) {
    std::u16string sql = u"CREATE MIGRATOR " + QuoteString(GetName(), u'"') + u"\r\nMODULE " +
                         QuoteString(GetModule().GetName(), u'"');
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBMigrator::GetDropSQL(bool, bool) {
    return u"DROP MIGRATOR " + QuoteString(GetName(), u'"');
}

TWDBModule& TWDBMigrator::GetModule() {
    return FModule.Get(*this, u"migrator");
}

// An open handle stays with the module it was opened on; the new module is used from the first
// open after CloseModule.
void TWDBMigrator::SetModule(TWDBModule& module) {
    if (FModule.Set(module)) {
        SetModified(true);
    }
}

void TWDBMigrator::OpenModule() {
    FUse.Open(GetModule(), kModuleKindMigrator);
}

void TWDBMigrator::CloseModule() {
    FUse.Close();
}

// Opening does nothing while a handle is held, so each operation can call this without counting
// another use of the module.
TWDBModule& TWDBMigrator::OpenedModule() {
    OpenModule();
    return *FUse.Module();
}

bool TWDBMigrator::HasObjectInterface() {
    return OpenedModule().HasObjectInterface();
}

void TWDBMigrator::GetParams() {
    // Values are freed before the module is asked, because GetModuleParams leaves the set
    // untouched when the module returns an empty block.
    FParams->FreeValues();
    // The object expression is evaluated before the arguments (C++17), so Handle() is read after
    // the module has been opened. The operations below rely on the same order.
    OpenedModule().GetModuleParams(FUse.Handle(), *FParams);
}

void TWDBMigrator::SetParams() {
    OpenedModule().SetModuleParams(FUse.Handle(), *FParams);
}

void TWDBMigrator::GetObjectNames(TWDBStringsList& list) {
    // Cleared before the module is opened, so a failed open or call leaves an empty list and not
    // the names of an earlier call.
    list.Clear();
    OpenedModule().GetObjectNames(FUse.Handle(), list);
}

void TWDBMigrator::GetTableNames(TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetTableNames(FUse.Handle(), list);
}

void TWDBMigrator::GetIndexNames(std::u16string_view table, TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetIndexNames(FUse.Handle(), table, list);
}

void TWDBMigrator::GetTriggerNames(std::u16string_view table, TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetTriggerNames(FUse.Handle(), table, list);
}

void TWDBMigrator::GetViewNames(TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetViewNames(FUse.Handle(), list);
}

void TWDBMigrator::GetFunctionNames(TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetFunctionNames(FUse.Handle(), list);
}

void TWDBMigrator::GetProcedureNames(TWDBStringsList& list) {
    list.Clear();
    OpenedModule().GetProcedureNames(FUse.Handle(), list);
}

void TWDBMigrator::GetCreateObjectStatement(std::u16string_view name, std::u16string_view type,
                                            std::u16string& statement, bool postCreate) {
    // The module takes postCreate before the output text, the reverse of this method's own order.
    OpenedModule().GetCreateObjectStatement(FUse.Handle(), name, type, postCreate, statement);
}

void TWDBMigrator::GetCreateTableStatement(std::u16string_view table, std::u16string& statement) {
    OpenedModule().GetCreateTableStatement(FUse.Handle(), table, statement);
}

void TWDBMigrator::GetCreateIndexStatement(std::u16string_view table, std::u16string_view index,
                                           std::u16string& statement) {
    OpenedModule().GetCreateIndexStatement(FUse.Handle(), table, index, statement);
}

void TWDBMigrator::GetCreateTriggerStatement(std::u16string_view table, std::u16string_view trigger,
                                             std::u16string& statement) {
    OpenedModule().GetCreateTriggerStatement(FUse.Handle(), table, trigger, statement);
}

void TWDBMigrator::GetCreateViewStatement(std::u16string_view view, std::u16string& statement) {
    OpenedModule().GetCreateViewStatement(FUse.Handle(), view, statement);
}

void TWDBMigrator::GetCreateFunctionStatement(std::u16string_view function,
                                              std::u16string& statement) {
    OpenedModule().GetCreateFunctionStatement(FUse.Handle(), function, statement);
}

void TWDBMigrator::GetCreateProcedureStatement(std::u16string_view procedure,
                                               std::u16string& statement) {
    OpenedModule().GetCreateProcedureStatement(FUse.Handle(), procedure, statement);
}

void TWDBMigrator::GetRowsToInsert(std::u16string_view table, int32_t& count) {
    // count is assigned only when the call succeeds; on an error the caller's value stays.
    count = OpenedModule().GetRowsToInsert(FUse.Handle(), table);
}

void TWDBMigrator::GetInsertStatement(std::u16string_view table, std::u16string& statement) {
    OpenedModule().GetInsertStatement(FUse.Handle(), table, statement);
}

void TWDBMigrators::DefineSystemTable(const TWDBConfigObject& source,
                                      TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"ModuleName", 255, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

void TWDBMigratorParams::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddVarChar(u"Mode", 15, true);
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"Collation", 40, true);
    table.AddColumn(u"Length", TWDBDataType::Integer);
    table.AddColumn(u"Precision", TWDBDataType::Integer);
    table.AddColumn(u"Scale", TWDBDataType::Integer);
    table.AddVarChar(u"DefaultValue", 60, false);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    table.AddKey(u"Name");
}

void TWDBMigratorNames::DefineSystemTable(const TWDBConfigObject& source,
                                          TWDBSystemTableDef& table) const {
    // The virtual table name is the only difference between the four name tables, so this one
    // definition serves them all.
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
