#pragma once
// `TWDBColumn` and `TWDBColumns`: the definition of one column of a table, view, query result
// or system table, and the ordered column list of a table, which lays out the row buffer and
// keeps the selections of the columns that need special treatment. The column expressions
// (`TWDBGeneratedColumnExpr`, `TWDBComputedColumnExpr`, `TWDBDefaultColumnExpr`) are the
// catalog expressions a column owns; they record which columns and functions their text names.
//
// Uses wdb_catalog_object.h (identity, catalog), wdb_catalog_expr.h (expressions) and the
// foundation's data-type rules. Used by tables (wdb_table.h), indexes, constraints, triggers
// and the storage layer, which reads RowOffset, RowSize and the selections directly.
//
// Row layout (UpdateRowLayout): a 17-byte row header, then each stored column at RowOffset:
// one null-flag byte and Size bytes (BLOB/CLOB: the flag and an 8-byte in-row part). A
// computed column takes the offset of the next stored column and no room.
//
// Stored record, after the base record (V = the owning list's version, raw fixed point):
//   ITEM                        FORM      WHEN
//   DataType                    int32
//   TypeQualifier               int32
//   Length                      int32
//   Size                        int32
//   Scale                       int32
//   Collation                   int32
//   NotNull                     bool
//   NotNullErrorCode            int32     V >= 20400
//   NotNullErrorMessage         string    V >= 20400
//   Generated                   bool      V > 10000
//   generated expression text   string    V > 10000 and Generated
//   Identity                    bool
//   GeneratedByDefault          bool
//   IdentitySeed                int32
//   IdentityIncrement           int32
//   Computed                    bool
//   computed expression text    string    Computed
//   HasDefault                  bool
//   default expression text     string    HasDefault
//   BlobCompression             int32
//   Origin                      string
//   OriginInUnique              bool      V >= 10700
//   OriginInPrimaryKey          bool      V >= 10700
// Short form: the base short form, DataType, TypeQualifier, Length, Size, Scale (int32),
// Identity, Computed (bool), BlobCompression (int32).
//
// Errors: validation failures are metadata errors (100) naming the column and its table; the
// 2049th column raises 405. Expressions raise 700 (parser). One session at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/foundation/wdb_data_type.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBColumn;
class TWDBColumns;

// Restructure flags an altered column contributes (the ALTER TABLE execution reads them).
constexpr int32_t kAlterColumnKept = 0x280;
constexpr int32_t kAlterColumnRewritten = 0x285;
constexpr int32_t kAlterBlobCompression = 0x5;
constexpr int32_t kAlterCheckRows = 0x42000;
constexpr int32_t kAlterKeyConstraint = 0xA009;
constexpr int32_t kAlterIndexRebuild = 0x809;

constexpr int32_t kRowHeaderSize = 17;
constexpr int32_t kMaxColumnLength = 1024;
constexpr int32_t kMaxColumns = 2048;
// The internal row-ID column every table has first.
inline constexpr std::u16string_view kRowIDColumnName = u"__RowID";

// The expressions a column owns; OwnerObject is the column.
class TWDBColumnExpr : public TWDBCatalogExpr {
public:
    explicit TWDBColumnExpr(TWDBColumn& column);

    std::u16string GetExprType() const override;
    uint32_t ParseOptions() const override { return kColumnExprOptions; }
    // Outside a catalog the owning list's parser and builder.
    TWDBExprParser* GetParser() const override;
    TWDBExprBuilder* GetBuilder() const override;
    TWDBExprValidater* GetValidater() const override;
    // The column's data type and qualifier are expected.
    void PrepareValidater(TWDBExprValidater& validater) override;
    // The table that owns the column's list.
    TWDBBaseTable* GetDefaultTable() const override;
    // Outside a catalog: "Default" and no table.
    std::u16string GetQuerySchemaName(const TWDBExprToken* token) const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    // True outside a catalog.
    bool AllowsTableQualifier() const override;
    // Outside a catalog: binds column names to the columns of the same list (401 as 700).
    void BindName(TWDBExprToken* node, uint8_t expectedKind) override;
    void ColumnReferenced(TWDBExprToken* token) override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

    TWDBColumn& Column() const noexcept { return FColumn; }

protected:
    // The column's selections this kind fills.
    virtual TWDBSelectedColumns* ColumnSelection() const;
    virtual TWDBSelectedFunctions* FunctionSelection() const;
    // The kind text after the column's name.
    virtual std::u16string KindText() const { return u"column expression"; }

private:
    TWDBColumn& FColumn;
};

