// The validator's framework: dispatch by node kind, name resolution (columns, variables,
// routine parameters, cursors, prepared statements, labels, dynamic parameters), the error
// forms and the release of the references validation took.
//
// Invariants:
//  1. Operands are validated before the node that uses them, so every rule reads typed
//     operands (types flow bottom-up).
//  2. FilterMode and ParamMode are saved and restored around every nested query, join
//     condition list, WHERE list, INTO list and VALUES list, also when an error passes
//     (TRestore guards).
//  3. Every error goes through the bound expression's RaiseError at the line and column of
//     the node's first operand in the text (GetFirstToken), and stops validation.
//  4. References are taken only through the expression's Begin... hooks on the nodes that name
//     another object (table references, stored routine calls); ReleaseReferences walks the
//     same shapes and calls the matching End... hook, which the expression ignores for a node
//     whose reference was never taken (a failed validation stops half-way).

#include "engines/wrendb/sql/wdb_expr_validater.h"

#include <cstdlib>
#include <vector>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

namespace {

// The type names of the messages, in message order; the index is the bit of TWDBTypeSet.
struct TTypeName {
    // DataType and SubType are compared with a node's own type code and qualifier in
    // TWDBTypeSet::Of.
    int32_t DataType;
    int32_t SubType;  // -1: any qualifier
    std::u16string_view Name;
};

// Row order is fixed by two users: the row index is the bit in TWDBTypeSet, and the rows of one
// data type must stay together because Of searches a range given by kFirstEntry. Adding or moving
// a row means updating kFirstEntry as well. The 36 rows fit the 64-bit mask.
constexpr TTypeName kTypeNames[] = {
    {0, -1, u"NULL"},
    {1, 130, u"Char"},
    {1, 140, u"GUID"},
    {1, 0, u"VarChar"},
    {2, 130, u"Byte"},
    {2, 140, u"GUID"},
    {2, 0, u"VarByte"},
    {3, 150, u"CLOB"},
    {3, 0, u"BLOB"},
    {4, -1, u"Boolean"},
    {5, -1, u"SmallInt"},
    {6, -1, u"Integer"},
    {7, -1, u"BigInt"},
    {8, -1, u"Float"},
    {9, -1, u"Decimal"},
    {10, -1, u"Date"},
    {11, -1, u"Time"},
    {12, -1, u"Timestamp"},
    {13, 4, u"Interval Year"},
    {13, 6, u"Interval Year To Month"},
    {13, 2, u"Interval Month"},
    {14, 128, u"Interval Day"},
    {14, 192, u"Interval Day To Hour"},
    {14, 224, u"Interval Day To Minute"},
    {14, 240, u"Interval Day To Second"},
    {14, 248, u"Interval Day To MSecond"},
    {14, 64, u"Interval Hour"},
    {14, 96, u"Interval Hour To Minute"},
    {14, 112, u"Interval Hour To Second"},
    {14, 120, u"Interval Hour To MSecond"},
    {14, 32, u"Interval Minute"},
    {14, 48, u"Interval Minute To Second"},
    {14, 56, u"Interval Minute To MSecond"},
    {14, 16, u"Interval Second"},
    {14, 24, u"Interval Second To MSecond"},
    {14, 8, u"Interval MSecond"},
};

// Descriptions of node kinds in kind lists; empty for kinds that add nothing.
std::u16string_view KindDescription(uint8_t kind) {
    switch (kind) {
        case tk::ArrayReference:
            return u"array variable name";
        case tk::ArrayElement:
            return u"array variable element name";
        case tk::BinaryOperator:
            return u"binary operator";
        // The three column kinds share one description, so a kind list that holds more than one of
        // them would repeat the words in the message.
        case tk::ColumnReference:
        case tk::OuterColumnReference:
        case tk::RowColumnReference:
            return u"column name";
        case tk::Constant:
            return u"constant value";
        case tk::CursorName:
            return u"cursor name";
        case tk::Predicate:
            return u"extended binary operator";
        case tk::FunctionCall:
            return u"function name";
        case tk::ParameterReference:
            return u"parameter name";
        case tk::Query:
            return u"query";
        case tk::RowValue:
            return u"row value";
        case tk::StatementName:
            return u"statement name";
        case tk::TableReference:
            return u"table name";
        case tk::UnaryOperator:
            return u"unary operator";
        case tk::VariableReference:
            return u"variable name";
        default:
            // An empty view tells KindError to leave the kind out of the message, although
            // RequireKind still accepts it as a match.
            return {};
    }
}

// Names joined by ", ", the last separator " or " (two names) or ", or " (three or more).
std::u16string JoinNames(const std::vector<std::u16string_view>& names) {
    std::u16string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // The separator is chosen before the name at index i. Two names give "A or B"; three
            // give "A, B, or C", since i + 1 equals the size only at the last one.
            text += names.size() == 2 ? u" or " : (i + 1 == names.size() ? u", or " : u", ");
        }
        text += names[i];
    }
    return text;
}

