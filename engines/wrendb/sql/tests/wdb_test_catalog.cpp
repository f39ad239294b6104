/*
 * Answers the validator's name look-ups from plain vectors and maps, so SQL texts can be validated
 * without a database. The expression class overrides the hooks of the standalone expression: they
 * find tables, columns, routines and collations in the catalog and copy the types found onto the
 * tree nodes. A name that is not found while binding raises an error at the node's position. The
 * catalog also keeps a count of references per node, fed by the begin and end hooks. It must be
 * filled before an expression compiles against it and must outlive that expression.
 */
#include "engines/wrendb/sql/tests/wdb_test_catalog.h"

#include <cstdlib>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb::test {

namespace {

// A single bit above the collation number, so it combines with any id below it: UNI_CI is 1033 +
// 1048576 = 1049609.
constexpr int32_t kCaseInsensitive = 1 << 20;
constexpr int32_t kUnicode = 1033;

// Subtype comes before length, and scale after it: (Char, 0, 10) is a text of length 10, and
// (Decimal, 0, 0, 2) is a decimal of scale 2.
TTestColumn Col(std::u16string name, TWDBDataType type, int32_t subType = 0, int32_t length = 0,
                int32_t scale = 0, int32_t collation = 0) {
    return {std::move(name), TypeCode(type), subType, length, scale, collation};
}

// Copies the type only; the node keeps its own name, so callers that create a node set the name
// themselves.
void GiveType(TWDBExprToken& node, const TTestColumn& column) {
    node.SetLiteralType(column.DataType, column.SubType, column.Length);
    node.SetScale(column.Scale);
    node.SetCollation(column.Collation);
}

// EqualTextNoCase, refusing at once names whose lengths differ without trailing blanks.
bool SameName(std::u16string_view a, std::u16string_view b) {
    // A shortcut for the common mismatch: "name" and "names" are refused by length alone. "t" and
    // "t " go on to the full comparison, because trailing blanks can account for the difference in
    // length.
    if (a.size() != b.size() && !a.empty() && !b.empty() && a.back() != u' ' &&
        b.back() != u' ') {
        return false;
    }
    return EqualTextNoCase(a, b);
}

// The reverse of GiveType, used for select columns of a derived table. The alias becomes the
// column name, since that is the name the outer query sees. The values follow the field order of
// TTestColumn.
TTestColumn TypeOf(const TWDBExprToken& node) {
    return {node.Alias(),  node.DataType(), node.SubType(),
            node.Length(), node.Scale(),    node.Collation()};
}

}  // namespace

// --- TTestCatalog --------------------------------------------------------------------------------

