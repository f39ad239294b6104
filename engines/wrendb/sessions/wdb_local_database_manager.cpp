/*
 * Runs one database for a local session: opens and closes its files, hands out cursors,
 * statements, procedures and scripts, and carries transactions over its tables. The catalog tree
 * is the shared centre: OpenCatalog reads it once the lock file is open, the table managers work
 * over its objects, and the destructor may leave it in the database entry for the next manager. A
 * transaction goes from SelectTransactionTables through the locks, the entry's mark and the table
 * managers to WriteAllOrNothing, which makes a commit over several tables stand or fall as one.
 * Information tables are filled from the catalog when FillInformationTable runs.
 */
#include "engines/wrendb/sessions/wdb_local_database_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_catalog_manager.h"
#include "engines/wrendb/execution/wdb_database_lock_manager.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_local_script_manager.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sessions/wdb_cleanup_steps.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_information_row.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_journal.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// A catalog tree with the file state it was last loaded from or saved as, left in its database
// entry by a manager for the next one (KeepCatalog).
class TKeptCatalog : public TWDBDatabaseKeptState {
public:
    // Catalog and Tree belong together: the state describes the file that this very tree came
    // from, so neither may be handed on without the other.
    std::unique_ptr<TWDBCatalog> Catalog;
    TWDBConfigObjectManager::TTreeState Tree;
};

// The privileges of a base table, as the "TablePrivileges" information table shows them.
class TWDBTablePrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"TablePrivileges"; }
    // Passes the name above on to the shared privilege layout, so the table's name and its
    // definition come from one place.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

// The base-table managers of a local database: the tables of the Information schema keep
// their rows in the "Configuration" database's in-memory files, under a name of this
// session's, and are filled rather than read. Any other table with a fill routine (the
// "Configuration" database's own) is filled too, in its database's files.
class TWDBLocalTableManagers : public TWDBTableManagers {
public:
    explicit TWDBLocalTableManagers(TWDBLocalDatabaseManager& database)
        : TWDBTableManagers(&database), FDatabase(&database) {}

protected:
    // Chooses where a table's rows live. The owning schema, two owners up from the table, decides:
    // a table of this catalog's Information schema gets a manager made here, over storage below
    // the configuration database's path. Anything else, an object that is no base table included,
    // goes to the base class.
    std::unique_ptr<TWDBSchemaObjectManager> CreateManager(
        TWDBPrivilegedConfigObject& object) override {
        auto* table = dynamic_cast<TWDBBaseTable*>(&object);
        // A manager is made over the table's columns and indexes, whatever found it.
        if (table != nullptr && table->DeferredSetup() && !table->SetupDone()) {
            table->FinishDeferredSetup();
        }
        if (table == nullptr || table->Owner() == nullptr ||
            table->Owner()->Owner() != &FDatabase->Catalog().InformationSchema()) {
            std::unique_ptr<TWDBSchemaObjectManager> manager =
                TWDBTableManagers::CreateManager(object);
            if (table != nullptr && table->FillRoutine()) {
                // The static_cast rests on the base class making a TWDBBaseTableManager for a base
                // table. The mark matters beyond the cache sizes: WriteAllOrNothing leaves tables
                // with the Information flag out of its journals, and InvalidateInformationTables
                // finds its tables by it.
                MarkInformationTableManager(static_cast<TWDBBaseTableManager&>(*manager));
            }
            return manager;
        }
        TWDBStorageDatabase storage = FDatabase->StorageDatabase();
        // Only the path is replaced; the storage keeps the database's own name. The entry's name
        // at the end keeps two databases of one session apart: for entries Sales and Stock the
        // paths end in Sales and Stock, so both can hold a table called Tables.
        storage.Path = FDatabase->LocalSession().ConfigurationDatabasePath() + u"\\" +
                       FDatabase->Entry().GetName();
        // For this name GetTableFileManager gives the files of the Configuration database; the
        // database's own file manager stands in should the answer be null.
        TWDBFileManager* files = FDatabase->GetTableFileManager(u"Information");
        auto manager = std::make_unique<TWDBBaseTableManager>(
            FDatabase->Engine(), &FDatabase->Session(),
            files != nullptr ? *files : FDatabase->FileManager(), std::move(storage), *table,
            FDatabase);
        MarkInformationTableManager(*manager);
        manager->SetTableManagers(this);
        return manager;
    }

private:
    TWDBLocalDatabaseManager* FDatabase;
};

// One entry of the fixed list below: a name viewed from a literal, and so valid for the whole
// process, and a maker of the catalog list class that defines the table. AddInformationTable binds
// the maker to its own catalog.
struct TInformationTable {
    std::u16string_view Name;
    std::function<std::unique_ptr<TWDBConfigObjects>(TWDBCatalog&)> DefiningClass;
};

// Fits a list class whose constructor takes the catalog to the signature of DefiningClass.
// SchemaObjects has a lambda of its own instead, because its list is made over the default schema.
template <typename T>
std::unique_ptr<TWDBConfigObjects> MakeList(TWDBCatalog& catalog) {
    return std::make_unique<T>(&catalog);
}

// Built once, on first use, and then shared by the databases of the process, so nothing in it may
// depend on one database: the makers get the catalog as an argument. DefineInformationTables walks
// it by position, which makes this order the order in which the tables join the schema. The list
// has 23 entries and kInformationTableCount must not go beyond that, since AddInformationTable
// reads with at(), which throws past the end.
const std::vector<TInformationTable>& InformationTables() {
    static const std::vector<TInformationTable> tables = {
        {u"SchemaObjects",
         [](TWDBCatalog& c) { return std::make_unique<TWDBSchemaObjects>(c.DefaultSchema()); }},
        {u"SchemaDifference", MakeList<TWDBSchemaDifference>},
        {u"Dependencies", MakeList<TWDBDependencies>},
        {u"Tables", MakeList<TWDBBaseTables>},
        {u"TemporaryTables", MakeList<TWDBTemporaryTables>},
        {u"TablePrivileges", MakeList<TWDBTablePrivileges>},
        {u"TableColumns", MakeList<TWDBColumns>},
        {u"Constraints", MakeList<TWDBConstraints>},
        {u"ConstraintColumns", MakeList<TWDBConstraintColumns>},
        {u"Indexes", MakeList<TWDBIndexes>},
        {u"IndexColumns", MakeList<TWDBIndexColumns>},
        {u"Triggers", MakeList<TWDBTriggers>},
        {u"TriggerColumns", MakeList<TWDBTriggerColumns>},
        {u"Views", MakeList<TWDBViews>},
        {u"TemporaryViews", MakeList<TWDBTemporaryViews>},
        {u"ViewPrivileges", MakeList<TWDBViewPrivileges>},
        {u"ViewColumns", MakeList<TWDBViewColumns>},
        {u"Procedures", MakeList<TWDBProcedures>},
        {u"ProcedurePrivileges", MakeList<TWDBProcedurePrivileges>},
        {u"ProcedureParams", MakeList<TWDBProcedureParams>},
        {u"Functions", MakeList<TWDBFunctions>},
        {u"FunctionPrivileges", MakeList<TWDBFunctionPrivileges>},
        {u"FunctionParams", MakeList<TWDBFunctionParams>},
    };
    return tables;
}

// Declared ahead because FillViewColumns calls it before its definition.
void ColumnTypeColumns(TWDBInformationRow& row, const TWDBColumn& column, bool scaleOnlyDecimal);

using TVisibility = TWDBInformationVisibility;

// The grants on one object.
void PrivilegeRows(TWDBPrivilegedConfigObject& object, TWDBInformationRow& row,
                   const TVisibility& visibility) {
    // One row per grant. Access to the object itself is the caller's check; here each grant is
    // tested alone. An object with three grants, one of them to the user, gives a
    // non-administrator one row and an administrator three.
    TWDBPrivileges& privileges = object.Privileges();
    for (int32_t p = 0; p < privileges.Count(); ++p) {
        auto& privilege = static_cast<TWDBPrivilege&>(privileges.GetItem(p));
        if (!visibility.CanSeeGrant(privilege)) {
            continue;
        }
        // The row object is used again for each grant, so it is cleared first: a column that is
        // not set this time would otherwise keep the value of the row before. The other fills
        // follow the same pattern of Clear, setters, Insert.
        row.Clear();
        row.Text(u"Name", object.GetName());
        row.Text(u"Privilege", privilege.GetName());
        row.Text(u"GrantedTo", privilege.GranteeName());
        row.Text(u"GrantedBy", privilege.GrantorName());
        row.Insert();
    }
}

// Calls each(table) for every base table the user may access.
template <typename F>
void ForVisibleTables(TWDBSchema& schema, const TVisibility& visibility, F each) {
    // The count is read again on each pass while the callback runs inside the loop, so a callback
    // must not add or remove base tables.
    for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
        if (visibility.CanAccess(table)) {
            each(table);
        }
    }
}

void FillTablePrivileges(TWDBSchema& schema, TWDBInformationRow& row,
                         const TVisibility& visibility) {
    ForVisibleTables(schema, visibility,
                     [&](TWDBBaseTable& table) { PrivilegeRows(table, row, visibility); });
}

// Serves views, procedures and functions. The items are cast to TWDBPrivilegedConfigObject without
// a test, so a list passed here must hold only such objects. Internal ones are dropped before
// their grants are looked at.
void FillObjectPrivileges(TWDBConfigObjects& objects, TWDBInformationRow& row,
                          const TVisibility& visibility) {
    for (int32_t i = 0; i < objects.Count(); ++i) {
        auto& object = static_cast<TWDBPrivilegedConfigObject&>(objects.GetItem(i));
        if (!object.Internal() && visibility.CanAccess(object)) {
            PrivilegeRows(object, row, visibility);
        }
    }
}

// A type without a case of its own reads as plain Index, so a new kind of index shows up under
// that text until it gets a case.
std::u16string_view IndexTypeText(int32_t type) {
    switch (type) {
        case kIndexPrimaryKey:
            return u"Primary Key";
        case kIndexForeignKey:
            return u"Foreign Key";
        case kIndexUnique:
            return u"Unique";
        case kIndexText:
            return u"Text Index";
        default:
            return u"Index";
    }
}

// Anything but the three key kinds reads as Check: the default serves check constraints and would
// also serve a type added later.
std::u16string_view ConstraintTypeText(int32_t type) {
    switch (type) {
        case kConstraintPrimaryKey:
            return u"Primary Key";
        case kConstraintForeignKey:
            return u"Foreign Key";
        case kConstraintUnique:
            return u"Unique";
        default:
            return u"Check";
    }
}