// These root kinds carry a routine or script body, and Validate sends them to ValidateRoutine
// instead of treating them as expressions.
bool IsRoutineRoot(uint8_t kind) {
    return kind == tk::FunctionName || kind == tk::JobName || kind == tk::ProcedureName ||
           kind == tk::Script || kind == tk::TriggerName;
}

}  // namespace

// --- TWDBTypeSet ---------------------------------------------------------------------------------

bool TWDBTypeSet::Contains(int32_t dataType, int32_t subType) const {
    // Of yields at most one bit, so this is a membership test. A type with no row gives an empty
    // mask and is therefore contained in no set.
    return (FBits & Of(dataType, subType).FBits) != 0;
}

// Maps a type and qualifier to the single bit of its row. For data type 1 with qualifier 140 the
// range is rows 1 to 3, row 2 matches, and the result is 1 << 2 = 4.
TWDBTypeSet TWDBTypeSet::Of(int32_t dataType, int32_t subType) {
    // Types without qualifiers have one entry each; the others search their few entries.
    static constexpr int32_t kFirstEntry[] = {0,  1,  4,  7,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 21, 36};
    // The bound keeps both kFirstEntry lookups inside the array: the largest type, 14, reads
    // elements 14 and 15, and element 15 (36) is the end mark for the last range.
    if (dataType < 0 || dataType > 14) {
        return TWDBTypeSet();
    }
    for (int32_t i = kFirstEntry[dataType]; i < kFirstEntry[dataType + 1]; ++i) {
        const TTypeName& entry = kTypeNames[i];
        // A SubType of -1 matches whatever qualifier the node has; otherwise the qualifier must be
        // equal, not merely share bits.
        if (entry.SubType < 0 || entry.SubType == subType) {
            return TWDBTypeSet(1ull << i);
        }
    }
    // A known type with an unlisted qualifier ends here with the empty set, so RequireType rejects
    // it.
    return TWDBTypeSet();
}

// Bits are visited from low to high, so a message names the types in table order whatever order
// the set was built in.
std::u16string TWDBTypeSet::Names() const {
    std::vector<std::u16string_view> names;
    for (size_t i = 0; i < std::size(kTypeNames); ++i) {
        if ((FBits & (1ull << i)) != 0) {
            names.push_back(kTypeNames[i].Name);
        }
    }
    return JoinNames(names);
}

// --- construction and the calling cycle ----------------------------------------------------------

TWDBExprValidater::TWDBExprValidater(bool standardNullBehavior)
    : FStandardNullBehavior(standardNullBehavior) {
    // Registration belongs in the constructor because ValidateStatement passes over an id without
    // a handler silently; a statement validated before registration would go unchecked.
    RegisterStatementHandlers();
    RegisterRoutineHandlers();
}

TWDBExprValidater::~TWDBExprValidater() = default;

bool TWDBExprValidater::HasTextIndex(TWDBExprToken* column) {
    // Before SetExpr has supplied an expression the answer is false.
    return FExpr != nullptr && FExpr->HasTextIndex(column);
}

// Binds the expression and starts a fresh cycle. Parameter numbers begin at 1 again for each
// expression, and the two modes return to their defaults. The expected type and qualifier are not
// touched here, so they carry over from one expression to the next.
void TWDBExprValidater::SetExpr(TWDBCompiledExpr* expr) {
    FExpr = expr;
    FFilterMode = false;
    FParamMode = pm::In;
    FNextParamNumber = 1;
}

// The root kind picks one of three paths: statement, routine, or plain expression. An unset
// expression or an empty tree is accepted without an error.
void TWDBExprValidater::Validate() {
    TWDBExprToken* root = FExpr != nullptr ? FExpr->Token() : nullptr;
    if (root == nullptr) {
        return;
    }
    if (root->Kind() == tk::Statement) {
        ValidateStatement(root);
        return;
    }
    if (IsRoutineRoot(root->Kind())) {
        ValidateRoutine(root);
        return;
    }
    ValidateExpression(root);
    // The check has to follow ValidateExpression, because the root gets its type only there. An
    // FExpectedType of 0 means the caller asks for no particular type; statements and routines
    // return earlier and never reach this check.
    if (FExpectedType != 0) {
        CheckAssignableTo(root, FExpectedType, static_cast<int32_t>(FExpectedQualifier));
    }
}

