/*
 * Turns administrative statements (grants, table maintenance, import and export, migration, store
 * files and settings, server sessions) into calls on the session's or the database's
 * administration operations. InstallAdminHandlers binds statement ids to small handlers that read
 * their operands by slot position and, with few exceptions, run under a request code so that a
 * failure is logged and rethrown. Database work goes to the administration object the database
 * supplies, or else to TWDBLocalDatabaseAdministration, which resolves names in the catalog,
 * checks rights and opens tables itself. Tables, stores and migrator modules opened here are
 * released by scope guards, so declaration order decides the order of closing.
 */
#include "engines/wrendb/execution/wdb_admin_handlers.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_backup_handlers.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

namespace admin_handlers {

// A missing context and a current database of another type end the same way, because dynamic_cast
// gives null for both a null pointer and a mismatched type. The dereference below relies on
// RaiseStatementNotExecutable not returning.
TWDBExecutionDatabase& Database(TWDBLocalExprEvaluator& evaluator) {
    TWDBEvaluatorContext* context = evaluator.Context();
    auto* database =
        context != nullptr ? dynamic_cast<TWDBExecutionDatabase*>(context->Database) : nullptr;
    if (database == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *database;
}

// Guards declared inside body have already unwound when the catch runs, so tables and stores are
// closed before the failure is logged. Only exceptions derived from std::exception are logged;
// anything else passes straight through.
void Logged(TWDBExecutionSession& session, int32_t requestCode,
            const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        session.LogException(e, requestCode);
        // A bare throw keeps the original exception object and its dynamic type. Throwing e
        // instead would slice it down to std::exception, and callers would lose the error code.
        throw;
    }
}

// An absent node, a missing value and SQL NULL all come back as empty text, so a caller that must
// tell "not given" from "given but empty" has to test the slot with Present first, as RunTransfer
// does for the date format.
std::u16string TextOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
    if (node == nullptr) {
        return {};
    }
    evaluator.Evaluate(node);
    TWDBValue* value = TWDBExprEvaluator::TokenValue(node);
    return value == nullptr || value->IsNull() ? std::u16string() : value->GetAsString();
}

// The fallback covers an omitted operand and one that evaluates to NULL. For MAX ROWS with a
// fallback of -1, both no clause and a NULL expression give -1, while 0 stays 0.
int32_t IntegerOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, int32_t fallback) {
    if (node == nullptr) {
        return fallback;
    }
    evaluator.Evaluate(node);
    TWDBValue* value = TWDBExprEvaluator::TokenValue(node);
    return value == nullptr || value->IsNull() ? fallback : value->GetAsInteger();
}

// Uses just the first UTF-16 unit and ignores the rest: a delimiter given as ";|" becomes ';'.
// Empty or NULL text keeps the fallback, so a delimiter cannot be switched off by passing an empty
// string.
char16_t CharOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, char16_t fallback) {
    const std::u16string text = TextOf(evaluator, node);
    return text.empty() ? fallback : text.front();
}

// A null list gives an empty vector, which makes the callers' loops do nothing. Null items are
// skipped, so positions in the result need not match positions in the list; duplicates and order
// are kept.
std::vector<std::u16string> NamesOf(const TWDBExprToken* list) {
    std::vector<std::u16string> names;
    if (list != nullptr) {
        for (int32_t i = 0; i < list->ItemCount(); ++i) {
            if (const TWDBExprToken* item = list->Item(i)) {
                names.push_back(item->Name());
            }
        }
    }
    return names;
}

// Reads the name stored in the token without evaluating it, unlike TextOf, so it suits
// identifiers. An omitted operand becomes an empty string, and the called operation has to cope
// with that.
std::u16string NameOf(const TWDBExprToken* node) {
    return node != nullptr ? node->Name() : std::u16string();
}

// Optional clauses show up either as a slot past the end or as a null item inside the range, and
// both give null here. The node itself must not be null.
TWDBExprToken* Slot(TWDBExprToken* node, int32_t index) {
    return index < node->ItemCount() ? node->Item(index) : nullptr;
}

bool Present(TWDBExprToken* node, int32_t index) { return Slot(node, index) != nullptr; }

}  // namespace admin_handlers

using namespace admin_handlers;

