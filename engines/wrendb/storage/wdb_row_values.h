#pragma once
// `TWDBRowValues` and its values: a table row in memory is one row buffer (a
// `TWDBMemoryStream`: the 17-byte row header of wdb_rowset_manager.h, then one slot per stored
// column at the column's RowOffset). A row value list lays one value object over each column,
// so cursors, the table manager, key building and the evaluator read and write the row through
// `TWDBValue` (foundation) without copying it. BLOB and CLOB data live in the table's BLOB file:
// the slot keeps the chain's first block and the stored size, and the data is loaded on first
// use into a per-value stream and written back by SaveBlob. Computed columns have no slot;
// their value is evaluated when first read. `TWDBRowLocks` is the set of locked row numbers
// that cursors and table managers keep.
//
// Column slot (flag byte first: 1 = has a value, 0 = NULL; N = declared length; c = character
// size, 1 ANSI or 2 Unicode UTF-16LE):
//
//   TYPE                              SLOT BYTES   AFTER THE FLAG
//   Char fixed (130) or GUID (140)    1 + N*c      N characters, blank-padded
//   Char variable                     1 + 2 + N*c  Word count, the characters
//   Byte fixed or GUID                1 + N        N bytes, zero-padded
//   Byte variable                     1 + 2 + N    Word count, the bytes
//   BLOB, CLOB                        9            Integer first block (0 none), Integer size
//   Boolean                           2            byte 0/1
//   SmallInt                          3            int16
//   Integer, Date, Time, year-month   5            int32
//   BigInt, Timestamp, day-time       9            int64
//   Float                             9            double
//   Decimal                           9            int64 of ten-thousandths
// A row whose bytes are all zero has every column NULL.
//
// Uses the catalog's columns (offsets, sizes, compression, dependent columns, computed
// expressions) and the foundation's values. Ownership: the list owns its values; the row
// stream is not owned (SetRowStream binds another). One session thread at a time.
//
// Errors: 1011 "An error occurred with the column <name> (...)" for truncation, range and
// conversion; BLOB errors come from the table manager.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/foundation/wdb_values.h"
#include "engines/wrendb/sql/wdb_expr.h"

namespace wrendb {

class TWDBColumn;
class TWDBColumns;
class TWDBExprToken;
class TWDBRowValues;
class TWDBSelectedColumns;
class TWDBStaticRowValue;

class TWDBRowValue : public TWDBValue {
public:
    // Type, sub-kind, scale and collation from the column; character set from the list.
    TWDBRowValue(TWDBRowValues& values, TWDBColumn& column);

    // Name the column: "An error occurred with the column <name> (...)".
    [[noreturn]] void RaiseTruncationError(std::u16string_view text, bool showText) const override;
    [[noreturn]] void RaiseRangeError(std::u16string_view text, bool showText) const override;
    [[noreturn]] void RaiseConversionError(std::u16string_view text, bool showText) const override;

    // The value's BLOB stream, loaded first.
    virtual TWDBMemoryStream* GetBlobStream() = 0;
    // Marks the value (and, when true, the columns that depend on it and the row).
    virtual void SetModified(bool flag);
    // The two Integers of a BLOB slot; 0 and nothing for other types.
    virtual int32_t GetBlobBlock() const { return 0; }
    virtual void SetBlobBlock(int32_t /*block*/) {}
    virtual int32_t GetBlobSize() const { return 0; }
    virtual void SetBlobSize(int32_t /*size*/) {}
    // Modified := false, then ReleaseBlob.
    virtual void ResetState();
    virtual void LoadBlob() {}
    virtual void SaveBlob(int32_t /*rowVersion*/) {}
    virtual void ReleaseBlob() {}

