/*
 * Turns a Boolean condition over one table into a bitmap of the rows that satisfy it. The
 * expression object compiles the condition and, while optimising, marks its parts with how they
 * can be answered; the filter object then follows those marks, walking index keys through cached
 * navigators or testing rows one by one. The text must be compiled before it is optimised, and
 * optimised before the bitmap is evaluated, because evaluation reads the marks. Both objects work
 * on the same table manager, whose current index changes when a navigator is requested. An indexed
 * equality and a plain integer comparison also have short paths that avoid the general evaluation.
 */
#include "engines/wrendb/storage/wdb_expr_filter.h"

// Design notes.
//
// Evaluation (EvaluateToken) follows the optimiser's marks: a condition with ScanKind above 0
// is answered from index keys (AND and OR combine their sides' bitmaps), a condition with
// ScanKind 0 is evaluated row by row over the rows the caller's bitmap allows (Mode 2) or over
// the whole table. Index answers ignore the Mode (they fill the bitmap from the keys), so the
// caller's restriction is restored by intersection: AND intersects with its left side, and
// Evaluate intersects the final result with the rows it was given in Mode 2.
//
// Invariants:
// 1. AnalysisState of a condition with ScanKind 2 is a valid index position of the table.
// 2. A prefix-search LIKE and a text search whose words are sought in key order are in FPrefix;
//    any other condition never is.
// 3. Operands of index-answered conditions are evaluated before the keys are walked.

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

// NULL counts as not true, so a row whose condition comes out unknown is not selected.
bool IsTrue(const TWDBValue& value) {
    return !value.IsNull() && value.GetAsBoolean();
}

bool IsAnd(const TWDBExprToken* token) {
    return token != nullptr && token->Kind() == tk::BinaryOperator && token->SubKind() == op::And;
}

bool IsOr(const TWDBExprToken* token) {
    return token != nullptr && token->Kind() == tk::BinaryOperator && token->SubKind() == op::Or;
}

// The column of a condition the optimiser may give an index: the left side of a comparison,
// the first operand of a predicate.
TWDBExprToken* ConditionColumn(TWDBExprToken* token) {
    if (token->Kind() == tk::BinaryOperator && IsComparisonOperator(token->SubKind())) {
        return token->Left();
    }
    if (token->Kind() == tk::Predicate && token->ItemCount() > 0) {
        return token->Item(0);
    }
    return nullptr;
}

// Whether a LIKE pattern holds an unescaped "_".
bool HasOneCharWildcard(std::u16string_view pattern, char16_t escape) {
    // The character after an escape is skipped whatever it is. With "\" as the escape, "a\_b"
    // gives false because the "_" at position 2 is stepped over, while "a_b" gives true. An escape
    // of 0 means that there is none.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (escape != 0 && pattern[i] == escape) {
            ++i;
        } else if (pattern[i] == u'_') {
            return true;
        }
    }
    return false;
}

bool IsTextSearch(uint16_t code) {
    return code == pr::Contains || code == pr::ContainsAny || code == pr::DoesNotContain ||
           code == pr::DoesNotContainAny;
}

}  // namespace

// ---- TWDBFilterExpr ----

TWDBFilterExpr::TWDBFilterExpr(TWDBExprFilter& filter)
    : TWDBCatalogExpr(filter.Manager().BaseTable()), FFilter(&filter) {
    TWDBTableManager& manager = filter.Manager();
    if (TWDBBaseTable* table = manager.BaseTable()) {
        SetCatalog(table->Catalog());
    }
    if (TWDBSessionManager* session = manager.Session()) {
        SetUser(session->GetUserName());
    }
}

TWDBFilterExpr::~TWDBFilterExpr() {
    Clear();
}

// Clears while the object is still of this class, since virtual calls made from the base
// destructor no longer reach this class's overrides. The base destructor then calls Clear again,
// so a second call must stay harmless.
TWDBQueryFilterExpr::~TWDBQueryFilterExpr() {
    Clear();
}

uint32_t TWDBFilterExpr::ParseOptions() const {
    return pf::kFilterExpression;
}

