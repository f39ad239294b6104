// Execution of a prepared query: the frame (nested queries first, timing, plan header and
// footer), the transaction statements and the definition and maintenance statements, each one
// cursor operation on the target table with the statement's callbacks forwarded.
//
// A statement skipped by IF EXISTS or IF NOT EXISTS raises nothing; every other condition is the
// cursor operation's own error, passed on unchanged. Cursors opened here are closed on every
// path out. After an error no time and no footer is written.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/query_statement.h"
#include "engines/tarn/sql/sql_file_names.h"
#include "platform/rtl/float_text.h"

namespace tarn {

namespace {

// Everything below 33 goes, so trailing blanks are removed along with line ends and tabs. The
// unsigned cast keeps bytes from 128 up, which as signed characters would be negative and be
// trimmed too.
std::string TrimRightControls(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) {
        s.pop_back();
    }
    return s;
}

// Word-wraps a plan text at 80 columns with CR LF, breaking after a line feed, carriage return,
// blank, comma or hyphen.
std::string WrapPlanText(const std::string& text) {
    constexpr size_t kWidth = 80;
    std::string out;
    size_t lineStart = 0;
    size_t lastBreak = std::string::npos;
    std::string line;
    // The line is split as soon as it exceeds 80 characters and has a break behind it. If its 78th
    // character is a blank, lastBreak is 78; at character 81 the first 77 are written without the
    // blank and the last 3 begin the next line. Text without a break point runs on past 80.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        line += c;
        // Line ends in the text are kept and start a fresh count. In a CR LF pair the CR ends the
        // line and the LF is passed through as a line of its own.
        if (c == '\n' || c == '\r') {
            out += line;
            line.clear();
            lastBreak = std::string::npos;
            continue;
        }
        if (c == ' ' || c == ',' || c == '-') {
            lastBreak = line.size();
        }
        // Requiring lastBreak to lie before the end postpones the split when character 81 is
        // itself a break. The next character then splits after it, so a comma in that place stays
        // on the line.
        if (line.size() > kWidth && lastBreak != std::string::npos && lastBreak < line.size()) {
            std::string head = line.substr(0, lastBreak);
            while (!head.empty() && head.back() == ' ') {
                head.pop_back();
            }
            out += head + "\r\n";
            line = line.substr(lastBreak);
            while (!line.empty() && line.front() == ' ') {
                line.erase(line.begin());
            }
            // lastBreak was the latest break in the line, so the rest carried over holds none and
            // the search starts again.
            lastBreak = std::string::npos;
        }
    }
    (void)lineStart;
    return out + line;
}

}  // namespace

// All plan output passes through here, which keeps wrapping and the PlanWanted test in one place.
// One call adds one entry, even when wrapping turns it into several lines.
void TDataQuery::AddPlanLine(const std::string& text) {
    if (!PlanWanted()) {
        return;
    }
    FStatement->PlanText().push_back(WrapPlanText(text));
}

void TDataQuery::WritePlanHeader() {
    if (!PlanWanted()) {
        return;
    }
    const std::string equals(80, '=');
    const std::string hyphens(80, '-');
    // The outermost query prints the full text under a double rule. Sub-queries and the members of
    // a set operation print just their own part under hyphens, inside the section that the outer
    // query opened.
    if (FSubQueryKind == sqNone && FSetOperation == soNone) {
        // The statement as written, with every password masked.
        std::string text = Parser().GetText();
        auto spans = FStatement->SecretSpans();
        std::sort(spans.begin(), spans.end());
        // Replacing from the back keeps the earlier offsets valid, because the mask is 10
        // characters long whatever it replaces. With spans at 10 (5 long) and 40, masking the
        // first one first would move the second to 45.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            if (it->first + it->second <= text.size()) {
                text.replace(it->first, it->second, "'********'");
            }
        }
        AddPlanLine(equals);
        AddPlanLine("SQL statement (Executed with 4.28 Build 6)");
        AddPlanLine(equals);
        AddPlanLine("");
        AddPlanLine(TrimRightControls(text));
        AddPlanLine("");
    } else {
        std::string title = FSubQueryKind != sqNone ? std::string("Sub-query")
                                                    : SetOperationText(FSetOperation) + " query";
        AddPlanLine(hyphens);
        AddPlanLine(title);
        AddPlanLine(hyphens);
        AddPlanLine("");
        AddPlanLine(TrimRightControls(FStatementText));
        AddPlanLine("");
    }
}

