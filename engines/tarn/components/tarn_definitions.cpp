/*
 * Holds the field and index definitions of a Tarn table and translates them between three forms:
 * the Tarn definition, the platform definition used by datasets, and the engine's type numbers and
 * field descriptors. The collections create a definition and then fill it through its setters,
 * whose order matters because some overwrite what others have set. Bulk copies of field
 * definitions are bracketed by BeginUpdate and EndUpdate on the owning collection. Update
 * refreshes a list through its dataset or its refresh callback, and the index search refreshes
 * before it looks. The Find methods raise on a missing entry, while GetIndexForFields answers
 * null.
 */
#include "engines/tarn/components/tarn_definitions.h"

#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TFieldType;
using platform::TIndexOption;

// Gives the size that SetDataType puts in place when a type is chosen. Types outside the list get
// 0, which CheckFieldSize reads as no size given.
int DefaultFieldSize(TFieldType type) {
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
            return 20;
        case TFieldType::ftBCD:
            return 4;
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            return 16;
        case TFieldType::ftArray:
            return 10;
        case TFieldType::ftGuid:
            return 38;
        default:
            return 0;
    }
}

// Raises when a size does not suit the type. A size of 0 and an unknown type both pass, so a
// definition can be filled in step by step.
void CheckFieldSize(TFieldType type, int size, const platform::TDataSet* dataSet) {
    if (type == TFieldType::ftUnknown || size == 0) {
        return;
    }
    const auto low = static_cast<uint16_t>(size);
    bool ok;
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid:
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            // For these types 512 is accepted and 513 raises.
            ok = low >= 1 && low <= 512;
            break;
        case TFieldType::ftBCD:
            // The size of a BCD field is its number of decimals, as FieldDescToDef fills it, hence
            // a limit of its own.
            ok = low <= 32;
            break;
        default:
            // The remaining types take no size, so 4 for an ftInteger field raises.
            ok = low == 0;
            break;
    }
    if (!ok) {
        platform::DatabaseError(platform::dbtext::SInvalidFieldSize, dataSet);
    }
}

// --- Field definitions --------------------------------------------------------------------------

const platform::TDataSet* TTarnFieldDef::OwnerDataSet() const {
    // A definition outside a collection, or in one of another kind, has no dataset; the cast then
    // gives null and errors are raised without one.
    auto* defs = dynamic_cast<platform::TDefCollection*>(Collection());
    return defs != nullptr ? defs->DataSet() : nullptr;
}

void TTarnFieldDef::SetSize(int value) {
    // The size is stored and reported before it is checked, so after an error the definition still
    // holds the rejected value. Fill copes with this by deleting the definition.
    FSize = value;
    Changed(false);
    CheckFieldSize(FDataType, FSize, OwnerDataSet());
}

void TTarnFieldDef::SetDataType(TFieldType value) {
    FDataType = value;
    // The size is reset with the type: an ftString of 50 changed to ftBytes ends with 16. A caller
    // that wants another size must set it afterwards.
    FSize = DefaultFieldSize(value);
    Changed(false);
}

void TTarnFieldDef::SetAttributes(platform::TFieldAttributes value) {
    FAttributes = value;
    Changed(false);
}

void TTarnFieldDef::SetRequired(bool value) {
    // Works on a copy and hands it to SetAttributes, so the other flags survive and the change is
    // reported.
    platform::TFieldAttributes a = FAttributes;
    if (value) {
        a.Include(platform::TFieldAttribute::faRequired);
    } else {
        a.Exclude(platform::TFieldAttribute::faRequired);
    }
    SetAttributes(a);
}

// Writes the type and size directly, since SetDataType would reset the size and SetSize would
// check it. The default, minimum, maximum, description, character case and compression are not
// touched and keep what they held before.
void TTarnFieldDef::Assign(const platform::TFieldDef& source) {
    platform::TCollection* c = Collection();
    if (c != nullptr) {
        c->BeginUpdate();
    }
    FFieldNo = source.FieldNo();
    SetName(source.Name());
    FDataType = source.DataType();
    FSize = source.Size();
    FAttributes = source.Attributes();
    if (c != nullptr) {
        c->EndUpdate();
    }
}