    TWDBRowValues& Values() const noexcept { return *FValues; }
    TWDBColumn& Column() const noexcept { return *FColumn; }
    // Marked since the list's last ResetStates.
    bool Modified() const noexcept;
    bool PreviousModified() const noexcept { return FPreviousModified; }

protected:
    void ClearModifiedFlag() noexcept { FModifiedStamp = 0; }
    // The marks SetModified(true) leaves when called twice, as by a write that marks the NULL
    // flag and then the data, at the cost of one call where no column depends on the value.
    void SetWrittenModified();
    // TWDBRowValue::SetModified(true), without the call where no column depends on the value
    // (for the writes of a value that does not override SetModified).
    void MarkModified();

private:
    TWDBRowValues* FValues;
    TWDBColumn* FColumn;
    // The list's reset stamp when the value was marked (0: not marked): a reset clears every
    // value's mark by moving the stamp on.
    uint64_t FModifiedStamp = 0;
    bool FPreviousModified = false;
    bool FInSetModified = false;
};

// The stream of a static value's BLOB (or text/bytes copy): writes mark the owner modified and
// not NULL, unless the owner is loading it.
class TWDBStaticRowValueBlobMemoryStream : public TWDBMemoryStream {
public:
    TWDBStaticRowValueBlobMemoryStream(TWDBStaticRowValue& owner, int32_t charSet);
    void SetSize(int64_t value) override;
    int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                           int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;

    bool Loading = false;

private:
    void Touched();
    TWDBStaticRowValue* FOwner;
};

// How a stored value's stream form maps onto its slot (TWDBStaticRowValue::StreamForm): the
// same bytes as a fixed-size number's (2, 4 or 8 bytes after the flag), a variable Unicode text
// in a Unicode stream (a 4-byte count in the stream, a 2-byte one in the slot), or neither
// (General: through the native value).
enum class TWDBSlotStreamForm : uint8_t { General, Number2, Number4, Number8, UnicodeText };

// A stored column: every operation reads or writes the row buffer in place.
class TWDBStaticRowValue final : public TWDBRowValue {
public:
    TWDBStaticRowValue(TWDBRowValues& values, TWDBColumn& column);
    ~TWDBStaticRowValue() override;

    bool IsNull() const override;
    void SetNullFlag(bool flag) override;
    int32_t GetDataSize() const override;
    void SetDataSize(int32_t /*size*/) override {}
    int32_t GetLength() const override;
    void SetLength(int32_t /*length*/) override {}
    TWDBStream* GetStream() override;
    std::u16string GetNativeString() const override { return GetNativeUnicodeString(); }
    std::string GetNativeAnsiString() const override;
    std::u16string GetNativeUnicodeString() const override;
    void GetAnsiCharData(const char*& data, int32_t& count) const override;
    void GetWideCharData(const char16_t*& data, int32_t& count) const override;
    std::vector<uint8_t> GetNativeBytes() const override;
    void GetByteData(const uint8_t*& data, int32_t& count) const override;
    bool GetNativeBoolean() const override;
    int16_t GetNativeSmallInt() const override;
    int32_t GetNativeInteger() const override;
    int64_t GetNativeLargeInt() const override;
    int64_t GetNativeDecimal() const override;
    double GetNativeFloat() const override;
    void SetNativeString(std::u16string_view text) override;
    void SetNativeAnsiString(std::string_view text) override;
    void SetNativeUnicodeString(std::u16string_view text) override { SetNativeString(text); }
    void SetNativeBytes(std::span<const uint8_t> bytes) override;
    void SetNativeBlob(TWDBStream* stream, int32_t size) override;
    void SetNativeBoolean(bool value) override;
    void SetNativeSmallInt(int16_t value) override;
    void SetNativeInteger(int32_t value) override;
    void SetNativeLargeInt(int64_t value) override;
    void SetNativeDecimal(int64_t value) override;
    void SetNativeFloat(double value) override;
    void Assign(const TWDBValue& other) override;
    // The value's stream form straight from (into) its slot for the fixed-size numbers and a
    // variable Unicode text in a Unicode stream: the same bytes and the same checks as every
    // value's, without the detour through a native value. Other types as every value does.
    void SaveToStream(TWDBMemoryStream& stream) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // SaveToStream with the form StreamForm gave for the stream's character set.
    void SaveToStream(TWDBMemoryStream& stream, TWDBSlotStreamForm form) const;
    // LoadFromStream's short way alone: a value that is there, lies whole in the stream and
    // needs no conversion (a fixed-size number; a variable Unicode text in a Unicode stream, no
    // longer than the column) is stored, marked and stepped over; true then. Otherwise false,
    // with nothing read or changed.
    bool LoadInPlace(TWDBMemoryStream& stream) {
        return LoadInPlace(stream, StreamForm(stream.CharSet()));
    }
    // The form of the value's slot in a stream of the given character set; it stays while the
    // column does, so that a load of many rows settles it once per column.
    TWDBSlotStreamForm StreamForm(int32_t streamCharSet) const noexcept;
    // LoadInPlace with the form StreamForm gave for the stream's character set.
    bool LoadInPlace(TWDBMemoryStream& stream, TWDBSlotStreamForm form);

