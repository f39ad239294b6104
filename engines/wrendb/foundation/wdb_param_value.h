#pragma once
// `TWDBParamValue`: a parameter of a statement, procedure, function or migrator, a named
// contained value (wdb_contained_value.h) with a kind and a declared length enforced on store
// (it is LengthChecked: a VarChar(5) parameter refuses "abcdef"). Its errors name it:
// "An error occurred with the parameter P1 (The value abcdef would result in truncation)".
//
// `TWDBParamValues`: the parameters of one statement or routine, owned, searched by name
// ignoring case; `TWDBReferencedParamValues` refers to parameters owned elsewhere. Every item
// of either list is a TWDBParamValue.
//
// Parameter description stream form (SaveParamToStream with the description):
//   FIELD            ENCODING
//   kind             Integer (1 input, 2 output, 3 input-output, 4 result)
//   name             string, 4-byte prefix, default code page
//   data type        Integer
//   sub-kind         Integer
//   declared length  Integer (GetDeclaredLength)
//   scale            Integer
//   collation        Integer
//   value            the value form of wdb_value.h (NULL byte and datum)
// Without the description only the value form travels (output parameters coming back). A
// stored data type outside the known codes raises the conversion error.
//
// One owner thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_values.h"

namespace wrendb {

enum class TWDBParamKind : int32_t {
    Unknown = 0,
    Input = 1,
    Output = 2,
    InputOutput = 3,
    Result = 4,
};

class TWDBParamValue : public TWDBContainedValue {
public:
    explicit TWDBParamValue(int32_t charSet) : TWDBContainedValue(charSet, true) {}

    TWDBParamKind ParamKind() const noexcept { return FParamKind; }
    void SetParamKind(TWDBParamKind kind) noexcept { FParamKind = kind; }
    const std::u16string& ParamName() const noexcept { return FParamName; }
    void SetParamName(std::u16string name) { FParamName = std::move(name); }
    // Output, input-output and result parameters.
    bool IsOutput() const noexcept;

    [[noreturn]] void RaiseTruncationError(std::u16string_view text,
                                           bool showText) const override;
    [[noreturn]] void RaiseRangeError(std::u16string_view text, bool showText) const override;
    [[noreturn]] void RaiseConversionError(std::u16string_view text,
                                           bool showText) const override;

    // With the description.
    void SaveToStream(TWDBMemoryStream& stream) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    virtual void SaveParamToStream(TWDBMemoryStream& stream, bool withDescription) const;
    // Reads the kind and name, then applies type, sub-kind, length, scale and collation in
    // that order, then loads the value.
    virtual void LoadParamFromStream(TWDBMemoryStream& stream, bool withDescription);

private:
    TWDBParamKind FParamKind = TWDBParamKind::Unknown;
    std::u16string FParamName;
};

class TWDBParamValues : public TWDBValues {
public:
    explicit TWDBParamValues(int32_t charSet) : TWDBValues(charSet, true) {}

    // A new TWDBParamValue of the list's character set.
    std::unique_ptr<TWDBValue> CreateValue(int32_t index) override;
    // EWDBException 401 "The parameter <name> does not exist".
    [[noreturn]] virtual void RaiseParamNotFound(std::u16string_view name) const;
    // The value forms of the output, input-output and result parameters, in list order.
    virtual void SaveOutputParams(TWDBMemoryStream& stream) const;
    virtual void LoadOutputParams(TWDBMemoryStream& stream);

    // Inline: the components set and read every parameter by position at each execution.
    TWDBParamValue& Param(int32_t index) const {
        return *static_cast<TWDBParamValue*>(Item(index));
    }
    // The first parameter whose name equals name ignoring case; raises when there is none.
    TWDBParamValue& FindParam(std::u16string_view name) const;
    // Frees the values when the list owns them.
    void FreeValues() { Clear(); }

protected:
    TWDBParamValues(int32_t charSet, bool ownsValues) : TWDBValues(charSet, ownsValues) {}
};

class TWDBReferencedParamValues : public TWDBParamValues {
public:
    explicit TWDBReferencedParamValues(int32_t charSet) : TWDBParamValues(charSet, false) {}
};

}  // namespace wrendb
