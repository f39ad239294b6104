// Indexes, text indexes, views, functions, procedures and triggers: their CREATE / ALTER
// grammars and the stored definition texts of routines and triggers, which the routine grammars
// of the SQL/PSM file read back.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Trigger time and event codes: [time][event], time BEFORE, AFTER, ERROR; event ALL, INSERT,
// UPDATE, DELETE, LOAD UPDATE.
constexpr uint16_t kTriggerCodes[3][5] = {
    {148, 150, 152, 149, 151},
    {143, 145, 147, 144, 146},
    {159, 161, 163, 160, 162},
};

}  // namespace

// The order is fixed: collation first, then direction. With pf::AllowSortDirection clear no
// direction is read at all, so a direction word stays the current token for the caller to deal
// with.
void TWDBExprParser::ParseCollateAndDirection(TWDBExprToken& column, uint32_t flags) {
    ParseCollateSuffix(column, flags);
    if ((flags & pf::AllowSortDirection) != 0) {
        ParseDirectionSuffix(column);
    }
}

// --- indexes -----------------------------------------------------------------------------------

void TWDBExprParser::ParseIndexDefinition(TWDBExprToken& statement, uint32_t flags) {
    statement.AddItem(ParseIndexName().release());
    SkipKeyword(u"ON");
    statement.AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    TWDBExprTokenPtr columns = NewClause();
    SkipKind(u'(');
    do {
        TWDBExprTokenPtr column = ParseColumnName();
        // An empty item goes in before the collation and direction are read, here and in
        // ParseTextIndexDefinition, so the columns of both index kinds start with the same layout.
        column->AddItem(nullptr);
        ParseCollateAndDirection(*column, flags | pf::AllowSortDirection);
        columns->AddItem(column.release());
    } while (AcceptKind(u','));
    SkipKind(u')');
    statement.AddItem(columns.release());
    statement.AddItem(ParseDescriptionClause().release());
}

void TWDBExprParser::ParseTextIndexDefinition(TWDBExprToken& statement, uint32_t flags) {
    statement.AddItem(ParseIndexName().release());
    SkipKeyword(u"ON");
    statement.AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    TWDBExprTokenPtr columns = NewClause();
    SkipKind(u'(');
    TWDBExprTokenPtr column = ParseColumnName();
    column->AddItem(nullptr);
    // Exactly one column is read, and the direction flag is cleared even when the caller set it,
    // so a text index column can carry a collation but no sort direction.
    ParseCollateAndDirection(*column, flags & ~pf::AllowSortDirection);
    columns->AddItem(column.release());
    SkipKind(u')');
    statement.AddItem(columns.release());
    statement.AddItem(ParseDescriptionClause().release());
    // The three optional clauses are tried in one fixed order, and each adds exactly one item,
    // null when absent. A reader of the node can thus find the word length, filter column and word
    // generator by position. A new clause must keep that pattern or it shifts the later items.
    if (AcceptKeyword(u"INDEXED")) {
        SkipKeyword(u"WORD");
        SkipKeyword(u"LENGTH");
        statement.AddItem(ParsePrimary(0).release());
    } else {
        statement.AddItem(nullptr);
    }
    if (AcceptKeyword(u"FILTER")) {
        SkipKeyword(u"TYPE");
        SkipKeyword(u"COLUMN");
        statement.AddItem(ParseColumnName().release());
    } else {
        statement.AddItem(nullptr);
    }
    if (AcceptKeyword(u"WORD")) {
        statement.AddItem(
            ParseKeywordName(u"GENERATOR", &TWDBExprParser::ParseWordGeneratorName).release());
    } else {
        statement.AddItem(nullptr);
    }
}

// --- views -------------------------------------------------------------------------------------

void TWDBExprParser::ParseViewDefinition(TWDBExprToken& statement, uint32_t flags) {
    statement.AddItem(ParseViewName().release());
    SkipKeyword(u"AS");
    // The capture starts once AS is consumed and ends before the check option is looked at, so the
    // stored text covers the query alone.
    BeginCapture();
    // The two flags are cleared whatever the caller passed: the query of a view is parsed without
    // database qualifiers and without dynamic parameters.
    statement.AddItem(
        ParseQueryExpression(flags & ~(pf::AllowDatabaseQualifier | pf::AllowDynamicParameters))
            .release());
    statement.SetText(EndCapture());
    if (IsKeyword(u"WITH") || IsKeyword(u"WITHOUT")) {
        // The constant has to be built before NextToken, while the current token still tells WITH
        // from WITHOUT. The item has three states: true for WITH CHECK OPTION, false for WITHOUT
        // CHECK OPTION, null when neither was written.
        TWDBExprTokenPtr check = NewBooleanConstant(IsKeyword(u"WITH"));
        NextToken();
        SkipKeyword(u"CHECK");
        SkipKeyword(u"OPTION");
        statement.AddItem(check.release());
    } else {
        statement.AddItem(nullptr);
    }
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseVersionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

// --- functions and procedures ------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseRoutineParameters(uint32_t flags) {
    // The result is a list in every case, never null. It is empty when pf::NoParameterList is set,
    // when no parenthesis follows, and for "()". With the flag set the test short-circuits, so an
    // opening parenthesis is not consumed.
    TWDBExprTokenPtr list = NewClause();
    if ((flags & pf::NoParameterList) != 0 || !AcceptKind(u'(')) {
        return list;
    }
    // The empty pair of parentheses needs its own test, since the loop below demands at least one
    // parameter.
    if (!AcceptKind(u')')) {
        do {
            list->AddItem(ParseRoutineParameter(flags).release());
        } while (AcceptKind(u','));
        SkipKind(u')');
    }
    return list;
}

