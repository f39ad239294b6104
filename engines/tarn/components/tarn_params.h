#pragma once
// Parameters of the Tarn components: `TTarnParams` of `TTarnParam`, the named values a query
// statement, a custom function call or a server procedure exchanges with the engine. The
// collection owns the statement splitter (`ParseSQL`: one statement of a SQL text, each marker
// ":name" replaced by "?" and made a parameter), the builder of the engine's parameter
// descriptors and value buffer (`BuildDescs`) and the reader that turns them back into
// parameters (`SetFromDescs`).
//
// Same-named parameters of one collection share one type and one value: every item reads and
// writes them through its reference, the first item of that name, found on first use and
// forgotten at every change of the collection.
//
// Value buffer: per parameter a slot of a not-null byte and the value in the engine's format
// (integers little-endian, dates as day numbers from 0001-01-01 = 1, times as milliseconds,
// date-times as a double of milliseconds, BCD as the platform's 34-byte record, texts in code
// page 1252 and null-terminated). A BLOB-like value, or a text of more than 512 bytes, is eight
// bytes: its 32-bit length and the 32-bit handle of a `TStatementBlob` that holds the bytes;
// no address ever travels in the buffer. Sizes and offsets are 16-bit: at most 1,023
// parameters and 65,535 bytes of slots ("Too many parameters" otherwise).
//
// Failures: platform EDatabaseError ("Parameter '%s' not found", "No parameter type for
// parameter '%s'", "Field '%s' is of an unknown type" / "... unsupported type", "Too many
// parameters", "Invalid parameter data"). Not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/field_descriptor.h"
#include "platform/data/collection.h"
#include "platform/data/db_types.h"
#include "platform/rtl/variant.h"

namespace platform {
class TComponent;
class TField;
class TParam;
}  // namespace platform

namespace tarn {

class TStatementBlob;

inline constexpr int kMaxStatementParams = 1023;
inline constexpr size_t kMaxParamBufferSize = 65535;
// Texts longer than this (in bytes of code page 1252) travel as memo BLOBs.
inline constexpr size_t kMaxParamStringSize = 512;

// The data type of a parameter the engine describes by type and subtype (ftUnknown when none).
platform::TFieldType EngineTypeToParamType(uint8_t type, uint8_t subType);

class TTarnParam : public platform::TCollectionItem {
public:
    explicit TTarnParam(platform::TCollection* collection) : TCollectionItem(collection) {}

    const std::u16string& Name() const { return FName; }
    // A rename changes the collection (references are found again).
    void SetName(std::u16string name);
    std::u16string DisplayName() const override;

    platform::TFieldType DataType() const;
    // Stores the type in the reference and clears the value.
    void SetDataType(platform::TFieldType value);
    const platform::Variant& Value() const;
    // Binds unless Unassigned; an ftUnknown parameter takes the variant's type.
    void SetValue(const platform::Variant& value);
    bool IsNull() const;
    bool Bound() const { return Ref().FBound; }
    void SetBound(bool value) { Ref().FBound = value; }
    // Null and Unassigned; stays bound.
    void Clear();

    void SetAsBoolean(bool value);
    void SetAsFloat(double value);
    void SetAsCurrency(int64_t tenThousandths);
    void SetAsBCD(int64_t tenThousandths);
    void SetAsInteger(int32_t value);
    void SetAsLargeInt(int64_t value);
    void SetAsWord(uint16_t value);
    void SetAsSmallInt(int16_t value);
    void SetAsDate(double value);
    void SetAsTime(double value);
    void SetAsDateTime(double value);
    void SetAsString(std::u16string_view value);
    // ftFixedChar: trailing blanks travel.
    void SetAsFixedChar(std::u16string_view value);
    void SetAsMemo(std::u16string_view value);
    void SetAsBlob(std::string bytes);

    // 0, false, 0.0 or "" for a null parameter.
    bool AsBoolean() const;
    double AsFloat() const;
    int64_t AsBCD() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsDateTime() const;
    // "True" / "False" for ftBoolean.
    std::u16string AsString() const;

    // The value in the engine's format (the table in the file comment; BLOB-like types as the
    // raw bytes). Unknown and unsupported types raise the platform's messages.
    size_t GetDataSize() const;
    void GetData(uint8_t* dest) const;
    std::vector<uint8_t> GetData() const;
    // Sets the value from the engine's format by the current data type (`size` bounds the read).
    void SetData(const uint8_t* source, size_t size);
    void SetBlobData(const uint8_t* source, size_t length);

    void Assign(const TTarnParam& source);
    void Assign(const platform::TParam& source);
    void AssignField(const platform::TField& field);
    // ftFixedChar for a fixed-length string field, ftString for a memo above 512, else the
    // field's type; Null clears; the parameter becomes bound.
    void AssignFieldValue(const platform::TField& field, const platform::Variant& value);
    void AssignTo(platform::TField& field) const;
    void AssignTo(platform::TParam& param) const;

private:
    friend class TTarnParams;
    // The item holding this parameter's value: the first of the collection with its name.
    TTarnParam& Ref() const { return FReference != nullptr ? *FReference : FindReference(); }
    TTarnParam& FindReference() const;
    // GetData of a value that is not null, of the given type.
    void PutValue(platform::TFieldType type, const platform::Variant& v, uint8_t* dest) const;
    void SetTyped(platform::TFieldType type, const platform::Variant& value);
    // Type, value or null, bound flag and name of a parameter of either kind.
    template <class P>
    void AssignParam(const P& source);
    [[noreturn]] void RaiseTypeError() const;