void TWDBExprValidater::ValidateStatement(TWDBExprToken* statement) {
    const uint16_t id = statement->SubKind();
    // The statement's sub-kind indexes a table of member function pointers. The size test comes
    // first so that an id past the end is never used as an index; ids without a handler are left
    // unvalidated.
    if (id < FStatementHandlers.size() && FStatementHandlers[id] != nullptr) {
        (this->*FStatementHandlers[id])(statement);
    }
}

// --- dispatch ------------------------------------------------------------------------------------

void TWDBExprValidater::ValidateExpression(TWDBExprToken* node) {
    // Optional operands may be passed as they are, since a null node counts as valid.
    if (node == nullptr) {
        return;
    }
    switch (node->Kind()) {
        case tk::ArrayReference:
        case tk::VariableReference:
        case tk::ArrayElement:
            ValidateVariableNode(node);
            break;
        case tk::BinaryOperator:
            ValidateBinaryOperator(node);
            break;
        case tk::ColumnReference:
            ValidateColumnName(node);
            break;
        case tk::Constant:
            ValidateConstant(node);
            break;
        case tk::CursorName:
            ResolveCursor(node);
            break;
        case tk::DynamicParameter:
            ValidateDynamicParameter(node);
            break;
        case tk::Predicate:
            ValidatePredicate(node);
            break;
        case tk::FunctionCall:
            ValidateFunction(node);
            // The expression is told of the function only after ValidateFunction has succeeded,
            // since an error there does not return.
            FExpr->FunctionReferenced(node);
            break;
        case tk::ParameterReference: {
            // With required set to true a missing parameter raises an error that never returns, so
            // the declaration can be dereferenced without a null test.
            TWDBExprToken* declaration = ResolveRoutineParameter(node, true);
            node->AssignDataType(*declaration);
            break;
        }
        case tk::Query: {
            {
                // A nested query starts outside filter mode even when it stands in a filter. The
                // inner braces end the guard before ApplyBooleanRewrite, so the rewrite of the
                // query node runs with the caller's mode restored.
                TRestore<bool> filter(FFilterMode, false);
                ValidateQuery(node);
            }
            ApplyBooleanRewrite(node);
            break;
        }
        case tk::RowValue:
            ValidateRowValue(node);
            break;
        case tk::StatementName:
            ResolveStatement(node);
            break;
        case tk::UnaryOperator:
            ValidateUnaryOperator(node);
            break;
        default:
            // Kinds not listed above, such as a column reference already turned into a row or
            // outer column reference, are left as they are and raise no error.
            break;
    }
}

void TWDBExprValidater::ValidateVariableNode(TWDBExprToken* node) {
    if (node->Kind() == tk::ArrayElement) {
        // Item 0 of an array element is a list whose first item is the index expression. It is
        // validated before the name is resolved, so it is typed even though the array itself may
        // turn out not to exist.
        const TWDBExprToken* index = node->ItemCount() > 0 ? node->Item(0) : nullptr;
        if (index != nullptr && index->ItemCount() > 0) {
            ValidateExpression(index->Item(0));
        }
    }
    // Declared variables are tried before routine parameters, so a variable hides a parameter of
    // the same name. ResolveVariable sets the node's kind itself; ResolveRoutineParameter does
    // not, so the kind is changed here.
    TWDBExprToken* declaration = ResolveVariable(node, false);
    if (declaration == nullptr) {
        declaration = ResolveRoutineParameter(node, false);
        if (declaration != nullptr) {
            node->SetKind(tk::ParameterReference);
        }
    }
    if (declaration == nullptr) {
        InvalidExpression(node, u"the referenced variable does not exist");
    }
    node->AssignDataType(*declaration);
}

// The COLLATE list of a name (its item `item`, tag 124 holding a collation name) is bound and
// its collation given to the node.
void TWDBExprValidater::ValidateCollateClause(TWDBExprToken* node, int32_t item) {
    // A name without a COLLATE list keeps the collation it already has.
    if (node->ItemCount() <= item || node->Item(item) == nullptr) {
        return;
    }
    TWDBExprToken* list = node->Item(item);
    // The name is normally the list's first item; when the list is empty, the node itself is taken
    // as the name.
    TWDBExprToken* name = list->ItemCount() > 0 ? list->Item(0) : list;
    if (name == nullptr) {
        return;
    }
    // BindName must come first, because the collation is read from the bound name on the next
    // line.
    FExpr->BindName(name, tk::CollationName);
    node->SetCollation(name->Collation());
}

