/*
 * Keeps the parameters of a SQL statement, finds them in the statement's text and carries their
 * values to and from the byte layout the engine uses. ParseSQL cuts one statement off a script,
 * writes '?' for its ':name' markers and can add a parameter for each named one. Setters store
 * type and value in a parameter's reference, the first item of the same name, so repeated markers
 * share one value. BuildDescs turns the items into descriptors and buffer slots, an indicator byte
 * followed by the value, and SetFromDescs reads such slots back. Long values travel as blobs owned
 * by the block, which must therefore outlive the use of their handles.
 */
#include "engines/tarn/components/tarn_params.h"

#include <cmath>
#include <cstring>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_definitions.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/sql/query_statement.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/param.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/date_time.h"

namespace tarn {

using platform::TFieldType;
using platform::Variant;

namespace {

// A range test, so it depends on the order of the enumerators: whatever is declared between ftBlob
// and ftTypedBinary counts as a BLOB.
bool IsBlobLike(TFieldType t) {
    return t >= TFieldType::ftBlob && t <= TFieldType::ftTypedBinary;
}

// The size in the value buffer of a type whose every value takes the same room; 0 for the
// types whose size follows from the value.
size_t FixedDataSize(TFieldType t) {
    // These sizes must agree with what PutValue writes and with what SetData demands for the same
    // type. A type with a size here is also one whose slot BuildDescs can reuse without typing it
    // again.
    switch (t) {
        case TFieldType::ftSmallint:
        case TFieldType::ftWord:
        case TFieldType::ftBoolean:
            return 2;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
            return 4;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftDateTime:
        case TFieldType::ftLargeint:
            return 8;
        case TFieldType::ftBCD:
            return platform::TBcd::kEncodedSize;
        default:
            return 0;
    }
}

// The text types whose value TypeSlot may move into a memo blob when it is too long for a string
// slot. ftMemo is not listed because IsBlobLike already covers it.
bool IsLongStringType(TFieldType t) {
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar ||
           t == TFieldType::ftWideString;
}

// The value's bytes in code page 1252: an 8-bit text or byte array as it is, any other value
// as its text converted.
std::string ValueBytes(const Variant& v) {
    // A cleared value gives no bytes, so a NULL text still measures 1 in GetDataSize: the
    // terminator alone.
    if (v.IsClear()) {
        return {};
    }
    const uint16_t vt = v.VarType();
    if (vt == platform::varString) {
        return v.AsAnsiString();
    }
    if ((vt & platform::varArray) != 0) {
        const std::vector<uint8_t> bytes = v.AsBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    return WideToAnsi(v.AsString());
}

// Copies byte by byte because a value starts right after its slot's indicator byte and is often
// not aligned for T; storing through a cast pointer would be undefined behaviour.
template <class T>
void Put(uint8_t* dest, T value) {
    std::memcpy(dest, &value, sizeof value);
}

// The counterpart of Put for unaligned sources. It checks no length, so the caller must know that
// sizeof(T) bytes are there.
template <class T>
T Get(const uint8_t* source) {
    T value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

}  // namespace

// Gives the type SetFromDescs stores in a parameter read back from the engine. The subtype matters
// for strings, blobs, integers and floats and is ignored for the rest; an engine type not listed
// becomes ftUnknown, which SetData refuses with a type error.
TFieldType EngineTypeToParamType(uint8_t type, uint8_t subType) {
    switch (type) {
        case kFieldString:
            switch (subType) {
                case kSubtypeFixedChar:
                    return TFieldType::ftFixedChar;
                case kSubtypeWideChar:
                    return TFieldType::ftWideString;
                case kSubtypeGuid:
                    return TFieldType::ftGuid;
                default:
                    return TFieldType::ftString;
            }
        case kFieldDate:
            return TFieldType::ftDate;
        case kFieldBlob:
            // The choice between ftMemo and the other blob types decides how SetFromDescs stores
            // the bytes: a memo goes through text conversion, the others are kept as raw bytes.
            switch (subType) {
                case 22:
                case 24:
                case 33:
                    return TFieldType::ftMemo;
                case kSubtypeGraphic:
                    return TFieldType::ftGraphic;
                default:
                    return TFieldType::ftBlob;
            }
        case kFieldBoolean:
            return TFieldType::ftBoolean;
        case kFieldSmallInt:
            return TFieldType::ftSmallint;
        case kFieldInteger:
            return subType == kSubtypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
        case kFieldFloat:
            return subType == kSubtypeMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
        case kFieldBCD:
            return TFieldType::ftBCD;
        case kFieldBytes:
            return TFieldType::ftBytes;
        case kFieldTime:
            return TFieldType::ftTime;
        case kFieldTimeStamp:
            return TFieldType::ftDateTime;
        case kFieldWord:
            return TFieldType::ftWord;
        case 13:
            return TFieldType::ftInteger;
        case kFieldVarBytes:
            return TFieldType::ftVarBytes;
        case kFieldLargeInt:
        case 19:
            return TFieldType::ftLargeint;
        case 20:
            return TFieldType::ftADT;
        case 21:
            return TFieldType::ftArray;
        case 22:
            return TFieldType::ftReference;
        case 23:
            return TFieldType::ftDataSet;
        default:
            return TFieldType::ftUnknown;
    }
}

// --- TTarnParam ---------------------------------------------------------------------------

TTarnParam& TTarnParam::FindReference() const {
    // Searches from the front, so the first item of a name holds the type and value for all its
    // namesakes: with parameters A, B, A, the item at index 2 resolves to index 0. An item without
    // a name or without a collection is its own reference. The const_cast lets a const lookup
    // return an item the setters can write to.
    auto* self = const_cast<TTarnParam*>(this);
    TTarnParam* found = self;
    auto* owner = Collection();
    if (owner != nullptr && !FName.empty()) {
        for (int i = 0; i < owner->Count(); ++i) {
            auto* item = static_cast<TTarnParam*>(owner->Item(i));
            if (platform::SameName(item->FName, FName)) {
                found = item;
                break;
            }
        }
    }
    // Inside an update bracket the collection may still change without telling: no caching.
    if (owner == nullptr || owner->UpdateCount() == 0) {
        FReference = found;
    }
    return *found;
}

void TTarnParam::SetName(std::u16string name) {
    // The name belongs to this item, not to its reference. Renaming can change which item comes
    // first under the old and the new name, so the whole collection is notified and not just this
    // item.
    FName = std::move(name);
    Changed(true);
}

std::u16string TTarnParam::DisplayName() const {
    return FName.empty() ? std::u16string(u"TTarnParam") : FName;
}

// Type, value and null state are read through the reference, so every item of one name reports the
// same ones.
TFieldType TTarnParam::DataType() const {
    return Ref().FDataType;
}

void TTarnParam::SetDataType(TFieldType value) {
    TTarnParam& r = Ref();
    // A value of the old type is dropped along with the type, so the type has to be set before the
    // value. The bound flag stays as it was.
    r.FDataType = value;
    r.FValue = Variant();
    r.FNull = true;
}

const Variant& TTarnParam::Value() const {
    return Ref().FValue;
}

[[gnu::hot]] void TTarnParam::SetValue(const Variant& value) {
    TTarnParam& r = Ref();
    // The flags are taken from different tests: an Empty variant leaves the parameter unbound,
    // while a Null one makes it bound and null.
    r.FBound = !value.IsEmpty();
    r.FNull = value.IsClear();
    // The type is derived from the value just when none is set. A type already there is kept and
    // the value is stored unconverted; PutValue converts it when the slot is written.
    if (r.FDataType == TFieldType::ftUnknown) {
        r.FDataType = platform::VarTypeToDataType(value.VarType());
    }
    r.FValue = value;
}

bool TTarnParam::IsNull() const {
    const TTarnParam& r = Ref();
    return r.FNull || r.FValue.IsClear();
}

void TTarnParam::Clear() {
    // Type and bound flag survive, so a cleared parameter can still be described to the engine as
    // a typed NULL.
    TTarnParam& r = Ref();
    r.FNull = true;
    r.FValue = Variant();
}

void TTarnParam::SetTyped(TFieldType type, const Variant& value) {
    // The type is written first so that SetValue finds it known and does not derive one from the
    // variant. Going through SetDataType instead would needlessly drop the old value.
    Ref().FDataType = type;
    SetValue(value);
}

void TTarnParam::SetAsBoolean(bool v) {
    SetTyped(TFieldType::ftBoolean, Variant(v));
}
void TTarnParam::SetAsFloat(double v) {
    SetTyped(TFieldType::ftFloat, Variant(v));
}
// The integer is scaled by 10000, as the ftCurrency case of SetData shows: 12500 stands for 1.25.
void TTarnParam::SetAsCurrency(int64_t v) {
    SetTyped(TFieldType::ftCurrency, Variant::FromCurrency(v));
}
// BCD values are held as currency too, so they carry four decimals, which matches the scale of 4
// that BuildDescs puts in the descriptor.
void TTarnParam::SetAsBCD(int64_t v) {
    SetTyped(TFieldType::ftBCD, Variant::FromCurrency(v));
}
[[gnu::hot]] void TTarnParam::SetAsInteger(int32_t v) {
    SetTyped(TFieldType::ftInteger, Variant(v));
}
void TTarnParam::SetAsLargeInt(int64_t v) {
    SetTyped(TFieldType::ftLargeint, Variant(v));
}
void TTarnParam::SetAsWord(uint16_t v) {
    SetTyped(TFieldType::ftWord, Variant::FromWord(v));
}
void TTarnParam::SetAsSmallInt(int16_t v) {
    SetTyped(TFieldType::ftSmallint, Variant::FromSmallint(v));
}
// The whole date-time is stored, its time part included. PutValue drops that part when it writes
// the day number; SetAsTime likewise keeps the day until then.
void TTarnParam::SetAsDate(double v) {
    SetTyped(TFieldType::ftDate, Variant::FromDateTime(v));
}
void TTarnParam::SetAsTime(double v) {
    SetTyped(TFieldType::ftTime, Variant::FromDateTime(v));
}
void TTarnParam::SetAsDateTime(double v) {
    SetTyped(TFieldType::ftDateTime, Variant::FromDateTime(v));
}
void TTarnParam::SetAsString(std::u16string_view v) {
    SetTyped(TFieldType::ftString, Variant(v));
}
void TTarnParam::SetAsFixedChar(std::u16string_view v) {
    SetTyped(TFieldType::ftFixedChar, Variant(v));
}
// Stored as 8-bit text in code page 1252, unlike SetAsString, which keeps the wide text. AsString
// converts it back by looking at the variant's type.
void TTarnParam::SetAsMemo(std::u16string_view v) {
    SetTyped(TFieldType::ftMemo, Variant::FromAnsiString(WideToAnsi(v)));
}
void TTarnParam::SetAsBlob(std::string bytes) {
    SetTyped(TFieldType::ftBlob, Variant::FromAnsiString(std::move(bytes)));
}

// The As... readers give the zero value of their type for a NULL parameter, so a caller that must
// tell NULL from 0 or false has to ask IsNull.
bool TTarnParam::AsBoolean() const {
    return IsNull() ? false : Value().AsBoolean();
}
double TTarnParam::AsFloat() const {
    return IsNull() ? 0.0 : Value().AsFloat();
}
int64_t TTarnParam::AsBCD() const {
    return IsNull() ? 0 : Value().AsCurrency();
}
int32_t TTarnParam::AsInteger() const {
    return IsNull() ? 0 : Value().AsInteger();
}
int64_t TTarnParam::AsLargeInt() const {
    return IsNull() ? 0 : Value().AsInt64();
}
double TTarnParam::AsDateTime() const {
    return IsNull() ? 0.0 : Value().AsDateTime();
}
std::u16string TTarnParam::AsString() const {
    if (IsNull()) {
        return {};
    }
    // Tested by the parameter's type before the variant's own text conversion gets a chance, so a
    // boolean reads "True" or "False" whatever kind of value is stored.
    if (DataType() == TFieldType::ftBoolean) {
        return Value().AsBoolean() ? u"True" : u"False";
    }
    if (Value().VarType() == platform::varString) {
        return AnsiToWide(Value().AsAnsiString());
    }
    return Value().AsString();
}

// Must not return, since GetDataSize ends on this call without giving a size. A parameter outside
// a collection has no owner to name in the error.
void TTarnParam::RaiseTypeError() const {
    const auto* owner = static_cast<const TTarnParams*>(Collection());
    platform::DatabaseErrorFmt(DataType() == TFieldType::ftUnknown
                                   ? platform::dbtext::SUnknownFieldType
                                   : platform::dbtext::SUnsupportedFieldType,
                               {FName}, owner != nullptr ? owner->Owner() : nullptr);
}

// The number of bytes PutValue writes, without the indicator byte. Fixed-size types report their
// size even when NULL. Text counts its terminator, so "abc" gives 4, while byte arrays and binary
// blobs count just their content.
size_t TTarnParam::GetDataSize() const {
    const TFieldType type = DataType();
    if (const size_t fixed = FixedDataSize(type); fixed != 0) {
        return fixed;
    }
    switch (type) {
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            return IsNull() ? 0 : Value().AsBytes().size();
        case TFieldType::ftBlob:
        case TFieldType::ftGraphic:
        case TFieldType::ftFmtMemo:
        case TFieldType::ftParadoxOle:
        case TFieldType::ftDBaseOle:
        case TFieldType::ftTypedBinary:
            return ValueBytes(Value()).size();
        case TFieldType::ftString:
        case TFieldType::ftMemo:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid:
            return ValueBytes(Value()).size() + 1;
        default:
            RaiseTypeError();
    }
}

// The vector is sized by the same GetDataSize that the pointer overload relies on; callers of that
// overload must provide at least that much room themselves.
std::vector<uint8_t> TTarnParam::GetData() const {
    std::vector<uint8_t> out(GetDataSize());
    GetData(out.data());
    return out;
}

void TTarnParam::GetData(uint8_t* dest) const {
    const TFieldType type = DataType();
    // A NULL value is written as zero bytes over its full size. Nothing in the result tells it
    // from a real zero; in the engine's buffer the indicator byte does that.
    if (IsNull()) {
        std::memset(dest, 0, GetDataSize());
        return;
    }
    PutValue(type, Value(), dest);
}

// Type and value come in as arguments, so BuildDescs can pass those of a reference it has already
// resolved. The destination must have room for GetDataSize bytes.
[[gnu::hot]] void TTarnParam::PutValue(TFieldType type, const Variant& v, uint8_t* dest) const {
    switch (type) {
        case TFieldType::ftSmallint:
            return Put<int16_t>(dest, int16_t(v.AsInteger()));
        case TFieldType::ftWord:
            return Put<uint16_t>(dest, uint16_t(v.AsInteger()));
        case TFieldType::ftBoolean:
            return Put<int16_t>(dest, v.AsBoolean() ? 1 : 0);
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
            return Put<int32_t>(dest, v.AsInteger());
        case TFieldType::ftDate:
            // A date travels as the day number of the time stamp and a time as milliseconds since
            // midnight, so noon is written as 43200000. A date-time, below, combines both into one
            // count of milliseconds held in a double.
            return Put<int32_t>(dest, platform::DateTimeToTimeStamp(v.AsDateTime()).Date);
        case TFieldType::ftTime:
            return Put<int32_t>(dest, platform::DateTimeToTimeStamp(v.AsDateTime()).Time);
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
            return Put<double>(dest, v.AsFloat());
        case TFieldType::ftDateTime:
            return Put<double>(
                dest, platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(v.AsDateTime())));
        case TFieldType::ftLargeint:
            return Put<int64_t>(dest, v.AsInt64());
        case TFieldType::ftBCD: {
            platform::TBcd bcd;
            platform::CurrToBCD(v.AsCurrency(), bcd, 32, 4);
            bcd.WriteTo(std::span<std::byte, platform::TBcd::kEncodedSize>(
                reinterpret_cast<std::byte*>(dest), platform::TBcd::kEncodedSize));
            return;
        }
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes: {
            const std::vector<uint8_t> bytes = v.AsBytes();
            // An empty vector's data() may be null, which memcpy does not accept even for a length
            // of zero.
            if (!bytes.empty()) {
                std::memcpy(dest, bytes.data(), bytes.size());
            }
            return;
        }
        default: {
            // GetDataSize is one larger than the text for text types and equal to it for binary
            // ones, and that difference decides on the terminator: "abc" has size 4, so dest[3]
            // becomes 0, while a 3-byte blob gets none.
            const size_t size = GetDataSize();
            const std::string text = ValueBytes(v);
            std::memcpy(dest, text.data(), text.size());
            if (size > text.size()) {
                dest[text.size()] = 0;
            }
            return;
        }
    }
}

// The reverse of PutValue: the parameter's present type decides how the bytes are read, so it has
// to be set beforehand. SetValue then marks the parameter bound and not null.
void TTarnParam::SetData(const uint8_t* source, size_t size) {
    const TFieldType type = DataType();
    // Raises an error when the source is shorter than the type needs; surplus bytes are ignored.
    auto need = [&](size_t n) {
        if (size < n) {
            platform::DatabaseError(ctext::SInvalidParamData);
        }
    };
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid: {
            // Text ends at the first zero byte or, without one, at the given size, so an
            // unterminated source is not read past its end. The bytes 'a', 'b', 0, 'x' with size 4
            // give "ab".
            const auto* end = static_cast<const uint8_t*>(std::memchr(source, 0, size));
            const size_t n = end != nullptr ? size_t(end - source) : size;
            return SetValue(
                Variant(AnsiToWide(std::string_view(reinterpret_cast<const char*>(source), n))));
        }
        case TFieldType::ftMemo: {
            const auto* end = static_cast<const uint8_t*>(std::memchr(source, 0, size));
            const size_t n = end != nullptr ? size_t(end - source) : size;
            return SetAsMemo(
                AnsiToWide(std::string_view(reinterpret_cast<const char*>(source), n)));
        }
        case TFieldType::ftBlob:
        case TFieldType::ftGraphic:
        case TFieldType::ftFmtMemo:
        case TFieldType::ftParadoxOle:
        case TFieldType::ftDBaseOle:
        case TFieldType::ftTypedBinary:
            return SetBlobData(source, size);
        case TFieldType::ftSmallint:
            need(2);
            return SetValue(Variant::FromSmallint(Get<int16_t>(source)));
        case TFieldType::ftWord:
            need(2);
            return SetValue(Variant::FromWord(Get<uint16_t>(source)));
        case TFieldType::ftBoolean:
            need(2);
            return SetValue(Variant(Get<int16_t>(source) != 0));
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
            need(4);
            return SetValue(Variant(Get<int32_t>(source)));
        case TFieldType::ftDate:
            need(4);
            // The time stamp is given as time first, then date. Here the time is zero; for ftTime
            // below the date is kDateDelta, the day number of date-time zero, so the result holds
            // the fraction of a day alone.
            return SetValue(
                Variant::FromDateTime(platform::TimeStampToDateTime({0, Get<int32_t>(source)})));
        case TFieldType::ftTime:
            need(4);
            return SetValue(Variant::FromDateTime(
                platform::TimeStampToDateTime({Get<int32_t>(source), platform::kDateDelta})));
        case TFieldType::ftDateTime:
            need(8);
            return SetValue(Variant::FromDateTime(
                platform::TimeStampToDateTime(platform::MSecsToTimeStamp(Get<double>(source)))));
        case TFieldType::ftFloat:
            need(8);
            return SetValue(Variant(Get<double>(source)));
        case TFieldType::ftCurrency:
            need(8);
            // Scales to ten-thousandths, so 12.34 becomes 123400. Rounding is needed because the
            // product in a double can land just below the whole number, and truncating would lose
            // a unit.
            return SetValue(Variant::FromCurrency(std::llround(Get<double>(source) * 10000.0)));
        case TFieldType::ftLargeint:
            need(8);
            return SetValue(Variant(Get<int64_t>(source)));
        case TFieldType::ftBCD: {
            need(platform::TBcd::kEncodedSize);
            const platform::TBcd bcd =
                platform::TBcd::ReadFrom(std::span<const std::byte, platform::TBcd::kEncodedSize>(
                    reinterpret_cast<const std::byte*>(source), platform::TBcd::kEncodedSize));
            int64_t currency = 0;
            // A record that BCDToCurr turns down gives the value 0, neither NULL nor an error.
            if (!platform::BCDToCurr(bcd, currency)) {
                currency = 0;
            }
            return SetValue(Variant::FromCurrency(currency));
        }
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            // The size alone sets the length here: zero bytes are content and no terminator is
            // looked for.
            return SetValue(Variant::FromBytes(std::vector<uint8_t>(source, source + size)));
        default:
            RaiseTypeError();
    }
}

// Uses SetValue and not SetAsBlob, so a type already set, such as ftGraphic, is kept. The explicit
// length lets the data contain zero bytes.
void TTarnParam::SetBlobData(const uint8_t* source, size_t length) {
    SetValue(Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(source), length)));
}