void TTarnFieldDef::Assign(const TTarnFieldDef& source) {
    platform::TCollection* c = Collection();
    if (c != nullptr) {
        c->BeginUpdate();
    }
    FFieldNo = source.FFieldNo;
    SetName(source.Name());
    FDataType = source.FDataType;
    FSize = source.FSize;
    FAttributes = source.FAttributes;
    FDefaultValue = source.FDefaultValue;
    FMinValue = source.FMinValue;
    FMaxValue = source.FMaxValue;
    FDescription = source.FDescription;
    FCharCase = source.FCharCase;
    FCompression = source.FCompression;
    if (c != nullptr) {
        c->EndUpdate();
    }
}

// The Tarn extras, such as the minimum and the character case, are dropped on this path, so
// copying to a platform definition and back does not restore them.
void TTarnFieldDef::AssignTo(platform::TFieldDef& target) const {
    platform::TCollection* c = target.Collection();
    if (c != nullptr) {
        c->BeginUpdate();
    }
    target.SetFieldNo(FFieldNo);
    target.SetName(Name());
    target.SetDataType(FDataType);
    target.SetSize(FSize);
    // Precision and the internal-calculation flag do not come from this definition; they are reset
    // so that a reused target keeps nothing from earlier use.
    target.SetPrecision(0);
    target.SetAttributes(FAttributes);
    target.SetInternalCalcField(false);
    if (c != nullptr) {
        c->EndUpdate();
    }
}

