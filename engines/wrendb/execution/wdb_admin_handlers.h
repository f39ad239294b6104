#pragma once
// The handlers of the administrative statements: GRANT and REVOKE (privileges and roles),
// EMPTY, OPTIMIZE, REPAIR and VERIFY TABLE, IMPORT and EXPORT TABLE, MIGRATE DATABASE, SET
// MIGRATOR, COMPARE DATABASE, the SET statements of stores and of the information collation,
// COPY, RENAME and DELETE FILE, and the server-session statements; with the backup family
// (wdb_backup_handlers.h) they are installed in the local evaluator by InstallAdminHandlers.
//
// Each handler turns the statement's slots into the arguments of one operation of the session
// (`TWDBAdministrationOperations`) or of the database (`TWDBDatabaseAdministration`), calls it,
// and on failure writes one error record under the statement's request code before the error
// passes on. Handlers return null.
//
// `TWDBLocalDatabaseAdministration` is the database side over the database's own catalog and
// table managers, used when the database offers none of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/wrendb/execution/wdb_administration_operations.h"

namespace wrendb {

class TWDBExecutionDatabase;
class TWDBExecutionSession;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBStatementHandlerTable;

void InstallAdminHandlers(TWDBStatementHandlerTable& table);

class TWDBLocalDatabaseAdministration : public TWDBDatabaseAdministration {
public:
    explicit TWDBLocalDatabaseAdministration(TWDBExecutionDatabase& database)
        : FDatabase(&database) {}

    // Administrators and the object's owner may grant and revoke; others get 503.
    void GrantPrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                         int32_t objectKind, int32_t privilege) override;
    void RevokePrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                          int32_t objectKind, int32_t privilege) override;
    // The table is held exclusively for the operation and closed after it; the Maintain
    // privilege (7) is needed, Delete (3) for EMPTY TABLE.
    void EmptyTable(std::u16string_view table, bool ignoreConstraints) override;
    void OptimizeTable(std::u16string_view table, std::u16string_view indexName) override;
    bool RepairTable(std::u16string_view table, bool structureOnly) override;
    bool VerifyTable(std::u16string_view table, bool structureOnly) override;
    // The store's file read whole and imported through a cursor on the table (Insert
    // privilege), or the table exported through a cursor and written whole as the store's file
    // (Select privilege). The file name reaches the store as given.
    void ImportTable(const TWDBTransferOptions& options) override;
    void ExportTable(const TWDBTransferOptions& options) override;
    // The migrator's module (opened for the migration, closed on every path) is asked for the
    // objects of the other database and the texts that make them, each run as a statement of
    // this database; WITH DATA loads each table's rows from the module's INSERT texts in the
    // table's own transaction. A stop asked through progress ends it normally. Objects made
    // stay after a failure.
    void MigrateDatabase(std::u16string_view migrator, TWDBExprToken* usingList,
                         bool withData) override;

private:
    void Transfer(const TWDBTransferOptions& options, bool import);
    void ChangeGrant(bool grant, std::u16string_view granteeName, std::u16string_view objectName,
                     int32_t objectKind, int32_t privilege);
    // Runs body over the table's manager, held exclusively, after the privilege check.
    template <class TBody>
    auto WithTable(std::u16string_view table, int32_t privilege, std::u16string_view operation,
                   TBody body);

    TWDBExecutionDatabase* FDatabase;
};

// The pieces the administrative handlers share.
namespace admin_handlers {

// The database of the running statement (900 without one).
TWDBExecutionDatabase& Database(TWDBLocalExprEvaluator& evaluator);
// Runs body; an exception is logged under requestCode and passes on.
void Logged(TWDBExecutionSession& session, int32_t requestCode,
            const std::function<void()>& body);
// The evaluated text (empty for a missing node or NULL) and integer (fallback for a missing
// node) of an expression slot.
std::u16string TextOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node);
int32_t IntegerOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, int32_t fallback);
// The first character of the evaluated text; fallback for a missing node or an empty text.
char16_t CharOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, char16_t fallback);
// The names of a list node's items; empty for a missing list.
std::vector<std::u16string> NamesOf(const TWDBExprToken* list);
// The name of a name slot (empty when missing).
std::u16string NameOf(const TWDBExprToken* node);
// Slot index of node (null when empty or beyond the node's slots); Present: not null.
TWDBExprToken* Slot(TWDBExprToken* node, int32_t index);
bool Present(TWDBExprToken* node, int32_t index);
// Puts run (called with the evaluator and the statement's node; a lambda that captures
// nothing) in the handler table (a TWDBStatementHandlerTable) as the entry of id; the entry
// answers null.
template <class Table, class Run>
void Install(Table& table, uint16_t id, Run) {
    static_assert(std::is_empty_v<Run>, "a handler table entry keeps no state");
    table.Set(id, [](TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) -> TWDBExprToken* {
        Run{}(&evaluator, node);
        return nullptr;
    });
}

}  // namespace admin_handlers

}  // namespace wrendb