// One body serves both parameter classes. The name comes last on purpose: writes go through the
// reference, and a parameter freshly added by TTarnParams::Assign has no name and so is its own.
// Named first, it could send its value to an earlier namesake.
template <class P>
void TTarnParam::AssignParam(const P& source) {
    Ref().FDataType = source.DataType();
    if (source.IsNull()) {
        Clear();
    } else {
        SetValue(source.Value());
    }
    // Set after the value, because SetValue derives the bound flag itself and would overwrite the
    // source's.
    SetBound(source.Bound());
    SetName(source.Name());
}

void TTarnParam::Assign(const TTarnParam& source) { AssignParam(source); }

void TTarnParam::Assign(const platform::TParam& source) { AssignParam(source); }

void TTarnParam::AssignField(const platform::TField& field) {
    AssignFieldValue(field, field.AsVariant());
    SetName(field.FieldName());
}

void TTarnParam::AssignFieldValue(const platform::TField& field, const Variant& value) {
    TFieldType type = field.DataType();
    // A memo field declared larger than the string limit is taken as ftString. TypeSlot still
    // sends its value as a memo blob when the text really exceeds that limit.
    if (type == TFieldType::ftMemo && field.Size() > int(kMaxParamStringSize)) {
        type = TFieldType::ftString;
    }
    Ref().FDataType = type;
    if (value.IsNull()) {
        Clear();
    } else {
        SetValue(value);
    }
    // Clear does not touch the flag, so without this line a NULL taken from a field could count as
    // unbound.
    SetBound(true);
}