class TWDBGeneratedColumnExpr : public TWDBColumnExpr {
public:
    using TWDBColumnExpr::TWDBColumnExpr;
    uint32_t ParseOptions() const override { return 0; }
    // Generated expressions always use the configuration's parser.
    TWDBExprParser* GetParser() const override { return TWDBCatalogExpr::GetParser(); }

protected:
    std::u16string KindText() const override { return u"generated column expression"; }
};

class TWDBComputedColumnExpr : public TWDBColumnExpr {
public:
    using TWDBColumnExpr::TWDBColumnExpr;

protected:
    std::u16string KindText() const override { return u"computed column expression"; }
};

class TWDBDefaultColumnExpr : public TWDBColumnExpr {
public:
    using TWDBColumnExpr::TWDBColumnExpr;
    uint32_t ParseOptions() const override { return 0; }
    // Only inside a catalog: outside one the parse yields no tree.
    TWDBExprParser* GetParser() const override;
    void AfterUncompile() override;

protected:
    TWDBSelectedColumns* ColumnSelection() const override;
    TWDBSelectedFunctions* FunctionSelection() const override;
    std::u16string KindText() const override { return u"column default expression"; }
};

class TWDBColumn : public TWDBCatalogObject {
public:
    explicit TWDBColumn(TWDBCatalog* catalog);
    ~TWDBColumn() override;

    // ---- Overrides ----
    int32_t GetCharacterSet() const override;
    int64_t GetVersion() const override;
    std::u16string GetObjectType() const override { return u"column"; }
    void SetInternal(bool value) override;
    void SetReadOnly(bool value) override;
    // 200 also for a column named "__RowID" (any case).
    void CheckNotSystem() const override;
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // ---- Validation errors (100) ----
    [[noreturn]] virtual void RaiseInvalidDataType() const;
    [[noreturn]] virtual void RaiseSizeBelowMinimum() const;
    [[noreturn]] virtual void RaiseSizeAboveMaximum() const;
    [[noreturn]] virtual void RaiseScaleBelowMinimum() const;
    [[noreturn]] virtual void RaiseScaleAboveMaximum() const;
    [[noreturn]] virtual void RaiseInvalidIdentityType() const;
    [[noreturn]] virtual void RaiseIdentityDefault() const;
    [[noreturn]] virtual void RaiseNotIdentity() const;
    [[noreturn]] virtual void RaiseInvalidCompression() const;
    [[noreturn]] virtual void RaiseIdentityGenerated() const;
    [[noreturn]] virtual void RaiseGeneratedDefault() const;

    // ---- Setters (each marks modified when the value changes) ----
    void SetDataType(int32_t code);
    void SetTypeQualifier(int32_t qualifier);
    void SetLength(int32_t length);
    void SetScale(int32_t scale);
    // Then the owning base table's constraint indexes follow the collation.
    void SetCollation(int32_t id);
    void SetCaseInsensitive(bool on);
    void SetNotNull(bool value);
    void SetNotNullErrorCode(int32_t code);
    void SetNotNullErrorMessage(std::u16string_view text);
    void SetIdentity(bool value);
    void SetGeneratedByDefault(bool value);
    void SetIdentitySeed(int32_t value);
    void SetIdentityIncrement(int32_t value);
    void SetBlobCompression(int32_t value);
    // On: Computed off, the expression and the reference selections made, ReadOnly set.
    void SetGenerated(bool on);
    void SetComputed(bool on);
    void SetHasDefault(bool on);
    void SetOrigin(std::u16string_view name);
    // 100 (RaiseNotIdentity) for a column that is not an identity column.
    void SetRestartIdentity(bool on);
    void SetBasePosition(int32_t position) noexcept { FBasePosition = position; }
    void SetSourcePosition(int32_t position) noexcept { FSourcePosition = position; }
    void SetRowOffset(int32_t offset) noexcept { FRowOffset = offset; }
    void SetCallsFunctions(bool value) noexcept { FCallsFunctions = value; }

    // ---- Sizes ----
    // 9 for BLOB/CLOB, else Size + 1.
    int32_t GetRowDataSize() const noexcept;
    // Size + 1.
    int32_t GetKeySize() const noexcept { return FInfo.Size + 1; }

    // Follows Origin to the column that holds the data (this column when it has none).
    TWDBColumn& ResolveOriginColumn();
    // Sets OriginInPrimaryKey or OriginInUnique from the first primary key or unique
    // constraint of the origin's base table that holds the origin column.
    void ResolveOriginKeys();
    // The change set of this new definition against old (restructure flags); marks dependent
    // constraints and indexes for rebuilding.
    int32_t CompareForAlter(TWDBColumn& old);
    std::u16string GetDefinitionSQL(bool withDescription);

