// Source tables of a query and the binding of expression columns to them: opening, the plan's
// "Tables Involved" section, name lookups, the verifier's binding routines, the evaluator's
// value routine and the INSERT and UPDATE targets.
//
// Invariants:
//   1. A bound column node names its table (`SourceTable`) and the field's position in it
//      (`FieldNo`; -1 RecordID, -2 RecordHash); its value is always read from that table's
//      record buffer, the table's current row.
//   2. An unqualified name binds to the first table, in the current order of FSourceTables,
//      that has a field of that name: there is no ambiguity error.
//   3. A NULL value leaves the node's buffer zeroed whatever the record holds, so a NULL text
//      reads as the empty text and a NULL number as 0 (the evaluator's two-valued logic).

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

// The query in whose text a node stands (the verifying query when the node has none).
TDataQuery* OwnQuery(void* query, const TExpToken& node) {
    // A node with no query, or whose query is not a TDataQuery, makes the cast give null. The
    // fallback is a plain static_cast, so the untyped pointer handed in must have been made from a
    // TDataQuery pointer.
    if (auto* own = dynamic_cast<TDataQuery*>(node.Query)) {
        return own;
    }
    return static_cast<TDataQuery*>(query);
}

}  // namespace

// --- TSourceTable --------------------------------------------------------------------------------

void TSourceTable::Open(bool requestLive) {
    // Three ways lead to the directory: a session serving a remote client resolves the database
    // name to a folder, the name "Memory" opens under that same name, and otherwise FDatabaseName
    // itself is passed as the folder.
    TDataSession* session = FQuery->Session();
    TDataDirectory* own = FQuery->Directory();
    const bool keepOpen = own->KeepTablesOpen();
    if (session->ServesRemoteClient()) {
        std::string folder;
        session->DoGetDatabaseDirectory(FDatabaseName, folder);
        if (folder.empty()) {
            FQuery->RaiseExecError("Unknown database " + FDatabaseName);
        }
        FDirectory = session->OpenDataDir(FDatabaseName, folder, true, false, keepOpen);
        // The check takes the opened directory, so it cannot run earlier. It stands before the
        // cursor is created, so a raised error leaves no table opened by this call.
        FQuery->CheckStatementRight(FDirectory);
    } else if (FDatabaseName == "Memory") {
        FDirectory = session->OpenDataDir("Memory", "Memory", true, false, keepOpen);
    } else {
        FDirectory = session->OpenDataDir("", FDatabaseName, false, false, keepOpen);
    }
    FCursor = std::make_unique<TDataCursor>(FDirectory, FTableName);
    // Set before OpenCursor, so that the open already finds the cursor marked as a source.
    FCursor->SetSourceCursor(true);
    FCursor->OpenCursor(FExclusive, !requestLive);
}

// Needs Open first, because the size comes from the cursor. The buffer is zeroed even when one was
// allocated before, so no bytes of an earlier row survive.
void TSourceTable::AllocRecordBuffer() {
    FRecordBufferSize = static_cast<uint16_t>(FCursor->GetRecordSize());
    FRecordBuffer.assign(FRecordBufferSize, 0);
}

// After this the buffer holds no bytes, so no column of the table may be evaluated until
// AllocRecordBuffer has run again.
void TSourceTable::FreeRecordBuffer() {
    FRecordBuffer.clear();
    FRecordBufferSize = 0;
}

// Callers take 0 as "no such field" and compare with 0 rather than test for a positive number, so
// the negative pseudo fields count as found.
int32_t TSourceTable::FieldIndex(const std::string& name) const {
    return FCursor->GetTableFieldIndex(name);
}

// A missing condition accepts the row. Otherwise the condition is evaluated over the current rows
// of the source tables, so every other table it mentions must already stand on its row. The
// boolean result is read as a 16-bit number, non-zero meaning true.
bool TSourceTable::Passes(TExpToken* condition) {
    if (condition == nullptr) {
        return true;
    }
    FQuery->EvaluateOnSources(condition);
    return condition->Get<int16_t>() != 0;
}

