#pragma once
// Field and index definitions of Tarn tables: `TTarnFieldDefs` of `TTarnFieldDef` and
// `TTarnIndexDefs` of `TTarnIndexDef`, owned by the table component that creates or
// restructures a table from them. They extend the platform's definitions with what the engine
// stores per field (default, minimum and maximum value texts, description, character case,
// BLOB compression) and per index (key compression, key statistics), and carry the size rule of
// each field type. `FieldDescToDef` turns an engine field descriptor into definition values
// (the datasets build their field definitions through it).
//
// Failures are the platform's database errors, raised for the owning dataset: "Invalid field
// size", "Field name missing", "Field '%s' not found", "Duplicate index name '%s'", "Index '%s'
// not found", "No index for fields '%s'". Not thread-safe; items belong to their collection.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"
#include "platform/data/field_def.h"
#include "platform/data/index_def.h"

namespace tarn {

struct TFieldDescriptor;

enum class TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };
enum class TIndexCompression : uint8_t {
    icNone = 0,
    icDuplicateByte = 1,
    icTrailingByte = 2,
    icFull = 3,
};

// The default size DataType gives a definition: ftString, ftFixedChar, ftWideString 20, ftBCD 4,
// ftBytes, ftVarBytes 16, ftArray 10, ftGuid 38, else 0.
int DefaultFieldSize(platform::TFieldType type);
// Raises "Invalid field size" (for `dataSet`, may be null) unless the low 16 bits of `size` fit
// the type: 1..512 for the string and byte types, 0..32 decimals for ftBCD, 0 for the others.
// Nothing for ftUnknown or a size of 0.
void CheckFieldSize(platform::TFieldType type, int size, const platform::TDataSet* dataSet);

class TTarnFieldDef : public platform::TNamedItem {
public:
    using platform::TNamedItem::TNamedItem;

    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int value) { FFieldNo = value; }
    int Size() const { return FSize; }
    // Stores, signals a change, then checks the size (the value stays stored when refused).
    void SetSize(int value);
    platform::TFieldType DataType() const { return FDataType; }
    // Stores and sets Size to the type's default size.
    void SetDataType(platform::TFieldType value);
    platform::TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(platform::TFieldAttributes value);
    bool Required() const { return FAttributes.Contains(platform::TFieldAttribute::faRequired); }
    void SetRequired(bool value);
    const std::u16string& DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(std::u16string value) { FDefaultValue = std::move(value); }
    const std::u16string& MinValue() const { return FMinValue; }
    void SetMinValue(std::u16string value) { FMinValue = std::move(value); }
    const std::u16string& MaxValue() const { return FMaxValue; }
    void SetMaxValue(std::u16string value) { FMaxValue = std::move(value); }
    const std::u16string& Description() const { return FDescription; }
    void SetDescription(std::u16string value) { FDescription = std::move(value); }
    TFieldCharCase CharCase() const { return FCharCase; }
    void SetCharCase(TFieldCharCase value) { FCharCase = value; }
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t value) { FCompression = value; }

    // From a platform definition: number, name, type, size and attributes; from another Tarn
    // definition also the four texts, CharCase and Compression.
    void Assign(const platform::TFieldDef& source);
    void Assign(const TTarnFieldDef& source);
    // Number, name, type, size, precision 0, attributes, not internally calculated.
    void AssignTo(platform::TFieldDef& target) const;

private:
    const platform::TDataSet* OwnerDataSet() const;

    int FFieldNo = 0;
    int FSize = 0;
    platform::TFieldType FDataType = platform::TFieldType::ftUnknown;
    platform::TFieldAttributes FAttributes;
    std::u16string FDefaultValue;
    std::u16string FMinValue;
    std::u16string FMaxValue;
    std::u16string FDescription;
    TFieldCharCase FCharCase = TFieldCharCase::fcNoChange;
    uint8_t FCompression = 0;
};

// The values of one field definition (the arguments of Add and of AddFieldDesc).
struct TTarnFieldDefValues {
    int FieldNo = 0;
    std::u16string Name{};
    platform::TFieldType DataType = platform::TFieldType::ftUnknown;
    int Size = 0;
    bool Required = false;
    std::u16string DefaultValue{};
    std::u16string MinValue{};
    std::u16string MaxValue{};
    std::u16string Description{};
    TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
    uint8_t Compression = 0;
};

class TTarnFieldDefs : public platform::TDefCollection {
public:
    explicit TTarnFieldDefs(platform::TDataSet* dataSet) : platform::TDefCollection(dataSet) {}

