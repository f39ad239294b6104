/*
 * Turns text of one filter type into plain text through an external module, and keeps the
 * definition that names that module. The definition holds the filter type and a module reference,
 * which are copied, compared, stored and written out as SQL. Running it takes a separate path:
 * FilterText opens the module through FUse, which needs the reference resolved by GetModule first,
 * and then calls the module with the resulting handle. The dependency methods keep the reference
 * in step when the module is renamed or dropped. The list class finds a filter by its type and can
 * close every handle at once.
 */
#include "engines/wrendb/catalog/wdb_text_filter.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

TWDBTextFilter::~TWDBTextFilter() {
    try {
        CloseModule();
    } catch (...) {
        // Destructors never throw; the module's error is dropped with the filter.
    }
}

void TWDBTextFilter::ClearDependencies() {
    TWDBConfigObject::ClearDependencies();
    FModule.Forget();
}

// Takes over the type and the module's name, but not the source's open handle in FUse. A source of
// another class gives only the base part.
void TWDBTextFilter::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* filter = dynamic_cast<const TWDBTextFilter*>(&source)) {
        FFilterType = filter->FFilterType;
        FModule.SetName(filter->FModule.Name());
    }
}

bool TWDBTextFilter::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* filter = dynamic_cast<const TWDBTextFilter*>(&other);
    return filter != nullptr && TWDBConfigObject::IsEqual(other, compareIDs) &&
           FModule.SameName(filter->FModule) && FFilterType == filter->FFilterType;
}

// Counts two bytes for each UTF-16 unit, so the type "html" adds 8 bytes.
int64_t TWDBTextFilter::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() +
           2 * static_cast<int64_t>(FFilterType.size()) + FModule.GetMemorySize();
}

// The short form leaves out type and module. LoadFromStream reads both unconditionally and in this
// order, so it needs a full record.
void TWDBTextFilter::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    if (!shortForm) {
        stream.WriteString(FFilterType);
        FModule.SaveToStream(stream);
    }
}

void TWDBTextFilter::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    stream.ReadString(FFilterType);
    FModule.LoadFromStream(stream);
}

// Registers this filter with obj only when obj is the module it names, so objects of other kinds
// can be passed in freely.
void TWDBTextFilter::AddDependentsTo(TWDBConfigObject& obj) {
    if (FModule.Names(obj)) {
        obj.GetDependencies().AddReference(*this);
    }
}

void TWDBTextFilter::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (FModule.Names(obj)) {
        // The stored record and the CREATE statement carry the module by name, so a rename changes
        // this definition and must mark it modified.
        FModule.Rename(newName);
        SetModified(true);
    }
}

void TWDBTextFilter::ReleaseReference(TWDBConfigObject& obj) {
    FModule.Release(obj);
}

std::u16string TWDBTextFilter::GetCreateSQL(bool, bool) {
    std::u16string sql = u"CREATE TEXT FILTER " + QuoteString(GetName(), u'"') + u"\r\nTYPE " +
                         QuoteString(FFilterType, u'\'') + u"\r\nMODULE " +
                         QuoteString(FModule.Name(), u'"');
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBTextFilter::GetDropSQL(bool, bool) {
    return u"DROP TEXT FILTER " + QuoteString(GetName(), u'"');
}

TWDBModule& TWDBTextFilter::GetModule() {
    return FModule.Get(*this, u"text filter");
}

void TWDBTextFilter::SetModule(TWDBModule& module) {
    if (FModule.Set(module)) {
        SetModified(true);
    }
}

// A change of case alone, such as "rtf" to "RTF", keeps the old spelling and does not mark the
// filter modified.
void TWDBTextFilter::SetFilterType(std::u16string_view type) {
    if (!EqualTextNoCase(FFilterType, type)) {
        FFilterType = std::u16string(type);
        SetModified(true);
    }
}

void TWDBTextFilter::OpenModule() {
    FUse.Open(GetModule(), kModuleKindTextFilter);
}

void TWDBTextFilter::CloseModule() {
    FUse.Close();
}

// The module receives the caller's filterType, not the stored FFilterType. Any earlier content of
// output is replaced.
void TWDBTextFilter::FilterText(std::u16string_view filterType, std::u16string_view text,
                                std::u16string& output) {
    OpenModule();
    output = FUse.Module()->CallTextFilter(FUse.Handle(), filterType, text);
}

bool TWDBTextFilters::IsDuplicate(const TWDBConfigObject& item,
                                  const TWDBConfigObject& other) const {
    const auto& a = static_cast<const TWDBTextFilter&>(item);
    const auto& b = static_cast<const TWDBTextFilter&>(other);
    return EqualTextNoCase(a.GetName(), b.GetName()) &&
           EqualTextNoCase(a.FilterType(), b.FilterType());
}

// Filters of different names may share a type; the one at the lowest position wins.
TWDBTextFilter* TWDBTextFilters::FindByFilterType(std::u16string_view type) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (EqualTextNoCase(Items(i).FilterType(), type)) {
            return &Items(i);
        }
    }
    return nullptr;
}

// The filters stay in the list, and a later FilterText opens the module again.
void TWDBTextFilters::CloseAll() {
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i).CloseModule();
    }
}

void TWDBTextFilters::DefineSystemTable(const TWDBConfigObject& source,
                                        TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"Type", 15, true);
    table.AddVarChar(u"ModuleName", 255, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