namespace {

TWDBExecutionSession& SessionOf(TWDBLocalExprEvaluator& evaluator) {
    return Database(evaluator).Session();
}

// The caller constructs local up front and keeps it on its stack, because the returned reference
// may point to it. Using the result after local has gone out of scope would dangle.
TWDBDatabaseAdministration& DatabaseSide(TWDBExecutionDatabase& database,
                                         TWDBLocalDatabaseAdministration& local) {
    TWDBDatabaseAdministration* own = database.DatabaseAdministration();
    return own != nullptr ? *own : local;
}

// Runs body(database side) under requestCode's logging.
template <class TBody>
void RunOnDatabase(TWDBLocalExprEvaluator& evaluator, int32_t requestCode, TBody body) {
    // Found outside Logged because the session that does the logging comes from the database; a
    // statement without a usable database therefore raises without a log entry.
    TWDBExecutionDatabase& database = Database(evaluator);
    TWDBLocalDatabaseAdministration local(database);
    Logged(database.Session(), requestCode, [&] { body(DatabaseSide(database, local)); });
}

// Runs body(session side) under requestCode's logging.
template <class TBody>
void RunOnSession(TWDBLocalExprEvaluator& evaluator, int32_t requestCode, TBody body) {
    TWDBExecutionSession& session = SessionOf(evaluator);
    // AdministrationOperations is called inside the logged body, so a failure to obtain the
    // operations is logged under the request code too.
    Logged(session, requestCode, [&] { body(session.AdministrationOperations()); });
}

// GRANT / REVOKE privileges: slots privilege list, object name, grantee list. One grant per
// (privilege, grantee) in that order; the earlier ones stay made when one fails.
void RunPrivileges(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, bool grant) {
    TWDBExprToken* privileges = Slot(node, 0);
    TWDBExprToken* object = Slot(node, 1);
    TWDBExprToken* grantees = Slot(node, 2);
    TWDBExecutionDatabase& database = Database(evaluator);
    TWDBLocalDatabaseAdministration local(database);
    TWDBExecutionSession& session = database.Session();
    const int32_t requestCode = grant ? kRequestGrantPrivileges : kRequestRevokePrivileges;
    Logged(session, requestCode, [&] {
        bool onSession = false;
        int32_t objectKind = 0;
        // The object kind is settled before the first grant, so an unsupported kind changes
        // nothing. Databases and stores belong to the session's operations, the other four kinds
        // to the database's.
        switch (object->Kind()) {
            case tk::DatabaseName: onSession = true; objectKind = kGrantOnDatabase; break;
            case tk::StoreName: onSession = true; objectKind = kGrantOnStore; break;
            case tk::TableName: objectKind = kGrantOnTable; break;
            case tk::ViewName: objectKind = kGrantOnView; break;
            case tk::ProcedureName: objectKind = kGrantOnProcedure; break;
            case tk::FunctionName: objectKind = kGrantOnFunction; break;
            default: RaiseStatementNotExecutable();
        }
        for (int32_t p = 0; p < privileges->ItemCount(); ++p) {
            // Resolved one privilege at a time inside the loop. If looking up the second privilege
            // fails, the first has already been granted to all the grantees, so the statement as a
            // whole is not atomic.
            const int32_t number = GetPrivilegeNumber(privileges->Item(p)->Name());
            for (const std::u16string& grantee : NamesOf(grantees)) {
                if (onSession) {
                    TWDBAdministrationOperations& ops = session.AdministrationOperations();
                    if (grant) {
                        // The session's operations take the privilege number before the object
                        // kind, while the database's calls further down take the kind first. Both
                        // are plain integers, so the compiler will not notice a swap.
                        ops.GrantPrivileges(grantee, object->Name(), number, objectKind);
                    } else {
                        ops.RevokePrivileges(grantee, object->Name(), number, objectKind);
                    }
                } else {
                    TWDBDatabaseAdministration& ops = DatabaseSide(database, local);
                    if (grant) {
                        ops.GrantPrivileges(grantee, object->Name(), objectKind, number);
                    } else {
                        ops.RevokePrivileges(grantee, object->Name(), objectKind, number);
                    }
                }
            }
        }
    });
}

// GRANT / REVOKE roles: slots role list, user list.
void RunRoles(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, bool grant) {
    RunOnSession(evaluator, grant ? kRequestGrantRoles : kRequestRevokeRoles,
                 [&](TWDBAdministrationOperations& ops) {
                     // Roles form the outer loop but the calls take the user first. Roles r1, r2
                     // with users a, b give (a, r1), (b, r1), (a, r2), (b, r2), and pairs already
                     // made stay made when a later one fails.
                     for (const std::u16string& role : NamesOf(Slot(node, 0))) {
                         for (const std::u16string& user : NamesOf(Slot(node, 1))) {
                             if (grant) {
                                 ops.GrantRoles(user, role);
                             } else {
                                 ops.RevokeRoles(user, role);
                             }
                         }
                     }
                 });
}

// IMPORT and EXPORT: slots table, file, store, columns, encoding, DELIMITER, QUOTE, DATE
// FORMAT, TIME FORMAT (AM and PM as its items), DECIMAL, BOOLEAN (true, false), headers, MAX
// ROWS; the format in the statement's options.
void RunTransfer(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, bool import) {
    TWDBExecutionDatabase& database = Database(evaluator);
    TWDBExecutionSession& session = database.Session();
    TWDBEvaluatorContext& context = *evaluator.Context();
    Logged(session, import ? kRequestImportTableFromFile : kRequestExportTableToFile, [&] {
        TWDBExprToken* table = Slot(node, 0);
        // A database qualifier: that database is current for the transfer and closed after.
        struct TRestore {
            TWDBEvaluatorContext* Context = nullptr;
            ~TRestore() {
                if (Context != nullptr) {
                    Context->RestoreDatabase();
                }
            }
        } restore;
        if (!table->DatabaseName().empty()) {
            TWDBDatabaseManager* other = session.OpenDatabase(table->DatabaseName());
            // Armed after OpenDatabase but before the switch: a database that cannot be opened
            // leaves nothing to restore, while a failure in SetCurrentDatabase still brings the
            // previous one back. The guard lives in the logged body, so it also runs when the
            // transfer throws.
            restore.Context = &context;
            context.SetCurrentDatabase(other);
        }
        TWDBTransferOptions options;
        options.Schema = table->QualifierName();
        options.Table = table->Name();
        options.FileName = NameOf(Slot(node, 1));
        options.StoreName = NameOf(Slot(node, 2));
        options.Columns = NamesOf(Slot(node, 3));
        options.Format = node->Options();
        if (TWDBExprToken* encoding = Slot(node, 4)) {
            options.Encoding = encoding->Options();
        }
        // The current member value is passed as the fallback, so an omitted clause keeps the
        // default set by TWDBTransferOptions. The same pattern is used for the quote and decimal
        // characters.
        options.Delimiter = CharOf(evaluator, Slot(node, 5), options.Delimiter);
        options.Quote = CharOf(evaluator, Slot(node, 6), options.Quote);
        // TextOf cannot tell an omitted clause from empty text, so the slot is tested first;
        // otherwise leaving out DATE FORMAT would overwrite the default with an empty string.
        if (Present(node, 7)) {
            options.DateFormat = TextOf(evaluator, Slot(node, 7));
        }
        if (TWDBExprToken* time = Slot(node, 8)) {
            options.TimeFormat = TextOf(evaluator, time);
            // AM and PM are taken as a pair once the first is present; if only AM is given, the PM
            // text becomes empty rather than keeping its default.
            if (Present(time, 0)) {
                options.AmText = TextOf(evaluator, Slot(time, 0));
                options.PmText = TextOf(evaluator, Slot(time, 1));
            }
        }
        options.DecimalChar = CharOf(evaluator, Slot(node, 9), options.DecimalChar);
        if (TWDBExprToken* boolean = Slot(node, 10)) {
            options.TrueText = TextOf(evaluator, Slot(boolean, 0));
            options.FalseText = TextOf(evaluator, Slot(boolean, 1));
        }
        options.Headers = Present(node, 11);
        options.MaxRows = IntegerOf(evaluator, Slot(node, 12), -1);

        // Looked up again from the context because a database qualifier may have switched it
        // above. Using the database reference taken at the start would run the transfer against
        // the wrong database.
        auto* current = dynamic_cast<TWDBExecutionDatabase*>(context.Database);
        if (current == nullptr) {
            RaiseStatementNotExecutable();
        }
        TWDBLocalDatabaseAdministration local(*current);
        TWDBDatabaseAdministration& ops = DatabaseSide(*current, local);
        if (import) {
            ops.ImportTable(options);
        } else {
            ops.ExportTable(options);
        }
    });
}

// DISCONNECT and REMOVE SERVER SESSION n: administrators only; the request and its failure
// are logged.
void RunServerSession(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node, bool remove) {
    const int32_t requestCode = remove ? kRequestCloseSession : kRequestDisconnectSession;
    TWDBExecutionSession& session = SessionOf(evaluator);
    Logged(session, requestCode, [&] {
        // Evaluated inside the logged body, so an error in the expression is logged as well. A
        // missing or NULL session number becomes 0.
        const int32_t number = IntegerOf(evaluator, Slot(node, 0), 0);
        TWDBAdministrationOperations& ops = session.AdministrationOperations();
        if (remove) {
            ops.RemoveServerSession(number);
        } else {
            ops.DisconnectServerSession(number);
        }
        // Reached only when the operation returned normally; when it throws, Logged records the
        // exception instead. One request thus leaves either this event or an exception entry from
        // here.
        session.LogEvent(0, requestCode,
                         FormatText(remove ? u"Server Session Removed: %s"
                                           : u"Server Session Disconnected: %s",
                                    {IntegerToStr(number)}),
                         0);
    });
}

}  // namespace

