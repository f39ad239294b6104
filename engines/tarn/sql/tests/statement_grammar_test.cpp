// The classifier and the clause parsers: what every statement kind stores, and the messages and
// positions of wrong texts.

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

using StatementGrammarTest = StatementTest;

// One row of the parse table: the text, the statement kind it must give, and an optional look at
// the stored fields.
struct TGrammarCase {
    const char* Text;
    uint8_t Kind;
    // May be null, as for VERIFY TABLE, where the kind alone is compared; the loop tests it before
    // calling, since calling an empty std::function throws.
    std::function<void(TDataQuery&)> Check;
};

// Each row is parsed in turn and its check runs on the query that Parse hands back. An ASSERT
// inside a check returns only from that lambda, so a failed row never stops the rows after it; use
// ASSERT on a size before indexing into the list.
TEST_F(StatementGrammarTest, StatementsParseToTheirFields) {
    const TGrammarCase cases[] = {
        {"select * from t", skSelect,
         [](TDataQuery& q) {
             // Set only when the star stands alone: the next row adds a column after the star and
             // expects false.
             EXPECT_TRUE(q.FSelectStar);
             EXPECT_EQ(q.FResultFields[0]->FResultName, "");
             // A table without an alias takes its own name as its correlation name, so later code
             // can rely on the field being filled.
             EXPECT_EQ(q.FSourceTables[0]->FCorrelationName, "t");
         }},
        {"SELECT *, a FROM t", skSelect, [](TDataQuery& q) { EXPECT_FALSE(q.FSelectStar); }},
        {"SELECT a AS b FROM t", skSelect,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FResultFields[0]->FResultName, "b");
             EXPECT_FALSE(q.FResultFields[0]->FNameGenerated);
             // The item text is the piece of source as written, alias included, not just the
             // expression.
             EXPECT_EQ(q.FResultFields[0]->FItemText, "a AS b");
         }},
        {"SELECT a b FROM t x WHERE a = 1", skSelect,
         [](TDataQuery& q) {
             // AS is optional for both columns and tables, so a bare word after either one becomes
             // its alias.
             EXPECT_EQ(q.FResultFields[0]->FResultName, "b");
             EXPECT_EQ(q.FSourceTables[0]->FCorrelationName, "x");
             EXPECT_TRUE(q.FHasWhere);
         }},
        {"SELECT a FROM t WHERE a > 2", skSelect,
         [](TDataQuery& q) { EXPECT_EQ(q.FSourceTables[0]->FCorrelationName, "t"); }},
        {"SELECT ALL DISTINCT a FROM t, t u", skSelect,
         [](TDataQuery& q) {
             // ALL and DISTINCT may stand together, and DISTINCT still takes effect.
             EXPECT_TRUE(q.FDistinct);
             // A comma between tables counts as a join, just as the JOIN word does.
             EXPECT_TRUE(q.FHasJoins);
             // Table numbers start at 1 while the list starts at 0, so the entry at index 1
             // carries number 2.
             EXPECT_EQ(q.FSourceTables[1]->FTableNumber, 2);
         }},
        {"(SELECT a FROM t)", skSelect, [](TDataQuery& q) { EXPECT_TRUE(q.FParenthesized); }},
        {"SELECT @@IDENTITY", skSelect, [](TDataQuery& q) { EXPECT_TRUE(q.FSelectIdentity); }},
        {"SELECT a INTO u FROM t", skSelect,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FTargetTableName, "u");
             EXPECT_FALSE(q.FRequestLive);
         }},
        {"SELECT a FROM db\\t", skSelect,
         [](TDataQuery& q) { EXPECT_EQ(q.FSourceTables[0]->FTableName, "t"); }},
        {"SELECT a FROM t FULL JOIN u ON t.k = u.k", skSelect,
         [](TDataQuery& q) {
             // FULL is not a join word in this grammar. After a bare table name it is taken as the
             // alias, and the JOIN that follows is then a plain one of kind 1. Where no alias can
             // stand, as after an ON condition, the same word is an error; the error table has
             // that row.
             EXPECT_EQ(q.FSourceTables[0]->FCorrelationName, "FULL");
             ASSERT_EQ(q.FJoinExpressions.size(), 1u);
             EXPECT_EQ(q.FJoinExpressions[0]->FJoinKind, 1);
         }},
        {"SELECT a FROM (t LEFT OUTER JOIN u ON t.k = u.k) RIGHT JOIN v ON u.k = v.k", skSelect,
         [](TDataQuery& q) {
             // The parentheses add no level to the result: both joins land in one flat list in
             // text order, the left join as 2 and the right join as 3, over three source tables.
             ASSERT_EQ(q.FJoinExpressions.size(), 2u);
             EXPECT_EQ(q.FJoinExpressions[0]->FJoinKind, 2);
             EXPECT_EQ(q.FJoinExpressions[1]->FJoinKind, 3);
             EXPECT_EQ(q.FSourceTables.size(), 3u);
         }},
        {"SELECT a FROM t JOINOPTIMIZECOSTS", skSelect,
         [](TDataQuery& q) {
             // An option word directly after a table name is read as the alias, so the option
             // stays off. The row with TOP 10 shows it working once other clauses stand between.
             EXPECT_EQ(q.FSourceTables[0]->FCorrelationName, "JOINOPTIMIZECOSTS");
             EXPECT_FALSE(q.FJoinOptimizeCosts);
         }},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY 2 DESC, a NOCASE",
         skSelect,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FHasGroupBy);
             // A HAVING clause sets both flags, so code that clears or copies one must consider
             // the other.
             EXPECT_TRUE(q.FHasHaving && q.FHasHaving2);
             // An ORDER BY item is either a result column number or a name. Here 2 is stored as a
             // number and a as a name, in separate fields.
             EXPECT_EQ(q.FOrderByFields[0]->FColumnNumber, 2);
             EXPECT_TRUE(q.FOrderByFields[0]->FDescending);
             EXPECT_EQ(q.FOrderByFields[0]->FItemText, "2 DESC");
             EXPECT_EQ(q.FOrderByFields[1]->FColumnName, "a");
             // NOCASE is written after the last item but is stored on the query as a whole, not on
             // that item.
             EXPECT_TRUE(q.FOrderByNoCase);
             EXPECT_EQ(q.FResultFields[1]->FAggregateKind, 8);
             // The star form of COUNT needs its own flag, because the aggregate kind of 8 does not
             // say what is being counted.
             EXPECT_TRUE(q.FResultFields[1]->FCountStar);
         }},
        {"SELECT SUM(x) + 1 FROM t", skSelect,
         [](TDataQuery& q) {
             // An aggregate inside an expression is listed separately in FAggregateFields, while
             // the result column that holds the whole of SUM(x) + 1 is marked as calculated.
             EXPECT_EQ(q.FAggregateFields.size(), 1u);
             EXPECT_TRUE(q.FResultFields[0]->FCalculated);
             EXPECT_TRUE(q.FHasAggregateExpr);
         }},
        {"SELECT a FROM t TOP 10 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE "
         "JOINOPTIMIZECOSTS",
         skSelect,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FTopCount, 10);
             // A code of 0 is a real choice here, so a flag records that the clause was given.
             EXPECT_TRUE(q.FLocaleGiven);
             // The password is stored without its quotes.
             EXPECT_EQ(q.FPassword, "pw");
             EXPECT_TRUE(q.FEncrypted);
             // The two optimizer options do not exclude each other: both may be given, and both
             // flags are then set.
             EXPECT_TRUE(q.FNoJoinOptimize);
             EXPECT_TRUE(q.FJoinOptimizeCosts);
         }},
        {"SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT c FROM v ORDER BY 1", skSelect,
         [](TDataQuery& q) {
             // The first SELECT is the query itself, and only the ones after it go into
             // FSetQueries. Each of those carries the operator written before it, so b has UNION
             // ALL and c has EXCEPT.
             ASSERT_EQ(q.FSetQueries.size(), 2u);
             EXPECT_EQ(q.FSetQueries[0]->FSetOperation, soUnionAll);
             EXPECT_EQ(q.FSetQueries[1]->FSetOperation, soExcept);
             // The closing ORDER BY belongs to the first query and so to the whole set. Placed
             // before a UNION it is refused, as the error table shows.
             EXPECT_TRUE(q.FHasOrderBy);
         }},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u)", skSelect,
         [](TDataQuery& q) {
             ASSERT_EQ(q.FSubQueries.size(), 1u);
             TDataQuery& sub = *q.FSubQueries[0];
             EXPECT_EQ(sub.FSubQueryKind, sqInList);
             // The parser gives an IN subquery an order of its own on its single column, number 1,
             // although the text has no ORDER BY.
             EXPECT_TRUE(sub.FImpliedOrderBy);
             EXPECT_EQ(sub.FOrderByFields[0]->FColumnNumber, 1);
             // The text of a subquery leaves out the parentheses around it.
             EXPECT_EQ(sub.FStatementText, "SELECT b FROM u");
         }},
        {"INSERT INTO t VALUES (1, 'a')", skInsert,
         [](TDataQuery& q) {
             // Without a column list there is one field named *, whatever the number of values.
             // Here one field faces two values, so the two lists can't be paired by index until
             // the star is expanded.
             ASSERT_EQ(q.FUpdateFields.size(), 1u);
             EXPECT_EQ(q.FUpdateFields[0]->FColumnName, "*");
             EXPECT_EQ(q.FUpdateValues.size(), 2u);
             // A value keeps its quotes because it is stored as expression text, unlike a column's
             // DEFAULT, which loses them.
             EXPECT_EQ(q.FUpdateValues[1]->FValueText, "'a'");
         }},
        {"INSERT INTO t (a, b) SELECT x, y FROM u", skInsert,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FUpdateFields.size(), 2u);
             // The SELECT that feeds an INSERT is kept as a subquery, told apart from the others
             // by its kind.
             ASSERT_EQ(q.FSubQueries.size(), 1u);
             EXPECT_EQ(q.FSubQueries[0]->FSubQueryKind, sqInsertSource);
         }},
        {"INSERT INTO t (SELECT x FROM u)", skInsert,
         [](TDataQuery& q) {
             // An opening parenthesis after the table name may start a column list or a SELECT.
             // The word after it decides, and with SELECT the fields fall back to the star.
             EXPECT_EQ(q.FUpdateFields[0]->FColumnName, "*");
             EXPECT_EQ(q.FSubQueries.size(), 1u);
         }},
        {"INSERT INTO t (a) VALUES (?) COMMIT INTERVAL 100 FLUSH", skInsert,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FCommitInterval, 100);
             EXPECT_TRUE(q.FCommitFlush);
             // Parameters are collected on the statement that owns the query, not on the query, so
             // one list serves the whole text.
             EXPECT_EQ(q.Statement()->Params().size(), 1u);
         }},
        {"INSERT INTO t SELECT a FROM u COMMIT FLUSH", skInsert,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FCommitFlush);
             // COMMIT after a source table must start the commit clause. If it were taken as an
             // alias, the name here would be COMMIT and FLUSH would be left over.
             EXPECT_EQ(q.FSubQueries[0]->FSourceTables[0]->FCorrelationName, "u");
         }},
        {"UPDATE t SET a = 1, b = b + ? FROM t JOIN u ON t.k = u.k WHERE c = 2", skUpdate,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FUpdateFields.size(), 2u);
             // The value runs up to the next clause word and is kept as written, with the
             // parameter mark in place.
             EXPECT_EQ(q.FUpdateValues[1]->FValueText, "b + ?");
             // The FROM list of an UPDATE names the target again as its first table, so t and u
             // make two sources, not three. A list that starts with another table is refused.
             EXPECT_EQ(q.FSourceTables.size(), 2u);
             EXPECT_TRUE(q.FHasWhere);
         }},
        {"UPDATE t x SET a = 1 FROM t AS x EXCLUSIVE COMMIT INTERVAL 5", skUpdate,
         [](TDataQuery& q) {
             // When the target has an alias, the FROM list must repeat it. With y in place of x
             // the error table expects a failure.
             EXPECT_TRUE(q.FSourceTables[0]->FExclusive);
             EXPECT_EQ(q.FCommitInterval, 5);
         }},
        {"DELETE FROM t WHERE a = ?", skDelete,
         [](TDataQuery& q) { EXPECT_EQ(q.Statement()->Params().size(), 1u); }},
        {"DELETE FROM t, u WHERE t.a = u.a NOJOINOPTIMIZE;", skDelete,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FHasJoins);
             EXPECT_TRUE(q.FNoJoinOptimize);
             // The closing semicolon is part of the statement text. Anything after it is not: DROP
             // TABLE t; DROP TABLE u, further down, yields only the first statement.
             EXPECT_EQ(q.FStatementText, "DELETE FROM t, u WHERE t.a = u.a NOJOINOPTIMIZE;");
         }},
        {"CREATE TABLE IF NOT EXISTS [t] ([ImageID] AUTOINC, [SourceID] INTEGER, "
         "[DefaultImage] BOOLEAN DEFAULT False, [Description] MEMO, [Image] BLOB, "
         "PRIMARY KEY ([ImageID]) COMPRESS NONE LOCALE CODE 0 USER MAJOR VERSION 11 USER MINOR "
         "VERSION 1 )",
         skCreateTable,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FIfNotExists);
             EXPECT_EQ(q.FTargetTableName, "t");
             // Only columns are counted. PRIMARY KEY stands in the same parentheses but goes to
             // FCreateIndexes.
             ASSERT_EQ(q.FCreateFields.size(), 5u);
             EXPECT_EQ(q.FCreateFields[0]->FSubType, stAutoInc);
             // An unquoted default is kept in the spelling of the text, here with a capital F.
             EXPECT_EQ(q.FCreateFields[2]->FDefault, "False");
             EXPECT_EQ(q.FCreateFields[3]->FSubType, stMemo);
             ASSERT_EQ(q.FCreateIndexes.size(), 1u);
             EXPECT_EQ(q.FCreateIndexes[0]->FFields[0]->FColumnName, "ImageID");
             EXPECT_EQ(q.FUserMajorVersion, 11);
             EXPECT_EQ(q.FUserMinorVersion, 1);
             // The table options follow the key with no comma between them. A comma after the
             // key's COMPRESS clause is an error, which the error table checks at column 93.
             EXPECT_TRUE(q.FLocaleGiven);
         }},
        {"CREATE TABLE IF NOT EXISTS \"t\" (\"ImageID\" AUTOINC, \"SourceID\" INTEGER, "
         "\"DefaultImage\" BOOLEAN DEFAULT False, \"Description\" MEMO, \"Image\" BLOB, "
         "PRIMARY KEY (\"ImageID\") COMPRESS NONE LOCALE CODE 0 USER MAJOR VERSION 11 USER "
         "MINOR VERSION 1 )",
         skCreateTable,
         [](TDataQuery& q) {
             // The same table as in the row before, with double quotes in place of brackets; both
             // ways of quoting a name must give the same result.
             EXPECT_EQ(q.FCreateFields.size(), 5u);
             EXPECT_EQ(q.FCreateFields[4]->FColumnName, "Image");
         }},
        {"CREATE TABLE t (a INTEGER PRIMARY KEY)", skCreateTable,
         [](TDataQuery& q) {
             ASSERT_EQ(q.FCreateIndexes.size(), 1u);
             // A key declared on the column has no name of its own, whereas a UNIQUE column names
             // its index after itself, as a later row shows.
             EXPECT_EQ(q.FCreateIndexes[0]->FIndexName, "");
             EXPECT_EQ(q.FCreateIndexes[0]->FLine, 1);
             // The index remembers where it was declared: column 27 is the P of PRIMARY, counting
             // from 1.
             EXPECT_EQ(q.FCreateIndexes[0]->FColumn, 27);
         }},
        {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x' CHARCASE UPPER "
         "COMPRESS 3, c DECIMAL(10,2) MIN -5 MAXIMUM 99.5, DESCRIPTION_ INTEGER)",
         skCreateTable,
         [](TDataQuery& q) {
             TCreateField& b = *q.FCreateFields[1];
             EXPECT_EQ(b.FSize, 20);
             // The second flag records that the text spoke about nulls at all, apart from what it
             // said.
             EXPECT_TRUE(b.FRequired && b.FRequiredGiven);
             EXPECT_EQ(b.FDefault, "x");
             // UPPER is stored as 2.
             EXPECT_EQ(b.FCharCase, 2);
             EXPECT_EQ(b.FCompression, 3);
             TCreateField& c = *q.FCreateFields[2];
             EXPECT_EQ(c.FScale, 2);
             // Limits are kept as text, sign included, and MIN and MAXIMUM show that the short and
             // the long word are both accepted. DESCRIPTION_ in the same text is an ordinary
             // column, as only the exact word DESCRIPTION starts the clause.
             EXPECT_EQ(c.FMinimum, "-5");
             EXPECT_EQ(c.FMaximum, "99.5");
         }},
        {"CREATE TABLE t (a INTEGER, DESCRIPTION 'T')", skCreateTable,
         [](TDataQuery& q) { EXPECT_EQ(q.FDescription, "T"); }},
        {"CREATE TABLE IF NOT EXISTS t (a INTEGER INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024)",
         skCreateTable,
         [](TDataQuery& q) {
             // The page size follows the last column without a comma. With a comma INDEX would be
             // read as a column name, and the error table then expects a data type where PAGE
             // stands.
             EXPECT_EQ(q.FIndexPageSize, 8192u);
             EXPECT_EQ(q.FBlobBlockSize, 1024u);
         }},
        {"CREATE TABLE t (a INTEGER)", skCreateTable,
         [](TDataQuery& q) {
             // The sizes used when the text gives none: 4096 for index pages and 512 for blob
             // blocks.
             EXPECT_EQ(q.FIndexPageSize, 4096u);
             EXPECT_EQ(q.FBlobBlockSize, 512u);
         }},
        {"CREATE TABLE t (a INTEGER, USER MINOR VERSION 3 USER MAJOR VERSION 2)", skCreateTable,
         [](TDataQuery& q) {
             // The two version clauses may come in either order, and here a comma may stand before
             // them.
             EXPECT_EQ(q.FUserMajorVersion, 2);
             EXPECT_EQ(q.FUserMinorVersion, 3);
         }},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS 'the of' SPACE CHARS ' .')",
         skCreateTable,
         [](TDataQuery& q) {
             // One quoted text is split at its spaces into separate stop words.
             EXPECT_EQ(q.FStopWords, (TStringList{"the", "of"}));
             EXPECT_TRUE(q.FSpaceChars.test(' ') && q.FSpaceChars.test('.'));
             // Giving space characters leaves just those set: ' .' has two characters, so exactly
             // two bits are on.
             EXPECT_EQ(q.FSpaceChars.count(), 2u);
         }},
        {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, CONSTRAINT k UNIQUE NOCASE PRIMARY KEY "
         "(b DESC) COMPRESS FULL NOKEYSTATS LAST AUTOINC 7)",
         skCreateTable,
         [](TDataQuery& q) {
             // The column's own UNIQUE and the constraint each make an index, in text order, so
             // index 0 belongs to a and index 1 to the constraint.
             ASSERT_EQ(q.FCreateIndexes.size(), 2u);
             EXPECT_EQ(q.FCreateIndexes[0]->FIndexName, "a");
             EXPECT_TRUE(q.FCreateIndexes[1]->FNoCase);
             // COMPRESS FULL is stored as 3, the same value that COMPRESS 3 gives a column.
             EXPECT_EQ(q.FCreateIndexes[1]->FCompression, 3);
             EXPECT_TRUE(q.FCreateIndexes[1]->FNoKeyStats);
             EXPECT_TRUE(q.FCreateIndexes[1]->FFields[0]->FDescending);
             EXPECT_EQ(q.FLastAutoInc, 7);
         }},
        {"CREATE UNIQUE NOCASE INDEX i ON t (a DESC)", skCreateIndex,
         [](TDataQuery& q) {
             // CREATE INDEX uses the same list as CREATE TABLE and fills its first entry.
             TCreateIndex& i = *q.FCreateIndexes[0];
             EXPECT_TRUE(i.FUnique && i.FNoCase);
             EXPECT_TRUE(i.FFields[0]->FDescending);
             EXPECT_EQ(i.FIndexName, "i");
             EXPECT_EQ(q.FTargetTableName, "t");
         }},
        {"CREATE NOCASE INDEX IF NOT EXISTS [SourceID] ON [t] ([SourceID])", skCreateIndex,
         [](TDataQuery& q) {
             // NOCASE may stand without UNIQUE, and together they may come in either order, as the
             // rows below show.
             EXPECT_TRUE(q.FCreateIndexes[0]->FNoCase);
             EXPECT_TRUE(q.FIfNotExists);
         }},
        {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS i ON t (a, b) COMPRESS FULL", skCreateIndex,
         [](TDataQuery& q) { EXPECT_EQ(q.FCreateIndexes[0]->FCompression, 3); }},
        {"CREATE NOCASE UNIQUE INDEX i ON t (a)", skCreateIndex,
         [](TDataQuery& q) { EXPECT_TRUE(q.FCreateIndexes[0]->FUnique); }},
        {"ALTER TABLE t ADD c INTEGER AT 2, DROP b, REDEFINE a x VARCHAR(10)", skAlterTable,
         [](TDataQuery& q) {
             // Added, dropped and redefined columns share one list in text order; the flags on
             // each entry say which change it is.
             ASSERT_EQ(q.FCreateFields.size(), 3u);
             EXPECT_TRUE(q.FCreateFields[0]->FAdd);
             EXPECT_EQ(q.FCreateFields[0]->FPosition, 2);
             EXPECT_TRUE(q.FCreateFields[1]->FDrop);
             // REDEFINE takes an optional new name between the old name and the type, so a x
             // VARCHAR(10) renames a to x and gives it size 10.
             EXPECT_EQ(q.FCreateFields[2]->FNewColumnName, "x");
             EXPECT_EQ(q.FCreateFields[2]->FSize, 10);
         }},
        {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER, REDEFINE COLUMN IF EXISTS "
         "d AT 1, DROP COLUMN IF EXISTS e, DROP PRIMARY KEY, ADD PRIMARY KEY (c) NOBACKUP",
         skAlterTable,
         [](TDataQuery& q) {
             // The condition on the table and those on its columns are stored apart: the first on
             // the query, the others on the column entries.
             EXPECT_TRUE(q.FIfExists);
             EXPECT_TRUE(q.FCreateFields[0]->FIfNotExists);
             EXPECT_TRUE(q.FCreateFields[1]->FIfExists);
             // REDEFINE may give a position and no type at all, while ADD without a type is an
             // error.
             EXPECT_EQ(q.FCreateFields[1]->FPosition, 1);
             // Dropping the key and adding a new one make two entries, and their order must be
             // kept so that the drop comes first.
             EXPECT_TRUE(q.FCreateIndexes[0]->FDrop);
             EXPECT_TRUE(q.FCreateIndexes[1]->FAdd);
             EXPECT_TRUE(q.FNoBackup);
         }},
        {"ALTER TABLE t NOBACKUP", skAlterTable,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FNoBackup);
             // An ALTER TABLE with no changes is accepted, so code that runs it must cope with an
             // empty list.
             EXPECT_TRUE(q.FCreateFields.empty());
         }},
        {"EMPTY TABLE IF EXISTS t", skEmptyTable, [](TDataQuery& q) { EXPECT_TRUE(q.FIfExists); }},
        {"OPTIMIZE TABLE t ON byName NOBACKUP", skOptimizeTable,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FIndexName, "byName");
             EXPECT_TRUE(q.FNoBackup);
         }},
        {"EXPORT TABLE t TO [c:\\out\\t.txt] DELIMITER ';' WITH HEADERS COLUMNS (a, b) "
         "DATE 'dd.mm.yyyy' DECIMAL ','",
         skExportTable,
         [](TDataQuery& q) {
             // The name is given in brackets or double quotes; a single-quoted name is refused.
             // The doubled backslashes are C++ escapes, and the parsed text has single ones.
             EXPECT_EQ(q.FFileName, "c:\\out\\t.txt");
             EXPECT_EQ(q.FDelimiter, ';');
             EXPECT_TRUE(q.FWithHeaders);
             // The list is optional and has to be present before it is dereferenced.
             EXPECT_EQ(*q.FColumnNames, (TStringList{"a", "b"}));
             EXPECT_EQ(q.FDateFormat, "dd.mm.yyyy");
             // No TIME clause was given, so this is the default format.
             EXPECT_EQ(q.FTimeFormat, "hh:mm:ss.zzz ampm");
             EXPECT_EQ(q.FDecimalSeparator, ',');
         }},
        {"IMPORT TABLE t EXCLUSIVE FROM \"in.txt\" TIME 'hh:mm'", skImportTable,
         [](TDataQuery& q) {
             EXPECT_TRUE(q.FExclusive);
             EXPECT_EQ(q.FFileName, "in.txt");
             // The default delimiter, as the text names none.
             EXPECT_EQ(q.FDelimiter, ',');
             EXPECT_EQ(q.FTimeFormat, "hh:mm");
         }},
        {"VERIFY TABLE t", skVerifyTable, nullptr},
        {"REPAIR TABLE t FORCEINDEXREBUILD", skRepairTable,
         [](TDataQuery& q) { EXPECT_TRUE(q.FForceIndexRebuild); }},
        {"UPGRADE TABLE t", skUpgradeTable, nullptr},
        {"DROP TABLE t; DROP TABLE u", skDropTable,
         [](TDataQuery& q) { EXPECT_EQ(q.FStatementText, "DROP TABLE t;"); }},
        {"RENAME TABLE a TO b", skRenameTable,
         [](TDataQuery& q) {
             EXPECT_EQ(q.FTargetTableName, "a");
             EXPECT_EQ(q.FNewTableName, "b");
         }},
        {"DROP INDEX IF EXISTS t.byName", skDropIndex,
         [](TDataQuery& q) {
             // The dot separates the table from the index, so one qualified name fills two fields.
             EXPECT_EQ(q.FTargetTableName, "t");
             EXPECT_EQ(q.FIndexName, "byName");
             EXPECT_TRUE(q.FIfExists);
         }},
        {"START TRANSACTION WITH a, b", skStartTransaction,
         [](TDataQuery& q) {
             // The list is optional so that no WITH clause, tested next, differs from a list of
             // tables.
             EXPECT_EQ(*q.FTransactionTables, (TStringList{"a", "b"}));
         }},
        {"START TRANSACTION", skStartTransaction,
         [](TDataQuery& q) { EXPECT_FALSE(q.FTransactionTables.has_value()); }},
        {"COMMIT WORK FLUSH", skCommit, [](TDataQuery& q) { EXPECT_TRUE(q.FCommitFlush); }},
        {"ROLLBACK WORK", skRollback, nullptr},
    };
    // The trace adds the statement text to every failure in the pass, which is the only way to
    // tell from the output which row failed.
    for (const TGrammarCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            TDataQuery& q = Parse(c.Text);
            EXPECT_EQ(q.FStatementKind, c.Kind);
            if (c.Check) {
                c.Check(q);
            }
        } catch (const ETarnEngineError& e) {
            // An engine error is recorded and the loop goes on, so one run shows every row that
            // fails to parse.
            ADD_FAILURE() << e.Text8();
        }
    }
}

