/*
 * Fixes the numbers under which failures and operations are reported, and the wording of failure
 * texts, as compile-time constants with no state. A code and a frame meet only at the raise site:
 * the pair goes to RaiseWDBError with the arguments in frame order, FormatText fills the
 * placeholders and EWDBException puts the prefix in front. The compiler checks neither that the
 * frame suits the code nor that the argument count fits, so both must be matched by hand. Request
 * codes are an independent number space that overlaps the error codes: 200 is both
 * kErrorSystemObject and kRequestSetActiveIndex.
 */
#pragma once
// The error codes and request codes of the WrenDB engine and the standard frames of their texts.
//
// Every WrenDB subsystem includes this header: a raise site picks the code of the situation and
// composes its text from the frame given here (FormatText, wdb_string_functions.h), then raises
// it through RaiseWDBError (wdb_exception.h). There is no table of texts looked up by code: each
// raise site fills its own frame, so a code may carry several frames (a short one naming the
// object, and an owner form naming the object's owner too).
//
// Codes 1..9999 are shown as "WrenDB Error #<code> <text>"; kErrorOther (9999) stands for any
// exception that is not an engine exception wherever a code must be given (server replies, log
// records, the data-set components). Constants, and the display names of the request codes
// (GetRequestCodeName, wdb_error_codes.cpp).

#include <cstdint>
#include <string_view>