void TWDBFilterExpr::PrepareValidater(TWDBExprValidater& validater) {
    validater.SetExpectedType(TypeCode(TWDBDataType::Boolean));
    validater.SetExpectedQualifier(0);
    validater.SetFilterMode(true);
}

TWDBBaseTable* TWDBFilterExpr::GetDefaultTable() const {
    return FFilter->Manager().BaseTable();
}

// A token for which the inherited lookup finds no table name is taken to belong to the filter's
// own table.
std::u16string TWDBFilterExpr::GetQueryTableName(const TWDBExprToken* token) const {
    std::u16string name = TWDBCompiledExpr::GetQueryTableName(token);
    return name.empty() ? GetTableName() : name;
}

// Binds an unbound column name to the table manager's columns first and leaves the rest to the
// catalog. The number stored is the column's index, which TWDBIntegerCompare::Prepare later uses
// as a position in the same columns. Reference stays null for such a node, and that is how Prepare
// recognises a column of the filter's own table.
void TWDBFilterExpr::BindName(TWDBExprToken* node, uint8_t expectedKind) {
    if (node != nullptr && expectedKind == tk::ColumnReference && node->Reference() == nullptr) {
        const std::u16string& qualifier = node->QualifierName();
        if (qualifier.empty() || EqualTextNoCase(qualifier, GetTableName())) {
            TWDBColumns& columns = FFilter->Manager().Columns();
            if (TWDBColumn* column = columns.FindColumn(node->Name())) {
                node->SetNumber(column->Index());
                node->SetLiteralType(column->DataType(), column->TypeQualifier(), column->Length());
                node->SetScale(column->Scale());
                node->SetCollation(column->Collation());
                return;
            }
        }
    }
    TWDBCatalogExpr::BindName(node, expectedKind);
}

int64_t TWDBFilterExpr::GetRowSize() const {
    return FFilter->Manager().Table().RowSize;
}

int64_t TWDBFilterExpr::GetRowCount() const {
    return FFilter->Manager().GetRowsetManager()->RowCount();
}

std::u16string TWDBFilterExpr::GetTableName() const {
    TWDBTableManager& manager = FFilter->Manager();
    return manager.BaseTable() != nullptr ? manager.BaseTable()->GetName() : manager.Table().Name;
}