void TTestCatalog::AddStandardSchema() {
    using T = TWDBDataType;
    // Collations are overwritten by name when added again, but tables and routines are appended,
    // so a second call would leave duplicates of which the look-ups find the first.
    AddCollation(u"ANSI", 0);
    AddCollation(u"ANSI_CI", kCaseInsensitive);
    AddCollation(u"UNI", kUnicode);
    AddCollation(u"UNI_CI", kUnicode | kCaseInsensitive);
    // The order of the columns counts, because BindName stores the index as the column's position:
    // a is 0, b is 1 and memo is 12.
    AddTable(
        {u"t",
         {Col(u"a", T::Integer), Col(u"b", T::Char, 0, 10), Col(u"c", T::Char, 130, 4),
          Col(u"d", T::Date), Col(u"ts", T::Timestamp), Col(u"tm", T::Time), Col(u"s", T::SmallInt),
          Col(u"big", T::BigInt), Col(u"f", T::Float), Col(u"dec", T::Decimal, 0, 0, 2),
          Col(u"name", T::Char, 0, 40), Col(u"Active", T::Boolean), Col(u"memo", T::Blob, 150),
          Col(u"pic", T::Blob, 0), Col(u"v2000", T::Char, 0, 2000), Col(u"g", T::Byte, 0, 8),
          Col(u"ym", T::YearMonthInterval, 6), Col(u"dy", T::DayTimeInterval, 128),
          Col(u"hm", T::DayTimeInterval, 96)},
         {{u"memo", 0}}});
    AddTable({u"u",
              {Col(u"a", T::Integer), Col(u"k", T::Integer), Col(u"x", T::Integer),
               Col(u"c", T::Char, 0, 20), Col(u"name", T::Char, 0, 30)},
              {}});
    AddTable(
        {u"orders",
         {Col(u"id", T::Integer), Col(u"customer", T::Integer), Col(u"amount", T::Decimal, 0, 0, 2),
          Col(u"placed", T::Date), Col(u"note", T::Char, 0, 100)},
         {}});
    // The city column is the only one in the standard schema with a collation other than 0.
    AddTable({u"customers",
              {Col(u"id", T::Integer), Col(u"name", T::Char, 0, 40),
               Col(u"city", T::Char, 130, 20, 0, kCaseInsensitive), Col(u"active", T::Boolean)},
              {}});
    AddFunction({u"Twice", Col(u"Result", T::Integer), {Col(u"x", T::Integer)}});
    AddFunction({u"Label",
                 Col(u"Result", T::Char, 0, 30),
                 {Col(u"t", T::Char, 0, 20), Col(u"n", T::Integer)}});
    AddFunction({u"IsBig", Col(u"Result", T::Boolean), {Col(u"x", T::BigInt)}});
    // The empty result leaves its DataType at 0, which marks a routine without a return value.
    AddProcedure({u"Touch", {}, {Col(u"x", T::Integer), Col(u"y", T::Char, 0, 10)}});
}

// The first match wins. The pointer goes into the vector, so a later AddTable can invalidate it;
// fill the catalog before holding on to results.
const TTestTable* TTestCatalog::FindTable(std::u16string_view name) const {
    for (const TTestTable& table : FTables) {
        if (SameName(table.Name, name)) {
            return &table;
        }
    }
    return nullptr;
}

// Functions and procedures are kept in separate lists, so one name can exist in both without a
// clash.
const TTestRoutine* TTestCatalog::FindFunction(std::u16string_view name) const {
    for (const TTestRoutine& routine : FFunctions) {
        if (SameName(routine.Name, name)) {
            return &routine;
        }
    }
    return nullptr;
}

const TTestRoutine* TTestCatalog::FindProcedure(std::u16string_view name) const {
    for (const TTestRoutine& routine : FProcedures) {
        if (SameName(routine.Name, name)) {
            return &routine;
        }
    }
    return nullptr;
}

// Scans the map instead of using its find, which would compare the names exactly; SameName ignores
// case. The ids of the standard schema are not negative, which leaves -1 free for unknown names.
int32_t TTestCatalog::FindCollation(std::u16string_view name) const {
    for (const auto& [known, id] : FCollations) {
        if (SameName(known, name)) {
            return id;
        }
    }
    return -1;
}

// A node may be taken more than once. Two takes and one give of the same node leave it held once,
// with one reference open and two taken; the taken count never goes down.
void TTestCatalog::Take(const void* node) {
    ++FHeld[node];
    ++FOpen;
    ++FTaken;
}

void TTestCatalog::Give(const void* node) {
    auto found = FHeld.find(node);
    // Returning before the counter changes keeps FOpen equal to the sum of the held counts and
    // never below zero.
    if (found == FHeld.end()) {
        return;
    }
    --FOpen;
    if (--found->second == 0) {
        // A node that is no longer held has to leave the map, or a further give would find it and
        // push its count below zero.
        FHeld.erase(found);
    }
}

// --- TTestCatalogExpr ----------------------------------------------------------------------------

TTestCatalogExpr::TTestCatalogExpr(TTestCatalog& catalog, TWDBExprParser& parser,
                                   TWDBExprBuilder& builder, TWDBExprValidater& validater,
                                   TMode mode, uint32_t flags)
    : TWDBStandaloneExpr(parser, builder, mode, flags), FCatalog(catalog) {
    SetValidater(&validater);
}

TTestCatalogExpr::~TTestCatalogExpr() {
    // Must run here and not only in the base destructor: once this part of the object is gone,
    // virtual calls no longer reach the overrides, and an EndDatabaseReference call made while
    // clearing would miss the catalog.
    Clear();
}