// Prints FRowsAffected and FExecutionTime, so Execute must have set both before the call. Nested
// queries close their section with a rule and give no totals.
void TDataQuery::WritePlanFooter() {
    if (!PlanWanted()) {
        return;
    }
    if (FSubQueryKind == sqNone && FSetOperation == soNone) {
        AddPlanLine(std::string(80, '='));
        AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " +
                    WideToAnsi(platform::FloatToStr(FExecutionTime)) + " seconds");
        AddPlanLine(std::string(80, '='));
    } else {
        AddPlanLine(std::string(80, '-'));
        AddPlanLine("");
    }
}

// Runs the nested queries, then dispatches on FStatementKind, then records the time. Exceptions
// pass straight through, leaving time and footer unwritten. A false result comes from
// ExecuteSelect, either this query's own or that of a nested query; the other statements complete
// or raise.
[[gnu::hot]] bool TDataQuery::Execute(TDataCursor*& resultCursor) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool planWanted = PlanWanted();
    if (planWanted) {
        // The header comes before the nested queries so that their sections appear below it in the
        // plan.
        WritePlanHeader();
    }
    // Nested queries run first because the outer statement builds on their results. Their cursors
    // are not handed to the caller, and one that returns false ends this query at once, before its
    // own statement starts.
    for (auto& q : FSubQueries) {
        TDataCursor* ignored = nullptr;
        if (!q->Execute(ignored)) {
            return false;
        }
    }
    for (auto& q : FSetQueries) {
        TDataCursor* ignored = nullptr;
        if (!q->Execute(ignored)) {
            return false;
        }
    }
    resultCursor = nullptr;
    bool complete = true;
    switch (FStatementKind) {
        case skSelect:
            complete = ExecuteSelect(resultCursor);
            break;
        case skInsert:
            // A sub-query is what tells INSERT ... SELECT from INSERT ... VALUES, since both have
            // the same statement kind.
            if (FSubQueries.empty()) {
                ExecuteInsertValues();
            } else {
                WriteTablesInvolved();
                ExecuteInsertSelect();
            }
            break;
        case skUpdate:
            ExecuteUpdate();
            break;
        case skDelete:
            ExecuteDelete();
            break;
        case skCreateTable:
            ExecuteCreateTable();
            break;
        case skAlterTable:
            ExecuteAlterTable();
            break;
        case skEmptyTable:
            ExecuteEmptyTable();
            break;
        case skOptimizeTable:
            ExecuteOptimizeTable();
            break;
        case skExportTable:
            ExecuteExportTable();
            break;
        case skImportTable:
            ExecuteImportTable();
            break;
        case skVerifyTable:
            ExecuteVerifyTable();
            break;
        case skRepairTable:
            ExecuteRepairTable();
            break;
        case skUpgradeTable:
            ExecuteUpgradeTable();
            break;
        case skDropTable:
            ExecuteDropTable();
            break;
        case skRenameTable:
            ExecuteRenameTable();
            break;
        case skCreateIndex:
            ExecuteCreateIndex();
            break;
        case skDropIndex:
            ExecuteDropIndex();
            break;
        case skStartTransaction:
        case skRollback:
        case skCommit:
            ExecuteTransaction();
            break;
        default:
            RaiseExecError("statement not supported yet");
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Milliseconds become seconds, so 1500 gives 1.5 and anything under one millisecond gives 0.
    // The span starts before the header and therefore includes the nested queries.
    FExecutionTime = ms > 0 ? static_cast<double>(ms) / 1000.0 : 0.0;
    if (planWanted) {
        WritePlanFooter();
    }
    return complete;
}

