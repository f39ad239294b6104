/*
 * Carries out CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET statements by turning a
 * parsed statement node into calls of the session's or the database's definition operations.
 * InstallDefinitionHandlers fills the dispatch table, one entry per statement and object kind. A
 * handler finds the running database through the evaluator, then reads the object kind from the
 * node's options and the names from its slots. CREATE and ALTER run as begin, apply, end, with a
 * cancel on failure; the other statements call the operations directly. The work runs inside
 * Logged, which records a failure under the code from DefinitionRequestCode and rethrows it.
 */
#include "engines/wrendb/execution/wdb_definition_handlers.h"

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/execution/wdb_definition_operations.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_object_options.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {

namespace {

// Module kinds a text filter, word generator and migrator need.
constexpr int32_t kModuleKindTextFilter = 200;
constexpr int32_t kModuleKindWordGenerator = 300;
constexpr int32_t kModuleKindMigrator = 400;

// The entries of the dispatchers: base + object kind.
constexpr uint16_t kCreateBase = 256;
// The bases lie 17 apart, so a kind has to stay within 0 to 16 for the ranges not to overlap. Kind
// 3 gives 256 + 3 = 259 for CREATE and 273 + 3 = 276 for ALTER; a kind 17 would give 256 + 17 =
// 273, the ALTER entry of kind 0.
constexpr uint16_t kAlterBase = 273;
constexpr uint16_t kDropBase = 290;
constexpr uint16_t kRenameBase = 307;
constexpr uint16_t kEnableBase = 324;
constexpr uint16_t kDisableBase = 341;
constexpr uint16_t kResetBase = 358;

// One row of request codes, the numbers a failed statement is logged under. ENABLE, DISABLE and
// RESET have no column because only triggers and jobs use them; DefinitionRequestCode answers
// those itself.
struct TRequestCodes {
    int32_t Kind;
    int32_t Create, Alter, Drop, Rename;
};

// The codes are written out because they follow no formula: RENAME is CREATE + 3 for a module (20
// and 23) but CREATE + 5 for a database (30 and 35) and CREATE + 8 for a table (120 and 128).
// Plain and text indexes share one set of codes, so a log entry does not tell them apart.
constexpr TRequestCodes kRequestCodes[] = {
    {ok::Module, 20, 21, 22, 23},          {ok::Database, 30, 31, 32, 35},
    {ok::User, 60, 61, 62, 63},            {ok::Role, 70, 71, 72, 73},
    {ok::Job, 90, 91, 92, 95},             {ok::TextFilter, 100, 101, 102, 103},
    {ok::WordGenerator, 110, 111, 112, 113}, {ok::Migrator, 114, 115, 116, 117},
    {ok::Table, 120, 121, 122, 128},       {ok::View, 130, 131, 132, 134},
    {ok::Index, 140, 141, 142, 143},       {ok::TextIndex, 140, 141, 142, 143},
    {ok::Trigger, 150, 151, 152, 154},     {ok::Function, 160, 161, 162, 163},
    {ok::Procedure, 170, 171, 172, 173},   {ok::Store, 420, 421, 422, 423},
};

// Maps a node's object kind to the kind the configuration's definition operations take. Everything
// without a case becomes Migrator, with no error, so callers must sort out the catalog kinds
// (tables, views, indexes and so on) first, and a new configuration kind needs its own case here.
TWDBConfigKind ConfigKind(int32_t kind) {
    switch (kind) {
        case ok::Database: return TWDBConfigKind::Database;
        case ok::User: return TWDBConfigKind::User;
        case ok::Role: return TWDBConfigKind::Role;
        case ok::Job: return TWDBConfigKind::Job;
        case ok::Store: return TWDBConfigKind::Store;
        case ok::Module: return TWDBConfigKind::Module;
        case ok::TextFilter: return TWDBConfigKind::TextFilter;
        case ok::WordGenerator: return TWDBConfigKind::WordGenerator;
        default: return TWDBConfigKind::Migrator;
    }
}

// The kinds that get the CREATE, ALTER, DROP and RENAME entries of configuration objects. Keep the
// list in step with ConfigKind and with the switch in DefineConfigObject: a kind added only here
// would be handled as a migrator.
constexpr int32_t kConfigKinds[] = {ok::Database,   ok::User,       ok::Role,
                                    ok::Job,        ok::Store,      ok::Module,
                                    ok::TextFilter, ok::WordGenerator, ok::Migrator};

// The database of the running statement (its session is the execution session).
TWDBExecutionDatabase& ContextDatabase(TWDBLocalExprEvaluator& evaluator) {
    // A missing context, a context without a database and a database of another class all end as a
    // null pointer, since dynamic_cast of null is null. One test below therefore covers the three
    // cases. Handlers call this before they enter Logged, so a failure here is not logged by them.
    TWDBEvaluatorContext* context = evaluator.Context();
    auto* database =
        context != nullptr ? dynamic_cast<TWDBExecutionDatabase*>(context->Database) : nullptr;
    if (database == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *database;
}

// Runs body; a failure is logged under requestCode and passes on unchanged.
template <typename F>
void Logged(TWDBExecutionSession& session, int32_t requestCode, F body) {
    // Only exceptions derived from std::exception are logged; others pass through unrecorded. The
    // bare throw keeps the original object and its dynamic type, where throwing `error` would
    // slice it to the base class. Because Define runs inside body, its cancel step has already
    // finished when the failure is logged.
    try {
        body();
    } catch (const std::exception& error) {
        session.LogException(error, requestCode);
        throw;
    }
}

// The name a slot carries (empty when the slot is empty).
std::u16string NameOf(const TWDBExprToken& node, int32_t slot) {
    // A slot past the end and a slot holding null give the same empty name. Where the difference
    // between an absent and an empty name matters, the caller must test the item itself, as
    // SwitchObject does.
    TWDBExprToken* item = slot < node.ItemCount() ? node.Item(slot) : nullptr;
    return item != nullptr ? item->Name() : std::u16string();
}

// Begin, apply, End; Cancel when applying or End failed.
template <typename Begin, typename Apply, typename End, typename Cancel>
void Define(Begin begin, Apply apply, End end, Cancel cancel) {
    // begin stays outside the try block: when it fails there is no object to hand to cancel, so
    // the operations' begin step has to clean up after itself. The callable must return a
    // reference, which is why the lambdas passed in spell out their return type.
    auto& object = begin();
    try {
        apply(object);
        end(object);
    } catch (...) {
        // Reached when apply or end throws, so the cancel step must cope with an object whose end
        // step ran only in part. An exception thrown by cancel itself would replace the original
        // one, and the statement would report the wrong cause.
        cancel(object);
        throw;
    }
}

// ---- Modules, text filters, word generators, migrators ----

[[noreturn]] void RaiseInvalidModule(const TWDBModule& module) {
    RaiseWDBError(kErrorConfigObject, texts::kConfigObject,
                  {module.GetObjectType(), module.GetName(),
                   FormatText(u"The module %s is not a valid WrenDB module", {module.Path()})});
}

// Slot 1 is the path and slot 2 the description. An ALTER without a path keeps the current one,
// yet the module still goes through the same checks below, so changing only the description also
// fails when the library cannot be accepted.
void ApplyModuleOptions(TWDBLocalExprEvaluator& evaluator, TWDBDefinitionOperations& operations,
                        const TWDBExprToken& node, TWDBModule& module, bool create) {
    // An existing module is released before its path can change, so that the kind asked for below
    // is that of the file now named. A module being created has nothing to release.
    if (!create) {
        module.Release();
    }
    if (node.Item(1) != nullptr) {
        module.SetPath(EvaluateItem(evaluator, node.Item(1))->GetAsString());
    }
    ApplyDescription(evaluator, node.Item(2), module);
    // Asking the kind loads the library: only a file the session trusts is loaded.
    operations.CheckModuleTrusted(module);
    // Kind 0 stands for a file that is not a usable module. Raising here, inside the apply step,
    // makes Define cancel the definition, so the end step is not reached with such a path.
    if (module.GetKind() == 0) {
        RaiseInvalidModule(module);
    }
}

// Resolves the module a text filter, word generator or migrator names. An absent item is looked up
// as the empty name, so it takes the same path as an unknown module. The reference belongs to the
// configuration's module collection, not to the caller.
TWDBModule& ModuleNamed(TWDBConfig& config, const TWDBExprToken* item) {
    return static_cast<TWDBModule&>(
        *config.Modules().FindByName(item != nullptr ? item->Name() : std::u16string(), true));
}

// Applies the options of the three kinds that are built on a module. The slots differ: a text
// filter has its filter type in 1, the module in 2 and the description in 3; the other two have
// the module in 1 and the description in 2. Type and module are read on CREATE only, so an ALTER
// changes nothing but the description.
void ApplyModuleUserOptions(TWDBLocalExprEvaluator& evaluator, TWDBConfig& config,
                            const TWDBExprToken& node, TWDBConfigObject& object, int32_t kind,
                            bool create) {
    if (kind == ok::TextFilter) {
        auto& filter = static_cast<TWDBTextFilter&>(object);
        if (create) {
            filter.SetFilterType(EvaluateItem(evaluator, node.Item(1))->GetAsString());
            TWDBModule& module = ModuleNamed(config, node.Item(2));
            filter.SetModule(module);
            // The module is bound first and its kind checked afterwards, here and in the two cases
            // below. That order is acceptable because an exception from the check leaves the apply
            // step and makes Define cancel the new object.
            module.CheckKind(kModuleKindTextFilter);
        }
        ApplyDescription(evaluator, node.Item(3), filter);
        return;
    }
    if (create) {
        TWDBModule& module = ModuleNamed(config, node.Item(1));
        if (kind == ok::WordGenerator) {
            static_cast<TWDBWordGenerator&>(object).SetModule(module);
            module.CheckKind(kModuleKindWordGenerator);
        } else {
            // Reached for every kind that is neither a text filter nor a word generator. The cast
            // is unchecked, so the caller must pass migrators only.
            static_cast<TWDBMigrator&>(object).SetModule(module);
            module.CheckKind(kModuleKindMigrator);
        }
    }
    ApplyDescription(evaluator, node.Item(2), object);
}

// ---- CREATE and ALTER of configuration objects ----

void DefineConfigObject(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node, bool create) {
    // CREATE and ALTER of the configuration kinds. All but ALTER DATABASE share one apply step and
    // differ only in the begin, end and cancel calls. The node's options hold the object kind, and
    // slot 0 holds the name.
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    const uint16_t id = create ? st::Create : st::Alter;
    Logged(session, DefinitionRequestCode(id, kind), [&] {
        TWDBDefinitionOperations& operations = session.DefinitionOperations();
        TWDBConfig& config = session.Config();
        const std::u16string name = NameOf(node, 0);
        if (kind == ok::Database && !create) {
            // The options go to a copy; the end step applies it, a failure discards it.
            TWDBDatabaseContainer& stored = operations.BeginAlterDatabase(name);
            // Declared outside the try block so that the catch block can hand it back. Cancel may
            // receive a null copy: that happens when MakeDatabaseCopy throws before the
            // assignment, and can happen when the end step has already taken the copy over.
            // BeginAlterDatabase stands before the try block for the same reason as begin in
            // Define.
            std::unique_ptr<TWDBDatabaseContainer> copy;
            try {
                copy = operations.MakeDatabaseCopy(stored);
                ApplyDatabaseOptions(evaluator, node, *copy);
                operations.EndAlterDatabase(stored, std::move(copy));
            } catch (...) {
                operations.CancelAlterDatabase(stored, std::move(copy));
                throw;
            }
            // Leaves only the lambda run by Logged. The shared path below would otherwise begin a
            // second alteration of the same database.
            return;
        }
        // The casts rely on the begin step returning an object of the class that ConfigKind names
        // for this kind; nothing checks it at run time. The database case serves CREATE only,
        // since ALTER DATABASE has returned above. Only modules and the objects built on them are
        // told whether this is a CREATE.
        auto apply = [&](TWDBConfigObject& object) {
            switch (kind) {
                case ok::Database:
                    ApplyDatabaseOptions(evaluator, node, static_cast<TWDBDatabaseContainer&>(object));
                    break;
                case ok::User:
                    ApplyUserOptions(evaluator, node, static_cast<TWDBUser&>(object));
                    break;
                case ok::Role:
                    ApplyRoleOptions(evaluator, node, static_cast<TWDBRole&>(object));
                    break;
                case ok::Job:
                    ApplyJobOptions(evaluator, config, node, static_cast<TWDBJob&>(object));
                    break;
                case ok::Store:
                    ApplyStoreOptions(evaluator, database.EngineSettings(), node,
                                      static_cast<TWDBStore&>(object));
                    break;
                case ok::Module:
                    ApplyModuleOptions(evaluator, operations, node,
                                       static_cast<TWDBModule&>(object), create);
                    break;
                default:
                    ApplyModuleUserOptions(evaluator, config, node, object, kind, create);
                    break;
            }
        };
        const TWDBConfigKind configKind = ConfigKind(kind);
        if (create) {
            Define([&]() -> TWDBConfigObject& { return operations.BeginCreate(configKind, name); },
                   apply, [&](TWDBConfigObject& object) { operations.EndCreate(object); },
                   [&](TWDBConfigObject& object) { operations.CancelCreate(object); });
        } else {
            Define([&]() -> TWDBConfigObject& { return operations.BeginAlter(configKind, name); },
                   apply, [&](TWDBConfigObject& object) { operations.EndAlter(object); },
                   [&](TWDBConfigObject& object) { operations.CancelAlter(object); });
        }
    });
}

// ---- CREATE and ALTER of indexes ----

void DefineIndex(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node, bool create) {
    // CREATE and ALTER of plain and text indexes. Slot 0 names the index and slot 1 its table.
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    Logged(session, DefinitionRequestCode(create ? st::Create : st::Alter, kind), [&] {
        TWDBCatalogDefinitionOperations& operations = database.CatalogDefinitions();
        TWDBConfig& config = session.Config();
        const std::u16string name = NameOf(node, 0);
        const std::u16string tableName = NameOf(node, 1);
        // Set by the begin step through its reference parameter and then used by the apply, end
        // and cancel steps. The lambdas must capture it by reference: a copy taken here would
        // still be null when they run. A begin step that throws ends the sequence, so the later
        // steps do not see the unset pointer.
        TWDBBaseTable* table = nullptr;
        Define(
            [&]() -> TWDBIndex& {
                return create ? operations.BeginCreateIndex(tableName, table, name,
                                                            kind == ok::TextIndex)
                              : operations.BeginAlterIndex(tableName, table, name);
            },
            [&](TWDBIndex& index) {
                // BeginAlterIndex, unlike BeginCreateIndex, is not told whether a text index is
                // meant. On ALTER the statement's kind therefore decides only here, by choosing
                // which options are read.
                if (kind == ok::TextIndex) {
                    ApplyTextIndexOptions(evaluator, config, node, *table, index);
                } else {
                    ApplyIndexOptions(evaluator, config, node, *table, index);
                }
            },
            [&](TWDBIndex& index) {
                if (create) {
                    operations.EndCreate(table, index);
                } else {
                    operations.EndAlter(table, index);
                }
            },
            [&](TWDBIndex& index) {
                if (create) {
                    operations.CancelCreate(table, index);
                } else {
                    operations.CancelAlter(table, index);
                }
            });
    });
}

// ---- CREATE and ALTER of views, functions, procedures, triggers ----

void DefineSchemaObject(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node, bool create) {
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    Logged(session, DefinitionRequestCode(create ? st::Create : st::Alter, kind), [&] {
        TWDBCatalogDefinitionOperations& operations = database.CatalogDefinitions();
        // A routine's name is that of its definition node; a trigger's table is slot 2.
        const std::u16string name = NameOf(node, 0);
        // Only the trigger calls receive this pointer in the begin step. For views, functions and
        // procedures it stays null and is passed as null to the end and cancel steps, so those
        // must accept a null table.
        TWDBBaseTable* table = nullptr;
        Define(
            [&]() -> TWDBConfigObject& {
                switch (kind) {
                    case ok::View:
                        return create ? operations.BeginCreateView(name)
                                      : operations.BeginAlterView(name);
                    case ok::Function:
                        return create ? operations.BeginCreateFunction(name)
                                      : operations.BeginAlterFunction(name);
                    case ok::Procedure:
                        return create ? operations.BeginCreateProcedure(name)
                                      : operations.BeginAlterProcedure(name);
                    // Whatever is not a view, function or procedure is handled as a trigger, here
                    // and in the apply step. The two switches must agree, because the apply step
                    // casts the object to the class chosen here.
                    default:
                        return create ? operations.BeginCreateTrigger(NameOf(node, 2), table, name)
                                      : operations.BeginAlterTrigger(NameOf(node, 2), table, name);
                }
            },
            [&](TWDBConfigObject& object) {
                switch (kind) {
                    case ok::View:
                        ApplyViewOptions(evaluator, node, static_cast<TWDBView&>(object));
                        break;
                    case ok::Function:
                    case ok::Procedure:
                        ApplyRoutineOptions(evaluator, node, static_cast<TWDBRoutine&>(object));
                        break;
                    default: {
                        auto& trigger = static_cast<TWDBTrigger&>(object);
                        const int32_t position =
                            ApplyTriggerOptions(evaluator, node, *table, trigger);
                        // A negative position means that the trigger is not to be moved, while 0
                        // is a real position and does move it. The move is part of the apply step,
                        // so it happens before the end step and a failure in it cancels the whole
                        // definition.
                        if (position >= 0) {
                            operations.MoveTrigger(trigger, position);
                        }
                        break;
                    }
                }
            },
            [&](TWDBConfigObject& object) {
                if (create) {
                    operations.EndCreate(table, object);
                } else {
                    operations.EndAlter(table, object);
                }
            },
            [&](TWDBConfigObject& object) {
                if (create) {
                    operations.CancelCreate(table, object);
                } else {
                    operations.CancelAlter(table, object);
                }
            });
    });
}

// ---- DROP and RENAME ----

void DropObject(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node) {
    // DROP for catalog and configuration objects alike. Catalog kinds return from the switch; the
    // rest fall through to the session's operations. The table's name is in slot 1 for an index
    // but in slot 2 for a trigger.
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    Logged(session, DefinitionRequestCode(st::Drop, kind), [&] {
        const std::u16string name = NameOf(node, 0);
        switch (kind) {
            case ok::Table: database.CatalogDefinitions().DropTable(name); return;
            case ok::View: database.CatalogDefinitions().DropView(name); return;
            case ok::Function: database.CatalogDefinitions().DropFunction(name); return;
            case ok::Procedure: database.CatalogDefinitions().DropProcedure(name); return;
            case ok::Index:
                database.CatalogDefinitions().DropIndex(NameOf(node, 1), name);
                return;
            case ok::Trigger:
                database.CatalogDefinitions().DropTrigger(NameOf(node, 2), name);
                return;
            default: break;
        }
        // For a database or store, the mere presence of an item in slot 1 asks to keep the
        // contents; its value is not read. A node with one item gives false, as does a null second
        // item. For other kinds the flag is false whatever the slots hold.
        const bool keepContents = (kind == ok::Database || kind == ok::Store) &&
                                  node.ItemCount() > 1 && node.Item(1) != nullptr;
        session.DefinitionOperations().Drop(ConfigKind(kind), name, keepContents);
    });
}

// The slot of the new name depends on what else the statement has to name. It is slot 1 for most
// kinds, slot 2 for an index, whose table takes slot 1, and slot 3 for a trigger, whose table is
// in slot 2. An absent new name arrives as an empty string, so refusing it is left to the
// operations.
void RenameObject(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node) {
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    Logged(session, DefinitionRequestCode(st::Rename, kind), [&] {
        const std::u16string name = NameOf(node, 0);
        switch (kind) {
            case ok::Table:
                database.CatalogDefinitions().RenameTable(name, NameOf(node, 1));
                return;
            case ok::View:
                database.CatalogDefinitions().RenameView(name, NameOf(node, 1));
                return;
            case ok::Function:
                database.CatalogDefinitions().RenameFunction(name, NameOf(node, 1));
                return;
            case ok::Procedure:
                database.CatalogDefinitions().RenameProcedure(name, NameOf(node, 1));
                return;
            case ok::Index:
                database.CatalogDefinitions().RenameIndex(NameOf(node, 1), name, NameOf(node, 2));
                return;
            case ok::Trigger:
                database.CatalogDefinitions().RenameTrigger(NameOf(node, 2), name,
                                                            NameOf(node, 3));
                return;
            default: break;
        }
        session.DefinitionOperations().Rename(ConfigKind(kind), name, NameOf(node, 1));
    });
}

// ---- ENABLE, DISABLE, RESET ----

void SwitchObject(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node, bool enable) {
    // ENABLE and DISABLE for triggers and jobs. Any kind but a trigger is treated as a job, so
    // entries may be installed for these two kinds only.
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    const int32_t kind = node.Options();
    Logged(session, DefinitionRequestCode(enable ? st::Enable : st::Disable, kind), [&] {
        const std::u16string name = NameOf(node, 0);
        if (kind == ok::Trigger) {
            TWDBCatalogDefinitionOperations& operations = database.CatalogDefinitions();
            if (enable) {
                operations.EnableTrigger(NameOf(node, 2), name);
            } else {
                operations.DisableTrigger(NameOf(node, 2), name);
            }
            return;
        }
        TWDBDefinitionOperations& operations = session.DefinitionOperations();
        // Tests the item and not the name: a statement without a job name means all jobs, whereas
        // an item with an empty name is still looked up as a single job. NameOf returns an empty
        // string in both cases and could not tell them apart.
        const bool all = node.Item(0) == nullptr;
        if (enable) {
            all ? operations.EnableJobs() : operations.EnableJob(name);
        } else {
            all ? operations.DisableJobs() : operations.DisableJob(name);
        }
        // Comes after the switch so that the jobs table is invalidated once the new state is set.
        // If switching throws, this is skipped.
        operations.InvalidateJobsTable();
    });
}

// Needs neither the node's options nor a switch, as the entry exists for jobs only; the logged
// code is therefore always 98.
void ResetJob(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node) {
    TWDBExecutionDatabase& database = ContextDatabase(evaluator);
    TWDBExecutionSession& session = database.Session();
    Logged(session, DefinitionRequestCode(st::Reset, ok::Job),
           [&] { session.DefinitionOperations().ResetJob(NameOf(node, 0)); });
}

}  // namespace

// Returns the code a statement on an object kind is logged under, or 0 when the pair has none.
// ENABLE of a trigger gives 155, RESET of a trigger gives 0, and DROP of a text index finds its
// row and gives 142. Each kind has one row, so the first match decides.
int32_t DefinitionRequestCode(uint16_t statementId, int32_t kind) {
    switch (statementId) {
        case st::Enable: return kind == ok::Trigger ? 155 : kind == ok::Job ? 96 : 0;
        case st::Disable: return kind == ok::Trigger ? 156 : kind == ok::Job ? 97 : 0;
        case st::Reset: return kind == ok::Job ? 98 : 0;
        default: break;
    }
    for (const TRequestCodes& codes : kRequestCodes) {
        if (codes.Kind != kind) {
            continue;
        }
        switch (statementId) {
            case st::Create: return codes.Create;
            case st::Alter: return codes.Alter;
            case st::Drop: return codes.Drop;
            case st::Rename: return codes.Rename;
            default: return 0;
        }
    }
    return 0;
}

// A plain handler function as a callable type that install can rebuild.
template <auto Handler>
struct TRun {
    // The handler is a template argument and so part of the type, not a stored pointer. That
    // leaves TRun empty, and a default-constructed object still knows which function to call.
    void operator()(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node) const {
        Handler(evaluator, node);
    }
};

// Fills the entries for all pairs of statement and kind handled here. Entries not set keep
// whatever the table held before.
void InstallDefinitionHandlers(TWDBStatementHandlerTable& table) {
    // handler: a callable of (evaluator, node) that keeps no state; the entry answers null.
    auto install = [&](uint16_t base, int32_t kind, auto handler) {
        using THandler = decltype(handler);
        // The entry below captures nothing and creates a fresh THandler on every call, so the
        // object passed to install is used for its type alone. A lambda that captured a value,
        // such as a create flag, would lose it; the assertion stops that at compile time. This is
        // why CREATE and ALTER use separate lambdas with a literal true or false.
        static_assert(std::is_empty_v<THandler>, "a handler table entry keeps no state");
        table.Set(static_cast<uint16_t>(base + kind),
                  [](TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) -> TWDBExprToken* {
                      // The node is dereferenced without a test, so the dispatcher must pass the
                      // statement's node and not null.
                      THandler{}(evaluator, *node);
                      return nullptr;
                  });
    };
    for (int32_t kind : kConfigKinds) {
        install(kCreateBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineConfigObject(e, n, true);
        });
        install(kAlterBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineConfigObject(e, n, false);
        });
        install(kDropBase, kind, TRun<DropObject>{});
        install(kRenameBase, kind, TRun<RenameObject>{});
    }
    // Text indexes have entries for CREATE and ALTER only, because just these read different
    // options. Their DROP and RENAME have no entry of their own; the loop over the catalog kinds
    // below covers ok::Index alone.
    for (int32_t kind : {ok::Index, ok::TextIndex}) {
        install(kCreateBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineIndex(e, n, true);
        });
        install(kAlterBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineIndex(e, n, false);
        });
    }
    for (int32_t kind : {ok::View, ok::Function, ok::Procedure, ok::Trigger}) {
        install(kCreateBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineSchemaObject(e, n, true);
        });
        install(kAlterBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            DefineSchemaObject(e, n, false);
        });
    }
    // Tables appear here but not in the CREATE and ALTER loops above, so this function gives them
    // DROP and RENAME only. Adding ok::TextIndex would also require cases in DropObject and
    // RenameObject, where it would otherwise pass the switch and be taken for a migrator.
    for (int32_t kind : {ok::Table, ok::View, ok::Function, ok::Procedure, ok::Index, ok::Trigger}) {
        install(kDropBase, kind, TRun<DropObject>{});
        install(kRenameBase, kind, TRun<RenameObject>{});
    }
    for (int32_t kind : {ok::Trigger, ok::Job}) {
        install(kEnableBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            SwitchObject(e, n, true);
        });
        install(kDisableBase, kind, [](TWDBLocalExprEvaluator& e, TWDBExprToken& n) {
            SwitchObject(e, n, false);
        });
    }
    install(kResetBase, ok::Job, TRun<ResetJob>{});
}

}  // namespace wrendb