// Decides how one condition will be answered. The prefix mark and the index position are reset
// first, so a repeated analysis does not keep an earlier choice. ScanKind is raised to 2 only once
// an index has been found, and the early returns below leave it as it was.
void TWDBFilterExpr::AnalyzeCondition(TWDBExprToken* token) {
    TWDBExprFilter& filter = *FFilter;
    filter.SetPrefixSearch(token, false);
    token->SetAnalysisState(-1);
    if (!ReferencesColumns(token)) {
        // Decided on the spot: true needs no row read, false selects nothing.
        const bool value = IsTrue(filter.EvaluateOperand(token));
        // AnalysisState stays -1 even when ScanKind becomes 2 here. EvaluateToken answers
        // conditions without columns before it looks for an index, and IsIndexedEquality refuses a
        // negative position.
        token->SetScanKind(value ? 2 : 0);
        // A false side leaves an AND without rows, so this side is estimated at no rows and no
        // cost.
        if (!value && IsAnd(token->Parent())) {
            token->SetRowCount(0);
            token->SetEstimatedCost(0);
        }
        return;
    }
    TWDBExprToken* column = ConditionColumn(token);
    if (column == nullptr || column->Kind() != tk::ColumnReference) {
        return;
    }
    bool prefix = false;
    if (token->Kind() == tk::BinaryOperator) {
        TWDBExprToken* right = token->Right();
        // A comparison with a subquery gets no index, and the subquery is not run during analysis.
        if (right == nullptr || right->Kind() == tk::Query) {
            return;
        }
        filter.EvaluateOperand(right);
    } else {
        const uint16_t code = token->SubKind();
        if (IsTextSearch(code)) {
            AnalyzeTextSearch(token, column);
            return;
        }
        if ((code == pr::In || code == pr::NotIn) && token->ItemCount() > 1 &&
            token->Item(1) != nullptr && token->Item(1)->Kind() == tk::Query) {
            return;
        }
        // Operands start at item 1, as item 0 is the column. They are evaluated before the LIKE
        // branch reads the pattern and the escape from their BoundValue.
        for (int32_t i = 1; i < token->ItemCount(); ++i) {
            if (token->Item(i) != nullptr) {
                filter.EvaluateOperand(token->Item(i));
            }
        }
        if (code == pr::Like || code == pr::NotLike) {
            const TWDBValue* pattern =
                token->ItemCount() > 1 && token->Item(1) ? token->Item(1)->BoundValue() : nullptr;
            // An absent or empty escape operand leaves 0, which means no escape character. Of a
            // longer text only the first character counts.
            char16_t escape = 0;
            if (token->ItemCount() > 2 && token->Item(2) != nullptr &&
                token->Item(2)->BoundValue() != nullptr) {
                const std::u16string text = token->Item(2)->BoundValue()->GetAsString();
                escape = text.empty() ? 0 : text[0];
            }
            // Prefix searches need a binary collation: only then is the key order the order
            // of the prefix's characters.
            prefix = (column->Collation() & 0xFFFFF) == 0 && pattern != nullptr &&
                     !pattern->IsNull() && IsPrefixPattern(pattern->GetAsString(), u'%', escape) &&
                     !HasOneCharWildcard(pattern->GetAsString(), escape);
            // The length is reset before the prefix test, so that a pattern that is no longer a
            // plain prefix does not keep an old length. UniqueKey also refuses a condition whose
            // length is not 0.
            token->SetPartialLength(0);
            if (prefix) {
                std::u16string text;
                // Only the returned length is kept; the prefix text itself is dropped here.
                token->SetPartialLength(LikePrefix(pattern->GetAsString(), escape, text));
            }
        }
    }
    const int32_t index = filter.FindIndexForColumn(*column);
    // Without an index the column is recorded as a hint, and the condition is left to be tested
    // row by row.
    if (index < 0) {
        token->SetHintColumns(column->Name());
        return;
    }
    // The index manager is not null here: FindIndexForColumn answers -1 without one, and that case
    // has already returned.
    TWDBIndexManager& indexes = *filter.Manager().GetIndexManager();
    // A LIKE that is not a prefix search gets this mark too. EvaluateToken then tests it against
    // the index keys with ScanIndex instead of seeking a range.
    token->SetScanKind(2);
    token->SetAnalysisState(index);
    token->SetScanText(GetTableName() + u"." + indexes.Indexes().Items(index).GetName());
    filter.SetPrefixSearch(token, prefix);
    if (UseCosts()) {
        TWDBFilterIndexNavigator* navigator = filter.GetIndexNavigator(index);
        const int32_t rows = navigator->EstimateMatches(token, prefix);
        // EstimateReadBytes receives only a row count, so the index it estimates for has to be the
        // current one.
        indexes.SetCurrentIndex(index);
        token->SetRowCount(rows);
        token->SetEstimatedCost(indexes.EstimateReadBytes(rows));
    }
}

