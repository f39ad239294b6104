#pragma once
// The enumerations and small value types of the data-set layer: field types, field kinds,
// data-set states, record-buffer protocol codes, data events, option sets. Their ordinal values
// are the platform's: field types are stored as ordinals (parameter streams, descriptors), so the
// numbers are fixed and must never be reordered.
//
// Used by every header of platform/data and by the engines' dataset components.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace platform {

// A set of enumeration members (up to 32), the form of the platform's `set of` properties.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E m : members) {
            FBits |= Bit(m);
        }
    }
    constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
    constexpr TSet& Include(E m) {
        FBits |= Bit(m);
        return *this;
    }
    constexpr TSet& Exclude(E m) {
        FBits &= ~Bit(m);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }
    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }
    static constexpr TSet FromBits(uint32_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }

private:
    static constexpr uint32_t Bit(E m) { return uint32_t(1) << static_cast<unsigned>(m); }
    uint32_t FBits = 0;
};

enum class TFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
    ftFixedWideChar = 38,
    ftWideMemo = 39,
};

// The name of a field type as the layer's messages show it ("String", "Integer", ...).
const char16_t* FieldTypeName(TFieldType type);
// True for the BLOB-like types ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob and ftWideMemo.
bool IsBlobFieldType(TFieldType type);

enum class TFieldKind : uint8_t {
    fkData = 0,
    fkCalculated = 1,
    fkLookup = 2,
    fkInternalCalc = 3,
    fkAggregate = 4,
};

enum class TDataSetState : uint8_t {
    dsInactive = 0,
    dsBrowse = 1,
    dsEdit = 2,
    dsInsert = 3,
    dsSetKey = 4,
    dsCalcFields = 5,
    dsFilter = 6,
    dsNewValue = 7,
    dsOldValue = 8,
    dsCurValue = 9,
    dsBlockRead = 10,
    dsInternalCalc = 11,
    dsOpening = 12,
};

// Answers of GetRecord.
enum class TGetResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };
// Directions of GetRecord.
enum class TGetMode : uint8_t { gmCurrent = 0, gmNext = 1, gmPrior = 2 };
// The flag each record buffer carries next to its bookmark.
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum class TDataEvent : uint8_t {
    deFieldChange = 0,
    deRecordChange = 1,
    deDataSetChange = 2,
    deDataSetScroll = 3,
    deLayoutChange = 4,
    deUpdateRecord = 5,
    deUpdateState = 6,
    deCheckBrowseMode = 7,
    dePropertyChange = 8,
    deFieldListChange = 9,
    deFocusControl = 10,
    deParentScroll = 11,
    deConnectChange = 12,
    deReconcileError = 13,
    deDisabledStateChange = 14,
};

// What an OnEditError / OnPostError / OnDeleteError handler asks for.
enum class TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };

enum class TLocateOption : uint8_t { loCaseInsensitive = 0, loPartialKey = 1 };
using TLocateOptions = TSet<TLocateOption>;

enum class TFilterOption : uint8_t { foCaseInsensitive = 0, foNoPartialCompare = 1 };
using TFilterOptions = TSet<TFilterOption>;

enum class TResyncModeItem : uint8_t { rmExact = 0, rmCenter = 1 };
using TResyncMode = TSet<TResyncModeItem>;

enum class TFieldAttribute : uint8_t {
    faHiddenCol = 0,
    faReadonly = 1,
    faRequired = 2,
    faLink = 3,
    faUnNamed = 4,
    faFixed = 5,
};
using TFieldAttributes = TSet<TFieldAttribute>;

enum class TIndexOption : uint8_t {
    ixPrimary = 0,
    ixUnique = 1,
    ixDescending = 2,
    ixCaseInsensitive = 3,
    ixExpression = 4,
    ixNonMaintained = 5,
};
using TIndexOptions = TSet<TIndexOption>;

enum class TParamType : uint8_t {
    ptUnknown = 0,
    ptInput = 1,
    ptOutput = 2,
    ptInputOutput = 3,
    ptResult = 4,
};

enum class TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

enum class TUpdateKind : uint8_t { ukModify = 0, ukInsert = 1, ukDelete = 2 };
enum class TUpdateAction : uint8_t {
    uaFail = 0,
    uaAbort = 1,
    uaSkip = 2,
    uaRetry = 3,
    uaApplied = 4,
};

// A record buffer: memory allocated and laid out by the derived data set
// (AllocRecordBuffer / FreeRecordBuffer); the base only passes it around.
using TRecordBuffer = std::byte*;
// A bookmark: BookmarkSize bytes copied out of a record buffer. Empty = no bookmark.
using TBookmark = std::vector<std::byte>;

}  // namespace platform
