// INSERT, UPDATE and DELETE: preparation of the target (the first source table) and execution
// row by row on its cursor.
//
// Design notes:
//   1. Implicit transaction. Outside a transaction UPDATE and DELETE start one on the target
//      table alone and commit it (without ending it) every FCommitInterval rows, so other
//      sessions see the rows up to the last intermediate commit; FRowsAffected then counts the
//      committed rows. An abort through the progress callback or an error rolls back to the last
//      intermediate commit. Inside a transaction the executors commit only at the intervals of
//      an explicit COMMIT INTERVAL and never end, roll back or finish the owner's transaction.
//   2. The default interval is (twice the engine's largest table data buffer) / (record size),
//      at most the buffer count; it is at least 1, also for records too long for the buffer.
//   3. UPDATE and DELETE walk the target in record-number order: a SET that changes the key
//      of an index cannot move a record ahead of the walk, so every record is changed once.
//      The WHERE conditions on the target are filters of its cursor where the indexes serve
//      them; a change that takes a record out of the filters' set moves the cursor on to the
//      next record of the set, and the walk resumes there instead of stepping past it.
//   4. A value assigned to an integer column must lie in the column's range: a value that
//      would be cut raises the type-mismatch error instead of storing another number.
//   5. A condition `column = value` on the only field of a unique index (an integer column, a
//      value that is not NULL) selects at most one record, the one whose key is the value: the
//      index holds the key of every live record, and integers compare alike as keys and as
//      values. That record is found by a key search (ExecuteKeyedRow) instead of a filter's
//      set. A value that evaluates to the column's own type is searched as it is (folding
//      would leave it unchanged); any other goes through the folding rules first, so a value
//      the column cannot hold never searches. On an exclusively opened target the record the
//      search copied into the buffer is the one written: the read under the record lock would
//      copy the same record, since such a cursor takes no lock and has no other writer.
//   6. Record locks of a one-table UPDATE are taken in runs (TLockAhead): inside the
//      statement's transaction a record's lock lasts from the row that reaches it to the commit,
//      so locking the next records of the set in the same call only makes them locked earlier,
//      never later, for other processes. Only an UPDATE without a scan or row condition does
//      it (its rows are the records of the set); the locks not used go at the statement's end,
//      also after an error or an abort.
//   7. A one-table UPDATE writes the record its walk read without reading it again under the
//      lock when nobody else could have changed it since: the target is opened exclusively, or
//      this session held the record's lock, or had taken it ahead (design note 6), before the
//      walk read it. The lock is asked about right after the read, before anything else runs;
//      a record locked only after its read (the first of each run) is read again and checked
//      as before. The write itself still checks the record's hash against the stored one. A
//      record taken ahead stays in the run until its write, whose own record lock takes it
//      over and releases it into the transaction's deferred locks: its byte stays locked from
//      the run to the commit, as when the statement took it over before the write.
//   8. The record an UPDATE writes was read while nobody else could change it (design note 7,
//      or the read under the lock): the write is given those bytes, kept before the SET values
//      go in, with the cursor's content stamp taken right after the read. While the stamp
//      stands (no unit of the table changed in this process, another process's change noticed
//      included) the cursor takes them as the stored record instead of reading it again; a
//      change in between (a progress callback's or a function's write) makes it read and check
//      the record as before.
//   9. A one-table UPDATE's SET value that is an INTEGER column's addition, subtraction or
//      multiplication with a constant (`SET n = n + 1`), stored into an INTEGER column, is
//      worked out from the column's bytes (TColumnArithmetic, SettleSetArithmetic): the read
//      the column callback makes for a number of its own type, the evaluator's 32-bit wrap and
//      the store StoreFieldValue makes of a value of the field's own type, each through its one
//      home, without the value tree's nodes. A NULL column, or one no longer read that way, is
//      evaluated the whole way; nothing else about the row changes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

constexpr size_t kValueCopySize = 513;

bool IsNumericType(uint8_t type) {
    switch (type) {
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldWord:
        case kFieldLargeInt:
        case kFieldFloat:
        case kFieldBCD:
            return true;
        default:
            return false;
    }
}