// Chooses between seeking the search words in a text index and walking all of its keys, and
// records the choice as the prefix mark that EvaluateToken reads. Without a text index or a search
// operand, only a hint is left.
void TWDBFilterExpr::AnalyzeTextSearch(TWDBExprToken* token, TWDBExprToken* column) {
    TWDBExprFilter& filter = *FFilter;
    TWDBIndexManager* indexes = filter.Manager().GetIndexManager();
    const int32_t index = indexes != nullptr ? indexes->Indexes().FindTextIndex(*column) : -1;
    if (index < 0 || token->ItemCount() < 2 || token->Item(1) == nullptr) {
        token->SetHintColumns(column->Name());
        return;
    }
    const TWDBValue& search = filter.EvaluateOperand(token->Item(1));
    // A NULL search is treated as empty text. EvaluateToken builds its word list with the same
    // call, so the words analysed here match the words searched later as long as the operand keeps
    // its value.
    std::unique_ptr<TWDBWordList> words = indexes->Indexes().Items(index).GetWords(
        search.IsNull() ? u"" : search.GetAsString(), true);
    // Words are sought in the key order when no "*" stands inside one, and a trailing "*"
    // only on a collation without locale.
    bool seek = true;
    // One unsuitable word decides for the whole list. For "data*" and "b*se" the second word has a
    // wildcard inside, so seek turns false and both words go through the key scan. An empty list
    // leaves seek true.
    for (int32_t i = 0; i < words->Count(); ++i) {
        const TWDBWord& word = words->Word(i);
        seek = seek && !word.HasEmbeddedWildcard() &&
               (!word.HasTrailingWildcard() || (column->Collation() & 0xFFFFF) == 0);
    }
    token->SetScanKind(2);
    token->SetAnalysisState(index);
    token->SetScanText(GetTableName() + u"." + indexes->Indexes().Items(index).GetName());
    filter.SetPrefixSearch(token, seek);
    if (UseCosts()) {
        TWDBFilterIndexNavigator* navigator = filter.GetIndexNavigator(index);
        // A scan reads the whole index, so its estimate is the full key count and not the number
        // of matches.
        const int32_t rows =
            seek ? navigator->EstimateWordMatches(*words) : navigator->GetKeyCount();
        indexes->SetCurrentIndex(index);
        int64_t cost = indexes->EstimateReadBytes(rows);
        const uint16_t code = token->SubKind();
        // The negated searches are charged for rows as well as keys, since EvaluateToken follows
        // them with a pass over the rowset. With 50 rows of 200 bytes, 10,000 is added. GetRowSize
        // returns a 64-bit value, so the product is computed in 64 bits.
        if (code == pr::DoesNotContain || code == pr::DoesNotContainAny) {
            cost += GetRowSize() * rows;
        }
        token->SetRowCount(rows);
        token->SetEstimatedCost(cost);
    }
}

// The filter as a whole takes the ScanKind of its root, which is available only after Optimize has
// marked the tree. An empty expression counts as not optimised.
void TWDBFilterExpr::OptimizeFilter() {
    Optimize();
    FFilter->SetOptimizeLevel(Token() != nullptr ? Token()->ScanKind() : kFilterNotOptimized);
}

// ---- TWDBExprFilter ----

namespace {

std::unique_ptr<TWDBFilterExpr> NewFilterExpr(TWDBExprFilter& filter) {
    return std::make_unique<TWDBFilterExpr>(filter);
}

std::unique_ptr<TWDBFilterExpr> NewQueryFilterExpr(TWDBExprFilter& filter) {
    return std::make_unique<TWDBQueryFilterExpr>(filter);
}

}  // namespace

TWDBExprFilter::TWDBExprFilter(TWDBFilterHost& host, TWDBTableManager& manager)
    : TWDBExprFilter(host, manager, &NewFilterExpr) {}

TWDBExprFilter::TWDBExprFilter(TWDBFilterHost& host, TWDBTableManager& manager,
                               std::unique_ptr<TWDBFilterExpr> (*create)(TWDBExprFilter&))
    : TWDBLocalFilter(host, kFilterKindExpr, kFilterNotOptimized),
      FManager(&manager),
      FNullsSelectNothing(manager.Settings().StandardNullBehavior()),
      FNoRow(manager, false) {
    // The factory runs in the constructor body because the expression's constructor asks the
    // filter for its manager at once, so FManager must already be set. A derived filter passes its
    // own factory to get its own expression class.
    FExpr = create(*this);
}

// FPrefix is keyed by token pointers, so it is emptied before the expression goes.
TWDBExprFilter::~TWDBExprFilter() {
    Unprepare();
    FExpr.reset();
}

TWDBFilterExpr& TWDBExprFilter::Expr() {
    return *FExpr;
}

void TWDBExprFilter::SetPrefixSearch(const TWDBExprToken* token, bool value) {
    if (value) {
        FPrefix.insert(token);
    } else {
        FPrefix.erase(token);
    }
}

// The order matters: the cost setting and the filter options apply to the compiled expression and
// must be in place before Optimize, where AnalyzeCondition asks UseCosts.
void TWDBExprFilter::CompileText(const std::u16string& text, bool caseInsensitive,
                                 bool estimateCosts, bool noPartialCompare, int32_t indexPosition) {
    FExpr->SetText(text);
    FExpr->Compile();
    FExpr->SetUseCosts(estimateCosts);
    FExpr->ApplyFilterOptions(caseInsensitive, noPartialCompare);
    Prepare(indexPosition);
    Optimize();
}