// --- Transactions --------------------------------------------------------------------------------

void TDataQuery::ExecuteTransaction() {
    // Checks the database's state before acting, so that a second START TRANSACTION, or a COMMIT
    // or ROLLBACK without one, gets a message naming the database.
    TDataDirectory* database = Directory();
    const std::string name = database->GetDatabaseName();
    if (FStatementKind == skStartTransaction) {
        if (database->InTransaction()) {
            RaiseExecError("Transaction already in progress for " + name + " database");
        }
        // Without a WITH clause an empty list is passed in place of the missing one.
        database->StartTrans(false, FTransactionTables ? *FTransactionTables : TStringList{});
        return;
    }
    if (!database->InTransaction()) {
        RaiseExecError("No transaction in progress for " + name + " database");
    }
    if (FStatementKind == skRollback) {
        database->RollbackTrans(false);
    } else {
        database->CommitTrans(FCommitFlush, true, false);
    }
}

// --- Callbacks -----------------------------------------------------------------------------------

void TDataQuery::ForwardProgress(void* query, uint16_t percent) {
    // The cursor knows these static functions only as a function pointer and an untyped argument.
    // The cast is valid because InstallCallbacks registers this, a TDataQuery, as that argument.
    // The query itself must outlive the cursor's calls.
    static_cast<TDataQuery*>(query)->FStatement->DoProgress(percent);
}

void TDataQuery::ForwardStepProgress(void* query, const std::string& step, uint16_t percent) {
    static_cast<TDataQuery*>(query)->FStatement->DoStepProgress(step, percent);
}

void TDataQuery::ForwardDataLost(void* query, int32_t cause, const std::string& context,
                                 bool& continueOn, bool& stopAsking) {
    // continueOn and stopAsking are references, so the answers given by the statement's handler
    // travel back to the cursor operation that is waiting for them.
    static_cast<TDataQuery*>(query)->FStatement->DoDataLost(static_cast<uint8_t>(cause), context,
                                                            continueOn, stopAsking);
}

void TDataQuery::ForwardLog(void* query, const std::string& text) {
    static_cast<TDataQuery*>(query)->FStatement->DoLog(text);
}

// Each operation asks for the callbacks it needs, and those not asked for are left as they were on
// the cursor. It works on FResultCursor, which must exist by then.
void TDataQuery::InstallCallbacks(bool progress, bool stepProgress, bool dataLost, bool log) {
    TDataCursor& c = *FResultCursor;
    if (progress) {
        c.SetProgressCallback(this, &ForwardProgress);
    }
    if (stepProgress) {
        c.SetStepProgressCallback(this, &ForwardStepProgress);
    }
    if (dataLost) {
        c.SetDataLostCallback(this, &ForwardDataLost);
    }
    if (log) {
        c.SetLogCallback(this, &ForwardLog);
    }
}

// --- Definition statements -----------------------------------------------------------------------

bool TDataQuery::SkippedByIfExists() const {
    // The directory is asked only when IF EXISTS was written. Without it the result is false and a
    // missing table surfaces as the cursor operation's own error.
    return FIfExists && !FResultDirectory->TableExists(FResultCursor->TableName(), false, false);
}