void TTarnParam::AssignTo(platform::TField& field) const {
    // Passes an explicit Null, since the stored value of a null parameter may be an Empty variant.
    field.SetAsVariant(IsNull() ? Variant::Null() : Value());
}

void TTarnParam::AssignTo(platform::TParam& param) const {
    param.SetDataType(DataType());
    if (IsNull()) {
        param.Clear();
    } else {
        param.SetValue(Value());
    }
    param.SetBound(Bound());
    param.SetName(FName);
}

// --- TTarnParamBlock ----------------------------------------------------------------------

TTarnParamBlock::TTarnParamBlock() = default;
// Destroying the block destroys the blobs it owns, which needs the full definition of
// TStatementBlob at this point.
TTarnParamBlock::~TTarnParamBlock() = default;
// A move passes on the pointers while the blobs stay where they are, so the handles already
// written into the buffer go on referring to them.
TTarnParamBlock::TTarnParamBlock(TTarnParamBlock&&) noexcept = default;
TTarnParamBlock& TTarnParamBlock::operator=(TTarnParamBlock&&) noexcept = default;

// --- TTarnParams --------------------------------------------------------------------------

TTarnParam& TTarnParams::Items(int index) const {
    // Gives the reference and not the item at that place: with parameters A, B, A, both Items(0)
    // and Items(2) are the first one. Code that needs the item itself uses Item(index).
    return static_cast<TTarnParam*>(Item(index))->Ref();
}