// One row per index and column: an index over two columns gives two rows, with OrdinalPos 0 and 1.
void FillIndexColumns(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility) {
    ForVisibleTables(schema, visibility, [&](TWDBBaseTable& table) {
        for (int32_t x = 0; x < table.Indexes().Count(); ++x) {
            auto& index = static_cast<TWDBIndex&>(table.Indexes().GetItem(x));
            if (index.Internal()) {
                continue;
            }
            for (int32_t c = 0; c < index.Columns().Count(); ++c) {
                auto& column = static_cast<TWDBIndexColumn&>(index.Columns().GetItem(c));
                // When the lookup finds no table column the row is still written, with ColumnName
                // left NULL, so the positions of the index stay complete.
                TWDBColumn* tableColumn = column.FindColumn();
                row.Clear();
                row.Text(u"TableName", table.GetName());
                row.Text(u"IndexName", index.GetName());
                if (tableColumn != nullptr) {
                    row.Text(u"ColumnName", tableColumn->GetName());
                }
                row.Integer(u"OrdinalPos", c);
                row.Insert();
            }
        }
    });
}

// Fills two information tables from one walk: with columns false it writes one Constraints row per
// constraint, with columns true one ConstraintColumns row per column. A primary key over two
// columns thus gives one row in the first table and two in the second, with OrdinalPos 0 and 1.
void FillConstraints(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility,
                     bool columns) {
    ForVisibleTables(schema, visibility, [&](TWDBBaseTable& table) {
        for (int32_t k = 0; k < table.Constraints().Count(); ++k) {
            auto& constraint = static_cast<TWDBConstraint&>(table.Constraints().GetItem(k));
            if (constraint.Internal()) {
                continue;
            }
            if (!columns) {
                row.Clear();
                row.Text(u"TableName", table.GetName());
                row.Text(u"Name", constraint.GetName());
                row.TextIfAny(u"Description", constraint.Description());
                row.Text(u"Type", ConstraintTypeText(constraint.ConstraintType()));
                row.Text(u"CreateSQL", constraint.GetCreateSQL());
                row.Text(u"DropSQL", constraint.GetDropSQL());
                row.Insert();
                // The Constraints row is done; what follows in the loop serves ConstraintColumns
                // alone.
                continue;
            }
            // A check constraint is left out whether or not it carries a column list, and the null
            // test guards the loop below.
            if (constraint.ConstraintType() == kConstraintCheck ||
                constraint.Columns() == nullptr) {
                continue;
            }
            for (int32_t c = 0; c < constraint.Columns()->Count(); ++c) {
                row.Clear();
                row.Text(u"TableName", table.GetName());
                row.Text(u"ConstraintName", constraint.GetName());
                row.Text(u"ColumnName", constraint.Columns()->GetItem(c).GetName());
                row.Integer(u"OrdinalPos", c);
                row.Insert();
            }
        }
    });
}

// A trigger gives one row for each column it lists. One with an empty list gives none and appears
// in the Triggers table only.
void FillTriggerColumns(TWDBSchema& schema, TWDBInformationRow& row,
                        const TVisibility& visibility) {
    ForVisibleTables(schema, visibility, [&](TWDBBaseTable& table) {
        for (int32_t t = 0; t < table.Triggers().Count(); ++t) {
            auto& trigger = static_cast<TWDBTrigger&>(table.Triggers().GetItem(t));
            for (int32_t c = 0; c < trigger.Columns().Count(); ++c) {
                row.Clear();
                row.Text(u"TableName", table.GetName());
                row.Text(u"TriggerName", trigger.GetName());
                row.Text(u"ColumnName", trigger.Columns().GetItem(c).GetName());
                row.Integer(u"OrdinalPos", c);
                row.Insert();
            }
        }
    });
}

// OrdinalPos is the position in the view's whole column list, so a skipped internal column leaves
// a gap: with the columns A, an internal one and B, the rows carry 0 and 2.
void FillViewColumns(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility) {
    for (int32_t i = 0; i < schema.Views().Count(); ++i) {
        auto& view = static_cast<TWDBView&>(schema.Views().GetItem(i));
        if (view.Internal() || !visibility.CanAccess(view)) {
            continue;
        }
        for (int32_t c = 0; c < view.Columns().Count(); ++c) {
            TWDBColumn& column = view.Columns().Items(c);
            if (column.Internal()) {
                continue;
            }
            row.Clear();
            row.Text(u"ViewName", view.GetName());
            row.Text(u"Name", column.GetName());
            ColumnTypeColumns(row, column, false);
            row.Integer(u"OrdinalPos", c);
            row.Insert();
        }
    }
}

// A number outside 1 to 3 gives Unknown rather than an error, so one odd parameter does not stop
// the whole fill.
std::u16string_view ParamModeText(int32_t mode) {
    switch (mode) {
        case 1:
            return u"In";
        case 2:
            return u"Out";
        case 3:
            return u"InOut";
        default:
            return u"Unknown";
    }
}

// Shared by ProcedureParams and FunctionParams, which differ in the column that holds the
// routine's name; ownerColumn carries that column's name. The row ignores a name its table lacks,
// so a misspelt one would not raise but leave the column NULL.
void FillRoutineParams(TWDBConfigObjects& routines, TWDBInformationRow& row,
                       const TVisibility& visibility, std::u16string_view ownerColumn) {
    for (int32_t i = 0; i < routines.Count(); ++i) {
        auto& routine = static_cast<TWDBRoutine&>(routines.GetItem(i));
        if (routine.Internal() || !visibility.CanAccess(routine)) {
            continue;
        }
        for (int32_t p = 0; p < routine.Params().Count(); ++p) {
            auto& param = static_cast<TWDBRoutineParam&>(routine.Params().GetItem(p));
            row.Clear();
            row.Text(ownerColumn, routine.GetName());
            row.Text(u"Name", param.GetName());
            row.TextIfAny(u"Description", param.Description());
            row.Text(u"Mode", ParamModeText(param.Mode()));
            row.Integer(u"OrdinalPos", p);
            row.Insert();
        }
    }
}

// Sets the type columns that tables and views share, leaving NULL what does not apply to the type.
// A Decimal column of scale 2 gets Precision 19 and Scale 2 with Length NULL; a Char column of
// length 30 gets its Collation and Length 30 with Precision and Scale NULL. With scaleOnlyDecimal
// the integer types get no Scale; both callers here pass false.
void ColumnTypeColumns(TWDBInformationRow& row, const TWDBColumn& column, bool scaleOnlyDecimal) {
    const TWDBDataType type = column.Type();
    row.Text(u"Type", GetDataTypeName(type, column.TypeQualifier()));
    // Only a BLOB of characters has a collation to show, and the type alone does not tell it from
    // other BLOBs: the qualifier does.
    const bool clob = type == TWDBDataType::Blob && column.TypeQualifier() == kSubTypeCharBlob;
    if (type == TWDBDataType::Char || clob) {
        // Without a configuration to name the collation, the column is written as empty text and
        // not left NULL.
        row.Text(u"Collation", column.GetConfig() != nullptr
                                   ? column.GetConfig()->GetCollationName(column.Collation())
                                   : std::u16string());
    }
    if (type == TWDBDataType::Char || type == TWDBDataType::Byte) {
        row.Integer(u"Length", column.Length());
    }
    if (type == TWDBDataType::Float) {
        row.Integer(u"Precision", 16);
    } else if (type == TWDBDataType::Decimal) {
        row.Integer(u"Precision", 19);
    }
    const bool integral = type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                          type == TWDBDataType::BigInt;
    if (type == TWDBDataType::Decimal || (integral && !scaleOnlyDecimal)) {
        row.Integer(u"Scale", column.Scale());
    }
}

// The temporary flag picks both the list and the set of columns: the publishing columns and the
// SQL texts are set for permanent tables only.
void FillTables(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility,
                bool temporary) {
    // The cast brings both branches to one type, so the conditional yields a reference to the list
    // itself and nothing is copied.
    TWDBBaseTables& tables =
        temporary ? static_cast<TWDBBaseTables&>(schema.TemporaryTables()) : schema.BaseTables();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(tables.GetItem(i));
        // Result tables of queries and cached cursors are the engine's own.
        if ((temporary && table.Internal()) || !visibility.CanAccess(table)) {
            continue;
        }
        row.Clear();
        row.Text(u"Name", table.GetName());
        row.TextIfAny(u"Description", table.Description());
        row.Boolean(u"ReadOnly", table.ReadOnly());
        row.Boolean(u"Encrypted", table.Encrypted());
        row.Integer(u"RowSize", table.RowSize());
        row.Integer(u"IndexPageSize", table.IndexPageSize());
        row.Integer(u"BlobBlockSize", table.BlobBlockSize());
        row.Integer(u"MaxRowBufferSize", table.MaxRowBufferSize());
        row.Integer(u"MaxIndexBufferSize", table.MaxIndexBufferSize());
        row.Integer(u"MaxBlobBufferSize", table.MaxBlobBufferSize());
        if (!temporary) {
            row.Integer(u"PublishBlockSize", table.PublishBlockSize());
            row.Integer(u"PublishCompression", table.PublishCompression());
            row.Integer(u"MaxPublishBufferSize", table.MaxPublishBufferSize());
            row.Boolean(u"Published", table.Published());
            row.Text(u"CreateSQL", table.GetCreateSQL());
            row.Text(u"DropSQL", table.GetDropSQL());
        }
        row.Insert();
    }
}

// Nullable is the reverse of the column's NotNull mark. OrdinalPos counts internal columns too,
// although they get no row, so the positions shown may have gaps, as in FillViewColumns.
void FillTableColumns(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility) {
    for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
        if (!visibility.CanAccess(table)) {
            continue;
        }
        for (int32_t c = 0; c < table.Columns().Count(); ++c) {
            TWDBColumn& column = table.Columns().Items(c);
            if (column.Internal()) {
                continue;
            }
            row.Clear();
            row.Text(u"TableName", table.GetName());
            row.Text(u"Name", column.GetName());
            row.TextIfAny(u"Description", column.Description());
            ColumnTypeColumns(row, column, false);
            row.Boolean(u"Nullable", !column.NotNull());
            row.Integer(u"OrdinalPos", c);
            row.Text(u"CreateSQL", column.GetCreateSQL());
            row.Text(u"DropSQL", column.GetDropSQL());
            row.Insert();
        }
    }
}

