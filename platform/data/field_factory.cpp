// CreateFieldForType: the one place that maps a field type to its field class.

#include "platform/data/binary_field.h"
#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/date_time_field.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/numeric_field.h"
#include "platform/data/string_field.h"

namespace platform {

// Picks the field class by type and returns the new object to the caller, who owns it; the name
// serves only the error messages. Classes that cover several types get the type in their
// constructor, so the field remembers which one it is, while single-type classes need no argument.
// A new type needs a case here, or it ends in the unsupported-type error.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, std::u16string_view name) {
    using enum TFieldType;
    switch (type) {
        case ftString:
        case ftFixedChar:
            return std::make_unique<TStringField>(type);
        case ftWideString:
        case ftFixedWideChar:
            return std::make_unique<TWideStringField>(type);
        case ftGuid:
            return std::make_unique<TGuidField>();
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            return std::make_unique<TIntegerField>(type);
        case ftLargeint:
            return std::make_unique<TLargeintField>();
        case ftFloat:
        case ftCurrency:
            return std::make_unique<TFloatField>(type);
        case ftBCD:
            return std::make_unique<TBCDField>();
        case ftBoolean:
            return std::make_unique<TBooleanField>();
        case ftDate:
        case ftTime:
        case ftDateTime:
            return std::make_unique<TDateTimeField>(type);
        case ftBytes:
            return std::make_unique<TBytesField>();
        case ftVarBytes:
            return std::make_unique<TVarBytesField>();
        case ftBlob:
        case ftGraphic:
        case ftTypedBinary:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftOraBlob:
            return std::make_unique<TBlobField>(type);
        case ftMemo:
        case ftFmtMemo:
        case ftOraClob:
            return std::make_unique<TMemoField>(type);
        case ftWideMemo:
            return std::make_unique<TWideMemoField>();
        // Unknown has its own message, apart from known types that have no field class, such as
        // ftCursor, which fall to the default. Both branches raise, so neither returns a field.
        case ftUnknown:
            DatabaseErrorFmt(dbtext::SUnknownFieldType, {name});
        default:
            DatabaseErrorFmt(dbtext::SUnsupportedFieldType, {name});
    }
}

const char16_t* FieldTypeName(TFieldType type) {
    // Indexed by the numeric value of the type, so the entries must stay in the order of the
    // enumeration.
    static constexpr const char16_t* kNames[] = {
        u"Unknown",    u"String",     u"SmallInt",      u"Integer",     u"Word",      u"Boolean",
        u"Float",      u"Currency",   u"BCD",           u"Date",        u"Time",      u"DateTime",
        u"Bytes",      u"VarBytes",   u"AutoInc",       u"Blob",        u"Memo",      u"Graphic",
        u"FmtMemo",    u"ParadoxOle", u"DBaseOle",      u"TypedBinary", u"Cursor",    u"FixedChar",
        u"WideString", u"Largeint",   u"ADT",           u"Array",       u"Reference", u"DataSet",
        u"OraBlob",    u"OraClob",    u"Variant",       u"Interface",   u"IDispatch", u"Guid",
        u"TimeStamp",  u"FMTBcd",     u"FixedWideChar", u"WideMemo"};
    const std::size_t index = static_cast<std::size_t>(type);
    // The table has 40 names: 39 gives WideMemo, while 40 and above give Unknown instead of
    // reading past the end.
    return index < std::size(kNames) ? kNames[index] : u"Unknown";
}

bool IsBlobFieldType(TFieldType type) {
    using enum TFieldType;
    // The range test relies on the enumeration order. Going by the name table, it spans positions
    // 15 to 21, Blob to TypedBinary; the three later types are tested one by one. Together these
    // are the types the factory gives a blob or memo class, so keep both in step.
    return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob ||
           type == ftWideMemo;
}

}  // namespace platform