void InstallAdminHandlers(TWDBStatementHandlerTable& table) {
    // Wraps Install so that each entry below needs only an id and a lambda. The lambdas capture
    // nothing and get evaluator and token as arguments, so they hold no state between statements.
    // Inner bodies capture by reference, which works because RunOnDatabase and RunOnSession call
    // them before returning.
    auto install = [&table](uint16_t id, auto run) { Install(table, id, run); };

    install(st::GrantPrivileges,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunPrivileges(*e, n, true); });
    install(st::RevokePrivileges,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunPrivileges(*e, n, false); });
    install(st::GrantRoles,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunRoles(*e, n, true); });
    install(st::RevokeRoles,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunRoles(*e, n, false); });

    install(st::EmptyTable, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnDatabase(*e, kRequestEmptyTable, [&](TWDBDatabaseAdministration& ops) {
            // The second operand is purely a flag: the presence of the slot is what counts, and
            // its content is never read. REPAIR, VERIFY and MIGRATE use the same convention for
            // their switches.
            ops.EmptyTable(NameOf(Slot(n, 0)), Present(n, 1));
        });
    });
    install(st::Optimize, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnDatabase(*e, kRequestOptimizeTable, [&](TWDBDatabaseAdministration& ops) {
            ops.OptimizeTable(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)));
        });
    });
    install(st::Repair, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnDatabase(*e, kRequestRepairTable, [&](TWDBDatabaseAdministration& ops) {
            // Cleared first so that a repair that throws leaves false behind and not the result of
            // an earlier statement. The verify handler does the same.
            e->Context()->StatementResult = false;
            e->Context()->StatementResult = ops.RepairTable(NameOf(Slot(n, 0)), Present(n, 1));
        });
    });
    install(st::Verify, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnDatabase(*e, kRequestVerifyTable, [&](TWDBDatabaseAdministration& ops) {
            e->Context()->StatementResult = false;
            e->Context()->StatementResult = ops.VerifyTable(NameOf(Slot(n, 0)), Present(n, 1));
        });
    });
    install(st::Export,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunTransfer(*e, n, false); });
    install(st::Import,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunTransfer(*e, n, true); });

    install(st::Migrate, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnDatabase(*e, kRequestMigrateDatabase, [&](TWDBDatabaseAdministration& ops) {
            // Slot 1 is handed over as a raw token list, not as values, because each USING
            // expression can be converted only once the migrator has told its parameter types.
            ops.MigrateDatabase(NameOf(Slot(n, 0)), Slot(n, 1), Present(n, 2));
        });
    });
    install(st::SetMigrator, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestSetMigrator,
                     [&](TWDBAdministrationOperations& ops) { ops.SetMigrator(NameOf(Slot(n, 0))); });
    });
    install(st::Compare, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestCompareDatabase, [&](TWDBAdministrationOperations& ops) {
            // An omitted or empty third operand falls back to '!', and of longer text only the
            // first character is used.
            ops.CompareDatabase(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)),
                                CharOf(*e, Slot(n, 2), u'!'));
        });
    });

    install(st::SetBackupsStore, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestSetBackupsStore, [&](TWDBAdministrationOperations& ops) {
            ops.SetBackupsStore(NameOf(Slot(n, 0)));
        });
    });
    install(st::SetUpdatesStore, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestSetUpdatesStore, [&](TWDBAdministrationOperations& ops) {
            ops.SetUpdatesStore(NameOf(Slot(n, 0)));
        });
    });
    install(st::SetFilesStore, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestSetFilesStore, [&](TWDBAdministrationOperations& ops) {
            ops.SetFilesStore(NameOf(Slot(n, 0)));
        });
    });
    install(st::SetInformationCollate, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestSetInformationCollate, [&](TWDBAdministrationOperations& ops) {
            ops.SetInformationCollation(NameOf(Slot(n, 0)));
        });
    });

    install(st::CopyFile, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestCopyFileInStore, [&](TWDBAdministrationOperations& ops) {
            // The operands sit in the statement in the opposite order to the one the operation
            // takes: slot 1 goes before slot 0 and slot 3 before slot 2. Rename and delete
            // likewise pass slot 1 first. All are strings, so a wrong order would still compile.
            ops.CopyStoreFile(NameOf(Slot(n, 1)), NameOf(Slot(n, 0)), NameOf(Slot(n, 3)),
                              NameOf(Slot(n, 2)));
        });
    });
    install(st::RenameFile, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestRenameFileInStore, [&](TWDBAdministrationOperations& ops) {
            ops.RenameStoreFile(NameOf(Slot(n, 1)), NameOf(Slot(n, 0)), NameOf(Slot(n, 2)));
        });
    });
    install(st::DeleteFile, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        RunOnSession(*e, kRequestDeleteFileInStore, [&](TWDBAdministrationOperations& ops) {
            ops.DeleteStoreFile(NameOf(Slot(n, 1)), NameOf(Slot(n, 0)));
        });
    });

    install(st::Disconnect,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunServerSession(*e, n, false); });
    install(st::Remove,
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) { RunServerSession(*e, n, true); });
    // RESET SERVER SESSION STATISTICS n (the RESET dispatcher's entry): n is evaluated, the
    // session resets its own statistics.
    install(static_cast<uint16_t>(358 + ok::ServerSessionStatistics),
            [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
                (void)IntegerOf(*e, Slot(n, 0), 0);
                SessionOf(*e).AdministrationOperations().ResetStatistics();
            });

    InstallBackupHandlers(table);
}