// Skips the same internal indexes as FillIndexColumns, so that an index named in IndexColumns is
// found in Indexes as well; the two tests must stay alike.
void FillIndexes(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility) {
    for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
        if (!visibility.CanAccess(table)) {
            continue;
        }
        for (int32_t x = 0; x < table.Indexes().Count(); ++x) {
            auto& index = static_cast<TWDBIndex&>(table.Indexes().GetItem(x));
            if (index.Internal()) {
                continue;
            }
            row.Clear();
            row.Text(u"TableName", table.GetName());
            row.Text(u"Name", index.GetName());
            row.TextIfAny(u"Description", index.Description());
            row.Text(u"Type", IndexTypeText(index.Type()));
            row.Text(u"CreateSQL", index.GetCreateSQL());
            row.Text(u"DropSQL", index.GetDropSQL());
            row.Insert();
        }
    }
}

// OrdinalPos is the trigger's place in its table's list and starts again at 0 for each table. The
// general TWDBConfigObject is enough here, since only the name, the description and the SQL texts
// are read.
void FillTriggers(TWDBSchema& schema, TWDBInformationRow& row, const TVisibility& visibility) {
    for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
        if (!visibility.CanAccess(table)) {
            continue;
        }
        for (int32_t t = 0; t < table.Triggers().Count(); ++t) {
            TWDBConfigObject& trigger = table.Triggers().GetItem(t);
            row.Clear();
            row.Text(u"TableName", table.GetName());
            row.Text(u"Name", trigger.GetName());
            row.TextIfAny(u"Description", trigger.Description());
            row.Integer(u"OrdinalPos", t);
            row.Text(u"CreateSQL", trigger.GetCreateSQL());
            row.Text(u"DropSQL", trigger.GetDropSQL());
            row.Insert();
        }
    }
}

// There are two levels of sight. Whoever can access a view gets its row, but Definition and the
// SQL texts stay NULL unless the user owns the view or is an administrator. For temporary views
// WithCheck, CreateSQL and DropSQL are not set even for the owner.
void FillViews(TWDBConfigObjects& views, TWDBInformationRow& row, const TVisibility& visibility,
               bool temporary) {
    for (int32_t i = 0; i < views.Count(); ++i) {
        auto& view = static_cast<TWDBView&>(views.GetItem(i));
        if (view.Internal() || !visibility.CanAccess(view)) {
            continue;
        }
        row.Clear();
        row.Text(u"Name", view.GetName());
        row.TextIfAny(u"Description", view.Description());
        row.Boolean(u"Updateable", view.Updateable());
        if (!temporary) {
            row.Boolean(u"WithCheck", view.WithCheck());
        }
        if (visibility.CanSeeDefinition(view)) {
            row.Text(u"Definition", view.GetDefinitionSQL(false));
            if (!temporary) {
                row.Text(u"CreateSQL", view.GetCreateSQL());
                row.Text(u"DropSQL", view.GetDropSQL());
            }
        }
        row.Insert();
    }
}