// Whether a numeric value fits an integer column (other columns: always).
bool FitsIntegerColumn(uint8_t columnType, const TExpToken& value) {
    if (!IsNumericType(value.DataType)) {
        return true;
    }
    long double v = 0;
    if (value.DataType == kFieldLargeInt) {
        v = static_cast<long double>(value.Get<int64_t>());
    } else {
        v = ValueAsFloat(value.DataType, value.Data());
    }
    switch (columnType) {
        case kFieldSmallInt:
            return v >= -32768.0L && v < 32768.0L;
        case kFieldWord:
            return v > -1.0L && v < 65536.0L;
        case kFieldInteger:
            return v >= -2147483648.0L && v < 2147483648.0L;
        default:
            return true;
    }
}

// Runs the implicit transaction and commit-interval rule of one INSERT ... SELECT, UPDATE or
// DELETE (design note 1).
// Locks taken ahead by the target cursor (TDataCursor::SetLockAhead) for the life of a
// statement's walk; those not used go at its end, also on an error.
class TLockAhead {
public:
    static constexpr int32_t kRecords = 1024;

    TLockAhead(TDataCursor& cursor, bool wanted) : FCursor(wanted ? &cursor : nullptr) {
        if (FCursor != nullptr) {
            FCursor->SetLockAhead(kRecords);
        }
    }
    ~TLockAhead() {
        if (FCursor != nullptr) {
            FCursor->SetLockAhead(0);
        }
    }
    TLockAhead(const TLockAhead&) = delete;
    TLockAhead& operator=(const TLockAhead&) = delete;

private:
    TDataCursor* FCursor;
};

class TImplicitTransaction {
public:
    [[gnu::hot]] TImplicitTransaction(TDataQuery& query, TSourceTable& target)
        : FQuery(query), FTarget(target), FDatabase(*target.FDirectory) {
        FOwn = !FDatabase.InTransaction();
        if (FOwn) {
            if (!query.FCommitIntervalGiven) {
                const int32_t size = std::max(1, target.FCursor->GetRecordSize());
                const auto& settings = Engine().Settings();
                query.FCommitInterval = std::min(settings.MaxTableDataBufferSize * 2 / size,
                                                 settings.MaxTableDataBufferCount);
            }
            query.FCommitInterval = std::max(query.FCommitInterval, 1);
            if (!query.FTransactionTables) {
                query.FTransactionTables.emplace();
            }
            query.FTransactionTables->clear();
            query.FTransactionTables->push_back(target.FTableName);
            FDatabase.StartTrans(false, *query.FTransactionTables);
        }
        query.FRowsAffected = 0;
        FUntilInterval = query.FCommitInterval;
    }
    ~TImplicitTransaction() {
        if (FOwn && FDatabase.InTransaction()) {
            // An error or an abort: the rows since the last intermediate commit go.
            try {
                FDatabase.RollbackTrans(false);
            } catch (...) {
            }
        }
    }
    TImplicitTransaction(const TImplicitTransaction&) = delete;
    TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;

    // After each changed row.
    void RowDone() {
        ++FCount;
        // Every FCommitInterval rows, counted down rather than divided at each row.
        bool atInterval = false;
        if (FQuery.FCommitInterval > 0 && --FUntilInterval <= 0) {
            atInterval = true;
            FUntilInterval = FQuery.FCommitInterval;
        }
        if (FOwn) {
            if (atInterval) {
                Commit(false);
            }
        } else {
            FQuery.FRowsAffected = FCount;
            if (FQuery.FCommitIntervalGiven && atInterval) {
                FDatabase.CommitTrans(FQuery.FCommitFlush, false, false);
                FTarget.FCursor->StoreChangeCounters();
            }
        }
    }
    // At the end without abort.
    void Finish() {
        if (FOwn) {
            FDatabase.CommitTrans(FQuery.FCommitFlush, true, false);
            FQuery.FRowsAffected = FCount;
        }
    }

private:
    void Commit(bool end) {
        FDatabase.CommitTrans(FQuery.FCommitFlush, end, false);
        FTarget.FCursor->StoreChangeCounters();
        FQuery.FRowsAffected = FCount;
    }