// ---- TWDBLocalDatabaseAdministration ------------------------------------------------------------

void TWDBLocalDatabaseAdministration::GrantPrivileges(std::u16string_view granteeName,
                                                      std::u16string_view objectName,
                                                      int32_t objectKind, int32_t privilege) {
    ChangeGrant(true, granteeName, objectName, objectKind, privilege);
}

void TWDBLocalDatabaseAdministration::RevokePrivileges(std::u16string_view granteeName,
                                                       std::u16string_view objectName,
                                                       int32_t objectKind, int32_t privilege) {
    ChangeGrant(false, granteeName, objectName, objectKind, privilege);
}

// Common path of grant and revoke. The change is bracketed by BeginUpdate and EndUpdate on the
// catalog manager, and any exception in between cancels the update before it is passed on, so a
// failed check leaves no open update behind.
void TWDBLocalDatabaseAdministration::ChangeGrant(bool grant, std::u16string_view granteeName,
                                                  std::u16string_view objectName,
                                                  int32_t objectKind, int32_t privilege) {
    TWDBExecutionSession& session = FDatabase->Session();
    TWDBConfig& config = session.Config();
    TWDBConfigObjectManager& catalogFile = FDatabase->CatalogManager();
    catalogFile.BeginUpdate();
    try {
        // Valid numbers run from 0 to kPrivilegeAll inclusive, the top value standing for all
        // privileges at once. Checking here keeps an out-of-range number from reaching the
        // object's privilege methods.
        if (privilege < 0 || privilege > kPrivilegeAll) {
            RaiseWDBError(kErrorObjectNotFound, texts::kObjectNotFound,
                          {u"privilege", IntegerToStr(privilege)});
        }
        auto* user = static_cast<TWDBUser*>(config.Users().FindByName(session.CurrentUser(), true));
        // Users are searched first and without raising; only when no user matches is the name
        // looked up as a role, this time as a required object. A user therefore wins over a role
        // of the same name.
        TWDBConfigObject* grantee = config.Users().FindByName(granteeName, false);
        if (grantee == nullptr) {
            grantee = config.Roles().FindByName(granteeName, true);
        }
        // The object name is resolved in the default schema only. The switch treats a kind it does
        // not list as a function, so a new object kind needs its own case here as well as in
        // RunPrivileges.
        TWDBSchema& schema = FDatabase->Catalog().DefaultSchema();
        TWDBConfigObject* found = nullptr;
        switch (objectKind) {
            case kGrantOnTable: found = schema.BaseTables().FindByName(objectName, true); break;
            case kGrantOnView: found = schema.Views().FindByName(objectName, true); break;
            case kGrantOnProcedure:
                found = schema.Procedures().FindByName(objectName, true);
                break;
            default: found = schema.Functions().FindByName(objectName, true); break;
        }
        auto& object = static_cast<TWDBPrivilegedConfigObject&>(*found);
        // Holding a privilege is not enough to pass it on: the current user must be an
        // administrator or own the object. The check stands before the first change to the object.
        if (!config.IsAdministrator(*user) && object.OwnerName() != user->GetName()) {
            RaiseWDBError(kErrorPrivileges, texts::kPrivileges, {grant ? u"GRANT" : u"REVOKE"});
        }
        auto& authorization = static_cast<TWDBAuthorization&>(*grantee);
        if (grant && privilege == kPrivilegeAll) {
            object.GrantAllPrivileges(*user, authorization);
        } else if (grant) {
            object.GrantPrivilege(*user, authorization, privilege);
        } else if (privilege == kPrivilegeAll) {
            object.RevokeAllPrivileges(authorization);
        } else {
            object.RevokePrivilege(authorization, privilege);
        }
        // Privilege results remembered by the object may predate the change, so they are dropped
        // before the update ends; otherwise later checks could still answer from the old grants.
        object.ClearPrivilegeCache();
        catalogFile.EndUpdate();
    } catch (...) {
        catalogFile.CancelUpdate();
        throw;
    }
}