    mutable TTarnParam* FReference = nullptr;
    platform::Variant FValue;
    bool FNull = true;
    std::u16string FName;
    platform::TFieldType FDataType = platform::TFieldType::ftUnknown;
    bool FBound = false;
};

// What BuildDescs makes for the engine: one descriptor per parameter, the value buffer, and
// the BLOB blocks the buffer names by handle (alive as long as this object).
struct TTarnParamBlock {
    std::vector<TFieldDescriptor> Descs;
    std::vector<uint8_t> Buffer;
    std::vector<std::unique_ptr<TStatementBlob>> Blobs;
    // The parameter name each descriptor's Name was made from: a block built again for the
    // same parameters converts no name again.
    std::vector<std::u16string> Names;
    // BuildDescs' working list of each slot's engine type and size, kept between builds.
    struct TSlot {
        uint8_t Type = 0;
        uint8_t SubType = 0;
        uint16_t Size = 0;
        bool Blob = false;
        bool Null = false;
        bool Fixed = false;  // Type, SubType and Size follow from FieldType alone
        platform::TFieldType FieldType = platform::TFieldType::ftUnknown;
        const TTarnParam* Item = nullptr;   // the collection's item of the slot (its name)
        const TTarnParam* Param = nullptr;  // the parameter whose value the slot takes
    };
    std::vector<TSlot> Slots;
    TTarnParamBlock();
    ~TTarnParamBlock();
    TTarnParamBlock(TTarnParamBlock&&) noexcept;
    TTarnParamBlock& operator=(TTarnParamBlock&&) noexcept;
};

// The bytes a BLOB handle of a value buffer names, or nullopt for an unknown handle.
using TParamBlobLookup = std::function<std::optional<std::string_view>(uint32_t handle)>;

// The statement splitter's position in a SQL text: 1-based Position, Line and Column of the
// next character; StartLine / StartColumn of the statement just read.
struct TSqlCursor {
    int Position = 1;
    int Line = 1;
    int Column = 1;
    int StartLine = 1;
    int StartColumn = 1;
};

class TTarnParams : public platform::TCollection {
public:
    explicit TTarnParams(const platform::TComponent* owner = nullptr) : FOwner(owner) {}

    const platform::TComponent* Owner() const { return FOwner; }
    // The reference of item `index`.
    TTarnParam& Items(int index) const;
    TTarnParam& AddParam() { return static_cast<TTarnParam&>(TCollection::Add()); }
    TTarnParam& CreateParam(std::u16string_view name, platform::TFieldType type);
    TTarnParam* FindParam(std::u16string_view name) const;
    // "Parameter '%s' not found".
    TTarnParam& ParamByName(std::u16string_view name) const;
    // Each item of `source` gives its value to the same-named item here.
    void CopyValues(const TTarnParams& source);
    void Assign(const TTarnParams& source);
    bool IsEqual(const TTarnParams& other) const;
    void ClearReferences();

    // Reads the statement starting at `at.Position` of `sql` into `statementText` (markers
    // become "?"; with createParams the collection is cleared first and each named marker adds
    // a parameter) and moves past the ";" ending it. Column counts from the line's true start,
    // also for a statement that begins where another ended.
    void ParseSQL(std::u16string_view sql, TSqlCursor& at, bool createParams,
                  std::u16string& statementText);

    // Descriptors and value buffer of the parameters (their references), see the file comment.
    // An empty collection gives an empty block.
    TTarnParamBlock BuildDescs() const;
    // The same into `block`, whose vectors keep their room for the next build (a prepared
    // query run many times); its BLOB blocks are replaced.
    void BuildDescs(TTarnParamBlock& block) const;
    // Rebuilds the collection from descriptors and a value buffer; every slot is checked
    // against the buffer before it is read ("Invalid parameter data"). BLOB values are looked
    // up by handle (by default among the live `TStatementBlob`s).
    void SetFromDescs(const std::vector<TFieldDescriptor>& descs,
                      const std::vector<uint8_t>& buffer, const TParamBlobLookup& blobs = {});

protected:
    std::unique_ptr<platform::TCollectionItem> CreateItem() override {
        return std::make_unique<TTarnParam>(this);
    }
    void Update(platform::TCollectionItem* item) override;

private:
    // BuildDescs' rare steps (a slot's type worked out, the block sized, a name converted, a
    // BLOB value copied), apart from the code a repeated build runs.
    [[gnu::cold]] void TypeSlot(TTarnParamBlock::TSlot& s, const TTarnParam& p) const;
    [[gnu::cold]] static void ResizeList(std::vector<TTarnParamBlock::TSlot>& slots, int count);
    [[gnu::cold]] static void SizeBlock(TTarnParamBlock& block, int count, size_t total);
    [[gnu::cold]] static void NameDesc(TFieldDescriptor& d, std::u16string& kept,
                                       const std::u16string& name);
    [[gnu::cold]] static void PutBlobSlot(TTarnParamBlock& block, const TTarnParam& p,
                                          uint8_t* slot);

    const platform::TComponent* FOwner;
};

}  // namespace tarn