// Every combination of the optional parts of a few statements parses to its kind.
TEST_F(StatementGrammarTest, OptionalClausesCombine) {
    // The lists are multiplied out: 5 column lists, 5 FROM clauses and 8 endings give 200 texts.
    // Each part brings its own leading space, which a new entry must do too or the words run
    // together.
    std::vector<std::string> texts;
    for (const char* select : {"SELECT a", "SELECT DISTINCT a, b AS c", "SELECT COUNT(*)",
                               "SELECT t.*", "SELECT a + 1 x"}) {
        for (const char* from : {" FROM t", " FROM t x", " FROM t, u",
                                 " FROM t JOIN u ON t.a = u.a", " FROM \"d\\t\" EXCLUSIVE"}) {
            // Some products make no sense as queries, such as t.* over a table with the alias x.
            // They belong here all the same, since parsing checks the grammar and does not resolve
            // names.
            for (const char* tail : {"", " WHERE a = ?", " GROUP BY a", " ORDER BY a DESC",
                                     " TOP 5", " WHERE a IN (1, 2) ORDER BY 1 NOCASE",
                                     " GROUP BY a, b HAVING COUNT(*) > 1 ORDER BY a",
                                     " UNION SELECT c FROM v LOCALE CODE 0"}) {
                texts.push_back(std::string(select) + from + tail);
            }
        }
    }
    // 3 heads, 2 sources and 4 endings give another 24 texts.
    for (const char* head : {"INSERT INTO t", "INSERT INTO t AS x", "INSERT INTO t (a, b)"}) {
        for (const char* values : {" VALUES (1, 'x')", " SELECT a, b FROM u"}) {
            for (const char* tail : {"", " COMMIT FLUSH", " COMMIT INTERVAL 10", ";"}) {
                texts.push_back(std::string(head) + values + tail);
            }
        }
    }
    for (const char* head : {"UPDATE t SET a = 1", "UPDATE t x SET x.a = a + 1, b = ?"}) {
        for (const char* tail : {"", " WHERE a = 2", " COMMIT FLUSH NOJOINOPTIMIZE",
                                 " WHERE a BETWEEN 1 AND 3 JOINOPTIMIZECOSTS"}) {
            texts.push_back(std::string(head) + tail);
            // The DELETE text does not depend on the head, so each one is added twice. With the
            // UPDATE texts this makes 2 x 4 x 2 = 16.
            texts.push_back("DELETE FROM t" + std::string(tail));
        }
    }
    size_t count = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        try {
            // A text counts when Parse returns without throwing.
            Parse(text);
            ++count;
        } catch (const ETarnEngineError& e) {
            ADD_FAILURE() << e.Text8();
        }
    }
    EXPECT_EQ(count, texts.size());
    // The floor is the exact total, 200 + 24 + 16 = 240. It keeps the test from passing on lists
    // that were emptied or cut short; extending a list needs no change here, removing an entry
    // does.
    EXPECT_GE(count, 240u);
}