// Moves on to the next row that has status 0 and meets both conditions, leaving it in
// FRecordBuffer. Rows come from the candidate list when there is one, otherwise from the cursor in
// its own order. FEof is set exactly when false is returned.
bool TSourceTable::NextMatch() {
    FEof = false;
    for (;;) {
        if (FCandidates != nullptr) {
            if (FNextCandidate >= FCandidates->size()) {
                // The last candidate's row would otherwise stay in the buffer and still be read by
                // columns bound to this table.
                std::fill(FRecordBuffer.begin(), FRecordBuffer.end(), 0);
                FEof = true;
                return false;
            }
            // The position advances before the result is known, so a record that cannot be read is
            // passed over once and not retried. With candidates 4 and 9 and 4 unreadable, 9 is
            // read next, and the following call finds position 2 of 2 and ends.
            if (!FCursor->ReadRecordByNumber((*FCandidates)[FNextCandidate++],
                                             FRecordBuffer.data())) {
                continue;
            }
        } else if (FCursor->GetNextRecord(FRecordBuffer.data()) == TARN_EOF) {
            FEof = true;
            return false;
        }
        // Tested before the conditions, so these are never evaluated on a record whose status is
        // not 0.
        if (TDataCursor::GetRecordStatus(FRecordBuffer.data()) != 0) {
            continue;
        }
        // The join condition goes first, and the table's own condition is evaluated only for rows
        // that pass it. A table without a parent join has just its own condition to meet.
        if (Passes(FParentJoin != nullptr ? FParentJoin->FCondition.get() : nullptr) &&
            Passes(FTableCondition.get())) {
            return true;
        }
    }
}

// Rewinds whichever row source NextMatch will use, so the candidate list must be set or cleared
// before this call. A restart for each outer row goes over the same rows again, with the
// conditions seeing the new outer row.
bool TSourceTable::FirstMatch() {
    if (FCandidates != nullptr) {
        FNextCandidate = 0;
    } else {
        FCursor->SetToBegin();
    }
    return NextMatch();
}

// No value is given for a table that was never opened or is closed again, which callers can tell
// apart from a value of 0.
std::optional<int32_t> TSourceTable::GetLastAutoIncValue() {
    if (FCursor == nullptr || !FCursor->Active()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(FCursor->GetLastAutoIncValue());
}

// --- Opening -------------------------------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
    // Levels count from 1 in list order, so three tables get 1, 2 and 3.
    uint16_t level = 0;
    for (auto& table : FSourceTables) {
        table->FJoinLevel = ++level;
        table->Open(FRequestLive);
        // Read after Open, since the cursor exists only then. Only the first table supplies the
        // locale, and only when the query was not given one; the evaluator calls below pass it on.
        if (level == 1 && !FLocaleGiven) {
            FLocaleID = table->FCursor->GetLocaleID();
        }
    }
}

// A pass of its own over tables that OpenSourceTables has opened, as each record size is asked of
// the cursor.
void TDataQuery::AllocRecordBuffers() {
    for (auto& table : FSourceTables) {
        table->AllocRecordBuffer();
    }
}

// Does more than write the plan: the shared tables are refreshed on every call, whether or not a
// plan is wanted. The refresh comes first, so the row counts in the plan are taken after it.
[[gnu::hot]] void TDataQuery::WriteTablesInvolved() {
    for (auto& table : FSourceTables) {
        // An exclusive table has no other writer to notice: its read section would only
        // count itself in and out.
        if (!table->FCursor->Exclusive()) {
            table->FCursor->Refresh();
        }
    }
    if (PlanWanted()) [[unlikely]] {
        WritePlanTablesInvolved();
    }
}

void TDataQuery::WritePlanTablesInvolved() {
    AddPlanLine("Tables Involved");
    AddPlanLine("---------------");
    AddPlanLine("");
    for (auto& table : FSourceTables) {
        // The count is the cursor's record count for the table, before any join or where condition
        // is applied.
        AddPlanLine(table->FTableName + " (" + table->FCorrelationName + ") table opened " +
                    (table->FExclusive ? "exclusive" : "shared") + ", has " +
                    std::to_string(table->FCursor->GetRecordCount()) + " rows");
    }
    AddPlanLine("");
}

// --- Name lookups --------------------------------------------------------------------------------

[[gnu::hot]] TSourceTable* TDataQuery::FirstSourceTable() const {
    // Null when the query has no source tables. The first table is also the target of INSERT and
    // UPDATE, as CheckUpdateFields uses it.
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& correlationName) const {
    // An empty name means the first table, not a failed lookup; null is returned only for an empty
    // list or a name that matches nothing.
    if (correlationName.empty()) {
        return FirstSourceTable();
    }
    for (const auto& table : FSourceTables) {
        if (SameShortText(table->FCorrelationName, correlationName)) {
            return table.get();
        }
    }
    return nullptr;
}