    TDataQuery& FQuery;
    TSourceTable& FTarget;
    TDataDirectory& FDatabase;
    bool FOwn = false;
    int32_t FCount = 0;
    int32_t FUntilInterval = 0;  // rows to the next interval
};

// Reports progress of a row loop through the statement's query-progress callback.
class TRowProgress {
public:
    TRowProgress(TDataQuery& query, int64_t total)
        : FQuery(query),
          FTotal(std::max<int64_t>(total, 1)),
          FStep(query.FStatement->GetProgressStep()),
          FThreshold(int64_t{FLast + FStep} * FTotal) {}
    // Counts one step; true when the callback asked to abort.
    bool Step() {
        const int64_t done = FDone++;
        FReported = false;
        // The step's percentage (done * 100 / total, rounded down) reaches FLast + FStep exactly
        // when done * 100 reaches (FLast + FStep) * total: no division at every row.
        if (done * 100 < FThreshold) {
            return false;
        }
        const auto percent = static_cast<int32_t>(done * 100 / FTotal);
        FLast = percent;
        FThreshold = int64_t{FLast + FStep} * FTotal;
        FReported = true;
        bool abort = false;
        FQuery.FStatement->DoQueryProgress(static_cast<uint16_t>(percent), abort);
        return abort;
    }
    // Whether the last Step called the callback, which may have run anything.
    bool Reported() const { return FReported; }
    void Finish() {
        if (FLast != 100) {
            bool abort = false;
            FQuery.FStatement->DoQueryProgress(100, abort);
        }
    }

private:
    TDataQuery& FQuery;
    int64_t FTotal;
    int64_t FDone = 0;
    int32_t FLast = 0;
    int32_t FStep;
    int64_t FThreshold;  // (FLast + FStep) * FTotal
    bool FReported = false;
};

}  // namespace

// --- Preparation ---------------------------------------------------------------------------------

void TDataQuery::PrepareInsert() {
    OpenSourceTables();
    AllocRecordBuffers();
    if (Session()->ServesRemoteClient()) {
        CheckStatementRight(FirstSourceTable()->FDirectory);
    }
    if (!FSubQueries.empty()) {
        BindInsertSelectValues();
    }
    CheckUpdateFields(true);
    VerifyUpdateValues(true);
}

void TDataQuery::BindInsertSelectValues() {
    TDataQuery& source = *FSubQueries.front();
    FUpdateValues.clear();
    for (const auto& item : source.FResultFields) {
        if (item->FHidden) {
            continue;
        }
        auto value = std::make_unique<TUpdateValue>(this);
        value->FValueText = item->FItemText;
        // A column of the source's canned result, read by its result field number.
        value->FValue.reset(new TExpToken());
        TExpToken& c = *value->FValue;
        c.Kind = tkColumn;
        c.Query = &source;
        c.TableName = item->FTableName;
        c.Text = c.ColumnName = item->FResultName;
        c.FieldNo = static_cast<int16_t>(item->FFieldNo);
        c.DataType = item->FResultType;
        c.SubType = item->FResultSubType;
        c.SetDataSize(item->FResultSize);
        c.Scale = item->FResultScale;
        if (item->FExpression != nullptr) {
            c.Line = item->FExpression->Line;
            c.Column = item->FExpression->Column;
        }
        FUpdateValues.push_back(std::move(value));
    }
}

void TDataQuery::PrepareUpdate() {
    OpenSourceTables();
    AllocRecordBuffers();
    if (Session()->ServesRemoteClient()) {
        CheckStatementRight(FirstSourceTable()->FDirectory);
    }
    if (FStatementKind == skUpdate) {
        CheckUpdateFields(false);
        VerifyUpdateValues(true);
    }
    if (FHasWhere) {
        VerifyWhere(true);
    }
    PrepareJoins();
}

void TDataQuery::PrepareDelete() {
    PrepareUpdate();
}

// --- Assignment ----------------------------------------------------------------------------------

