// CREATE TABLE and ALTER TABLE: columns with their clauses, table and column constraints, LIKE,
// AS query, FROM UPDATES and the table options.
//
// Column nodes keep a fixed slot layout (data type, compression, value clause, NOT NULL,
// constraints, description, and for ALTER TABLE position and RESTART WITH), constraint nodes
// another (columns, referenced table and columns, update and delete actions, error clause,
// description); empty clauses keep their slot.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Sub-kinds of element and alteration nodes, column short forms, value clauses, constraints
// and referential actions.
constexpr uint16_t kAdd = 1;
constexpr uint16_t kCascade = 153;
constexpr uint16_t kCheck = 154;
constexpr uint16_t kComputed = 155;
constexpr uint16_t kDefault = 156;
constexpr uint16_t kIdentityByDefault = 157;
constexpr uint16_t kDropDefault = 158;
constexpr uint16_t kForeignKey = 164;
constexpr uint16_t kGenerated = 165;
constexpr uint16_t kIdentityAlways = 166;
constexpr uint16_t kMoveTo = 171;
constexpr uint16_t kPrimaryKey = 174;
constexpr uint16_t kRestartWith = 175;
constexpr uint16_t kRestrict = 176;
// Shared by the short form of a column and the description change of a constraint in ALTER TABLE;
// the kind of node tells them apart.
constexpr uint16_t kDescriptionChange = 178;
// Used both for a referential action and for the SET short form of a column, so the value has
// meaning only together with the node that carries it.
constexpr uint16_t kSetDefault = 179;
constexpr uint16_t kSetNull = 180;
constexpr uint16_t kUnique = 181;

// The position of a word here is the item index of its slot on the LIKE source node: IDENTITY is
// item 0, TRIGGERS item 5. Reordering the words changes the node layout.
constexpr std::u16string_view kLikeOptions[] = {u"IDENTITY",    u"DEFAULTS", u"GENERATED",
                                                u"CONSTRAINTS", u"INDEXES",  u"TRIGGERS"};
// This order fixes the order of the buffer items that ParseTableOptions adds, whatever order the
// statement uses.
constexpr std::u16string_view kMaxBuffers[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};

}  // namespace