// A wrong text with the full message and the position it must report, both line and column counted
// from 1.
struct TErrorCase {
    const char* Text;
    const char* Message;
    uint32_t Line;
    uint32_t Column;
};

// The message and position are part of what callers see, so they are compared exactly. Changing a
// word in the parser's messages, even a space, means changing the rows here.
TEST_F(StatementGrammarTest, WrongTextsRaiseTheParseErrorWithItsPosition) {
    const TErrorCase cases[] = {
        {"(UPDATE t SET a=1)", "Expected SELECT but instead found UPDATE in SQL statement", 1, 2},
        {"CREATE VIEW v",
         "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
        {"TRUNCATE t",
         "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
         "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found "
         "TRUNCATE in SQL statement",
         1, 1},
        {"CREATE TABLE t (a FOO)",
         "Expected SQL data type but instead found FOO in CREATE TABLE SQL statement", 1, 19},
        {"DELETE FROM t x y",
         "Expected end of statement but instead found y in DELETE SQL statement", 1, 17},
        {"INSERT INTO t x COMMIT",
         "Expected VALUES or SELECT but instead found COMMIT in INSERT SQL statement", 1, 17},
        {"INSERT INTO t COMMIT", "Missing VALUES or SELECT in INSERT SQL statement", 1, 21},
        {"INSERT INTO t (SELECT x FROM u", "Missing ) in INSERT SQL statement", 1, 31},
        {"SELECT a FROM t, t",
         "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
        {"DELETE FROM t,\n t",
         "Duplicate table or table correlation name t in DELETE SQL statement", 1, 13},
        {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
         "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
        {"SELECT a FROM t UNION DROP TABLE x",
         "Expected SELECT but instead found DROP in SELECT SQL statement", 1, 23},
        {"SELECT a FROM t TOP -1", "Expected Integer but instead found - in SELECT SQL statement",
         1, 21},
        {"SELECT a FROM t LOCALE 'ANSI Standard'",
         "Expected locale constant but instead found 'ANSI Standard' in SELECT SQL statement", 1,
         24},
        {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", 1, 9},
        {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
         "Invalid expression INTO found  in SELECT SQL statement", 1, 38},
        {"SELECT a FROM t JOIN u ON t.k = u.k FULL JOIN v ON u.k = v.k",
         "Invalid expression FULL found  in SELECT SQL statement", 1, 37},
        {"UPDATE t SET a = 1 FROM u",
         "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
        {"UPDATE t x SET a = 1 FROM t y",
         "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1,
         29},
        {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
        {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
        {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) "
         "COMPRESS FULL, DESCRIPTION 'T')",
         "Expected ) but instead found , in CREATE TABLE SQL statement", 1, 93},
        {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
         "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
        {"CREATE TABLE t (a INTEGER DEFAULT a+1)",
         "Expected default expression but instead found a in CREATE TABLE SQL statement", 1, 35},
        {"CREATE TABLE t (a VARCHAR(5) CHARCASE TITLE)",
         "Expected UPPER, LOWER, or NOCHANGE but instead found TITLE in CREATE TABLE SQL statement",
         1, 39},
        {"ALTER TABLE t ADD c", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
        {"ALTER TABLE t REDEFINE a 5 INTEGER",
         "Expected column name but instead found 5 in ALTER TABLE SQL statement", 1, 26},
        {"EXPORT TABLE t TO 'x.txt'",
         "Expected file name but instead found 'x.txt' in EXPORT TABLE SQL statement", 1, 19},
        {"IMPORT TABLE t FROM x.txt",
         "Expected end of statement but instead found . in IMPORT TABLE SQL statement", 1, 22},
        {"EXPORT TABLE t TO f WITH HEADERS DELIMITER ';'",
         "Expected end of statement but instead found DELIMITER in EXPORT TABLE SQL statement", 1,
         34},
        {"RENAME TABLE a b", "Expected TO but instead found b in RENAME TABLE SQL statement", 1,
         16},
        {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
        {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
        {"COMMIT NOW", "Expected end of statement but instead found NOW in COMMIT SQL statement", 1,
         8},
        {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement", 1,
         16},
        {"CREATE UNIQUE i ON t (a)",
         "Expected INDEX but instead found i in CREATE UNIQUE SQL statement", 1, 15},
    };
    for (const TErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            Parse(c.Text);
            // Reached only when the wrong text was accepted. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_SQLPARSE);
            EXPECT_EQ(e.ErrorMessage(), c.Message);
            EXPECT_EQ(e.ErrorLine(), c.Line);
            EXPECT_EQ(e.ErrorColumn(), c.Column);
        }
    }
}

// Random texts from the statements' own words and tokens: each parse either succeeds or raises
// the parse error, never crashes or leaks (the sanitizer build checks the latter).
TEST_F(StatementGrammarTest, RandomStatementTextsNeverCrash) {
    // Single tokens stand beside whole pieces such as COUNT(*) and (10), which random picks would
    // rarely put together from their parts.
    static const char* const kWords[] = {
        "SELECT",   "INSERT",   "UPDATE",      "DELETE",   "CREATE",    "ALTER",   "DROP",
        "TABLE",    "INDEX",    "FROM",        "INTO",     "VALUES",    "SET",     "WHERE",
        "GROUP",    "BY",       "ORDER",       "HAVING",   "UNION",     "ALL",     "JOIN",
        "LEFT",     "ON",       "AS",          "IF",       "NOT",       "EXISTS",  "PRIMARY",
        "KEY",      "UNIQUE",   "ADD",         "REDEFINE", "AT",        "DEFAULT", "TEXT",
        "STOP",     "WORDS",    "LOCALE",      "CODE",     "ENCRYPTED", "WITH",    "USER",
        "MAJOR",    "VERSION",  "EXPORT",      "IMPORT",   "DELIMITER", "COLUMNS", "COMMIT",
        "INTERVAL", "START",    "TRANSACTION", "TOP",      "IN",        "t",       "u",
        "a",        "b",        "[x y]",       "\"q\"",    "'s'",       "1",       "-",
        "(",        ")",        ",",           ";",        ".",         "\\",      "?",
        "*",        "=",        "@",           "INTEGER",  "VARCHAR",   "(10)",    "DESC",
        "NULL",     "COUNT(*)", "SUM(a)"};
    // Openings that parse, so the random part reaches every clause parser.
    static const char* const kOpenings[] = {"",
                                            "SELECT a FROM t ",
                                            "SELECT ",
                                            "CREATE TABLE t (a INTEGER ",
                                            "CREATE TABLE t (",
                                            "ALTER TABLE t ",
                                            "INSERT INTO t ",
                                            "UPDATE t SET a = 1 ",
                                            "DELETE FROM t ",
                                            "EXPORT TABLE t TO f ",
                                            "CREATE INDEX i ON t (",
                                            "START TRANSACTION ",
                                            "SELECT a FROM t WHERE a IN (SELECT "};
    // The fixed seed makes a failure repeatable with the same standard library. The generator's
    // numbers are set by the standard, but the distributions are not, so another library may build
    // other texts.
    std::mt19937 random(20261214);
    // The upper bound is included in the range, hence the size less one.
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<size_t> opening(0, std::size(kOpenings) - 1);
    std::uniform_int_distribution<int> length(1, 14);
    for (int i = 0; i < 6000; ++i) {
        // The empty opening gives texts that are random from the first word.
        std::string text = kOpenings[opening(random)];
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            // The space keeps neighbouring words apart; without it two of them would merge into
            // one name.
            text += std::string(kWords[word(random)]) + " ";
        }
        try {
            // Each round has its own statement, destroyed at the end of the try block even when
            // Parse throws. That way the cleanup of a half-built query is tested as well.
            TQueryStatement s(FDb);
            s.Parse(text);
        } catch (const ETarnEngineError& e) {
            // Either of these two codes is a proper refusal, and any other code fails the test
            // with the text that caused it.
            EXPECT_TRUE(e.ErrorCode() == TARN_SQLPARSE || e.ErrorCode() == TARN_SQLEXEC)
                << text << ": " << e.Text8();
        }
    }
}

// A parser that recurses once per subquery uses stack for each level, so it needs a depth limit
// that raises an ordinary error before the stack runs out.
TEST_F(StatementGrammarTest, DeeplyNestedSubQueriesAreRefusedNotOverflowed) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "SELECT a FROM t WHERE a IN (";
    }
    // All 3000 parentheses are closed, so the text is well formed and the depth is the only reason
    // to refuse it.
    text += "SELECT b FROM u" + std::string(3000, ')');
    ExpectError([&] { Parse(text); }, TARN_SQLPARSE, "");
}

// The list needs no database, so this test does without the fixture.
TEST(SourceAliasStringListTest, SortsAndFindsNamesWithoutRegardToCase) {
    TSourceAliasStringList list;
    for (const char* name : {"orders", "Customers", "items"}) {
        list.Add(name);
    }
    // The indexes below hold for the sorted order Customers, items, orders; in the order of
    // adding, Customers would be at 1.
    list.Sort();
    size_t index = 0;
    EXPECT_TRUE(list.Find("CUSTOMERS", index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(list.Find("Items", index));
    EXPECT_EQ(index, 1u);
    // A name that is not found still sets the index, to the place where it would be inserted:
    // lines belongs between items and orders, so 2.
    EXPECT_FALSE(list.Find("lines", index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(list.Find("zz", index));
    // A name after all the others gives 3, the size of the list, so the index must not be used to
    // read an entry unless Find returned true.
    EXPECT_EQ(index, 3u);
}

}  // namespace
}  // namespace tarn::testing