// Shared frame for table maintenance: find the table in the default schema, check the privilege,
// open it, run body, close it. The check comes before the opening, so a refused user never opens
// the table. The return type is deduced from body, which means this definition has to stay above
// the methods that use it.
template <class TBody>
auto TWDBLocalDatabaseAdministration::WithTable(std::u16string_view table, int32_t privilege,
                                                std::u16string_view operation, TBody body) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    TWDBBaseTable* found = catalog.FindTable(catalog.DefaultSchema(), table, true, true);
    FDatabase->Session().CheckPrivilege(*found, privilege, operation);
    TWDBBaseTableManager& manager = FDatabase->TableManagers().OpenTable(*found, 2);
    struct TClose {
        TWDBBaseTableManager& Manager;
        // Runs after body's result has been computed, and also during unwinding. A destructor that
        // lets an exception escape ends the program, so errors from Close are swallowed, which
        // also keeps them from hiding the failure that body raised.
        ~TClose() {
            try {
                Manager.Close(false, true, true);
            } catch (...) {
            }
        }
    } close{manager};
    return body(manager);
}

void TWDBLocalDatabaseAdministration::EmptyTable(std::u16string_view table,
                                                 bool ignoreConstraints) {
    // Emptying removes rows and so asks for the delete privilege, whereas optimize, repair and
    // verify ask for the maintain privilege.
    WithTable(table, kPrivilegeDelete, u"EMPTY TABLE", [&](TWDBBaseTableManager& manager) {
        manager.EmptyTable(ignoreConstraints);
    });
}

void TWDBLocalDatabaseAdministration::OptimizeTable(std::u16string_view table,
                                                    std::u16string_view indexName) {
    WithTable(table, kPrivilegeMaintain, u"OPTIMIZE TABLE", [&](TWDBBaseTableManager& manager) {
        TWDBTableMaintenance(manager).OptimizeTable(indexName);
    });
}

bool TWDBLocalDatabaseAdministration::RepairTable(std::u16string_view table, bool structureOnly) {
    return WithTable(table, kPrivilegeMaintain, u"REPAIR TABLE",
                     [&](TWDBBaseTableManager& manager) {
                         return TWDBTableMaintenance(manager).RepairTable(structureOnly);
                     });
}