// Serves procedures and functions. An item that is no TWDBRoutine still gets a row with its name
// and, for its owner, the SQL texts; Implementation, NumParams and Definition then stay NULL.
void FillRoutines(TWDBConfigObjects& routines, TWDBInformationRow& row,
                  const TVisibility& visibility) {
    for (int32_t i = 0; i < routines.Count(); ++i) {
        auto& routine = static_cast<TWDBPrivilegedConfigObject&>(routines.GetItem(i));
        if (routine.Internal() || !visibility.CanAccess(routine)) {
            continue;
        }
        row.Clear();
        row.Text(u"Name", routine.GetName());
        row.TextIfAny(u"Description", routine.Description());
        auto* body = dynamic_cast<TWDBRoutine*>(&routine);
        if (body != nullptr) {
            row.Text(u"Implementation",
                     body->Implementation() == kRoutineExternal ? u"External" : u"SQL");
            // ModuleName stays NULL for a routine written in SQL.
            if (body->Implementation() == kRoutineExternal) {
                row.Text(u"ModuleName", body->ModuleName());
            }
            row.Integer(u"NumParams", body->Params().Count());
        }
        if (visibility.CanSeeDefinition(routine)) {
            if (body != nullptr) {
                row.Text(u"Definition", body->GetDefinitionSQL(false));
            }
            row.Text(u"CreateSQL", routine.GetCreateSQL());
            row.Text(u"DropSQL", routine.GetDropSQL());
        }
        row.Insert();
    }
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TWDBLocalDatabaseManager::TFactories& TWDBLocalDatabaseManager::Factories() {
    // One set for the whole process, shared by its local database managers. A factory that is set
    // takes the place of the built-in maker in CreateExecutionManager, PrepareProcedure or
    // PrepareScript; one left empty lets the built-in path run.
    static TFactories factories;
    return factories;
}

// The session, the entry and the file manager are held by pointer and must outlive this object,
// whose destructor still uses them.
TWDBLocalDatabaseManager::TWDBLocalDatabaseManager(TWDBLocalSessionManager& session,
                                                   TWDBDatabaseContainer& entry,
                                                   TWDBFileManager& fileManager,
                                                   bool withInformationTables)
    : TWDBExecutionDatabase(session),
      FSession(&session),
      FEntry(&entry),
      FFileManager(&fileManager),
      FWithInformationTables(withInformationTables) {
    const TWDBLocalSessionEngineManagerSettings& settings = session.Settings();
    // Made before SetCatalog is called, because SetCatalog passes it by reference to the catalog
    // manager.
    FLockManager = std::make_unique<TWDBDatabaseLockManager>(entry, *this, fileManager);
    FLockManager->SetLockFileName(NameWithExtension(settings.CatalogName(), settings.LockExtension()));
    std::unique_ptr<TKeptCatalog> kept;
    // Ownership changes hands in two moves: once the cast has shown the type, release gives up the
    // base pointer and kept takes the object. State of any other type is destroyed at the end of
    // this block.
    if (std::unique_ptr<TWDBDatabaseKeptState> state = entry.TakeKeptState()) {
        if (auto* catalog = dynamic_cast<TKeptCatalog*>(state.get())) {
            state.release();
            kept.reset(catalog);
        }
    }
    // A kept tree was made over one configuration object, so it is taken only by a session that
    // uses that same object, and never for an in-memory database. Whether the file still matches
    // the tree comes out later, in OpenCatalog; a tree that is not taken is freed when kept goes.
    if (kept != nullptr && kept->Catalog->GetConfig() == &session.Config() &&
        !fileManager.IsInMemory()) {
        SetCatalog(std::move(kept->Catalog));
        FCatalogManager->AdoptTree(std::move(kept->Tree));
    } else {
        SetCatalog(std::make_unique<TWDBCatalog>(&session.Config()));
    }
}

// Made on first use, like the view and routine managers below. CloseDatabase and the walks over
// existing managers therefore test the pointer instead of calling this, which would make a list
// only to find it empty.
TWDBTableManagers& TWDBLocalDatabaseManager::TableManagers() {
    if (FTableManagers == nullptr) {
        FTableManagers = std::make_unique<TWDBLocalTableManagers>(*this);
    }
    return *FTableManagers;
}

TWDBViewManagers* TWDBLocalDatabaseManager::ViewManagers() {
    if (FViewManagers == nullptr) {
        FViewManagers = std::make_unique<TWDBViewManagers>(this);
    }
    return FViewManagers.get();
}

TWDBRoutineManagers* TWDBLocalDatabaseManager::RoutineManagers() {
    if (FRoutineManagers == nullptr) {
        FRoutineManagers = std::make_unique<TWDBRoutineManagers>(this);
    }
    return FRoutineManagers.get();
}

// Puts a new tree in place of the present one. The catalog manager goes first because it refers to
// the old tree, and the entry lets go of that tree before the assignment frees it. The new tree
// then takes its name and marks from the entry, and the new catalog manager gets its file names,
// hooks and tracking again, so what was set on the former manager does not carry over.
void TWDBLocalDatabaseManager::SetCatalog(std::unique_ptr<TWDBCatalog> catalog) {
    FCatalogManager.reset();
    if (FEntry->Catalog() == FCatalog.get()) {
        FEntry->SetCatalog(nullptr);
    }
    FCatalog = std::move(catalog);
    FCatalog->SetName(FEntry->GetName());
    FCatalog->SetSystem(FEntry->System());
    FCatalog->SetTransient(FEntry->Transient());
    FEntry->SetCatalog(FCatalog.get());
    const TWDBLocalSessionEngineManagerSettings& settings = FSession->Settings();
    FCatalogManager = std::make_unique<TWDBCatalogManager>(*FCatalog, *FEntry, *this, *FFileManager,
                                                           *FLockManager);
    FCatalogManager->SetFileName(NameWithExtension(settings.CatalogName(), settings.CatalogExtension()));
    FCatalogManager->SetBackupFileName(
        NameWithExtension(FCatalogManager->FileName(), settings.OldExtension()));
    // A load or a save may have changed what the information tables show, so their fills count as
    // stale from then on.
    FCatalogManager->OnAfterLoadSave = [this](TWDBConfigObjectManager&, TWDBLockableConfigObject&) {
        InvalidateInformationTables();
    };
    // The version is set at each save and not at a load, so a catalog read with an older number
    // takes the current one with its first save.
    FCatalogManager->OnBeforeSave = [this](TWDBConfigObjectManager&, TWDBLockableConfigObject&) {
        FCatalog->SetVersion(kCurrentCatalogVersion);
    };
    // A catalog on disk remembers the file state it was loaded from or saved as, so that the
    // tree can be left to the next manager (KeepCatalog).
    FCatalogManager->SetTrackTree(!FFileManager->IsInMemory());
}

void TWDBLocalDatabaseManager::OpenCatalog() {
    // Only a stale kept tree is handled here; other errors go to the caller. The retry works on a
    // tree with no adopted state.
    try {
        FCatalogManager->Open();
    } catch (const TWDBConfigObjectManager::EAdoptedTreeStale&) {
        // Another process changed the file, or it is gone or damaged: nothing was read into
        // the kept tree, and a fresh one reads the file as any first open does.
        SetCatalog(std::make_unique<TWDBCatalog>(&FSession->Config()));
        FCatalogManager->Open();
    }
}

void TWDBLocalDatabaseManager::KeepCatalog() noexcept {
    // The tree is left only when (1) the last close ran cleanly, (2) the catalog lies in a
    // file on disk (not an in-memory or built-in database, not transient), (3) neither the
    // catalog nor the entry is read-only (tables then took the entry's read-only mark), (4) the
    // Information schema holds nothing or exactly the information tables this manager defined,
    // which go (their fills belong to this manager; the next one defines its own, numbered as
    // in a new tree), (5) no lock, transaction or temporary object of this session is in it,
    // and (6) the catalog manager knows the file state the tree was last loaded from or saved
    // as and the tree writes exactly that body. The next manager takes it only when the file
    // still holds those bytes (TWDBConfigObjectManager::AdoptTree). The tree goes with the
    // manager when it is not left, so removing the tables first costs nothing then.
    try {
        if (!FClosedCleanly || FFileManager->IsInMemory() || FEntry->BuiltIn() ||
            FCatalog->Transient() || FCatalog->ReadOnly() || FEntry->ReadOnly() ||
            FEntry->Catalog() != FCatalog.get()) {
            return;
        }
        TWDBBaseTables& information = FCatalog->InformationSchema().BaseTables();
        // Any other count means the schema holds something this manager did not define, or lacks
        // something it did, and such a tree is not handed on. When nothing was defined the
        // expected count is 0.
        if (information.Count() != (FInformationTablesDefined ? kInformationTableCount : 0)) {
            return;
        }
        if (FInformationTablesDefined) {
            // Removing transient tables leaves the file's body as it was: the catalog's
            // modified mark stays as it is.
            const bool modified = FCatalog->IsModified();
            // Removed from the end, so no remaining item has to move. The mark saved above is put
            // back afterwards, since the removals must not make the catalog look changed.
            while (information.Count() > 0) {
                information.DeleteAndFree(information.Count() - 1);
            }
            information.RestartLocalIDs();
            FCatalog->SetModified(modified);
            FInformationTablesDefined = false;
        }
        if (FCatalog->HoldsSessionState() || !FCatalogManager->TreeMatchesFile()) {
            return;
        }
        auto kept = std::make_unique<TKeptCatalog>();
        // The state is taken while its catalog manager still lives. That manager is then reset
        // before the tree changes owner, because it refers to the tree.
        kept->Tree = FCatalogManager->TakeTreeState();
        // The definer captures this manager, which is about to go, so a tree that outlives it must
        // not keep it. The two callbacks are cleared along with it.
        FCatalog->SetInformationSchemaDefiner(nullptr);
        FCatalog->OnTransientObjectCreated = nullptr;
        FCatalog->OnTransientObjectReleased = nullptr;
        FCatalogManager.reset();
        // The entry drops its plain pointer before it receives the tree as kept state, so the next
        // manager does not find a tree in use there.
        FEntry->SetCatalog(nullptr);
        kept->Catalog = std::move(FCatalog);
        FEntry->KeepState(std::move(kept));
    } catch (...) {
        // Nothing is kept; the tree goes with the manager.
    }
}

TWDBLocalDatabaseManager::~TWDBLocalDatabaseManager() {
    try {
        // Forced, so the database closes whatever count of opens is left.
        CloseDatabase(true);
    } catch (...) {
        // Logged by Close; the manager goes in any case.
    }
    // The managers go before the tree because they were made over its objects. KeepCatalog needs
    // the catalog manager alive and may move the tree out, after which FCatalog and
    // FCatalogManager are null and the later steps have nothing left to do for them. The lock
    // manager goes after the catalog manager, which refers to it.
    FRoutineManagers.reset();
    FViewManagers.reset();
    FTableManagers.reset();
    if (FCatalogManager != nullptr) {
        KeepCatalog();
    }
    FCatalogManager.reset();
    FLockManager.reset();
    if (FCatalog != nullptr && FEntry->Catalog() == FCatalog.get()) {
        FEntry->SetCatalog(nullptr);
    }
    FCatalog.reset();
}

TWDBConfigObjectManager& TWDBLocalDatabaseManager::CatalogManager() {
    return *FCatalogManager;
}

const TWDBEngineManagerSettings& TWDBLocalDatabaseManager::EngineSettings() {
    return FSession->Settings();
}

TWDBLockManager& TWDBLocalDatabaseManager::LockManager() {
    return *FLockManager;
}

TWDBEngineManager& TWDBLocalDatabaseManager::Engine() {
    return FSession->Engine();
}

// Makes a new description at each call, so CreateManager can change the path in its copy for an
// information table without touching anything shared.
TWDBStorageDatabase TWDBLocalDatabaseManager::StorageDatabase() {
    TWDBStorageDatabase storage;
    storage.Name = FEntry->GetName();
    storage.Path = GetDatabasePath();
    return storage;
}

std::unique_ptr<TWDBExecutionManager> TWDBLocalDatabaseManager::CreateExecutionManager(
    uint16_t statementId, TWDBLocalExprEvaluator& evaluator, TWDBExprToken& root) {
    if (Factories().ExecutionManager) {
        return Factories().ExecutionManager(*this, statementId, evaluator, root);
    }
    // A null from the built-in maker becomes an error here, so a caller on this path gets either a
    // manager or an exception.
    std::unique_ptr<TWDBExecutionManager> manager =
        CreateLocalExecutionManager(statementId, evaluator, root);
    if (manager == nullptr) {
        RaiseStatementNotExecutable();
    }
    return manager;
}

// ---- Paths --------------------------------------------------------------------------------------

const std::u16string& TWDBLocalDatabaseManager::GetDatabasePath() const {
    // Asked several times at every open (the folder, the commit record, the storage layer's
    // view): a path that needs no folder in front is the entry's own, and a relative one is
    // worked out again only when the entry's path changed (the configuration folder cannot
    // change while the session is connected, which a database manager never outlives).
    const std::u16string& path = FEntry->Path();
    // The result refers either to the entry's own string or to the cached one, which a later call
    // may rewrite. A caller that needs the path for longer makes a copy, as DeleteDatabaseFiles
    // does.
    if (FFileManager->IsInMemory() || !IsRelativePath(path)) {
        return path;
    }
    // The flag is cleared first and set last, so an exception on the way leaves the cache unknown
    // and not half made. FDatabasePathOf holds the entry path the result was worked out from; a
    // different entry path starts the work again.
    if (!FDatabasePathKnown || FDatabasePathOf != path) {
        FDatabasePathKnown = false;
        FDatabasePath = FileInFolder(FSession->Settings().ConfigPath(), path);
        if (IsRelativePath(FDatabasePath)) {
            // The configuration folder is itself relative to the working folder: the storage
            // layer resolves a relative path against the engine's folder, not this session's,
            // so the path it is given must be whole.
            std::error_code error;
            // This overload reports a failure through the error code instead of throwing; the path
            // then stays as the join with the configuration folder gave it.
            const std::filesystem::path current = std::filesystem::current_path(error);
            if (!error) {
                FDatabasePath = FileInFolder(platform::text::U16(current.string()), FDatabasePath);
            }
        }
        FDatabasePathOf = path;
        FDatabasePathKnown = true;
    }
    return FDatabasePath;
}

// Maps a schema name, compared without regard to case, to the files its tables live in. An empty
// name counts as Default. Any name but Default and Information gives null, which the caller must
// test for.
TWDBFileManager* TWDBLocalDatabaseManager::GetTableFileManager(std::u16string_view schemaName) {
    if (schemaName.empty() || EqualTextNoCase(schemaName, u"Default")) {
        return FFileManager;
    }
    if (EqualTextNoCase(schemaName, u"Information")) {
        return &Engine().GetDatabaseFileManager(u"Configuration", true,
                                                FSession->Settings().LargeFileSupport());
    }
    return nullptr;
}

// Gives 0 when the folder is not there or when anything raises, so no error leaves this method. A
// closed database is opened only as far as its lock file and catalog, without recovery, open count
// or open mark, and is closed again. GetCatalogCharacterSet relies on what this load leaves in the
// catalog manager.
int64_t TWDBLocalDatabaseManager::GetCatalogVersion() {
    try {
        if (IsOpen()) {
            FCatalogManager->BeginRead();
            const int64_t version = FCatalog->GetVersion();
            FCatalogManager->EndRead();
            return version;
        }
        if (!FFileManager->DirectoryExists(GetDatabasePath())) {
            return 0;
        }
        // The lock file is opened before the catalog, as in OpenDatabase, and let go again when
        // the catalog cannot be opened; the outer handler then turns the error into 0.
        FLockManager->Open();
        try {
            OpenCatalog();
        } catch (...) {
            FLockManager->Close();
            throw;
        }
        const int64_t version = FCatalog->GetVersion();
        FCatalogManager->Close();
        FLockManager->Close();
        return version;
    } catch (...) {
        return 0;
    }
}

int32_t TWDBLocalDatabaseManager::GetCatalogCharacterSet() {
    try {
        if (!IsOpen()) {
            // Called for its side effect, the loading of the catalog, without which the catalog
            // manager has no character set to report. A version of 0 means nothing could be
            // loaded.
            if (GetCatalogVersion() == 0) {
                return 0;
            }
        }
        return FCatalogManager->CharacterSet();
    } catch (...) {
        return 0;
    }
}

// ---- Open and close -----------------------------------------------------------------------------

void TWDBLocalDatabaseManager::LockDatabase(int32_t lockType) {
    // Type 0 stands for no lock at all, here and in UnlockDatabase.
    if (lockType != 0) {
        FLockManager->LockObject(*FEntry, lockType, TWDBLockManager::kNoTimeOut);
    }
}

void TWDBLocalDatabaseManager::UnlockDatabase(int32_t lockType) {
    // The entry's lock state is looked at first, so a caller that is undoing a half-finished open
    // can ask for the release without knowing whether the lock is still held.
    if (lockType != 0 && (FEntry->LockState() & LockStateBit(lockType)) != 0) {
        FLockManager->UnlockObject(*FEntry, lockType);
    }
}

// Each successful call adds one to FOpenCount, and CloseDatabase takes one off. The order matters:
// lock file, catalog, recovery of a commit that was cut short, database lock, and last the open
// mark. When a call fails, the files are closed only if no earlier open still counts on them.
void TWDBLocalDatabaseManager::OpenDatabase(int32_t lockType) {
    // From here until a close without errors, KeepCatalog will not hand the tree on.
    FClosedCleanly = false;
    const std::u16string& path = GetDatabasePath();
    const auto makeFolder = [&] {
        if (!FFileManager->DirectoryExists(path) && !FFileManager->ForceDirectories(path)) {
            RaisePathNotFoundError(path);
        }
    };
    // With the lock file already open, the branch below that can make the folder is not taken, so
    // the folder is looked after here.
    if (FLockManager->IsOpen()) {
        makeFolder();
    }
    try {
        if (!FLockManager->IsOpen()) {
            const TWDBLocalSessionEngineManagerSettings& settings = FSession->Settings();
            if (!(settings.ConfigMemory() && !settings.PrivateConfigMemory()) &&
                FSession->ConfigLockManager() != nullptr) {
                // The slot must be known before the lock file is opened; it is the one the session
                // already holds with the configuration's lock manager.
                FLockManager->SetSessionSlot(FSession->ConfigLockManager()->GetSessionSlot());
            }
            // An existing lock file shows the folder is there: it is looked for, and made,
            // only when the file is not.
            if (!FLockManager->OpenExisting()) {
                makeFolder();
                FLockManager->Open();
            }
        }
        OpenCatalog();
        // Only the first open looks for a commit record. It is done before LockDatabase because
        // RecoverCommit takes, and gives back, a write lock on the entry of its own.
        if (FOpenCount == 0) {
            RecoverCommit();
        }
        LockDatabase(lockType);
        if (!IsOpen()) {
            try {
                // A read-only catalog makes the entry read-only as well, and OpenBaseTableManager
                // passes that on to each table it opens.
                if (!FEntry->ReadOnly() && FCatalog->ReadOnly()) {
                    FEntry->SetReadOnly(true);
                }
                if (!FInformationTablesDefined && FWithInformationTables) {
                    // Most opens never look at them: they are defined when first wanted.
                    FCatalog->SetInformationSchemaDefiner([this] { DefineInformationTables(); });
                }
                SetIsOpen(true);
            } catch (...) {
                // The lock was taken just above, and a failure before the open mark is set would
                // otherwise leave it held by a database that counts as closed.
                UnlockDatabase(lockType);
                throw;
            }
        }
        ++FOpenCount;
    } catch (...) {
        if (FOpenCount == 0) {
            CloseFiles();
        }
        throw;
    }
}

// Called by CloseDatabase and also by a first open that failed, so it must cope with a catalog
// that was never opened.
void TWDBLocalDatabaseManager::CloseFiles() {
    const bool builtInMemory = FEntry->BuiltIn() && FFileManager->IsInMemory();
    try {
        if (builtInMemory) {
            // A session's own in-memory database leaves nothing behind.
            FCatalogManager->DeleteFile();
        } else {
            FCatalogManager->Close();
        }
    } catch (...) {
        // Closing goes on; the lock file must be let go too.
    }
    if (builtInMemory) {
        FLockManager->DeleteLockFile();
    } else {
        FLockManager->Close();
    }
    const TWDBLocalSessionEngineManagerSettings& settings = FSession->Settings();
    if (settings.ConfigMemory() && !settings.PrivateConfigMemory()) {
        FLockManager->SetSessionSlot(0);
    }
}

// Takes back one open, and does the real closing when the count reaches 0 or force is set. After
// two opens the first CloseDatabase(false) brings the count to 1 and returns; the second brings it
// to 0 and goes on. With force the remaining count does not matter, and it is set to 0 at the end.
void TWDBLocalDatabaseManager::CloseDatabase(bool force) {
    // FClosing turns away a second close that one of the steps below may set off.
    if (FClosing || !IsOpen()) {
        return;
    }
    if (FOpenCount > 0) {
        --FOpenCount;
    }
    // A call that arrives while the handles are being closed still lowers the count but does
    // nothing more.
    if (FClosingHandles || (!force && FOpenCount > 0)) {
        return;
    }
    FClosing = true;
    // An error in one step does not keep the later ones from running: it is held until RaiseFirst
    // at the end. Otherwise a cursor that fails to close would leave the lock file open.
    TWDBCleanupSteps steps;
    // Rolled back first, while the table managers are still there to do it.
    if (InTransaction()) {
        steps.Run([&] { RollbackTransaction(); });
    }
    steps.Run([&] { CloseAllHandles(); });
    // A step over each list of managers, routines first. The lists exist only once something
    // used them, so each is looked at when its step runs.
    const auto overLists = [&](void (TWDBSchemaObjectManagers::*step)()) {
        const auto run = [&](const auto& list) {
            steps.Run([&] {
                if (list != nullptr) {
                    (list.get()->*step)();
                }
            });
        };
        run(FRoutineManagers);
        run(FViewManagers);
        run(FTableManagers);
    };
    // FreeTemporaryObjects asks the table list for the managers that delete the temporary files,
    // so the lists are closed before it and cleared only after it.
    overLists(&TWDBSchemaObjectManagers::CloseAll);
    steps.Run([&] { FreeTemporaryObjects(); });
    overLists(&TWDBSchemaObjectManagers::Clear);
    if (FLockManager->IsOpen()) {
        const bool exclusive = (FEntry->LockState() & LockStateBit(kLockTypeExclusive)) != 0;
        // The lock manager closes next (CloseFiles): the lock may go with its file.
        steps.Run([&] {
            // One lock is released, not both: the exclusive one when the entry held it as this
            // part began, otherwise the shared one. The state is tested again, since an opening
            // with lock type 0 took neither.
            const int32_t lockType = exclusive ? kLockTypeExclusive : kLockTypeShared;
            if ((FEntry->LockState() & LockStateBit(lockType)) != 0) {
                FLockManager->UnlockObjectBeforeClose(*FEntry, lockType);
            }
        });
    }
    steps.Run([&] { CloseFiles(); });
    // The flags are settled before any error goes out, so a failed close cannot leave FClosing set
    // and block the next one.
    FOpenCount = 0;
    FClosing = false;
    FClosedCleanly = !steps.Failed();
    if (steps.Failed()) {
        try {
            steps.RaiseFirst();
        } catch (const std::exception& e) {
            // Logged here because the error comes out of the collected steps, outside the handlers
            // that log elsewhere. The destructor relies on this, as it swallows what is thrown.
            FSession->LogException(e, kRequestCloseDatabase);
            throw;
        }
    }
}

void TWDBLocalDatabaseManager::CloseAllHandles() {
    if (FClosingHandles) {
        return;
    }
    FClosingHandles = true;
    try {
        // Whatever the caller still holds goes with the database: scripts, procedures,
        // statements, then cursors, each also forgotten by the session.
        for (TWDBHandleObjects* registry : {&Scripts(), &Procedures(), &Statements(), &Cursors()}) {
            int32_t n = 0;
            TWDBHandleObject* object = nullptr;
            while (registry->FindNext(n, object)) {
                for (TWDBHandleObjects* sessionRegistry :
                     {&FSession->Scripts(), &FSession->Procedures(), &FSession->Statements(),
                      &FSession->Cursors()}) {
                    // The session's registry is asked by handle and its answer compared by
                    // address, so an object of another kind that has the same handle there is left
                    // alone.
                    if (sessionRegistry->Find(object->Handle()) == object) {
                        sessionRegistry->RemoveExisting(*object);
                    }
                }
            }
        }
        // Run after the session has forgotten the objects, so that the session keeps no pointer to
        // one that the base class closes.
        TWDBDatabaseManager::Close();
    } catch (...) {
        // The open mark goes even though the closing failed; otherwise the manager would pass for
        // open with part of its handles gone.
        SetIsOpen(false);
        FClosingHandles = false;
        throw;
    }
    FClosingHandles = false;
}

void TWDBLocalDatabaseManager::FreeTemporaryObjects() {
    TWDBSchema& schema = FCatalog->DefaultSchema();
    // Both lists are emptied from the end, which keeps the positions still to be visited valid.
    for (int32_t i = schema.TemporaryViews().Count() - 1; i >= 0; --i) {
        schema.TemporaryViews().DeleteAndFree(i);
    }
    for (int32_t i = schema.TemporaryTables().Count() - 1; i >= 0; --i) {
        auto& table = static_cast<TWDBBaseTable&>(schema.TemporaryTables().GetItem(i));
        try {
            // The files are deleted through the table's manager, and the manager is freed before
            // the table it was made over.
            auto& manager = static_cast<TWDBBaseTableManager&>(TableManagers().GetManager(table));
            manager.DeleteFiles();
            FTableManagers->FreeManager(table);
        } catch (...) {
            // The files of a temporary table are the engine's own; what cannot go stays.
        }
        schema.TemporaryTables().DeleteAndFree(i);
    }
}

void TWDBLocalDatabaseManager::DeleteDatabaseFiles(bool keepContents) {
    // A copy and not the reference: the closing and reopening below ask for the path again, and
    // the folder is removed by this name near the end.
    const std::u16string path = GetDatabasePath();
    // Returns before the close, so with keepContents, or when the folder is missing, an open
    // database stays open.
    if (keepContents || !FFileManager->DirectoryExists(path)) {
        return;
    }
    CloseDatabase(true);
    // The tree no longer describes files that are going.
    FClosedCleanly = false;
    // Reopened by hand and not through OpenDatabase: only the lock file and the catalog are
    // wanted, to learn which tables have files. The exclusive lock is taken before the first table
    // file is deleted.
    FLockManager->Open();
    bool locked = false;
    TWDBCleanupSteps steps;
    steps.Run([&] {
        OpenCatalog();
        LockDatabase(kLockTypeExclusive);
        // Remembered so that the unlocking step runs only if the lock was reached.
        locked = true;
        TWDBSchema& schema = FCatalog->DefaultSchema();
        for (int32_t i = schema.BaseTables().Count() - 1; i >= 0; --i) {
            auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
            auto& manager = static_cast<TWDBBaseTableManager&>(TableManagers().GetManager(table));
            manager.DeleteFiles();
            FTableManagers->FreeManager(table);
            schema.BaseTables().DeleteAndFree(i);
        }
        // For views and routines only the catalog objects go; no manager is asked to delete files
        // for them.
        for (TWDBConfigObjects* list : std::initializer_list<TWDBConfigObjects*>{
                 &schema.Views(), &schema.Procedures(), &schema.Functions()}) {
            for (int32_t i = list->Count() - 1; i >= 0; --i) {
                list->DeleteAndFree(i);
            }
        }
    });
    if (locked) {
        steps.Run([&] { UnlockDatabase(kLockTypeExclusive); });
    }
    FCatalogManager->DeleteFile();
    FCatalogManager->DeleteBackup();
    FLockManager->DeleteLockFile();
    FFileManager->RemoveDirectory(path);
    steps.RaiseFirst();
}

// ---- Checks and errors --------------------------------------------------------------------------

bool TWDBLocalDatabaseManager::InTransaction() const {
    // Bit 0 of the entry's state flags: 5 (binary 101) means in a transaction, 4 (binary 100) does
    // not. The mark lives in the entry and not in this manager; StartTransaction,
    // CommitTransaction and RollbackTransaction change it through MarkTransaction and
    // UnmarkTransaction.
    return (FEntry->StateFlags() & 1) != 0;
}

std::u16string TWDBLocalDatabaseManager::DatabaseName() const { return FEntry->GetName(); }

void TWDBLocalDatabaseManager::CheckOpen(std::u16string_view operation) {
    if (!IsOpen()) {
        RaiseNotOpenError(operation);
    }
}

void TWDBLocalDatabaseManager::CheckNotReadOnly(std::u16string_view operation) {
    if (FEntry->ReadOnly()) {
        RaiseReadOnlyError(operation);
    }
}

void TWDBLocalDatabaseManager::CheckNoTransaction(std::u16string_view operation) {
    if (InTransaction()) {
        RaiseActiveTransactionError(operation);
    }
}

void TWDBLocalDatabaseManager::CheckTransaction(std::u16string_view operation) {
    if (!InTransaction()) {
        RaiseNoTransactionError(operation);
    }
}

void TWDBLocalDatabaseManager::RaiseNotOpenError(std::u16string_view operation) {
    RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                  {FEntry->GetObjectType(), FEntry->GetName(), operation});
}

