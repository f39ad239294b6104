#include "engines/wrendb/catalog/wdb_word_generator.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

TWDBWordGenerator::~TWDBWordGenerator() {
    try {
        CloseModule();
    } catch (...) {
        // Destructors never throw; the module's error is dropped with the generator.
    }
}

void TWDBWordGenerator::ClearDependencies() {
    TWDBConfigObject::ClearDependencies();
    FModule = nullptr;
}

void TWDBWordGenerator::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* generator = dynamic_cast<const TWDBWordGenerator*>(&source)) {
        FModuleName = generator->FModuleName;
    }
}

bool TWDBWordGenerator::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* generator = dynamic_cast<const TWDBWordGenerator*>(&other);
    return generator != nullptr && TWDBConfigObject::IsEqual(other, compareIDs) &&
           EqualTextNoCase(FModuleName, generator->FModuleName);
}

int64_t TWDBWordGenerator::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FModuleName.size());
}

void TWDBWordGenerator::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    if (!shortForm) {
        stream.WriteString(FModuleName);
    }
}

void TWDBWordGenerator::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    stream.ReadString(FModuleName);
}

void TWDBWordGenerator::AddDependentsTo(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBModule*>(&obj) != nullptr && !FModuleName.empty() &&
        EqualTextNoCase(obj.GetName(), FModuleName)) {
        obj.GetDependencies().AddReference(*this);
    }
}

void TWDBWordGenerator::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (dynamic_cast<TWDBModule*>(&obj) != nullptr && !FModuleName.empty() &&
        EqualTextNoCase(obj.GetName(), FModuleName)) {
        FModuleName = std::u16string(newName);
        SetModified(true);
    }
}

void TWDBWordGenerator::BuildDependencies() {
    if (TWDBConfig* config = GetConfig()) {
        config->Databases().AddDependentsTo(*this);
    }
}

void TWDBWordGenerator::RenameDependents(std::u16string_view newName) {
    if (TWDBConfig* config = GetConfig()) {
        config->Databases().RenameReference(*this, newName);
    }
}

void TWDBWordGenerator::ReleaseDependents() {
    if (TWDBConfig* config = GetConfig()) {
        config->Databases().ReleaseReference(*this);
    }
}

void TWDBWordGenerator::ReleaseReference(TWDBConfigObject& obj) {
    if (&obj == FModule) {
        FModule = nullptr;
    }
}

std::u16string TWDBWordGenerator::GetCreateSQL(bool, bool) {
    if (FModuleName.empty()) {
        return {};
    }
    std::u16string sql = u"CREATE WORD GENERATOR " + QuoteString(GetName(), u'"') + u"\r\nMODULE " +
                         QuoteString(FModuleName, u'"');
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBWordGenerator::GetDropSQL(bool, bool) {
    return u"DROP WORD GENERATOR " + QuoteString(GetName(), u'"');
}

TWDBModule& TWDBWordGenerator::GetModule() {
    if (FModule == nullptr) {
        TWDBConfig* config = GetConfig();
        if (config == nullptr) {
            RaiseMetadataError(u"The word generator belongs to no configuration");
        }
        FModule = static_cast<TWDBModule*>(config->Modules().FindByName(FModuleName, true));
    }
    return *FModule;
}

void TWDBWordGenerator::SetModule(TWDBModule& module) {
    FModule = &module;
    if (FModuleName != module.GetName()) {
        FModuleName = module.GetName();
        SetModified(true);
    }
}

void TWDBWordGenerator::OpenModule() {
    FUse.Open(GetModule(), kModuleKindWordGenerator);
}

void TWDBWordGenerator::CloseModule() {
    FUse.Close();
}

void TWDBWordGenerator::NextWord(int32_t collation, std::u16string_view text, bool searchMode,
                                 std::u16string& word, int32_t& position) {
    OpenModule();
    FUse.Module()->CallWordGenerator(FUse.Handle(), collation, text, position, word, searchMode);
}

void TWDBWordGenerators::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"ModuleName", 255, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

void TWDBWordGenerators::CloseAll() {
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i).CloseModule();
    }
}

}  // namespace wrendb