bool TWDBExprParser::IsConstraintWord() const {
    // These words decide between a constraint and a column, in CREATE and ALTER alike. REFERENCES
    // is left out because it can start a constraint only within a column definition.
    return IsAnyKeyword({u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"});
}

// --- CREATE TABLE ------------------------------------------------------------------------------

void TWDBExprParser::ParseTableDefinition(TWDBExprToken& statement, uint32_t flags) {
    TWDBExprTokenPtr as;
    TWDBExprTokenPtr fromUpdates;
    // Just one of the three forms is parsed, but the statement always gets three items: AS query,
    // FROM UPDATES, elements. The element list is created up front, so for the first two forms it
    // is present and empty, while the unused ones of the other two are null.
    TWDBExprTokenPtr elements = NewClause();
    if (IsKeyword(u"AS")) {
        as = NewClause();
        NextToken();
        // The parentheses are consumed here, not by ParseQueryExpression, so they have to be
        // recorded on the query by hand.
        const bool paren = AcceptKind(u'(');
        TWDBExprTokenPtr query =
            ParseQueryExpression((flags & ~pf::AllowInto) | pf::NoRange | pf::SetOperand);
        if (paren) {
            query->SetParenthesized(true);
            SkipKind(u')');
        }
        as->AddItem(query.release());
        SkipKeyword(u"WITH");
        // The second item acts as a flag by its presence: null for WITH NO DATA, an empty clause
        // for WITH DATA.
        if (AcceptKeyword(u"NO")) {
            SkipKeyword(u"DATA");
            as->AddItem(nullptr);
        } else {
            TWDBExprTokenPtr data = NewClause();
            SkipKeyword(u"DATA");
            as->AddItem(data.release());
        }
    } else if (IsKeyword(u"FROM")) {
        fromUpdates = NewClause();
        NextToken();
        fromUpdates->AddItem(
            ParseKeywordName(u"UPDATES", &TWDBExprParser::ParseUpdatesName).release());
        SkipKeyword(u"IN");
        fromUpdates->AddItem(ParseKeywordName(u"STORE", &TWDBExprParser::ParseStoreName).release());
    } else {
        SkipKind(u'(');
        do {
            // Each element is wrapped in a kAdd clause, the same shape that ParseTableAlterations
            // builds for ADD.
            TWDBExprTokenPtr element = NewClause(kAdd);
            if (IsConstraintWord()) {
                element->AddItem(ParseTableConstraint(flags).release());
            } else if (IsKeyword(u"LIKE")) {
                element->AddItem(ParseLikeElement(flags).release());
            } else {
                element->AddItem(
                    ParseColumnDefinition(ParseColumnName(), flags, false, false).release());
            }
            elements->AddItem(element.release());
        } while (AcceptKind(u','));
        SkipKind(u')');
    }
    statement.AddItem(as.release());
    statement.AddItem(fromUpdates.release());
    statement.AddItem(elements.release());
}

TWDBExprTokenPtr TWDBExprParser::ParseLikeElement(uint32_t flags) {
    // The caller has only tested for LIKE, so the word is consumed here.
    NextToken();
    TWDBExprTokenPtr source = ParseQualifiedTableName(flags, std::u16string());
    constexpr int32_t kCount = static_cast<int32_t>(std::size(kLikeOptions));
    // The option slots are addressed as items 0 to 5 from here on, which needs the table name node
    // to arrive without items of its own.
    for (int32_t i = 0; i < kCount; ++i) {
        source->AddItem(nullptr);
    }
    auto anyEmpty = [&]() {
        for (int32_t i = 0; i < kCount; ++i) {
            if (source->Item(i) == nullptr) {
                return true;
            }
        }
        return false;
    };
    // "INCLUDING INDEXES EXCLUDING TRIGGERS" fills item 4 and leaves item 5 null. An excluded
    // option thus looks the same as one not mentioned, and it can still be named again. When all
    // six slots are filled the loop stops without consuming a further INCLUDING.
    while (anyEmpty() && (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
        const bool including = IsKeyword(u"INCLUDING");
        NextToken();
        int32_t found = -1;
        for (int32_t i = 0; i < kCount && found < 0; ++i) {
            // A filled slot no longer matches, so a second INCLUDING INDEXES ends in the error
            // below, which lists only the options still free.
            if (source->Item(i) == nullptr && IsKeyword(kLikeOptions[i])) {
                found = i;
            }
        }
        if (found < 0) {
            std::u16string expected;
            for (int32_t i = 0; i < kCount; ++i) {
                if (source->Item(i) == nullptr) {
                    AppendListText(expected, kLikeOptions[i]);
                }
            }
            ExpectedError(expected);
        }
        if (including) {
            source->SetItem(found, NewClause().release());
        }
        NextToken();
    }
    return source;
}

TWDBExprTokenPtr TWDBExprParser::ParseTableConstraint(uint32_t flags) {
    // pf::RequireColumnList makes the column list mandatory and rules out a bare REFERENCES.
    // ParseConstraintBody supplies items 0 to 4; the error clause becomes item 5 and the
    // description item 6.
    TWDBExprTokenPtr constraint = ParseConstraint(flags | pf::RequireColumnList);
    constraint->AddItem(ParseConstraintError().release());
    constraint->AddItem(ParseConstraintDescription().release());
    return constraint;
}

// --- columns -----------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseColumnDefinition(TWDBExprTokenPtr column, uint32_t flags,
                                                       bool alter, bool position) {
    // The items are 0 type, 1 compression, 2 value clause, 3 NOT NULL, 4 constraints, 5
    // description, and for ALTER TABLE 6 position and 7 RESTART WITH. ParseColumnShortForm fills
    // the same eight slots by index, so a change here must be repeated there. The clauses are
    // accepted only in this order.
    TWDBExprTokenPtr type = NewToken(tk::DataType, 0);
    ParseDataType(*type, flags, true, false);
    column->AddItem(type.release());
    column->AddItem(ParseColumnCompression().release());
    // One slot serves all three value clauses, so a column has at most one of GENERATED, COMPUTED
    // and DEFAULT; the sub-kind of the clause says which.
    if (IsKeyword(u"GENERATED")) {
        column->AddItem(ParseGeneratedClause().release());
    } else if (IsKeyword(u"COMPUTED")) {
        column->AddItem(ParseComputedClause().release());
    } else {
        column->AddItem(ParseDefaultClause(flags, true).release());
    }
    column->AddItem(ParseNotNullClause().release());
    ParseColumnConstraints(*column, flags, alter);
    column->AddItem(ParseColumnDescription().release());
    if (alter) {
        // A position is read only for ADD. A full redefinition with ALTER ... AS keeps the slot
        // but leaves it empty, and item 7 is filled only by the short form.
        column->AddItem(position ? ParseKeywordPrimary(u"AT").release() : nullptr);
        column->AddItem(nullptr);
    }
    return column;
}

void TWDBExprParser::ParseColumnConstraints(TWDBExprToken& column, uint32_t flags, bool alter) {
    const char16_t terminator = GetStatementTerminator();
    // The end of the constraints is found by what may follow them, and anything else is handed to
    // ParseConstraint. A new clause or table option that can follow a column must therefore be
    // added to these lists, or its first word is reported as a bad constraint. A closing
    // parenthesis ends the list only in CREATE TABLE, AT only in ALTER TABLE.
    auto atStop = [&]() {
        if (FTokenKind == lx::EndOfText || FTokenKind == u',' || FTokenKind == terminator) {
            return true;
        }
        if (alter) {
            return IsAnyKeyword({u"DESCRIPTION", u"AT", u"VERSION", u"ATTRIBUTES", u"ENCRYPTED",
                                 u"INDEX", u"BLOB", u"PUBLISH", u"MAX"});
        }
        return FTokenKind == u')' ||
               IsAnyKeyword({u"DESCRIPTION", u"VERSION", u"ATTRIBUTES", u"READONLY", u"ENCRYPTED",
                             u"INDEX", u"BLOB", u"PUBLISH", u"MAX"});
    };
    if (atStop()) {
        column.AddItem(nullptr);
        return;
    }
    TWDBExprTokenPtr list = NewClause();
    // The column itself is the implied column list, so pf::NoColumnList keeps ParseColumnList from
    // reading one. Clearing pf::RequireColumnList is what lets REFERENCES stand without FOREIGN
    // KEY.
    const uint32_t constraintFlags = (flags & ~pf::RequireColumnList) | pf::NoColumnList;
    do {
        TWDBExprTokenPtr constraint = ParseConstraint(constraintFlags);
        // No description is read for a column constraint: a DESCRIPTION at this point stops the
        // loop and goes to the column. The node therefore has six items, one fewer than a table
        // constraint.
        constraint->AddItem(ParseConstraintError().release());
        list->AddItem(constraint.release());
    } while (!atStop());
    column.AddItem(list.release());
}

TWDBExprTokenPtr TWDBExprParser::ParseColumnCompression() {
    if (!IsKeyword(u"COMPRESSION")) {
        return nullptr;
    }
    TWDBExprTokenPtr clause = NewClause();
    NextToken();
    clause->AddItem(ParsePrimary(0).release());
    return clause;
}

TWDBExprTokenPtr TWDBExprParser::ParseDefaultClause(uint32_t flags, bool keywordRequired) {
    // With keywordRequired false nothing is tested and a value must follow; ParseColumnShortForm
    // uses this after SET. With it true, a missing DEFAULT returns null.
    if (keywordRequired && !AcceptKeyword(u"DEFAULT")) {
        return nullptr;
    }
    TWDBExprTokenPtr clause = NewClause(kDefault);
    BeginCapture();
    TWDBExprTokenPtr value = ParseValueExpression(flags);
    std::u16string text = EndCapture();
    // The lexer's token of X'...' starts at the quote, so the capture lacks the X.
    if (value->DataType() == TypeCode(TWDBDataType::Byte) && value->Kind() == tk::Constant) {
        // For DEFAULT X'0A' the capture gives '0A' and this restores X'0A'. It applies only when
        // the whole value is a single byte constant, not to one inside a larger expression.
        text = u"X" + text;
    }
    // The text is moved from here and must not be used afterwards.
    clause->SetText(std::move(text));
    clause->AddItem(value.release());
    return clause;
}

TWDBExprTokenPtr TWDBExprParser::ParseIdentityOptions(uint16_t code) {
    // The clause always has two items, start and increment. "IDENTITY (START WITH 10)" gives 10
    // and null, plain IDENTITY gives two nulls, and an increment cannot be written without a
    // start.
    TWDBExprTokenPtr clause = NewClause(code);
    SkipKeyword(u"IDENTITY");
    if (!AcceptKind(u'(')) {
        clause->AddItem(nullptr);
        clause->AddItem(nullptr);
        return clause;
    }
    SkipKeyword(u"START");
    SkipKeyword(u"WITH");
    clause->AddItem(ParsePrimary(0).release());
    if (AcceptKind(u',')) {
        SkipKeyword(u"INCREMENT");
        SkipKeyword(u"BY");
        clause->AddItem(ParsePrimary(0).release());
    } else {
        clause->AddItem(nullptr);
    }
    SkipKind(u')');
    return clause;
}

TWDBExprTokenPtr TWDBExprParser::ParseGeneratedClause() {
    NextToken();
    if (AcceptKeyword(u"BY")) {
        SkipKeyword(u"DEFAULT");
        SkipKeyword(u"AS");
        return ParseIdentityOptions(kIdentityByDefault);
    }
    if (!AcceptKeyword(u"ALWAYS")) {
        ExpectedError(u"ALWAYS, BY");
    }
    SkipKeyword(u"AS");
    // IDENTITY is only tested, not accepted, because ParseIdentityOptions consumes the word
    // itself.
    if (IsKeyword(u"IDENTITY")) {
        return ParseIdentityOptions(kIdentityAlways);
    }
    TWDBExprTokenPtr clause = NewClause(kGenerated);
    BeginCapture();
    // ParseColumnDefinition looks for NOT NULL right after this clause; pf::NotNullFollows tells
    // the condition parser that such a NOT may come next and is not part of the expression.
    clause->AddItem(ParseCondition(pf::NotNullFollows).release());
    clause->SetText(EndCapture());
    return clause;
}

TWDBExprTokenPtr TWDBExprParser::ParseComputedClause() {
    NextToken();
    SkipKeyword(u"ALWAYS");
    SkipKeyword(u"AS");
    TWDBExprTokenPtr clause = NewClause(kComputed);
    BeginCapture();
    // The same handling as a generated column, but with user functions ruled out in the
    // expression.
    clause->AddItem(ParseCondition(pf::NotNullFollows | pf::NoUserFunctions).release());
    clause->SetText(EndCapture());
    return clause;
}

TWDBExprTokenPtr TWDBExprParser::ParseNotNullClause() {
    if (!IsKeyword(u"NOT")) {
        return nullptr;
    }
    // The clause being there is what marks the column as NOT NULL. Its two items are the error
    // code and message, both null without ERROR and both required with it.
    TWDBExprTokenPtr clause = NewClause();
    NextToken();
    SkipKeyword(u"NULL");
    if (AcceptKeyword(u"ERROR")) {
        SkipKeyword(u"CODE");
        clause->AddItem(ParsePrimary(0).release());
        SkipKeyword(u"MESSAGE");
        clause->AddItem(ParsePrimary(0).release());
    } else {
        clause->AddItem(nullptr);
        clause->AddItem(nullptr);
    }
    return clause;
}

// --- constraints -------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseConstraint(uint32_t flags) {
    TWDBExprTokenPtr constraint = NewToken(tk::Constraint, 0);
    if (AcceptKeyword(u"CONSTRAINT")) {
        // The name is optional, but once CONSTRAINT is written an identifier must follow. Without
        // the keyword the node keeps no name.
        if (!IsIdentifier()) {
            ExpectedError(u"constraint name");
        }
        constraint->SetName(GetTokenValue());
        NextToken();
    }
    ParseConstraintBody(*constraint, flags);
    return constraint;
}

void TWDBExprParser::ParseConstraintBody(TWDBExprToken& constraint, uint32_t flags) {
    // Each kind of constraint must leave exactly five items, since the callers append the error
    // clause as item 5 and the description as item 6. PRIMARY KEY, UNIQUE and CHECK fill item 0
    // and pad with four empties; a foreign key adds its columns, table, referenced columns and two
    // actions.
    auto emptySlots = [&](int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            constraint.AddItem(nullptr);
        }
    };
    if (IsKeyword(u"PRIMARY") || IsKeyword(u"UNIQUE")) {
        // Remembered before NextToken, because only PRIMARY is followed by KEY and the sub-kind is
        // set later.
        const bool primary = IsKeyword(u"PRIMARY");
        NextToken();
        if (primary) {
            SkipKeyword(u"KEY");
        }
        constraint.SetSubKind(primary ? kPrimaryKey : kUnique);
        constraint.AddItem(ParseColumnList(flags).release());
        emptySlots(4);
        return;
    }
    const bool foreign = IsKeyword(u"FOREIGN");
    // Both spellings produce the same node. FOREIGN KEY brings its own columns; the column form
    // starts at REFERENCES and leaves item 0 empty. REFERENCES is only tested here, since both
    // paths consume it below.
    if (foreign || ((flags & pf::RequireColumnList) == 0 && IsKeyword(u"REFERENCES"))) {
        constraint.SetSubKind(kForeignKey);
        if (foreign) {
            NextToken();
            SkipKeyword(u"KEY");
            constraint.AddItem(ParseColumnList(flags).release());
        } else {
            constraint.AddItem(nullptr);
        }
        SkipKeyword(u"REFERENCES");
        constraint.AddItem(ParseQualifiedTableName(0, std::u16string()).release());
        // This calls the overload without flags, so the referenced columns must be listed even in
        // a column constraint, where the constraint's own list is suppressed.
        constraint.AddItem(ParseColumnList().release());
        ParseReferentialActions(constraint);
        return;
    }
    if (AcceptKeyword(u"CHECK")) {
        constraint.SetSubKind(kCheck);
        BeginCapture();
        TWDBExprTokenPtr condition = ParseCondition(flags & ~pf::AllowDynamicParameters);
        // The source text is stored on the condition, not on the constraint node.
        condition->SetText(EndCapture());
        constraint.AddItem(condition.release());
        emptySlots(4);
        return;
    }
    ExpectedError(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
}

TWDBExprTokenPtr TWDBExprParser::ParseColumnList(uint32_t flags) {
    // pf::NoColumnList wins over everything else. Otherwise the list is read when it is required
    // or when a parenthesis follows; a required list that is missing fails in the overload without
    // flags.
    if ((flags & pf::NoColumnList) != 0) {
        return nullptr;
    }
    if ((flags & pf::RequireColumnList) != 0 || FTokenKind == u'(') {
        return ParseColumnList();
    }
    return nullptr;
}

TWDBExprTokenPtr TWDBExprParser::ParseConstraintError() {
    if (!IsKeyword(u"ERROR")) {
        return nullptr;
    }
    // Null means no ERROR clause. Once ERROR is present, code and message are both needed, in that
    // order.
    TWDBExprTokenPtr clause = NewClause();
    NextToken();
    SkipKeyword(u"CODE");
    clause->AddItem(ParsePrimary(0).release());
    SkipKeyword(u"MESSAGE");
    clause->AddItem(ParsePrimary(0).release());
    return clause;
}

void TWDBExprParser::ParseReferentialActions(TWDBExprToken& constraint) {
    TWDBExprTokenPtr onUpdate;
    TWDBExprTokenPtr onDelete;
    if (AcceptKeyword(u"ON")) {
        if (AcceptKeyword(u"UPDATE")) {
            onUpdate = ParseReferentialAction();
            // ON UPDATE can be followed by ON DELETE but not the other way round: after ON DELETE
            // no second ON is consumed. The items are still added as update, then delete,
            // whichever was written.
            if (AcceptKeyword(u"ON")) {
                if (!AcceptKeyword(u"DELETE")) {
                    ExpectedError(u"DELETE");
                }
                onDelete = ParseReferentialAction();
            }
        } else if (AcceptKeyword(u"DELETE")) {
            onDelete = ParseReferentialAction();
        } else {
            ExpectedError(u"UPDATE, DELETE");
        }
    }
    constraint.AddItem(onUpdate.release());
    constraint.AddItem(onDelete.release());
}

TWDBExprTokenPtr TWDBExprParser::ParseReferentialAction() {
    TWDBExprTokenPtr action = NewClause();
    if (AcceptKeyword(u"CASCADE")) {
        action->SetSubKind(kCascade);
    } else if (AcceptKeyword(u"RESTRICT")) {
        action->SetSubKind(kRestrict);
    } else if (AcceptKeyword(u"SET")) {
        if (AcceptKeyword(u"NULL")) {
            action->SetSubKind(kSetNull);
        } else if (AcceptKeyword(u"DEFAULT")) {
            action->SetSubKind(kSetDefault);
        } else {
            ExpectedError(u"NULL, DEFAULT");
        }
    } else if (AcceptKeyword(u"NO")) {
        SkipKeyword(u"ACTION");
        // NO ACTION is reported as null, so it cannot be told from an action that was not written.
        // The node created above is dropped.
        return nullptr;
    } else {
        ExpectedError(u"CASCADE, SET, RESTRICT, NO");
    }
    return action;
}

// --- ALTER TABLE -------------------------------------------------------------------------------

void TWDBExprParser::ParseTableAlterations(TWDBExprToken& statement, uint32_t flags) {
    // Two empty items stand where ParseTableDefinition puts the AS query and FROM UPDATES, so the
    // alterations take the place of the element list.
    statement.AddItem(nullptr);
    statement.AddItem(nullptr);
    TWDBExprTokenPtr alterations = NewClause();
    bool first = true;
    for (;;) {
        uint16_t verb = 0;
        if (IsKeyword(u"ADD")) {
            verb = kAdd;
        } else if (IsKeyword(u"ALTER")) {
            verb = st::Alter;
        } else if (IsKeyword(u"RENAME")) {
            verb = st::Rename;
        } else if (IsKeyword(u"DROP")) {
            // Only before the first alteration may the verb be missing. The list then stays empty
            // and the options that follow can still be parsed; after a comma a verb is required.
            verb = st::Drop;
        } else if (first) {
            break;
        } else {
            ExpectedError(u"ADD, ALTER, RENAME, DROP");
        }
        TWDBExprTokenPtr alteration = NewClause(verb);
        NextToken();
        if (IsConstraintWord()) {
            if (verb == kAdd) {
                alteration->AddItem(ParseTableConstraint(flags).release());
            } else {
                // Only ADD takes a constraint definition directly. The other verbs address an
                // existing constraint by name, so the word CONSTRAINT must be written even though
                // PRIMARY or CHECK would also lead here.
                SkipKeyword(u"CONSTRAINT");
                TWDBExprTokenPtr constraint = ParseConstraintName();
                if (verb == st::Alter) {
                    if (AcceptKeyword(u"AS")) {
                        // The name is already on the node, so only the body is parsed. The two
                        // items added after it give the same seven slots as ParseTableConstraint.
                        ParseConstraintBody(*constraint, flags | pf::RequireColumnList);
                        constraint->AddItem(ParseConstraintError().release());
                        constraint->AddItem(ParseConstraintDescription().release());
                    } else if (IsKeyword(u"DESCRIPTION")) {
                        constraint->SetSubKind(kDescriptionChange);
                        // Items 0 to 5 are left empty so that the description lands on item 6, as
                        // in a full constraint.
                        for (int slot = 0; slot <= 5; ++slot) {
                            constraint->AddItem(nullptr);
                        }
                        constraint->AddItem(ParseConstraintDescription().release());
                    } else {
                        ExpectedError(u"AS, DESCRIPTION");
                    }
                } else if (verb == st::Rename) {
                    SkipKeyword(u"TO");
                    constraint->AddItem(ParseConstraintName().release());
                }
                alteration->AddItem(constraint.release());
            }
        } else {
            // COLUMN is optional, so any word that does not start a constraint is read as a column
            // name.
            AcceptKeyword(u"COLUMN");
            TWDBExprTokenPtr column = ParseColumnName();
            if (verb == kAdd) {
                column = ParseColumnDefinition(std::move(column), flags, true, true);
            } else if (verb == st::Alter) {
                // AS introduces a complete new definition; without it, one of the single-property
                // changes must follow. DROP adds nothing, leaving just the name.
                column = AcceptKeyword(u"AS")
                             ? ParseColumnDefinition(std::move(column), flags, true, false)
                             : ParseColumnShortForm(std::move(column), flags);
            } else if (verb == st::Rename) {
                SkipKeyword(u"TO");
                column->AddItem(ParseColumnName().release());
            }
            alteration->AddItem(column.release());
        }
        alterations->AddItem(alteration.release());
        first = false;
        if (!AcceptKind(u',')) {
            break;
        }
    }
    statement.AddItem(alterations.release());
}

TWDBExprTokenPtr TWDBExprParser::ParseColumnShortForm(TWDBExprTokenPtr column, uint32_t flags) {
    // The indexes match the items of ParseColumnDefinition: 2 value clause, 5 description, 6
    // position, 7 restart value. At most one slot is filled, and the sub-kind says what changes.
    // For DROP DEFAULT all eight stay empty, so the sub-kind alone carries the request.
    TWDBExprTokenPtr slots[8];
    if (AcceptKeyword(u"MOVE")) {
        SkipKeyword(u"TO");
        column->SetSubKind(kMoveTo);
        slots[6] = ParsePrimary(0);
    } else if (AcceptKeyword(u"SET")) {
        // The new default follows SET directly: a DEFAULT word is read as its value.
        column->SetSubKind(kSetDefault);
        slots[2] = ParseDefaultClause(flags, false);
    } else if (AcceptKeyword(u"DROP")) {
        SkipKeyword(u"DEFAULT");
        column->SetSubKind(kDropDefault);
    } else if (IsKeyword(u"DESCRIPTION")) {
        column->SetSubKind(kDescriptionChange);
        slots[5] = ParseColumnDescription();
    } else if (AcceptKeyword(u"RESTART")) {
        SkipKeyword(u"WITH");
        column->SetSubKind(kRestartWith);
        slots[7] = ParsePrimary(0);
    } else {
        ExpectedError(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
    }
    for (TWDBExprTokenPtr& slot : slots) {
        column->AddItem(slot.release());
    }
    return column;
}

// --- table options -----------------------------------------------------------------------------

void TWDBExprParser::ParseTableOptions(TWDBExprToken& statement) {
    // The options are accepted only in the order of the calls below, apart from the MAX buffers.
    // Each adds its item even when absent, thirteen in all, so an option may not be skipped
    // silently when changing this.
    statement.AddItem(ParseDescriptionClause().release());
    statement.AddItem(ParseVersionClause().release());
    // Gives true for the first word, false for the second and null for neither, so that an
    // unstated option stays distinct from an explicit negative one.
    auto twoValued = [&](std::u16string_view yes, std::u16string_view no) {
        if (IsKeyword(yes) || IsKeyword(no)) {
            TWDBExprTokenPtr value = NewBooleanConstant(IsKeyword(yes));
            NextToken();
            statement.AddItem(value.release());
        } else {
            statement.AddItem(nullptr);
        }
    };
    twoValued(u"READONLY", u"READWRITE");
    twoValued(u"ENCRYPTED", u"UNENCRYPTED");
    auto sizeOption = [&](std::u16string_view first, std::u16string_view second) {
        if (AcceptKeyword(first)) {
            SkipKeyword(second);
            SkipKeyword(u"SIZE");
            statement.AddItem(ParsePrimary(0).release());
        } else {
            statement.AddItem(nullptr);
        }
    };
    sizeOption(u"INDEX", u"PAGE");
    sizeOption(u"BLOB", u"BLOCK");
    TWDBExprTokenPtr publishBlock;
    TWDBExprTokenPtr publishCompression;
    if (AcceptKeyword(u"PUBLISH")) {
        // Both options start with PUBLISH, so the word after it decides. If the block size comes
        // first, a second PUBLISH can only mean compression; compression first leaves no room for
        // a block size after it.
        if (AcceptKeyword(u"BLOCK")) {
            SkipKeyword(u"SIZE");
            publishBlock = ParsePrimary(0);
            if (AcceptKeyword(u"PUBLISH")) {
                SkipKeyword(u"COMPRESSION");
                publishCompression = ParsePrimary(0);
            }
        } else if (AcceptKeyword(u"COMPRESSION")) {
            publishCompression = ParsePrimary(0);
        } else {
            ExpectedError(u"BLOCK, COMPRESSION");
        }
    }
    statement.AddItem(publishBlock.release());
    statement.AddItem(publishCompression.release());

    // The MAX ... BUFFER SIZE options in any order, each once.
    constexpr int32_t kCount = static_cast<int32_t>(std::size(kMaxBuffers));
    TWDBExprTokenPtr buffers[kCount];
    auto firstEmpty = [&]() {
        for (int32_t i = 0; i < kCount; ++i) {
            if (!buffers[i]) {
                return i;
            }
        }
        return -1;
    };
    // The free-slot test comes first, so once all four buffers are set a further MAX is not
    // consumed.
    while (firstEmpty() >= 0 && AcceptKeyword(u"MAX")) {
        int32_t found = -1;
        for (int32_t i = 0; i < kCount && found < 0; ++i) {
            // A filled slot is passed over, so naming a buffer twice is an error. That message
            // names only the first free word: after MAX ROW it expects INDEX, although BLOB and
            // PUBLISH would also be accepted.
            if (!buffers[i] && IsKeyword(kMaxBuffers[i])) {
                found = i;
            }
        }
        if (found < 0) {
            ExpectedError(kMaxBuffers[firstEmpty()]);
        }
        NextToken();
        SkipKeyword(u"BUFFER");
        SkipKeyword(u"SIZE");
        buffers[found] = ParsePrimary(0);
    }
    // Items follow kMaxBuffers, not the source order: BLOB set to 8 and then ROW set to 4 gives 4,
    // null, 8, null.
    for (TWDBExprTokenPtr& buffer : buffers) {
        statement.AddItem(buffer.release());
    }
    statement.AddItem(ParseAttributesClause().release());
}

}  // namespace wrendb
