// Validation of routines, blocks and SQL/PSM statements, and of the definition and
// administrative statements' options, on the standard test catalog.

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/validater_test_support.h"

namespace wrendb::test {
namespace {

// Compiles routine and statement texts through the fixture and compares the resulting error
// message with the expected one, an empty message meaning the text was accepted. Most tests are
// tables of text and outcome run through RoutineError or StatementError, which also check that no
// catalog reference stays open. The others inspect the tree of an accepted routine, extend a tree
// by hand to reach the validator's own depth limit, or mutate valid texts with a repeatable random
// sequence.
constexpr uint32_t kRoutineFlags = pf::RequireEndOfText | pf::AllowResultCursors |
                                   pf::AllowTableQualifier | pf::AllowSchemaQualifier |
                                   pf::AllowDatabaseOperations;

class RoutineValidaterTest : public ::testing::Test, public TValidaterFixture {
protected:
    // A stored definition validated; ownTable is a trigger's table.
    std::unique_ptr<TTestCatalogExpr> Routine(std::string_view text, uint32_t flags = 0,
                                              std::u16string ownTable = u"t") {
        // Zero flags stand for kRoutineFlags, so a caller cannot ask for no flags at all. Flags
        // that are passed replace the default and are not added to it.
        auto expr = New(TMode::Routine, text, flags != 0 ? flags : kRoutineFlags);
        // Has to come before Compile, which validates the text and needs the trigger's table for
        // its row columns.
        expr->SetOwnTable(std::move(ownTable));
        expr->Compile();
        return expr;
    }
    // Returns the message without its outer wrapping, or an empty string for an accepted text. The
    // compiled expression is dropped inside the lambda, so the reference count must be back at
    // zero on success as well as on failure; the failing text is printed with the check.
    std::string RoutineError(std::string_view text, uint32_t flags = 0) {
        const TSqlError error = ErrorOf([&] { Routine(text, flags); });
        EXPECT_EQ(Catalog.OpenReferences(), 0) << text;
        return InnerMessage(error.Text);
    }
    // Counterpart of RoutineError for texts compiled as complete statements, with the same check
    // on references.
    std::string StatementError(std::string_view text) {
        const TSqlError error = ErrorOf([&] { Statement(text); });
        EXPECT_EQ(Catalog.OpenReferences(), 0) << text;
        return InnerMessage(error.Text);
    }
};

TEST_F(RoutineValidaterTest, AcceptedBodiesAreTypedAndGiveBackTheirReferences) {
    {
        // One body with many kinds of statement. Less obvious points: s2 is never declared on its
        // own, since the cursor declaration introduces it; ELSEIF takes a plain integer as its
        // condition; and p calls itself, so its own parameter list must be known while its body is
        // validated.
        auto expr = Routine(
            "PROCEDURE p (IN a INTEGER, OUT r VARCHAR(20), INOUT n INTEGER) BEGIN\n"
            "  DECLARE x INTEGER DEFAULT 1;\n"
            "  DECLARE arr INTEGER ARRAY [5];\n"
            "  DECLARE s STATEMENT;\n"
            "  DECLARE c CURSOR WITH RETURN FOR s2;\n"
            "  SET x = a + 1, r = 'done', n = x;\n"
            "  SET arr[1] = x;\n"
            "  WHILE x < 10 DO SET x = x + 1; END WHILE;\n"
            "  IF x = 10 THEN CALL Touch(x, 'y'); ELSEIF 1 THEN CALL p(1, r, n); END IF;\n"
            "  PREPARE s FROM 'SELECT a FROM t';\n"
            "  l: LOOP LEAVE l; END LOOP l;\n"
            "  SET LOG MESSAGE TO 'x' || r;\n"
            "  SET PROGRESS TO 50;\n"
            "  START TRANSACTION ON TABLES 't', 'u';\n"
            "  RAISE ERROR CODE 10001 MESSAGE 'm';\n"
            "  FETCH NEXT FROM c INTO x;\n"
            "END");
        // Shows that the body did take references, so the zero checked after the block means they
        // were given back and not that none were ever taken.
        EXPECT_GT(Catalog.TakenReferences(), 0);
        // The result cursor registers its statement in the routine's item 3.
        const TWDBExprToken* routine = expr->Token();
        // The assertions stop the test before an absent item 3 is dereferenced.
        ASSERT_GT(routine->ItemCount(), 3);
        ASSERT_NE(routine->Item(3), nullptr);
        EXPECT_EQ(U8(routine->Item(3)->Name()), "s2");
        EXPECT_EQ(routine->Item(0)->Item(0)->DataType(), TypeCode(TWDBDataType::Integer));
    }
    // The expression went out of scope with the block above, which is what releases its
    // references.
    EXPECT_EQ(Catalog.OpenReferences(), 0);

    // The same name in nested blocks hides the outer one; WHILE takes an integer condition.
    EXPECT_EQ(RoutineError("FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN DECLARE x INTEGER; "
                           "BEGIN DECLARE x VARCHAR(5); SET x = 'a'; END; WHILE 1 DO LEAVE; "
                           "END WHILE; RETURN a; END"),
              "");
    // A job has no parameter list, which the extra flag states. The default flags are repeated
    // because an explicit value replaces them.
    EXPECT_EQ(RoutineError("JOB j BEGIN USE db; END", kRoutineFlags | pf::NoParameterList), "");
}

// Each text breaks one rule, and the whole message is compared. That pins down which expression is
// blamed as well as the wording, including the list of accepted types.
TEST_F(RoutineValidaterTest, BodyErrors) {
    struct TCase {
        const char* Text;
        const char* Message;
    };
    // Names are compared without regard to case, and the later declaration is blamed in its own
    // spelling: b, B reports B. Parameters share the scope of the outermost block, so redeclaring
    // one there is a duplicate. A cursor's FOR name declares a statement, hence the clash with
    // DECLARE s STATEMENT. Where counts differ, the first surplus entry is named: two FETCH
    // columns with one target report 'b'. An array of 3 does not fit into one of 2, and a single
    // value cannot be assigned to a whole array.
    const TCase cases[] = {
        {"PROCEDURE p BEGIN DECLARE a INTEGER; DECLARE a VARCHAR(10); END",
         "Invalid expression a found, duplicate variable declaration a found"},
        {"PROCEDURE p BEGIN DECLARE b, B INTEGER; END",
         "Invalid expression B found, duplicate variable declaration B found"},
        {"PROCEDURE p (a INTEGER) BEGIN DECLARE a INTEGER; END",
         "Invalid expression a found, duplicate variable declaration a found"},
        {"PROCEDURE p (a INTEGER, A VARCHAR(5)) BEGIN END",
         "Invalid expression A found, duplicate variable declaration A found"},
        {"PROCEDURE p BEGIN DECLARE c CURSOR FOR s; DECLARE c CURSOR FOR s2; END",
         "Invalid expression c found, duplicate cursor declaration c found"},
        {"PROCEDURE p BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1; DECLARE c2 CURSOR WITH RETURN "
         "FOR s2; END",
         "Invalid expression c2 found, duplicate result cursor declaration c2 found"},
        {"PROCEDURE p BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; END",
         "Invalid expression s found, duplicate statement declaration s found"},
        {"PROCEDURE p BEGIN DECLARE a INTEGER ARRAY ['x']; END",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"PROCEDURE p (a INTEGER) BEGIN SET a = 1; END",
         "Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
        {"PROCEDURE p BEGIN DECLARE x INTEGER; SET x = 'a'; END",
         "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
         "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
         "MSecond expression but instead found 'a'"},
        {"PROCEDURE p BEGIN WHILE 'x' DO LEAVE; END WHILE; END",
         "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"PROCEDURE p BEGIN CALL Touch(1, 'a', 2); END",
         "Invalid expression 2 found, invalid number of parameters specified"},
        {"PROCEDURE p (x INTEGER) BEGIN CALL p(1, 2); END",
         "Invalid expression 2 found, invalid number of parameters specified"},
        {"PROCEDURE p BEGIN DECLARE a, b INTEGER; DECLARE c CURSOR FOR s; "
         "FETCH FROM c ('a', 'b') INTO a; END",
         "Invalid expression 'b' found, the number of FETCH target variables does not match "
         "the number of columns"},
        {"PROCEDURE p BEGIN DECLARE c CURSOR FOR s; INSERT INTO c ('a', 'b') VALUES (1); END",
         "Invalid expression 'b' found, the number of INSERT values does not match the number "
         "of columns"},
        {"PROCEDURE p BEGIN DECLARE a INTEGER ARRAY [2]; DECLARE b INTEGER ARRAY [3]; "
         "SET a = b; END",
         "Invalid expression b found, maximum array cardinality exceeded"},
        {"PROCEDURE p BEGIN DECLARE a INTEGER ARRAY [2]; DECLARE x INTEGER; SET a = x; END",
         "Invalid expression a found, invalid array assignment"},
        {"PROCEDURE p BEGIN RAISE ERROR CODE 'x' MESSAGE 'm'; END",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"PROCEDURE p BEGIN SET PROGRESS TO 'x'; END",
         "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
         "'x'"},
        {"FUNCTION f RETURNS INTEGER BEGIN RETURN 'x'; END",
         "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
         "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
         "MSecond expression but instead found 'x'"},
        // The builder writes no SQL/PSM statement, so the statement's text is empty here.
        {"PROCEDURE p BEGIN ITERATE nowhere; END",
         "Invalid expression  found, the referenced label does not exist"},
    };
    for (const TCase& c : cases) {
        // Adds the statement text to a failure, as all cases share the same check line.
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RoutineError(c.Text), c.Message);
    }
}

// NEWROW can be assigned in the BEFORE and ERROR cases but not in the AFTER one, where the row is
// already written. OLDROW is refused for a plain UPDATE and accepted for LOAD UPDATE. The mixed
// spellings NewRow and OldRow show that case does not matter.
TEST_F(RoutineValidaterTest, TriggerRowColumnsAreAssignableOnlyWhereTheRowIsWritten) {
    struct TCase {
        const char* Text;
        bool Accepted;
    };
    const TCase cases[] = {
        {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SET NEWROW.a = 1; END", false},
        {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NEWROW.a = 1; END", true},
        {"CREATE TRIGGER tr ERROR UPDATE ON t BEGIN SET NewRow.a = 1; END", true},
        {"CREATE TRIGGER tr BEFORE UPDATE ON t BEGIN SET OLDROW.a = 1; END", false},
        {"CREATE TRIGGER tr BEFORE LOAD UPDATE ON t BEGIN SET OLDROW.a = 1; END", true},
        {"CREATE TRIGGER tr ERROR LOAD UPDATE ON t BEGIN SET OldRow.a = 1; END", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Built step by step because the trigger's table has to be set between creating the
        // expression and compiling it.
        auto expr = New(TMode::Statement, c.Text);
        expr->SetOwnTable(u"t");
        const TSqlError error = ErrorOf([&] { expr->Compile(); });
        if (c.Accepted) {
            // ErrorOf reports code 0 when nothing was thrown.
            EXPECT_EQ(error.Code, 0) << error.Text;
        } else {
            // Only the end of the message is searched for, since the part before it names the
            // refused expression.
            EXPECT_NE(InnerMessage(error.Text)
                          .find(" found, a value cannot be assigned to this column reference"),
                      std::string::npos)
                << error.Text;
        }
    }
    // A stored trigger text carries no time and event: nothing to refuse there.
    EXPECT_EQ(RoutineError("TRIGGER tr BEGIN SET OLDROW.a = 1; END",
                           pf::RequireEndOfText | pf::NoParameterList),
              "");
}

TEST_F(RoutineValidaterTest, DeepBlocksAreRefusedByTheValidatorToo) {
    // A tree deeper than the parser would build: blocks nested 10,000 deep.
    auto expr = New(TMode::Routine, "PROCEDURE p BEGIN END");
    // Compiling an empty procedure gives a valid tree to extend. The nesting is added afterwards,
    // so the parser never sees it.
    expr->Compile();
    // Item 5 of the routine token is its body block.
    TWDBExprToken* block = expr->Token()->Item(5);
    for (int i = 0; i < 10000; ++i) {
        // Each block needs both statement lists, because the next round puts its block into item 1
        // of this one.
        auto inner = std::make_unique<TWDBExprToken>(tk::Block, pm::BeginEndBlock);
        inner->AddItem(new TWDBExprToken(tk::StatementList, 0));
        inner->AddItem(new TWDBExprToken(tk::StatementList, 0));
        // The plain pointer is taken before release() hands ownership to the parent's list;
        // afterwards inner is empty and the tree owns the block.
        TWDBExprToken* next = inner.get();
        block->Item(1)->AddItem(inner.release());
        block = next;
    }
    // Runs the validator directly on the altered tree, so the depth error can only come from its
    // own check. Without such a limit, recursion through 10,000 blocks could exhaust the stack.
    Validater.SetExpr(expr.get());
    const TSqlError error = ErrorOf([&] { Validater.Validate(); });
    EXPECT_NE(error.Text.find("expression too deeply nested"), std::string::npos) << error.Text;
    // Validate was called directly and ended in an error, so the test itself gives back whatever
    // references the validator still holds.
    Validater.ReleaseReferences();
}

// Covers two kinds of refusal, a value of the wrong type and an expression that is not a constant,
// next to accepted forms that mark where the rule ends.
TEST_F(RoutineValidaterTest, StatementOptionsMustBeConstantsOfTheirType) {
    struct TCase {
        const char* Text;
        const char* Message;
    };
    // An empty Message means the text must be accepted. The error code limit is tested on both
    // sides, 9999 refused and 10000 allowed, and applies to named constraints as well as NOT NULL.
    // A constant must be written as one: (1 + 1) is refused although its value is fixed, and a
    // bare x is read as a column name, while -1 passes for MAX ROWS. For an identity column of the
    // wrong type the error shows the declared type, VARCHAR(10). The routine bodies and the view's
    // query inside CREATE statements are validated too.
    const TCase cases[] = {
        {"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'x')",
         "Invalid expression 9999 found, an invalid error code was specified, the error code "
         "must be greater than or equal to 10000"},
        {"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'x')", ""},
        {"CREATE TABLE x (c INTEGER, CONSTRAINT k UNIQUE (c) ERROR CODE 5 MESSAGE 'm')",
         "Invalid expression 5 found, an invalid error code was specified, the error code must "
         "be greater than or equal to 10000"},
        {"CREATE TABLE x (c VARCHAR(10) GENERATED ALWAYS AS IDENTITY)",
         "Expected SmallInt, Integer, or BigInt expression but instead found VARCHAR(10)"},
        {"CREATE TABLE x (c INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT "
         "BY 2)) DESCRIPTION 'd' VERSION 1.0 INDEX PAGE SIZE 4096",
         ""},
        {"CREATE TABLE x (c INTEGER) MAX ROW BUFFER SIZE 'big'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'big'"},
        {"ALTER TABLE t ALTER COLUMN a MOVE TO 'first'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'first'"},
        {"EXPORT TABLE t TO f IN STORE s DELIMITER CHAR ''",
         "Invalid expression '' found, the delimiter character cannot be empty"},
        {"IMPORT TABLE t FROM f IN STORE s QUOTE CHAR '' ",
         "Invalid expression '' found, the quote character cannot be empty"},
        {"EXPORT TABLE t TO f IN STORE s MAX ROWS 'x'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"EXPORT TABLE t TO f IN STORE s DECIMAL CHAR ',' MAX ROWS -1", ""},
        {"BACKUP DATABASE d AS b TO STORE s DESCRIPTION x",
         "Expected constant value expression but instead found \"x\""},
        {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
         "Invalid expression '' found, the statement termination character cannot be empty"},
        {"MIGRATE DATABASE FROM m USING a = (1 + 1)",
         "Expected constant value expression but instead found (1 + 1)"},
        {"DISCONNECT SERVER SESSION 'x'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' EVERY 'x' HOURS "
         "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"CREATE JOB j RUN AS u FROM '2020' TO DATE '2030-01-01' ONCE "
         "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
         "Expected Date expression but instead found '2020'"},
        {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON DAY 1 OF "
         "Jan BETWEEN TIME '00:00' AND TIME '23:59' CATEGORY 'c' BEGIN USE db; END",
         ""},
        {"CREATE VIEW v AS SELECT a FROM nosuch",
         "Invalid expression nosuch found, the referenced table does not exist"},
        {"CREATE FUNCTION f RETURNS INTEGER BEGIN RETURN 1; END VERSION 'x'",
         "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
         "'x'"},
        {"CREATE PROCEDURE p (a INTEGER) BEGIN SET a = 1; END",
         "Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
        {"CREATE TRIGGER tr BEFORE INSERT ON t WHEN 'x' BEGIN END",
         "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {"CREATE TEXT INDEX ti ON t (memo) INDEXED WORD LENGTH 'long'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'long'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // StatementError also checks the reference count, so each refused statement must have
        // released what it had taken before the error.
        EXPECT_EQ(StatementError(c.Text), c.Message);
    }
}

TEST_F(RoutineValidaterTest, PasswordErrorsDoNotShowTheValue) {
    // Passwords of the wrong kind: numbers, a date literal and bare names, for users, for a remote
    // store's login and for its encryption. Error messages normally quote the expression they
    // refuse, which here would reveal the password.
    for (const char* text :
         {"CREATE USER u PASSWORD 12345", "CREATE USER u PASSWORD DATE '2020-13-45'",
          "ALTER USER u PASSWORD secret",
          "CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 777 STORE r",
          "CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r "
          "ENCRYPTED WITH PASSWORD hidden"}) {
        SCOPED_TRACE(text);
        const std::string message = StatementError(text);
        EXPECT_NE(message.find("but instead found <password>"), std::string::npos) << message;
        // Every value is looked for in every message, so the list needs no pairing with the texts.
        // A value added to a text above must be added here too, or its absence is not checked.
        for (const char* secret : {"12345", "2020-13-45", "secret", "777", "hidden"}) {
            EXPECT_EQ(message.find(secret), std::string::npos);
        }
    }
    // A string constant is accepted, which shows that the refusals above come from the kind of
    // value and not from the statement.
    EXPECT_EQ(StatementError("CREATE USER u PASSWORD 'ok'"), "");
}

// Mutations of valid definition, administrative and routine texts: each parses and validates
// or fails with a clean 700, and gives back every reference either way.
TEST_F(RoutineValidaterTest, MutatedStatementsValidateOrFailCleanly) {
    // Starting points for the mutations. They are long and mix many clauses on purpose, so that a
    // random cut or insertion lands in different parts of the grammar. The loop below requires
    // each one to compile unchanged.
    const char* const kTexts[] = {
        "CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 10001 MESSAGE 'm', b VARCHAR(20) "
        "COMPRESSION "
        "3 DEFAULT 'x', CONSTRAINT pk PRIMARY KEY (a), CHECK (a > 0), LIKE t INCLUDING "
        "DEFAULTS) DESCRIPTION 'd' MAX ROW BUFFER SIZE 100",
        "ALTER TABLE t ADD COLUMN c INTEGER AT 2, ALTER COLUMN a SET 5, RENAME b TO bb, DROP "
        "CONSTRAINT k, ALTER CONSTRAINT q AS FOREIGN KEY (a) REFERENCES u (a) ON DELETE CASCADE",
        "CREATE INDEX ix ON t (a DESC, b COLLATE ANSI_CI) DESCRIPTION 'x'",
        "CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION VERSION 1.0",
        "CREATE PROCEDURE p (IN a INTEGER, OUT r VARCHAR(20)) BEGIN DECLARE x INTEGER DEFAULT 1; "
        "DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT * FROM t'; OPEN c; FETCH "
        "NEXT FROM c ('a') INTO x; IF x > 1 THEN SET r = 'big'; ELSE CALL Touch(x, 'y'); END IF; "
        "l: WHILE x < 5 DO SET x = x + 1; ITERATE l; END WHILE l; EXCEPTION RAISE; END",
        "CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN DECLARE arr INTEGER ARRAY [3]; SET "
        "arr[1] = a; CASE a WHEN 1 THEN SET arr[2] = 2; ELSE SET arr[3] = 3; END CASE; RETURN "
        "arr[1]; END",
        "CREATE TRIGGER tr BEFORE UPDATE OF a ON t WHEN NEWROW.a > 0 BEGIN SET NEWROW.b = 'x'; "
        "END",
        "CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' EVERY 2 WEEKS ON Mon "
        "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN USE db; START TRANSACTION ON TABLES 't'; "
        "COMMIT; END",
        "CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTED",
        "EXPORT TABLE t TO f IN STORE s (a, b) DELIMITER CHAR ',' TIME FORMAT 'hh' AM LITERAL "
        "'a' PM LITERAL 'p' MAX ROWS 10",
        "BACKUP DATABASE d AS b TO STORE s TABLES t1 DESCRIPTION 'x' COMPRESSION 3",
        "GRANT SELECT, UPDATE ON TABLE t TO u1, r1",
    };
    // Fragments that upset the structure around them: unbalanced brackets and quotes, a comment
    // start that hides the rest of its line, keywords that open or close a block, a label and a
    // parameter mark.
    const char* const kPieces[] = {"(",   ")",    ",",         ";",   "'",     "\"",  "BEGIN",
                                   "END", "IF",   "DECLARE",   "SET", "--",    "[",   "NEWROW.",
                                   "\n",  "lbl:", "RETURN 1;", "?",   "ERROR", "LOOP"};
    // Makes sure that each text is valid before it is altered. Otherwise a mistake in a text would
    // go unnoticed, because the rounds below accept an error of code 700 as a good outcome.
    for (const char* text : kTexts) {
        auto expr = New(TMode::Statement, text);
        expr->SetOwnTable(u"t");
        EXPECT_EQ(ErrorOf([&] { expr->Compile(); }).Text, "") << text;
    }
    // A fixed seed gives the same 1500 texts on every run, so a failure can be repeated. Changing
    // the texts, the pieces or the order of the calls to next changes the whole sequence.
    uint32_t seed = 2718;
    auto next = [&seed](uint32_t bound) {
        // Unsigned arithmetic wraps at 32 bits by definition, which serves as the modulus of this
        // generator.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest one simply alternating, so
        // eight are dropped before the remainder is taken. The result lies between 0 and bound -
        // 1, and bound must not be zero.
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 1500; ++round) {
        std::string text = kTexts[next(std::size(kTexts))];
        // Always a position inside the text, from 0 to size - 1, so insert and erase below cannot
        // throw for a position out of range.
        const size_t at = next(static_cast<uint32_t>(text.size()));
        switch (next(3)) {
            case 0:
                // Cuts the text off at the position; a position of 0 leaves an empty statement,
                // which must be handled as well.
                text.resize(at);
                break;
            case 1:
                // Inserts before the chosen character, so a piece can land in the middle of a
                // word, a number or a string.
                text.insert(at, kPieces[next(std::size(kPieces))]);
                break;
            default:
                // Removes 1 to 6 characters; near the end std::string::erase stops at the last
                // one.
                text.erase(at, 1 + next(6));
                break;
        }
        SCOPED_TRACE(text);
        auto expr = New(TMode::Statement, text);
        expr->SetOwnTable(u"t");
        const TSqlError error = ErrorOf([&] { expr->Compile(); });
        // A mutation may still be valid, so both outcomes pass. What is ruled out is an error with
        // another code.
        EXPECT_TRUE(error.Code == 0 || error.Code == 700) << error.Text;
        // A successful compile keeps its references until the expression is destroyed, so it has
        // to go before the count is checked.
        expr.reset();
        EXPECT_EQ(Catalog.OpenReferences(), 0);
    }
}

}  // namespace
}  // namespace wrendb::test