    TTarnFieldDef& Items(int index) const { return static_cast<TTarnFieldDef&>(*Item(index)); }
    TTarnFieldDef& AddFieldDef() { return static_cast<TTarnFieldDef&>(TCollection::Add()); }
    TTarnFieldDef& InsertFieldDef(int position) {
        return static_cast<TTarnFieldDef&>(TCollection::Insert(position));
    }
    // An empty name raises "Field name missing"; a refused value frees the new item again.
    // Field number 0 unless given.
    TTarnFieldDef& Add(const TTarnFieldDefValues& values);
    TTarnFieldDef& Insert(int position, const TTarnFieldDefValues& values);
    // "Field '%s' not found".
    TTarnFieldDef& Find(std::u16string_view name) const;
    // Refreshes the dataset's platform definitions, carrying the up-to-date mark both ways.
    void Update();

protected:
    std::unique_ptr<platform::TCollectionItem> CreateItem() override {
        return std::make_unique<TTarnFieldDef>(this);
    }

private:
    TTarnFieldDef& Fill(TTarnFieldDef& def, const TTarnFieldDefValues& values);
};

class TTarnIndexDef : public platform::TNamedItem {
public:
    using platform::TNamedItem::TNamedItem;

    // Empty while ixExpression is in Options.
    std::u16string Fields() const;
    // Removes ixExpression and stores the text.
    void SetFields(std::u16string value);
    const std::u16string& DescFields() const { return FDescFields; }
    // A non-empty new value also adds ixDescending.
    void SetDescFields(std::u16string value);
    platform::TIndexOptions Options() const { return FOptions; }
    // With ixDescending and no DescFields, DescFields := Fields.
    void SetOptions(platform::TIndexOptions value);
    TIndexCompression Compression() const { return FCompression; }
    void SetCompression(TIndexCompression value) { FCompression = value; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    void SetNoKeyStatistics(bool value) { FNoKeyStatistics = value; }
    // The name, or "<Primary>" for an unnamed primary index.
    std::u16string DisplayName() const override;

    // From a platform definition: name, fields, descending fields, options; Compression icNone,
    // NoKeyStatistics false. From another Tarn definition: all six.
    void Assign(const platform::TIndexDef& source);
    void Assign(const TTarnIndexDef& source);
    void AssignTo(platform::TIndexDef& target) const;

private:
    std::u16string FFields;
    std::u16string FDescFields;
    platform::TIndexOptions FOptions;
    TIndexCompression FCompression = TIndexCompression::icNone;
    bool FNoKeyStatistics = false;
};

class TTarnIndexDefs : public platform::TDefCollection {
public:
    explicit TTarnIndexDefs(platform::TDataSet* dataSet) : platform::TDefCollection(dataSet) {}

    TTarnIndexDef& Items(int index) const { return static_cast<TTarnIndexDef&>(*Item(index)); }
    TTarnIndexDef& AddIndexDef() { return static_cast<TTarnIndexDef&>(TCollection::Add()); }
    // "Duplicate index name '%s'" when the name is taken.
    TTarnIndexDef& Add(std::u16string_view name, std::u16string_view fields,
                       platform::TIndexOptions options, std::u16string_view descFields = {},
                       TIndexCompression compression = TIndexCompression::icNone,
                       bool noKeyStatistics = false);
    // "Index '%s' not found".
    TTarnIndexDef& Find(std::u16string_view name) const;
    // After a refresh: the first index (neither descending nor an expression; case-insensitive
    // when asked) whose Fields equal `fields`, else the first whose Fields begin with them
    // followed by ";" or the end; nullptr when none.
    TTarnIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive);
    // GetIndexForFields, or "No index for fields '%s'".
    TTarnIndexDef& FindIndexForFields(std::u16string_view fields);
    // Lets the owning dataset refresh the definitions (OnRefresh) and marks them up to date.
    void Update();
    std::function<void(TTarnIndexDefs&)> OnRefresh;

protected:
    std::unique_ptr<platform::TCollectionItem> CreateItem() override {
        return std::make_unique<TTarnIndexDef>(this);
    }
};

// The engine's data type and subtype of a platform field type, as tables store them (type 0
// for a type the engine has no counterpart of).
struct TEngineFieldType {
    uint8_t Type = 0;
    uint8_t SubType = 0;
    friend bool operator==(const TEngineFieldType&, const TEngineFieldType&) = default;
};
TEngineFieldType FieldTypeToEngineType(platform::TFieldType type);

// An engine field descriptor as definition values: number, name, required flag, the four
// texts, case and compression, and the field type and size of the engine type and subtype.
TTarnFieldDefValues FieldDescToDef(const TFieldDescriptor& descriptor);

}  // namespace tarn