void TWDBLocalDatabaseManager::RaiseReadOnlyError(std::u16string_view operation) {
    RaiseWDBError(kErrorObjectReadOnly, texts::kObjectReadOnly,
                  {FEntry->GetObjectType(), FEntry->GetName(), operation});
}

void TWDBLocalDatabaseManager::RaisePathNotFoundError(std::u16string_view path) {
    RaiseWDBError(kErrorObjectNotFound, texts::kPathNotFound,
                  {FEntry->GetObjectType(), FEntry->GetName(), path});
}

void TWDBLocalDatabaseManager::RaiseTransactionError(std::u16string_view message) {
    RaiseWDBError(kErrorTransaction, texts::kTransaction, {message});
}

void TWDBLocalDatabaseManager::RaiseActiveTransactionError(std::u16string_view operation) {
    // The text is made in two steps: this sentence is completed first, then goes as the one
    // argument into the general transaction message.
    RaiseTransactionError(FormatText(
        u"This operation cannot be performed while the %s %s has an active transaction (%s)",
        {FEntry->GetObjectType(), FEntry->GetName(), operation}));
}

void TWDBLocalDatabaseManager::RaiseNoTransactionError(std::u16string_view operation) {
    RaiseTransactionError(FormatText(
        u"This operation cannot be performed without an active transaction on the %s %s (%s)",
        {FEntry->GetObjectType(), FEntry->GetName(), operation}));
}