TWDBExprTokenPtr TWDBExprParser::ParseRoutineParameter(uint32_t flags) {
    // A parameter without a mode word counts as IN; writing IN only consumes the word. OUT and
    // INOUT need pf::AllowOutputParameters.
    uint16_t mode = pm::In;
    if (IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
        if ((flags & pf::AllowOutputParameters) == 0) {
            InvalidExpressionError(u"output parameters not allowed");
        }
        // The mode is read from the current token, so this must come before NextToken.
        mode = IsKeyword(u"OUT") ? pm::Out : pm::InOut;
        NextToken();
    } else {
        AcceptKeyword(u"IN");
    }
    TWDBExprTokenPtr parameter = ParseParameterName();
    parameter->SetSubKind(mode);
    TWDBExprTokenPtr type = NewToken(tk::DataType, 0);
    ParseDataType(*type, flags, false, false);
    parameter->AddItem(type.release());
    parameter->AddItem(ParseDescriptionClause().release());
    return parameter;
}

TWDBExprTokenPtr TWDBExprParser::ParseFunctionResult(uint32_t flags) {
    // The result is modelled as a parameter named Result with mode pm::Result, wrapped in a
    // one-item list so that it has the shape of a parameter list. Unlike a declared parameter it
    // holds only the data type and no description item.
    TWDBExprTokenPtr list = NewClause();
    TWDBExprTokenPtr result = NewToken(tk::RoutineParameter, pm::Result);
    result->SetName(u"Result");
    TWDBExprTokenPtr type = NewToken(tk::DataType, 0);
    ParseDataType(*type, flags, false, false);
    result->AddItem(type.release());
    list->AddItem(result.release());
    return list;
}

// Items 4 and 5 of a function or procedure node: EXTERNAL NAME module, or the body block.
void TWDBExprParser::ParseRoutineBody(TWDBExprToken& routine, uint32_t flags) {
    if (AcceptKeyword(u"EXTERNAL")) {
        SkipKeyword(u"NAME");
        routine.AddItem(ParseModuleName().release());
        routine.AddItem(nullptr);
        // An external routine has no block to mark its end, so the end is required explicitly
        // here.
        RequireRoutineEnd(flags);
        return;
    }
    // The empty module item keeps the block at item 5. Exactly one of items 4 and 5 is filled.
    routine.AddItem(nullptr);
    routine.AddItem(ParseBeginBlock(flags).release());
}

void TWDBExprParser::ParseFunctionRoutineTail(TWDBExprToken& routine, uint32_t flags) {
    // The items are 0 parameters, 1 empty, 2 result, 3 empty, then 4 and 5 from ParseRoutineBody.
    // The caller's flags reach only the body; the parameters and the result are parsed with the
    // fixed flags given here.
    routine.AddItem(ParseRoutineParameters(pf::AllowOutputParameters).release());
    routine.AddItem(nullptr);
    SkipKeyword(u"RETURNS");
    routine.AddItem(ParseFunctionResult(0).release());
    routine.AddItem(nullptr);
    ParseRoutineBody(routine, flags | pf::AllowReturn);
}

void TWDBExprParser::ParseProcedureRoutineTail(TWDBExprToken& routine, uint32_t flags) {
    routine.AddItem(ParseRoutineParameters(pf::AllowOutputParameters).release());
    // Items 1 to 3 stay empty because a procedure has no result, which puts the module and the
    // block at items 4 and 5 as in a function.
    for (int slot = 1; slot <= 3; ++slot) {
        routine.AddItem(nullptr);
    }
    ParseRoutineBody(routine, flags);
}

void TWDBExprParser::ParseFunctionDefinition(TWDBExprToken& statement, uint32_t flags) {
    TWDBExprTokenPtr routine = ParseFunctionName();
    // The name is consumed before the capture starts, so the captured text begins at the parameter
    // list. StoredDefinition is given the keyword and the name separately, joined by a space.
    // Description, version and attributes are read after the capture ends and stay out of the
    // text.
    BeginCapture();
    ParseFunctionRoutineTail(*routine, flags);
    // The name is read through the routine pointer, so this must run before release() empties it
    // on the next line.
    statement.SetText(StoredDefinition(u"FUNCTION", routine->Name(), u" ", EndCapture()));
    statement.AddItem(routine.release());
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseVersionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

void TWDBExprParser::ParseProcedureDefinition(TWDBExprToken& statement, uint32_t flags) {
    TWDBExprTokenPtr routine = ParseProcedureName();
    BeginCapture();
    // This differs from the function path in allowing result cursors in the body and in not
    // allowing the return that ParseFunctionRoutineTail adds.
    ParseProcedureRoutineTail(*routine, flags | pf::AllowResultCursors);
    statement.SetText(StoredDefinition(u"PROCEDURE", routine->Name(), u" ", EndCapture()));
    statement.AddItem(routine.release());
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseVersionClause().release());
    statement.AddItem(ParseAttributesClause().release());
}