namespace {

// StoreFieldValue of every value but one of the field's own type held whole in its buffer: kept
// apart so that the frequent store does not set up this one's frame (its stack copy).
[[gnu::noinline]] bool StoreOtherFieldValue(TDataCursor& cursor, int32_t position,
                                            uint8_t* record, const TFieldDescriptor* field,
                                            const TExpToken& value, bool truncateBlob) {
    if (field->DataType == kFieldBlob) {
        if (value.IsNull && !truncateBlob) {
            cursor.SetFieldData(position, record, nullptr);
            return true;
        }
        cursor.OpenBlob(position, record, 2, true);
        if (truncateBlob) {
            cursor.TruncateBlob(position, record, 0);
        }
        if (!value.IsNull) {
            int32_t size = value.DataSize;
            if (value.DataType == kFieldString) {
                size = static_cast<int32_t>(
                    strnlen(reinterpret_cast<const char*>(value.Data()), value.BufferSize()));
            } else if (value.DataType == kFieldBlob && value.SubType == stMemo) {
                size = std::max(0, size - 1);
            }
            cursor.PutBlob(position, record, 0, value.Data(), size);
        }
        return true;
    }
    if (value.IsNull) {
        cursor.SetFieldData(position, record, nullptr);
        return true;
    }
    const size_t used =
        std::max<size_t>(field->DataSize, static_cast<size_t>(std::max(value.DataSize, 0))) + 1;
    // A value is converted in a zeroed copy: on the stack, unless the field is longer. Only the
    // bytes the value's form or the field's can take part are used (conversion and store read
    // and write no further), so a small value does not clear and copy the whole buffer.
    std::array<uint8_t, kValueCopySize> local;
    std::vector<uint8_t> longer;
    std::span<uint8_t> copy(local);
    if (field->DataSize + 1u > kValueCopySize) {
        longer.assign(field->DataSize + 1u, 0);
        copy = longer;
    }
    copy = copy.first(std::min<size_t>(copy.size(), used));
    std::memset(copy.data(), 0, copy.size());
    // A number or a boolean is read at its width only: the bytes past it are not its value.
    const size_t width = FixedValueWidth(value.DataType);
    std::memcpy(copy.data(), value.Data(),
                std::min<size_t>({value.BufferSize(), kValueCopySize, copy.size(),
                                  width != 0 ? width : kValueCopySize}));
    if (!FitsIntegerColumn(field->DataType, value)) {
        return false;
    }
    if (value.DataType != field->DataType &&
        !ConvertFieldValue(value.DataType, static_cast<uint32_t>(value.DataSize), copy,
                           field->DataScale, static_cast<uint32_t>(field->DataSize),
                           field->DataType)) {
        return false;
    }
    cursor.StoreFieldBytes(position, record, copy.data());
    return true;
}

}  // namespace

[[gnu::hot]] bool TDataQuery::StoreFieldValue(TDataCursor& cursor, int32_t position,
                                              uint8_t* record, const TExpToken& value,
                                              bool truncateBlob) {
    const TFieldDescriptor* field = cursor.GetTableFieldDesc(position);
    // A value of the field's own type needs no conversion and always fits its range; when its
    // buffer holds every byte the converting store's copy would take from it, the store reads
    // from the value itself the same bytes it would read from the copy.
    if (field->DataType != kFieldBlob && !value.IsNull && value.DataType == field->DataType) {
        const size_t used = std::max<size_t>(field->DataSize,
                                             static_cast<size_t>(std::max(value.DataSize, 0))) +
                            1;
        if (used <= kValueCopySize && value.BufferSize() >= used) {
            cursor.StoreFieldBytes(position, record, value.Data());
            return true;
        }
    }
    return StoreOtherFieldValue(cursor, position, record, field, value, truncateBlob);
}