    TWDBMemoryStream* GetBlobStream() override;
    int32_t GetBlobBlock() const override;
    void SetBlobBlock(int32_t block) override;
    int32_t GetBlobSize() const override;
    void SetBlobSize(int32_t size) override;
    void LoadBlob() override;
    void SaveBlob(int32_t rowVersion) override;
    void ReleaseBlob() override;

    bool BlobLoaded() const noexcept { return FBlobLoaded; }
    // The BLOB data as received with a row (a cursor stream): stored without marking the value
    // modified, rewound and marked loaded. Nothing for other types.
    void LoadBlobBytes(std::span<const uint8_t> bytes);
    // SetAsInteger of an Integer column written in place: the same flag, bytes and marks (the
    // flag's and the datum's) without the general conversion's dispatch; other types as
    // SetAsInteger.
    void StoreInteger(int32_t value);

private:
    uint8_t* Slot() const;  // the flag byte
    uint8_t* Data() const { return Slot() + 1; }
    int32_t CharSize() const noexcept;
    bool IsFixed() const noexcept;
    bool IsBlob() const noexcept;
    // Characters (Char) or bytes (Byte) stored, and where they start.
    int32_t StoredCount() const;
    const uint8_t* StoredData() const;
    template <typename T>
    T ReadData() const;
    template <typename T>
    void WriteData(T value);
    // The text of a Char slot or CLOB stream.
    std::u16string Text() const;
    void StoreBlobBytes(std::span<const uint8_t> bytes);
    // Marks a BLOB loaded whose whole stream the caller is about to replace.
    void TakeBlobForReplacing();

    bool FBlobLoaded = false;
    std::unique_ptr<TWDBStaticRowValueBlobMemoryStream> FBlobStream;
    // An aligned copy of a text that lies at an odd offset of the row (GetWideCharData).
    mutable std::u16string FAligned;
};

// The evaluation result of a computed column: held to the column's length, cut instead of
// raising.
class TWDBContainedRowExprValue : public TWDBContainedValue {
public:
    explicit TWDBContainedRowExprValue(int32_t charSet) : TWDBContainedValue(charSet, true) {
        SetTruncationCheck(false);
    }
};

// The expression of a computed value: shares the column's compiled tree, never frees it.
class TWDBComputedRowValueExpr : public TWDBExpr {
public:
    explicit TWDBComputedRowValueExpr(std::u16string exprType) : FExprType(std::move(exprType)) {}
    std::u16string GetExprType() const override { return FExprType; }
    bool OwnsToken() const override { return false; }

private:
    std::u16string FExprType;
};

class TWDBComputedRowValue : public TWDBRowValue {
public:
    TWDBComputedRowValue(TWDBRowValues& values, TWDBColumn& column);
    ~TWDBComputedRowValue() override;

