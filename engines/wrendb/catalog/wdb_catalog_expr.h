#pragma once
// `TWDBCatalogExpr` and its statement and routine descendants: the compiled SQL texts that
// catalog and configuration objects hold (CHECK conditions, column expressions, view queries,
// trigger conditions and bodies, routine and job texts).
//
// A catalog expression parses and regenerates its text through the parser and builder that the
// configuration owns (`TWDBConfig::Parser`, `TWDBConfig::Builder`); a column list built
// outside a catalog supplies its own (wdb_column.h). The name questions the validator asks are
// answered by the catalog the expression is being resolved in (Catalog, reset to HomeCatalog,
// the catalog of the object holding the text, at every parse and validation).
//
// Validation runs the configuration's validator (`TWDBConfig::Validater`), which asks this
// expression's hooks for every name: tables and columns of the catalog (a bound column node
// carries the column's position in its list as Number, and the column's type), collations of
// the configuration, stored functions and procedures of the schema (with the privileges of the
// expression's user). A derived table becomes a transient view of the catalog while the tree
// lives. The hooks that record references (ColumnReferenced, FunctionReferenced) fill the
// selections of the owning object.
//
// The routine texts (procedures, functions, jobs, scripts, trigger bodies) are stored, copied,
// compared, renamed and written, know their parse options and parse with the routine grammar
// of their kind (the stored definition: object word, name, header, body). A text's stored
// version is its owner's (the routines' and jobs' own classes say which).
//
// OwnerObject and the catalogs are not owned. One session at a time.

#include <cstdint>
#include <string>

#include "engines/wrendb/sql/wdb_compiled_expr.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBCatalog;
class TWDBConfig;
class TWDBConfigObject;
class TWDBExprBuilder;
class TWDBExprParser;
class TWDBExprValidater;
class TWDBUser;
class TWDBVirtualTable;

// Parse options of the catalog's texts.
constexpr uint32_t kCatalogExprOptions = 0x00000C00;
constexpr uint32_t kCatalogStatementOptions = 0x00000C40;
constexpr uint32_t kColumnExprOptions = 0x00080000;
constexpr uint32_t kProcedureBodyOptions = 0x01001000;
constexpr uint32_t kJobBodyOptions = 0x01000C90;
// Marks a body stored before version 2.04.
constexpr uint32_t kOldBodyOption = 0x80000000;

class TWDBCatalogExpr : public TWDBCompiledExpr {
public:
    // No text; Catalog and HomeCatalog empty. ownerObject is not owned (may be null).
    explicit TWDBCatalogExpr(TWDBConfigObject* ownerObject);
    // Frees the tree here, so that the release hooks reach this class.
    ~TWDBCatalogExpr() override;

    std::u16string GetExprType() const override { return u"expression"; }
    // ResetCatalog, then the parse entry of the class with ParseOptions through GetParser
    // (no tree when there is no parser).
    TWDBExprTokenPtr Parse() override;
    // ResetCatalog, then the validator with PrepareValidater's settings; a failure releases
    // the references taken and the references recorded before the error passes on.
    void Validate() override;
    void ReleaseReferences() override;
    // The default table's schema and name when the text has no FROM table of its own.
    std::u16string GetQuerySchemaName(const TWDBExprToken* token) const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    // Catalog look-ups; a missing object raises 700 at the node with the catalog's 401 text.
    void BindName(TWDBExprToken* node, uint8_t expectedKind) override;
    bool ColumnExists(TWDBExprToken* tableReference, TWDBExprToken* column) override;
    // SELECT * and INSERT without columns: one bound column reference per non-Internal column
    // of the table (or per visible select column of a derived table).
    void ExpandAllColumns(TWDBExprToken* query, TWDBExprToken* tableReference, int32_t& position,
                          TWDBExprToken* column) override;
    void ExpandTableColumns(TWDBExprToken* table, TWDBExprToken* columnList) override;
    bool HasTextIndex(TWDBExprToken* column) override;
    // The type of a stored routine's parameter (default schema); null when there is none.
    TWDBExprTokenPtr GetFunctionParam(const std::u16string& routineName, int32_t index) override;
    TWDBExprTokenPtr GetProcedureParam(const std::u16string& routineName, int32_t index) override;
    // A derived table's transient view is released (the catalog's ReleaseDerivedTable), when
    // the validation gives its references back or the tree is freed.
    void EndDatabaseReference(TWDBExprToken* token) override;
    void ReleaseToken(TWDBExprToken* token) override;
    // The base behaviour, then OwnerObject.SetModified(true).
    void Invalidate() override;
    // The builder's one-line text of token (the root when null); empty without builder.
    std::u16string BuildText(const TWDBExprToken* token, bool planMode, bool showParamValues,
                             bool withStatistics) const override;