// Reports at the position of the node. For an unknown column zz the text is "Invalid expression zz
// found, the referenced column does not exist". Callers rely on it not returning and use their
// look-up result without a further check.
void TTestCatalogExpr::Missing(const TWDBExprToken* node, std::u16string_view name,
                               std::u16string_view what) {
    RaiseError(
        FormatText(u"Invalid expression %s found, the referenced %s does not exist", {name, what}),
        node->Line(), node->Column());
    std::abort();  // RaiseError never returns
}

std::u16string TTestCatalogExpr::GetQueryTableName(const TWDBExprToken* token) const {
    std::u16string name = TWDBStandaloneExpr::GetQueryTableName(token);
    // The own table is only a fallback for when the base class finds no table name; without
    // SetOwnTable the result stays empty.
    return name.empty() ? FOwnTable : name;
}

// The result refers either to the catalog's own vector or to scratch, so scratch must live as long
// as the result and must not be reused while it is read. A null reference or an unknown table
// gives an empty list, not an error.
const std::vector<TTestColumn>& TTestCatalogExpr::ColumnsOf(
    const TWDBExprToken* tableReference, std::vector<TTestColumn>& scratch) const {
    scratch.clear();
    if (tableReference == nullptr) {
        return scratch;
    }
    // A derived table has no catalog entry: its columns come from the select list, item 2 of its
    // query. Hidden select columns are left out because the outer query cannot name them.
    if (tableReference->SubKind() == lt::DerivedTable) {
        const TWDBExprToken* query =
            tableReference->ItemCount() > 0 ? tableReference->Item(0) : nullptr;
        const TWDBExprToken* list =
            query != nullptr && query->ItemCount() > 2 ? query->Item(2) : nullptr;
        for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
            if (list->Item(i) != nullptr && !list->Item(i)->Hidden()) {
                scratch.push_back(TypeOf(*list->Item(i)));
            }
        }
        return scratch;
    }
    const TTestTable* table = FCatalog.FindTable(tableReference->Name());
    return table != nullptr ? table->Columns : scratch;
}

// Only answers yes or no and never raises. A null table reference gives false, with no fallback to
// the own table.
bool TTestCatalogExpr::ColumnExists(TWDBExprToken* tableReference, TWDBExprToken* column) {
    std::vector<TTestColumn> scratch;
    for (const TTestColumn& c : ColumnsOf(tableReference, scratch)) {
        if (SameName(c.Name, column->Name())) {
            return true;
        }
    }
    return false;
}

// Replaces the wildcard at position with one select column for each source column and moves
// position just past them. With a wildcard on u at position 1, its 5 columns go to 1 through 5 and
// position becomes 6.
void TTestCatalogExpr::ExpandAllColumns(TWDBExprToken* query, TWDBExprToken* tableReference,
                                        int32_t& position, TWDBExprToken* column) {
    TWDBExprToken* list = query->Item(2);
    TWDBExprToken* from = query->Item(6);
    std::vector<TWDBExprToken*> tables;
    // A qualified wildcard expands one table; a bare one takes every entry of the FROM list, item
    // 6 of the query, in its written order.
    if (tableReference != nullptr) {
        tables.push_back(tableReference);
    } else {
        for (int32_t i = 0; i < from->ItemCount(); ++i) {
            tables.push_back(from->Item(i));
        }
    }
    const TWDBExprToken* wildcard = column->Item(0);
    // Takes the wildcard out of the list before inserting, so the new columns start at its place.
    // The node itself is still needed below for its position in the text.
    list->DeleteItem(position);
    int32_t at = position;
    std::vector<TTestColumn> scratch;
    for (TWDBExprToken* table : tables) {
        for (const TTestColumn& c : ColumnsOf(table, scratch)) {
            auto reference = std::make_unique<TWDBExprToken>(tk::ColumnReference, 0);
            reference->SetName(c.Name);
            // An alias replaces the table name as qualifier: for customers c the new reference
            // reads c.name.
            reference->SetQualifierName(table->Alias().empty() ? table->Name() : table->Alias());
            reference->SetReference(table);
            reference->AssignPosition(*wildcard);
            reference->AddItem(nullptr);
            reference->AddItem(nullptr);
            GiveType(*reference, c);
            auto selectColumn = std::make_unique<TWDBExprToken>(tk::SelectColumn, 0);
            selectColumn->SetText(c.Name);
            selectColumn->AssignPosition(*wildcard);
            selectColumn->AddItem(reference.release());
            // Ownership passes to the select list here, as the reference's passed to the select
            // column on the line before.
            list->InsertItem(at++, selectColumn.release());
        }
    }
    // Freed only now because wildcard points into this tree, and every new node copied its line
    // and column from it.
    FreeTree(column);
    position = at;
}