[[gnu::hot]] void TDataQuery::SettleSetArithmetic(bool wanted) {
    FSetArithmeticSettled = false;
    if (!wanted) {
        return;
    }
    TSourceTable& target = *FirstSourceTable();
    const TDataCursor& cursor = *target.FCursor;
    // Every entry is written below (Take, or cleared): the list is only sized.
    if (FSetArithmetic.size() != FUpdateFields.size()) {
        FSetArithmetic.resize(FUpdateFields.size());
    }
    for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        const TExpToken& value = *FUpdateValues[i]->FValue;
        const int32_t position = FUpdateFields[i]->FColumn->FieldNo;
        const TFieldDescriptor* field = cursor.GetTableFieldDesc(position);
        const TFieldDescriptor* listed = cursor.ListedFieldDesc(position);
        // StoreFieldValue stores an INTEGER value into an INTEGER field from the value's own
        // four bytes (StoreFieldBytes).
        const auto integer = [](const TFieldDescriptor* f) {
            return f != nullptr && f->DataType == kFieldInteger && f->DataSize == 4;
        };
        const bool ownBytes = integer(field) && integer(listed) && value.DataSize <= 4 &&
                              value.BufferSize() >= 5;
        TColumnArithmetic& item = FSetArithmetic[i];
        if (!ownBytes || !item.Take(&value) || item.Column->SourceTable == nullptr ||
            item.Column->SourceTable->AsSourceTable() != &target) {
            item = {};
        }
    }
    FSetArithmeticSettled = true;
}

[[gnu::hot]] bool TDataQuery::AssignColumnArithmetic(size_t i) {
    const TColumnArithmetic& item = FSetArithmetic[i];
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.FCursor;
    uint8_t* record = target.FRecordBuffer.data();
    // GetSourceColumnValue's read of a number of the column's own type.
    const TFieldDescriptor* column = cursor.ListedFieldDesc(item.Column->FieldNo);
    int32_t value = 0;
    if (column == nullptr || column->DataType != kFieldInteger || column->DataSize != 4 ||
        item.Column->BufferSize() < 4 || !TDataCursor::GetFieldValue(*column, record, &value)) {
        return false;
    }
    const int32_t result = item.Apply(value);
    cursor.StoreFieldBytes(FUpdateFields[i]->FColumn->FieldNo, record, &result);
    return true;
}

[[gnu::hot]] void TDataQuery::AssignUpdateValues(bool forUpdate) {
    TSourceTable& target = *FirstSourceTable();
    const bool settled = forUpdate && FSetArithmeticSettled;
    for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        if (settled && FSetArithmetic[i].Column != nullptr && AssignColumnArithmetic(i)) {
            continue;
        }
        TExpToken* value = FUpdateValues[i]->FValue.get();
        if (forUpdate) {
            EvaluateOnSources(value);
        } else {
            EvaluateConstant(value);
        }
        if (!StoreFieldValue(*target.FCursor, FUpdateFields[i]->FColumn->FieldNo,
                             target.FRecordBuffer.data(), *value, forUpdate)) {
            RaiseExecError("Internal error: type mismatch between column " +
                           FUpdateFields[i]->FColumnName + " and constant value " +
                           FUpdateValues[i]->FValueText +
                           (forUpdate ? " in UPDATE statement" : " in INSERT statement"));
        }
    }
}

// --- Execution -----------------------------------------------------------------------------------

void TDataQuery::ExecuteInsertValues() {
    TSourceTable& target = *FirstSourceTable();
    FRowsAffected = 0;
    target.FCursor->InitRecord(target.FRecordBuffer.data());
    AssignUpdateValues(false);
    target.FCursor->AppendRecord(target.FRecordBuffer.data());
    FRowsAffected = 1;
}

void TDataQuery::ExecuteInsertSelect() {
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& source = *FSubQueries.front()->FResultCursor;
    std::vector<uint8_t> row(static_cast<size_t>(source.GetRecordSize()));
    TImplicitTransaction transaction(*this, target);
    TRowProgress progress(*this, source.GetRecordCount());
    bool aborted = false;
    source.SetToBegin();
    while (source.GetNextRecord(row.data()) == TARN_NONE) {
        if (progress.Step()) {
            aborted = true;
            break;
        }
        if (TDataCursor::GetRecordStatus(row.data()) == 1) {
            continue;
        }
        target.FCursor->InitRecord(target.FRecordBuffer.data());
        for (size_t i = 0; i < FUpdateFields.size(); ++i) {
            TExpToken* value = FUpdateValues[i]->FValue.get();
            EvaluateExpression(value, row.data(), static_cast<TFieldDataSource*>(&source),
                               &ReadFieldColumn, FLocaleID);
            if (!StoreFieldValue(*target.FCursor, FUpdateFields[i]->FColumn->FieldNo,
                                 target.FRecordBuffer.data(), *value)) {
                RaiseExecError("Internal error: type mismatch between column " +
                               FUpdateFields[i]->FColumnName + " and constant value " +
                               FUpdateValues[i]->FValueText + " in INSERT statement");
            }
        }
        target.FCursor->AppendRecord(target.FRecordBuffer.data());
        transaction.RowDone();
    }
    if (!aborted) {
        transaction.Finish();
        progress.Finish();
    }
}

