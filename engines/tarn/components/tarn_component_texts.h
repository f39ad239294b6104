/*
 * Defines the component messages as UTF-16 constants, grouped by the kind of component they
 * concern; inline constexpr lets many sources include them while sharing one definition.
 */
#pragma once
// The texts with which the Tarn components report their own misuse (raised as the platform's
// EDatabaseError through platform::DatabaseError / DatabaseErrorFmt). Engine failures arrive as
// tarn::ETarnEngineError instead. Callers and tests compare these texts byte for byte.

namespace tarn::ctext {

// This one is a version text and not an error message.
inline constexpr char16_t kEngineVersion[] = u"4.28 Build 6";

// Engine.
inline constexpr char16_t SEngineExists[] = u"An engine component already exists";
inline constexpr char16_t SEngineActive[] =
    u"Cannot perform this operation when the engine is active";
// A text with a %s marker takes exactly one value and goes through DatabaseErrorFmt, whose
// argument list supplies it. Adding or removing a marker means changing the calls that raise the
// text as well.
inline constexpr char16_t SInvalidSessionName[] = u"Session name '%s' is not valid";

// Session.
inline constexpr char16_t SSessionInactive[] =
    u"Cannot perform this operation on an inactive session";
inline constexpr char16_t SSessionActive[] = u"Cannot perform this operation on an active session";
inline constexpr char16_t SActiveAutoSession[] =
    u"Cannot perform this operation on the active auto-session";
inline constexpr char16_t SRemoteWithServer[] =
    u"Cannot activate a remote session with the server engine";
inline constexpr char16_t SSessionNameMissing[] = u"Session name is missing";
inline constexpr char16_t SSessionNameExists[] = u"Session name '%s' already exists";
inline constexpr char16_t SAutoSessionExists[] = u"This auto-session already exists";
inline constexpr char16_t SAutoSessionOnly[] =
    u"The active auto-session can be the only active session";

// Database.
inline constexpr char16_t SDatabaseClosed[] = u"Cannot perform this operation on a closed database";
// TTarnDBDataSet::SetDatabaseName raises this when a usage flag still holds the database after the
// dataset has been closed, since the name must not change under an open database.
inline constexpr char16_t SDatabaseOpen[] = u"Cannot perform this operation on an open database";
inline constexpr char16_t SDatabaseNameMissing[] = u"Database name is missing";
inline constexpr char16_t SInvalidDatabaseName[] = u"Database name '%s' is not valid";
inline constexpr char16_t SDatabaseNameExists[] = u"Database name '%s' already exists";
inline constexpr char16_t STransactionActive[] = u"Database '%s' already has an active transaction";
inline constexpr char16_t SNoTransaction[] = u"Database '%s' has no active transaction";
inline constexpr char16_t SNoQueryComponent[] = u"No query component is available to execute SQL";

// Dataset.
inline constexpr char16_t SCreateCursorFailed[] = u"Error creating table handle";
// A write-mode BLOB stream raises this outside the edit, insert and key-edit states. SetFieldData
// raises it for a state that does not allow writing, for a missing record buffer, and for a stored
// field assigned while calculated fields are being computed.
inline constexpr char16_t SNotEditing[] = u"Table is not in edit or insert mode";
// SetFieldData raises this during a key edit when the field is not among the fields of the active
// index. In record-number order that list is empty, so stored fields are accepted there.
inline constexpr char16_t SNotIndexField[] = u"Field '%s' is not in the current index";
inline constexpr char16_t SNoIndexFields[] = u"No fields defined for the current index";
inline constexpr char16_t STooManyLocateFields[] = u"Too many fields for locate";
inline constexpr char16_t SCannotAccessIndexField[] = u"Cannot access index field '%s'";
inline constexpr char16_t SCircularDataLinks[] = u"Circular data links are not allowed";

// Table.
inline constexpr char16_t SMissingTableName[] = u"Missing table name";
inline constexpr char16_t SOnePrimaryIndex[] = u"Only one primary index allowed per table";

// Query.
inline constexpr char16_t SNoSQLStatement[] = u"No SQL statement available";

// Parameters.
inline constexpr char16_t SNoParamType[] = u"No parameter type for parameter '%s'";
inline constexpr char16_t STooManyParams[] = u"Too many parameters";
inline constexpr char16_t SInvalidParamData[] = u"Invalid parameter data";

// Custom functions.
inline constexpr char16_t SFunctionNotFound[] = u"Function '%s' not found";
inline constexpr char16_t SNoFunctionResultType[] = u"No function result type for function '%s'";
inline constexpr char16_t SNoFunctionParamType[] =
    u"Function parameter data type missing for function '%s'";
inline constexpr char16_t STooManyFunctionParams[] = u"Too many parameters for function '%s'";

}  // namespace tarn::ctext
