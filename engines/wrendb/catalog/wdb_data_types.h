#pragma once
// The data types and collations that a configuration offers, as configuration objects, so that
// sessions can show them as the system information tables "DataTypes" and "Collations". Both
// lists are built in memory by the session that opens the configuration and are never stored.
//
// `TWDBDataTypeObject` is the configuration's data-type entry (the name TWDBDataType is the
// enumeration of type codes in engines/wrendb/foundation/wdb_data_type.h); `TWDBCollation` is
// a collation whose ID is its collation id (locale id plus option bits; 0 binary), set by its
// creator and kept on Add. Neither draws IDs from the configuration's counter. Collections own
// their items; one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/foundation/wdb_data_type.h"

namespace wrendb {

class TWDBDataTypeObject : public TWDBConfigObject {
public:
    explicit TWDBDataTypeObject(TWDBConfigObject* root) : TWDBConfigObject(root) {}

    std::u16string GetObjectType() const override { return u"data type"; }
    void AssignID() override {}

    // Storage size of the type in the configuration's character set (no length).
    int32_t GetDataSize() const;

    TWDBDataType DataType() const noexcept { return FDataType; }
    void SetDataType(TWDBDataType type) noexcept { FDataType = type; }
    // 0, 130 fixed, 140 GUID, 150 CLOB, or an interval qualifier.
    int32_t SubType() const noexcept { return FSubType; }
    void SetSubType(int32_t subType) noexcept { FSubType = subType; }

private:
    TWDBDataType FDataType = TWDBDataType::Unknown;
    int32_t FSubType = 0;
};

class TWDBCollation : public TWDBConfigObject {
public:
    explicit TWDBCollation(TWDBConfigObject* root) : TWDBConfigObject(root) {}

    std::u16string GetObjectType() const override { return u"collation"; }
    void AssignID() override {}
};

class TWDBDataTypes : public TWDBConfigObjects {
public:
    explicit TWDBDataTypes(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"data type"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBDataTypeObject>(Root());
    }
    bool IndexesNames() const override { return true; }
    std::u16string GetSystemTableName() const override { return u"DataTypes"; }
    // Name VARCHAR(40) CI, Description CLOB, BinarySize INTEGER; index Name.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBDataTypeObject& Items(int32_t position) const {
        return static_cast<TWDBDataTypeObject&>(GetItem(position));
    }
};

class TWDBCollations : public TWDBConfigObjects {
public:
    explicit TWDBCollations(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"collation"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBCollation>(Root());
    }
    // No duplicate check: the filler skips names already present.
    void CheckDuplicate(const TWDBConfigObject&) const override {}
    std::u16string GetSystemTableName() const override { return u"Collations"; }
    // Name VARCHAR(40) CI, Description CLOB; index Name.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBCollation& Items(int32_t position) const {
        return static_cast<TWDBCollation&>(GetItem(position));
    }
};

}  // namespace wrendb