// Appends plain column references without select columns around them and without a qualifier. They
// take the position of the table node, since the text has no column of its own to point to; an
// unknown table adds nothing.
void TTestCatalogExpr::ExpandTableColumns(TWDBExprToken* table, TWDBExprToken* columnList) {
    std::vector<TTestColumn> scratch;
    for (const TTestColumn& c : ColumnsOf(table, scratch)) {
        auto reference = std::make_unique<TWDBExprToken>(tk::ColumnReference, 0);
        reference->SetName(c.Name);
        reference->SetReference(table);
        reference->AssignPosition(*table);
        reference->AddItem(nullptr);
        reference->AddItem(nullptr);
        GiveType(*reference, c);
        columnList->AddItem(reference.release());
    }
}

// The node's address is the key, so the matching end call must pass the same node for the count to
// go back.
void TTestCatalogExpr::BeginDatabaseReference(TWDBExprToken* node) {
    FCatalog.Take(node);
}

void TTestCatalogExpr::EndDatabaseReference(TWDBExprToken* node) {
    FCatalog.Give(node);
}

namespace {

// Parameter index of the routine as a new typed node, or null past the last one.
TWDBExprTokenPtr ParameterOf(const TTestRoutine* routine, int32_t index) {
    // An unknown routine gives the same null as an index past the end. For Label, index 0 gives t,
    // 1 gives n and 2 gives null.
    if (routine == nullptr || index < 0 ||
        index >= static_cast<int32_t>(routine->Parameters.size())) {
        return nullptr;
    }
    // The catalog stores no parameter direction, so every parameter is created as an input.
    TWDBExprTokenPtr parameter(new TWDBExprToken(tk::RoutineParameter, pm::In));
    parameter->SetName(routine->Parameters[index].Name);
    GiveType(*parameter, routine->Parameters[index]);
    return parameter;
}

}  // namespace

TWDBExprTokenPtr TTestCatalogExpr::GetFunctionParam(const std::u16string& routineName,
                                                    int32_t index) {
    return ParameterOf(FCatalog.FindFunction(routineName), index);
}

TWDBExprTokenPtr TTestCatalogExpr::GetProcedureParam(const std::u16string& routineName,
                                                     int32_t index) {
    return ParameterOf(FCatalog.FindProcedure(routineName), index);
}

