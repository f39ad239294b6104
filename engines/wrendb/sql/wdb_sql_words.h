#pragma once
// The word lists the parser module declares besides its keyword tables: the data-type words,
// the literal words and the reserved words of the dialect. No grammar routine consults them (a
// word is a keyword only where a grammar routine asks for it); they are published for callers
// that list or highlight the dialect's words. The reserved-word list keeps its stored order and
// its duplicates (CASE, DEFAULT, DESCRIPTION, FIRST and FOR appear twice; ENABLE, ENCODING,
// ELSE stand in that order). Read-only constants: thread-safe.

#include <array>
#include <string_view>

namespace wrendb {

inline constexpr std::array<std::u16string_view, 35> kDataTypeWords = {
    u"BIGINT", u"BINARY", u"BLOB", u"BOOL", u"BOOLEAN", u"BYTE", u"CHAR", u"CHARACTER", u"CLOB",
    u"DATE", u"DAY", u"DECIMAL", u"DOUBLE", u"FLOAT", u"GUID", u"HOUR", u"INT", u"INTEGER",
    u"INTERVAL", u"LARGE", u"MINUTE", u"MONTH", u"MSECOND", u"NUMERIC", u"OBJECT", u"PRECISION",
    u"SECOND", u"SMALLINT", u"TIME", u"TIMESTAMP", u"VARBYTE", u"VARCHAR", u"VARYING", u"WEEK",
    u"YEAR",
};

inline constexpr std::array<std::u16string_view, 3> kLiteralWords = {u"FALSE", u"NULL", u"TRUE"};

inline constexpr std::array<std::u16string_view, 283> kReservedWords = {
    u"ABORT", u"ABSOLUTE", u"ACTION", u"ADD", u"ADDRESS", u"AFTER", u"ALL", u"ALTER", u"ALWAYS",
    u"AND", u"ANSI", u"ANY", u"ARRAY", u"AS", u"ASENSITIVE", u"ATTRIBUTES", u"AUTO", u"BACKUP",
    u"BACKUPS", u"BEFORE", u"BEGIN", u"BETWEEN", u"BLOCK", u"BOTH", u"BUFFER", u"BY", u"CALL",
    u"CARDINALITY", u"CASCADE", u"CASE", u"CASE", u"CATALOG", u"CATEGORY", u"CHECK", u"CLOSE",
    u"CODE", u"COLLATE", u"COLUMN", u"COMMIT", u"COMPARE", u"COMPRESSION", u"COMPUTED",
    u"CONSTRAINT", u"CONSTRAINTS", u"CONTAIN", u"CONTAINS", u"CONTENTS", u"COPY", u"CREATE",
    u"CURSOR", u"CURSOR_SENSITIVITY", u"DAILY", u"DATA", u"DATABASE", u"DATE", u"DAYS",
    u"DECLARE", u"DEFAULT", u"DEFAULT", u"DEFAULTS", u"DELETE", u"DELIMITED", u"DELIMITER",
    u"DESC", u"DESCENDING", u"DESCRIPTION", u"DESCRIPTION", u"DISABLE", u"DISCONNECT",
    u"DISTINCT", u"DO", u"DOES", u"DROP", u"ENABLE", u"ENCODING", u"ELSE", u"ELSEIF", u"EMPTY",
    u"ENCRYPTED", u"ENCRYPTION", u"END", u"ERROR", u"ESCAPE", u"EVERY", u"EXCEPT", u"EXCEPTION",
    u"EXCLUDE", u"EXCLUDING", u"EXECUTE", u"EXPORT", u"EXTERNAL", u"FETCH", u"FILE", u"FILES",
    u"FILTER", u"FINALLY", u"FIRST", u"FIRST", u"FLUSH", u"FOR", u"FOR", u"FOREIGN", u"FORMAT",
    u"FOURTH", u"FROM", u"FULL", u"FUNCTION", u"GENERATED", u"GENERATOR", u"GRANT", u"GROUP",
    u"HAVING", u"HEADERS", u"HOST", u"HOURLY", u"HOURS", u"IDENTITY", u"IF", u"IGNORE",
    u"IMMEDIATE", u"IMPORT", u"IN", u"INCLUDE", u"INCLUDING", u"INCREMENT", u"INDEX", u"INDEXED",
    u"INDEXES", u"INFORMATION", u"INNER", u"INOUT", u"INSENSITIVE", u"INSERT", u"INTERSECT",
    u"INTO", u"IS", u"ITERATE", u"JOB", u"JOBS", u"JOIN", u"JOINOPTIMIZECOSTS", u"KEEP", u"KEY",
    u"LAST", u"LEADING", u"LEAVE", u"LEFT", u"LENGTH", u"LIKE", u"LIST", u"LITERAL", u"LOAD",
    u"LOCAL", u"LOCK", u"LOG", u"LOOP", u"MAINTAIN", u"MEMORY", u"MESSAGE", u"MIGRATE",
    u"MIGRATOR", u"MINUTES", u"MISSING", u"MODULE", u"MONTHLY", u"MOVE", u"NAME", u"NEXT", u"NO",
    u"NOJOINOPTIMIZE", u"NONE", u"NOT", u"NULLABLE", u"OF", u"ON", u"ONCE", u"ONLY", u"OPEN",
    u"OPTIMIZE", u"OPTION", u"OR", u"ORDER", u"ORDERED", u"OUT", u"OUTER", u"PAGE", u"PASSWORD",
    u"PATH", u"PM", u"PORT", u"PREPARE", u"PRIMARY", u"PRIOR", u"PRIVILEGES", u"PROCEDURE",
    u"PROGRESS", u"PUBLISH", u"PUBLISHED", u"QUOTE", u"RAISE", u"RANGE", u"READONLY",
    u"READWRITE", u"REDEFINE", u"REFERENCES", u"REFRESH", u"RELATIVE", u"REMOTE", u"REMOVE",
    u"RENAME", u"REPAIR", u"REPEAT", u"RESET", u"RESTART", u"RESTORE", u"RESTRICT", u"RETRY",
    u"RETURN", u"RETURNS", u"REVOKE", u"RIGHT", u"ROLE", u"ROLLBACK", u"ROW", u"ROWS", u"RUN",
    u"SAVE", u"SCRIPT", u"SELECT", u"SENSITIVE", u"SERVER", u"SERVICE", u"SESSION", u"SET",
    u"SIGNATURE", u"SIZE", u"START", u"STATEMENT", u"STATISTICS", u"STATUS", u"STORE",
    u"STRUCTURE", u"TABLE", u"TABLES", u"TEMPORARY", u"TERM", u"TEXT", u"THEN", u"THIRD",
    u"TIMEOUT", u"TO", u"TRAILING", u"TRANSACTION", u"TRIGGER", u"TRIGGERS", u"TYPE",
    u"UNENCRYPTED", u"UNICODE", u"UNION", u"UNIQUE", u"UNPREPARE", u"UNPUBLISH", u"UNTIL",
    u"UPDATE", u"UPDATES", u"USE", u"USER", u"USING", u"UTC", u"VALUES", u"VERIFY", u"VERSION",
    u"VIEW", u"WEEKLY", u"WEEKS", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WITHOUT", u"WORD",
    u"WORK", u"XML",
};

}  // namespace wrendb
