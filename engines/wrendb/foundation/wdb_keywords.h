#pragma once
// The sorted keyword tables through which the SQL parser recognises statement keywords,
// SQL/PSM statement keywords and function names.
//
// Each table is kept sorted under the engine's case-insensitive binary comparison
// (CompareTextNoCase, wdb_collation.h), so that a binary search finds a word in any case; for
// example CHARACTER_LENGTH sorts before CHAR_LENGTH because "A" compares below "_". The parser
// keeps its token codes in arrays parallel to these tables, indexed by the position found.
// Read-only constants: thread-safe.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace wrendb {

inline constexpr std::array<std::u16string_view, 32> kStatementKeywords = {
    u"ALTER",   u"BACKUP",  u"COMPARE", u"COPY",    u"CREATE",    u"DELETE",  u"DISABLE",
    u"DISCONNECT", u"DROP", u"EMPTY",   u"ENABLE",  u"EXPORT",    u"GRANT",   u"IMPORT",
    u"INSERT",  u"LOAD",    u"MIGRATE", u"OPTIMIZE", u"PUBLISH",  u"REMOVE",  u"RENAME",
    u"REPAIR",  u"RESET",   u"RESTORE", u"REVOKE",  u"SAVE",      u"SELECT",  u"SET",
    u"TABLE",   u"UNPUBLISH", u"UPDATE", u"VERIFY",
};

inline constexpr std::array<std::u16string_view, 27> kPSMStatementKeywords = {
    u"ABORT",   u"CALL",    u"CASE",    u"CLOSE",   u"COMMIT",  u"DECLARE", u"DELETE",
    u"EXECUTE", u"FETCH",   u"IF",      u"INSERT",  u"ITERATE", u"LEAVE",   u"LOOP",
    u"OPEN",    u"PREPARE", u"RAISE",   u"REFRESH", u"REPEAT",  u"RETRY",   u"ROLLBACK",
    u"SET",     u"START",   u"UNPREPARE", u"UPDATE", u"USE",    u"WHILE",
};

inline constexpr std::array<std::u16string_view, 88> kFunctionNames = {
    u"ABORTED",          u"ABS",              u"ACOS",             u"ALLTRIM",
    u"ASIN",             u"ATAN",             u"ATAN2",            u"AVG",
    u"BOF",              u"CARDINALITY",      u"CASE",             u"CAST",
    u"CEIL",             u"CEILING",          u"CHARACTER_LENGTH", u"CHAR_LENGTH",
    u"COALESCE",         u"COLUMNCOUNT",      u"COLUMNNAME",       u"CONCAT",
    u"COS",              u"COT",              u"COUNT",            u"CURRENT_COMPUTER",
    u"CURRENT_DATABASE", u"CURRENT_DATE",     u"CURRENT_GUID",     u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"CURRENT_USER",    u"CURRENT_VERSION",  u"DEGREES",
    u"EOF",              u"ERRORCODE",        u"ERRORMSG",         u"EXISTS",
    u"EXP",              u"EXTRACT",          u"FLOOR",            u"IF",
    u"IFNULL",           u"INTRANSACTION",    u"LASTIDENTITY",     u"LCASE",
    u"LEFT",             u"LENGTH",           u"LIST",             u"LN",
    u"LOADINGUPDATES",   u"LOG",              u"LOG10",            u"LOWER",
    u"LTRIM",            u"MAX",              u"MIN",              u"NULLIF",
    u"OCCURS",           u"OPERATION",        u"PI",               u"POS",
    u"POSITION",         u"POWER",            u"QUOTEDSTR",        u"RADIANS",
    u"RAND",             u"REPEAT",           u"REPLACE",          u"RIGHT",
    u"ROUND",            u"ROWCOUNT",         u"ROWSAFFECTED",     u"RTRIM",
    u"RUNSUM",           u"SENSITIVE",        u"SIGN",             u"SIN",
    u"SQRT",             u"STDDEV",           u"STMTRESULT",       u"SUBSTR",
    u"SUBSTRING",        u"SUM",              u"TAN",              u"TRIM",
    u"TRUNC",            u"TRUNCATE",         u"UCASE",            u"UPPER",
};

// Binary search of a sorted table with the case-insensitive comparison: the index of the
// word, or -1 when it is not in the table.
int32_t FindKeyword(std::span<const std::u16string_view> table, std::u16string_view word) noexcept;

inline int32_t FindStatementKeyword(std::u16string_view word) noexcept {
    return FindKeyword(kStatementKeywords, word);
}
inline int32_t FindPSMStatementKeyword(std::u16string_view word) noexcept {
    return FindKeyword(kPSMStatementKeywords, word);
}
inline int32_t FindFunctionName(std::u16string_view word) noexcept {
    return FindKeyword(kFunctionNames, word);
}

}  // namespace wrendb