// Evaluation goes through the table manager's evaluator hook, which binds what the nodes
// need on first use: nothing is attached ahead.
void TWDBExprFilter::Prepare(int32_t) {}

void TWDBExprFilter::Unprepare() {
    FPrefix.clear();
}

void TWDBExprFilter::Optimize() {
    FExpr->OptimizeFilter();
}

// Evaluates against a row that belongs to no record, so it suits only tokens whose value does not
// depend on the table's columns.
const TWDBValue& TWDBExprFilter::EvaluateOperand(TWDBExprToken* token) {
    return FManager->Evaluate(token, FNoRow);
}

// An empty expression accepts any row. The cast is needed because Evaluate takes a row it may
// change, while callers pass a constant one.
bool TWDBExprFilter::RowMatches(const TWDBRowValues& row) {
    TWDBExprToken* root = FExpr->Token();
    if (root == nullptr) {
        return true;
    }
    return IsTrue(FManager->Evaluate(root, const_cast<TWDBRowValues&>(row)));
}

// The direct integer test is offered only when the entire condition is one unoptimised comparison
// that TWDBIntegerCompare accepts.
bool TWDBExprFilter::PrepareRowTest() {
    TWDBExprToken* root = FExpr->Token();
    return root != nullptr && root->ScanKind() == 0 &&
           FRowTest.Prepare(root, FManager->Columns(), FExpr->OwnTable());
}

// The bit is cleared after the base class has handled the row, so a row that fails the condition
// ends outside the bitmap whatever the base call did.
void TWDBExprFilter::AddRow(int32_t rowNumber, const TWDBRowValues& row) {
    TWDBLocalFilter::AddRow(rowNumber, row);
    if (!RowMatches(row)) {
        Bitmap().ClearBit(rowNumber, true);
    }
}

int32_t TWDBExprFilter::FindIndexForColumn(const TWDBExprToken& column) const {
    TWDBIndexManager* indexes = FManager->GetIndexManager();
    return indexes != nullptr ? indexes->Indexes().FindIndexForColumns(column) : -1;
}

bool TWDBExprFilter::IsIndexedEquality() const {
    // AnalyzeCondition decides a comparison by its shape and the column's indexes; the value
    // reaches only the estimates (a prefix search needs LIKE, a value-only test has no column).
    TWDBExprToken* root = FExpr->Token();
    if (root == nullptr || root->Kind() != tk::BinaryOperator || root->SubKind() != op::Equal ||
        root->ScanKind() != 2 || root->AnalysisState() < 0) {
        return false;
    }
    // The index is looked up again, so a position that no longer matches the column's index is
    // refused.
    const TWDBExprToken* column = ConditionColumn(root);
    return column != nullptr && column->Kind() == tk::ColumnReference &&
           FindIndexForColumn(*column) == root->AnalysisState();
}

// Requires that IsIndexedEquality has just answered true, as the root is used without a null
// check. The answer -1 means that this path cannot decide and the normal evaluation must run; 0 is
// returned for an empty rowset.
int32_t TWDBExprFilter::FindIndexedEqualityRow(int32_t size) {
    // The shape IsIndexedEquality proved takes EvaluateToken to the navigator's SelectRange
    // (a column is referenced, the condition is optimised, neither AND nor OR, no predicate).
    // EvaluateToken evaluates the operand again: taken only where that leaves it as it is (a
    // bound parameter, constant or variable: the usual keyed write).
    TWDBExprToken* root = FExpr->Token();
    if (size <= 0) {
        return 0;
    }
    if (!TWDBExprEvaluator::EvaluationIsIdle(root->Right())) {
        return -1;
    }
    TWDBFilterIndexNavigator* navigator = GetIndexNavigator(root->AnalysisState());
    if (navigator == nullptr) {
        return -1;
    }
    navigator->SetFoundKey(Host().FoundKey());
    return navigator->FindUniqueKeyRow(root, size);
}