// Must be called from inside a catch block: the bare throw picks up the exception being handled,
// and with none in hand it would end the process. It does not return, so methods with a result can
// call it as their last act. An exception not derived from std::exception passes through without
// being logged.
void TWDBLocalDatabaseManager::LogAndRaise(int32_t requestCode) {
    try {
        throw;
    } catch (const std::exception& e) {
        FSession->LogException(e, requestCode);
        throw;
    }
}

std::u16string TWDBLocalDatabaseManager::OperationText(std::u16string_view format,
                                                       std::u16string_view argument) const {
    return FormatText(format, {argument});
}

// ---- Tables -------------------------------------------------------------------------------------

TWDBSchema& TWDBLocalDatabaseManager::FindSchema(std::u16string_view name) {
    return *FCatalog->GetSchema(name, true);
}

TWDBVirtualTable& TWDBLocalDatabaseManager::FindVisibleTable(TWDBSchema& schema,
                                                             std::u16string_view name) {
    // The result is dereferenced at once, as in FindSchema, so the lookup has to raise for a
    // missing name and not return null.
    return *FCatalog->FindTableOrView(schema, name, true, true, LookupUser());
}

TWDBUser* TWDBLocalDatabaseManager::LookupUser() {
    // Administrators see every object; the lookups check nobody then.
    TWDBUser* user = FSession->EffectiveUser();
    return user != nullptr && FSession->IsAdministratorUser(user) ? nullptr : user;
}

// Finds the table and opens its manager between BeginRead and EndRead, which are paired on the
// normal path and on the error path alike. The name may also belong to a view: it then fails the
// cast and is reported as a base table that was not found.
TWDBBaseTableManager& TWDBLocalDatabaseManager::OpenBaseTableManager(std::u16string_view schemaName,
                                                                     std::u16string_view tableName,
                                                                     bool exclusive) {
    FCatalogManager->BeginRead();
    try {
        TWDBSchema& schema = FindSchema(schemaName);
        auto* table = dynamic_cast<TWDBBaseTable*>(&FindVisibleTable(schema, tableName));
        if (table == nullptr) {
            FCatalog->DefaultSchema().BaseTables().RaiseNotFoundByName(tableName);
        }
        // This goes one way only: a read-only entry marks the table, and nothing here takes the
        // mark off again.
        if (!table->ReadOnly() && FEntry->ReadOnly()) {
            table->SetReadOnly(true);
        }
        auto& manager = static_cast<TWDBBaseTableManager&>(
            TableManagers().OpenManager(*table, exclusive ? kLockTypeExclusive : kLockTypeShared));
        FCatalogManager->EndRead();
        return manager;
    } catch (...) {
        FCatalogManager->EndRead();
        throw;
    }
}

// The cursor is registered with this database before it is handed out, so CloseAllHandles can end
// it when the caller does not. The unique_ptr holds it until release and frees it should Add
// raise. It is read-only when the caller asks for that or when the table itself is.
TWDBCursor* TWDBLocalDatabaseManager::OpenTable(std::u16string_view schemaName,
                                                std::u16string_view tableName, bool readOnly,
                                                bool exclusive) {
    try {
        CheckOpen(OperationText(u"OPEN TABLE %s", tableName));
        TWDBBaseTableManager& manager = OpenBaseTableManager(schemaName, tableName, exclusive);
        auto cursor = std::make_unique<TWDBIndexedLocalCursor>(
            manager, tableName, readOnly || manager.TWDBTableManager::Table().ReadOnly, true);
        Cursors().Add(*cursor, false);
        return cursor.release();
    } catch (...) {
        LogAndRaise(kRequestOpenTable);
    }
}

// Differs from OpenTable in two points: the cursor is a plain TWDBLocalCursor instead of the
// indexed one, and the table is opened with the shared lock in every case.
TWDBCursor* TWDBLocalDatabaseManager::OpenTableCursor(std::u16string_view schemaName,
                                                      std::u16string_view tableName,
                                                      bool readOnly) {
    try {
        CheckOpen(OperationText(u"OPEN TABLE %s", tableName));
        TWDBBaseTableManager& manager = OpenBaseTableManager(schemaName, tableName, false);
        auto cursor = std::make_unique<TWDBLocalCursor>(
            manager, tableName, readOnly || manager.TWDBTableManager::Table().ReadOnly, true);
        Cursors().Add(*cursor, false);
        return cursor.release();
    } catch (...) {
        LogAndRaise(kRequestOpenTable);
    }
}

// ---- Preparing ----------------------------------------------------------------------------------

TWDBStatementManager* TWDBLocalDatabaseManager::PrepareStatement(std::u16string_view sql) {
    return PrepareStatementEx(sql, 0, 0);
}

TWDBLocalStatementManager* TWDBLocalDatabaseManager::PrepareStatementEx(std::u16string_view sql,
                                                                        int32_t option1,
                                                                        int32_t option2) {
    try {
        // The statement becomes part of an error message, so its passwords are hidden first. Only
        // this check is logged here: PrepareStatementAt runs outside the try block, and its errors
        // pass through this method as they are.
        CheckOpen(OperationText(u"PREPARE STATEMENT %s", HidePasswords(sql)));
    } catch (...) {
        LogAndRaise(kRequestPrepareStatement);
    }
    // The statement options are the error position a caller's script places the text at.
    return PrepareStatementAt(sql, option1, option2);
}

TWDBProcedureManager* TWDBLocalDatabaseManager::PrepareProcedure(
    std::u16string_view procedureName) {
    try {
        CheckOpen(OperationText(u"PREPARE PROCEDURE %s", procedureName));
        // A manager from a factory is registered here, since the factory is not relied on to do
        // it; the built-in path below registers its own.
        if (Factories().Procedure) {
            std::unique_ptr<TWDBProcedureManager> manager =
                Factories().Procedure(*this, procedureName);
            Procedures().Add(*manager, false);
            return manager.release();
        }
    } catch (...) {
        LogAndRaise(kRequestPrepareProcedure);
    }
    // Registered by its constructor; a failed Prepare is freed and logged there.
    return PrepareLocalProcedure(*this, procedureName);
}

TWDBScriptManager* TWDBLocalDatabaseManager::PrepareScript(std::u16string_view script) {
    try {
        CheckOpen(OperationText(u"PREPARE SCRIPT %s", HidePasswords(script)));
        if (Factories().Script) {
            std::unique_ptr<TWDBScriptManager> manager = Factories().Script(*this, script);
            Scripts().Add(*manager, false);
            return manager.release();
        }
        // Registered in the session's and this database's script registries, which own it
        // from here; a failed Prepare frees it again.
        auto manager = std::make_unique<TWDBLocalScriptManager>(*this);
        manager->Prepare(script);
        return manager.release();
    } catch (...) {
        LogAndRaise(kRequestPrepareScript);
    }
}

// ---- Transactions -------------------------------------------------------------------------------

std::vector<TWDBBaseTable*> TWDBLocalDatabaseManager::SelectTransactionTables(
    std::span<const std::u16string> names) {
    // Stores the selection in the default schema's WorkTables2, where the lock and unlock steps
    // read it back through TransactionTables, and returns the same tables as a list. No names at
    // all means every base table.
    TWDBSchema& schema = FCatalog->DefaultSchema();
    TWDBReferencedTables& selection = schema.WorkTables2();
    selection.Clear();
    std::vector<TWDBBaseTable*> tables;
    if (names.empty()) {
        for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
            tables.push_back(&static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i)));
        }
    } else {
        for (const std::u16string& name : names) {
            tables.push_back(FCatalog->FindTable(schema, name, false, true, LookupUser()));
        }
    }
    // Sorted by table number, so that two sessions locking overlapping sets take the common tables
    // in the same order and do not wait for each other in a circle. unique drops only neighbours
    // and so needs the sort: the names B, A, B with numbers 2, 1, 2 become A, B, B and then A, B.
    std::sort(tables.begin(), tables.end(), [](const TWDBBaseTable* a, const TWDBBaseTable* b) {
        return a->TableNumber() < b->TableNumber();
    });
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    for (TWDBBaseTable* table : tables) {
        selection.AddReference(*table);
    }
    return tables;
}

void TWDBLocalDatabaseManager::ClearTransactionTables() {
    FCatalog->DefaultSchema().WorkTables2().Clear();
}

// Gives the tables in the order in which SelectTransactionTables added them, by table number.
// UnlockTransactionTables walks this list backwards and so releases in the reverse order of
// locking.
std::vector<TWDBBaseTable*> TWDBLocalDatabaseManager::TransactionTables() const {
    std::vector<TWDBBaseTable*> tables;
    TWDBReferencedTables& selection = FCatalog->DefaultSchema().WorkTables2();
    for (int32_t i = 0; i < selection.Count(); ++i) {
        tables.push_back(&static_cast<TWDBBaseTable&>(selection.GetItem(i)));
    }
    return tables;
}

