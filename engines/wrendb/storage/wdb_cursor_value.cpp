#include "engines/wrendb/storage/wdb_cursor_value.h"

// Design notes: nested-loop joins.
//
// A table reference's cursor value V walks its live rows; for each, every join item positions
// its joined table: the join condition's query filter is applied again for V's current row and
// the joined value starts at its first combination (recursively through its own items). A LEFT
// OUTER item counts as positioned without a matching row (its row then reads as all NULL).
// JoinNextRow advances the innermost item first (JoinAdvance, from the last item down) and only
// when every item is exhausted moves V to its next live row.
//
// A joined value without items of its own whose condition names one key of a unique index of
// its cursor, the active one or, in row order, any (TWDBLocalCursor::FindRowByUniqueKey), is
// positioned by that key's search
// instead: the filter stays inactive, so the cursor's row set is not rebuilt for each outer
// row; the row set of the joined table's own conditions, kept from the query's start, only
// accepts or rejects the found row (rejected, it counts as missing). The value's KeyedRow then
// stands for the one-row set the filter would have given: its first row is the found row (or
// none: the row reads as the empty cursor's), its next is the end. Ordering is moot for one
// row; errors are the search's, a bad handle or a NULL key takes the filter path and its
// errors.
//
// Invariants:
// 1. After JoinFirstRow or JoinNextRow answers true, every value of the join tree stands on
//    one row of a combination that satisfies every INNER condition.
// 2. A value at its end is never advanced again by the same search.

#include <string>
#include <typeinfo>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "platform/rtl/float_text.h"