// Resolves a name in a fixed order: variable, routine parameter, row alias, columns of the
// enclosing queries, then the expression's own table. The first hit wins, so inside a block an
// unqualified name that matches a variable never reaches the column of that name. Changing the
// order changes the meaning of existing routines.
void TWDBExprValidater::ValidateColumnName(TWDBExprToken* node) {
    if (IsWildcardColumn(node)) {
        // A qualified wildcard must name a table that the queries know. A bare one has nothing to
        // look up, and neither is reported through ColumnReferenced.
        if (!node->QualifierName().empty()) {
            ResolveColumnInQueries(node);
        }
        return;
    }
    // A qualifier rules out variables and parameters, so a qualified name goes straight to the row
    // alias and column steps.
    const bool unqualified = node->QualifierName().empty();
    if (unqualified && GetEnclosingBlock(node) != nullptr) {
        if (TWDBExprToken* declaration = ResolveVariable(node, false)) {
            node->AssignDataType(*declaration);
            ValidateCollateClause(node, 1);
            // ResolveVariable may just have turned the column into an array element, so its index,
            // in the first item of item 0, still has to be validated. Item 1 is the COLLATE list.
            if (node->Kind() == tk::ArrayElement && node->ItemCount() > 0 &&
                node->Item(0) != nullptr && node->Item(0)->ItemCount() > 0) {
                ValidateExpression(node->Item(0)->Item(0));
            }
            ApplyBooleanRewrite(node);
            return;
        }
    }
    if (unqualified) {
        if (TWDBExprToken* declaration = ResolveRoutineParameter(node, false)) {
            node->SetKind(tk::ParameterReference);
            node->AssignDataType(*declaration);
            ValidateCollateClause(node, 1);
            ApplyBooleanRewrite(node);
            return;
        }
    }
    // This step may change the node's kind or set its reference, which is why both are read again
    // in each of the tests that follow.
    FExpr->ResolveRowAlias(node);
    // A row column must be tied to a row identifier by now; the query search below handles plain
    // column references only.
    if (node->Kind() == tk::RowColumnReference && node->Reference() == nullptr) {
        InvalidExpression(node, u"the column reference must be prefaced with a row identifier");
    }
    if (node->Kind() == tk::ColumnReference && node->Reference() == nullptr) {
        ResolveColumnInQueries(node);
    }
    // The same test as above is repeated on purpose: ResolveColumnInQueries may have bound the
    // node. Only a column still without a reference falls back to the expression's own table.
    if (node->Kind() == tk::ColumnReference && node->Reference() == nullptr) {
        BindUnresolvedColumn(node);
    } else {
        FExpr->BindName(node, node->Kind());
    }
    ValidateCollateClause(node, 1);
    // Reported after binding, so the expression sees the resolved column. Names that proved to be
    // variables or parameters returned earlier and are not reported as columns.
    FExpr->ColumnReferenced(node);
    ApplyBooleanRewrite(node);
}

// An unqualified column no FROM clause binds: a column of the expression's own table (column
// and filter expressions), else an error.
void TWDBExprValidater::BindUnresolvedColumn(TWDBExprToken* node) {
    // Either a schema name or a table name is enough to treat the expression as having a table of
    // its own; BindName then decides whether the column exists there.
    if (!FExpr->GetQuerySchemaName(node).empty() || !FExpr->GetQueryTableName(node).empty()) {
        FExpr->BindName(node, tk::ColumnReference);
        return;
    }
    // The enclosing query decides the wording of the error: within a query a column name was
    // expected, outside one a variable or array name.
    const bool inQuery = GetEnclosingQuery(node) != nullptr;
    node->SetKind(tk::UnresolvedName);
    if (inQuery) {
        KindError(node, {tk::ColumnReference});
    }
    KindError(node, {tk::ArrayReference, tk::ArrayElement, tk::VariableReference});
}

