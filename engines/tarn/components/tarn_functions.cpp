/*
 * Keeps the list of the program's own SQL functions, with their result and parameter types, and
 * packs it into fixed-layout byte records. Changes are checked along a chain from parameter list
 * to function list to engine component, which refuses them while the engine is active. Functions
 * sharing a name act as one for name and result type: Ref leads an item to the first one so named.
 * That pointer is cached per item and dropped when the collection reports an update.
 * BuildDeclarations reads the list through the same resolution and raises an error for a
 * declaration it cannot encode.
 */
#include "engines/tarn/components/tarn_functions.h"

#include <algorithm>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_definitions.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TFieldType;

namespace {

TEngineFieldType DeclaredType(TFieldType type) {
    TEngineFieldType t = FieldTypeToEngineType(type);
    // Relies on the enum order: the whole range from ftBlob to ftTypedBinary is declared as one
    // blob type, while SubType keeps what the mapping gave.
    if (type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary) {
        t.Type = kFieldBlob;
    }
    return t;
}

}  // namespace

// --- Parameters -----------------------------------------------------------------------------

void TTarnFunctionParam::SetDataType(TFieldType value) {
    // An equal value skips the check, so setting the same type again is accepted even while the
    // engine is active.
    if (value != FDataType) {
        static_cast<TTarnFunctionParams*>(Collection())->CheckInactive();
        FDataType = value;
    }
}

void TTarnFunctionParam::Assign(const TTarnFunctionParam& source) {
    static_cast<TTarnFunctionParams*>(Collection())->CheckInactive();
    FDataType = source.FDataType;
}

void TTarnFunctionParams::CheckInactive() const {
    // A parameter list without an owning function list has no engine to ask and can be changed
    // freely.
    if (FFunctions != nullptr) {
        FFunctions->CheckInactive();
    }
}

TTarnFunctionParam& TTarnFunctionParams::AddParam(TFieldType type) {
    CheckInactive();
    auto& p = static_cast<TTarnFunctionParam&>(Add());
    p.SetDataType(type);
    return p;
}

void TTarnFunctionParams::Assign(const TTarnFunctionParams& source) {
    // Checked before Clear, so a refused assignment leaves the old parameters in place.
    CheckInactive();
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        static_cast<TTarnFunctionParam&>(Add()).Assign(source.Items(i));
    }
    EndUpdate();
}

// --- Functions ------------------------------------------------------------------------------

TTarnFunction::TTarnFunction(platform::TCollection* collection)
    : TCollectionItem(collection),
      FParams(std::make_unique<TTarnFunctionParams>(static_cast<TTarnFunctions*>(collection))) {}

TTarnFunctions& TTarnFunction::Functions() const {
    return *static_cast<TTarnFunctions*>(Collection());
}

// An unnamed item stands for itself. A named one finds at least itself, since it is in the
// searched collection; with "Sum" at indexes 0 and 2, item 2 resolves to item 0.
TTarnFunction& TTarnFunction::Ref() const {
    auto* self = const_cast<TTarnFunction*>(this);
    if (FReference != nullptr) {
        return *FReference;
    }
    TTarnFunction* found = self;
    if (!FName.empty()) {
        found = Functions().FindFunction(FName);
    }
    // Nothing is cached during a batch update, because names may still change before it ends.
    if (Functions().UpdateCount() == 0) {
        FReference = found;
    }
    return *found;
}

const std::u16string& TTarnFunction::Name() const {
    return Ref().FName;
}

void TTarnFunction::SetName(std::u16string value) {
    TTarnFunction& r = Ref();
    if (value != r.FName) {
        Functions().CheckInactive();
        r.FName = std::move(value);
        // Tells the collection that a name changed, since cached references of other items may now
        // resolve differently.
        Changed(true);
    }
}

std::u16string TTarnFunction::DisplayName() const {
    return Name().empty() ? std::u16string(u"TTarnFunction") : Name();
}

TFieldType TTarnFunction::ResultType() const {
    return Ref().FResultType;
}

void TTarnFunction::SetResultType(TFieldType value) {
    TTarnFunction& r = Ref();
    if (value != r.FResultType) {
        Functions().CheckInactive();
        r.FResultType = value;
    }
}