// Fills key with the value an indexed equality compares with and returns the index position, or -1
// when the condition does not qualify. Whether the index is unique is not checked here, so the
// caller must establish it.
int32_t TWDBExprFilter::UniqueKey(TWDBValues& key) {
    if (!IsIndexedEquality()) {
        return -1;
    }
    TWDBExprToken* root = FExpr->Token();
    const TWDBExprToken* column = ConditionColumn(root);
    const TWDBValue& value = EvaluateOperand(root->Right());
    // The key value must have exactly the column's type. An Integer column compared with a BigInt
    // value answers -1 even if the number would fit, and NULL and text values are refused as well.
    if (root->PartialLength() != 0 || value.IsNull() || value.IsText() ||
        static_cast<int32_t>(value.DataType()) != column->DataType()) {
        return -1;
    }
    // The caller's key is reused between calls: its single slot is rebuilt only when the count is
    // not 1, and retyped only when the type differs.
    if (key.Count() != 1) {
        key.Clear();
        key.Add(std::make_unique<TWDBContainedValue>(1));
    }
    if (key.Item(0)->DataType() != value.DataType()) {
        key.Item(0)->SetDataType(value.DataType());
    }
    key.Item(0)->Assign(value);
    return root->AnalysisState();
}

// Creates navigators on first request and keeps them by index position. Asking for position 3
// first grows the list to 4 slots, of which only the last is filled. A position out of range, or a
// table without an index manager, gives null, which callers must handle.
TWDBFilterIndexNavigator* TWDBExprFilter::GetIndexNavigator(int32_t indexPosition) {
    TWDBIndexManager* indexes = FManager->GetIndexManager();
    if (indexPosition < 0 || indexes == nullptr || indexPosition >= indexes->Indexes().Count()) {
        return nullptr;
    }
    if (static_cast<int32_t>(FIndexNavigators.size()) <= indexPosition) {
        FIndexNavigators.resize(static_cast<size_t>(indexPosition) + 1);
    }
    auto& navigator = FIndexNavigators[static_cast<size_t>(indexPosition)];
    if (!navigator) {
        navigator = std::make_unique<TWDBFilterIndexNavigator>(*FManager, indexPosition,
                                                               FNullsSelectNothing);
    }
    // The current index is state of the manager that the navigators share, so it is set on every
    // request, even when the navigator was already cached.
    indexes->SetCurrentIndex(indexPosition);
    return navigator.get();
}

// Picks an index whose keys can stand for the whole table: the primary key if there is one, else
// the first index.
TWDBFilterIndexNavigator* TWDBExprFilter::GetScanIndexNavigator() {
    TWDBIndexManager* indexes = FManager->GetIndexManager();
    if (indexes == nullptr || indexes->Indexes().Count() == 0) {
        return nullptr;
    }
    const int32_t primary = indexes->Indexes().IndexOfType(kIndexPrimaryKey);
    return GetIndexNavigator(primary >= 0 ? primary : 0);
}

TWDBFilterRowsetNavigator& TWDBExprFilter::GetRowsetNavigator() {
    if (!FRowsetNavigator) {
        FRowsetNavigator = std::make_unique<TWDBFilterRowsetNavigator>(*FManager);
    }
    return *FRowsetNavigator;
}

void TWDBExprFilter::Evaluate(int32_t mode, int32_t) {
    TWDBExprToken* root = FExpr->Token();
    if (root == nullptr) {
        GetRowsetNavigator().KeepLiveRows(Bitmap(), mode);
        return;
    }
    if (mode != kFilterModeRestrict) {
        EvaluateToken(Bitmap(), root, mode);
        return;
    }
    // The given rows are copied because EvaluateToken may overwrite the bitmap. If rows 2, 5 and 9
    // were given and an index answers 5, 7 and 9, the intersection leaves 5 and 9.
    TWDBSparseBitmap given(false, false);
    given.SetSize(Bitmap().Size());
    given.Assign(Bitmap());
    EvaluateToken(Bitmap(), root, mode);
    Bitmap().Intersect(given);
}

void TWDBExprFilter::EvaluateOperands(TWDBExprToken* token) {
    if (token->Kind() == tk::BinaryOperator) {
        EvaluateOperand(token->Right());
        return;
    }
    for (int32_t i = 1; i < token->ItemCount(); ++i) {
        if (token->Item(i) != nullptr) {
            EvaluateOperand(token->Item(i));
        }
    }
}