void TWDBExprValidater::ValidateDynamicParameter(TWDBExprToken* node) {
    if (node->Reference() != nullptr) {
        return;  // a copy of a parameter already declared (a hidden select column)
    }
    TWDBExprToken* query = GetEnclosingQuery(node);
    // The declaration goes to the query chosen by ParameterOwner, not necessarily to the nearest
    // one, so parameters in nested queries share one list.
    TWDBExprToken* owner = query != nullptr ? ParameterOwner(query) : nullptr;
    if (owner == nullptr || owner->ItemCount() == 0 || owner->Item(0) == nullptr) {
        InvalidExpression(node, u"the referenced dynamic parameter does not exist");
    }
    TWDBExprToken* list = owner->Item(0);
    // The list's Number counts the declarations inserted so far; a negative value means none yet.
    if (list->Number() < 0) {
        list->SetNumber(0);
    }
    // New declarations go after the earlier ones but ahead of other items already in the list.
    // With Number 0 and two existing items, the first parameter is inserted at 0 and the second at
    // 1. The minimum keeps the position within the list.
    const int32_t position = std::min(list->Number(), list->ItemCount());
    // The declaration records the FParamMode in force at this point, which is why callers must set
    // the mode before validating the node.
    auto declaration = std::make_unique<TWDBExprToken>(tk::DynamicParameterDeclaration, FParamMode);
    // FNextParamNumber runs through the whole expression, while the list's Number counts within
    // one owner, so the two can differ when an expression has several owners.
    declaration->SetName(u"Parameter" + IntegerToStr(FNextParamNumber));
    declaration->SetNumber(FNextParamNumber);
    declaration->AssignPosition(*node);
    // The reference is set while the unique_ptr still holds the declaration; release then hands it
    // to the list, and the node keeps a plain pointer to it.
    node->SetReference(declaration.get());
    list->InsertItem(position, declaration.release());
    list->SetNumber(position + 1);
    ++FNextParamNumber;
}

TWDBExprToken* ParameterOwner(TWDBExprToken* query) {
    // Climbs from the query until it finds one with sub-kind 0 that carries no set tag and is not
    // a derived table. If none qualifies, the outermost query is the owner, so the result is never
    // null. For a derived table inside a plain select, the select is returned.
    for (;;) {
        const TWDBExprToken* tag = SlotOf(query, qs::SetTag);
        const TWDBExprToken* parent = query->Parent();
        const bool derived = parent != nullptr && parent->Kind() == tk::TableReference &&
                             parent->SubKind() == lt::DerivedTable;
        if (query->SubKind() == 0 && (tag == nullptr || tag->SubKind() == 0) && !derived) {
            return query;
        }
        TWDBExprToken* outer = GetEnclosingQuery(query);
        if (outer == nullptr) {
            return query;
        }
        query = outer;
    }
}

// --- SQL/PSM names -------------------------------------------------------------------------------

namespace {

// The type carrier of a declared name: the name itself once typed, else its DECLARE's data
// type (item 1).
TWDBExprToken* TypedDeclaration(TWDBExprToken* name, TWDBExprToken* declare) {
    // An untyped name takes its type from the DECLARE, so several names declared together can
    // share one data type node.
    if (name->DataType() == 0 && declare->ItemCount() > 1 && declare->Item(1) != nullptr) {
        return declare->Item(1);
    }
    return name;
}

// Calls visit(name, declare) for every name declared by the DECLARE statements of the blocks
// enclosing node, the nearest block first, in declaration order; stops at the first name for
// which visit answers true and returns it (null when none does).
template <class F>
TWDBExprToken* FindDeclaredName(const TWDBExprToken* node, F&& visit) {
    // Going from the nearest block outward gives the usual scoping: an inner declaration hides an
    // outer one of the same name.
    for (TWDBExprToken* block = GetEnclosingBlock(node); block != nullptr;
         block = GetEnclosingBlock(block)) {
        const TWDBExprToken* declarations = SlotOf(block, 0);
        for (int32_t d = 0; declarations != nullptr && d < declarations->ItemCount(); ++d) {
            TWDBExprToken* declare = declarations->Item(d);
            const TWDBExprToken* names = SlotOf(declare, 0);
            for (int32_t n = 0; names != nullptr && n < names->ItemCount(); ++n) {
                if (TWDBExprToken* name = names->Item(n); name != nullptr && visit(name, declare)) {
                    return name;
                }
            }
        }
    }
    return nullptr;
}

}  // namespace

TWDBExprToken* TWDBExprValidater::ResolveVariable(TWDBExprToken* node, bool required) {
    // A name followed by an item 0 counts as indexed, unless it is already marked as an array
    // reference.
    const bool indexed =
        node->Kind() == tk::ArrayElement ||
        (node->ItemCount() > 0 && node->Item(0) != nullptr && node->Kind() != tk::ArrayReference);
    TWDBExprToken* declare = nullptr;
    TWDBExprToken* name = FindDeclaredName(node, [&](TWDBExprToken* n, TWDBExprToken* d) {
        // Each visit overwrites declare, and the search stops at the first match, so after a hit
        // it holds the DECLARE of the name found. Without a hit it must not be used.
        declare = d;
        return EqualTextNoCase(n->Name(), node->Name()) &&
               (n->Kind() == tk::ArrayDeclaration || (n->Kind() == tk::VariableName && !indexed));
    });
    if (name != nullptr) {
        // The declaration decides the new kind: a scalar gives a variable reference, while an
        // array gives an element if indexed and a whole-array reference if not.
        node->SetKind(name->Kind() == tk::VariableName
                          ? tk::VariableReference
                          : (indexed ? tk::ArrayElement : tk::ArrayReference));
        node->SetReference(name);
        // The node refers to the name, but the returned token is the one that carries the type,
        // which may be the DECLARE's data type instead.
        return TypedDeclaration(name, declare);
    }
    if (required) {
        InvalidExpression(node, u"the referenced variable does not exist");
    }
    return nullptr;
}

