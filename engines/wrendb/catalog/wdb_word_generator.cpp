/*
 * Lets text be split into index words by a module that is looked up by name and opened when the
 * first word is asked for. The generator stores just the module's name; the resolved module is
 * cached in FModule and the open handle sits in FUse. NextWord runs the whole path: GetModule
 * resolves the name, FUse opens the handle, and the module's word call moves the caller's position
 * on. Dependencies run in two directions: the generator answers for the module it names, and asks
 * the configuration's databases about objects that use it.
 */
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
    FModule.Forget();
}

// Copies the module by name only, so the target resolves and opens its own module later. A source
// of another class gives just the base part.
void TWDBWordGenerator::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* generator = dynamic_cast<const TWDBWordGenerator*>(&source)) {
        FModule.SetName(generator->FModule.Name());
    }
}

bool TWDBWordGenerator::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* generator = dynamic_cast<const TWDBWordGenerator*>(&other);
    return generator != nullptr && TWDBConfigObject::IsEqual(other, compareIDs) &&
           FModule.SameName(generator->FModule);
}

int64_t TWDBWordGenerator::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() + FModule.GetMemorySize();
}

// The short form stops after the base record, while LoadFromStream always reads the module part,
// so its input must be a long-form record.
void TWDBWordGenerator::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    if (!shortForm) {
        FModule.SaveToStream(stream);
    }
}

void TWDBWordGenerator::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    FModule.LoadFromStream(stream);
}

// Here obj is the possible module, and this generator is entered as its dependent;
// BuildDependencies asks the opposite question.
void TWDBWordGenerator::AddDependentsTo(TWDBConfigObject& obj) {
    if (FModule.Names(obj)) {
        obj.GetDependencies().AddReference(*this);
    }
}

// The modified flag is set only on a match, since the module name is part of the stored record.
void TWDBWordGenerator::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (FModule.Names(obj)) {
        FModule.Rename(newName);
        SetModified(true);
    }
}

// Without a configuration there are no databases to ask, so this and the two methods below do
// nothing.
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
    FModule.Release(obj);
}

// A generator "Stem" on module "StemMod" with no description gives two lines: CREATE WORD
// GENERATOR "Stem", then MODULE "StemMod".
std::u16string TWDBWordGenerator::GetCreateSQL(bool, bool) {
    if (FModule.Name().empty()) {
        return {};
    }
    std::u16string sql = u"CREATE WORD GENERATOR " + QuoteString(GetName(), u'"') + u"\r\nMODULE " +
                         QuoteString(FModule.Name(), u'"');
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBWordGenerator::GetDropSQL(bool, bool) {
    return u"DROP WORD GENERATOR " + QuoteString(GetName(), u'"');
}

TWDBModule& TWDBWordGenerator::GetModule() {
    return FModule.Get(*this, u"word generator");
}

void TWDBWordGenerator::SetModule(TWDBModule& module) {
    if (FModule.Set(module)) {
        SetModified(true);
    }
}

void TWDBWordGenerator::OpenModule() {
    FUse.Open(GetModule(), kModuleKindWordGenerator);
}

void TWDBWordGenerator::CloseModule() {
    FUse.Close();
}

// Opening on each call spares callers a separate step and lets a generator closed by CloseAll
// resume. Start position at 1 and pass the same variable back until word comes out empty.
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

// The generators stay in the list; the next NextWord opens a handle again.
void TWDBWordGenerators::CloseAll() {
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i).CloseModule();
    }
}

}  // namespace wrendb