void TWDBLocalDatabaseManager::LockTransactionTables(int32_t lockType, int32_t timeOut) {
    TWDBSchema& schema = FCatalog->DefaultSchema();
    // The whole selection goes on the entry: the list of tables is made only for a part.
    if (schema.WorkTables2().Count() == schema.BaseTables().Count()) {
        FLockManager->LockObject(*FEntry, lockType, timeOut);
        return;
    }
    LockTransactionTables(TransactionTables(), lockType, timeOut);
}

void TWDBLocalDatabaseManager::LockTransactionTables(const std::vector<TWDBBaseTable*>& tables,
                                                     int32_t lockType, int32_t timeOut) {
    // A selection of all base tables becomes one lock on the entry: 3 of 3 tables take a single
    // lock, 2 of 3 take two. Comparing counts is enough because the list holds no duplicates. An
    // empty list in a database without tables also matches and locks the entry.
    if (static_cast<int32_t>(tables.size()) == FCatalog->DefaultSchema().BaseTables().Count()) {
        FLockManager->LockObject(*FEntry, lockType, timeOut);
        return;
    }
    std::vector<TWDBBaseTable*> taken;
    try {
        for (TWDBBaseTable* table : tables) {
            // Only a table whose call returns true is remembered. When a later one raises, just
            // those are released, last first, so a failed call does not go on holding part of the
            // set.
            if (FLockManager->LockObject(*table, lockType, timeOut)) {
                taken.push_back(table);
            }
        }
    } catch (...) {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            try {
                FLockManager->UnlockObject(**it, lockType);
            } catch (...) {
                // The lock error that stopped the start is the one reported.
            }
        }
        throw;
    }
}

// Tells from the lock states how the locking was done: the entry's bit means one lock stood for
// the whole database; otherwise each selected table that holds this type is released. The
// selection must still be in place, so ClearTransactionTables comes after this call and not before
// it.
void TWDBLocalDatabaseManager::UnlockTransactionTables(int32_t lockType) {
    if ((FEntry->LockState() & LockStateBit(lockType)) != 0) {
        FLockManager->UnlockObject(*FEntry, lockType);
        return;
    }
    const std::vector<TWDBBaseTable*> tables = TransactionTables();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        if (((*it)->LockState() & LockStateBit(lockType)) != 0) {
            FLockManager->UnlockObject(**it, lockType);
        }
    }
}

void TWDBLocalDatabaseManager::StartTransaction(std::span<const std::u16string> tables,
                                                int32_t timeOut) {
    try {
        // The operation's text names it only in an error: made when a check fails.
        if (!IsOpen() || InTransaction()) {
            const std::u16string operation =
                OperationText(u"START TRANSACTION ON %s", FEntry->GetName());
            CheckOpen(operation);
            CheckNoTransaction(operation);
        }
        FCatalogManager->BeginRead();
        bool locked = false;
        try {
            // The selection's list serves the locks and the table managers' start alike.
            const std::vector<TWDBBaseTable*> selected = SelectTransactionTables(tables);
            LockTransactionTables(selected, kLockTypeTransaction, timeOut);
            locked = true;
            // The mark comes after the locks and before the table managers start, and the handler
            // takes it off only when locked is set. A LockTransactionTables that raises has
            // already released what it took, so then only the selection is left to clear.
            FEntry->MarkTransaction();
            TableManagers().StartTransaction(selected);
        } catch (...) {
            // A start that fails leaves nothing behind: its locks go, the mark and the
            // selection are cleared.
            if (locked) {
                FEntry->UnmarkTransaction();
                try {
                    UnlockTransactionTables(kLockTypeTransaction);
                } catch (...) {
                    // The first error is the one reported.
                }
            }
            ClearTransactionTables();
            FCatalogManager->EndRead();
            throw;
        }
        FCatalogManager->EndRead();
    } catch (...) {
        LogAndRaise(kRequestStartTransaction);
    }
}

// The write locks are held only for the writing. With keep the transaction goes on with its own
// locks, mark and selection. When the writing fails the write locks go but the transaction stays
// marked, so the caller can still roll it back.
void TWDBLocalDatabaseManager::CommitTransaction(bool forceFlush, bool keep) {
    try {
        if (!IsOpen() || !InTransaction()) {
            const std::u16string operation = OperationText(u"COMMIT ON %s", FEntry->GetName());
            CheckOpen(operation);
            CheckTransaction(operation);
        }
        LockTransactionTables(kLockTypeWrite, TWDBLockManager::kNoTimeOut);
        const bool savedFlush = FSession->ForceBufferFlush;
        try {
            // The flag belongs to the session, and WriteCommitRecord reads it there, so it is
            // raised for this write and put back on both ways out. With false before and
            // forceFlush true it is true during the write and false again after it.
            FSession->ForceBufferFlush = savedFlush || forceFlush;
            WriteAllOrNothing([&] {
                if (keep) {
                    // The buffered changes are written; the transaction goes on.
                    for (TWDBBaseTableManager* table : OpenTableManagers()) {
                        table->Flush(FSession->ForceBufferFlush);
                    }
                } else {
                    TableManagers().CommitTransaction();
                }
            });
        } catch (...) {
            FSession->ForceBufferFlush = savedFlush;
            UnlockTransactionTables(kLockTypeWrite);
            throw;
        }
        FSession->ForceBufferFlush = savedFlush;
        UnlockTransactionTables(kLockTypeWrite);
        if (!keep) {
            // The locks go before the selection is cleared, because the selection tells which
            // tables hold them.
            UnlockTransactionTables(kLockTypeTransaction);
            FEntry->UnmarkTransaction();
            ClearTransactionTables();
        }
    } catch (...) {
        LogAndRaise(kRequestCommitTransaction);
    }
}

void TWDBLocalDatabaseManager::RollbackTransaction() {
    try {
        if (!IsOpen() || !InTransaction()) {
            const std::u16string operation = OperationText(u"ROLLBACK ON %s", FEntry->GetName());
            CheckOpen(operation);
            CheckTransaction(operation);
        }
        TWDBCleanupSteps steps;
        // The tables' rollback is run as a step so that its error waits: the locks, the mark and
        // the selection are dealt with first and the error is raised afterwards. The transaction
        // therefore ends even when a table's rollback fails.
        steps.Run([&] { TableManagers().RollbackTransaction(); });
        UnlockTransactionTables(kLockTypeTransaction);
        FEntry->UnmarkTransaction();
        ClearTransactionTables();
        steps.RaiseFirst();
    } catch (...) {
        LogAndRaise(kRequestRollbackTransaction);
    }
}

// ---- Commits over several tables ----------------------------------------------------------------
//
// A commit writes every table of the transaction, each as one flush whose rollback journal
// (the storage layer's) stays until all tables are written. Then the commit record, beside the
// database's lock file, names the tables: from here on the commit counts, and the journals go
// before the record does. Killed before the record is whole, the journals are hot and roll each
// written table back when it is next read; killed after, the next Open finds the record and
// drops the journals it names, so the new contents stay. A failure before the record rolls the
// written tables back at once.

std::u16string TWDBLocalDatabaseManager::CommitRecordName() const {
    return FileInFolder(GetDatabasePath(), FSession->Settings().CatalogName(),
                        kCommitRecordExtension);
}

// Lists only managers whose table is open, since flushing and journaling work on open files. It
// tests the pointer instead of calling TableManagers(), so asking does not make the list.
std::vector<TWDBBaseTableManager*> TWDBLocalDatabaseManager::OpenTableManagers() const {
    std::vector<TWDBBaseTableManager*> tables;
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (FTableManagers != nullptr && FTableManagers->Next(position, manager)) {
        if (auto* table = dynamic_cast<TWDBBaseTableManager*>(manager)) {
            if (table->IsOpen()) {
                tables.push_back(table);
            }
        }
    }
    return tables;
}

void TWDBLocalDatabaseManager::WriteAllOrNothing(const std::function<void()>& write) {
    std::vector<TWDBBaseTableManager*> journaled;
    for (TWDBBaseTableManager* table : OpenTableManagers()) {
        // Information tables stay out: their rows can be filled again from the catalog, so a
        // commit need not guard them.
        if (table->UsesJournal() && !table->TWDBTableManager::Table().Information) {
            journaled.push_back(table);
        }
    }
    // With one journaled table or none, the table's own flush is already all or nothing, so
    // neither a held journal nor a commit record is needed.
    if (journaled.size() < 2) {
        write();
        return;
    }
    // Every journal is begun before anything is written. Were a table written first, a failure in
    // a later one could not take the earlier one back.
    for (TWDBBaseTableManager* table : journaled) {
        table->Journal().Begin();
    }
    try {
        write();
    } catch (...) {
        for (TWDBBaseTableManager* table : journaled) {
            table->Journal().Abort();
        }
        throw;
    }
    std::u16string names;
    // One name to a line, each ended by a newline, because RecoverCommit cuts the text at the
    // newlines: Orders and Items give Orders, newline, Items, newline. OriginalName is used
    // because recovery builds the journal's file name from it.
    for (TWDBBaseTableManager* table : journaled) {
        names += table->TWDBTableManager::Table().OriginalName;
        names += u'\n';
    }
    try {
        WriteCommitRecord(names);
    } catch (...) {
        // All tables are written by now, but without the record the commit does not count, so each
        // one goes back to the contents its journal saved.
        for (TWDBBaseTableManager* table : journaled) {
            table->Journal().Abort();
            try {
                // The files are the old ones again: drop what the caches hold of the new.
                table->FilesChanged(true);
            } catch (...) {
                // The commit's own error is the one reported.
            }
        }
        throw;
    }
    for (TWDBBaseTableManager* table : journaled) {
        try {
            table->Journal().End();
        } catch (...) {
            // Committed: the record tells the next Open to drop what is left.
        }
    }
    FFileManager->DeleteFile(CommitRecordName());
}

void TWDBLocalDatabaseManager::WriteCommitRecord(std::u16string_view names) {
    const std::string text = platform::text::U8(names);
    std::unique_ptr<TWDBFileStream> record =
        FFileManager->CreateFile(CommitRecordName(), false, false, false);
    // A short write counts as a failure. The stream is let go before the file is deleted, and the
    // error raised here makes WriteAllOrNothing take the written tables back. The length compared
    // is in UTF-8 bytes, not in characters of the names.
    if (record->Write(text.data(), static_cast<int32_t>(text.size())) !=
        static_cast<int32_t>(text.size())) {
        record.reset();
        FFileManager->DeleteFile(CommitRecordName());
        FFileManager->FileManagerError(u"The commit record cannot be written");
    }
    // Synced only for a forced flush, like the tables' own writes: a killed process loses
    // nothing the system has been given.
    if (FSession->ForceBufferFlush) {
        record->Flush();
    }
}