    bool IsNull() const override;
    void SetNullFlag(bool /*flag*/) override {}
    int32_t GetDataSize() const override;
    void SetDataSize(int32_t /*size*/) override {}
    int32_t GetLength() const override;
    void SetLength(int32_t /*length*/) override {}
    TWDBStream* GetStream() override;
    std::u16string GetNativeString() const override;
    std::string GetNativeAnsiString() const override;
    std::u16string GetNativeUnicodeString() const override;
    void GetAnsiCharData(const char*& data, int32_t& count) const override;
    void GetWideCharData(const char16_t*& data, int32_t& count) const override;
    std::vector<uint8_t> GetNativeBytes() const override;
    void GetByteData(const uint8_t*& data, int32_t& count) const override;
    bool GetNativeBoolean() const override;
    int16_t GetNativeSmallInt() const override;
    int32_t GetNativeInteger() const override;
    int64_t GetNativeLargeInt() const override;
    int64_t GetNativeDecimal() const override;
    double GetNativeFloat() const override;
    void SetNativeString(std::u16string_view) override {}
    void SetNativeAnsiString(std::string_view) override {}
    void SetNativeUnicodeString(std::u16string_view) override {}
    void SetNativeBytes(std::span<const uint8_t>) override {}
    void SetNativeBlob(TWDBStream*, int32_t) override {}
    void SetNativeBoolean(bool) override {}
    void SetNativeSmallInt(int16_t) override {}
    void SetNativeInteger(int32_t) override {}
    void SetNativeLargeInt(int64_t) override {}
    void SetNativeDecimal(int64_t) override {}
    void SetNativeFloat(double) override {}
    void Assign(const TWDBValue&) override {}

    TWDBMemoryStream* GetBlobStream() override;
    void SetModified(bool flag) override;
    void ResetState() override;

    bool Evaluated() const noexcept { return FEvaluated; }
    TWDBContainedRowExprValue& Result() const noexcept { return *FResult; }

private:
    // Evaluates (on) or drops (off) the result.
    void Evaluate(bool on) const;

    mutable bool FEvaluating = false;
    mutable bool FEvaluated = false;
    mutable bool FStreamRewound = false;
    std::unique_ptr<TWDBComputedRowValueExpr> FExpr;
    std::unique_ptr<TWDBContainedRowExprValue> FResult;
};

class TWDBRowValues : public TWDBValues {
public:
    // One value per column; StrictLength true.
    TWDBRowValues(int32_t charSet, TWDBColumns& columns, bool evaluateComputed);
    ~TWDBRowValues() override;

    std::unique_ptr<TWDBValue> CreateValue(int32_t index) override;
    // Zero-fills the whole row buffer (header included), then ResetStates.
    void SetAllNull() override;
    // From another row list: every byte after the header (after ResetStates); otherwise value
    // by value.
    void Assign(const TWDBValues& other) override;
    // Assign from a list known to be a row list (a cursor reading its navigator's row): no
    // type test.
    void AssignRowValues(const TWDBRowValues& rows);
    // The bytes AssignRowValues copies from this list into another row list's stream: every
    // byte after the header, over the shorter of the two. For a row written without values
    // bound over it (requires a row stream of this list's own).
    void CopyRowBytesTo(TWDBMemoryStream& target) const;
    // Value by value over the shorter list, skipping internal columns.
    int Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const override;

    // Fills stream with the BLOB whose chain starts at block.
    virtual void ReadBlob(int32_t block, TWDBMemoryStream& stream, bool compressed) = 0;
    // Stores stream; block and size become the (new) first block and the stored size.
    virtual void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                           int32_t compressionLevel, TWDBMemoryStream& stream) = 0;
    // Evaluates an expression with this row as the current row; the result value.
    virtual const TWDBValue& EvaluateComputed(TWDBExprToken* token) = 0;