    // ---- Properties ----
    int32_t RowOffset() const noexcept { return FRowOffset; }
    int32_t DataType() const noexcept {
        return FInfo.DataType == TWDBDataType::Unknown ? 0 : static_cast<int32_t>(FInfo.DataType);
    }
    TWDBDataType Type() const noexcept { return FInfo.DataType; }
    int32_t TypeQualifier() const noexcept { return FInfo.SubType; }
    int32_t Length() const noexcept { return FInfo.Length; }
    int32_t Size() const noexcept { return FInfo.Size; }
    int32_t Scale() const noexcept { return FInfo.Scale; }
    int32_t Collation() const noexcept { return FInfo.Collation; }
    bool NotNull() const noexcept { return FNotNull; }
    int32_t NotNullErrorCode() const noexcept { return FNotNullErrorCode; }
    const std::u16string& NotNullErrorMessage() const noexcept { return FNotNullErrorMessage; }
    bool Generated() const noexcept { return FGenerated; }
    TWDBGeneratedColumnExpr* GeneratedExpr() const noexcept { return FGeneratedExpr.get(); }
    bool Identity() const noexcept { return FIdentity; }
    bool GeneratedByDefault() const noexcept { return FGeneratedByDefault; }
    int32_t IdentitySeed() const noexcept { return FIdentitySeed; }
    int32_t IdentityIncrement() const noexcept { return FIdentityIncrement; }
    bool Computed() const noexcept { return FComputed; }
    TWDBComputedColumnExpr* ComputedExpr() const noexcept { return FComputedExpr.get(); }
    TWDBSelectedColumns* ReferencedColumns() const noexcept { return FReferencedColumns.get(); }
    // Created on first use.
    TWDBSelectedColumns& DependentColumns();
    TWDBSelectedColumns* DependentColumnList() const noexcept { return FDependentColumns.get(); }
    bool CallsFunctions() const noexcept { return FCallsFunctions; }
    TWDBSelectedFunctions* ReferencedFunctions() const noexcept {
        return FReferencedFunctions.get();
    }
    bool HasDefault() const noexcept { return FHasDefault; }
    TWDBDefaultColumnExpr* DefaultExpr() const noexcept { return FDefaultExpr.get(); }
    TWDBSelectedColumns* DefaultColumns() const noexcept { return FDefaultColumns.get(); }
    TWDBSelectedFunctions* DefaultFunctions() const noexcept { return FDefaultFunctions.get(); }
    int32_t BlobCompression() const noexcept { return FBlobCompression; }
    const std::u16string& Origin() const noexcept { return FOrigin; }
    bool OriginInUnique() const noexcept { return FOriginInUnique; }
    bool OriginInPrimaryKey() const noexcept { return FOriginInPrimaryKey; }
    void SetOriginKeys(bool inUnique, bool inPrimaryKey) noexcept {
        if (FOriginInUnique != inUnique || FOriginInPrimaryKey != inPrimaryKey) {
            FOriginInUnique = inUnique;
            FOriginInPrimaryKey = inPrimaryKey;
            NoteChange();
        }
    }
    int32_t BasePosition() const noexcept { return FBasePosition; }
    int32_t SourcePosition() const noexcept { return FSourcePosition; }
    bool RestartIdentity() const noexcept { return FRestartIdentity; }
    bool IsCharacter() const noexcept { return FInfo.DataType == TWDBDataType::Char; }
    bool IsClob() const noexcept {
        return FInfo.DataType == TWDBDataType::Blob && FInfo.SubType == kSubTypeCharBlob;
    }
    // Empties the selections that name other columns (dependent, referenced, default).
    void ForgetColumnReferences();
    // The list holding the column (null when detached).
    TWDBColumns* Columns() const;
    // The base table that owns the column's list (null for other owners).
    TWDBBaseTable* OwnerTable() const;

private:
    void MakeReferenceSelections();
    void FreeReferenceSelections();
    void RefreshOwnerTable();
    // Raises 100 with the slot's text.
    [[noreturn]] void RaiseColumnError(std::u16string_view text) const;