TCreateTableDef TDataQuery::MakeTableDef() const {
    TCreateTableDef def;
    def.Fields = FFieldDescs;
    // Index descriptors keep their slot numbers. The text index goes into the last slot after this
    // loop, so it replaces whatever the loop copied there.
    for (size_t i = 0; i < FIndexDescs.size(); ++i) {
        def.Indexes[i] = FIndexDescs[i];
    }
    def.Indexes[kIndexSlots - 1] = FTextIndexDesc;
    def.SecondaryCount = FIndexDescCount;
    def.LocaleID = FLocaleID;
    def.UserMajor = FUserMajorVersion;
    def.UserMinor = FUserMinorVersion;
    def.Description = FDescription;
    def.IndexPageSize = FIndexPageSize;
    def.BlobBlockSize = FBlobBlockSize;
    // A value of -1, not given, turns into 4294967295 in this cast. ExecuteAlterTable passes it on
    // like that, while ExecuteCreateTable overwrites it.
    def.LastAutoInc = static_cast<uint32_t>(FLastAutoInc);
    // Giving any one of the three text settings passes on all three, so the two not written are
    // sent with the values this query holds for them.
    def.UseStopWords = FStopWordsGiven || FSpaceCharsGiven || FIncludeCharsGiven;
    if (def.UseStopWords) {
        def.StopWords = FStopWords;
        def.SpaceChars = FSpaceChars;
        def.IncludeChars = FIncludeChars;
    }
    def.Encrypted = FEncrypted;
    def.Password = FPassword;
    return def;
}

void TDataQuery::ExecuteCreateTable() {
    TDataCursor& c = *FResultCursor;
    // Tested before the cursor is touched, so a skipped statement leaves its settings as they
    // were.
    if (FIfNotExists && FResultDirectory->TableExists(c.TableName(), false, false)) {
        return;
    }
    c.SetExclusive(true);
    c.SetQueryResult(false);
    TCreateTableDef def = MakeTableDef();
    // A new table has no earlier value to keep, so a missing LAST AUTOINC becomes 0 instead of the
    // marker that MakeTableDef produced.
    def.LastAutoInc = FLastAutoInc < 0 ? 0 : static_cast<uint32_t>(FLastAutoInc);
    // A new table takes its character sets even without stop words.
    def.SpaceChars = FSpaceChars;
    def.IncludeChars = FIncludeChars;
    c.CreateTable(std::move(def));
}

void TDataQuery::ExecuteAlterTable() {
    TDataCursor& c = *FResultCursor;
    // A statement that changes nothing returns here, before exclusive use is asked for.
    if (!FAlterChanged || SkippedByIfExists()) {
        return;
    }
    c.SetExclusive(true);
    c.SetQueryResult(false);
    InstallCallbacks(true, false, true, false);
    // LastAutoInc -1 (not given) keeps the table's value.
    TCreateTableDef def = MakeTableDef();
    c.AlterTable(std::move(def), FNoBackup);
}

void TDataQuery::ExecuteCreateIndex() {
    TDataCursor& c = *FResultCursor;
    // The closer is set up before the first open, so the early return below and an exception from
    // any later call both leave the cursor closed.
    TCursorCloser closer(&c);
    c.SetQueryResult(false);
    // The first open is shared, so the existence check does not need exclusive use. Only when the
    // index has to be built is the cursor closed and opened again exclusively.
    c.OpenCursor(false);
    if (FIfNotExists && c.IndexExists(FIndexDescs[FIndexDescCount].Name)) {
        return;
    }
    c.CloseCursor();
    c.OpenCursor(true);
    InstallCallbacks(true, false, true, false);
    // Preparation leaves the new index in the slot numbered FIndexDescCount, the same one whose
    // name was checked above.
    c.AddSecondaryIndex(FIndexDescs[FIndexDescCount], false);
}

// --- Whole-table statements
// -----------------------------------------------------------------------

void TDataQuery::ExecuteEmptyTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    TCursorCloser closer(&c);
    c.OpenCursor(true);
    // The rows must be counted before EmptyTable, as they are gone afterwards.
    FRowsAffected = static_cast<int32_t>(c.GetRecordCount());
    c.EmptyTable();
}

void TDataQuery::ExecuteOptimizeTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    // The cursor is not opened here; exclusive use is set on it and OptimizeTable does the rest,
    // returning the number of rows affected.
    c.SetExclusive(true);
    InstallCallbacks(true, false, false, false);
    FRowsAffected = c.OptimizeTable(FIndexName, FNoBackup, false);
}