    // For each column of keyColumns, its row value against keyValues[i].
    int CompareKey(const TWDBValues& keyValues, int32_t compareLength, bool ignoreCase,
                   const std::vector<TWDBColumn*>& keyColumns) const;
    // The row's bytes after the header; withModified adds one Boolean per column.
    virtual void SaveRowToStream(TWDBMemoryStream& stream, bool withModified) const;
    virtual void LoadRowFromStream(TWDBMemoryStream& stream, bool withModified);
    virtual void LoadBlobs();
    virtual void SaveBlobs(int32_t rowVersion);
    virtual void ReleaseBlobs();
    // Every value's Modified := false and its BLOB released; nothing to do when no value was
    // marked or loaded a BLOB since the last reset.
    void ResetStates() {
        if (FStatesClean && !FRowModified) {
            return;
        }
        if (FHasComputed || FBlobsLoaded) {
            ResetValueStates();
            return;
        }
        // Only marks to clear (every row a walk binds, every row a load clears): ResetValueStates
        // without its visits, inline.
        ++FResetStamp;
        FRowModified = false;
        FStatesClean = true;
    }

    // Binds another row buffer (ResetStates when it changed).
    void SetRowStream(TWDBMemoryStream* stream) {
        if (FRowStream != stream) {
            FRowStream = stream;
            ResetStates();
        }
    }
    void SetModified(bool flag);
    // The row id (the first column) := id, as its SetAsInteger would store it (every row
    // insert numbers its row).
    void SetRowID(int32_t id);
    // The row id written as SetRowID writes its bytes (flag and number into the Integer
    // slot) but without marking the value modified, for a write that reads no marks. Without
    // a row buffer, or for another type, as SetAsInteger.
    void StoreRowIDUnmarked(int32_t id);
    void CopyBlobBlocks(const TWDBRowValues& other);
    void ClearBlobBlocks();

    TWDBMemoryStream* RowStream() const noexcept { return FRowStream; }
    TWDBColumns& Columns() const noexcept { return *FColumns; }
    TWDBRowValue& RowValue(int32_t index) const { return static_cast<TWDBRowValue&>(*Item(index)); }
    bool StrictLength() const noexcept { return FStrictLength; }
    void SetStrictLength(bool value) noexcept { FStrictLength = value; }
    bool EvaluatesComputed() const noexcept { return FEvaluateComputed; }
    bool RowModified() const noexcept { return FRowModified; }
    void SetRowModified(bool value) noexcept { FRowModified = value; }
    // A value was marked: the next ResetStates has work to do.
    void MarkStatesChanged() noexcept { FStatesClean = false; }
    // A value loaded its BLOB: the next ResetStates releases it.
    void MarkBlobLoaded() noexcept {
        FStatesClean = false;
        FBlobsLoaded = true;
    }
    // Moves on at every reset of the states; a value marked under the current stamp is
    // modified.
    uint64_t ResetStamp() const noexcept { return FResetStamp; }

private:
    void ResetValueStates();

    TWDBMemoryStream* FRowStream = nullptr;
    TWDBColumns* FColumns;
    bool FStrictLength = true;
    bool FEvaluateComputed;
    bool FRowModified = false;
    // No value was marked or loaded a BLOB since the last ResetStates, and no value is computed
    // (computed values keep their result until reset): ResetStates has nothing to do. Scans
    // bind every row they read and reset the states each time.
    bool FStatesClean = false;
    bool FHasComputed = false;
    // A static value may hold a loaded BLOB (cleared by the reset that finds none left).
    bool FBlobsLoaded = false;
    uint64_t FResetStamp = 1;
};

inline bool TWDBRowValue::Modified() const noexcept {
    return FModifiedStamp == FValues->ResetStamp();
}

// A row lock: its holder (a cursor or session object) and whether it lasts to the end of the
// transaction.
class TWDBRowLock : public TWDBSparseObject {
public:
    TWDBRowLock(TWDBHandleObject* owner, bool transactionLock)
        : Owner(owner), TransactionLock(transactionLock) {}
    ~TWDBRowLock() override { Owner = nullptr; }

    TWDBHandleObject* Owner;
    bool TransactionLock;
};