TTarnParam& TTarnParams::CreateParam(std::u16string_view name, TFieldType type) {
    TTarnParam& p = AddParam();
    // Naming comes before typing, so for a repeated name the type goes to the first parameter of
    // that name. The returned parameter is still the new item.
    p.SetName(std::u16string(name));
    p.Ref().FDataType = type;
    return p;
}

// Returns the first match, which is the item that holds the value for all its namesakes, or
// nullptr when there is none.
TTarnParam* TTarnParams::FindParam(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        auto* p = static_cast<TTarnParam*>(Item(i));
        if (platform::SameName(p->Name(), name)) {
            return p;
        }
    }
    return nullptr;
}

TTarnParam& TTarnParams::ParamByName(std::u16string_view name) const {
    TTarnParam* p = FindParam(name);
    if (p == nullptr) {
        platform::DatabaseErrorFmt(platform::dbtext::SParameterNotFound, {name}, FOwner);
    }
    return *p;
}

// Matches by name, not by position. Parameters the source does not have keep their values, and
// source parameters unknown here are passed over, so this list neither grows nor shrinks.
void TTarnParams::CopyValues(const TTarnParams& source) {
    for (int i = 0; i < source.Count(); ++i) {
        const auto& s = *static_cast<TTarnParam*>(source.Item(i));
        if (TTarnParam* p = FindParam(s.Name()); p != nullptr) {
            p->Assign(s);
        }
    }
}