bool TWDBLocalDatabaseAdministration::VerifyTable(std::u16string_view table, bool structureOnly) {
    return WithTable(table, kPrivilegeMaintain, u"VERIFY TABLE",
                     [&](TWDBBaseTableManager& manager) {
                         TWDBTableMaintenance maintenance(manager);
                         // Two conditions have to hold: the check itself reports success and the
                         // maintenance object has recorded no errors. ErrorsFound is consulted
                         // only after a successful run.
                         return maintenance.VerifyTable(structureOnly) &&
                                !maintenance.ErrorsFound();
                     });
}

namespace {

// Upper limit of one read or write, 1048576 bytes. A file of 2500000 bytes moves as 1048576,
// 1048576 and 402848.
constexpr int32_t kTransferChunk = 1 << 20;

// The store's file read whole into stream (at its start afterwards).
void ReadStoreFile(TWDBStoreManager& store, std::u16string_view fileName,
                   TWDBMemoryStream& stream) {
    // Stands before the try, so a file that could not be opened for reading is not cancelled. The
    // size it returns drives the loop.
    int64_t remaining = store.BeginReadFile(fileName);
    try {
        while (remaining > 0) {
            const int32_t got =
                store.ReadFile(stream, static_cast<int32_t>(std::min<int64_t>(remaining,
                                                                              kTransferChunk)));
            // Without this exit a store that delivers fewer bytes than it announced would keep the
            // loop spinning, since remaining would no longer shrink.
            if (got <= 0) {
                break;
            }
            remaining -= got;
        }
    } catch (...) {
        store.CancelReadFile();
        throw;
    }
    store.EndReadFile();
    stream.SetPosition(0);
}

// stream written whole as the store's file (905 naming tableName when the store stops taking it).
void WriteStoreFile(TWDBStoreManager& store, std::u16string_view fileName,
                    TWDBMemoryStream& stream, std::u16string_view tableName) {
    // The export leaves the stream positioned after the data it wrote; without the rewind the
    // store would be given nothing from the start of the stream.
    stream.SetPosition(0);
    store.BeginWriteFile(fileName);
    try {
        int64_t remaining = stream.Size();
        while (remaining > 0) {
            // The minimum is taken in 64 bits before the cast. Casting a remaining size above
            // 2147483647 to int32_t first would not preserve its value.
            const int32_t written = store.WriteFile(
                stream, static_cast<int32_t>(std::min<int64_t>(remaining, kTransferChunk)));
            if (written <= 0) {
                RaiseWDBError(kErrorExport, texts::kExport,
                              {u"table", tableName, fileName, u"The store took no more bytes"});
            }
            remaining -= written;
        }
    } catch (...) {
        store.CancelWriteFile();
        throw;
    }
    store.EndWriteFile();
}

}  // namespace

// Common path of import and export, with the whole file held in memory between the store and the
// cursor. Guards unwind in reverse order: the table is closed before the store, on success as on
// failure. The import privilege is insert, the export privilege select, and both are checked
// before the store is opened.
void TWDBLocalDatabaseAdministration::Transfer(const TWDBTransferOptions& o, bool import) {
    TWDBExecutionSession& session = FDatabase->Session();
    TWDBCatalog& catalog = FDatabase->Catalog();
    TWDBSchema* schema = catalog.GetSchema(o.Schema, true);
    TWDBBaseTable* table = catalog.FindTable(*schema, o.Table, true, true);
    session.CheckPrivilege(*table, import ? kPrivilegeInsert : kPrivilegeSelect,
                           import ? u"IMPORT TABLE" : u"EXPORT TABLE");
    TWDBStoreManager* store = session.OpenStore(o.StoreName, 0, false);
    struct TCloseStore {
        TWDBExecutionSession& Session;
        TWDBStoreManager*& Store;
        ~TCloseStore() {
            try {
                Session.CloseStore(Store);
            } catch (...) {
            }
        }
    } closeStore{session, store};
    TWDBMemoryStream stream(kStreamCharSetRaw);
    // The file is read completely before the table is opened, so a missing or unreadable file
    // fails without touching the table, and the table is not kept open during the read.
    if (import) {
        ReadStoreFile(*store, o.FileName, stream);
    }
    TWDBBaseTableManager& manager = FDatabase->TableManagers().OpenTable(*table, 1);
    struct TCloseTable {
        TWDBBaseTableManager& Manager;
        ~TCloseTable() {
            try {
                Manager.Close(false, true, true);
            } catch (...) {
            }
        }
    } closeTable{manager};
    {
        // The braces limit the cursor's life. On export it is destroyed before the file is
        // written; on import the return destroys it before the guards close the table it works on.
        TWDBLocalCursor cursor(manager, o.Table, !import, true);
        if (import) {
            cursor.ImportFromStream(stream, o.Columns, o.Format, o.Encoding, o.Delimiter, o.Quote,
                                    o.DateFormat, o.TimeFormat, o.AmText, o.PmText,
                                    o.DecimalChar, o.TrueText, o.FalseText, o.Headers,
                                    o.MaxRows);
            return;
        }
        cursor.ExportToStream(stream, o.Columns, o.Format, o.Encoding, o.Delimiter, o.Quote,
                              o.DateFormat, o.TimeFormat, o.AmText, o.PmText, o.DecimalChar,
                              o.TrueText, o.FalseText, o.Headers, o.MaxRows);
    }
    // Only export gets here. Writing starts after all rows have been formatted, so an error while
    // exporting rows does not begin a file in the store.
    WriteStoreFile(*store, o.FileName, stream, o.Table);
}

