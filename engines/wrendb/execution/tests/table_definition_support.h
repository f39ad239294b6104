#pragma once
// Table definitions for the execution tests and benchmark: indexes, key constraints and
// foreign keys added to a catalog table the way the catalog layer builds them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"

namespace wrendb::testing {

// A computed column of the type (and length, for a text) whose value is the expression text.
inline TWDBColumn& AddComputedColumn(TWDBBaseTable& table, std::u16string_view name,
                                     TWDBDataType type, std::u16string_view expression,
                                     int32_t length = 0) {
    std::unique_ptr<TWDBConfigObject> item = table.Columns().NewItem();
    auto& column = static_cast<TWDBColumn&>(*item);
    column.SetName(name);
    column.SetDataType(static_cast<int32_t>(type));
    column.SetLength(length);
    column.SetComputed(true);
    column.ComputedExpr()->SetText(std::u16string(expression));
    table.Columns().Add(std::move(item));
    return column;
}

// An index of the type over one column, validated.
inline TWDBIndex& AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                           std::u16string_view column, bool descending = false) {
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& index = static_cast<TWDBIndex&>(*item);
    index.SetName(name);
    index.SetType(type);
    index.Columns().AddColumn(*table.Columns().FindColumn(column), descending);
    auto& added = static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
    added.Validate();
    return added;
}

// A primary-key or unique constraint over one column, enforced by index.
inline TWDBConstraint& AddKey(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                              TWDBIndex& index, std::u16string_view column) {
    std::unique_ptr<TWDBConfigObject> item = table.Constraints().NewItem();
    auto& key = static_cast<TWDBConstraint&>(*item);
    key.SetName(name);
    key.SetConstraintType(type);
    key.Columns()->AddColumn(*table.Columns().FindColumn(column));
    key.SetEnforcingIndex(index);
    return static_cast<TWDBConstraint&>(table.Constraints().Add(std::move(item)));
}

// The foreign key "fk" of child's column to parent's key, with its index and the key's entry
// for it.
inline TWDBConstraint& AddForeignKey(TWDBBaseTable& child, std::u16string_view column,
                                     TWDBBaseTable& parent, TWDBConstraint& key) {
    TWDBIndex& index = AddIndex(child, u"FKIndex", kIndexForeignKey, column);
    std::unique_ptr<TWDBConfigObject> item = child.Constraints().NewItem();
    auto& foreignKey = static_cast<TWDBConstraint&>(*item);
    foreignKey.SetName(u"fk");
    foreignKey.SetConstraintType(kConstraintForeignKey);
    foreignKey.Columns()->AddColumn(*child.Columns().FindColumn(column));
    foreignKey.SetTargetTable(parent);
    foreignKey.TargetColumns()->AddColumn(key.Columns()->Items(0).GetColumn());
    foreignKey.SetTargetConstraint(key);
    foreignKey.SetEnforcingIndex(index);
    auto& added = static_cast<TWDBConstraint&>(child.Constraints().Add(std::move(item)));
    std::unique_ptr<TWDBConfigObject> source = key.SourceConstraints()->NewItem();
    auto& entry = static_cast<TWDBSourceConstraint&>(*source);
    entry.SetTable(child);
    entry.SetConstraint(added);
    key.SourceConstraints()->Add(std::move(source));
    return added;
}

}  // namespace wrendb::testing