// Checks that the name exists as the expected kind and, where that kind has a type, copies it onto
// the node. Kinds without a case are accepted unchanged.
void TTestCatalogExpr::BindName(TWDBExprToken* node, uint8_t expectedKind) {
    switch (expectedKind) {
        case tk::TableReference:
            // A derived table is defined in the query itself, so there is no catalog name to look
            // up.
            if (node->SubKind() != lt::DerivedTable &&
                FCatalog.FindTable(node->Name()) == nullptr) {
                Missing(node, node->Name(), u"table");
            }
            return;
        case tk::ColumnReference: {
            std::vector<TTestColumn> scratch;
            // A column without a table reference belongs to the query's table or the own table. If
            // that is unknown too, ColumnsOf gets a null reference and gives no columns, so the
            // search ends in the missing column error.
            const TTestTable* own = node->Reference() == nullptr
                                        ? FCatalog.FindTable(GetQueryTableName(node))
                                        : nullptr;
            const std::vector<TTestColumn>& columns =
                own != nullptr ? own->Columns : ColumnsOf(node->Reference(), scratch);
            for (size_t i = 0; i < columns.size(); ++i) {
                if (SameName(columns[i].Name, node->Name())) {
                    GiveType(*node, columns[i]);
                    node->SetNumber(static_cast<int32_t>(i));  // the position in the row
                    return;
                }
            }
            // Ends the case: Missing does not return, so control cannot run on into the collation
            // case.
            Missing(node, node->Name(), u"column");
        }
        case tk::CollationName: {
            const int32_t id = FCatalog.FindCollation(node->Name());
            if (id < 0) {
                Missing(node, node->Name(), u"collation");
            }
            node->SetCollation(id);
            return;
        }
        case tk::FunctionCall: {
            const TTestRoutine* routine = FCatalog.FindFunction(node->Name());
            if (routine == nullptr) {
                Missing(node, node->Name(), u"function");
            }
            // Only the result type is set here; the parameters are fetched one by one through
            // GetFunctionParam.
            GiveType(*node, routine->Result);
            return;
        }
        case tk::ProcedureCall:
            if (FCatalog.FindProcedure(node->Name()) == nullptr) {
                Missing(node, node->Name(), u"procedure");
            }
            return;
        default:
            return;
    }
}

void TTestCatalogExpr::ResolveRowAlias(TWDBExprToken* token) {
    // The base class goes first; the code below acts only on the qualifiers OldRow and NewRow, in
    // any case, and leaves other tokens as the base left them.
    TWDBStandaloneExpr::ResolveRowAlias(token);
    const bool oldRow = EqualTextNoCase(token->QualifierName(), u"OldRow");
    if (!oldRow && !EqualTextNoCase(token->QualifierName(), u"NewRow")) {
        return;
    }
    const TWDBExprToken* trigger = nullptr;
    const TWDBExprToken* top = token;
    // Climbs until a parent is the trigger node. If there is none, top ends at the root, which the
    // next check needs to recognise a CREATE TRIGGER statement.
    for (; top->Parent() != nullptr && trigger == nullptr; top = top->Parent()) {
        if (top->Parent()->Kind() == tk::TriggerName) {
            trigger = top->Parent();
        }
    }
    if (trigger == nullptr && top->Kind() == tk::Statement && top->Options() == ok::Trigger &&
        top->ItemCount() > 0) {
        trigger = top->Item(0);  // the WHEN condition of CREATE TRIGGER
    }
    // Item 1 of the trigger node must hold two entries, the old row first and the new row second.
    // Without them the token keeps what the base class gave it.
    if (trigger == nullptr || trigger->Kind() != tk::TriggerName || trigger->ItemCount() < 2 ||
        trigger->Item(1) == nullptr || trigger->Item(1)->ItemCount() < 2) {
        return;
    }
    token->SetKind(tk::RowColumnReference);
    token->SetReference(trigger->Item(1)->Item(oldRow ? 0 : 1));
    // The type comes from the own table, so with t set NEWROW.b becomes a text of length 10. An
    // unknown table or column leaves the token untyped and raises nothing here.
    if (const TTestTable* table = FCatalog.FindTable(FOwnTable)) {
        for (const TTestColumn& c : table->Columns) {
            if (EqualTextNoCase(c.Name, token->Name())) {
                GiveType(*token, c);
            }
        }
    }
}

// Uses the table the column refers to, or the query's or own table when there is no reference.
bool TTestCatalogExpr::HasTextIndex(TWDBExprToken* column) {
    const TWDBExprToken* reference = column->Reference();
    const TTestTable* table =
        FCatalog.FindTable(reference != nullptr ? reference->Name() : GetQueryTableName(column));
    if (table == nullptr) {
        return false;
    }
    for (const auto& [name, collation] : table->TextIndexes) {
        // Name and collation must both match: the index on memo has collation 0, so the same
        // column under another collation counts as having no index.
        if (SameName(name, column->Name()) && collation == column->Collation()) {
            return true;
        }
    }
    return false;
}

}  // namespace wrendb::test