void TTarnParams::Assign(const TTarnParams& source) {
    // Within the bracket FindReference caches nothing, which matters while the list is half filled
    // and the first item of a name is not settled.
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        AddParam().Assign(*static_cast<TTarnParam*>(source.Item(i)));
    }
    EndUpdate();
}

// Compares position by position, so order counts. Variant types must match before values are
// compared: an integer 1 and a double 1.0 differ. Names are compared exactly here, not with
// SameName.
bool TTarnParams::IsEqual(const TTarnParams& other) const {
    if (Count() != other.Count()) {
        return false;
    }
    for (int i = 0; i < Count(); ++i) {
        const TTarnParam& a = Items(i);
        const TTarnParam& b = other.Items(i);
        if (a.Value().VarType() != b.Value().VarType() ||
            (!a.Value().IsClear() && !(a.Value() == b.Value())) || a.Name() != b.Name() ||
            a.DataType() != b.DataType() || a.IsNull() != b.IsNull() || a.Bound() != b.Bound()) {
            return false;
        }
    }
    return true;
}

// Drops the cached lookups so that FindReference runs again for each item. Needed whenever items
// are added, removed or renamed: a repeated name could otherwise keep pointing at a deleted first
// item.
void TTarnParams::ClearReferences() {
    for (int i = 0; i < Count(); ++i) {
        static_cast<TTarnParam*>(Item(i))->FReference = nullptr;
    }
}

void TTarnParams::Update(platform::TCollectionItem* item) {
    // Done before the base class is told, so that nothing it triggers can use an outdated
    // reference.
    ClearReferences();
    TCollection::Update(item);
}

// --- The statement splitter ---------------------------------------------------------------

namespace {

// The identifier tests take 8-bit characters; the name itself is collected from the full 16-bit
// ones.
char Low8(char16_t c) {
    return char(uint8_t(c & 0xFF));
}

// Reads one statement and is then discarded. The position and line live in the caller's cursor, so
// the next splitter goes on where this one stopped.
class TSplitter {
public:
    TSplitter(std::u16string_view sql, TSqlCursor& at, std::u16string& out)
        : FSql(sql), FAt(at), FOut(out) {}

    // 0-based index of the current character; true while it is within the text.
    bool More() const { return size_t(FAt.Position - 1) < FSql.size(); }
    char16_t Cur() const { return FSql[size_t(FAt.Position - 1)]; }
    // Position counts from 1, so used as an index it already points one past the current
    // character: at Position 1, Cur reads index 0 and Next looks at index 1.
    bool Next(char16_t c) const {
        return size_t(FAt.Position) < FSql.size() && FSql[size_t(FAt.Position)] == c;
    }
    void Copy() {
        FOut += Cur();
        ++FAt.Position;
    }
    void LineBreak() {
        // Call this after the break characters are consumed: Position is then the first character
        // of the new line, from which Read works out the column.
        ++FAt.Line;
        FLineStart = FAt.Position;
        FBrokeLine = true;
    }