TWDBExprToken* TWDBExprValidater::ResolveRoutineParameter(TWDBExprToken* node, bool required) {
    // Outside a routine, or in one without a parameter list, the loop does not run and the name
    // counts as not found.
    const TWDBExprToken* routine = GetEnclosingRoutine(node);
    const TWDBExprToken* parameters =
        routine != nullptr && routine->ItemCount() > 0 ? routine->Item(0) : nullptr;
    for (int32_t i = 0; parameters != nullptr && i < parameters->ItemCount(); ++i) {
        TWDBExprToken* parameter = parameters->Item(i);
        if (parameter != nullptr && EqualTextNoCase(parameter->Name(), node->Name())) {
            // The reference is to the parameter itself, even when the token returned for its type
            // is the data type child. The node's kind is left for the caller to change.
            node->SetReference(parameter);
            if (parameter->DataType() == 0 && parameter->ItemCount() > 0 &&
                parameter->Item(0) != nullptr && parameter->Item(0)->Kind() == tk::DataType) {
                return parameter->Item(0);
            }
            return parameter;
        }
    }
    if (required) {
        InvalidExpression(node, u"the referenced parameter does not exist");
    }
    return nullptr;
}

TWDBExprToken* TWDBExprValidater::ResolveCursor(TWDBExprToken* node) {
    // A cursor declaration is the first (only) name of its DECLARE.
    TWDBExprToken* cursor = FindDeclaredName(node, [node](TWDBExprToken* n, TWDBExprToken* d) {
        // The identity test accepts only the first name of the DECLARE, so the kind is not enough
        // on its own.
        return n == SlotOf(SlotOf(d, 0), 0) && n->Kind() == tk::CursorDeclaration &&
               EqualTextNoCase(n->Name(), node->Name());
    });
    if (cursor == nullptr) {
        InvalidExpression(node, u"the referenced cursor does not exist");
    }
    node->SetReference(cursor);
    return cursor;
}

TWDBExprToken* TWDBExprValidater::ResolveStatement(TWDBExprToken* node) {
    // A statement declared by name, or the statement a cursor declaration is for.
    const auto statementOf = [](TWDBExprToken* n) {
        // A cursor's statement sits in its slot 1; a name declared as a statement stands for
        // itself. Any other declaration gives null and is skipped.
        return n->Kind() == tk::CursorDeclaration     ? SlotOf(n, 1)
               : n->Kind() == tk::CursorStatementName ? n
                                                      : nullptr;
    };
    TWDBExprToken* name = FindDeclaredName(node, [&](TWDBExprToken* n, TWDBExprToken*) {
        const TWDBExprToken* statement = statementOf(n);
        return statement != nullptr && EqualTextNoCase(statement->Name(), node->Name());
    });
    if (name == nullptr) {
        InvalidExpression(node, u"the referenced statement does not exist");
    }
    // The search returns the declared name, which may be a cursor, so it is mapped to its
    // statement again. The result cannot be null, because the search accepted only names that have
    // one.
    TWDBExprToken* statement = statementOf(name);
    node->SetReference(statement);
    return statement;
}