// Gives export and import their column list. The cursor must be open, and the pointers lead to its
// own descriptors, so they must not be kept beyond it. Named columns come in the order written,
// repeats included.
std::vector<const TFieldDescriptor*> TDataQuery::BuildColumnDescs() {
    TDataCursor& c = *FResultCursor;
    std::vector<const TFieldDescriptor*> fields;
    if (FColumnNames) {
        for (const std::string& name : *FColumnNames) {
            fields.push_back(&c.FindFieldDesc(name));
        }
    } else {
        // Field numbers start at 1 and run up to and including the field count.
        for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
            fields.push_back(&c.FieldDescAt(i));
        }
    }
    return fields;
}

std::string TDataQuery::CheckedFileName() const {
    return ResolveStatementFileName(*Session(), FFileName,
                                    [this](const std::string& text) { RaiseExecError(text); });
}

void TDataQuery::ExecuteExportTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    // The file name is resolved before the table is opened, so a name that is refused raises its
    // error without the table being opened.
    const std::string fileName = CheckedFileName();
    TCursorCloser closer(&c);
    c.OpenCursor(FExclusive);
    InstallCallbacks(true, false, false, false);
    FRowsAffected = c.ExportTable(fileName, FDelimiter, BuildColumnDescs(), FDateFormat,
                                  FTimeFormat, FDecimalSeparator, FWithHeaders, false);
}

void TDataQuery::ExecuteImportTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    const std::string fileName = CheckedFileName();
    TCursorCloser closer(&c);
    c.OpenCursor(FExclusive);
    InstallCallbacks(true, false, false, false);
    // Taken before the import so that a failure can be expressed as a difference: with 100 rows
    // before and 130 at the error, 30 are reported. The closer sits outside the try block, so the
    // cursor is still open when the handler counts.
    const int64_t before = c.GetRecordCount();
    try {
        FRowsAffected = c.ImportTable(fileName, FDelimiter, BuildColumnDescs(), FDateFormat,
                                      FTimeFormat, FDecimalSeparator, FWithHeaders, false);
    } catch (...) {
        // The rows read before the failure stay in the table; the statement reports them.
        FRowsAffected = static_cast<int32_t>(c.GetRecordCount() - before);
        FStatement->SetRowsAffected(FRowsAffected);
        throw;
    }
}

void TDataQuery::ExecuteVerifyTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    InstallCallbacks(false, true, false, true);
    // Verify and repair are the same cursor operation. The first argument, true here and false in
    // ExecuteRepairTable, makes it check the table without repairing it.
    c.RepairTable(true, false, false, false, false);
}

void TDataQuery::ExecuteRepairTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    InstallCallbacks(false, true, false, true);
    // FORCEINDEXREBUILD goes in as the last argument, which ExecuteVerifyTable leaves false.
    c.RepairTable(false, false, false, false, FForceIndexRebuild);
}

void TDataQuery::ExecuteUpgradeTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    InstallCallbacks(false, true, false, true);
    c.UpgradeTable(false, false);
}

void TDataQuery::ExecuteDropTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    c.DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
    TDataCursor& c = *FResultCursor;
    if (SkippedByIfExists()) {
        return;
    }
    c.RenameTable(FNewTableName);
}

void TDataQuery::ExecuteDropIndex() {
    TDataCursor& c = *FResultCursor;
    TCursorCloser closer(&c);
    // IF EXISTS covers two cases in this statement: a missing table ends it here, and a missing
    // index is tested below once the table is open.
    if (SkippedByIfExists()) {
        return;
    }
    c.OpenCursor(true);
    // PRIMARY is a reserved name for the primary index and does not reach IndexExists. Under IF
    // EXISTS the question asked is whether the table has just its default primary index, in which
    // case nothing is deleted.
    if (CompareShortText(FIndexName, "PRIMARY") == 0) {
        if (!FIfExists || !c.HasDefaultPrimaryIndex()) {
            c.DeleteIndex("");
        }
        return;
    }
    if (!FIfExists || c.IndexExists(FIndexName)) {
        c.DeleteIndex(FIndexName);
    }
}

}  // namespace tarn