    void BlanksAndComments() {
        for (;;) {
            if (!More()) {
                return;
            }
            const char16_t c = Cur();
            if (c < 33) {
                if (c == u'\r') {
                    Copy();
                    // A carriage return followed by a line feed is one line break, not two.
                    if (More() && Cur() == u'\n') {
                        Copy();
                    }
                    LineBreak();
                } else if (c == u'\n') {
                    Copy();
                    LineBreak();
                } else {
                    Copy();
                }
            } else if (c == u'-' && Next(u'-')) {
                // Stops in front of the line break, which the next round of the loop copies and
                // counts.
                while (More() && Cur() != u'\r' && Cur() != u'\n') {
                    Copy();
                }
            } else if (c == u'/' && Next(u'*')) {
                Copy();
                Copy();
                while (More()) {
                    if (Cur() == u'*' && Next(u'/')) {
                        Copy();
                        Copy();
                        break;
                    }
                    // The comment's text is skipped without copying, but its line breaks still
                    // count, so that later positions stay right. A comment without an end runs to
                    // the end of the text.
                    const char16_t d = Cur();
                    ++FAt.Position;
                    if (d == u'\r') {
                        if (More() && Cur() == u'\n') {
                            ++FAt.Position;
                        }
                        LineBreak();
                    } else if (d == u'\n') {
                        LineBreak();
                    }
                }
            } else {
                return;
            }
        }
    }

    // Reads the name after a colon in one of three forms: in double quotes, in brackets, or as
    // plain identifier characters. In quotes a doubled quote stands for one, so :"a""b" gives a"b.
    // The delimiters are consumed but are not part of the name, which is empty when none of the
    // forms follows.
    std::u16string MarkerName() {
        std::u16string name;
        if (More() && Cur() == u'"') {
            ++FAt.Position;
            while (More()) {
                if (Cur() == u'"') {
                    if (Next(u'"')) {
                        name += u'"';
                        FAt.Position += 2;
                        continue;
                    }
                    ++FAt.Position;
                    break;
                }
                name += Cur();
                ++FAt.Position;
            }
        } else if (More() && Cur() == u'[') {
            ++FAt.Position;
            while (More() && Cur() != u']') {
                name += Cur();
                ++FAt.Position;
            }
            if (More()) {
                ++FAt.Position;
            }
        } else {
            while (More() && (IsIdentChar(Low8(Cur())) || IsSpecialIdentChar(Low8(Cur())))) {
                name += Cur();
                ++FAt.Position;
            }
        }
        return name;
    }

    // Copies text up to the end or to the first semicolon outside quotes, brackets and comments.
    // Without a parameter list the markers are still replaced, but nothing is collected.
    void Read(TTarnParams* params) {
        const int start = FAt.Position;
        FLineStart = start;
        while (More()) {
            BlanksAndComments();
            if (!More()) {
                break;
            }
            const char16_t c = Cur();
            // Quoted text is copied unchanged, so a colon or semicolon in it has no meaning. A
            // doubled quote is copied as a pair and does not end the text: 'it''s' stays one
            // literal.
            if (c == u'\'' || c == u'"') {
                Copy();
                while (More()) {
                    if (Cur() == c) {
                        if (Next(c)) {
                            Copy();
                            Copy();
                            continue;
                        }
                        Copy();
                        break;
                    }
                    Copy();
                }
            } else if (c == u'[') {
                while (More()) {
                    const bool close = Cur() == u']';
                    Copy();
                    if (close) {
                        break;
                    }
                }
            } else if (c == u':') {
                ++FAt.Position;
                const std::u16string name = MarkerName();
                if (params != nullptr && !name.empty()) {
                    // A repeated name adds another item, so items and named markers stay in the
                    // same order, one for one: "a = :x or b = :x" gives two items whose value is
                    // held by the first.
                    params->CreateParam(name, TFieldType::ftUnknown);
                }
                FOut += u'?';
            } else if (c == u';') {
                // The semicolon is left out of the statement. Blanks and comments after it still
                // go with this statement, which puts the cursor on the first real character of the
                // next one.
                ++FAt.Position;
                BlanksAndComments();
                break;
            } else {
                Copy();
            }
        }
        // The column of the next character on its own line: from the last break read, or,
        // when the statement held none, from the column the statement started at.
        FAt.Column =
            FBrokeLine ? FAt.Position - FLineStart + 1 : FAt.StartColumn + (FAt.Position - start);
    }

private:
    std::u16string_view FSql;
    TSqlCursor& FAt;
    std::u16string& FOut;
    int FLineStart = 1;
    bool FBrokeLine = false;
};

}  // namespace

// Call it repeatedly with the same cursor to walk through a script; each call replaces
// statementText and, with createParams, the whole parameter list.
void TTarnParams::ParseSQL(std::u16string_view sql, TSqlCursor& at, bool createParams,
                           std::u16string& statementText) {
    if (createParams) {
        Clear();
    }
    // Recorded before reading, because Read moves the line and works out the end column from
    // StartColumn when the statement has no line break.
    at.StartLine = at.Line;
    at.StartColumn = at.Column;
    statementText.clear();
    TSplitter(sql, at, statementText).Read(createParams ? this : nullptr);
}

// --- Descriptors --------------------------------------------------------------------------

// The steps of a build that a prepared query run again with parameters of the same types,
// sizes and names never takes: kept out of BuildDescs' own code.