// The order of the cases matters: conditions without columns come first because they have no index
// position, then unoptimised ones, then AND and OR, and only what remains reads AnalysisState as
// an index.
void TWDBExprFilter::EvaluateToken(TWDBSparseBitmap& bitmap, TWDBExprToken* token, int32_t mode) {
    if (bitmap.Size() == 0 || token == nullptr) {
        return;
    }
    if (!ReferencesColumns(token)) {
        if (!IsTrue(EvaluateOperand(token))) {
            bitmap.Clear();
        } else if (mode != kFilterModeRestrict) {
            // A true condition selects the whole table, through index keys when there is an index
            // and otherwise from the live rows. In restrict mode the bitmap is left alone, as true
            // excludes nothing.
            if (TWDBFilterIndexNavigator* scan = GetScanIndexNavigator()) {
                scan->SelectAll(bitmap);
            } else {
                GetRowsetNavigator().KeepLiveRows(bitmap, kFilterModeAll);
            }
        }
        return;
    }
    const bool optimized = token->ScanKind() != 0;
    if (!optimized) {
        GetRowsetNavigator().ScanIntoBitmap(bitmap, mode, token, Expr().OwnTable());
        return;
    }
    if (IsAnd(token)) {
        TWDBExprToken* left = token->Left();
        TWDBSparseBitmap leftRows(false, false);
        // The size must be set before the recursive call, which returns at once on a bitmap of
        // size 0.
        leftRows.SetSize(bitmap.Size());
        // A row scan in restrict mode looks only at rows already in its bitmap, so the caller's
        // rows are copied in before the left side is tested.
        if (left->ScanKind() == 0 && mode == kFilterModeRestrict) {
            leftRows.Assign(bitmap);
            EvaluateToken(leftRows, left, kFilterModeRestrict);
            leftRows.Intersect(bitmap);
        } else {
            EvaluateToken(leftRows, left, mode);
        }
        bitmap.Assign(leftRows);
        EvaluateToken(bitmap, token->Right(), kFilterModeRestrict);
        // leftRows is kept apart because an indexed right side overwrites the bitmap. If the left
        // side gave rows 1 to 4 and the right index answers 3, 4 and 8, the result is 3 and 4. An
        // unoptimised right side has tested only rows 1 to 4.
        bitmap.Intersect(leftRows);
        return;
    }
    if (IsOr(token)) {
        TWDBSparseBitmap leftRows(false, false);
        leftRows.SetSize(bitmap.Size());
        // Both sides search the whole table, since a row that fails the left side may still pass
        // the right one. Rows 1 and 4 joined with 4 and 6 give 1, 4 and 6. Any restriction by the
        // caller is ignored here, so the caller has to intersect afterwards.
        EvaluateToken(leftRows, token->Left(), kFilterModeAll);
        EvaluateToken(bitmap, token->Right(), kFilterModeAll);
        bitmap.Union(leftRows);
        return;
    }
    TWDBFilterIndexNavigator* navigator = GetIndexNavigator(token->AnalysisState());
    // A position without a navigator falls back to testing rows, so the condition is still
    // answered.
    if (navigator == nullptr) {
        GetRowsetNavigator().ScanIntoBitmap(bitmap, mode, token, Expr().OwnTable());
        return;
    }
    EvaluateOperands(token);
    const uint16_t code = token->SubKind();
    if (token->Kind() == tk::Predicate && IsTextSearch(code)) {
        const TWDBValue& search = EvaluateOperand(token->Item(1));
        std::unique_ptr<TWDBWordList> words =
            FManager->GetIndexManager()
                ->Indexes()
                .Items(token->AnalysisState())
                .GetWords(search.IsNull() ? u"" : search.GetAsString(), true);
        if (IsPrefixSearch(token)) {
            navigator->SelectWords(bitmap, code, *words);
        } else {
            navigator->ScanWords(bitmap, code, *words, token->Item(0)->Collation());
        }
        // The key walk yields the rows to leave out, so the bitmap is inverted, which also sets
        // the bits of deleted rows. With rows 1 to 5, row 3 deleted and row 2 found, inverting
        // gives 1, 3, 4 and 5, and keeping the live rows leaves 1, 4 and 5.
        if (code == pr::DoesNotContain || code == pr::DoesNotContainAny) {
            bitmap.Invert();
            GetRowsetNavigator().KeepLiveRows(bitmap, kFilterModeRestrict);
        }
        return;
    }
    // NOT IN, and a LIKE or NOT LIKE without a usable prefix, do not describe one key range, so
    // they are tested against the keys. Other conditions go to SelectRange, with the prefix flag
    // for LIKE.
    const bool scan = token->Kind() == tk::Predicate &&
                      (code == pr::NotIn ||
                       ((code == pr::Like || code == pr::NotLike) && !IsPrefixSearch(token)));
    if (scan) {
        navigator->ScanIndex(bitmap, token);
    } else {
        navigator->SetFoundKey(Host().FoundKey());
        navigator->SelectRange(bitmap, token, IsPrefixSearch(token));
    }
}