// Finds the block or loop that a jump statement refers to, stores it as the statement's reference
// and returns it. An empty label means the nearest candidate.
TWDBExprToken* TWDBExprValidater::ResolveLabel(TWDBExprToken* statement,
                                               const std::u16string& label) {
    const uint16_t id = statement->SubKind();
    // Retry ignores the label and refers to the outermost enclosing block, found by letting the
    // loop run until no block is left.
    if (id == psm::Retry) {
        TWDBExprToken* outermost = nullptr;
        for (TWDBExprToken* block = GetEnclosingBlock(statement); block != nullptr;
             block = GetEnclosingBlock(block)) {
            outermost = block;
        }
        if (outermost == nullptr) {
            InvalidExpression(statement, u"ITERATE or LEAVE not allowed outside of block");
        }
        statement->SetReference(outermost);
        return outermost;
    }
    for (TWDBExprToken* block = GetEnclosingBlock(statement); block != nullptr;
         block = GetEnclosingBlock(block)) {
        // The block itself is tried before the loop that owns it, so with an empty label a
        // BEGIN...END block nearer than the loop is taken first, and ITERATE then raises an error.
        if (block->SubKind() == pm::BeginEndBlock &&
            (label.empty() || EqualTextNoCase(block->Name(), label))) {
            if (id == psm::Iterate) {
                InvalidExpression(statement, u"ITERATE not allowed in non-looping statement block");
            }
            statement->SetReference(block);
            return block;
        }
        // A loop is not a block in this walk; it is reached as the parent of its body block, and
        // its label is on that parent.
        TWDBExprToken* owner = block->Parent();
        if (owner != nullptr && owner->Kind() == tk::PSMStatement &&
            (owner->SubKind() == psm::Loop || owner->SubKind() == psm::Repeat ||
             owner->SubKind() == psm::While) &&
            (label.empty() || EqualTextNoCase(owner->Name(), label))) {
            statement->SetReference(owner);
            return owner;
        }
    }
    // A label that was given but not matched gets its own message; without a label the walk found
    // no candidate at all. Neither call returns, so no result is needed after them.
    if (!label.empty()) {
        InvalidExpression(statement, u"the referenced label does not exist");
    }
    InvalidExpression(statement, u"ITERATE or LEAVE not allowed outside of block");
}

// --- requirements --------------------------------------------------------------------------------

bool TWDBExprValidater::IsRowValue(const TWDBExprToken* node) {
    if (node == nullptr) {
        return false;
    }
    if (node->Kind() == tk::RowValue) {
        return true;
    }
    // A query counts as a row value only with more than one visible column; a single-column query
    // is treated as a scalar.
    return node->Kind() == tk::Query && VisibleColumnCount(node) > 1;
}

void TWDBExprValidater::RequireType(TWDBExprToken* node, TWDBTypeSet allowed) {
    if (!allowed.Contains(*node)) {
        TypeError(node, allowed);
    }
}

void TWDBExprValidater::RequireNotLob(TWDBExprToken* node) {
    // Only the type code is compared, so the qualifier makes no difference and character and
    // binary large objects are both refused.
    if (node->DataType() == TypeCode(TWDBDataType::Blob)) {
        InvalidExpression(node, u"BLOB expressions not allowed");
    }
}

void TWDBExprValidater::RequireNoRowValue(TWDBExprToken* node) {
    // This refuses only the row value kind itself. A query with several columns passes here,
    // unlike in IsRowValue.
    if (node != nullptr && node->Kind() == tk::RowValue) {
        InvalidExpression(node, u"row values not allowed");
    }
}

void TWDBExprValidater::RequireNoArray(TWDBExprToken* node) {
    if (node != nullptr && node->Kind() == tk::ArrayReference) {
        InvalidExpression(node, u"array references not allowed");
    }
}

void TWDBExprValidater::RequireKind(TWDBExprToken* node, std::initializer_list<uint8_t> kinds) {
    for (uint8_t kind : kinds) {
        if (node->Kind() == kind) {
            return;
        }
    }
    // Reached only when no kind matched; the same list that was tested supplies the wording of the
    // error.
    KindError(node, kinds);
}

void TWDBExprValidater::RequireConstant(TWDBExprToken* node, TWDBTypeSet allowed) {
    // The kind is checked first, so a non-constant of the wrong type is reported as not being a
    // constant.
    RequireKind(node, {tk::Constant});
    RequireType(node, allowed);
}

// --- errors --------------------------------------------------------------------------------------

std::u16string TWDBExprValidater::NodeText(const TWDBExprToken* node) const {
    return FExpr->BuildText(node, false, false, false);
}

void TWDBExprValidater::RaiseAt(const std::u16string& text, TWDBExprToken* at) {
    const TWDBExprToken* first = GetFirstToken(at);
    // When the subtree yields no first token, the node's own position is used.
    if (first == nullptr) {
        first = at;
    }
    FExpr->RaiseError(text, first->Line(), first->Column());
    // RaiseError never returns for a compiled expression; a base expression that ignores the
    // error must not let validation go on.
    std::abort();
}

void TWDBExprValidater::TypeError(TWDBExprToken* node, TWDBTypeSet allowed, TWDBExprToken* at) {
    // The optional at moves only the reported position; the text still quotes node. A set of Char
    // and VarChar reads "Expected Char or VarChar expression but instead found" followed by the
    // node's text.
    RaiseAt(FormatText(u"Expected %s but instead found %s",
                       {allowed.Names() + u" expression", NodeText(node)}),
            at != nullptr ? at : node);
}