void TWDBLocalDatabaseManager::RecoverCommit() {
    // The record is open only inside a write or a recovery: the registry would not know it.
    if (FFileManager->IsInMemory() || !FFileManager->StoredFileExists(CommitRecordName())) {
        return;
    }
    // A live commit holds the write lock of the tables it writes; wait for it to end.
    const bool locked =
        FLockManager->LockObject(*FEntry, kLockTypeWrite, TWDBLockManager::kNoTimeOut);
    try {
        // Asked again under the lock: a commit that was still running may have removed its record
        // while this open waited.
        if (FFileManager->FileExists(CommitRecordName())) {
            std::string text;
            {
                std::unique_ptr<TWDBFileStream> record =
                    FFileManager->OpenFile(CommitRecordName(), false, true, false);
                text.resize(static_cast<size_t>(record->GetSize()));
                record->Read(text.data(), static_cast<int32_t>(text.size()));
            }
            const std::u16string names = platform::text::U16(text);
            const std::u16string folder = AddTrailingBackslash(GetDatabasePath());
            // Each turn takes the text up to the next newline. For Orders and Items the first
            // newline is at 6, giving positions 0 to 5; start then moves to 7, the next newline is
            // at 12, and the search after it finds nothing and ends the loop.
            size_t start = 0;
            for (size_t end = names.find(u'\n'); end != std::u16string::npos;
                 start = end + 1, end = names.find(u'\n', start)) {
                const std::u16string journal =
                    folder + names.substr(start, end - start) + std::u16string(kJournalExtension);
                // A journal may be gone already if the commit, or an earlier recovery, got that
                // far. The record is deleted only after the journals, so a recovery that is cut
                // short begins again at the next open.
                if (FFileManager->FileExists(journal)) {
                    FFileManager->DeleteFile(journal);
                }
            }
            FFileManager->DeleteFile(CommitRecordName());
        }
    } catch (...) {
        if (locked) {
            FLockManager->UnlockObject(*FEntry, kLockTypeWrite);
        }
        throw;
    }
    if (locked) {
        FLockManager->UnlockObject(*FEntry, kLockTypeWrite);
    }
}

// ---- Information tables -------------------------------------------------------------------------

void TWDBLocalDatabaseManager::DefineInformationTables() {
    // Reached through the definer that OpenDatabase sets, when the tables are first wanted; the
    // flag makes later calls do nothing. KeepCatalog clears the flag when it takes the tables out
    // again.
    if (FInformationTablesDefined) {
        return;
    }
    for (int32_t i = 0; i < kInformationTableCount; ++i) {
        AddInformationTable(i);
    }
    FInformationTablesDefined = true;
}

void TWDBLocalDatabaseManager::AddInformationTable(int32_t position) {
    const TInformationTable& definition = InformationTables().at(static_cast<size_t>(position));
    TWDBSchema& schema = FCatalog->InformationSchema();
    std::unique_ptr<TWDBConfigObject> item = schema.BaseTables().NewItem();
    auto& table = static_cast<TWDBBaseTable&>(*item);
    table.SetName(definition.Name);
    table.SetOriginalName(std::u16string(definition.Name));
    table.SetSystem(true);
    table.SetTransient(true);
    // FillInformationTable lifts this mark for the length of a fill and then puts it back.
    table.SetReadOnly(true);
    // A plain pointer will do: the table sits in a schema of this very catalog and does not
    // outlive it.
    TWDBCatalog* catalog = FCatalog.get();
    auto definingClass = definition.DefiningClass;
    table.SetDefiningClass([catalog, definingClass] { return definingClass(*catalog); });
    // Columns, key and privileges come with the first lookup.
    table.SetDeferredSetup(true);
    table.SetInformationFlag(0, false);
    table.SetInformationFlag(1, false);
    const std::u16string_view name = definition.Name;
    // Runs inside FillInformationTable, which puts the table's manager in FFillingTable
    // beforehand; without one nothing is done. The routine captures this database manager, so
    // these tables must not pass to another manager along with the tree. The captured name views a
    // literal from the static list and stays valid.
    table.SetFillRoutine([this, name](TWDBBaseTable&) {
        auto* manager = dynamic_cast<TWDBBaseTableManager*>(FFillingTable);
        if (manager == nullptr) {
            return;
        }
        // FillInformationTable has just emptied the table, which is what lets BuildKeysAtEnd put
        // the keys off. It must come before the first row, and Finish after the last.
        TWDBInformationRow row(*manager);
        row.BuildKeysAtEnd();
        // During a fill the current user is System; the user who asked was pushed on the stack,
        // and that user's rights decide which rows appear. With no user there, visibility refuses
        // every object.
        TWDBUser* user = FSession->GetStackTopUser();
        const TVisibility visibility{user, user != nullptr && FSession->IsAdministratorUser(user)};
        TWDBSchema& schema = FCatalog->DefaultSchema();
        // Tables whose setup waits for their first lookup show their columns, indexes and
        // grants here too.
        for (int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
            auto& table = static_cast<TWDBBaseTable&>(schema.BaseTables().GetItem(i));
            if (table.DeferredSetup() && !table.SetupDone()) {
                table.FinishDeferredSetup();
            }
        }
        // The comparison is exact, so a table renamed in InformationTables must be renamed here
        // too.
        if (name == u"Tables") {
            FillTables(schema, row, visibility, false);
        } else if (name == u"TemporaryTables") {
            FillTables(schema, row, visibility, true);
        } else if (name == u"TableColumns") {
            FillTableColumns(schema, row, visibility);
        } else if (name == u"Indexes") {
            FillIndexes(schema, row, visibility);
        } else if (name == u"Triggers") {
            FillTriggers(schema, row, visibility);
        } else if (name == u"Views") {
            FillViews(schema.Views(), row, visibility, false);
        } else if (name == u"TemporaryViews") {
            FillViews(schema.TemporaryViews(), row, visibility, true);
        } else if (name == u"Procedures") {
            FillRoutines(schema.Procedures(), row, visibility);
        } else if (name == u"Functions") {
            FillRoutines(schema.Functions(), row, visibility);
        } else if (name == u"TablePrivileges") {
            FillTablePrivileges(schema, row, visibility);
        } else if (name == u"ViewPrivileges") {
            FillObjectPrivileges(schema.Views(), row, visibility);
        } else if (name == u"ProcedurePrivileges") {
            FillObjectPrivileges(schema.Procedures(), row, visibility);
        } else if (name == u"FunctionPrivileges") {
            FillObjectPrivileges(schema.Functions(), row, visibility);
        } else if (name == u"IndexColumns") {
            FillIndexColumns(schema, row, visibility);
        } else if (name == u"Constraints") {
            FillConstraints(schema, row, visibility, false);
        } else if (name == u"ConstraintColumns") {
            FillConstraints(schema, row, visibility, true);
        } else if (name == u"TriggerColumns") {
            FillTriggerColumns(schema, row, visibility);
        } else if (name == u"ViewColumns") {
            FillViewColumns(schema, row, visibility);
        } else if (name == u"ProcedureParams") {
            FillRoutineParams(schema.Procedures(), row, visibility, u"ProcedureName");
        } else if (name == u"FunctionParams") {
            FillRoutineParams(schema.Functions(), row, visibility, u"FunctionName");
        }
        // An error from building the indexes goes out to FillInformationTable, which then rolls
        // the table back.
        row.Finish();
    });
    // Added only when it is fully described; from here on the schema's list owns the item.
    schema.BaseTables().Add(std::move(item));
}

// Marks only, and refills nothing. The stamp is cleared along with the stale mark, since
// FillInformationTable would otherwise find it unchanged and keep the old rows.
void TWDBLocalDatabaseManager::InvalidateInformationTables() {
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (FTableManagers && FTableManagers->Next(position, manager)) {
        if (auto* table = dynamic_cast<TWDBBaseTableManager*>(manager)) {
            if (table->TWDBTableManager::Table().Information) {
                table->MarkInformationStale();
                if (table->BaseTable() != nullptr) {
                    table->BaseTable()->SetFilledStamp({});
                }
            }
        }
    }
}

// Brings an information table's rows up to date, or leaves them when their stamp still holds. It
// prepares what the fill routine expects, which is the System user, FFillingTable and a writable
// table, and puts it all back on both ways out.
void TWDBLocalDatabaseManager::FillInformationTable(TWDBTableManager& table) {
    auto* manager = dynamic_cast<TWDBBaseTableManager*>(&table);
    if (manager == nullptr || manager->BaseTable() == nullptr) {
        return;
    }
    TWDBBaseTable& catalogTable = *manager->BaseTable();
    // The push comes before the switch to System, so the real user stays on the stack for the
    // fill's visibility checks and restore can bring that user back.
    FSession->PushCurrentUser();
    FSession->SetCurrentUser(u"System");
    FFillingTable = manager;
    // Only the fill writes an information table.
    const bool readOnly = catalogTable.ReadOnly();
    // Both marks are lifted, the catalog table's and that of the storage's own description,
    // because each is kept separately; restore sets both to the value the catalog table had.
    catalogTable.SetReadOnly(false);
    manager->MutableTable().ReadOnly = false;
    auto restore = [&] {
        catalogTable.SetReadOnly(readOnly);
        manager->MutableTable().ReadOnly = readOnly;
        FFillingTable = nullptr;
        FSession->PopCurrentUser();
    };
    try {
        // Made here, as System with the real user saved, as the fill would see them.
        std::u16string stamp;
        if (catalogTable.FillStampRoutine()) {
            stamp = catalogTable.FillStampRoutine()(catalogTable);
        }
        // An empty stamp means nothing vouches for the rows, so the table is filled each time.
        // Otherwise the text decides: the same stamp as at the last fill keeps the rows, a
        // different one, say 7 after 6, fills the table again.
        if (stamp.empty() || stamp != catalogTable.FilledStamp()) {
            // Cleared before the work and set only after the commit, so a fill that fails is not
            // taken for current the next time.
            catalogTable.SetFilledStamp({});
            // Emptying and filling share one table transaction: if the fill raises, the rollback
            // brings the former rows back instead of leaving the table half filled.
            manager->StartTableTransaction();
            try {
                manager->EmptyTable(true);
                if (catalogTable.FillRoutine()) {
                    catalogTable.FillRoutine()(catalogTable);
                }
                manager->CommitTableTransaction();
            } catch (...) {
                manager->RollbackTableTransaction();
                throw;
            }
            catalogTable.SetFilledStamp(std::move(stamp));
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

}  // namespace wrendb