TSourceTable* TDataQuery::FindSourceColumn(const std::string& correlationName,
                                           const std::string& columnName, int32_t& fieldNo,
                                           bool starAllowed) const {
    // A star returns a table with fieldNo still 0, so callers that accept stars must not take 0
    // alone as failure. For an ordinary column the table and a non-zero fieldNo come together, or
    // null and 0.
    fieldNo = 0;
    // An empty column name counts as a star only when the caller allows it; the text "*" always
    // does.
    const bool star = columnName == "*" || (starAllowed && columnName.empty());
    if (!correlationName.empty()) {
        TSourceTable* table = FindSourceTable(correlationName);
        if (table == nullptr || star) {
            return table;
        }
        fieldNo = table->FieldIndex(columnName);
        return fieldNo != 0 ? table : nullptr;
    }
    if (star) {
        return FirstSourceTable();
    }
    // If the first table lacks the name and the second has it as field 4, the loop sees 0, then 4,
    // and returns the second table.
    for (const auto& table : FSourceTables) {
        fieldNo = table->FieldIndex(columnName);
        if (fieldNo != 0) {
            return table.get();
        }
    }
    return nullptr;
}

// --- Binding -------------------------------------------------------------------------------------

bool TDataQuery::BindSourceColumn(void* query, TExpToken& node) {
    TDataQuery* own = OwnQuery(query, node);
    int32_t fieldNo = 0;
    TSourceTable* table = own->FindSourceColumn(node.TableName, node.ColumnName, fieldNo, false);
    if (table != nullptr && node.ColumnName == "*") {
        // COUNT(*): the first field of the table stands for the row.
        fieldNo = 1;
    }
    // Catches an unknown table or column. On both failing returns the node has not been changed
    // yet.
    if (table == nullptr || fieldNo == 0) {
        return false;
    }
    const TFieldDescriptor* field = table->FCursor->GetTableFieldDesc(fieldNo);
    if (field == nullptr) {
        return false;
    }
    node.SourceTable = table;
    node.FieldNo = static_cast<int16_t>(fieldNo);
    // The correlation name replaces whatever was written, so a column that came unqualified is
    // qualified from here on and a later lookup no longer depends on the order of the tables.
    node.TableName = table->FCorrelationName;
    node.DataType = field->DataType;
    node.SubType = field->SubType;
    node.SetDataSize(field->DataSize);
    node.Scale = field->DataScale;
    return true;
}

bool TDataQuery::BindQueryColumn(void* query, TExpToken& node) {
    // The holder of an IN (SELECT ...) takes the type of the sub-query's first result column
    // (the sub-query is prepared before the query it stands in); every other node binds in the
    // source tables of its own query.
    TDataQuery* own = OwnQuery(query, node);
    // A node counts as the holder only if it belongs to another query than the one being verified,
    // that query is an IN list, and the node names no column.
    if (own != query && own->FSubQueryKind == sqInList && node.ColumnName.empty()) {
        const TResultField* first = nullptr;
        for (const auto& item : own->FResultFields) {
            // Hidden result fields are passed over, as the type must come from a column that the
            // sub-query really returns.
            if (!item->FHidden) {
                first = item.get();
                break;
            }
        }
        if (first == nullptr) {
            return false;
        }
        node.DataType = first->FResultType;
        node.SubType = first->FResultSubType;
        node.SetDataSize(first->FResultSize);
        node.Scale = first->FResultScale;
        return true;
    }
    return BindSourceColumn(query, node);
}