void TWDBExprValidater::ExpectationError(TWDBExprToken* node, std::u16string_view description) {
    RaiseAt(FormatText(u"Expected %s but instead found %s", {description, NodeText(node)}), node);
}

void TWDBExprValidater::KindError(TWDBExprToken* node, std::initializer_list<uint8_t> kinds) {
    std::vector<std::u16string_view> names;
    for (uint8_t kind : kinds) {
        // Kinds without a description are dropped before joining, so that the separators fit the
        // names that remain.
        if (std::u16string_view name = KindDescription(kind); !name.empty()) {
            names.push_back(name);
        }
    }
    RaiseAt(FormatText(u"Expected %s but instead found %s",
                       {JoinNames(names) + u" expression", NodeText(node)}),
            node);
}

void TWDBExprValidater::InvalidExpression(TWDBExprToken* node, std::u16string_view reason,
                                          TWDBExprToken* at) {
    RaiseAt(FormatText(u"Invalid expression %s found, %s", {NodeText(node), reason}),
            at != nullptr ? at : node);
}

// --- releasing references ------------------------------------------------------------------------

void TWDBExprValidater::ReleaseReferences() {
    // Works on the tree as it stands and can be called with no expression or no root, in which
    // case there is nothing to release.
    TWDBExprToken* root = FExpr != nullptr ? FExpr->Token() : nullptr;
    if (root != nullptr) {
        ReleaseNode(root);
    }
}

void TWDBExprValidater::ReleaseList(TWDBExprToken* list) {
    if (list == nullptr) {
        return;
    }
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        // Only the members are visited; the list token itself holds no reference to end.
        ReleaseNode(list->Item(i));
    }
}

void TWDBExprValidater::ReleaseQuery(TWDBExprToken* query) {
    const auto slot = [query](int32_t i) {
        // Queries may have fewer slots than the highest one read here, so a missing slot is
        // treated as null, which the release methods accept.
        return i < query->ItemCount() ? query->Item(i) : nullptr;
    };
    ReleaseList(slot(2));
    ReleaseList(slot(3));
    ReleaseNode(slot(4));
    if (TWDBExprToken* from = slot(6)) {
        for (int32_t i = 0; i < from->ItemCount(); ++i) {
            TWDBExprToken* table = from->Item(i);
            if (table == nullptr) {
                continue;
            }
            // The table's own children come first: item 0, the list in item 1 and the join lists
            // in item 2. The table's reference is ended last, after those of any query nested in
            // it.
            ReleaseNode(table->ItemCount() > 0 ? table->Item(0) : nullptr);
            ReleaseList(table->ItemCount() > 1 ? table->Item(1) : nullptr);
            if (TWDBExprToken* joins = table->ItemCount() > 2 ? table->Item(2) : nullptr) {
                for (int32_t j = 0; j < joins->ItemCount(); ++j) {
                    ReleaseList(joins->Item(j));
                }
            }
            FExpr->EndDatabaseReference(table);
        }
    }
    ReleaseList(slot(7));
    ReleaseList(slot(8));
    ReleaseNode(slot(9));
    ReleaseNode(slot(10));
    ReleaseList(slot(11));
}

void TWDBExprValidater::ReleaseNode(TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    switch (node->Kind()) {
        case tk::Query:
            // Queries return here because the general walk at the end has no step that ends the
            // references of the FROM tables.
            ReleaseQuery(node);
            return;
        case tk::Statement:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                ReleaseNode(node->Item(i));
            }
            return;
        case tk::FunctionCall:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                ReleaseNode(node->Item(i));
            }
            // Only user functions name a database object; for other calls just the arguments are
            // walked.
            if (node->SubKind() == fn::UserFunction) {
                FExpr->EndDatabaseReference(node);
            }
            return;
        case tk::ProcedureCall:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                ReleaseNode(node->Item(i));
            }
            FExpr->EndDatabaseReference(node);
            return;
        case tk::PSMStatement:
            // A Use statement holds a table reference instead of a database reference, so it has
            // its own End hook. It then breaks rather than returns, so that its children are
            // walked too.
            if (node->SubKind() == psm::Use) {
                FExpr->EndTableReference(node);
            }
            break;
        default:
            break;
    }
    // Operands, list members, blocks, statement lists and pairs.
    ReleaseNode(node->Left());
    // Operators keep operands in Left and Right while lists and blocks use items, so both are
    // walked; a side that is not used is null and returns at once.
    ReleaseNode(node->Right());
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        ReleaseNode(node->Item(i));
    }
}

}  // namespace wrendb
