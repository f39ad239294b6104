/*
 * Holds the index definitions of a data set and searches them by name or by the fields they cover.
 * Add creates a definition under a name not yet in use, and Assign replaces a list with copies of
 * another's items. GetIndexForFields returns null when nothing fits, whereas Find and
 * FindIndexForFields raise an error. Update lets the OnRefresh handler refill the list.
 */
#include "platform/data/index_def.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace platform {

void TIndexDef::SetFields(std::u16string value) {
    FFields = std::move(value);
    Changed(false);
}

void TIndexDef::SetDescFields(std::u16string value) {
    FDescFields = std::move(value);
    Changed(false);
}

void TIndexDef::SetCaseInsFields(std::u16string value) {
    FCaseInsFields = std::move(value);
    Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions value) {
    FOptions = value;
    Changed(false);
}

void TIndexDef::SetExpression(std::u16string value) {
    FExpression = std::move(value);
    Changed(false);
}

void TIndexDef::Assign(const TIndexDef& source) {
    SetName(source.Name());
    FFields = source.FFields;
    FDescFields = source.FDescFields;
    FCaseInsFields = source.FCaseInsFields;
    FOptions = source.FOptions;
    FExpression = source.FExpression;
    FSource = source.FSource;
    Changed(false);
}

TIndexDef& TIndexDefs::Add(std::u16string_view name, std::u16string_view fields,
                           TIndexOptions options) {
    // Checked before anything is added, so a duplicate name leaves the list as it was.
    if (IndexOf(name) >= 0) {
        DatabaseErrorFmt(dbtext::SDuplicateIndexName, {name}, DataSet());
    }
    BeginUpdate();
    TIndexDef& def = AddIndexDef();
    def.SetName(std::u16string(name));
    // For an expression index the fields argument carries the expression, and Fields stays empty.
    if (options.Contains(TIndexOption::ixExpression)) {
        def.SetExpression(std::u16string(fields));
    } else {
        def.SetFields(std::u16string(fields));
    }
    def.SetOptions(options);
    EndUpdate();
    return def;
}

TIndexDef& TIndexDefs::Find(std::u16string_view name) const {
    TIndexDef* def = FindDef(name);
    if (def == nullptr) {
        DatabaseErrorFmt(dbtext::SIndexNotFound, {name}, DataSet());
    }
    return *def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) const {
    // Descending and expression indexes never qualify. A case-insensitive request needs an index
    // with that option; otherwise the option makes no difference.
    auto usable = [&](const TIndexDef& def) {
        const TIndexOptions o = def.Options();
        if (o.Contains(TIndexOption::ixDescending) || o.Contains(TIndexOption::ixExpression)) {
            return false;
        }
        return !caseInsensitive || o.Contains(TIndexOption::ixCaseInsensitive);
    };
    // Exact matches get a full pass first, so an index on just these fields wins over a longer one
    // that stands earlier in the list.
    for (int i = 0; i < Count(); ++i) {
        TIndexDef& def = Items(i);
        if (usable(def) && SameName(def.Fields(), fields)) {
            return &def;
        }
    }
    for (int i = 0; i < Count(); ++i) {
        TIndexDef& def = Items(i);
        const std::u16string& f = def.Fields();
        // Accepts an index whose leading fields are the wanted ones. For "A", the index "A;B" fits
        // because a semicolon follows the prefix, while "AB" does not. The size test comes first
        // and keeps the later character access in range.
        if (usable(def) && f.size() >= fields.size() &&
            SameName(std::u16string_view(f).substr(0, fields.size()), fields) &&
            (f.size() == fields.size() || f[fields.size()] == u';')) {
            return &def;
        }
    }
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::u16string_view fields) const {
    TIndexDef* def = GetIndexForFields(fields, false);
    if (def == nullptr) {
        DatabaseErrorFmt(dbtext::SNoIndexForFields, {fields}, DataSet());
    }
    return *def;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        AddIndexDef().Assign(source.Items(i));
    }
    EndUpdate();
}

void TIndexDefs::Update() {
    if (OnRefresh) {
        OnRefresh(*this);
    }
    // Set even when no handler is assigned, but not when the handler throws.
    SetUpdated(true);
}

}  // namespace platform