// --- triggers ----------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::NewRowIdentifiers() {
    // The list has two rows in fixed order: item 0 is OldRow with options 0, item 1 is NewRow with
    // options 1. Both are made for each trigger, whatever its event.
    TWDBExprTokenPtr rows = NewClause();
    for (int32_t i = 0; i < 2; ++i) {
        TWDBExprTokenPtr row = NewToken(tk::RowIdentifier, 0);
        row->SetOptions(i);
        row->SetName(i == 0 ? u"OldRow" : u"NewRow");
        rows->AddItem(row.release());
    }
    return rows;
}

TWDBExprTokenPtr TWDBExprParser::ParseTriggerWhen(uint32_t flags) {
    if (!IsKeyword(u"WHEN")) {
        return nullptr;
    }
    TWDBExprTokenPtr when = NewClause();
    // WHEN is consumed before the capture begins, so the text kept on the clause is the bare
    // condition. A trigger without WHEN gets null, which the caller stores as an empty item.
    NextToken();
    BeginCapture();
    when->AddItem(ParseCondition(flags).release());
    when->SetText(EndCapture());
    return when;
}

void TWDBExprParser::ParseTriggerDefinition(TWDBExprToken& statement, uint32_t flags) {
    TWDBExprTokenPtr trigger = ParseTriggerName();
    int32_t time = -1;
    if (AcceptKeyword(u"BEFORE")) {
        time = 0;
    } else if (AcceptKeyword(u"AFTER")) {
        time = 1;
    } else if (AcceptKeyword(u"ERROR")) {
        time = 2;
    } else {
        ExpectedError(u"BEFORE, AFTER, ERROR");
    }
    int32_t event = -1;
    if (AcceptKeyword(u"ALL")) {
        event = 0;
    } else if (AcceptKeyword(u"INSERT")) {
        event = 1;
    } else if (AcceptKeyword(u"UPDATE")) {
        event = 2;
    } else if (AcceptKeyword(u"DELETE")) {
        event = 3;
    } else if (AcceptKeyword(u"LOAD")) {
        SkipKeyword(u"UPDATE");
        event = 4;
    } else {
        ExpectedError(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
    }
    // AFTER UPDATE gives time 1 and event 2, hence code 147; BEFORE LOAD UPDATE gives [0][4],
    // hence 151. The lookup relies on ExpectedError not returning, because time and event are
    // still -1 on those paths.
    trigger->SetSubKind(kTriggerCodes[time][event]);
    // The reference is taken before ownership moves to the statement. The trigger pointer is null
    // afterwards, and the remaining items of the trigger are added through node.
    TWDBExprToken& node = *trigger;
    statement.AddItem(trigger.release());

    // OF columns only for the ALL and UPDATE events of BEFORE and AFTER triggers.
    if (time < 2 && (event == 0 || event == 2) && AcceptKeyword(u"OF")) {
        TWDBExprTokenPtr columns = NewClause();
        do {
            columns->AddItem(ParseColumnName().release());
        } while (AcceptKind(u','));
        statement.AddItem(columns.release());
    } else {
        statement.AddItem(nullptr);
    }
    SkipKeyword(u"ON");
    statement.AddItem(ParseQualifiedTableName(0, std::u16string()).release());
    statement.AddItem(ParseKeywordPrimary(u"AT").release());
    // An ERROR trigger gets exception handling in both its WHEN condition and its body, but
    // pf::AllowRetry only in the body.
    const uint32_t errorFlags = time == 2 ? pf::AllowExceptionHandling : 0;
    statement.AddItem(ParseTriggerWhen(flags | errorFlags).release());

    // The trigger node follows the routine layout: item 0 an empty parameter list, item 1 the row
    // identifiers, 2 to 4 empty, 5 the block.
    node.AddItem(NewClause().release());
    node.AddItem(NewRowIdentifiers().release());
    for (int slot = 2; slot <= 4; ++slot) {
        node.AddItem(nullptr);
    }
    // Only the block is captured. Time, event, columns, table, position and condition are not in
    // the stored text and live in the sub-kind and the statement's items. The name is joined to
    // the block by a line break, not by the space used for functions and procedures.
    BeginCapture();
    node.AddItem(ParseBeginBlock(flags | errorFlags | (time == 2 ? pf::AllowRetry : 0)).release());
    statement.SetText(StoredDefinition(u"TRIGGER", node.Name(), u"\r\n", EndCapture()));
    statement.AddItem(ParseDescriptionClause().release());
}

}  // namespace wrendb