void TTarnParams::TypeSlot(TTarnParamBlock::TSlot& s, const TTarnParam& p) const {
    // Expects a reference, as BuildDescs passes it, since it reads the type field directly. The
    // slot's Null member must already be set, because the length test below depends on it.
    const TFieldType type = p.FDataType;
    // Stays false until the size is known: should an error leave the slot half filled, the next
    // build types it again.
    s.Fixed = false;
    s.FieldType = type;
    s.Blob = false;
    const TEngineFieldType engine = FieldTypeToEngineType(type);
    s.Type = engine.Type;
    s.SubType = engine.SubType;
    if (IsBlobLike(type)) {
        s.Type = kFieldBlob;
        s.Blob = true;
    } else if (IsLongStringType(type) && !s.Null &&
               ValueBytes(p.Value()).size() > kMaxParamStringSize) {
        // Text too long for a string slot goes as a memo blob. As this depends on the value, the
        // same parameter can be a string in one build and a blob in the next.
        s.Type = kFieldBlob;
        s.SubType = kSubtypeMemo;
        s.Blob = true;
    }
    // No engine type, as for a parameter that was never given a type or value: the statement is
    // refused before anything is written.
    if (s.Type == 0) {
        platform::DatabaseErrorFmt(ctext::SNoParamType, {p.Name()}, FOwner);
    }
    // A blob slot holds a 4-byte length and a 4-byte handle whatever the blob's size. Any other
    // size must fit the 16-bit DataSize of the descriptor, which the next test makes sure of.
    const size_t size = s.Blob ? 8 : p.GetDataSize();
    if (size > 0xFFFF) {
        platform::DatabaseError(ctext::STooManyParams, FOwner);
    }
    s.Size = uint16_t(size);
    s.Fixed = FixedDataSize(type) != 0;
}

void TTarnParams::ResizeList(std::vector<TTarnParamBlock::TSlot>& slots, int count) {
    slots.resize(static_cast<size_t>(count));
}

void TTarnParams::SizeBlock(TTarnParamBlock& block, int count, size_t total) {
    // A descriptor keeps its name while its parameter's name is the same; every other member
    // is set by the build or stays as a new descriptor has it.
    if (block.Names.size() != block.Descs.size()) {
        // With lists of unequal length it is unclear which name belongs to which descriptor, so
        // both start afresh. A plain change of count below keeps the leading pairs.
        block.Descs.clear();
        block.Names.clear();
    }
    if (block.Descs.size() != size_t(count)) {
        block.Descs.resize(size_t(count));
        block.Names.resize(size_t(count));
    }
    if (block.Buffer.size() != total) {
        block.Buffer.assign(total, 0);
    }
}

void TTarnParams::NameDesc(TFieldDescriptor& d, std::u16string& kept, const std::u16string& name) {
    d = TFieldDescriptor{};
    // The descriptor gets the name in code page 1252, cut to its capacity. The full wide name is
    // kept beside it, so the comparison in the next build is not misled by the cut.
    d.Name = WideToAnsi(name).substr(0, TFieldDescriptor::kNameCapacity);
    kept = name;
}

// The slot becomes the indicator, the length at bytes 1 to 4 and the handle at 5 to 8; the bytes
// themselves stay in the blob. An empty blob still has indicator 1, so it is not NULL.
void TTarnParams::PutBlobSlot(TTarnParamBlock& block, const TTarnParam& p, uint8_t* slot) {
    std::string bytes = ValueBytes(p.Value());
    auto blob = std::make_unique<TStatementBlob>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    Put<uint32_t>(slot + 1, uint32_t(bytes.size()));
    Put<uint32_t>(slot + 5, blob->Handle());
    block.Blobs.push_back(std::move(blob));
    slot[0] = 1;
}

TTarnParamBlock TTarnParams::BuildDescs() const {
    TTarnParamBlock block;
    BuildDescs(block);
    return block;
}