void TWDBLocalDatabaseAdministration::ImportTable(const TWDBTransferOptions& options) {
    Transfer(options, true);
}

void TWDBLocalDatabaseAdministration::ExportTable(const TWDBTransferOptions& options) {
    Transfer(options, false);
}

namespace {

// One MIGRATE DATABASE: the migrator's module is open from the start to the end, and every text
// it hands out runs as a statement of the database. The continue flag (the progress answer of
// the row loads) is shared by the whole migration: once false, nothing further is made.
class TMigration {
public:
    TMigration(TWDBExecutionDatabase& database, TWDBMigrator& migrator, bool withData)
        : FDatabase(database), FMigrator(migrator), FWithData(withData) {}

    // The guard is set up after OpenModule, so a module that failed to open is not closed again.
    // Parameters are handed over before the first object is asked for, since the module may depend
    // on them for everything it returns.
    void Run(TWDBExprToken* usingList) {
        FMigrator.OpenModule();
        struct TClose {
            TWDBMigrator& Migrator;
            ~TClose() {
                Undo([&] { Migrator.CloseModule(); });
            }
        } close{FMigrator};
        SetParameters(usingList);
        if (FMigrator.HasObjectInterface()) {
            RunObjects();
        } else {
            RunTables();
        }
    }

private:
    // The module's parameters, each USING value assigned (converted to the parameter's type;
    // an unknown name is 401), handed back also without USING.
    void SetParameters(TWDBExprToken* usingList) {
        // Has to come first, as it makes the parameter list available that FindParam searches. The
        // values take effect in the module through the SetParams call after the loop.
        FMigrator.GetParams();
        TWDBLocalExprEvaluator& evaluator = FDatabase.Session().Evaluator();
        for (int32_t i = 0; usingList != nullptr && i < usingList->ItemCount(); ++i) {
            TWDBExprToken* pair = usingList->Item(i);
            TWDBParamValue& parameter = FMigrator.Params().FindParam(pair->Left()->Name());
            evaluator.Evaluate(pair->Right());
            parameter.Assign(*TWDBExprEvaluator::TokenValue(pair->Right()));
        }
        FMigrator.SetParams();
    }

    // Both results are owned here. The cursor is declared after the statement and so is destroyed
    // before it. Any rows are ignored, and an error leaves through the exception and ends the
    // migration.
    void Execute(const std::u16string& sql) {
        std::unique_ptr<TWDBStatementManager> statement(FDatabase.PrepareStatement(sql));
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    }

    // The indexes and then the triggers of one table.
    void RunTableParts(const std::u16string& table) {
        TWDBStringsList names;
        std::u16string sql;
        FMigrator.GetIndexNames(table, names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            FMigrator.GetCreateIndexStatement(table, names.Strings(i), sql);
            Execute(sql);
        }
        FMigrator.GetTriggerNames(table, names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            FMigrator.GetCreateTriggerStatement(table, names.Strings(i), sql);
            Execute(sql);
        }
    }

    // Ignores trailing spaces and letter case: "TABLE   " and "table" match, " TABLE" does not,
    // because leading spaces are kept. Text of only spaces shrinks to nothing and does not match.
    static bool IsTable(const std::u16string& type) {
        size_t end = type.size();
        while (end > 0 && type[end - 1] == u' ') {
            --end;
        }
        return EqualTextNoCase(std::u16string_view(type).substr(0, end), u"TABLE");
    }

    // Works in passes over one list of name and type pairs: create every object, load the rows of
    // the tables, add indexes and triggers, then ask again for each object's statement with the
    // last argument true. Creating everything first means that rows are loaded only when all
    // tables exist.
    void RunObjects() {
        TWDBStringsList objects;
        std::u16string sql;
        FMigrator.GetObjectNames(objects);
        for (int32_t i = 0; i < objects.Count(); ++i) {
            FMigrator.GetCreateObjectStatement(objects.GetName(i), objects.GetValue(i), sql, false);
            Execute(sql);
        }
        // FContinue is tested before each object, so a stop during one table's load prevents the
        // next from starting. Without data the loop is skipped entirely.
        for (int32_t i = 0; FWithData && FContinue && i < objects.Count(); ++i) {
            if (IsTable(objects.GetValue(i))) {
                LoadRows(objects.GetName(i));
            }
        }
        // A stopped migration is not undone: the objects created so far and the rows already
        // committed remain, but their indexes, triggers and second-pass statements are not made.
        if (!FContinue) {
            return;
        }
        for (int32_t i = 0; i < objects.Count(); ++i) {
            if (IsTable(objects.GetValue(i))) {
                RunTableParts(objects.GetName(i));
            }
        }
        FMigrator.GetObjectNames(objects);
        for (int32_t i = 0; i < objects.Count(); ++i) {
            FMigrator.GetCreateObjectStatement(objects.GetName(i), objects.GetValue(i), sql, true);
            // In this pass the migrator may have nothing to add for an object and return empty
            // text, which must not be executed. The first pass has no such check and runs whatever
            // it is given.
            if (!sql.empty()) {
                Execute(sql);
            }
        }
    }