    // The table whose columns unqualified names denote; none here.
    virtual TWDBBaseTable* GetDefaultTable() const { return nullptr; }
    virtual uint32_t ParseOptions() const { return kCatalogExprOptions; }
    // The configuration's parser and builder (null without configuration).
    virtual TWDBExprParser* GetParser() const;
    virtual TWDBExprBuilder* GetBuilder() const;
    virtual TWDBExprValidater* GetValidater() const;
    // Expected result type (none here) and mode of the validation.
    virtual void PrepareValidater(TWDBExprValidater& validater);
    // The table or view a column node names: its FROM table, its qualifier, or the default
    // table (401 when missing).
    TWDBVirtualTable& ResolveColumnTable(const TWDBExprToken& node) const;
    // The parse entry for the bound parser; ParseExpression here.
    virtual TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser);

    // Sets both HomeCatalog and Catalog.
    void SetCatalog(TWDBCatalog* catalog) noexcept {
        FHomeCatalog = catalog;
        FCatalog = catalog;
    }
    void ResetCatalog() noexcept { FCatalog = FHomeCatalog; }
    TWDBCatalog* Catalog() const noexcept { return FCatalog; }
    TWDBCatalog* HomeCatalog() const noexcept { return FHomeCatalog; }
    TWDBConfigObject* OwnerObject() const noexcept { return FOwnerObject; }
    TWDBConfig* Config() const;
    // The user whose privileges govern name lookups (empty: no check).
    const std::u16string& User() const noexcept { return FUser; }
    void SetUser(std::u16string user) { FUser = std::move(user); }
    // That user of the configuration (null for no check; 401 for an unknown user). An
    // expression without an owning object (a database's statement or script) takes the
    // configuration of its catalog; there an administrator or a user the configuration does
    // not know means no check.
    TWDBUser* LookupUser() const;
    // The stored function a call of one names (function call of kind 108), or the stored
    // procedure a procedure call names, in the schema of the call; null for anything else or
    // a routine that does not exist. For the reference hooks that record what a text calls.
    TWDBConfigObject* CalledRoutine(const TWDBExprToken* token) const;

protected:
    // The builder's one-line text of token (the root when null), as a statement or not.
    std::u16string BuildWith(const TWDBExprToken* token, bool planMode, bool showParamValues,
                             bool withStatistics, bool statement) const;

private:
    TWDBCatalog* FCatalog = nullptr;
    TWDBCatalog* FHomeCatalog = nullptr;
    TWDBConfigObject* FOwnerObject;
    std::u16string FUser;
};

class TWDBCatalogStatement : public TWDBCatalogExpr {
public:
    using TWDBCatalogExpr::TWDBCatalogExpr;
    std::u16string GetExprType() const override { return u"statement"; }
    uint32_t ParseOptions() const override { return kCatalogStatementOptions; }
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
    std::u16string BuildText(const TWDBExprToken* token, bool planMode, bool showParamValues,
                             bool withStatistics) const override;
    // In CREATE and ALTER TRIGGER, names outside a query belong to the trigger's table, and
    // OldRow.c / NewRow.c bind to the trigger's row identifiers as its event allows (INSERT:
    // NewRow only; DELETE: OldRow only; the others both).
    std::u16string GetQuerySchemaName(const TWDBExprToken* token) const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    void ResolveRowAlias(TWDBExprToken* token) override;

private:
    // The trigger's table token when the root is CREATE or ALTER TRIGGER, else null.
    const TWDBExprToken* TriggerTable() const;
};

// The stored text of a routine: the word PROCEDURE, FUNCTION, JOB or TRIGGER, the name, the
// rest of the header, then the body.
class TWDBCatalogRoutine : public TWDBCatalogStatement {
public:
    using TWDBCatalogStatement::TWDBCatalogStatement;
    std::u16string GetExprType() const override { return u"routine"; }
    // The procedure-body options, with the old-body bit for a text stored before 2.04.
    uint32_t ParseOptions() const override;
    // The version the owner's text was stored with: the owner's catalog version here.
    virtual int64_t StoredVersion() const;
    // The procedure grammar (the kinds below choose theirs).
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
    // Replaces the second SQL word of the text (the name) by newName, in double quotes when the
    // old name was quoted, keeping the rest; uncompiles.
    void RenameRoutine(const std::u16string& newName);
};

// The texts of stored procedures and functions (their owners are the schema's routines).
class TWDBUserRoutine : public TWDBCatalogRoutine {
public:
    using TWDBCatalogRoutine::TWDBCatalogRoutine;
};

class TWDBProcedureRoutine : public TWDBUserRoutine {
public:
    using TWDBUserRoutine::TWDBUserRoutine;
    // "<owner> procedure".
    std::u16string GetExprType() const override;
};

class TWDBFunctionRoutine : public TWDBUserRoutine {
public:
    using TWDBUserRoutine::TWDBUserRoutine;
    // "<owner> function".
    std::u16string GetExprType() const override;
    // The function-body options: the procedure options without bit 12.
    uint32_t ParseOptions() const override;
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
};

// The texts of jobs and scripts of the configuration.
class TWDBConfigRoutine : public TWDBCatalogRoutine {
public:
    using TWDBCatalogRoutine::TWDBCatalogRoutine;
    // The job-body options, with the old-body bit for a text stored before 2.04.
    uint32_t ParseOptions() const override;
};

class TWDBJobRoutine : public TWDBConfigRoutine {
public:
    using TWDBConfigRoutine::TWDBConfigRoutine;
    // "<owner> job".
    std::u16string GetExprType() const override;
    // The job's StoredVersion (wdb_job.cpp).
    int64_t StoredVersion() const override;
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
};

class TWDBScriptRoutine : public TWDBConfigRoutine {
public:
    using TWDBConfigRoutine::TWDBConfigRoutine;
    std::u16string GetExprType() const override { return u"script"; }
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
};

}  // namespace wrendb