// Rebuilds the block, reusing what the last build left in it. A first pass types and measures
// every slot, a second writes descriptors and values. An integer followed by the string "abc"
// takes 1+4 bytes at offset 0 and 1+4 at offset 5, 10 in total.
[[gnu::hot]] void TTarnParams::BuildDescs(TTarnParamBlock& block) const {
    // Ends the life of the last build's blobs and with it the use of their handles, so the block
    // must not be rebuilt while a statement still reads them.
    block.Blobs.clear();
    const int count = Count();
    if (count == 0) {
        block.Buffer.clear();
        block.Descs.clear();
        block.Names.clear();
        return;
    }
    if (count > kMaxStatementParams) {
        platform::DatabaseError(ctext::STooManyParams, FOwner);
    }
    // First the types and sizes of every slot, so that nothing is built for a statement the
    // engine cannot take. A block built again for the same parameters changes no size, type
    // or name: those steps are the cold helpers above, laid out apart from the run's code.
    // Every member of a slot is set below: the list is only sized, not cleared.
    std::vector<TTarnParamBlock::TSlot>& slots = block.Slots;
    if (slots.size() != static_cast<size_t>(count)) [[unlikely]] {
        ResizeList(slots, count);
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const auto* item = static_cast<const TTarnParam*>(Item(i));
        // The item's reference holds the type and value; it is its own reference.
        const TTarnParam& p = item->Ref();
        const TFieldType type = p.FDataType;
        TTarnParamBlock::TSlot& s = slots[size_t(i)];
        // Both pointers are kept: the item supplies the descriptor's name, the reference the type
        // and value. They are set anew in each build and must not be used once the collection has
        // changed.
        s.Item = item;
        s.Param = &p;
        s.Null = p.FNull || p.FValue.IsClear();
        // A slot of a fixed-size type keeps the engine type and size of the last build while
        // its type stays.
        if (!s.Fixed || s.FieldType != type) [[unlikely]] {
            // Text, blob and byte-array slots come through here in every build, since their size,
            // and for text even the engine type, follows from the value.
            TypeSlot(s, p);
        }
        total += 1 + size_t(s.Size);
        if (total > kMaxParamBufferSize) {
            platform::DatabaseError(ctext::STooManyParams, FOwner);
        }
    }
    // A buffer of the last build's size is written over in place: every slot below is
    // written whole (a NULL one cleared, a value's writer fills its slot's size), so no byte of
    // the last build survives.
    if (block.Names.size() != size_t(count) || block.Descs.size() != size_t(count) ||
        block.Buffer.size() != total) [[unlikely]] {
        SizeBlock(block, count, total);
    }
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TTarnParamBlock::TSlot& s = slots[size_t(i)];
        const TTarnParam& p = *s.Param;
        TFieldDescriptor& d = block.Descs[size_t(i)];
        const std::u16string& name = s.Item->FName;
        // The number is compared as well as the name, so a descriptor not yet numbered for its
        // place is initialised even when both names are empty.
        if (block.Names[size_t(i)] != name || d.FieldNumber != uint16_t(i + 1)) [[unlikely]] {
            NameDesc(d, block.Names[size_t(i)], name);
        }
        d.FieldNumber = uint16_t(i + 1);
        d.DataType = s.Type;
        d.SubType = s.SubType;
        d.DataSize = s.Size;
        // Four decimals, the scale PutValue uses when it converts currency to BCD.
        d.DataScale = s.Type == kFieldBCD ? 4 : 0;
        // Points at the indicator byte; the value starts one byte later.
        d.Offset = uint16_t(offset);
        uint8_t* slot = block.Buffer.data() + offset;
        if (s.Null) {
            std::memset(slot, 0, 1 + size_t(s.Size));
        } else if (s.Blob) [[unlikely]] {
            PutBlobSlot(block, p, slot);
        } else {
            p.PutValue(s.FieldType, p.FValue, slot + 1);
            if (s.Type == kFieldString && s.SubType != kSubtypeFixedChar) {
                // Trailing blanks are cut: an empty or blank text travels as NULL.
                size_t n = std::strlen(reinterpret_cast<const char*>(slot + 1));
                // The text starts at slot[1], so slot[n] is its last character. For "ab" with two
                // trailing blanks n goes from 4 to 2 and the indicator is 1; for blanks alone it
                // reaches 0 and the slot counts as NULL. DataSize keeps the uncut size, and
                // fixed-length text keeps its blanks.
                while (n > 0 && slot[n] == ' ') {
                    slot[n--] = 0;
                }
                slot[0] = n > 0 ? 1 : 0;
            } else {
                slot[0] = 1;
            }
        }
        offset += 1 + s.Size;
    }
}

// Replaces the whole list with parameters read from an engine buffer laid out as BuildDescs writes
// it. The buffer is checked before each read; a failed check raises an error and leaves the
// parameters read so far in the list.
void TTarnParams::SetFromDescs(const std::vector<TFieldDescriptor>& descs,
                               const std::vector<uint8_t>& buffer, const TParamBlobLookup& blobs) {
    BeginUpdate();
    // Ends the update bracket on every way out, including the errors raised in the loop.
    struct TEnd {
        TTarnParams& P;
        ~TEnd() { P.EndUpdate(); }
    } end{*this};
    Clear();
    for (const TFieldDescriptor& d : descs) {
        TTarnParam& p = AddParam();
        // Written directly, without the change notice of SetName; the open bracket covers the
        // whole load.
        p.FName = AnsiToWide(d.Name);
        p.FDataType = EngineTypeToParamType(d.DataType, d.SubType);
        // Makes the item its own reference while it is loaded. Otherwise a second parameter of the
        // same name would write its type and value into the first.
        p.FReference = &p;
        const size_t at = d.Offset;
        if (at >= buffer.size()) {
            platform::DatabaseError(ctext::SInvalidParamData, FOwner);
        }
        // Indicator 0 means NULL: the type from the descriptor stays and the value bytes are not
        // looked at.
        if (buffer[at] == 0) {
            p.Clear();
            continue;
        }
        if (d.DataType == kFieldBlob) {
            // 9 bytes are the indicator, the 4-byte length and the 4-byte handle.
            if (at + 9 > buffer.size()) {
                platform::DatabaseError(ctext::SInvalidParamData, FOwner);
            }
            const auto length = Get<uint32_t>(buffer.data() + at + 1);
            const auto handle = Get<uint32_t>(buffer.data() + at + 5);
            std::optional<std::string_view> bytes;
            // A lookup given by the caller takes precedence. Without one the handle is resolved
            // among the live objects of this process, which works while the block that owns the
            // blob still exists.
            if (blobs) {
                bytes = blobs(handle);
            } else if (auto* blob = TSafeObject::LookupAs<TStatementBlob>(handle)) {
                bytes = std::string_view(reinterpret_cast<const char*>(blob->Bytes.data()),
                                         blob->Bytes.size());
            }
            // An unknown handle and a blob shorter than the slot claims are both errors; a longer
            // blob is read up to the stated length.
            if (!bytes || bytes->size() < length) {
                platform::DatabaseError(ctext::SInvalidParamData, FOwner);
            }
            if (p.FDataType == TFieldType::ftMemo) {
                p.SetAsMemo(AnsiToWide(bytes->substr(0, length)));
            } else {
                p.SetBlobData(reinterpret_cast<const uint8_t*>(bytes->data()), length);
            }
            continue;
        }
        // The slot must end within the buffer: at offset 5 with DataSize 4, a buffer of 10 bytes
        // is just enough. Whether DataSize suits the type is left to SetData.
        if (at + 1 + d.DataSize > buffer.size()) {
            platform::DatabaseError(ctext::SInvalidParamData, FOwner);
        }
        p.SetData(buffer.data() + at + 1, d.DataSize);
    }
}

}  // namespace tarn
