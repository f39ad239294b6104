#pragma once
// `TWDBInformationRow`: one row of an information table being filled. Columns are set by name
// (a name the table lacks is ignored) and those not set stay NULL; Insert adds the row through
// the table manager and Clear makes every column NULL again for the next row. An empty text
// is written with a valid pointer, whatever view it came in.
//
// A fill of a fresh table (BuildKeysAtEnd) writes its rows without their index keys and builds
// every index from all of them at Finish, bottom-up (wdb_index_builder.h), instead of inserting
// each key from the root: the rows of an information table come in the order of their source
// list, seldom in the order of their keys.
//
// Ownership: the row owns its buffer and values; the table manager outlives it. One thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_privileged_config_object.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

// What the storage layer may keep of an information table: its rows and BLOBs whole.
constexpr int32_t kInformationTableCacheBudget = 64 * 1024 * 1024;

// Marks the manager of an information table, whose rows only this session's fills write, in
// files of the engine's configuration memory that no other session or process opens. Its row
// and BLOB caches may then hold the whole table (they grow with what they hold, to this
// budget), so a re-read finds every row and BLOB there instead of copying each out of the
// memory file again. The catalog's buffer sizes, which the Tables information table shows,
// stay as they are: only the storage's own description changes.
inline void MarkInformationTableManager(TWDBTableManager& manager) {
    TWDBStorageTable& table = manager.MutableTable();
    table.Information = true;
    table.Transient = false;
    table.MaxRowBufferSize = std::max(table.MaxRowBufferSize, kInformationTableCacheBudget);
    table.MaxBlobBufferSize = std::max(table.MaxBlobBufferSize, kInformationTableCacheBudget);
}

class TWDBInformationRow {
public:
    explicit TWDBInformationRow(TWDBBaseTableManager& manager);
    ~TWDBInformationRow();
    TWDBInformationRow(const TWDBInformationRow&) = delete;
    TWDBInformationRow& operator=(const TWDBInformationRow&) = delete;

    // Before the first Insert: when the table has no rows, no index holds a key and none is a
    // text index, the rows go in without their keys and Finish builds every index from them,
    // each ending with the entries the inserts one by one give (only how full its pages are
    // differs). Any other table takes each row's keys as it goes in.
    void BuildKeysAtEnd();
    // After the last Insert: builds the indexes BuildKeysAtEnd put off. Raises what the build
    // raises (601 for a key a unique index holds twice); the caller then rolls the table back.
    void Finish();

    // A hint after BuildKeysAtEnd: about count rows follow, so the keys put off for Finish
    // take their room at once instead of growing with the rows.
    void ExpectRows(size_t count);

    void Clear() { FRow.Values->SetAllNull(); }
    // The column's position for the setters below (-1 when the table lacks it, and the setters
    // then ignore it): a fill of many rows finds its columns once.
    int32_t Column(std::u16string_view column) { return ColumnIndex(column); }
    TWDBRowValue* Value(int32_t index) {
        if (index < 0) {
            return nullptr;
        }
        TWDBRowValue& value = FRow.Values->RowValue(index);
        value.SetModified(true);
        return &value;
    }
    TWDBRowValue* Value(std::u16string_view column) { return Value(ColumnIndex(column)); }
    template <typename TColumn>
    void Text(TColumn column, std::u16string_view text) {
        if (TWDBRowValue* value = Value(column)) {
            // An empty view may carry no data pointer; the row value copies from it.
            value->SetAsString(text.data() != nullptr ? text : std::u16string_view(u""));
        }
    }
    template <typename TColumn>
    void TextIfAny(TColumn column, std::u16string_view text) {
        if (!text.empty()) {
            Text(column, text);
        }
    }
    void Integer(std::u16string_view column, int32_t number) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsInteger(number);
        }
    }
    void LargeInt(std::u16string_view column, int64_t number) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsLargeInt(number);
        }
    }
    void Decimal(std::u16string_view column, int64_t scaled) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsDecimal(scaled);
        }
    }
    template <typename TColumn>
    void Timestamp(TColumn column, int64_t timeStamp) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsTimestamp(timeStamp);
        }
    }
    void Date(std::u16string_view column, int32_t day) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsDate(day);
        }
    }
    void Time(std::u16string_view column, int32_t time) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsTime(time);
        }
    }
    void Boolean(std::u16string_view column, bool flag) {
        if (TWDBRowValue* value = Value(column)) {
            value->SetAsBoolean(flag);
        }
    }
    void Insert() {
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        FManager->InsertRowData(*FRow.Values, number, false, version, identity);
        if (!FKeyBuilds.empty()) {
            TakeKeys(number);
        }
    }

private:
    // The column's index (-1 when the table lacks it). A fill sets the same few columns on
    // every row, so each name is looked up in the table's columns once and then found among
    // the names already seen, compared exactly.
    int32_t ColumnIndex(std::u16string_view column) {
        // Rows set their columns in the same order: the name after the last one found is
        // tried first.
        if (FNextSeen < FSeen.size()) {
            const TSeenColumn& next = FSeen[FNextSeen];
            if (next.Name == column) {
                ++FNextSeen;
                return next.Index;
            }
        }
        for (size_t i = 0; i < FSeen.size(); ++i) {
            if (FSeen[i].Name == column) {
                FNextSeen = i + 1;
                return FSeen[i].Index;
            }
        }
        TWDBColumn* found = FManager->Columns().FindColumn(column);
        const int32_t index = found != nullptr ? found->Index() : -1;
        FSeen.push_back({std::u16string(column), index});
        FNextSeen = FSeen.size();
        return index;
    }

    struct TSeenColumn {
        std::u16string Name;
        int32_t Index;
    };
    struct TKeyBuild;
    // Holds the keys of the row just written as row rowNumber.
    void TakeKeys(int32_t rowNumber);

    TWDBBaseTableManager* FManager;
    TWDBBaseTableManager::TWDBNewRow FRow;
    std::vector<TSeenColumn> FSeen;
    size_t FNextSeen = 0;
    std::vector<std::unique_ptr<TKeyBuild>> FKeyBuilds;
    bool FRowsWereUnlocked;
};

// What the user who opened an information table may see of the configuration's objects. An
// administrator sees everything; no user (a fill outside a login) sees nothing.
struct TWDBInformationVisibility {
    TWDBUser* User;
    bool Administrator;

    bool CanAccess(TWDBPrivilegedConfigObject& object) const {
        return Administrator || (User != nullptr && object.UserCanAccess(*User));
    }
    bool CanSeeDefinition(TWDBPrivilegedConfigObject& object) const {
        return Administrator || (User != nullptr && &object.GetOwnerUser() == User);
    }
    // A grant shows to a non-administrator only when it went to the user or a role it holds.
    bool CanSeeGrant(TWDBPrivilege& privilege) const {
        if (Administrator) {
            return true;
        }
        if (User == nullptr) {
            return false;
        }
        if (EqualTextNoCase(privilege.GranteeName(), User->GetName())) {
            return true;
        }
        auto* role = dynamic_cast<TWDBRole*>(privilege.GetGrantee());
        return role != nullptr && User->HasRole(*role);
    }
};

}  // namespace wrendb
