// The statement grammars beyond queries and DML: table, index, view, routine, trigger,
// configuration, privilege and administrative statements, SQL/PSM bodies, the stored definition
// texts and the routine grammars that read them back. Error texts of these grammars are in the
// wrong corpus; these tests check the slots the executors read.

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_keywords.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/wdb_sql_words.h"

namespace wrendb::test {
namespace {

using TRoutineGrammar = TWDBExprTokenPtr (TWDBExprParser::*)(uint32_t);

// Follows one child index per path element and returns the node reached. An empty slot is a null
// child, so the last step may legitimately return null. Stepping through a null node, or past the
// end of a node's children, records a failure. An expectation of nullptr therefore still fails
// when the slot does not exist at all.
const TWDBExprToken* At(const TWDBExprToken* node, std::initializer_list<int32_t> path) {
    for (int32_t index : path) {
        // The null check runs at the start of a step, not after the last one. That is what lets a
        // path end on an empty slot without a failure. The expectation is non-fatal because ASSERT
        // macros cannot be used in a function that returns a value, so the explicit return has to
        // stop the walk.
        EXPECT_NE(node, nullptr);
        if (node == nullptr) {
            return nullptr;
        }
        EXPECT_LT(index, node->ItemCount());
        if (index >= node->ItemCount()) {
            return nullptr;
        }
        node = node->Item(index);
    }
    return node;
}

// Parses one statement and keeps what the tokens depend on alive. Fixture must stay declared
// before Expr: members are built in declaration order, and the initializer of Expr calls into
// Fixture. Destruction runs the other way, so the expression goes before its fixture. Pointers
// read from the tree are usable while this object lives.
struct TStatementParse {
    TSqlFixture Fixture;
    std::unique_ptr<TWDBStandaloneExpr> Expr;
    explicit TStatementParse(std::string_view text) : Expr(Fixture.Statement(text)) {}
    const TWDBExprToken* Root() const { return Expr->Token(); }
    // The path starts at the statement token. For example, p({3, 1, 0}) takes root slot 3, its
    // second entry, then that entry's first child.
    const TWDBExprToken* operator()(std::initializer_list<int32_t> path) const {
        return At(Root(), path);
    }
};

// Reads a stored definition with one of the routine grammars.
struct TRoutineParse {
    // The order of these members matters in the same way as in TStatementParse. Root is kept
    // separately because the grammar method is called directly and hands the tree back as its
    // result.
    TSqlFixture Fixture;
    std::unique_ptr<TWDBStandaloneExpr> Expr;
    TWDBExprTokenPtr Root;
    TRoutineParse(std::u16string_view text, TRoutineGrammar grammar, uint32_t flags)
        : Expr(Fixture.NewExpr(TMode::Statement, flags, text)) {
        // The parser has to be attached to the expression before a grammar method can read from
        // it. The same flags go to the expression and to the grammar, so both work in one context.
        Fixture.Parser.BeginParse(Expr.get());
        Root = (Fixture.Parser.*grammar)(flags);
    }
};

// Returns an empty string when the text parses, so a test can compare with "" for success.
// Otherwise it returns the bare message, which lets the tests ignore line and column numbers.
std::string RoutineError(std::string_view text, TRoutineGrammar grammar, uint32_t flags) {
    try {
        TRoutineParse parse(U16(text), grammar, flags);
    } catch (const EWDBException& e) {
        // The grammar's own message, inside the frame "... at line L and column C (...)".
        const std::string framed = U8(e.ErrorText());
        // The first " (" opens the message, so parentheses inside the message itself do no harm.
        // The length drops the two opening characters and the closing parenthesis: for "ab (cd)",
        // open is 2, the text starts at 4 and runs for 7 - 2 - 3 = 2 characters, giving "cd".
        const size_t open = framed.find(" (");
        return framed.substr(open + 2, framed.size() - open - 3);
    }
    return std::string();
}

// These flag sets decide what a routine body may contain, and a stored text must be read back with
// the set that suits its kind of routine. A function gets the plainest one.
constexpr uint32_t kFunctionContext = pf::RequireEndOfText;
// Procedures may also hand cursors back to the caller, which the WITH RETURN case of the read-back
// test uses.
constexpr uint32_t kProcedureContext = pf::RequireEndOfText | pf::AllowResultCursors;
// Jobs add database operations, so USE is accepted in their bodies, and their definition has no
// parameter list after the name.
constexpr uint32_t kJobContext = pf::RequireEndOfText | pf::AllowTableQualifier |
                                 pf::AllowSchemaQualifier | pf::AllowDatabaseOperations |
                                 pf::NoParameterList;
constexpr uint32_t kTriggerContext =
    pf::RequireEndOfText | pf::AllowTableQualifier | pf::AllowSchemaQualifier | pf::NoParameterList;
// Adds to the ordinary trigger context what an error trigger needs, namely RETRY and the exception
// functions such as ERRORCODE(). With kTriggerContext alone, RETRY is refused.
constexpr uint32_t kErrorTriggerContext =
    kTriggerContext | pf::AllowRetry | pf::AllowExceptionHandling;

// --- tables ------------------------------------------------------------------------------------

TEST(StatementGrammarTest, CreateTableElementsAndDefaultText) {
    TStatementParse p(
        "CREATE TABLE t (a INTEGER, b VARCHAR(20) DEFAULT 'x' NOT NULL, CONSTRAINT pk PRIMARY "
        "KEY (a)) DESCRIPTION 'd' MAX INDEX BUFFER SIZE 8192 MAX ROW BUFFER SIZE 4096");
    ASSERT_EQ(p.Root()->Kind(), tk::Statement);
    EXPECT_EQ(p.Root()->SubKind(), st::Create);
    EXPECT_EQ(p.Root()->Options(), ok::Table);
    // The number of slots does not depend on which clauses were written. A missing clause leaves a
    // null in its place, so later slots keep their index.
    ASSERT_EQ(p.Root()->ItemCount(), 17);
    EXPECT_EQ(p({0})->Options(), 0);
    EXPECT_EQ(p({1}), nullptr);
    EXPECT_EQ(p({2}), nullptr);
    ASSERT_EQ(p({3})->ItemCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        // List entries are wrappers, and the column or constraint is child 0 of the wrapper. In
        // ALTER TABLE the SubKind of the same wrapper tells which alteration it is.
        EXPECT_EQ(p({3, i})->SubKind(), 1);
    }
    const TWDBExprToken* b = p({3, 1, 0});
    EXPECT_EQ(b->Kind(), tk::ColumnName);
    EXPECT_EQ(b->ItemCount(), 6);
    // The default is kept as source text, cut where the next clause starts. The blank before NOT
    // is part of it, hence 'x' with a trailing space.
    EXPECT_EQ(U8(At(b, {2})->Text()), "'x' ");
    EXPECT_EQ(At(b, {2})->SubKind(), 156);
    // NOT NULL is marked by the presence of a node in slot 3. Its own first child is empty here,
    // so the test must look at the node and not at what it holds.
    ASSERT_NE(At(b, {3}), nullptr);
    EXPECT_EQ(At(b, {3, 0}), nullptr);
    EXPECT_EQ(At(b, {4}), nullptr);
    const TWDBExprToken* pk = p({3, 2, 0});
    EXPECT_EQ(pk->Kind(), tk::Constraint);
    EXPECT_EQ(U8(pk->Name()), "pk");
    EXPECT_EQ(pk->SubKind(), 174);
    EXPECT_EQ(At(pk, {0})->ItemCount(), 1);
    // The slot count depends on the kind of constraint: seven for this primary key, six for the
    // REFERENCES constraint in the next test.
    EXPECT_EQ(pk->ItemCount(), 7);
    EXPECT_EQ(U8(p({4})->Text()), "d");
    // Slots follow the clause and not the order of writing. The index buffer size comes first in
    // the text yet lands in slot 13, and the row buffer size written after it lands in slot 12.
    EXPECT_EQ(U8(p({12})->Text()), "4096");
    EXPECT_EQ(U8(p({13})->Text()), "8192");
    EXPECT_EQ(p({14}), nullptr);
}

TEST(StatementGrammarTest, ColumnAndConstraintClauses) {
    TStatementParse bytes("CREATE TEMPORARY TABLE t (a VARBYTE(2) DEFAULT X'0A0B')");
    EXPECT_EQ(bytes({0})->Options(), 1);
    // The X prefix and the quotes stay in the text. No blank follows, because the closing
    // parenthesis comes right after the literal.
    EXPECT_EQ(U8(bytes({3, 0, 0, 2})->Text()), "X'0A0B'");

    TStatementParse fk(
        "CREATE TABLE t (a INTEGER REFERENCES p (id) ON DELETE CASCADE ERROR CODE "
        "10001 MESSAGE 'm' CHECK (a > 0))");
    // Constraints written on a column are gathered in slot 4 of that column, in the order written:
    // REFERENCES first, then CHECK.
    const TWDBExprToken* constraints = fk({3, 0, 0, 4});
    ASSERT_EQ(constraints->ItemCount(), 2);
    const TWDBExprToken* ref = At(constraints, {0});
    EXPECT_EQ(ref->SubKind(), 164);
    EXPECT_EQ(At(ref, {0}), nullptr);
    EXPECT_EQ(U8(At(ref, {1})->Name()), "p");
    EXPECT_EQ(At(ref, {3}), nullptr);
    // The ON DELETE action is a SubKind in slot 4. Slot 5 holds the ERROR CODE clause, whose first
    // child is the number 10001.
    EXPECT_EQ(At(ref, {4})->SubKind(), 153);
    EXPECT_EQ(U8(At(ref, {5, 0})->Text()), "10001");
    EXPECT_EQ(ref->ItemCount(), 6);
    EXPECT_EQ(At(constraints, {1})->SubKind(), 154);
    // The text of a CHECK condition includes its outer parentheses.
    EXPECT_EQ(U8(At(constraints, {1, 0})->Text()), "(a > 0)");

    TStatementParse identity(
        "CREATE TABLE t (a INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 5), "
        "b INTEGER GENERATED ALWAYS AS a + 1 NOT NULL, c INTEGER COMPUTED ALWAYS AS a * 2)");
    // Column slot 2 is shared by several clauses that give a column its value, and SubKind tells
    // them apart: 156 for a plain DEFAULT, 157 for an identity, 165 for GENERATED ALWAYS AS and
    // 155 for COMPUTED ALWAYS AS. Code that reads the slot must check SubKind before using the
    // text or the children.
    const TWDBExprToken* id = identity({3, 0, 0, 2});
    EXPECT_EQ(id->SubKind(), 157);
    EXPECT_EQ(U8(At(id, {0})->Text()), "5");
    EXPECT_EQ(At(id, {1}), nullptr);
    EXPECT_EQ(identity({3, 1, 0, 2})->SubKind(), 165);
    // The expression has to stop before NOT NULL, even though NOT can also occur within
    // expressions. The text "a + 1 " and the filled slot 3 together show that the clause was
    // recognised.
    EXPECT_EQ(U8(identity({3, 1, 0, 2})->Text()), "a + 1 ");
    EXPECT_NE(identity({3, 1, 0, 3}), nullptr);
    EXPECT_EQ(identity({3, 2, 0, 2})->SubKind(), 155);

    TStatementParse like(
        "CREATE TABLE t (LIKE s INCLUDING DEFAULTS EXCLUDING IDENTITY "
        "INCLUDING TRIGGERS)");
    const TWDBExprToken* source = like({3, 0, 0});
    EXPECT_EQ(source->Kind(), tk::TableName);
    // The two INCLUDING options appear as non-null slots 1 and 5, while slot 0 stays null. The
    // information lies in whether a slot is filled, unlike READONLY below, which stores a Boolean
    // constant.
    ASSERT_EQ(source->ItemCount(), 6);
    EXPECT_EQ(At(source, {0}), nullptr);
    EXPECT_NE(At(source, {1}), nullptr);
    EXPECT_NE(At(source, {5}), nullptr);

    TStatementParse as("CREATE TABLE t AS (SELECT * FROM s) WITH DATA READONLY");
    EXPECT_EQ(as({1, 0})->Kind(), tk::Query);
    EXPECT_TRUE(as({1, 0})->Parenthesized());
    EXPECT_NE(as({1, 1}), nullptr);
    // Without a column list, slot 3 is an empty list and not null, so it can be asked for its
    // count. The query sits in slot 1, with the WITH DATA marker beside it.
    EXPECT_EQ(as({3})->ItemCount(), 0);
    EXPECT_EQ(U8(as({6})->Text()), "TRUE");
    EXPECT_EQ(as({6})->DataType(), TypeCode(TWDBDataType::Boolean));

    // A table made from an updates file uses slot 2, which pairs the updates name with the store
    // it is read from.
    TStatementParse updates("CREATE TABLE t FROM UPDATES u IN STORE s");
    EXPECT_EQ(updates({2, 0})->Kind(), tk::UpdatesName);
    EXPECT_EQ(updates({2, 1})->Kind(), tk::StoreName);
}

TEST(StatementGrammarTest, AlterTableAlterations) {
    TStatementParse p(
        "ALTER TABLE t ADD COLUMN c INTEGER AT 2, ALTER COLUMN c SET 5, ALTER d DROP DEFAULT, "
        "ALTER CONSTRAINT k DESCRIPTION 'd', RENAME COLUMN e TO f, DROP CONSTRAINT g, "
        "ALTER h AS VARCHAR(5), ALTER i RESTART WITH 7");
    EXPECT_EQ(p.Root()->SubKind(), st::Alter);
    const TWDBExprToken* list = p({3});
    // The alterations keep their written order, so the first index below is the position in the
    // statement text.
    ASSERT_EQ(list->ItemCount(), 8);
    const TWDBExprToken* added = At(list, {0, 0});
    // Column nodes have eight slots in ALTER TABLE against six in CREATE TABLE. The two extra ones
    // hold the position given by AT, in slot 6, and the RESTART WITH value, in slot 7.
    EXPECT_EQ(added->ItemCount(), 8);
    EXPECT_EQ(U8(At(added, {6})->Text()), "2");
    const TWDBExprToken* set = At(list, {1, 0});
    EXPECT_EQ(At(list, {1})->SubKind(), st::Alter);
    // Here the wrapper says ALTER and the SubKind of the column node says which change is meant:
    // 179 for SET with a value, 158 for DROP DEFAULT.
    EXPECT_EQ(set->SubKind(), 179);
    EXPECT_EQ(U8(At(set, {2, 0})->Text()), "5");
    EXPECT_EQ(At(list, {2, 0})->SubKind(), 158);
    const TWDBExprToken* description = At(list, {3, 0});
    EXPECT_EQ(description->SubKind(), 178);
    // A change of description alone must leave the other six constraint slots null, so that
    // nothing else about the constraint appears to have been asked for.
    for (int32_t i = 0; i <= 5; ++i) {
        EXPECT_EQ(At(description, {i}), nullptr);
    }
    EXPECT_EQ(U8(At(description, {6})->Text()), "d");
    EXPECT_EQ(At(list, {4})->SubKind(), st::Rename);
    // A rename hangs the new name below the old one: list entry 4, its child 0 for the renamed
    // column, and that node's child 0 for the name f.
    EXPECT_EQ(U8(At(list, {4, 0, 0})->Name()), "f");
    EXPECT_EQ(At(list, {5, 0})->Kind(), tk::Constraint);
    // Changing the type gives a column node with SubKind 0 and the same eight slots as an added
    // column. The wrapper's SubKind is therefore needed to tell what is being done to the column.
    EXPECT_EQ(At(list, {6, 0})->SubKind(), 0);
    EXPECT_EQ(At(list, {6, 0})->ItemCount(), 8);
    EXPECT_EQ(U8(At(list, {7, 0, 7})->Text()), "7");

    TStatementParse bare("ALTER TABLE t DESCRIPTION 'x'");
    // With no alterations the list is empty and not null. The description sits in slot 4, the same
    // slot that CREATE TABLE uses.
    EXPECT_EQ(bare({3})->ItemCount(), 0);
    EXPECT_EQ(U8(bare({4})->Text()), "x");
}

// --- indexes, views, routines, triggers ---------------------------------------------------------

TEST(StatementGrammarTest, IndexViewAndObjectSlots) {
    TStatementParse index("CREATE INDEX ix ON t (a DESC, b COLLATE ANSI_CI)");
    EXPECT_EQ(index.Root()->Options(), ok::Index);
    // An index column has three slots, with the collation in slot 1 and the direction in slot 2. A
    // direction that was not written stays null, as the second column shows, and no ascending node
    // is filled in.
    EXPECT_EQ(index({2, 0})->ItemCount(), 3);
    EXPECT_EQ(index({2, 0, 0}), nullptr);
    EXPECT_EQ(index({2, 0, 1}), nullptr);
    EXPECT_EQ(index({2, 0, 2})->SubKind(), lt::Descending);
    EXPECT_EQ(index({2, 1, 1})->SubKind(), lt::Collate);
    EXPECT_EQ(index({2, 1, 2}), nullptr);

    TStatementParse text(
        "CREATE TEXT INDEX ti ON t (a) INDEXED WORD LENGTH 30 "
        "FILTER TYPE COLUMN ft WORD GENERATOR wg");
    EXPECT_EQ(text.Root()->Options(), ok::TextIndex);
    // Columns of a text index have two slots, one fewer than those of an ordinary index, so code
    // that reads slot 2 must not be shared between the two.
    EXPECT_EQ(text({2, 0})->ItemCount(), 2);
    EXPECT_EQ(U8(text({4})->Text()), "30");
    EXPECT_EQ(text({5})->Kind(), tk::ColumnName);
    EXPECT_EQ(text({6})->Kind(), tk::WordGeneratorName);

    TStatementParse view("CREATE VIEW v AS SELECT a FROM t WITHOUT CHECK OPTION VERSION 1.5");
    // The root text of a view is its query alone, copied up to the word WITHOUT, including the
    // blank before it.
    EXPECT_EQ(U8(view.Root()->Text()), "SELECT a FROM t ");
    // WITHOUT CHECK OPTION is stored as an explicit FALSE constant, so a null test on this slot is
    // not enough to learn the setting.
    EXPECT_EQ(U8(view({2})->Text()), "FALSE");
    EXPECT_EQ(U8(view({4})->Text()), "1.5");

    // Kind is the expected Options value of the root and Count its number of slots. Triggers have
    // one slot more than indexes, both when dropped (3 against 2) and when renamed (4 against 3).
    struct TDropCase {
        const char* Text;
        int32_t Kind;
        int32_t Count;
    };
    const TDropCase drops[] = {
        {"DROP INDEX ix FROM t", ok::Index, 2},
        {"DROP TRIGGER tr FROM t", ok::Trigger, 3},
        {"DROP TEXT FILTER f", ok::TextFilter, 1},
        {"DROP DATABASE d KEEP CONTENTS", ok::Database, 2},
        {"RENAME INDEX a ON t TO b", ok::Index, 3},
        {"RENAME TRIGGER a ON t TO b", ok::Trigger, 4},
        {"RENAME WORD GENERATOR a TO b", ok::WordGenerator, 2},
        {"RENAME TABLE a TO b", ok::Table, 2},
    };
    for (const TDropCase& c : drops) {
        SCOPED_TRACE(c.Text);
        TStatementParse p(c.Text);
        EXPECT_EQ(p.Root()->Options(), c.Kind);
        EXPECT_EQ(p.Root()->ItemCount(), c.Count);
    }
    TStatementParse file("RENAME FILE a IN STORE s TO b");
    // Renaming a file has a statement id of its own and does not come through as a rename with an
    // object kind.
    EXPECT_EQ(file.Root()->SubKind(), st::RenameFile);
}

TEST(StatementGrammarTest, RoutinesAndTriggers) {
    TStatementParse function("CREATE FUNCTION f RETURNS INTEGER BEGIN RETURN 1; END");
    // The stored text begins at the object keyword, without CREATE, and the name is written in
    // quotes even if the source had none.
    EXPECT_EQ(U8(function.Root()->Text()), "FUNCTION \"f\" RETURNS INTEGER BEGIN RETURN 1; END");
    const TWDBExprToken* routine = function({0});
    EXPECT_EQ(routine->Kind(), tk::FunctionName);
    // The routine node has six slots. Those used in these tests are 0 for the parameters, 2 for
    // the result, 4 for the external module and 5 for the body.
    ASSERT_EQ(routine->ItemCount(), 6);
    EXPECT_EQ(At(routine, {0})->ItemCount(), 0);
    // The return type is modelled as a parameter named Result, so it can be described in the same
    // way as the declared ones.
    EXPECT_EQ(At(routine, {2, 0})->SubKind(), pm::Result);
    EXPECT_EQ(U8(At(routine, {2, 0})->Name()), "Result");
    // A block keeps its declarations in slot 0, its statements in slot 1, a closing RETURN in slot
    // 2 and its exception part in slot 3. The RETURN is thus not found among the statements.
    EXPECT_EQ(At(routine, {5, 2})->SubKind(), psm::Return);

    TStatementParse procedure(
        "CREATE PROCEDURE p (OUT x INTEGER, IN y VARCHAR(5) DESCRIPTION "
        "'y', z INTEGER) EXTERNAL NAME m DESCRIPTION 'd'");
    const TWDBExprToken* parameters = procedure({0, 0});
    ASSERT_EQ(parameters->ItemCount(), 3);
    EXPECT_EQ(At(parameters, {0})->SubKind(), pm::Out);
    EXPECT_EQ(At(parameters, {1})->SubKind(), pm::In);
    EXPECT_EQ(U8(At(parameters, {1, 1})->Text()), "y");
    // A parameter without a mode counts as IN, just like the one before it that spells the mode
    // out.
    EXPECT_EQ(At(parameters, {2})->SubKind(), pm::In);
    EXPECT_EQ(procedure({0, 4})->Kind(), tk::ModuleName);
    // An external routine fills the module slot and leaves the body null. Checking slot 5 tells
    // the two forms apart.
    EXPECT_EQ(procedure({0, 5}), nullptr);
    EXPECT_EQ(U8(procedure({1})->Text()), "d");

    TStatementParse trigger(
        "CREATE TRIGGER tr AFTER UPDATE OF a, b ON t AT 1 WHEN NEWROW.a > 0 BEGIN END");
    const TWDBExprToken* node = trigger({0});
    EXPECT_EQ(node->SubKind(), 147);
    EXPECT_EQ(trigger({1})->ItemCount(), 2);
    // The condition keeps the spelling of the source, NEWROW, while the row entry in the trigger
    // node is named NewRow.
    EXPECT_EQ(U8(trigger({4})->Text()), "NEWROW.a > 0 ");
    EXPECT_EQ(U8(At(node, {1, 1})->Name()), "NewRow");
    EXPECT_EQ(At(node, {1, 1})->Options(), 1);
    // Between name and body the trigger's text has just a line break. The column list, the
    // position and the WHEN condition are not in it and have to be taken from the statement slots.
    EXPECT_EQ(U8(trigger.Root()->Text()), "TRIGGER \"tr\"\r\nBEGIN END");

    TStatementParse load("CREATE TRIGGER tr ERROR LOAD UPDATE ON t BEGIN RETRY; END");
    EXPECT_EQ(load({0})->SubKind(), 162);
    // Without an OF clause the column list is null and not an empty list, which differs from the
    // parameter list of a routine.
    EXPECT_EQ(load({1}), nullptr);
}

TEST(StatementGrammarTest, StoredDefinitionsReadBackToTheSameRoutine) {
    struct TCase {
        const char* Create;
        TRoutineGrammar Grammar;
        uint32_t Flags;
    };
    const TCase cases[] = {
        {"CREATE FUNCTION f (a INTEGER, b VARCHAR(10)) RETURNS VARCHAR(20)\n"
         "BEGIN\n  DECLARE x VARCHAR(20) DEFAULT '';\n  SET x = b || CAST(a AS VARCHAR(5));\n"
         "  RETURN x;\nEND DESCRIPTION 'f'",
         &TWDBExprParser::ParseFunctionRoutine, kFunctionContext},
        {"CREATE PROCEDURE \"My Proc\" (INOUT a INTEGER) BEGIN DECLARE c CURSOR WITH RETURN "
         "FOR s; PREPARE s FROM 'SELECT * FROM t'; OPEN c; END",
         &TWDBExprParser::ParseProcedureRoutine, kProcedureContext},
        {"CREATE PROCEDURE p EXTERNAL NAME m", &TWDBExprParser::ParseProcedureRoutine,
         kProcedureContext},
        {"CREATE TRIGGER tr ERROR INSERT ON t BEGIN IF ERRORCODE() = 10000 THEN RETRY; END IF; "
         "END",
         &TWDBExprParser::ParseTriggerRoutine, kErrorTriggerContext},
        {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' ONCE BETWEEN TIME "
         "'00:00' AND TIME '23:59' BEGIN USE db; END",
         &TWDBExprParser::ParseJobRoutine, kJobContext},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Create);
        TStatementParse statement(c.Create);
        // The stored text comes from the statement token, so the statement is declared first and
        // outlives the second parse. The flags must allow what the body uses; the RETRY case, for
        // instance, needs the error trigger context.
        TRoutineParse stored(statement.Root()->Text(), c.Grammar, c.Flags);
        // The trigger's time and event live in the catalog, not in its stored text: the name,
        // parameters, result, external module and body come back.
        EXPECT_EQ(stored.Root->Name(), statement({0})->Name());
        // This check is fatal because the loop below uses the count of one tree to index both.
        ASSERT_EQ(stored.Root->ItemCount(), statement({0})->ItemCount());
        for (int32_t item = 0; item < stored.Root->ItemCount(); ++item) {
            // The children are compared one by one, not the two root nodes as a whole, because a
            // trigger root from CREATE also carries its time and event, which the stored text
            // cannot supply.
            EXPECT_TRUE(SameTree(At(stored.Root.get(), {item}), statement({0, item}))) << item;
        }
    }
}

TEST(StatementGrammarTest, TheStatementTerminatorFollowsTheRoutineBody) {
    TSqlFixture fixture;
    for (const char* text : {"CREATE PROCEDURE p BEGIN SET x = 1; END;",
                             "CREATE TRIGGER tr BEFORE INSERT ON t BEGIN END DESCRIPTION 'd';"}) {
        SCOPED_TRACE(text);
        // The semicolon after END ends the statement, while those inside the body belong to the
        // body. The second text puts a description between END and the terminator. An error code
        // of 0 means the text was accepted.
        EXPECT_EQ(
            ParseError(fixture, TMode::Statement, kStatementFlags | pf::RequireTerminator, text)
                .Code,
            0);
    }
}

TEST(StatementGrammarTest, StoredNamesKeepTheirQuotes) {
    // A quote inside the name is doubled, so the name cannot end early and smuggle in text.
    TStatementParse p("CREATE PROCEDURE \"p\"\" EXTERNAL NAME m --\" BEGIN END");
    EXPECT_EQ(U8(p.Root()->Text()), "PROCEDURE \"p\"\" EXTERNAL NAME m --\" BEGIN END");
    TRoutineParse stored(p.Root()->Text(), &TWDBExprParser::ParseProcedureRoutine,
                         kProcedureContext);
    // Reading back turns the doubled quote into a single one, so the name is p, a quote, and the
    // rest up to the two dashes.
    EXPECT_EQ(U8(stored.Root->Name()), "p\" EXTERNAL NAME m --");
    // The null module slot and the filled body slot show that the words EXTERNAL NAME stayed
    // within the name and were not read as a clause.
    EXPECT_EQ(At(stored.Root.get(), {4}), nullptr);
    EXPECT_NE(At(stored.Root.get(), {5}), nullptr);
    EXPECT_TRUE(SameTree(stored.Root.get(), p({0})));
}

// --- configuration objects and privileges ------------------------------------------------------

TEST(StatementGrammarTest, ConfigurationObjects) {
    TStatementParse database("CREATE DATABASE d PATH 'c:\\data' DESCRIPTION 'x'");
    ASSERT_EQ(database.Root()->ItemCount(), 5);
    EXPECT_EQ(database({2}), nullptr);
    EXPECT_EQ(U8(database({3})->Text()), "x");
    TStatementParse memory("ALTER DATABASE d IN MEMORY ENCRYPTED CATALOG");
    // IN MEMORY replaces the path, so slot 1 is null. Slot 2 holds TRUE for the encrypted catalog
    // and is null when that clause is absent, as in the statement above.
    EXPECT_EQ(memory({1}), nullptr);
    EXPECT_EQ(U8(memory({2})->Text()), "TRUE");

    TStatementParse remote(
        "CREATE STORE s AS REMOTE HOST 'h' SERVICE 's' USER u PASSWORD 'p' "
        "STORE r ENCRYPTED PING 5");
    ASSERT_EQ(remote.Root()->ItemCount(), 17);
    // This list and the next one together cover slots 1 to 16, so a clause that strays into a
    // neighbouring slot makes one of the two loops fail.
    for (int32_t slot : {3, 5, 6, 7, 8, 10, 14}) {
        EXPECT_NE(remote({slot}), nullptr) << slot;
    }
    for (int32_t slot : {1, 2, 4, 9, 11, 12, 13, 15, 16}) {
        EXPECT_EQ(remote({slot}), nullptr) << slot;
    }
    TStatementParse password(
        "CREATE STORE s AS REMOTE ADDRESS 'a' PORT 1 USER u PASSWORD 'p' "
        "STORE r ENCRYPTION PASSWORD 'k'");
    // The two ways to ask for encryption use different slots: ENCRYPTED fills slot 10, whereas
    // ENCRYPTION PASSWORD leaves it null and puts the password in slot 11.
    EXPECT_EQ(password({10}), nullptr);
    EXPECT_EQ(U8(password({11})->Text()), "k");

    TStatementParse weekly(
        "CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' WEEKLY ON mon, Wed "
        "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END");
    ASSERT_EQ(weekly.Root()->ItemCount(), 16);
    EXPECT_EQ(weekly({4})->Options(), 2);
    const TWDBExprToken* days = weekly({6});
    // The day list has a fixed place for each weekday, starting with Monday, and a day not chosen
    // is null. "mon, Wed" fills places 0 and 2 and leaves 1 empty. The names are stored in one
    // spelling, so mon becomes Mon.
    ASSERT_EQ(days->ItemCount(), 7);
    EXPECT_EQ(U8(At(days, {0})->Text()), "Mon");
    EXPECT_EQ(At(days, {1}), nullptr);
    EXPECT_EQ(U8(At(days, {2})->Text()), "Wed");
    EXPECT_EQ(U8(weekly.Root()->Text()), "JOB \"j\"\r\nBEGIN END");

    TStatementParse monthly(
        "CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON LAST Fri "
        "OF Jan, Jul BETWEEN TIME '00:00' AND TIME '23:59' CATEGORY 'c' BEGIN END");
    // LAST Fri becomes two numbers, one in slot 8 and one in its child. Both are 5 here, Friday
    // being the fifth day in the Monday-first order.
    EXPECT_EQ(U8(monthly({8})->Text()), "5");
    EXPECT_EQ(U8(monthly({8, 0})->Text()), "5");
    // Months work like the weekdays, with twelve fixed places counted from zero, so Jul is found
    // at 6.
    EXPECT_EQ(monthly({9})->ItemCount(), 12);
    EXPECT_EQ(U8(monthly({9, 6})->Text()), "Jul");
    EXPECT_EQ(U8(monthly({12})->Text()), "c");

    TStatementParse every(
        "CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' EVERY 2 HOURS "
        "BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END");
    EXPECT_EQ(every({4})->Options(), 7);
    EXPECT_EQ(U8(every({5})->Text()), "2");
    // An interval schedule has no days, and its day slot is null. It does not hold a list of seven
    // empty places.
    EXPECT_EQ(every({6}), nullptr);

    TStatementParse filter("CREATE TEXT FILTER f TYPE 'pdf' MODULE m DESCRIPTION 'd'");
    EXPECT_EQ(filter.Root()->ItemCount(), 4);
    TStatementParse alterFilter("ALTER TEXT FILTER f DESCRIPTION 'd'");
    // The type and module were not mentioned, so their slots are null, which keeps an ALTER
    // distinguishable from one that sets them.
    EXPECT_EQ(alterFilter({1}), nullptr);
    EXPECT_EQ(alterFilter({2}), nullptr);
}

TEST(StatementGrammarTest, GrantsAndRevokes) {
    TStatementParse all("GRANT ALL PRIVILEGES ON TABLE t TO u1, r1");
    EXPECT_EQ(all.Root()->SubKind(), st::GrantPrivileges);
    EXPECT_EQ(all({0})->ItemCount(), 1);
    // ALL PRIVILEGES stays a single entry named ALL. It is not expanded into the separate
    // privileges here.
    EXPECT_EQ(U8(all({0, 0})->Name()), "ALL");
    EXPECT_EQ(all({1})->Kind(), tk::TableName);
    EXPECT_EQ(all({2})->ItemCount(), 2);
    // In a privilege grant the names after TO have the neutral kind Grantee and sit in slot 2. A
    // role grant has no object slot, so its receivers move up to slot 1, where they are user
    // names.
    EXPECT_EQ(all({2, 1})->Kind(), tk::Grantee);

    TStatementParse roles("GRANT r1, r2 TO u1");
    EXPECT_EQ(roles.Root()->SubKind(), st::GrantRoles);
    EXPECT_EQ(roles({0, 1})->Kind(), tk::RoleName);
    EXPECT_EQ(roles({1, 0})->Kind(), tk::UserName);

    TStatementParse revoke("REVOKE select, Execute ON PROCEDURE p FROM u");
    EXPECT_EQ(revoke.Root()->SubKind(), st::RevokePrivileges);
    EXPECT_EQ(U8(revoke({0, 1})->Name()), "Execute");
    EXPECT_EQ(revoke({1})->Kind(), tk::ProcedureName);
}

// --- administrative statements -----------------------------------------------------------------

TEST(StatementGrammarTest, AdministrativeStatements) {
    TStatementParse backup(
        "BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES");
    ASSERT_EQ(backup.Root()->ItemCount(), 9);
    EXPECT_EQ(backup({3}), nullptr);
    // Three phrases set three separate flags: INCLUDE CATALOG, its ONLY, and EXCLUDE PUBLISHED
    // UPDATES. Slot 3, the table list, is null because no TABLES clause was written.
    for (int32_t slot : {6, 7, 8}) {
        EXPECT_EQ(U8(backup({slot})->Text()), "TRUE");
    }
    TStatementParse tables("BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 COMPRESSION 5");
    // A table named without a database takes the one being backed up, so t2 already carries d when
    // the tree is read.
    EXPECT_EQ(U8(tables({3, 1})->DatabaseName()), "d");
    EXPECT_EQ(U8(tables({5})->Text()), "5");

    TStatementParse restore(
        "RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES");
    ASSERT_EQ(restore.Root()->ItemCount(), 7);
    for (int32_t slot : {4, 5, 6}) {
        EXPECT_NE(restore({slot}), nullptr);
    }

    TStatementParse migrate("MIGRATE DATABASE FROM m USING DatabaseName = 'x', Path = 'c:\\old'");
    EXPECT_EQ(migrate({1})->ItemCount(), 2);
    // Migrator settings are assignments whose left side is a parameter name. Without USING the
    // list is present but empty, as the next statement shows, and WITH DATA has slot 2 for itself.
    EXPECT_EQ(migrate({1, 1})->Left()->Kind(), tk::RoutineParameter);
    EXPECT_EQ(migrate({2}), nullptr);
    TStatementParse data("MIGRATE DATABASE FROM m WITH DATA");
    EXPECT_EQ(data({1})->ItemCount(), 0);
    EXPECT_NE(data({2}), nullptr);

    TStatementParse publish("PUBLISH DATABASE d BY ROW");
    EXPECT_EQ(publish({2})->Options(), 1);

    TStatementParse exported(
        "EXPORT TABLE t TO f IN STORE s (a, b) ENCODING UNICODE DELIMITER CHAR ',' "
        "TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' INCLUDE HEADERS MAX ROWS -1");
    ASSERT_EQ(exported.Root()->ItemCount(), 13);
    // For import and export the root's Options holds the file format: 0 when no format is written,
    // as here, and 1 for XML.
    EXPECT_EQ(exported.Root()->Options(), 0);
    EXPECT_EQ(exported({3})->ItemCount(), 2);
    EXPECT_EQ(exported({4})->Options(), 1);
    EXPECT_EQ(U8(exported({5})->Text()), ",");
    EXPECT_EQ(U8(exported({8, 1})->Text()), "p");
    EXPECT_NE(exported({11}), nullptr);
    // The row limit accepts a signed number, so -1 is stored as a value and is not the same as
    // leaving the clause out.
    EXPECT_NE(exported({12}), nullptr);
    TStatementParse xml("IMPORT TABLE Information.Tables FROM f IN STORE s FORMAT XML");
    EXPECT_EQ(xml.Root()->Options(), 1);
    EXPECT_EQ(U8(xml({0})->QualifierName()), "Information");
    // The encoding slot is filled even when no ENCODING clause is written. Its Options is then -1,
    // which must be checked before the value is used.
    EXPECT_EQ(xml({4})->Options(), -1);

    struct TCase {
        const char* Text;
        uint16_t Id;
        int32_t Count;
    };
    // Id is the expected statement id and Count the number of slots. Count includes slots left
    // null, as in SET INFORMATION COLLATE TO, which has one slot and no collation in it.
    const TCase cases[] = {
        {"SET INFORMATION COLLATE TO", st::SetInformationCollate, 1},
        {"SET FILES STORE TO s", st::SetFilesStore, 1},
        {"SET MIGRATOR TO m USING a = 1", st::SetMigrator, 2},
        {"ENABLE TRIGGERS ON t", st::Enable, 3},
        {"DISABLE JOBS", st::Disable, 1},
        {"RESET SERVER SESSION STATISTICS 12", st::Reset, 1},
        {"DISCONNECT SERVER SESSION 3", st::Disconnect, 1},
        {"COPY FILE a IN STORE s TO b IN STORE t", st::CopyFile, 4},
        {"DELETE FILE a FROM STORE s", st::DeleteFile, 2},
        {"REPAIR TABLE t STRUCTURE ONLY STATISTICS", st::Repair, 3},
        {"OPTIMIZE TABLE t USING ix", st::Optimize, 2},
        {"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF NOT EMPTY", st::SaveUpdates, 7},
        {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES", st::LoadUpdates,
         5},
        {"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'", st::Compare, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TStatementParse p(c.Text);
        EXPECT_EQ(p.Root()->SubKind(), c.Id);
        EXPECT_EQ(p.Root()->ItemCount(), c.Count);
    }
    TStatementParse info("SET INFORMATION COLLATE TO");
    EXPECT_EQ(info({0}), nullptr);
    TStatementParse triggers("ENABLE TRIGGERS ON t");
    // No trigger is named, so slot 0 is null, and the object kind in the root's Options is what
    // says that triggers are meant.
    EXPECT_EQ(triggers({0}), nullptr);
    EXPECT_EQ(triggers.Root()->Options(), ok::Trigger);
}

// --- SQL/PSM -----------------------------------------------------------------------------------

TEST(StatementGrammarTest, BlocksDeclarationsAndStatements) {
    TRoutineParse p(
        u"PROCEDURE p (OUT r INTEGER) BEGIN\n"
        u"  DECLARE x, y INTEGER DEFAULT 1;\n"
        u"  DECLARE a INTEGER ARRAY [10];\n"
        u"  DECLARE s STATEMENT;\n"
        u"  DECLARE c INSENSITIVE CURSOR FOR s;\n"
        u"  SET x = x + 1, y = 2;\n"
        u"  FETCH NEXT FROM c INTO a, b;\n"
        u"  FETCH ABSOLUTE 3 FROM c (\"col\", 2) INTO a[1];\n"
        u"  IF x > 1 THEN l: LOOP LEAVE l; END LOOP l; ELSE SET y = 0; END IF;\n"
        u"  CASE x WHEN 1 THEN ABORT; WHEN 2 THEN COMMIT WORK NO FLUSH; END CASE;\n"
        u"  w: WHILE x < 10 DO SET x = x + 1; END WHILE w;\n"
        u"  EXECUTE IMMEDIATE 'DROP TABLE t' USING x;\n"
        u"  SET LOG MESSAGE TO 'done';\n"
        u"EXCEPTION\n"
        u"  RAISE;\n"
        u"END",
        &TWDBExprParser::ParseProcedureRoutine, kProcedureContext);
    const TWDBExprToken* block = At(p.Root.get(), {5});
    ASSERT_EQ(block->Kind(), tk::Block);
    EXPECT_EQ(block->SubKind(), pm::BeginEndBlock);
    const TWDBExprToken* declarations = At(block, {0});
    ASSERT_EQ(declarations->ItemCount(), 4);
    // One DECLARE gives one declaration node, and its slot 0 lists the names. "x, y" is therefore
    // a single entry with two names that share the type and the default in slot 3.
    EXPECT_EQ(At(declarations, {0, 0})->ItemCount(), 2);
    EXPECT_EQ(At(declarations, {0, 0, 1})->Kind(), tk::VariableName);
    EXPECT_EQ(U8(At(declarations, {0, 3})->Text()), "1");
    EXPECT_EQ(At(declarations, {1, 0, 0})->Kind(), tk::ArrayDeclaration);
    EXPECT_EQ(U8(At(declarations, {1, 2})->Text()), "10");
    EXPECT_EQ(At(declarations, {2, 0, 0})->Kind(), tk::CursorStatementName);
    const TWDBExprToken* cursor = At(declarations, {3, 0, 0});
    EXPECT_EQ(cursor->Kind(), tk::CursorDeclaration);
    // Options 2 stands for INSENSITIVE here. The cursor refers to the statement s through slot 1,
    // and slot 0 is empty.
    EXPECT_EQ(cursor->Options(), 2);
    EXPECT_EQ(At(cursor, {0}), nullptr);
    EXPECT_EQ(At(cursor, {1})->Kind(), tk::CursorStatementName);

    const TWDBExprToken* statements = At(block, {1});
    ASSERT_EQ(statements->ItemCount(), 8);
    EXPECT_EQ(At(statements, {0})->ItemCount(), 2);
    EXPECT_EQ(At(statements, {0})->Line(), 6);
    const TWDBExprToken* fetch = At(statements, {1});
    EXPECT_EQ(At(fetch, {0})->Options(), 1);
    ASSERT_EQ(At(fetch, {2})->ItemCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        // FETCH pairs columns with targets by position, the column on the left and the target on
        // the right. Without a column list the left sides are null.
        EXPECT_EQ(At(fetch, {2, i})->Left(), nullptr);
        EXPECT_EQ(At(fetch, {2, i})->Right()->Kind(), tk::VariableReference);
    }
    const TWDBExprToken* absolute = At(statements, {2});
    EXPECT_EQ(At(absolute, {0})->Options(), 5);
    // Two columns but one target give two pairs. The first puts "col" into a[1], and the second
    // has no target, so its right side is null and must be checked before use.
    ASSERT_EQ(At(absolute, {2})->ItemCount(), 2);
    EXPECT_EQ(At(absolute, {2, 0})->Right()->Kind(), tk::ArrayElement);
    EXPECT_EQ(At(absolute, {2, 1})->Right(), nullptr);

    // The label before the first statement of the THEN list stays with the loop.
    const TWDBExprToken* ifStatement = At(statements, {3});
    // Child 0 lists the conditions and child 1 the matching bodies. ELSE takes a place in both
    // lists with a null condition, so the two lists keep the same index. A body is laid out like a
    // block, with its statements in slot 1.
    EXPECT_EQ(At(ifStatement, {0})->ItemCount(), 2);
    EXPECT_EQ(At(ifStatement, {0, 1}), nullptr);
    EXPECT_EQ(U8(At(ifStatement, {1, 0, 1, 0})->Name()), "l");
    EXPECT_EQ(At(ifStatement, {1, 0})->SubKind(), 0);

    const TWDBExprToken* caseStatement = At(statements, {4});
    EXPECT_EQ(At(caseStatement, {0})->SubKind(), 26);
    // The simple CASE form is rewritten to full conditions: "CASE x WHEN 1" becomes x = 1, and the
    // operand x is repeated in the next branch. An executor can thus treat the branches as
    // ordinary tests.
    EXPECT_EQ(At(caseStatement, {0, 0})->SubKind(), op::Equal);
    EXPECT_EQ(U8(At(caseStatement, {0, 1})->Left()->Name()), "x");
    // The path goes to the bodies, the second branch, its statement list, the COMMIT, and finally
    // the node that marks NO FLUSH.
    EXPECT_NE(At(caseStatement, {1, 1, 1, 0, 0}), nullptr);
    EXPECT_EQ(U8(At(statements, {5})->Name()), "w");
    EXPECT_EQ(At(statements, {6})->SubKind(), psm::ExecuteImmediate);
    EXPECT_EQ(At(statements, {7})->SubKind(), psm::SetLogMessage);
    EXPECT_EQ(At(block, {2}), nullptr);
    // The EXCEPTION part has its own slot after the RETURN slot, which is null because this
    // procedure returns nothing.
    EXPECT_EQ(At(block, {3})->Options(), 1);
}

TEST(StatementGrammarTest, RoutineContextsDecideWhatBodiesMayHold) {
    // These cases show that acceptance depends on the flags and not only on the text: USE passes
    // in a job and is refused in a function, and RETRY passes or fails with the trigger context.
    EXPECT_EQ(
        RoutineError("JOB j BEGIN USE db; USE; END", &TWDBExprParser::ParseJobRoutine, kJobContext),
        "");
    EXPECT_EQ(RoutineError("FUNCTION f RETURNS INTEGER BEGIN USE db; RETURN 1; END",
                           &TWDBExprParser::ParseFunctionRoutine, kFunctionContext),
              "Invalid expression USE found, database operations not allowed");
    EXPECT_EQ(RoutineError("TRIGGER t BEGIN RETRY; END", &TWDBExprParser::ParseTriggerRoutine,
                           kErrorTriggerContext),
              "");
    EXPECT_EQ(RoutineError("TRIGGER t BEGIN RETRY; END", &TWDBExprParser::ParseTriggerRoutine,
                           kTriggerContext),
              "Invalid expression RETRY found, exception handling statements and functions "
              "not allowed");
    // RequireEndOfText makes the leftover x an error, so text behind a complete routine is not
    // silently dropped.
    EXPECT_EQ(RoutineError("PROCEDURE p BEGIN END x", &TWDBExprParser::ParseProcedureRoutine,
                           kProcedureContext),
              "Expected end of expression but instead found x");
    // A script has no name, so its parameter list follows the keyword directly.
    EXPECT_EQ(RoutineError("SCRIPT (IN a INTEGER) BEGIN RAISE ERROR CODE 10000 MESSAGE 'x'; END",
                           &TWDBExprParser::ParseScriptRoutine, kProcedureContext),
              "");
    // RETURN closes the function body at this level, so the parser wants END next and rejects the
    // SET that follows.
    EXPECT_EQ(RoutineError("FUNCTION f RETURNS INTEGER BEGIN RETURN 1; SET x = 1; END",
                           &TWDBExprParser::ParseFunctionRoutine, kFunctionContext),
              "Expected END but instead found SET");
    EXPECT_EQ(RoutineError("PROCEDURE p BEGIN END", &TWDBExprParser::ParseFunctionRoutine,
                           kFunctionContext),
              "Expected FUNCTION but instead found PROCEDURE");
}

TEST(StatementGrammarTest, BareNamesBecomeStringsInOldBodies) {
    const std::u16string body =
        u"PROCEDURE p BEGIN START TRANSACTION ON TABLES t1, 't2'; "
        u"UPDATE c SET a = 1; INSERT INTO c (a) VALUES (2); END";
    // With this flag a bare name in places such as a table list is read as a character constant,
    // so t1 and 't2' mean the same. The column names in the UPDATE and INSERT on the cursor are
    // converted as well.
    TRoutineParse old(body, &TWDBExprParser::ParseProcedureRoutine,
                      kProcedureContext | pf::BareNamesAsStrings);
    const TWDBExprToken* statements = At(old.Root.get(), {5, 1});
    const TWDBExprToken* t1 = At(statements, {0, 0, 0});
    EXPECT_EQ(t1->Kind(), tk::Constant);
    EXPECT_EQ(t1->DataType(), TypeCode(TWDBDataType::Char));
    EXPECT_EQ(U8(t1->Text()), "t1");
    EXPECT_EQ(At(statements, {1, 1, 0})->Left()->Kind(), tk::Constant);
    EXPECT_EQ(At(statements, {2, 1, 0})->Left()->Kind(), tk::Constant);

    TRoutineParse current(body, &TWDBExprParser::ParseProcedureRoutine, kProcedureContext);
    // The path leads to the same node as t1 above, counted from the routine root. Without the flag
    // it is a column reference, so the flag must be chosen to suit the body being read.
    EXPECT_EQ(At(current.Root.get(), {5, 1, 0, 0, 0})->Kind(), tk::ColumnReference);
}

TEST(StatementGrammarTest, DeepBlockNestingIsRefusedNotOverflowed) {
    // The blocks are left unclosed on purpose. The depth limit has to trip while they are still
    // being opened, or the parser would reach the end of the text and report something else.
    // Without a limit, this much recursion could exhaust the stack and end the test process.
    for (const char* open : {"BEGIN ", "IF c THEN ", "LOOP ", "WHILE c DO "}) {
        SCOPED_TRACE(open);
        std::string text = "PROCEDURE p BEGIN ";
        for (int i = 0; i < 10000; ++i) {
            text += open;
        }
        // A text that parsed would give an empty string, in which the message is not found, so
        // acceptance fails this check as well.
        EXPECT_NE(RoutineError(text, &TWDBExprParser::ParseProcedureRoutine, kProcedureContext)
                      .find("expression too deeply nested"),
                  std::string::npos);
    }
}

TEST(StatementGrammarTest, StatementNamesAreSortedAndStartWithAStatementKeyword) {
    // The ends of the table are checked at compile time, the order in between at run time by the
    // loop below.
    static_assert(kStatementNames.front() == u"ALTER DATABASE");
    static_assert(kStatementNames.back() == u"VERIFY TABLE");
    for (size_t i = 0; i < kStatementNames.size(); ++i) {
        const std::u16string_view name = kStatementNames[i];
        // Takes the first word, so "ALTER DATABASE" is looked up as ALTER. For a name without a
        // blank, find returns npos and substr keeps the whole name. A negative result means the
        // word is not a statement keyword.
        EXPECT_GE(FindStatementKeyword(name.substr(0, name.find(u' '))), 0) << U8(name);
        if (i > 0) {
            // The strict comparison rejects duplicates as well as names out of order.
            EXPECT_LT(kStatementNames[i - 1], name);
        }
    }
}

}  // namespace
}  // namespace wrendb::test
