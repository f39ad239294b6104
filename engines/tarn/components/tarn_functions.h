#pragma once
// Declarations of the program's own SQL functions: the engine component's `Functions`
// collection (`TTarnFunctions` of `TTarnFunction`, each with positional `TTarnFunctionParams`).
// The engine asks for them as 260-byte declaration records (`BuildDeclarations`):
//
//   OFFSET   SIZE  CONTENT
//   0        129   name, length byte and up to 128 characters (code page 1252)
//   129      1     engine type of the result
//   130      1     engine subtype of the result
//   131      1     number of parameters (at most 64)
//   132 + 2j 1     engine type of parameter j
//   133 + 2j 1     engine subtype of parameter j
//
// Types follow the table map (`FieldTypeToEngineType`), except that every BLOB-like type is
// engine type 3. Same-named functions (compared without regard to case) are one function: the
// first of them. Every change of the declarations requires the engine to be inactive ("Cannot
// perform this operation when the engine is active"; not while the engine component loads).
//
// Failures: EDatabaseError "Function '%s' not found", "No function result type for function
// '%s'", "Function parameter data type missing for function '%s'", "Too many parameters for
// function '%s'". Not thread-safe.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace tarn {

class TTarnEngine;
class TTarnFunctions;

inline constexpr size_t kFunctionDeclSize = 260;
inline constexpr size_t kMaxFunctionNameLength = 128;
inline constexpr int kMaxFunctionParams = 64;
using TFunctionDeclaration = std::array<uint8_t, kFunctionDeclSize>;

class TTarnFunctionParam : public platform::TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    platform::TFieldType DataType() const { return FDataType; }
    void SetDataType(platform::TFieldType value);
    void Assign(const TTarnFunctionParam& source);

private:
    platform::TFieldType FDataType = platform::TFieldType::ftUnknown;
};

class TTarnFunctionParams : public platform::TCollection {
public:
    explicit TTarnFunctionParams(TTarnFunctions* functions) : FFunctions(functions) {}
    TTarnFunctionParam& Items(int index) const {
        return static_cast<TTarnFunctionParam&>(*Item(index));
    }
    // Engine inactive, then a new parameter of `type`.
    TTarnFunctionParam& AddParam(platform::TFieldType type = platform::TFieldType::ftUnknown);
    void Assign(const TTarnFunctionParams& source);
    void CheckInactive() const;

protected:
    std::unique_ptr<platform::TCollectionItem> CreateItem() override {
        return std::make_unique<TTarnFunctionParam>(this);
    }

private:
    TTarnFunctions* FFunctions;
};

class TTarnFunction : public platform::TCollectionItem {
public:
    explicit TTarnFunction(platform::TCollection* collection);

    const std::u16string& Name() const;
    void SetName(std::u16string value);
    std::u16string DisplayName() const override;
    platform::TFieldType ResultType() const;
    void SetResultType(platform::TFieldType value);
    TTarnFunctionParams& Params() { return *FParams; }
    const TTarnFunctionParams& Params() const { return *FParams; }
    void SetParams(const TTarnFunctionParams& value);
    void Assign(const TTarnFunction& source);

private:
    friend class TTarnFunctions;
    TTarnFunction& Ref() const;
    TTarnFunctions& Functions() const;

    mutable TTarnFunction* FReference = nullptr;
    std::u16string FName;
    platform::TFieldType FResultType = platform::TFieldType::ftUnknown;
    std::unique_ptr<TTarnFunctionParams> FParams;
};

class TTarnFunctions : public platform::TCollection {
public:
    explicit TTarnFunctions(const TTarnEngine* engine) : FEngine(engine) {}

    const TTarnEngine* Engine() const { return FEngine; }
    // The reference of function `index`.
    TTarnFunction& Items(int index) const;
    TTarnFunction& AddFunction();
    TTarnFunction* FindFunction(std::u16string_view name) const;
    // "Function '%s' not found".
    TTarnFunction& FunctionByName(std::u16string_view name) const;
    // Engine inactive, then a copy of every function.
    void Assign(const TTarnFunctions& source);
    void ClearReferences();
    void CheckInactive() const;
    // One declaration record per function (its reference), see the file comment.
    std::vector<TFunctionDeclaration> BuildDeclarations() const;

protected:
    std::unique_ptr<platform::TCollectionItem> CreateItem() override {
        return std::make_unique<TTarnFunction>(this);
    }
    void Update(platform::TCollectionItem* item) override;

private:
    const TTarnEngine* FEngine;
};

}  // namespace tarn