namespace wrendb {

// Configuration and catalog objects.
constexpr int32_t kErrorMetadata = 100;            // invalid metadata, incomplete table write
constexpr int32_t kErrorUpdateFile = 101;          // configuration, catalog or log file update
constexpr int32_t kErrorSystemObject = 200;        // operation on a system object
constexpr int32_t kErrorObjectReferenced = 201;    // object still referenced
constexpr int32_t kErrorConfigObject = 202;        // general error with a configuration object
constexpr int32_t kErrorObjectLock = 300;          // an object lock cannot be taken
constexpr int32_t kErrorObjectUnlock = 301;        // an object lock cannot be released
constexpr int32_t kErrorObjectExists = 400;
// A handler cannot tell a missing object from a missing path by this code alone; only the text
// differs, through kObjectNotFound, its owner form or kPathNotFound.
constexpr int32_t kErrorObjectNotFound = 401;      // also a missing parameter or path
constexpr int32_t kErrorObjectNotOpen = 402;
constexpr int32_t kErrorObjectReadOnly = 403;
constexpr int32_t kErrorTransaction = 404;
constexpr int32_t kErrorMaximumCount = 405;
constexpr int32_t kErrorInvalidIdentifier = 406;
constexpr int32_t kErrorFileFull = 407;
// The reverse of kErrorObjectNotOpen: here the object must be closed for the operation to go
// ahead, there it must be open.
constexpr int32_t kErrorEngineOpen = 408;
// No frame in texts goes with this code. The prefix is still added, since 409 lies within 1..9999,
// so the message reads "WrenDB Error #409 " and then the caller's text.
constexpr int32_t kErrorConfiguration = 409;       // the caller's text alone
// Sessions, logins and rights.
constexpr int32_t kErrorNotLoggedIn = 500;
constexpr int32_t kErrorLoginFailed = 501;
constexpr int32_t kErrorAdministrator = 502;
constexpr int32_t kErrorPrivileges = 503;
constexpr int32_t kErrorMaximumSessions = 504;
// Start and stop failures share this code and differ only in the frame, kServerStart or
// kServerStop.
constexpr int32_t kErrorServerStartStop = 505;
constexpr int32_t kErrorSessionManagerLock = 506;
// Files.
constexpr int32_t kErrorFileManager = 600;
constexpr int32_t kErrorFileCorrupt = 601;
// SQL text and execution.
constexpr int32_t kErrorSQL = 700;                 // parse or validation error, with position
constexpr int32_t kErrorDebugger = 701;
// For the codes marked "with position", line and column go in twice: as integers to
// RaiseWDBErrorAt, which stores them in the exception, and as strings among the arguments, because
// the message shows only what the frame receives.
constexpr int32_t kErrorStatement = 900;           // with position
constexpr int32_t kErrorRoutine = 901;             // with position
constexpr int32_t kErrorView = 902;
// Its frame has slots for a line and a column, unlike that of kErrorExport. 903 is unassigned
// here.
constexpr int32_t kErrorImport = 904;
constexpr int32_t kErrorExport = 905;
// Cursors, rows and values.
constexpr int32_t kErrorCursor = 1000;
constexpr int32_t kErrorFilter = 1001;
constexpr int32_t kErrorLocate = 1002;
constexpr int32_t kErrorCursorStream = 1003;
// Two frames serve this code: kNotNull, which has no reason slot, and kConstraint, which ends in
// one. A row that falls outside a cursor's own condition is kErrorCursorConstraint instead.
constexpr int32_t kErrorConstraint = 1004;         // NOT NULL or constraint violated
constexpr int32_t kErrorRowLock = 1005;
constexpr int32_t kErrorRowUnlock = 1006;
// Tells a row that is gone since it was cached from one that is still there but changed, which is
// kErrorRowModified.
constexpr int32_t kErrorRowDeleted = 1007;
constexpr int32_t kErrorRowModified = 1008;
constexpr int32_t kErrorCursorConstraint = 1009;
constexpr int32_t kErrorRowNotVisible = 1010;
constexpr int32_t kErrorValue = 1011;              // conversion, range or truncation
// Client and server.
constexpr int32_t kErrorConnect = 1100;
constexpr int32_t kErrorConnectionLost = 1101;
constexpr int32_t kErrorClientLost = 1102;
constexpr int32_t kErrorInvalidRequest = 1103;
constexpr int32_t kErrorAddressBlocked = 1104;
constexpr int32_t kErrorEncryptionRequired = 1105;
// The session asked for no longer exists, while kErrorSessionCurrent refuses to disconnect or
// remove the current one. 1106 is unassigned here.
constexpr int32_t kErrorSessionGone = 1107;
constexpr int32_t kErrorSessionCurrent = 1108;
// Compression, backup, restore, publishing, updates and stores.
constexpr int32_t kErrorCompress = 1200;
constexpr int32_t kErrorUncompress = 1201;
constexpr int32_t kErrorBackup = 1300;
constexpr int32_t kErrorRestore = 1301;
constexpr int32_t kErrorPublish = 1302;
constexpr int32_t kErrorUnpublish = 1303;
constexpr int32_t kErrorSaveUpdates = 1304;
constexpr int32_t kErrorLoadUpdates = 1305;
constexpr int32_t kErrorStore = 1306;
constexpr int32_t kErrorCachedUpdates = 1307;
constexpr int32_t kErrorFormatString = 1400;
// Any other exception, where a code must be given.
constexpr int32_t kErrorOther = 9999;

// Request codes: the operation a log record (and a client/server message) stands for;
// grouped by the kind of object the operation acts on.
// Session
constexpr int32_t kRequestNone = 0;
// These numbers are what log records and messages carry, so an existing operation must keep its
// number: after a change, earlier records and peers built with the old value would mean a
// different operation.
constexpr int32_t kRequestOpenSession = 1;
constexpr int32_t kRequestConnectSession = 2;
constexpr int32_t kRequestLoginToSession = 3;
constexpr int32_t kRequestLogoutFromSession = 4;
constexpr int32_t kRequestReconnectSession = 5;
constexpr int32_t kRequestDisconnectSession = 6;
constexpr int32_t kRequestCloseSession = 7;
constexpr int32_t kRequestSetInformationCollate = 10;
// Modules
constexpr int32_t kRequestCreateModule = 20;
constexpr int32_t kRequestAlterModule = 21;
constexpr int32_t kRequestDropModule = 22;
// Create, alter, drop and rename take offsets 0 to 3 here and for users, roles, text filters, word
// generators, migrators, indexes, functions, procedures and stores. Databases, jobs, tables, views
// and triggers break the pattern, with rename at 35, 95, 128, 134 and 154, so an operation cannot
// be derived from its offset.
constexpr int32_t kRequestRenameModule = 23;
// Databases, stores and transactions
constexpr int32_t kRequestCreateDatabase = 30;
constexpr int32_t kRequestAlterDatabase = 31;
constexpr int32_t kRequestDropDatabase = 32;
constexpr int32_t kRequestOpenDatabase = 33;
constexpr int32_t kRequestCloseDatabase = 34;
constexpr int32_t kRequestRenameDatabase = 35;
constexpr int32_t kRequestCompareDatabase = 36;
// Opening and closing a store sit among the database codes, while creating, altering, dropping and
// renaming one are 420..423, so a range test for store operations has to cover both places. 37 is
// unassigned.
constexpr int32_t kRequestOpenStore = 38;
constexpr int32_t kRequestCloseStore = 39;
constexpr int32_t kRequestStartTransaction = 40;
constexpr int32_t kRequestCommitTransaction = 41;
constexpr int32_t kRequestRollbackTransaction = 42;
// Database maintenance
constexpr int32_t kRequestSetMigrator = 50;
constexpr int32_t kRequestBackupDatabase = 51;
// One of three codes that set a store for a purpose; the others are kRequestSetUpdatesStore (58)
// and kRequestSetFilesStore (400), far apart in number.
constexpr int32_t kRequestSetBackupsStore = 52;
constexpr int32_t kRequestRestoreDatabase = 53;
constexpr int32_t kRequestMigrateDatabase = 54;
constexpr int32_t kRequestPublishDatabase = 55;
constexpr int32_t kRequestUnpublishDatabase = 56;
constexpr int32_t kRequestSaveDatabaseUpdates = 57;
constexpr int32_t kRequestSetUpdatesStore = 58;
constexpr int32_t kRequestLoadDatabaseUpdates = 59;
// Users, roles, privileges and jobs
constexpr int32_t kRequestCreateUser = 60;
constexpr int32_t kRequestAlterUser = 61;
constexpr int32_t kRequestDropUser = 62;
constexpr int32_t kRequestRenameUser = 63;
constexpr int32_t kRequestCreateRole = 70;
constexpr int32_t kRequestAlterRole = 71;
constexpr int32_t kRequestDropRole = 72;
constexpr int32_t kRequestRenameRole = 73;
constexpr int32_t kRequestGrantPrivileges = 80;
constexpr int32_t kRequestRevokePrivileges = 81;
constexpr int32_t kRequestGrantRoles = 82;
constexpr int32_t kRequestRevokeRoles = 83;
constexpr int32_t kRequestCreateJob = 90;
constexpr int32_t kRequestAlterJob = 91;
constexpr int32_t kRequestDropJob = 92;
// Jobs have prepare and execute codes but no free code, unlike statements, procedures and scripts.
constexpr int32_t kRequestPrepareJob = 93;
constexpr int32_t kRequestExecuteJob = 94;
constexpr int32_t kRequestRenameJob = 95;
constexpr int32_t kRequestEnableJob = 96;
constexpr int32_t kRequestDisableJob = 97;
constexpr int32_t kRequestResetJob = 98;
// Text filters, word generators and migrators
constexpr int32_t kRequestCreateTextFilter = 100;
constexpr int32_t kRequestAlterTextFilter = 101;
constexpr int32_t kRequestDropTextFilter = 102;
constexpr int32_t kRequestRenameTextFilter = 103;
constexpr int32_t kRequestCreateWordGenerator = 110;
constexpr int32_t kRequestAlterWordGenerator = 111;
constexpr int32_t kRequestDropWordGenerator = 112;
constexpr int32_t kRequestRenameWordGenerator = 113;
// Migrators continue the decade of the word generators, so dividing a code by ten does not give
// the kind of object: 113 and 114 both yield 11.
constexpr int32_t kRequestCreateMigrator = 114;
constexpr int32_t kRequestAlterMigrator = 115;
constexpr int32_t kRequestDropMigrator = 116;
constexpr int32_t kRequestRenameMigrator = 117;
// Tables, views, indexes, triggers, functions and procedures
constexpr int32_t kRequestVerifyTable = 119;
// kRequestVerifyTable is 119, just below this one, so a range test for table operations has to run
// from 119 to 129, not from 120.
constexpr int32_t kRequestCreateTable = 120;
constexpr int32_t kRequestAlterTable = 121;
constexpr int32_t kRequestDropTable = 122;
constexpr int32_t kRequestOpenTable = 123;
constexpr int32_t kRequestRepairTable = 124;
constexpr int32_t kRequestOptimizeTable = 125;
constexpr int32_t kRequestImportTableFromFile = 126;
constexpr int32_t kRequestExportTableToFile = 127;
constexpr int32_t kRequestRenameTable = 128;
constexpr int32_t kRequestEmptyTable = 129;
constexpr int32_t kRequestCreateView = 130;
constexpr int32_t kRequestAlterView = 131;
constexpr int32_t kRequestDropView = 132;
constexpr int32_t kRequestOpenView = 133;
constexpr int32_t kRequestRenameView = 134;
constexpr int32_t kRequestCreateIndex = 140;
constexpr int32_t kRequestAlterIndex = 141;
constexpr int32_t kRequestDropIndex = 142;
constexpr int32_t kRequestRenameIndex = 143;
constexpr int32_t kRequestCreateTrigger = 150;
constexpr int32_t kRequestAlterTrigger = 151;
constexpr int32_t kRequestDropTrigger = 152;
constexpr int32_t kRequestExecuteTrigger = 153;
constexpr int32_t kRequestRenameTrigger = 154;
constexpr int32_t kRequestEnableTrigger = 155;
constexpr int32_t kRequestDisableTrigger = 156;
constexpr int32_t kRequestCreateFunction = 160;
constexpr int32_t kRequestAlterFunction = 161;
constexpr int32_t kRequestDropFunction = 162;
constexpr int32_t kRequestRenameFunction = 163;
// Codes 170..173 manage the procedure as a catalog object; preparing, executing and freeing one
// are 260..262.
constexpr int32_t kRequestCreateProcedure = 170;
constexpr int32_t kRequestAlterProcedure = 171;
constexpr int32_t kRequestDropProcedure = 172;
constexpr int32_t kRequestRenameProcedure = 173;
// Cursors
constexpr int32_t kRequestRefreshCursor = 180;
constexpr int32_t kRequestFlushCursor = 181;
constexpr int32_t kRequestCopyCursor = 182;
constexpr int32_t kRequestEmptyCursor = 183;
constexpr int32_t kRequestFreeCursor = 184;
constexpr int32_t kRequestReadBLOB = 190;
constexpr int32_t kRequestWriteBLOB = 191;
constexpr int32_t kRequestSetActiveIndex = 200;
constexpr int32_t kRequestFirstRow = 210;
constexpr int32_t kRequestLastRow = 211;
constexpr int32_t kRequestNextRow = 212;
constexpr int32_t kRequestPriorRow = 213;
constexpr int32_t kRequestSetToSequenceNumber = 214;
constexpr int32_t kRequestSetToRowNumber = 215;
constexpr int32_t kRequestSetToRowValues = 216;
constexpr int32_t kRequestSetToRowBookmark = 217;
constexpr int32_t kRequestLocateRow = 218;
constexpr int32_t kRequestFindRowByKey = 219;
// The range codes are split by the filter codes: set and cancel range are 220 and 221, set and
// cancel sequence range are 226 and 227.
constexpr int32_t kRequestSetRange = 220;
constexpr int32_t kRequestCancelRange = 221;
constexpr int32_t kRequestCreateFilter = 222;
constexpr int32_t kRequestDropFilter = 223;
constexpr int32_t kRequestActivateFilter = 224;
constexpr int32_t kRequestDeactivateFilter = 225;
constexpr int32_t kRequestSetSequenceRange = 226;
constexpr int32_t kRequestCancelSequenceRange = 227;
constexpr int32_t kRequestLockRow = 230;
constexpr int32_t kRequestUnlockRow = 231;
constexpr int32_t kRequestUnlockAllRows = 232;
constexpr int32_t kRequestInitializeRow = 233;
constexpr int32_t kRequestGetCurrentRow = 234;
constexpr int32_t kRequestInsertRow = 235;
constexpr int32_t kRequestUpdateRow = 236;
constexpr int32_t kRequestDeleteRow = 237;
constexpr int32_t kRequestCancelRow = 238;
constexpr int32_t kRequestLoadFromStream = 240;
constexpr int32_t kRequestSaveToStream = 241;
constexpr int32_t kRequestStartCachedUpdates = 242;
constexpr int32_t kRequestApplyCachedUpdates = 243;
constexpr int32_t kRequestCancelCachedUpdates = 244;
// Statements and procedure calls
constexpr int32_t kRequestPrepareStatement = 250;
// Statements, procedures and scripts share their offsets: prepare at the base, execute at +1 and
// free at +2, with bases 250, 260 and 360.
constexpr int32_t kRequestExecuteStatement = 251;
constexpr int32_t kRequestFreeStatement = 252;
constexpr int32_t kRequestPrepareProcedure = 260;
constexpr int32_t kRequestExecuteProcedure = 261;
constexpr int32_t kRequestFreeProcedure = 262;
// Server
constexpr int32_t kRequestGetServerName = 300;
constexpr int32_t kRequestGetServerDescription = 301;
// 302 is unassigned, so the server codes do not run without a gap from 300 to 307.
constexpr int32_t kRequestGetServerDateTime = 303;
constexpr int32_t kRequestGetServerUTCDateTime = 304;
constexpr int32_t kRequestStartServer = 305;
constexpr int32_t kRequestStopServer = 306;
constexpr int32_t kRequestCheckForDeadServerSessions = 307;
// Scripts
constexpr int32_t kRequestPrepareScript = 360;
constexpr int32_t kRequestExecuteScript = 361;
constexpr int32_t kRequestFreeScript = 362;
constexpr int32_t kRequestDebugScript = 363;
constexpr int32_t kRequestGetScriptCursor = 364;
constexpr int32_t kRequestSetScriptBreakpoint = 365;
// Distinct from kRequestSetScriptBreakpoint (365) and kRequestRemoveScriptBreakpoint (367). All
// are plain int32_t, so a mix-up between them compiles.
constexpr int32_t kRequestScriptBreakpoint = 366;
constexpr int32_t kRequestRemoveScriptBreakpoint = 367;
constexpr int32_t kRequestPauseScript = 368;
constexpr int32_t kRequestStepOverScript = 369;
constexpr int32_t kRequestStepIntoScript = 370;
constexpr int32_t kRequestResumeScript = 371;
constexpr int32_t kRequestStopScript = 372;
constexpr int32_t kRequestGetScriptVariableNames = 373;
constexpr int32_t kRequestGetScriptVariableData = 374;
// Stores and store files
constexpr int32_t kRequestSetFilesStore = 400;
constexpr int32_t kRequestListStoreFiles = 401;
// Reading takes begin, read, cancel and end at 402..405, and writing repeats that order four
// higher: cancelling a read is 404, cancelling a write 408. Cancel is numbered before end, so the
// numbers do not give the order of steps in a transfer.
constexpr int32_t kRequestBeginReadingFileFromStore = 402;
constexpr int32_t kRequestReadFileFromStore = 403;
constexpr int32_t kRequestCancelReadingFileFromStore = 404;
constexpr int32_t kRequestEndReadingFileFromStore = 405;
constexpr int32_t kRequestBeginWritingFileToStore = 406;
constexpr int32_t kRequestWriteFileToStore = 407;
constexpr int32_t kRequestCancelWritingFileToStore = 408;
constexpr int32_t kRequestEndWritingFileToStore = 409;
constexpr int32_t kRequestCopyFileInStore = 410;
constexpr int32_t kRequestRenameFileInStore = 411;
constexpr int32_t kRequestDeleteFileInStore = 412;
constexpr int32_t kRequestSaveFileInStoreToStream = 413;
constexpr int32_t kRequestSaveStreamToFileInStore = 414;
constexpr int32_t kRequestCreateStore = 420;
constexpr int32_t kRequestAlterStore = 421;
constexpr int32_t kRequestDropStore = 422;
constexpr int32_t kRequestRenameStore = 423;
// Other
constexpr int32_t kRequestPingServer = 800;
constexpr int32_t kRequestLoginCallbackResponse = 9998;
// Equal to kErrorOther. Nothing in the types separates the two, so 9999 has a meaning only
// together with the field or parameter it comes from.
constexpr int32_t kRequestGeneralCallbackResponse = 9999;
constexpr int32_t kRequestUserDefinedRequest = 10000;

// The display name of a request code (the log's Function column, the remote session's trace):
// "None" for 0 and for every code without a name (gaps, negative numbers, the server's
// call-back codes 9000..9005, anything above 10000). Pure; any thread.
std::u16string_view GetRequestCodeName(int32_t code) noexcept;

// The frames of the texts. "Object" frames take the lower-case kind word and the name of the
// object; "Owner" forms add the kind word and name of the owner.
namespace texts {
// Filled by EWDBException::BuildMessage with the decimal code. The trailing blank is the only
// separator, since the text is appended directly: code 401 gives "WrenDB Error #401 " and then the
// text. The frames below leave the prefix out because it would otherwise appear twice.
constexpr std::u16string_view kMessagePrefix = u"WrenDB Error #%s ";

// Slots are filled by position: kind, name, reason. Arguments are string views, so a number has to
// be converted first, as BuildMessage does with IntegerToStr. A temporary string made in the
// argument list lives until the end of the raise call, by which time the finished text is in the
// exception.
constexpr std::u16string_view kMetadata = u"There is an error in the metadata for the %s %s (%s)";
// The owner's kind and name go between the object's name and the reason, making five arguments in
// place of three. Moving a call from the short form to the owner form therefore means changing its
// argument list too.
constexpr std::u16string_view kMetadataOwner =
    u"There is an error in the metadata for the %s %s in the %s %s (%s)";
constexpr std::u16string_view kUpdateFile = u"There was an error updating the %s %s (%s)";
// There is no slot for a reason: kind and name are the whole list, and the owner form adds only
// the owner's pair.
constexpr std::u16string_view kSystemObject =
    u"This operation cannot be performed on the system %s %s or any privileges granted to it";
constexpr std::u16string_view kSystemObjectOwner =
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges "
    u"granted to it";
// The third argument is a past participle, not a reason. The arguments table, orders, dropped,
// view, open_orders give "The table orders cannot be dropped because it is still referenced by the
// view open_orders".
constexpr std::u16string_view kObjectReferenced =
    u"The %s %s cannot be %s because it is still referenced by the %s %s";
// Takes seven arguments, as kObjectReferencedByOwned does, but in another order: the owner follows
// the object here and the participle is fifth, while there the participle is third. The list of
// one used with the other compiles and gives a scrambled sentence.
constexpr std::u16string_view kObjectReferencedOwner =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
constexpr std::u16string_view kObjectReferencedByOwned =
    u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
// Owners on both sides make nine arguments, with the participle fifth and the owner of the
// referencing object last.
constexpr std::u16string_view kObjectReferencedOwnerByOwned =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s "
    u"%s";
constexpr std::u16string_view kConfigObject = u"An error occurred with the %s %s (%s)";
// The last argument is a word that qualifies "access", not a reason. In the owner form it moves
// from third place to fifth; the unlock frames follow the same two orders.
constexpr std::u16string_view kObjectLock = u"Cannot lock the %s %s for %s access";
constexpr std::u16string_view kObjectLockOwner = u"Cannot lock the %s %s in the %s %s for %s access";
constexpr std::u16string_view kObjectUnlock = u"Cannot unlock the %s %s for %s access";
constexpr std::u16string_view kObjectUnlockOwner =
    u"Cannot unlock the %s %s in the %s %s for %s access";
constexpr std::u16string_view kObjectExists = u"The %s %s already exists";
constexpr std::u16string_view kObjectExistsOwner = u"The %s %s already exists in the %s %s";
constexpr std::u16string_view kObjectNotFound = u"The %s %s does not exist";
constexpr std::u16string_view kObjectNotFoundOwner = u"The %s %s does not exist in the %s %s";
// The last slot takes the path that was looked for, where most object frames take a reason.
constexpr std::u16string_view kPathNotFound =
    u"The path specified for the %s %s does not exist (%s)";
constexpr std::u16string_view kObjectNotOpen =
    u"The %s %s must be open in order to perform this operation (%s)";
constexpr std::u16string_view kObjectReadOnly =
    u"The %s %s is read-only and this operation cannot be performed (%s)";
constexpr std::u16string_view kTransaction = u"Transaction error: %s";
// The s after the first placeholder forms the plural, so the kind is passed in the singular: table
// gives "The maximum number of tables has been reached". The owner form does the same.
constexpr std::u16string_view kMaximumCount = u"The maximum number of %ss has been reached (%s)";
constexpr std::u16string_view kMaximumCountOwner =
    u"The maximum number of %ss in the %s %s has been reached (%s)";
// The identifier stands in quotes, unlike the names in the other object frames, so an empty one
// still shows in the message: "Invalid table identifier ''".
constexpr std::u16string_view kInvalidIdentifier = u"Invalid %s identifier '%s'";
constexpr std::u16string_view kInvalidIdentifierOwner = u"Invalid %s identifier '%s' in the %s %s";
constexpr std::u16string_view kFileFull = u"The %s %s is full (%s)";
constexpr std::u16string_view kEngineOpen =
    u"The %s %s cannot be open when performing this operation (%s)";
constexpr std::u16string_view kNotLoggedIn =
    u"A user must be logged in in order to perform this operation (%s)";
constexpr std::u16string_view kLoginFailed = u"Login failed (%s)";
constexpr std::u16string_view kAdministrator =
    u"Administrator privileges are required to perform this operation (%s)";
constexpr std::u16string_view kPrivileges =
    u"The current user does not have the proper privileges to perform this operation (%s)";
// Takes the limit alone, converted to text, in the place where other frames put a reason: 50 gives
// "The maximum number of concurrent sessions (50) has been reached".
constexpr std::u16string_view kMaximumSessions =
    u"The maximum number of concurrent sessions (%s) has been reached";
constexpr std::u16string_view kServerStart = u"The %s %s cannot be started (%s)";
constexpr std::u16string_view kServerStop = u"The %s %s cannot be stopped (%s)";
constexpr std::u16string_view kSessionManagerLock = u"Cannot lock the session manager (ID: %s)";
constexpr std::u16string_view kFileManager = u"File manager error (%s)";
// The second slot takes the operating system's error as text. kFileAccessDenied and kFileNotFound
// take only the file name, because their wording already states the cause.
constexpr std::u16string_view kFileCreate = u"Cannot create file %s (OS Error: %s)";
constexpr std::u16string_view kFileOpen = u"Cannot open file %s (OS Error: %s)";
constexpr std::u16string_view kFileAccessDenied = u"Access denied to the file %s";
constexpr std::u16string_view kFileNotFound = u"File %s not found";
// The order is present name, new name, system error. The two names are both plain strings, so
// swapping them goes unnoticed until the message is read.
constexpr std::u16string_view kFileRename = u"Cannot rename the file %s to %s (OS Error: %s)";
constexpr std::u16string_view kFileDelete = u"Cannot delete the file %s (OS Error: %s)";
constexpr std::u16string_view kFileCorrupt = u"The %s %s is corrupt (%s)";
constexpr std::u16string_view kSQL = u"An error was found in the %s at line %s and column %s (%s)";
constexpr std::u16string_view kDebugger = u"Debugger error (%s)";
constexpr std::u16string_view kStatement =
    u"An error occurred with the statement at line %s and column %s (%s)";
constexpr std::u16string_view kRoutine =
    u"An error occurred with the %s routine at line %s and column %s (%s)";
// The word view is part of the frame, so only the name and the reason are passed. kCursor,
// kCursorAt and kCachedUpdates spell out their kind in the same way; an extra kind word would
// shift every later argument by one slot.
constexpr std::u16string_view kView = u"An error occurred with the view %s (%s)";
// The file comes first, then the kind and name of the target, line, column and reason, six
// arguments in all. kExport turns this round: kind and name first, the file third.
constexpr std::u16string_view kImport =
    u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
constexpr std::u16string_view kExport = u"Error exporting the %s %s to the file %s (%s)";
constexpr std::u16string_view kCursor = u"An error occurred with the cursor %s (%s)";
constexpr std::u16string_view kCursorAt =
    u"An error occurred with the cursor %s at line %s and column %s (%s)";
constexpr std::u16string_view kFilter = u"A filter error occurred (%s)";
constexpr std::u16string_view kLocate = u"A locate error occurred (%s)";
constexpr std::u16string_view kCursorStream = u"An error occurred in the cursor stream (%s)";
constexpr std::u16string_view kNotNull = u"The %s %s in the %s %s cannot be NULL";
constexpr std::u16string_view kConstraint = u"The %s %s for the %s %s has been violated (%s)";
// The row itself is not identified; the kind and name are those of the object that holds it. The
// other row frames below work the same way.
constexpr std::u16string_view kRowLock = u"Cannot lock the row in the %s %s";
constexpr std::u16string_view kRowUnlock = u"Cannot unlock the row in the %s %s";
constexpr std::u16string_view kRowDeleted =
    u"The row has been deleted since last cached for the %s %s";
constexpr std::u16string_view kRowModified =
    u"The row has been modified since last cached for the %s %s";
// Has no placeholders, so a raise can leave out the argument list, which defaults to empty.
// kInvalidRequest and kEncryptionRequired are the same.
constexpr std::u16string_view kCursorConstraint =
    u"The cursor is constrained and this row violates the current cursor constraint "
    u"condition(s)";
constexpr std::u16string_view kRowNotVisible = u"The row is no longer visible in the %s %s";
constexpr std::u16string_view kValue = u"An error occurred with the %s %s (%s)";
// The frame supplies the single quotes around both the address and the reason, so the arguments
// are passed without quotes. kConnectionLost has the same two slots.
constexpr std::u16string_view kConnect =
    u"A connection to the server at '%s' cannot be established ('%s')";
constexpr std::u16string_view kConnectionLost =
    u"The connection to the server at '%s' has been lost ('%s')";
constexpr std::u16string_view kClientLost = u"The client connection has been lost ('%s')";
constexpr std::u16string_view kInvalidRequest =
    u"An invalid or unknown request was sent to the server";
constexpr std::u16string_view kAddressBlocked = u"The IP address %s is blocked";
constexpr std::u16string_view kEncryptionRequired = u"An encrypted connection is required";
// The session ID must be converted to text before it is passed, here and in kSessionCurrent.
constexpr std::u16string_view kSessionGone =
    u"The session ID %s is no longer present on the server";
constexpr std::u16string_view kSessionCurrent =
    u"The current session ID %s cannot be disconnected or removed";
constexpr std::u16string_view kCompress = u"An error occurred while compressing data (%s)";
constexpr std::u16string_view kUncompress = u"An error occurred while uncompressing data (%s)";
// The frames from here to kStore share one shape: kind, name, reason. A frame paired with the
// wrong code therefore still gives a well-formed sentence, and only the code and wording disagree.
constexpr std::u16string_view kBackup = u"Error backing up the %s %s (%s)";
constexpr std::u16string_view kRestore = u"Error restoring the %s %s (%s)";
constexpr std::u16string_view kPublish = u"Error publishing the %s %s (%s)";
constexpr std::u16string_view kUnpublish = u"Error unpublishing the %s %s (%s)";
constexpr std::u16string_view kSaveUpdates = u"Error saving updates for the %s %s (%s)";
constexpr std::u16string_view kLoadUpdates = u"Error loading the updates for the %s %s (%s)";
constexpr std::u16string_view kStore = u"Error with the %s %s (%s)";
constexpr std::u16string_view kCachedUpdates = u"Error caching updates for the cursor %s (%s)";
// The faulty format string is passed as an argument, not as the frame itself, so that the message
// shows it instead of having its placeholders filled.
constexpr std::u16string_view kFormatString = u"Error in the format string %s (%s)";
}  // namespace texts

}  // namespace wrendb