    // For modules without the object interface. Each table is finished before the next begins:
    // created, filled, then given its indexes and triggers. Views, functions and procedures follow
    // after all tables, so they can refer to any of them.
    void RunTables() {
        TWDBStringsList tables;
        std::u16string sql;
        FMigrator.GetTableNames(tables);
        for (int32_t i = 0; i < tables.Count(); ++i) {
            const std::u16string table = tables.Strings(i);
            FMigrator.GetCreateTableStatement(table, sql);
            Execute(sql);
            if (FWithData) {
                LoadRows(table);
            }
            // Leaves the current table with its committed rows but without indexes and triggers,
            // and skips the remaining tables as well as all views, functions and procedures.
            if (!FContinue) {
                return;
            }
            RunTableParts(table);
        }
        using TNames = void (TWDBMigrator::*)(TWDBStringsList&);
        using TStatement = void (TWDBMigrator::*)(std::u16string_view, std::u16string&);
        // Pairs of member pointers let one loop serve three kinds of object. The order of the
        // entries is the order of creation, so views are made before functions and functions
        // before procedures.
        const std::pair<TNames, TStatement> kinds[] = {
            {&TWDBMigrator::GetViewNames, &TWDBMigrator::GetCreateViewStatement},
            {&TWDBMigrator::GetFunctionNames, &TWDBMigrator::GetCreateFunctionStatement},
            {&TWDBMigrator::GetProcedureNames, &TWDBMigrator::GetCreateProcedureStatement}};
        for (const auto& [names, statement] : kinds) {
            TWDBStringsList list;
            (FMigrator.*names)(list);
            for (int32_t i = 0; i < list.Count(); ++i) {
                (FMigrator.*statement)(list.Strings(i), sql);
                Execute(sql);
            }
        }
    }

    // The module's INSERT statements of one table, in the table's own transaction (flushed
    // every row-cache capacity of rows, at least 64; committed also after a stop through
    // progress, rolled back on an error).
    void LoadRows(const std::u16string& name) {
        TWDBCatalog& catalog = FDatabase.Catalog();
        TWDBBaseTable& table = *catalog.FindTable(catalog.DefaultSchema(), name, true, true);
        TWDBProgressScope progress(&FDatabase.Session());
        TWDBBaseTableManager& manager = FDatabase.TableManagers().OpenTable(table, 1);
        struct TCloseTable {
            TWDBBaseTableManager& Manager;
            ~TCloseTable() {
                Undo([&] { Manager.Close(false, true, true); });
            }
        } closeTable{manager};
        int32_t count = 0;
        FMigrator.GetRowsToInsert(name, count);
        TWDBRowsetManager* rows = manager.GetRowsetManager();
        // A cache of 500 rows gives an interval of 500, one of 20 gives 64, and a table without a
        // rowset manager also gets 64. Being at least 64, the interval can also never make the
        // modulo below divide by zero.
        const int32_t interval = std::max(rows != nullptr ? rows->GetCacheCapacity() : 0, 64);
        // Stands before the try so that a transaction that could not be started is not rolled
        // back.
        manager.StartTableTransaction();
        try {
            std::u16string sql;
            for (int32_t i = 1; i <= count; ++i) {
                FMigrator.GetInsertStatement(name, sql);
                // The announced count is an upper limit. Empty text means that the module has run
                // out of rows, and the load ends normally with a commit.
                if (sql.empty()) {
                    break;
                }
                Execute(sql);
                // Counting from 1 makes the first flush fall after a full interval. With 200 rows
                // and an interval of 64, flushes follow rows 64, 128 and 192, and the commit takes
                // the last 8.
                if (i % interval == 0) {
                    manager.FlushTableTransaction();
                }
                // Asked after the row has been inserted, so the row at which the user stops is
                // still part of the commit.
                FContinue = progress.Update(i, count);
                if (!FContinue) {
                    break;
                }
            }
            manager.CommitTableTransaction();
        } catch (...) {
            // Covers a failing commit too. The rollback goes through Undo while the original
            // exception is being handled, and the throw after it passes that exception on.
            Undo([&] { manager.RollbackTableTransaction(); });
            throw;
        }
    }

    // Both references are borrowed: the database and the migrator have to outlive the object,
    // which holds here because MigrateDatabase uses it as a temporary for a single run.
    TWDBExecutionDatabase& FDatabase;
    TWDBMigrator& FMigrator;
    bool FWithData;
    // Starts true and is changed only by LoadRows, so a migration without data cannot be stopped
    // through it. Nothing sets it back, which is why each migration needs a fresh object.
    bool FContinue = true;
};

}  // namespace

void TWDBLocalDatabaseAdministration::MigrateDatabase(std::u16string_view migratorName,
                                                      TWDBExprToken* usingList, bool withData) {
    auto& migrator = static_cast<TWDBMigrator&>(
        *FDatabase->Session().Config().Migrators().FindByName(migratorName, true));
    TMigration(*FDatabase, migrator, withData).Run(usingList);
}

}  // namespace wrendb
