#pragma once
// `TWDBTextFilter` and `TWDBTextFilters`: a text filter turns a text of a given filter type
// (a document format kept in a BLOB, say) into plain text through a module of kind 200
// (wdb_module.h) before a text index takes words from it. The filter opens a handle on its
// module on first use and keeps it (and one use of the module) until CloseModule or its end.
//
// Stored record, after the base record: FilterType (string), ModuleName (string).
// SQL: CREATE TEXT FILTER "name" CR LF TYPE 'type' CR LF MODULE "module" [CR LF DESCRIPTION
// '...']; DROP TEXT FILTER "name".
// Two filters are duplicates only when both their names and their types are equal.
// Errors: those of the module (202); a missing module is 401.

#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_module.h"

namespace wrendb {

class TWDBTextFilter : public TWDBConfigObject {
public:
    explicit TWDBTextFilter(TWDBConfigObject* root) : TWDBConfigObject(root) {}
    // Closes the handle.
    ~TWDBTextFilter() override;

    std::u16string GetObjectType() const override { return u"text filter"; }
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    // Forgets the cached module when it is the dropped one.
    void ReleaseReference(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else the configuration's modules FindByName(ModuleName), 401 when missing.
    TWDBModule& GetModule();
    void SetModule(TWDBModule& module);
    // Stores type when it differs ignoring case.
    void SetFilterType(std::u16string_view type);
    void OpenModule();
    void CloseModule();
    // OpenModule, then the module's filter; output receives the plain text.
    void FilterText(std::u16string_view filterType, std::u16string_view text,
                    std::u16string& output);

    const std::u16string& FilterType() const noexcept { return FFilterType; }
    const std::u16string& ModuleName() const noexcept { return FModule.Name(); }
    TWDBModuleHandle Handle() const noexcept { return FUse.Handle(); }

private:
    std::u16string FFilterType;
    TWDBModuleReference FModule;
    TWDBModuleUse FUse;
};

class TWDBTextFilters : public TWDBConfigObjects {
public:
    explicit TWDBTextFilters(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"text filter"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBTextFilter>(Root());
    }
    // Equal names and equal filter types (ignoring case).
    bool IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const override;
    std::u16string GetSystemTableName() const override { return u"TextFilters"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    // The first filter of that type (ignoring case), or nullptr.
    TWDBTextFilter* FindByFilterType(std::u16string_view type) const;
    void CloseAll();

    TWDBTextFilter& Items(int32_t position) const {
        return static_cast<TWDBTextFilter&>(GetItem(position));
    }
};

}  // namespace wrendb