    int32_t FRowOffset = 0;
    TWDBTypeInfo FInfo;
    bool FNotNull = false;
    int32_t FNotNullErrorCode = 0;
    std::u16string FNotNullErrorMessage;
    bool FGenerated = false;
    std::unique_ptr<TWDBGeneratedColumnExpr> FGeneratedExpr;
    bool FIdentity = false;
    bool FGeneratedByDefault = false;
    int32_t FIdentitySeed = 0;
    int32_t FIdentityIncrement = 1;
    bool FComputed = false;
    std::unique_ptr<TWDBComputedColumnExpr> FComputedExpr;
    std::unique_ptr<TWDBSelectedColumns> FReferencedColumns;
    std::unique_ptr<TWDBSelectedColumns> FDependentColumns;
    bool FCallsFunctions = false;
    std::unique_ptr<TWDBSelectedFunctions> FReferencedFunctions;
    bool FHasDefault = false;
    std::unique_ptr<TWDBDefaultColumnExpr> FDefaultExpr;
    std::unique_ptr<TWDBSelectedColumns> FDefaultColumns;
    std::unique_ptr<TWDBSelectedFunctions> FDefaultFunctions;
    int32_t FBlobCompression = 0;
    std::u16string FOrigin;
    bool FOriginInUnique = false;
    bool FOriginInPrimaryKey = false;
    int32_t FBasePosition = 0;
    int32_t FSourcePosition = 0;
    bool FRestartIdentity = false;
    std::u16string FAlterSQL;
};

class TWDBColumns : public TWDBCatalogObjects {
public:
    explicit TWDBColumns(TWDBCatalog* catalog);
    ~TWDBColumns() override;

    std::u16string GetObjectType() const override { return u"column"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    int32_t GetMaxCount() const override { return kMaxColumns; }
    std::u16string GetSystemTableName() const override { return u"TableColumns"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    // The list's Validate, then the row layout.
    void Validate() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // The list's Prepare, then the column dependencies.
    void Prepare() override;
    // A column that left the list is no longer named by the others' selections.
    void ItemsChanged() override;

    TWDBColumn& Items(int32_t position) const {
        return static_cast<TWDBColumn&>(GetItem(position));
    }
    TWDBColumn* FindColumn(std::u16string_view name) const {
        return static_cast<TWDBColumn*>(FindByName(name, false));
    }

    // Offsets and RowSize (header comment) and the six selections.
    void UpdateRowLayout();
    // DependentColumns of every column from the generated and computed columns' references.
    void UpdateColumnDependencies();

    int32_t RowSize() const noexcept { return FRowSize; }
    bool HasBlobColumns() const { return Has(FBlobColumns); }
    bool HasNotNullColumns() const { return Has(FNotNullColumns); }
    bool HasGeneratedColumns() const { return Has(FGeneratedColumns); }
    bool HasIdentityColumns() const { return Has(FIdentityColumns); }
    bool HasComputedColumns() const { return Has(FComputedColumns); }
    bool HasDefaultColumns() const { return Has(FDefaultColumns); }
    TWDBSelectedColumns& GetBlobColumns() { return Get(FBlobColumns); }
    TWDBSelectedColumns& GetNotNullColumns() { return Get(FNotNullColumns); }
    TWDBSelectedColumns& GetGeneratedColumns() { return Get(FGeneratedColumns); }
    TWDBSelectedColumns& GetIdentityColumns() { return Get(FIdentityColumns); }
    TWDBSelectedColumns& GetComputedColumns() { return Get(FComputedColumns); }
    TWDBSelectedColumns& GetDefaultColumns() { return Get(FDefaultColumns); }

    // For a list outside a catalog: the parser, builder and validator its column expressions use
    // (not owned; the creator keeps them alive).
    void SetParser(TWDBExprParser* parser) noexcept { FParser = parser; }
    void SetBuilder(TWDBExprBuilder* builder) noexcept { FBuilder = builder; }
    void SetValidater(TWDBExprValidater* validater) noexcept { FValidater = validater; }
    TWDBExprParser* Parser() const noexcept { return FParser; }
    TWDBExprBuilder* Builder() const noexcept { return FBuilder; }
    TWDBExprValidater* Validater() const noexcept { return FValidater; }

private:
    static bool Has(const std::unique_ptr<TWDBSelectedColumns>& list) {
        return list && list->Count() > 0;
    }
    TWDBSelectedColumns& Get(std::unique_ptr<TWDBSelectedColumns>& list);

    std::unique_ptr<TWDBSelectedColumns> FBlobColumns;
    std::unique_ptr<TWDBSelectedColumns> FNotNullColumns;
    std::unique_ptr<TWDBSelectedColumns> FGeneratedColumns;
    std::unique_ptr<TWDBSelectedColumns> FIdentityColumns;
    std::unique_ptr<TWDBSelectedColumns> FComputedColumns;
    std::unique_ptr<TWDBSelectedColumns> FDefaultColumns;
    int32_t FRowSize = kRowHeaderSize;
    TWDBExprParser* FParser = nullptr;
    TWDBExprBuilder* FBuilder = nullptr;
    TWDBExprValidater* FValidater = nullptr;
};

}  // namespace wrendb