[[gnu::hot]] void TDataQuery::ModifyTargetRecord(bool held, uint64_t stamp, int32_t known) {
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.FCursor;
    // Taken ahead by the run (design notes 6 and 7): the write's own record lock takes it over
    // and lets it go to the transaction's deferred locks, with nothing left to release after.
    int32_t reserved = 0;  // the record taken ahead, 0 for none
    if (!held) {
        cursor.GetCurRecord(target.FRecordBuffer.data(), true);
        stamp = cursor.ContentStamp();
    } else if (known >= 0) {
        reserved = known;
    } else if (!cursor.Exclusive()) {
        const int32_t number = cursor.GetRecordNumber();
        if (!cursor.RecordLocked(number)) {
            reserved = number;
        }
    }
    // Design note 8: the record as read goes with the write, which need not read it again.
    std::vector<uint8_t>& stored = target.FStoredRecord;
    if (stored.size() != target.FRecordBuffer.size()) {
        stored.resize(target.FRecordBuffer.size());
    }
    std::memcpy(stored.data(), target.FRecordBuffer.data(), stored.size());
    try {
        AssignUpdateValues(true);
        cursor.ModifyRecord(target.FRecordBuffer.data(), reserved == 0, stored.data(), stamp);
    } catch (...) {
        // A record still waiting in the run goes to the deferred locks as a written one
        // does: its lock lasts to the end of the transaction either way.
        const TDataTable* table = cursor.Table();
        if (reserved != 0 && table != nullptr && table->ReservedRecords().GetBit(reserved)) {
            cursor.LockRecord(reserved);
        }
        cursor.CancelRecord();
        throw;
    }
}

TDataQuery::TRecordHold TDataQuery::TargetRecordHold() const {
    const TDataCursor& cursor = *FSourceTables.front()->FCursor;
    if (cursor.Exclusive()) {
        return TRecordHold::Locked;
    }
    const TDataTable* table = cursor.Table();
    const int32_t number = cursor.GetRecordNumber();
    if (table == nullptr || number <= 0) {
        return TRecordHold::None;
    }
    // A record is in at most one of the two sets; the run's records are the walk's usual ones.
    if (table->ReservedRecords().GetBit(number)) {
        return TRecordHold::Reserved;
    }
    return table->IsRecordLocked(number) ? TRecordHold::Locked : TRecordHold::None;
}

[[gnu::hot]] int32_t TDataQuery::KeyedIndex(const TExpToken& where, TDataCursor& cursor,
                                            uint8_t& fieldType) {
    const int32_t position = where.Left->FieldNo;
    if (FKeyedShape && FKeyedShape->Where == &where && FKeyedShape->Cursor == &cursor) {
        fieldType = FKeyedShape->FieldType;
        const int32_t slot = FKeyedShape->Index;
        if (slot < 0) {
            return -1;
        }
        if (slot <= cursor.GetIndexCount()) {
            const TIndexDescriptor& desc = cursor.GetIndexDesc(slot);
            if (desc.Unique != 0 && desc.FieldCount == 1 &&
                desc.FieldNumbers[0] == FKeyedShape->FieldNumber) {
                return slot;
            }
        }
    }
    TKeyedShape& shape = FKeyedShape.emplace();
    shape.Where = &where;
    shape.Cursor = &cursor;
    const TFieldDescriptor* field = position >= 1 && position <= cursor.GetFieldCount()
                                        ? cursor.GetTableFieldDesc(position)
                                        : nullptr;
    if (field == nullptr ||
        (field->DataType != kFieldSmallInt && field->DataType != kFieldInteger &&
         field->DataType != kFieldWord && field->DataType != kFieldLargeInt)) {
        return -1;
    }
    for (int32_t slot = 0; slot <= cursor.GetIndexCount() && shape.Index < 0; ++slot) {
        const TIndexDescriptor& desc = cursor.GetIndexDesc(slot);
        if (desc.Unique != 0 && desc.FieldCount == 1 &&
            desc.FieldNumbers[0] == field->FieldNumber) {
            shape.Index = slot;
        }
    }
    shape.FieldNumber = field->FieldNumber;
    shape.FieldType = field->DataType;
    fieldType = shape.FieldType;
    return shape.Index;
}

