/*
 * Holds one granted right as a privilege number plus the names of its grantee and grantor, and the
 * rules by which a list of such rights tells duplicates and reports changes. The names are what
 * gets copied, compared and streamed; the object pointers are caches that GetGrantee and
 * GetGrantor fill from the configuration. Assign, LoadFromStream and ClearDependencies therefore
 * drop the pointers and leave the names to find them again. The name and number setters mark a
 * change only when the value differs.
 */
#include "engines/wrendb/catalog/wdb_privilege.h"

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

namespace {
// Indexed by privilege number, so the order must follow the kPrivilege constants, with the last
// entry at kPrivilegeAll; both lookups below rely on it.
constexpr std::u16string_view kPrivilegeNames[] = {u"Select", u"Insert",  u"Update",  u"Delete",
                                                   u"Create", u"Alter",   u"Drop",    u"Maintain",
                                                   u"Backup", u"Restore", u"Execute", u"All"};
}  // namespace

std::u16string_view GetPrivilegeName(int32_t number) noexcept {
    return number >= 0 && number <= kPrivilegeAll ? kPrivilegeNames[number] : std::u16string_view{};
}

int32_t GetPrivilegeNumber(std::u16string_view text) noexcept {
    for (int32_t i = 0; i <= kPrivilegeAll; ++i) {
        if (EqualTextNoCase(text, kPrivilegeNames[i])) {
            return i;
        }
    }
    return -1;
}

void TWDBPrivilege::ClearDependencies() {
    TWDBConfigObject::ClearDependencies();
    FGrantee = nullptr;
    FGrantor = nullptr;
}

void TWDBPrivilege::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBPrivilege*>(&source)) {
        FPrivilege = other->FPrivilege;
        FGranteeName = other->FGranteeName;
        FGrantorName = other->FGrantorName;
        // The source's pointers are not taken over: the names are looked up again through this
        // object's own configuration, which need not be the source's.
        FGrantee = nullptr;
        FGrantor = nullptr;
    }
}

bool TWDBPrivilege::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* privilege = dynamic_cast<const TWDBPrivilege*>(&other);
    return privilege != nullptr && TWDBConfigObject::IsEqual(other, compareIDs) &&
           FPrivilege == privilege->FPrivilege &&
           EqualTextNoCase(FGranteeName, privilege->FGranteeName) &&
           EqualTextNoCase(FGrantorName, privilege->FGrantorName);
}

int64_t TWDBPrivilege::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() +
           2 * static_cast<int64_t>(FGranteeName.size() + FGrantorName.size());
}

void TWDBPrivilege::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    if (!shortForm) {
        stream.WriteInteger(FPrivilege);
        stream.WriteString(FGranteeName);
        stream.WriteString(FGrantorName);
    }
}

void TWDBPrivilege::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    // The fields are read in the order SaveToStream writes them and without a shortForm test, so
    // the stream must hold the full form. The number is taken as it comes, so it must be
    // range-tested before it is used as an index or a shift.
    FPrivilege = stream.ReadInteger();
    stream.ReadString(FGranteeName);
    stream.ReadString(FGrantorName);
    FGrantee = nullptr;
    FGrantor = nullptr;
}

TWDBAuthorization* TWDBPrivilege::GetGrantee() {
    // A failed lookup leaves the cache null, so the next call searches again and can find an
    // authorization created since.
    if (FGrantee == nullptr) {
        if (TWDBConfig* config = GetConfig()) {
            FGrantee = static_cast<TWDBAuthorization*>(
                config->Authorizations().FindByName(FGranteeName, false));
        }
    }
    return FGrantee;
}

TWDBUser* TWDBPrivilege::GetGrantor() {
    if (FGrantor == nullptr) {
        if (TWDBConfig* config = GetConfig()) {
            FGrantor = config->FindUserOrSystem(FGrantorName);
        }
    }
    return FGrantor;
}

void TWDBPrivilege::SetPrivilege(int32_t number) {
    if (FPrivilege != number) {
        FPrivilege = number;
        SetModified(true);
    }
}

void TWDBPrivilege::SetGrantee(TWDBAuthorization& grantee) {
    FGrantee = &grantee;
    SetGranteeName(grantee.GetName());
}

void TWDBPrivilege::SetGrantor(TWDBUser& grantor) {
    // The name first: a changed name forgets the user, which is known here.
    SetGrantorName(grantor.GetName());
    FGrantor = &grantor;
}

// Writes the fields directly rather than through the setters, so the grantor can be set before its
// name without SetGrantorName dropping it.
void TWDBPrivilege::InitGrant(int32_t number, TWDBAuthorization& grantee,
                              std::u16string granteeName, TWDBUser& grantor,
                              std::u16string grantorName) {
    NoteChange();
    FPrivilege = number;
    FGrantee = &grantee;
    FGranteeName = std::move(granteeName);
    FGrantor = &grantor;
    FGrantorName = std::move(grantorName);
}

void TWDBPrivilege::SetGranteeName(std::u16string_view name) {
    // The comparison is exact although lookups ignore case, so a rename from sales to Sales is
    // still stored and marked as a change.
    if (FGranteeName != name) {
        FGranteeName = std::u16string(name);
        SetModified(true);
    }
}

void TWDBPrivilege::SetGrantorName(std::u16string_view name) {
    if (FGrantorName != name) {
        FGrantorName = std::u16string(name);
        FGrantor = nullptr;
        SetModified(true);
    }
}

bool TWDBPrivileges::IsDuplicate(const TWDBConfigObject& item,
                                 const TWDBConfigObject& other) const {
    const auto& a = static_cast<const TWDBPrivilege&>(item);
    const auto& b = static_cast<const TWDBPrivilege&>(other);
    // The grantor plays no part: a right already granted to a name by one user is a duplicate when
    // another user grants it.
    return a.Privilege() == b.Privilege() && EqualTextNoCase(a.GranteeName(), b.GranteeName());
}

bool TWDBPrivileges::IsModified() const {
    return Owner() != nullptr ? Owner()->IsModified() : false;
}

void TWDBPrivileges::SetModified(bool value) {
    (void)value;
    if (Owner() != nullptr) {
        Owner()->SetModified(true);
    }
}

void DefinePrivilegeTable(std::u16string_view name, const TWDBConfigObject& source,
                          TWDBSystemTableDef& table) {
    table.InitShared(name, source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddVarChar(u"Privilege", 15, true);
    table.AddVarChar(u"GrantedTo", 40, true);
    table.AddVarChar(u"GrantedBy", 40, true);
    table.AddKey(u"Name");
    table.AddKey(u"GrantedTo");
}

}  // namespace wrendb