void TDataQuery::GetSourceColumnValue(void* /*query*/, const void* /*record*/, TExpToken& node) {
    TSourceTable* table =
        node.SourceTable != nullptr ? node.SourceTable->AsSourceTable() : nullptr;
    // A node bound to no source table, or to one without a cursor, yields NULL instead of an
    // error.
    if (table == nullptr || table->FCursor == nullptr) {
        node.ClearData();
        node.IsNull = true;
        return;
    }
    TDataCursor& cursor = *table->FCursor;
    const uint8_t* record = table->FRecordBuffer.data();
    bool hasValue = false;
    // The descriptor GetFieldData would look up for the field's value.
    const TFieldDescriptor* fixed = cursor.ListedFieldDesc(node.FieldNo);
    // The direct read needs equal types, a field at least as wide as its type's fixed width and a
    // node buffer that can hold it. An 4-byte field with a 2-byte node buffer, for instance, goes
    // through GetFieldData instead.
    if (fixed != nullptr && fixed->DataType == node.DataType &&
        FixedValueWidth(fixed->DataType) != 0 &&
        static_cast<uint32_t>(fixed->DataSize) >= FixedValueWidth(fixed->DataType) &&
        static_cast<uint32_t>(fixed->DataSize) <= node.BufferSize()) {
        // A number or a boolean of the node's own type: the read writes the field's whole width,
        // the only bytes its readers take, so the rest of the buffer is not cleared first.
        hasValue = TDataCursor::GetFieldValue(*fixed, record, node.Data());
    } else if (node.FieldNo > 0) {
        hasValue = cursor.GetFieldData(node.FieldNo, record, node);
    } else {
        // Reached for field numbers of 0 or less, which include the pseudo fields. The value is
        // written straight into the node's bytes, so the buffer is first grown to the field's size
        // where it is too small.
        const TFieldDescriptor* field = cursor.GetTableFieldDesc(node.FieldNo);
        node.ClearData();
        if (field != nullptr) {
            if (node.BufferSize() < field->DataSize) {
                node.SetBufferSize(field->DataSize);
            }
            hasValue = cursor.GetTableFieldData(node.FieldNo, record, node.Data());
        }
    }
    if (!hasValue) {
        if (node.DataType == kFieldBlob) {
            // Drops the size left by an earlier row's value. A memo keeps one byte, which
            // ClearData then zeroes, so the size has to be set before the clearing.
            node.SetDataSize(node.SubType == stMemo ? 1 : 0);
        }
        // Also needed after the direct read above, which does not clear the buffer beforehand;
        // without it a NULL could show the previous row's number.
        node.ClearData();
    }
    node.IsNull = !hasValue;
}

// --- Verification and evaluation -----------------------------------------------------------------

void TDataQuery::VerifyWhere(bool allowUnknown) {
    TExpressionVerifier& v = Verifier();
    // BindQueryColumn is used rather than BindSourceColumn because a condition may contain IN
    // (SELECT ...), whose holder node takes its type from the sub-query.
    v.SetColumnCallback(this, &TDataQuery::BindQueryColumn);
    v.Verify(FWhereCondition.get(), true, allowUnknown);
    v.CheckType(FWhereCondition.get(), TypeBit(vtBoolean), allowUnknown, SubTypeBit(stNone));
}

bool TDataQuery::EvaluateRowCondition() {
    // The scan condition decides first, and a row it rejects never reaches FRowCondition. Without
    // a row condition, passing the scan is enough.
    if (!EvaluateScanCondition()) {
        return false;
    }
    if (FRowCondition == nullptr) {
        return true;
    }
    EvaluateOnSources(FRowCondition.get());
    return FRowCondition->Get<int16_t>() != 0;
}

void TDataQuery::EvaluateConstant(TExpToken* tree) {
    // No column callback is passed, so the tree must not contain source columns.
    EvaluateExpression(tree, nullptr, nullptr, nullptr, FLocaleID);
}

[[gnu::hot]] void TDataQuery::EvaluateOnSources(TExpToken* tree) {
    // The record argument is null because GetSourceColumnValue ignores it and reads each column
    // from its own table's buffer.
    EvaluateRowExpression(tree, nullptr, this, &TDataQuery::GetSourceColumnValue, FLocaleID);
}

// --- INSERT and UPDATE targets -------------------------------------------------------------------