[[gnu::hot]] int32_t TDataQuery::KeyedCondition(TExpTokenTree& folded, const TExpToken*& value) {
    const TExpToken* where = FWhereCondition.get();
    if (PlanWanted() || FSourceTables.size() != 1 || where == nullptr ||
        FScanCondition != nullptr || where->Kind != tkBinary || where->Code != ec::Equal ||
        where->Left == nullptr || where->Left->Kind != tkColumn ||
        (where->Right != nullptr && where->Right->Kind != tkConstant &&
         ExpTokenTreeHasColumn(where->Right))) {
        return -1;
    }
    uint8_t fieldType = 0;
    const int32_t index = KeyedIndex(*where, *FSourceTables.front()->FCursor, fieldType);
    if (index < 0) {
        return -1;
    }
    // A value already of the column's type and not NULL is what folding would give (it
    // converts only other types): the copy and fold of the condition are spared at each run.
    TExpToken* right = where->Right;
    EvaluateOnSources(right);
    if (!right->IsNull && right->DataType == fieldType) {
        value = right;
        return index;
    }
    folded.reset(FoldConstants(FWhereCondition.get(), this, &TDataQuery::GetSourceColumnValue,
                               FLocaleID, false, true));
    const TExpToken* f = folded.get();
    if (f == nullptr || f->Kind != tkBinary || f->Code != ec::Equal || f->Left == nullptr ||
        f->Left->Kind != tkColumn || f->Right == nullptr || f->Right->Kind != tkConstant ||
        f->Right->IsNull || f->Right->DataType != fieldType) {
        return -1;
    }
    value = f->Right;
    return index;
}

[[gnu::hot]] bool TDataQuery::FindKeyedRecord(TDataCursor& cursor, TSourceTable& target,
                                              const TExpToken& column, const TExpToken& value) {
    // A value of the column's own type is the field's stored form: the search takes it as it
    // is (the key condition's value always has that type unless it converts).
    if (!value.IsNull && value.BufferSize() >= 8 && value.DataType == FKeyedShape->FieldType) {
        return cursor.FindFieldValue(column.FieldNo, value.Data(), target.FRecordBuffer.data());
    }
    // The search reads only the key's field, which every execution stores anew: the probe is
    // made once.
    std::vector<uint8_t>& probe = target.FKeyProbe;
    if (probe.size() != target.FRecordBuffer.size()) {
        probe.resize(target.FRecordBuffer.size());
        cursor.InitRecord(probe.data());
    }
    if (!StoreFieldValue(cursor, column.FieldNo, probe.data(), value)) {
        RaiseExecError("Internal error: table filter error");
    }
    return cursor.Find(false, probe.data(), 0, false, 0, target.FRecordBuffer.data());
}

[[gnu::hot]] void TDataQuery::ExecuteKeyedRow(uint8_t index, const TExpToken& column,
                                              const TExpToken& value) {
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.FCursor;
    // No filter of an earlier execution may hide the record; a cursor already in the index's
    // order without range or filter (the last execution's) needs no new order.
    DropWhereFilters();
    if (cursor.IndexNumber() != index || cursor.RangeActive() || cursor.FilterCount() != 0) {
        cursor.SetIndexNumber(index);
    }
    TImplicitTransaction transaction(*this, target);
    // One step at most, and the first step reports 0 % whatever the total: the record count
    // is not needed.
    TRowProgress progress(*this, 1);
    if (FindKeyedRecord(cursor, target, column, value)) {
        if (progress.Step()) {
            return;
        }
        if (FStatementKind == skUpdate) {
            // An exclusive cursor takes no record lock and has no other writer: the record the
            // search just copied into the buffer is the one a read would give, and no record
            // is taken ahead.
            ModifyTargetRecord(cursor.Exclusive(), cursor.ContentStamp(), 0);
        } else {
            cursor.DeleteRecord();
        }
        transaction.RowDone();
    }
    transaction.Finish();
    progress.Finish();
}

