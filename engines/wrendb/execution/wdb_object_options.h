#pragma once
// The appliers of the CREATE and ALTER statements: each copies the clauses of a statement node
// into a configuration object (database, user, role, job, store) or a catalog object (index,
// text index), evaluating the clause expressions with the evaluator given (in the statement's
// context). CREATE applies them to a new object, ALTER to the object being altered (a database:
// its working copy), so one applier serves both. A clause that is absent leaves its property as
// it is unless a default is stated; the setters mark the object modified only on a change.
//
// The slot numbers of each statement are those its parser gives (engines/wrendb/sql). An
// applier stops at the first error (401 from a lookup, 1011 from a conversion); the caller then
// cancels the change, so nothing of the object is kept.
//
// Used by the definition statement handlers and the column definitions of CREATE and ALTER
// TABLE (ApplyCollationName). The appliers take no locks and own nothing.

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBConfig;
class TWDBConfigObject;
class TWDBDatabaseContainer;
class TWDBEngineManagerSettings;
class TWDBExprEvaluator;
class TWDBIndex;
class TWDBJob;
class TWDBRole;
class TWDBStore;
class TWDBUser;
class TWDBValue;

// The value of an expression item, evaluated (null item: null result).
TWDBValue* EvaluateItem(TWDBExprEvaluator& evaluator, TWDBExprToken* item);

// DESCRIPTION (an expression item) as the object's description; nothing when item is null.
void ApplyDescription(TWDBExprEvaluator& evaluator, TWDBExprToken* item, TWDBConfigObject& object);

// The collation named by a COLLATE token: the token's collation becomes the ID of the
// configuration's collation of the base name (401 when there is none) and its case-, accent-,
// kana- and width-insensitive bits follow the "_CI", "_AI", "_KI" and "_WI" suffixes.
void ApplyCollationName(const TWDBConfig& config, TWDBExprToken& token);

// [name, PATH or null for IN MEMORY, ENCRYPTED/UNENCRYPTED CATALOG, DESCRIPTION, ATTRIBUTES]
void ApplyDatabaseOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                          TWDBDatabaseContainer& database);
// [name, PASSWORD, DESCRIPTION, ATTRIBUTES]
void ApplyUserOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                      TWDBUser& user);
// [name, DESCRIPTION, ATTRIBUTES]
void ApplyRoleOptions(TWDBExprEvaluator& evaluator, const TWDBExprToken& statement,
                      TWDBRole& role);
// [name, RUN AS, FROM, TO, schedule, interval, weekdays, DAY n, week of month, months,
//  BETWEEN, AND, CATEGORY, DESCRIPTION, VERSION, ATTRIBUTES]; the RUN AS user is looked up in
// config (401).
void ApplyJobOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                     const TWDBExprToken& statement, TWDBJob& job);
// [name, LOCAL PATH, ADDRESS, HOST, PORT, SERVICE, USER, PASSWORD, STORE, SIGNATURE, ENCRYPTED,
//  encryption password, COMPRESSION, TIMEOUT, PING, DESCRIPTION, ATTRIBUTES]. A remote store
// without SIGNATURE or encryption password takes the settings' signature and remote encryption
// password.
void ApplyStoreOptions(TWDBExprEvaluator& evaluator, const TWDBEngineManagerSettings& settings,
                       const TWDBExprToken& statement, TWDBStore& store);

// One column item of an index's column list ([name] then COLLATE and direction suffixes) bound
// to the table's column of that name (401), with its collation and direction, appended.
void AddIndexColumn(const TWDBConfig& config, TWDBBaseTable& table, TWDBIndex& index,
                    TWDBExprToken& column);
// [name, ON table, columns, DESCRIPTION]
void ApplyIndexOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                       const TWDBExprToken& statement, TWDBBaseTable& table, TWDBIndex& index);
// [name, ON table, columns, DESCRIPTION, INDEXED WORD LENGTH, FILTER TYPE COLUMN,
//  WORD GENERATOR]
void ApplyTextIndexOptions(TWDBExprEvaluator& evaluator, const TWDBConfig& config,
                           const TWDBExprToken& statement, TWDBBaseTable& table,
                           TWDBIndex& index);

}  // namespace wrendb