// The set of locked rows, each with its lock. Transaction locks without holder (the locks a
// table transaction keeps once their rows are released) that come in ascending order are kept
// as runs of consecutive rows instead of an object each: a bulk UPDATE or DELETE keeps one such
// lock per row it writes. GetLock answers for a row of a run with a lock of the set's own that
// always reads "no holder, transaction lock"; moving such a row gives its new set a lock of its own.
class TWDBRowLocks {
public:
    // keepEmptyNodes: the set's emptied nodes stay for reuse (a set that keeps going from one
    // lock to none and back, as a table's held locks during a bulk write).
    explicit TWDBRowLocks(bool keepEmptyNodes = false);
    ~TWDBRowLocks();
    TWDBRowLocks(const TWDBRowLocks&) = delete;
    TWDBRowLocks& operator=(const TWDBRowLocks&) = delete;
    // Creates an owned lock unless the row is locked already (the first lock stays). A
    // transaction lock without holder for the row right after the last run (a statement's
    // transaction taking its rows one after another) lengthens that run in place.
    void AddLock(TWDBHandleObject* owner, int32_t rowNumber, bool transactionLock) {
        if (owner == nullptr && transactionLock && !FRuns.empty()) {
            TRun& last = FRuns.back();
            if (static_cast<int64_t>(rowNumber) == static_cast<int64_t>(last.First) + last.Count &&
                (FRows.KnownEmpty() || !FRows.GetBit(rowNumber))) {
                ++last.Count;
                return;
            }
        }
        AddNewLock(owner, rowNumber, transactionLock);
    }
    // Stores a lock the caller keeps (remove it with RemoveLockEntry).
    void AddLockEntry(int32_t rowNumber, TWDBRowLock* lock);
    // A set without lock objects (the usual state between a bulk write's rows) answers
    // without a search of its tree.
    bool IsLocked(int32_t rowNumber) const {
        return (!FRows.KnownEmpty() && FRows.GetBit(rowNumber)) || InRuns(rowNumber);
    }
    bool GetLock(int32_t rowNumber, TWDBRowLock*& lock) const;
    // The next locked row after rowNumber (start with 0); false at the end.
    bool FindNextLockedRow(int32_t& rowNumber) const;
    bool FindNextLock(int32_t& rowNumber, TWDBRowLock*& lock) const;
    void RemoveLockEntry(int32_t rowNumber);
    void RemoveLock(int32_t rowNumber);
    // RemoveLock here and AddLock(owner, rowNumber, transactionLock) in target, the lock
    // object itself moving over when this set owns it.
    void MoveLock(int32_t rowNumber, TWDBRowLocks& target, TWDBHandleObject* owner,
                  bool transactionLock);
    void Clear();

    struct TRun {
        int32_t First;
        int32_t Count;
        bool operator==(const TRun&) const = default;
    };
    // runs := the locked rows in ascending order as runs of consecutive rows (lock objects and
    // kept runs together), and the set is emptied as Clear does: the release of a
    // transaction's locks in one walk instead of a search and a removal per row.
    void TakeLockedRuns(std::vector<TRun>& runs);

private:
    // AddLock for every other case: a lock object, a new run, or nothing for a locked row.
    void AddNewLock(TWDBHandleObject* owner, int32_t rowNumber, bool transactionLock);
    // Appends rowNumber to the runs when it lies after all of them; false otherwise.
    bool AppendToRuns(int32_t rowNumber);
    // The run holding rowNumber, or FRuns.end().
    std::vector<TRun>::iterator FindRun(int32_t rowNumber);
    std::vector<TRun>::const_iterator FindRun(int32_t rowNumber) const;
    bool InRuns(int32_t rowNumber) const {
        if (FRuns.empty()) {
            return false;
        }
        // The last run first: a bulk write asks about the rows it has just kept.
        const TRun& last = FRuns.back();
        if (rowNumber >= last.First) {
            return rowNumber - last.First < last.Count;
        }
        return FindRun(rowNumber) != FRuns.end();
    }
    void TakeFromRuns(std::vector<TRun>::iterator run, int32_t rowNumber);

    TWDBSparseBitmap FRows;
    std::vector<int32_t> FBorrowed;  // rows whose locks the caller owns
    std::vector<TRun> FRuns;         // ascending, disjoint, none empty; rows not in FRows
    mutable TWDBRowLock FRunLock{nullptr, true};
};

}  // namespace wrendb