[[gnu::hot]] void TDataQuery::ExecuteUpdate() {
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.FCursor;
    WriteTablesInvolved();
    // Design note 9; the entries go with the execution.
    SettleSetArithmetic(FStatementKind == skUpdate && FSourceTables.size() == 1);
    struct TSettled {
        TDataQuery& Query;
        ~TSettled() { Query.FSetArithmeticSettled = false; }
    } settled{*this};
    TExpTokenTree folded;
    const TExpToken* keyValue = nullptr;
    const int32_t keyIndex = KeyedCondition(folded, keyValue);
    if (keyIndex >= 0) {
        ExecuteKeyedRow(static_cast<uint8_t>(keyIndex), *FWhereCondition->Left, *keyValue);
        return;
    }
    if (!RebindWhereFilter()) {
        // The last execution's filters go first: the change of order would otherwise build
        // their sets once more only to drop them.
        DropWhereFilters();
        cursor.SetIndexNumber(255);
        ApplyWhereOptimizer();
        KeepWhereFilter();
    }
    TImplicitTransaction transaction(*this, target);
    TRowProgress progress(*this, cursor.GetRecordCount());
    const bool update = FStatementKind == skUpdate;
    const bool joins = FSourceTables.size() > 1;
    // Design note 6.
    TLockAhead lockAhead(cursor, update && !joins && FScanCondition == nullptr &&
                                     FRowCondition == nullptr);
    bool aborted = false;
    int32_t lastUpdated = -1;
    bool more = FirstRow();
    while (more) {
        // Every pass starts right after the walk read the row (design notes 7 and 8).
        const TRecordHold hold = update && !joins ? TargetRecordHold() : TRecordHold::None;
        const bool held = hold != TRecordHold::None;
        const uint64_t stamp = held ? cursor.ContentStamp() : 0;
        if (progress.Step()) {
            aborted = true;
            break;
        }
        // With no callback and no condition run since the question, its answer still stands
        // for the write (design note 7); otherwise the write asks the table again.
        const bool holdStands =
            !progress.Reported() && FScanCondition == nullptr && FRowCondition == nullptr;
        if (!EvaluateRowCondition()) {
            more = NextRow();
            continue;
        }
        if (update) {
            // Over a join each combined row assigns again; alone, a record is changed once.
            if (joins || cursor.GetRecordNumber() != lastUpdated) {
                const int32_t changed = cursor.GetRecordNumber();
                int32_t known = -1;  // the write asks the table again
                if (holdStands) {
                    known = hold == TRecordHold::Reserved ? changed : 0;
                }
                ModifyTargetRecord(held, stamp, known);
                lastUpdated = changed;
                transaction.RowDone();
                if (cursor.GetRecordNumber() != changed) {
                    // The change took the record out of the target's filters: the cursor
                    // already stands on the next record of the set.
                    more = ResumeRow(changed);
                    continue;
                }
                // The write left the new record in the buffer; alone, the step to the next
                // record reads over it, while over a join the next combined row still uses it
                // with its computed fields.
                if (joins) {
                    cursor.GetCurRecord(target.FRecordBuffer.data());
                }
            }
            more = NextRow();
        } else {
            const int32_t deleted = cursor.GetRecordNumber();
            cursor.DeleteRecord();
            transaction.RowDone();
            more = ResumeRow(deleted);
        }
    }
    if (!aborted) {
        transaction.Finish();
        progress.Finish();
    }
}

void TDataQuery::ExecuteDelete() {
    ExecuteUpdate();
}

}  // namespace tarn
