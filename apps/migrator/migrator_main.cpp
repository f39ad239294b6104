/*
 * Turns the command line into one migration run and its exit code. MigratorMain separates the
 * assume flags from the positional arguments, starts the engine's unit and calls RunStages inside
 * the try block whose handlers choose the code for a failure. RunStages puts back an interrupted
 * visit, opens the old database, upgrades its tables and closes it again. A run whose upgrades
 * succeed ends with NotBuiltYet.
 */
#include "apps/migrator/migrator_main.h"

#include "apps/migrator/data_module.h"
#include "apps/migrator/migrator_errors.h"
#include "apps/migrator/program_arguments.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/upgrade_version11.h"
#include "apps/migrator/visit_checkpoint.h"
#include "engines/tarn/components/tarn_engine.h"
#include "platform/text/unicode.h"
#include "platform/ui/console.h"
#include "platform/ui/dialogs.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

namespace ui = platform::ui;

constexpr std::string_view kStopLine =
    "QVNMigrator: conversion into WrenDB not built yet; nothing further changed\n";

void WriteLine(std::u16string_view text) {
    ui::CurrentConsole().Write(
        "QVNMigrator: " +
        platform::text::Utf16ToUtf8(text, platform::text::ConversionMode::Replacing) + "\n");
}

// Closes the database before the session it was opened in; both the failed and the successful
// upgrade come through here.
void CloseOldDatabase(TdataMod& dataMod) {
    dataMod.dbMain().Close();
    dataMod.SessionMain().Close();
}

// The stages after start-up; returns the exit code.
int RunStages(TfrmSplash& splash) {
    TdataMod dataMod(splash);
    // A visit of an earlier run that was killed is put back before anything opens a table.
    TVisitCheckpoint checkpoint(platform::text::Utf16ToUtf8(
        dataMod.DataDirectory(), platform::text::ConversionMode::Replacing));
    if (const std::optional<std::u16string> visit = checkpoint.RecoverAtStart()) {
        WriteLine(u"the interrupted upgrade of " + *visit + u" was put back as before it");
    }
    // The old database must be open for any stage to work on it.
    if (!dataMod.OpenSession()) {
        return int(TMigratorExit::StageFailed);
    }
    // Only EUpgradeFailed is handled here, while the old database can still be closed explicitly.
    // Other exceptions unwind dataMod and reach the handlers in MigratorMain.
    try {
        UpgradeTablesToVersion10(dataMod, splash);
    } catch (const EUpgradeFailed& e) {
        CloseOldDatabase(dataMod);
        WriteLine(e.Message());
        return int(TMigratorExit::StageFailed);
    }
    // The conversion into WrenDB is not part of this build: stop before it with the old
    // database closed.
    CloseOldDatabase(dataMod);
    ui::CurrentConsole().Write(kStopLine);
    return int(TMigratorExit::NotBuiltYet);
}

}  // namespace

int MigratorMain(const std::vector<std::string>& arguments) {
    std::vector<std::string> positional;
    // Index 0 is kept even if it looks like a flag, so the program name stays first:
    // {"QVNMigrator", "--assume-yes", "data"} leaves {"QVNMigrator", "data"}.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0 && arguments[i] == "--assume-yes") {
            ui::SetAssumedAnswer(ui::TModalResult::mrYes);
        } else if (i > 0 && arguments[i] == "--assume-no") {
            ui::SetAssumedAnswer(ui::TModalResult::mrNo);
        } else {
            positional.push_back(arguments[i]);
        }
    }
    SetProgramArguments(std::move(positional));

    TCustomResourceStrings strings(TProductProgram::QVNMigrator);
    tarn::InitializeTarnComponents();
    int code = int(TMigratorExit::StageFailed);
    try {
        TfrmSplash splash;
        code = RunStages(splash);
    } catch (const EWrongUse& e) {
        WriteLine(e.Message());
        code = int(TMigratorExit::WrongUse);
    } catch (const ui::ENoTerminal& e) {
        WriteLine(e.Message());
        code = int(TMigratorExit::WrongUse);
    } catch (const platform::Exception& e) {
        ui::MessageDlg(e.Message(), ui::TMsgDlgType::mtError, {ui::TMsgDlgBtn::mbOK});
        code = int(TMigratorExit::StageFailed);
    }
    // Runs after the try block, so the splash and the data module are already destroyed when the
    // engine's unit is finished.
    tarn::FinalizeTarnComponents();
    return code;
}

}  // namespace qvn
