#pragma once
// `TWDBWordGenerator` and `TWDBWordGenerators`: a word generator replaces the engine's own
// splitting of text into index words with a module of kind 300 (wdb_module.h). The built-in
// "Default" generator (System, no module) leaves splitting to the engine. A generator opens a
// handle on its module on first use and keeps it until CloseModule or its end.
//
// Stored record, after the base record: ModuleName (string).
// SQL: CREATE WORD GENERATOR "name" CR LF MODULE "module" [CR LF DESCRIPTION '...'] (empty for
// a generator without module); DROP WORD GENERATOR "name".
// Text indexes that use a generator are its dependents through the configuration's databases.

#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_module.h"

namespace wrendb {

class TWDBWordGenerator : public TWDBConfigObject {
public:
    explicit TWDBWordGenerator(TWDBConfigObject* root) : TWDBConfigObject(root) {}
    // Closes the handle.
    ~TWDBWordGenerator() override;

    std::u16string GetObjectType() const override { return u"word generator"; }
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
    // Databases (their text indexes) that use this generator.
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void ReleaseDependents() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else the configuration's modules FindByName(ModuleName), 401 when missing.
    TWDBModule& GetModule();
    void SetModule(TWDBModule& module);
    void OpenModule();
    void CloseModule();
    // The next word from position (1-based, kept by the caller); an empty word ends the text.
    void NextWord(int32_t collation, std::u16string_view text, bool searchMode,
                  std::u16string& word, int32_t& position);

    const std::u16string& ModuleName() const noexcept { return FModule.Name(); }
    TWDBModuleHandle Handle() const noexcept { return FUse.Handle(); }

private:
    TWDBModuleReference FModule;
    TWDBModuleUse FUse;
};

class TWDBWordGenerators : public TWDBConfigObjects {
public:
    explicit TWDBWordGenerators(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"word generator"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBWordGenerator>(Root());
    }
    std::u16string GetSystemTableName() const override { return u"WordGenerators"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    void CloseAll();

    TWDBWordGenerator& Items(int32_t position) const {
        return static_cast<TWDBWordGenerator&>(GetItem(position));
    }
};

}  // namespace wrendb
