#pragma once
// The messages the WrenDB components raise themselves (through platform::DatabaseError, with
// the component's name in front). Engine failures keep the engine's own texts (EWDBError).

namespace wrendb::comptext {

inline constexpr char16_t SEngineStarted[] =
    u"Cannot perform this operation when the engine has been started";
inline constexpr char16_t SSessionNameInvalid[] = u"Session name '%s' is not valid";
inline constexpr char16_t SSessionOpen[] = u"Cannot perform this operation on an open session";
inline constexpr char16_t SAutoSessionOpen[] =
    u"Cannot perform this operation on the open auto-session";
inline constexpr char16_t SSessionNameExists[] = u"Session name '%s' already exists";
inline constexpr char16_t SSessionNameMissing[] = u"Session name is missing";
inline constexpr char16_t SRemoteWithServer[] =
    u"Cannot connect a remote session with the server engine";
inline constexpr char16_t SAutoSessionOnly[] =
    u"The open auto-session can be the only open session";
inline constexpr char16_t SAutoSessionExists[] = u"This auto-session already exists";
inline constexpr char16_t SDatabaseClosed[] = u"Cannot perform this operation on a closed database";
inline constexpr char16_t SDatabaseOpen[] = u"Cannot perform this operation on an open database";
inline constexpr char16_t SDatabaseNameMissing[] = u"Database name is missing";
inline constexpr char16_t SDatabaseNameExists[] = u"Database name '%s' already exists";
inline constexpr char16_t SNoTransaction[] = u"Database '%s' has no active transaction";
inline constexpr char16_t SActiveTransaction[] = u"Database '%s' already has an active transaction";
inline constexpr char16_t SInvalidTableName[] =
    u"Invalid table name passed to StartTransaction in position %s";
inline constexpr char16_t SErrorCreatingTable[] = u"Error creating table handle";
inline constexpr char16_t SNoSQLStatement[] = u"No SQL statement specified";
inline constexpr char16_t SSequenceFieldType[] =
    u"A sequence field must have an Integer field type";
// Raised (as EWDBError) where a remote session or the server engine would be needed and no
// factory for them is installed.
inline constexpr char16_t SServerEngineMissing[] = u"The server engine is not available";
inline constexpr char16_t SRemoteSessionMissing[] = u"Remote sessions are not available";

// What EngineVersion reports on every component.
inline constexpr char16_t SEngineVersion[] = u"2.17 Build 1";

}  // namespace wrendb::comptext