void TDataQuery::CheckUpdateFields(bool starAllowed) {
    TExpressionVerifier& v = Verifier();
    TSourceTable* target = FirstSourceTable();
    // Counted by index because expanding a star replaces entries of the list while it is being
    // walked, which would invalidate iterators.
    for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        TUpdateField& item = *FUpdateFields[i];
        TExpToken* node = item.FColumn.get();
        int32_t fieldNo = 0;
        if (item.FColumnName == "*") {
            if (!starAllowed) {
                v.ExpectedKindError(node, kkColumnName);
            }
            TSourceTable* table = FindSourceColumn(item.FTableName, "*", fieldNo, true);
            // An unqualified star resolves to the first table and passes; a qualified one must
            // name that same table.
            if (table != target) {
                v.ExpectedKindError(node, kkColumnName);
            }
            // One target per stored field of the table, in table order, in place of the star.
            const int32_t line = node->Line;
            const int32_t column = node->Column;
            std::vector<std::unique_ptr<TUpdateField>> fields;
            for (int32_t n = 1; n <= target->FCursor->GetFieldCount(); ++n) {
                const TFieldDescriptor* field = target->FCursor->GetTableFieldDesc(n);
                auto added = std::make_unique<TUpdateField>(this);
                added->FColumnName = field->Name;
                added->FTableName = target->FCorrelationName;
                added->FItemText = field->Name;
                added->FColumn.reset(new TExpToken());
                TExpToken& c = *added->FColumn;
                c.Kind = tkColumn;
                c.Query = this;
                c.ColumnName = field->Name;
                c.Text = field->Name;
                c.Line = line;
                c.Column = column;
                // The new nodes are bound right here, since the loop steps over them and they
                // never reach BindSourceColumn.
                c.SourceTable = target;
                c.FieldNo = static_cast<int16_t>(n);
                c.TableName = target->FCorrelationName;
                c.DataType = field->DataType;
                c.SubType = field->SubType;
                c.SetDataSize(field->DataSize);
                c.Scale = field->DataScale;
                fields.push_back(std::move(added));
            }
            // Destroys the star entry, so `item` and `node` must not be used after this line.
            FUpdateFields.erase(FUpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
            const size_t count = fields.size();
            FUpdateFields.insert(FUpdateFields.begin() + static_cast<std::ptrdiff_t>(i),
                                 std::make_move_iterator(fields.begin()),
                                 std::make_move_iterator(fields.end()));
            // Lands on the last inserted entry, and the loop's own increment then moves to the one
            // after. A star at 1 that gives three fields fills 1 to 3; i becomes 4, then 3, and
            // the loop goes on at 4.
            i += count;
            --i;
            continue;
        }
        TSourceTable* table = FindSourceColumn(item.FTableName, item.FColumnName, fieldNo, false);
        if (table == nullptr || fieldNo == 0) {
            // The lines after this rely on the call not returning, as they use the table and field
            // number found.
            v.ExpectedKindError(node, kkColumnName);
        }
        // A name found in several tables goes to the first, which is the target, so an unqualified
        // name gets here only if the target lacks it and another table has it.
        if (table != target) {
            v.RaiseErrorAt(node,
                           "Only columns from the table being updated can be assigned a value");
        }
        if (!BindSourceColumn(this, *node)) {
            v.ExpectedKindError(node, kkColumnName);
        }
        // From here the entry carries the target's correlation name and the field name as the
        // table spells it, not as the statement wrote it.
        item.FTableName = target->FCorrelationName;
        item.FColumnName = target->FCursor->GetTableFieldDesc(fieldNo)->Name;
    }
    // Compared after stars are expanded, so each expanded field needs its own value. An empty
    // column list passes. With three columns and two values the error points at index 2, the first
    // column without a value; with two columns and four values it points at index 1, the last
    // column.
    if (FUpdateFields.size() != FUpdateValues.size() && !FUpdateFields.empty()) {
        const size_t at = FUpdateFields.size() > FUpdateValues.size() ? FUpdateValues.size()
                                                                      : FUpdateFields.size() - 1;
        v.RaiseErrorAt(FUpdateFields[at]->FColumn.get(),
                       "The number of columns must match match the number of values");
    }
    FHasBlobColumns = false;
    for (const auto& item : FUpdateFields) {
        if (item->FColumn->DataType == kFieldBlob) {
            FHasBlobColumns = true;
        }
    }
}

void TDataQuery::VerifyUpdateValues(bool allowUnknown) {
    TExpressionVerifier& v = Verifier();
    const bool bound = FStatementKind == skUpdate;
    // Only the values of an UPDATE may name source columns, such as the old value of the row. For
    // other statements the callback is cleared, which also removes one left by an earlier
    // verification.
    v.SetColumnCallback(bound ? this : nullptr, bound ? &TDataQuery::BindSourceColumn : nullptr);
    // The values of INSERT ... SELECT are the source's result columns, bound already.
    const bool preBound = FStatementKind == skInsert && !FSubQueries.empty();
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
        // Target and value are paired by position, so CheckUpdateFields must have run and each
        // value must have a target at the same index.
        TExpToken* target = FUpdateFields[i]->FColumn.get();
        TExpToken* value = FUpdateValues[i]->FValue.get();
        if (!preBound) {
            v.Verify(value, false, allowUnknown);
        }
        // Done before the assignment check, so that the check sees the value after any conversion
        // to the target's type.
        v.CoerceDateTimeLiteral(target, value);
        v.CheckAssignable(target, value, allowUnknown);
    }
}

}  // namespace tarn