// ---- TWDBIntegerCompare ----

bool TWDBIntegerCompare::Prepare(const TWDBExprToken* token, const TWDBColumns& columns,
                                 const TWDBExprToken* ownTable) {
    // Accepts only a comparison of an integer column on the left with an integer constant on the
    // right, so "5 < Age" is refused. FCode is set before the later checks, which makes the
    // members meaningful only after a true result.
    if (token == nullptr || token->Kind() != tk::BinaryOperator) {
        return false;
    }
    switch (token->SubKind()) {
        case op::Equal:
            FCode = kEqual;
            break;
        case op::NotEqual:
            FCode = kNotEqual;
            break;
        case op::Less:
            FCode = kLess;
            break;
        case op::LessOrEqual:
            FCode = kLessOrEqual;
            break;
        case op::Greater:
            FCode = kGreater;
            break;
        case op::GreaterOrEqual:
            FCode = kGreaterOrEqual;
            break;
        default:
            return false;
    }
    const TWDBExprToken* left = token->Left();
    const TWDBExprToken* right = token->Right();
    // A column that refers to another table reference is refused, because its value is not in the
    // row being tested. A null Reference means the filter's own table.
    if (left == nullptr || right == nullptr || left->Kind() != tk::ColumnReference ||
        (left->Reference() != nullptr && (ownTable == nullptr || left->Reference() != ownTable)) ||
        right->Kind() != tk::Constant || left->Number() < 0 || left->Number() >= columns.Count()) {
        return false;
    }
    const TWDBColumn& column = columns.Items(left->Number());
    const TWDBValue* constant = right->BoundValue();
    const auto integral = [](TWDBDataType type) {
        return type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
               type == TWDBDataType::BigInt;
    };
    // A computed column has no slot in the row to read, and a comparison with NULL is never true
    // or false, so both are left to the general evaluation.
    if (column.Computed() || !integral(column.Type()) || constant == nullptr ||
        constant->IsNull() || !integral(constant->DataType())) {
        return false;
    }
    FColumn = left->Number();
    FType = column.Type();
    // The constant is widened to 64 bits, which holds the values of all three accepted integer
    // types without loss.
    FConstant = constant->GetAsLargeInt();
    return true;
}

// Answers where the column's value lies in the row, or -1 when this row object cannot be read
// directly. The value must belong to these same row values and still have the type seen by
// Prepare; otherwise the offset would describe a different layout.
int32_t TWDBIntegerCompare::SlotOffset(const TWDBRowValues& values) const {
    if (FColumn < 0 || FColumn >= values.Count() || values.RowStream() == nullptr) {
        return -1;
    }
    const auto* value = dynamic_cast<const TWDBStaticRowValue*>(values.Item(FColumn));
    return value != nullptr && &value->Values() == &values && value->DataType() == FType
               ? value->Column().RowOffset()
               : -1;
}

// ---- TWDBQueryFilter ----

TWDBQueryFilter::TWDBQueryFilter(TWDBFilterHost& host, TWDBTableManager& manager)
    : TWDBExprFilter(host, manager, &NewQueryFilterExpr) {}

}  // namespace wrendb