// Expects a definition that already belongs to this collection. On an error it is deleted again,
// so Add and Insert either return a complete definition or leave no new entry behind.
TTarnFieldDef& TTarnFieldDefs::Fill(TTarnFieldDef& def, const TTarnFieldDefValues& values) {
    BeginUpdate();
    try {
        def.SetFieldNo(values.FieldNo);
        def.SetName(values.Name);
        // The type goes before the size, because SetDataType overwrites FSize with the default and
        // SetSize checks against the current type. In the other order a requested 50 for ftString
        // would end as 20.
        def.SetDataType(values.DataType);
        def.SetSize(values.Size);
        def.SetRequired(values.Required);
        def.SetDefaultValue(values.DefaultValue);
        def.SetMinValue(values.MinValue);
        def.SetMaxValue(values.MaxValue);
        def.SetDescription(values.Description);
        def.SetCharCase(values.CharCase);
        def.SetCompression(values.Compression);
    } catch (...) {
        // The reference must not be used after this. EndUpdate has to run on this path too, or the
        // collection would stay in its updating state.
        Delete(def.Index());
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TTarnFieldDef& TTarnFieldDefs::Add(const TTarnFieldDefValues& values) {
    // Tested before AddFieldDef, so an empty name raises without an entry having been made.
    if (values.Name.empty()) {
        platform::DatabaseError(platform::dbtext::SFieldNameMissing, DataSet());
    }
    return Fill(AddFieldDef(), values);
}

TTarnFieldDef& TTarnFieldDefs::Insert(int position, const TTarnFieldDefValues& values) {
    if (values.Name.empty()) {
        platform::DatabaseError(platform::dbtext::SFieldNameMissing, DataSet());
    }
    return Fill(InsertFieldDef(position), values);
}

TTarnFieldDef& TTarnFieldDefs::Find(std::u16string_view name) const {
    auto* def = static_cast<TTarnFieldDef*>(TDefCollection::Find(name));
    if (def == nullptr) {
        platform::DatabaseErrorFmt(platform::dbtext::SFieldNotFound, {name}, DataSet());
    }
    return *def;
}

void TTarnFieldDefs::Update() {
    platform::TDataSet* ds = DataSet();
    if (ds == nullptr) {
        return;
    }
    // The dataset's own list does the refresh. This list's flag is passed to it beforehand and the
    // outcome is copied back, which keeps the two flags in step.
    ds->FieldDefs().SetUpdated(Updated());
    ds->FieldDefs().Update();
    SetUpdated(ds->FieldDefs().Updated());
}

// --- Index definitions --------------------------------------------------------------------------

std::u16string TTarnIndexDef::Fields() const {
    // An expression index has no field list to report, so the answer is empty although FFields may
    // hold text.
    return FOptions.Contains(TIndexOption::ixExpression) ? std::u16string() : FFields;
}

void TTarnIndexDef::SetFields(std::u16string value) {
    // Equal text alone is no reason to stop: with ixExpression set, the same text still has to
    // turn from an expression into a field list.
    if (value == FFields && !FOptions.Contains(TIndexOption::ixExpression)) {
        return;
    }
    FOptions.Exclude(TIndexOption::ixExpression);
    FFields = std::move(value);
    Changed(false);
}

void TTarnIndexDef::SetDescFields(std::u16string value) {
    if (value == FDescFields) {
        return;
    }
    FDescFields = std::move(value);
    // Naming descending fields implies a descending index, so the option follows. SetOptions
    // covers the other direction.
    if (!FDescFields.empty()) {
        FOptions.Include(TIndexOption::ixDescending);
    }
    Changed(false);
}

void TTarnIndexDef::SetOptions(platform::TIndexOptions value) {
    if (value == FOptions) {
        return;
    }
    FOptions = value;
    // Descending without a list of its own means the whole key: with fields "Name;City",
    // FDescFields becomes "Name;City" as well. FFields must therefore be set before the options.
    if (FOptions.Contains(TIndexOption::ixDescending) && FDescFields.empty()) {
        FDescFields = FFields;
    }
    Changed(false);
}

std::u16string TTarnIndexDef::DisplayName() const {
    if (Name().empty() && FOptions.Contains(TIndexOption::ixPrimary)) {
        return u"<Primary>";
    }
    return Name();
}

void TTarnIndexDef::Assign(const platform::TIndexDef& source) {
    SetName(source.Name());
    FFields = source.Fields();
    FDescFields = source.DescFields();
    FOptions = source.Options();
    // The platform source supplies no value for these two, so they go back to defaults instead of
    // keeping those of the previous index.
    FCompression = TIndexCompression::icNone;
    FNoKeyStatistics = false;
    Changed(false);
}

void TTarnIndexDef::Assign(const TTarnIndexDef& source) {
    SetName(source.Name());
    FFields = source.FFields;
    FDescFields = source.FDescFields;
    FOptions = source.FOptions;
    FCompression = source.FCompression;
    FNoKeyStatistics = source.FNoKeyStatistics;
    Changed(false);
}

void TTarnIndexDef::AssignTo(platform::TIndexDef& target) const {
    target.SetName(Name());
    // Passes FFields rather than Fields(), which is empty for an expression index and would lose
    // its text.
    target.SetFields(FFields);
    target.SetDescFields(FDescFields);
    target.SetOptions(FOptions);
}

TTarnIndexDef& TTarnIndexDefs::Add(std::u16string_view name, std::u16string_view fields,
                                   platform::TIndexOptions options, std::u16string_view descFields,
                                   TIndexCompression compression, bool noKeyStatistics) {
    // The duplicate test comes before AddIndexDef, so a name already taken leaves the list as it
    // was.
    if (TDefCollection::Find(name) != nullptr) {
        platform::DatabaseErrorFmt(platform::dbtext::SDuplicateIndexName, {name}, DataSet());
    }
    TTarnIndexDef& def = AddIndexDef();
    def.SetName(std::u16string(name));
    def.SetFields(std::u16string(fields));
    def.SetDescFields(std::u16string(descFields));
    // SetOptions replaces the whole set, so ixDescending must be added here or the one set by
    // SetDescFields would be lost. SetOptions also has to follow SetFields, which removes
    // ixExpression and supplies the FFields that a descending index may copy.
    if (!descFields.empty()) {
        options.Include(TIndexOption::ixDescending);
    }
    def.SetOptions(options);
    def.SetCompression(compression);
    def.SetNoKeyStatistics(noKeyStatistics);
    return def;
}

TTarnIndexDef& TTarnIndexDefs::Find(std::u16string_view name) const {
    auto* def = static_cast<TTarnIndexDef*>(TDefCollection::Find(name));
    if (def == nullptr) {
        platform::DatabaseErrorFmt(platform::dbtext::SIndexNotFound, {name}, DataSet());
    }
    return *def;
}

void TTarnIndexDefs::Update() {
    // The list counts as updated once the callback has returned; if it throws, the flag stays as
    // it was. Without a callback the present entries are taken as current.
    if (OnRefresh) {
        OnRefresh(*this);
    }
    SetUpdated(true);
}

// Looks for an exact match first and then for an index that merely begins with the wanted fields.
// Case and field order count, so "City;Name" does not find "Name;City". The result points into
// this list, which a later call refreshes again.
TTarnIndexDef* TTarnIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) {
    Update();
    auto skip = [&](const TTarnIndexDef& def) {
        // A case-insensitive search insists on an index with that option, while a plain search
        // accepts either kind.
        const platform::TIndexOptions o = def.Options();
        return o.Contains(TIndexOption::ixDescending) || o.Contains(TIndexOption::ixExpression) ||
               (caseInsensitive && !o.Contains(TIndexOption::ixCaseInsensitive));
    };
    for (int i = 0; i < Count(); ++i) {
        TTarnIndexDef& def = Items(i);
        if (!skip(def) && def.Fields() == fields) {
            return &def;
        }
    }
    for (int i = 0; i < Count(); ++i) {
        TTarnIndexDef& def = Items(i);
        const std::u16string f = def.Fields();
        if (skip(def) || f.size() < fields.size() || f.compare(0, fields.size(), fields) != 0) {
            continue;
        }
        // The match must end where a field name ends: "Name" finds "Name;City" but not
        // "NameFirst", which only starts with the same letters.
        if (f.size() == fields.size() || f[fields.size()] == u';') {
            return &def;
        }
    }
    return nullptr;
}

TTarnIndexDef& TTarnIndexDefs::FindIndexForFields(std::u16string_view fields) {
    TTarnIndexDef* def = GetIndexForFields(fields, false);
    if (def == nullptr) {
        platform::DatabaseErrorFmt(platform::dbtext::SNoIndexForFields, {fields}, DataSet());
    }
    return *def;
}

// --- Descriptors --------------------------------------------------------------------------------

TEngineFieldType FieldTypeToEngineType(TFieldType type) {
    // Several field types share an engine type and differ in the subtype. Where the subtype is
    // equal too, the distinction is lost: ftOraBlob becomes kFieldBlob with 0, which
    // FieldDescToDef turns back into ftBlob.
    switch (type) {
        case TFieldType::ftString:
            return {kFieldString, 0};
        case TFieldType::ftFixedChar:
            return {kFieldString, kSubtypeFixedChar};
        case TFieldType::ftWideString:
            return {kFieldString, kSubtypeWideChar};
        case TFieldType::ftGuid:
            return {kFieldString, kSubtypeGuid};
        case TFieldType::ftDate:
            return {kFieldDate, 0};
        case TFieldType::ftBlob:
        case TFieldType::ftParadoxOle:
        case TFieldType::ftDBaseOle:
        case TFieldType::ftTypedBinary:
        case TFieldType::ftOraBlob:
        case TFieldType::ftOraClob:
            return {kFieldBlob, 0};
        case TFieldType::ftMemo:
        case TFieldType::ftFmtMemo:
            return {kFieldBlob, kSubtypeMemo};
        case TFieldType::ftGraphic:
            return {kFieldBlob, kSubtypeGraphic};
        case TFieldType::ftBoolean:
            return {kFieldBoolean, 0};
        case TFieldType::ftSmallint:
            return {kFieldSmallInt, 0};
        case TFieldType::ftInteger:
            return {kFieldInteger, 0};
        case TFieldType::ftAutoInc:
            return {kFieldInteger, kSubtypeAutoInc};
        case TFieldType::ftFloat:
            return {kFieldFloat, 0};
        case TFieldType::ftCurrency:
            return {kFieldFloat, kSubtypeMoney};
        case TFieldType::ftBCD:
            return {kFieldBCD, 0};
        case TFieldType::ftBytes:
            return {kFieldBytes, 0};
        case TFieldType::ftTime:
            return {kFieldTime, 0};
        case TFieldType::ftDateTime:
            return {kFieldTimeStamp, 0};
        case TFieldType::ftWord:
            return {kFieldWord, 0};
        case TFieldType::ftVarBytes:
            return {kFieldVarBytes, 0};
        case TFieldType::ftCursor:
            return {17, 0};
        case TFieldType::ftLargeint:
            return {kFieldLargeInt, 0};
        case TFieldType::ftADT:
            return {20, 0};
        case TFieldType::ftArray:
            return {21, 0};
        case TFieldType::ftReference:
            return {22, 0};
        case TFieldType::ftDataSet:
            return {23, 0};
        default:
            // A type without a counterpart gives a default pair instead of an error, so callers
            // have to recognise it themselves.
            return {};
    }
}

// Works in two steps: the engine type picks the field type and, for some types, a size; then the
// subtype may refine the string and byte types.
TTarnFieldDefValues FieldDescToDef(const TFieldDescriptor& d) {
    TTarnFieldDefValues v;
    v.FieldNo = d.FieldNumber;
    v.Name = AnsiToWide(d.Name);
    v.Required = d.Required != 0;
    v.DefaultValue = AnsiToWide(d.DefaultValue);
    v.MinValue = AnsiToWide(d.MinValue);
    v.MaxValue = AnsiToWide(d.MaxValue);
    v.Description = AnsiToWide(d.Description);
    // A stored value above 2, such as 3, falls back to fcNoChange instead of being cast to an
    // enumerator.
    v.CharCase = d.CharCase <= 2 ? TFieldCharCase(d.CharCase) : TFieldCharCase::fcNoChange;
    v.Compression = d.CompressionLevel;
    switch (d.DataType) {
        case kFieldString:
            v.DataType = TFieldType::ftString;
            v.Size = d.DeclaredSize;
            break;
        case kFieldDate:
            v.DataType = TFieldType::ftDate;
            break;
        case kFieldBlob:
            switch (d.SubType) {
                case 22:
                case 24:
                case 33:
                    v.DataType = TFieldType::ftMemo;
                    break;
                case 26:
                    v.DataType = TFieldType::ftGraphic;
                    break;
                // An unlisted subtype is still a blob, so it does not become ftUnknown.
                default:
                    v.DataType = TFieldType::ftBlob;
                    break;
            }
            break;
        case kFieldBoolean:
            v.DataType = TFieldType::ftBoolean;
            break;
        case kFieldSmallInt:
            v.DataType = TFieldType::ftSmallint;
            break;
        case kFieldInteger:
            v.DataType =
                d.SubType == kSubtypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
            break;
        case kFieldFloat:
            v.DataType = d.SubType == kSubtypeMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
            break;
        case kFieldBCD:
            v.DataType = TFieldType::ftBCD;
            // For BCD the size carries the decimals, where strings and bytes take DeclaredSize.
            v.Size = d.Decimals;
            break;
        case kFieldBytes:
            v.DataType = TFieldType::ftBytes;
            v.Size = d.DeclaredSize;
            break;
        case kFieldTime:
            v.DataType = TFieldType::ftTime;
            break;
        case kFieldTimeStamp:
            v.DataType = TFieldType::ftDateTime;
            break;
        case kFieldWord:
            v.DataType = TFieldType::ftWord;
            break;
        case 13:
            v.DataType = TFieldType::ftInteger;
            break;
        case kFieldVarBytes:
            v.DataType = TFieldType::ftVarBytes;
            v.Size = d.DeclaredSize;
            break;
        case 18:
        case 19:
            v.DataType = TFieldType::ftLargeint;
            break;
        case 20:
            v.DataType = TFieldType::ftADT;
            break;
        case 21:
            v.DataType = TFieldType::ftArray;
            break;
        case 22:
            v.DataType = TFieldType::ftReference;
            break;
        case 23:
            v.DataType = TFieldType::ftDataSet;
            break;
        default:
            // An unlisted engine type does not raise; it yields ftUnknown, for which
            // CheckFieldSize skips its test.
            v.DataType = TFieldType::ftUnknown;
            break;
    }
    // Must follow the main switch because it overrides its choice: kFieldString with kSubtypeGuid
    // first becomes ftString, then ftGuid, and keeps the DeclaredSize already stored. The other
    // engine types stay out, so their subtypes are not taken for character kinds.
    if (d.DataType == kFieldString || d.DataType == kFieldBytes || d.DataType == kFieldVarBytes) {
        switch (d.SubType) {
            case kSubtypeFixedChar:
                v.DataType = TFieldType::ftFixedChar;
                break;
            case kSubtypeWideChar:
                v.DataType = TFieldType::ftWideString;
                break;
            case kSubtypeGuid:
                v.DataType = TFieldType::ftGuid;
                break;
            default:
                break;
        }
    }
    return v;
}

}  // namespace tarn
