/*
 * Registers one handler for each of the six backup and publishing statements. A handler hands Run
 * a body that reads the statement's slots, calls the matching administration operation and returns
 * the log text; Run executes the body inside Logged and writes that text as an information record.
 * Because the text is returned only after the operation, an exception skips the information
 * record. Slot numbers differ between statements, so each body reads its own layout.
 */
#include "engines/wrendb/execution/wdb_backup_handlers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engines/wrendb/execution/wdb_admin_handlers.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

using namespace admin_handlers;

namespace {

// The initial text in TCompression spells out the same number, so the two have to change together.
constexpr int32_t kDefaultCompression = 6;
constexpr int32_t kInformation = 0;

// The views point at string literals, so they stay valid after the return.
std::u16string_view YesNo(bool value) { return value ? u"Yes" : u"No"; }

// The TABLES slot: its names (empty: all tables) and their log text.
struct TTables {
    std::vector<std::u16string> Names;
    std::u16string Text;

    // Turns the list into both forms a handler needs, so that the call and its record describe the
    // same tables. Names A and B give the text "A, B"; a missing clause gives "All Tables".
    explicit TTables(TWDBExprToken* list) : Names(NamesOf(list)) {
        if (list == nullptr) {
            Text = u"All Tables";
            return;
        }
        for (const std::u16string& name : Names) {
            // Testing the text built so far places the comma between names, with none before the
            // first or after the last.
            if (!Text.empty()) {
                Text += u", ";
            }
            Text += name;
        }
    }
};

// COMPRESSION: the value passed and the text logged.
struct TCompression {
    int32_t Value = kDefaultCompression;
    std::u16string Text = u"6";

    // Without the clause both members keep their initial values, so 6 is passed and "6" is logged.
    // With it, the number for the operation and the text for the record are read from the same
    // node.
    TCompression(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
        if (node != nullptr) {
            Value = IntegerOf(evaluator, node, kDefaultCompression);
            Text = TextOf(evaluator, node);
        }
    }
};

// Runs the statement: body calls the session's operation and answers the log text, which is
// written as an information record once the operation returned.
void Run(TWDBLocalExprEvaluator& evaluator, int32_t requestCode,
         const std::function<std::u16string(TWDBAdministrationOperations&)>& body) {
    TWDBExecutionSession& session = Database(evaluator).Session();
    // The body and this lambda capture by reference, down to the handler's own parameters, so they
    // have to run before Run returns and must not be stored.
    Logged(session, requestCode, [&] {
        const std::u16string text = body(session.AdministrationOperations());
        session.LogEvent(kInformation, requestCode, text, 0);
    });
}

}  // namespace

void InstallBackupHandlers(TWDBStatementHandlerTable& table) {
    // The helper refers to the table only during this call. The handlers given to it capture
    // nothing and take the evaluator and statement node as parameters, so they can outlive it.
    auto install = [&table](uint16_t id, auto run) { Install(table, id, run); };

    // Slots: database, backup, store, TABLES, DESCRIPTION, COMPRESSION, INCLUDE CATALOG, ONLY,
    // EXCLUDE PUBLISHED UPDATES.
    install(st::Backup, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestBackupDatabase, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 3));
            // Description and compression are read before the operation starts, so an error in
            // evaluating either one ends the statement with no backup begun.
            const std::u16string description = TextOf(*e, Slot(n, 4));
            const TCompression compression(*e, Slot(n, 5));
            const bool catalog = Present(n, 6);
            // The clause is negated for the operation but logged as written: when it is present,
            // the last argument is false and the record says Yes.
            const bool excludePublished = Present(n, 8);
            ops.BackupDatabase(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                               tables.Names, description, compression.Value, catalog,
                               Present(n, 7), !excludePublished);
            // The values fill the placeholders by position, so a new field needs its marker and
            // its value at the same place in both lists.
            return FormatText(u"Database: %s Backup Name: %s Destination: %s Tables: %s "
                              u"Description: %s Compression: %s Catalog Included: %s "
                              u"Published Updates Excluded: %s",
                              {NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                               tables.Text, description, compression.Text, YesNo(catalog),
                               YesNo(excludePublished)});
        });
    });
    // Slots: database, backup, store, TABLES, INCLUDE CATALOG, ONLY, RESET PUBLISHED TABLES.
    install(st::Restore, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestRestoreDatabase, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 3));
            // RESTORE has no description or compression slot, so INCLUDE CATALOG is slot 4 here
            // where BACKUP has it in slot 6.
            const bool catalog = Present(n, 4);
            // Unlike the exclusion clause of BACKUP, this flag reaches both the operation and the
            // record without being negated.
            const bool reset = Present(n, 6);
            ops.RestoreDatabase(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                                tables.Names, catalog, Present(n, 5), reset);
            return FormatText(u"Database: %s Backup Name: %s Destination: %s Tables: %s "
                              u"Catalog Included: %s Published Tables Reset: %s",
                              {NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                               tables.Text, YesNo(catalog), YesNo(reset)});
        });
    });
    // Slots: database, TABLES, BY (options 0 column, 1 row).
    install(st::Publish, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestPublishDatabase, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 1));
            TWDBExprToken* by = Slot(n, 2);
            // Publishing by column is the fallback: a missing BY clause and any option other than
            // kPublishByRow both select it.
            ops.PublishDatabase(NameOf(Slot(n, 0)), tables.Names,
                                by != nullptr && by->Options() == kPublishByRow ? kPublishByRow
                                                                               : kPublishByColumn);
            return FormatText(u"Database: %s Tables: %s", {NameOf(Slot(n, 0)), tables.Text});
        });
    });
    // Slots: database, TABLES. There is no BY clause, so the operation takes only the names.
    install(st::Unpublish, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestUnpublishDatabase, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 1));
            ops.UnpublishDatabase(NameOf(Slot(n, 0)), tables.Names);
            return FormatText(u"Database: %s Tables: %s", {NameOf(Slot(n, 0)), tables.Text});
        });
    });
    // Slots: database, updates name, store, TABLES, DESCRIPTION, COMPRESSION, IF NOT EMPTY.
    install(st::SaveUpdates, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestSaveDatabaseUpdates, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 3));
            const std::u16string description = TextOf(*e, Slot(n, 4));
            const TCompression compression(*e, Slot(n, 5));
            // Slots 0 to 5 match those of BACKUP, but slot 6 is IF NOT EMPTY here. It goes
            // straight into the call, and the record is written whenever the call returns.
            ops.SaveUpdates(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                            tables.Names, description, compression.Value, Present(n, 6));
            return FormatText(u"Database: %s Updates Name: %s Destination: %s Tables: %s "
                              u"Description: %s Compression: %s",
                              {NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                               tables.Text, description, compression.Text});
        });
    });
    // Slots: database, updates name, store, TABLES, IGNORE MISSING UPDATES.
    install(st::LoadUpdates, [](TWDBLocalExprEvaluator* e, TWDBExprToken* n) {
        Run(*e, kRequestLoadDatabaseUpdates, [&](TWDBAdministrationOperations& ops) {
            const TTables tables(Slot(n, 3));
            // IGNORE MISSING UPDATES is slot 4, the place DESCRIPTION has in SAVE UPDATES, so slot
            // numbers cannot be carried over between the two handlers.
            ops.LoadUpdates(NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                            tables.Names, Present(n, 4));
            return FormatText(u"Database: %s Updates Name: %s Destination: %s Tables: %s",
                              {NameOf(Slot(n, 0)), NameOf(Slot(n, 1)), NameOf(Slot(n, 2)),
                               tables.Text});
        });
    });
}

}  // namespace wrendb