namespace wrendb {

// ---- TWDBCursorValue ----

TWDBCursorValue::TWDBCursorValue(TWDBExprToken& token, int32_t charSet)
    : TWDBReferenceValue(charSet), FToken(&token) {}

TWDBCursorValue::~TWDBCursorValue() {
    FRow.reset();
    FCursor.reset();
}

void TWDBCursorValue::Open() {
    FKeyedRow = {};
    if (FCursor) {
        FCursor->Refresh();
    } else {
        if (!OnOpenCursor) {
            RaiseClosed();
        }
        std::unique_ptr<TWDBLocalCursor> cursor = OnOpenCursor(*FToken);
        if (!cursor) {
            RaiseClosed();
        }
        // A computed column has no slot in the row: its value is the table's evaluation.
        FRow = cursor->CreateRow(true);
        FCursor = std::move(cursor);
        // The value reads as the first cursor column.
        const TWDBValue& first = *FRow->Values().Item(0);
        SetDataType(first.DataType());
        SetSubType(first.SubType());
        SetScale(first.Scale());
        SetCollation(first.Collation());
    }
    FCursor->FirstRow();
    FCursor->GetCurrentRow(*FRow, false);
}

TWDBValue* TWDBCursorValue::GetReferencedValue() const {
    if (!FCursor || !FRow) {
        RaiseClosed();
    }
    return FRow->Values().Item(0);
}

void TWDBCursorValue::RaiseClosed() const {
    RaiseWDBError(
        kErrorCursor, texts::kCursorAt,
        {FToken->Name(), platform::IntToStr(FToken->Line()), platform::IntToStr(FToken->Column()),
         u"An attempt was made to access a closed cursor"});
}

// ---- Join routines ----

namespace {

TWDBExprToken* JoinItems(const TWDBCursorValue& value) {
    TWDBExprToken& token = value.Token();
    return token.ItemCount() > 2 ? token.Item(2) : nullptr;
}

int32_t JoinCount(const TWDBCursorValue& value) {
    TWDBExprToken* items = JoinItems(value);
    return items != nullptr ? items->ItemCount() : 0;
}

TWDBExprToken& JoinItem(const TWDBCursorValue& value, int32_t k) {
    return *JoinItems(value)->Item(k);
}

TWDBCursorValue& JoinedValue(const TWDBExprToken& item) {
    TWDBExprToken* joined = item.JoinedTable();
    TWDBBoundObject* bound = joined != nullptr ? joined->Value() : nullptr;
    // Asked twice per outer row: the exact type is told by its type identity, which costs far
    // less than the general cast that a derived value still takes.
    auto* value = bound != nullptr && typeid(*bound) == typeid(TWDBCursorValue)
                      ? static_cast<TWDBCursorValue*>(bound)
                      : dynamic_cast<TWDBCursorValue*>(bound);
    if (value == nullptr) {
        throw EWDBException(kErrorCursor, u"A joined table has no cursor");
    }
    return *value;
}

TWDBLocalCursor& OpenCursor(TWDBCursorValue& value) {
    if (value.Cursor() == nullptr) {
        value.RaiseClosed();
    }
    return *value.Cursor();
}

bool IsDeleted(const TWDBCursorValue& value) {
    return value.Row()->Status == kRowStatusFree;
}

// After a move: the value went past its last live row (or has none).
bool AtEnd(TWDBCursorValue& value) {
    const TWDBCursorValue::TKeyedRow& keyed = value.KeyedRow();
    return keyed.Active ? keyed.AtEnd : OpenCursor(value).IsEOF();
}

// The row the cursor's last move (or key search) left it on, into the value: GetCurrentRow's
// read. Each of those ends by updating the cursor's flags, which is all that GetCurrentRow's
// sync does again without a row filter; with one, its walk runs as GetCurrentRow runs it.
void ReadMovedRow(TWDBLocalCursor& cursor, TWDBCursorValue& value) {
    if (cursor.HasRowFilter()) {
        cursor.GetCurrentRow(*value.Row(), false);
    } else {
        cursor.ReadCurrentRow(*value.Row());
    }
}

void FirstLiveRow(TWDBCursorValue& value) {
    TWDBLocalCursor& cursor = OpenCursor(value);
    if (TWDBCursorValue::TKeyedRow& keyed = value.KeyedRow(); keyed.Active) {
        // The cursor still stands on the found row; an empty cursor's row otherwise.
        ReadMovedRow(cursor, value);
        if (!keyed.Found) {
            value.Row()->Clear();
        }
        keyed.AtEnd = !keyed.Found || IsDeleted(value);
        return;
    }
    cursor.FirstRow();
    ReadMovedRow(cursor, value);
    while (IsDeleted(value) && !cursor.IsEOF()) {
        cursor.NextVisibleRow();
        ReadMovedRow(cursor, value);
    }
}

void NextLiveRow(TWDBCursorValue& value) {
    TWDBLocalCursor& cursor = OpenCursor(value);
    if (TWDBCursorValue::TKeyedRow& keyed = value.KeyedRow(); keyed.Active) {
        keyed.AtEnd = true;
        return;
    }
    do {
        cursor.NextVisibleRow();
        ReadMovedRow(cursor, value);
    } while (IsDeleted(value) && !cursor.IsEOF());
}

bool IsFirstTable(const TWDBCursorValue& value) {
    const TWDBExprToken* parent = value.Token().Parent();
    return parent == nullptr || (parent->ItemCount() > 0 && parent->Item(0) == &value.Token());
}

bool Progress(TWDBCursorValue& value) {
    TWDBSessionManager* session = OpenCursor(value).Manager().Session();
    return session == nullptr || session->UpdateProgress();
}

bool JoinPositionItem(TWDBExprToken& item, bool reportProgress, bool& proceed) {
    TWDBCursorValue& joined = JoinedValue(item);
    if (item.SubKind() != lt::CommaJoin) {
        TWDBCursorValue::TKeyedRow& keyed = joined.KeyedRow();
        const auto handle = static_cast<int32_t>(item.Filter());
        const int32_t found =
            JoinCount(joined) == 0 ? OpenCursor(joined).FindRowByUniqueKey(handle) : -1;
        keyed.Active = found >= 0;
        keyed.Found = found > 0;
        if (!keyed.Active) {
            // JoinFirstRow moves to the first row of the new row set next.
            OpenCursor(joined).ApplyFilterBeforeMove(handle);
        }
    }
    const bool positioned = JoinFirstRow(joined, reportProgress, proceed);
    return positioned || item.SubKind() == lt::LeftOuterJoin;
}

bool JoinPositionAll(TWDBCursorValue& value, bool reportProgress, bool& proceed) {
    bool all = true;
    for (int32_t k = 0; k < JoinCount(value) && proceed; ++k) {
        all = JoinPositionItem(JoinItem(value, k), reportProgress, proceed) && all;
    }
    return all;
}

void JoinPositionRest(TWDBCursorValue& value, bool reportProgress, bool& proceed) {
    for (int32_t k = 0; k < JoinCount(value); ++k) {
        JoinPositionItem(JoinItem(value, k), reportProgress, proceed);
    }
}

bool JoinAdvance(TWDBCursorValue& value, int32_t k, bool reportProgress, bool& proceed) {
    if (k < 0) {
        return false;
    }
    TWDBExprToken& item = JoinItem(value, k);
    TWDBCursorValue& joined = JoinedValue(item);
    if (JoinNextRow(joined, reportProgress, proceed)) {
        return true;
    }
    if (!JoinAdvance(value, k - 1, reportProgress, proceed)) {
        return false;
    }
    return JoinFirstRow(joined, reportProgress, proceed) || item.SubKind() == lt::LeftOuterJoin;
}

// From the current row of value on: the first row whose join items all position.
bool SearchFromCurrent(TWDBCursorValue& value, bool reportProgress, bool& proceed) {
    bool result = false;
    while (proceed && !AtEnd(value)) {
        result = JoinPositionAll(value, reportProgress, proceed);
        if (result) {
            return true;
        }
        NextLiveRow(value);
        if (reportProgress) {
            proceed = Progress(value);
        }
    }
    return result;
}

}  // namespace

bool JoinFirstRow(TWDBCursorValue& value, bool reportProgress, bool& proceed) {
    if (!proceed) {
        return true;
    }
    FirstLiveRow(value);
    if (AtEnd(value)) {
        if (!IsFirstTable(value)) {
            JoinPositionRest(value, reportProgress, proceed);
        }
        return false;
    }
    if (JoinCount(value) == 0) {
        return true;
    }
    return SearchFromCurrent(value, reportProgress, proceed);
}

bool JoinNextRow(TWDBCursorValue& value, bool reportProgress, bool& proceed) {
    if (JoinCount(value) == 0) {
        if (AtEnd(value)) {
            return false;
        }
        NextLiveRow(value);
        return !AtEnd(value);
    }
    if (JoinAdvance(value, JoinCount(value) - 1, reportProgress, proceed)) {
        return true;
    }
    if (AtEnd(value)) {
        return false;
    }
    NextLiveRow(value);
    if (AtEnd(value)) {
        return false;
    }
    return SearchFromCurrent(value, reportProgress, proceed);
}

}  // namespace wrendb