void TTarnFunction::SetParams(const TTarnFunctionParams& value) {
    FParams->Assign(value);
}

void TTarnFunction::Assign(const TTarnFunction& source) {
    Functions().CheckInactive();
    // The result type goes first: a newly added item is unnamed and resolves to itself. Once named
    // like an earlier item, the setter would write to that earlier one.
    SetResultType(source.ResultType());
    SetName(source.Name());
    FParams->Assign(source.Params());
}

TTarnFunction& TTarnFunctions::Items(int index) const {
    return static_cast<TTarnFunction*>(Item(index))->Ref();
}

TTarnFunction& TTarnFunctions::AddFunction() {
    CheckInactive();
    return static_cast<TTarnFunction&>(Add());
}

TTarnFunction* TTarnFunctions::FindFunction(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        auto* f = static_cast<TTarnFunction*>(Item(i));
        // Reads the field, not Name(), which would go through Ref and back into this search.
        if (platform::SameName(f->FName, name)) {
            return f;
        }
    }
    return nullptr;
}

TTarnFunction& TTarnFunctions::FunctionByName(std::u16string_view name) const {
    TTarnFunction* f = FindFunction(name);
    if (f == nullptr) {
        platform::DatabaseErrorFmt(ctext::SFunctionNotFound, {name}, FEngine);
    }
    return *f;
}

void TTarnFunctions::Assign(const TTarnFunctions& source) {
    CheckInactive();
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        static_cast<TTarnFunction&>(Add()).Assign(*static_cast<TTarnFunction*>(source.Item(i)));
    }
    EndUpdate();
}

void TTarnFunctions::ClearReferences() {
    // The cached pointers are plain, non-owning links between items, so they must not outlive a
    // change of the list.
    for (int i = 0; i < Count(); ++i) {
        static_cast<TTarnFunction*>(Item(i))->FReference = nullptr;
    }
}

void TTarnFunctions::Update(platform::TCollectionItem* item) {
    ClearReferences();
    TCollection::Update(item);
}

void TTarnFunctions::CheckInactive() const {
    if (FEngine != nullptr) {
        FEngine->CheckInactive();
    }
}

std::vector<TFunctionDeclaration> TTarnFunctions::BuildDeclarations() const {
    std::vector<TFunctionDeclaration> out(static_cast<uint16_t>(Count()));
    for (size_t i = 0; i < out.size(); ++i) {
        const TTarnFunction& f = Items(int(i));
        TFunctionDeclaration& d = out[i];
        d.fill(0);
        // The name is cut after conversion, so the limit counts bytes, not UTF-16 units.
        const std::string name = WideToAnsi(f.Name()).substr(0, kMaxFunctionNameLength);
        // Byte 0 holds the name length and the text starts at byte 1; the zero fill leaves the
        // unused rest of the name area at 0.
        d[0] = uint8_t(name.size());
        std::copy(name.begin(), name.end(), d.begin() + 1);
        const TEngineFieldType result = DeclaredType(f.ResultType());
        // Type 0 means the field type has no engine counterpart, so the function cannot be
        // declared.
        if (result.Type == 0) {
            platform::DatabaseErrorFmt(ctext::SNoFunctionResultType, {f.Name()}, FEngine);
        }
        d[129] = result.Type;
        d[130] = result.SubType;
        const TTarnFunctionParams& params = f.Params();
        // Must precede the loop below, which writes two bytes per parameter into a record of fixed
        // size.
        if (params.Count() > kMaxFunctionParams) {
            platform::DatabaseErrorFmt(ctext::STooManyFunctionParams, {f.Name()}, FEngine);
        }
        d[131] = uint8_t(params.Count());
        for (int j = 0; j < params.Count(); ++j) {
            const TEngineFieldType t = DeclaredType(params.Items(j).DataType());
            if (t.Type == 0) {
                platform::DatabaseErrorFmt(ctext::SNoFunctionParamType, {f.Name()}, FEngine);
            }
            // Type and subtype pairs start at byte 132, so the second parameter (j = 1) fills
            // bytes 134 and 135.
            d[132 + 2 * size_t(j)] = t.Type;
            d[133 + 2 * size_t(j)] = t.SubType;
        }
    }
    return out;
}

}  // namespace tarn
