#pragma once
// `TWDBColumnDefinitions`: the building blocks CREATE TABLE and ALTER TABLE call to build or
// change a table's catalog object from the parse tree: columns (fill, add, alter, rename,
// drop), the constraints declared on a column, table constraints (add, alter, rename, drop),
// the index behind a key constraint, foreign-key references and LIKE's column copies.
//
// Node layouts are the table grammar's: a column node (kind 12) holds [type, compression,
// value clause, NOT NULL, constraint list, description, position, restart]; a constraint node
// (kind 15) [columns, referenced table, referenced columns, update action, delete action,
// error clause, description]. Primaries are evaluated with the evaluator given.
//
// While an ALTER TABLE works on a copy of the table, every step ORs bits into
// AlterationFlags (the `alteration::` set of wdb_table_maintenance.h), which the end of the
// alteration hands to the table rebuild.
//
// Ownership: the table is not owned; a new object not yet added to its collection is freed
// when its step fails. Errors: 401 for tables, columns and constraints that do not exist; the
// catalog objects refuse duplicates (400), system objects (200) and referenced objects (201).
// One session thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

class TWDBBaseTable;
class TWDBColumn;
class TWDBConstraint;
class TWDBExecutionDatabase;
class TWDBExprToken;
class TWDBIndex;
class TWDBLocalExprEvaluator;

// Alteration bits each step sets.
namespace alteration_step {
constexpr int32_t kAddColumn = 0x185;
constexpr int32_t kRenameColumn = 0x280;
constexpr int32_t kDropColumn = 0x485;
constexpr int32_t kCheckAdded = 0x22000;
constexpr int32_t kColumnKeyAdded = 0x6000;
constexpr int32_t kIndexCreated = 0x9;
constexpr int32_t kTableKeyAdded = 0x6009;
constexpr int32_t kInternalKeyReplaced = 0x10000;
constexpr int32_t kRenameConstraint = 0x42000;
constexpr int32_t kDropCheck = 0x82000;
constexpr int32_t kDropKey = 0x12009;
constexpr int32_t kDropPrimaryKey = 0x4000;
constexpr int32_t kMoveColumn = 0x85;
constexpr int32_t kRestartIdentity = 0x40;
}  // namespace alteration_step

class TWDBColumnDefinitions {
public:
    // inAlter: the table is ALTER TABLE's working copy. database resolves referenced tables
    // and LIKE sources (null: only the table itself can be referenced, LIKE is refused).
    TWDBColumnDefinitions(TWDBLocalExprEvaluator& evaluator, TWDBExecutionDatabase* database,
                          TWDBBaseTable& table, bool inAlter);

    int32_t AlterationFlags() const noexcept { return FFlags; }
    void SetAlterationFlags(int32_t flags) noexcept { FFlags = flags; }
    void AddAlterationFlags(int32_t flags) noexcept { FFlags |= flags; }

    // ---- Columns ----
    // Name, type, compression, value clause, NOT NULL (with its error), description.
    void FillColumn(TWDBColumn& column, TWDBExprToken& token);
    // A new column from its definition, at its AT position (counted from 1 after "__RowID":
    // below 1 counts as 1, beyond the end means last) or last, then its constraints.
    TWDBColumn& AddColumn(TWDBExprToken& token);
    // The column takes the new definition; the comparison's bits are added.
    void AlterColumn(TWDBColumn& column, TWDBExprToken& token);
    // token: the old name node, whose item 0 is the new name node.
    void RenameColumn(TWDBExprToken& token);
    void DropColumn(TWDBExprToken& token);
    void AddColumnConstraints(TWDBColumn& column, bool skipIndexes, TWDBExprToken& token);

    // ---- Table constraints ----
    TWDBConstraint& AddConstraint(TWDBExprToken& token);
    void FillConstraint(TWDBConstraint& constraint, TWDBExprToken& token);
    void FillConstraintIndex(TWDBConstraint& constraint, TWDBExprToken& token, TWDBIndex& index);
    void FillForeignKey(TWDBConstraint& constraint, TWDBExprToken& token);
    void AlterConstraint(TWDBConstraint& constraint, TWDBExprToken& token);
    void RenameConstraint(TWDBExprToken& token);
    void DropConstraint(TWDBExprToken& token);

    // ---- LIKE ----
    // token: the source table's name node, whose six items are the INCLUDING options.
    void CopyColumnsLike(TWDBExprToken& token);

    // The column's value of a primary node.
    int32_t IntegerOf(TWDBExprToken* node);
    std::u16string TextOf(TWDBExprToken* node);

private:
    // The index enforcing a key constraint, named after it, owned by it.
    TWDBIndex& AddConstraintIndex(TWDBConstraint& constraint, TWDBExprToken& token);
    void ApplyConstraintError(TWDBConstraint& constraint, TWDBExprToken* clause);
    // Binds the constraint's columns (or a column-level key's column) to the table's columns.
    void FillConstraintColumns(TWDBConstraint& constraint, TWDBExprToken* list);
    // Steps 1 and 2 of adding a column: the collation of a COLLATE item and the type copied
    // into the column node.
    void PrepareColumnType(TWDBExprToken& token);
    TWDBBaseTable& FindReferencedTable(const std::u16string& name);
    // In ALTER, the catalog's table the working copy was made from (null otherwise).
    TWDBBaseTable* StoredTable() const;

    TWDBLocalExprEvaluator* FEvaluator;
    TWDBExecutionDatabase* FDatabase;
    TWDBBaseTable* FTable;
    bool FInAlter;
    int32_t FFlags = 0;
};

}  // namespace wrendb
