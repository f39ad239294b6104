/*
 * Holds the users of a configuration and the roles granted to them. A user owns a list of grant
 * entries and passes flags, streaming, validation, renames and releases on to it, so user and
 * grants stay in step. An entry stores its role by ID and its grantor by name; both are looked up
 * through the configuration on first use and kept as raw pointers, which have to be dropped when
 * the ID or name is replaced or the object goes away. The list of users shares one name space with
 * the roles and has the configuration rebuild its authorizations after a change.
 */
#include "engines/wrendb/catalog/wdb_user.h"

#include <string_view>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

using namespace std::string_view_literals;

// ---- TWDBUserRole ----------------------------------------------------------------------------

TWDBUser* TWDBUserRole::HoldingUser() const {
    // An entry's owner is the list and the list's owner is the user, as set in TWDBUser's
    // constructor. An entry in no list, or in a list owned by something else, gives null.
    TWDBConfigObject* list = Owner();
    return list != nullptr ? dynamic_cast<TWDBUser*>(list->Owner()) : nullptr;
}

std::u16string TWDBUserRole::GetName() const {
    const TWDBRole* role = FindRole();
    return role != nullptr ? role->GetName() : std::u16string();
}

TWDBRole* TWDBUserRole::FindRole() const {
    // A failed lookup leaves FRole null, so a role that is missing now is searched for again at
    // the next call.
    if (FRole == nullptr) {
        if (TWDBConfig* config = GetConfig()) {
            FRole = static_cast<TWDBRole*>(config->Roles().FindByID(FRoleID, false));
        }
    }
    return FRole;
}

void TWDBUserRole::ClearDependencies() {
    TWDBConfigObject::ClearDependencies();
    // The pointers are a cache; FRoleID and FGrantorName stay, so the next lookup can find both
    // objects again.
    FRole = nullptr;
    FGrantor = nullptr;
}

void TWDBUserRole::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBUserRole*>(&source)) {
        FRoleID = other->FRoleID;
        FGrantorName = other->FGrantorName;
        // The source may belong to another configuration, so the ID and name are copied but its
        // pointers are not; they are resolved again in this entry's own configuration.
        FRole = nullptr;
        FGrantor = nullptr;
    }
}

int64_t TWDBUserRole::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FGrantorName.size());
}

void TWDBUserRole::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    // The short form stops after the base record. LoadFromStream reads the ID and the name
    // unconditionally, so it needs a record written in full form.
    if (!shortForm) {
        stream.WriteInteger(FRoleID);
        stream.WriteString(FGrantorName);
    }
}

void TWDBUserRole::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    FRoleID = stream.ReadInteger();
    stream.ReadString(FGrantorName);
    FRole = nullptr;
    FGrantor = nullptr;
}

void TWDBUserRole::AddDependentsTo(TWDBConfigObject& obj) {
    TWDBUser* holder = HoldingUser();
    if (holder == nullptr) {
        return;
    }
    // IDs are compared between roles only, so a user whose ID happens to equal FRoleID does not
    // match.
    const bool isRole = dynamic_cast<TWDBRole*>(&obj) != nullptr && obj.ID() == FRoleID;
    const bool isGrantor =
        dynamic_cast<TWDBUser*>(&obj) != nullptr && EqualTextNoCase(obj.GetName(), FGrantorName);
    if (isRole || isGrantor) {
        // The dependent recorded is the user holding the grant, not this entry, which has no name
        // of its own.
        obj.GetDependencies().AddReference(*holder);
    }
}

void TWDBUserRole::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    // Must run while obj still has its old name, as that is what is matched against FGrantorName.
    // A renamed role needs nothing here: it is stored by ID and GetName asks the role itself.
    if (dynamic_cast<TWDBUser*>(&obj) != nullptr && EqualTextNoCase(obj.GetName(), FGrantorName)) {
        FGrantorName = std::u16string(newName);
        FGrantor = nullptr;
        SetModified(true);
    }
}

void TWDBUserRole::ReleaseReference(TWDBConfigObject& obj) {
    if (&obj == FRole) {
        FRole = nullptr;  // the dropped role is about to be freed
    }
    // A grant outlives its grantor: it passes to the System user, and to the literal name where no
    // such user can be reached.
    if (dynamic_cast<TWDBUser*>(&obj) != nullptr && EqualTextNoCase(obj.GetName(), FGrantorName)) {
        TWDBConfig* config = GetConfig();
        FGrantorName = config != nullptr && config->SystemUser() != nullptr
                           ? config->SystemUser()->GetName()
                           : std::u16string(u"System");
        FGrantor = nullptr;
        SetModified(true);
    }
}

std::u16string TWDBUserRole::GetCreateSQL(bool, bool) {
    TWDBUser* holder = HoldingUser();
    // The grantor does not appear in the text. Role Sales held by Ann gives GRANT "Sales" TO
    // "Ann".
    return u"GRANT " + QuoteString(GetName(), u'"') + u" TO " +
           QuoteString(holder != nullptr ? holder->GetName() : std::u16string(), u'"');
}

std::u16string TWDBUserRole::GetDropSQL(bool, bool) {
    TWDBUser* holder = HoldingUser();
    return u"REVOKE " + QuoteString(GetName(), u'"') + u" FROM " +
           QuoteString(holder != nullptr ? holder->GetName() : std::u16string(), u'"');
}

TWDBRole& TWDBUserRole::GetRole() const {
    if (FRole == nullptr) {
        TWDBConfig* config = GetConfig();
        if (config == nullptr) {
            RaiseMetadataError(u"The granted role belongs to no configuration");
        }
        // Passing true makes a missing role an error, unlike FindRole, and the dereference below
        // relies on that.
        FRole = static_cast<TWDBRole*>(config->Roles().FindByID(FRoleID, true));
    }
    return *FRole;
}

void TWDBUserRole::SetRole(TWDBRole& role) {
    // The pointer is replaced even when the ID is equal, but only a new ID counts as a
    // modification.
    FRole = &role;
    if (FRoleID != role.ID()) {
        FRoleID = role.ID();
        SetModified(true);
    }
}

TWDBUser* TWDBUserRole::GetGrantor() const {
    if (FGrantor == nullptr) {
        if (TWDBConfig* config = GetConfig()) {
            // When the stored name finds no user the System user is returned, while FGrantorName
            // keeps its text.
            FGrantor = config->FindUserOrSystem(FGrantorName);
        }
    }
    return FGrantor;
}

void TWDBUserRole::SetGrantor(TWDBUser& grantor) {
    FGrantor = &grantor;
    // A name differing only in case keeps the stored spelling and does not mark the entry
    // modified.
    if (!EqualTextNoCase(FGrantorName, grantor.GetName())) {
        FGrantorName = grantor.GetName();
        SetModified(true);
    }
}

bool TWDBUserRoles::IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const {
    // The grantor plays no part: role 7 granted by two different users is the same entry. The
    // casts rely on CreateItem making nothing but TWDBUserRole.
    return static_cast<const TWDBUserRole&>(item).RoleID() ==
           static_cast<const TWDBUserRole&>(other).RoleID();
}

void TWDBUserRoles::DefineSystemTable(const TWDBConfigObject& source,
                                      TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddVarChar(u"GrantedTo", 40, true);
    table.AddVarChar(u"GrantedBy", 40, true);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
    table.AddKey(u"GrantedTo");
}

// ---- TWDBUser --------------------------------------------------------------------------------

TWDBUser::TWDBUser(TWDBConfigObject* root)
    : TWDBAuthorization(root), FRoles(std::make_unique<TWDBUserRoles>(root)) {
    // HoldingUser climbs through this owner; without it the GRANT and REVOKE texts would have no
    // user name and AddDependentsTo would report nothing.
    FRoles->SetOwner(this);
}

TWDBUser::~TWDBUser() = default;

bool TWDBUser::CheckPassword(std::u16string_view password) const {
    TWDBConfig* config = GetConfig();
    // The System user is recognised by identity, not by name, and refused before its password is
    // looked at. Without a configuration only the disabled flag can refuse.
    if ((config != nullptr && config->SystemUser() == this) || FLoginDisabled) {
        return false;
    }
    return EqualText(password, FPassword);
}

void TWDBUser::SetSystem(bool value) {
    TWDBAuthorization::SetSystem(value);
    // The grants take the same flag as their user; the transient and temporary setters below do
    // likewise.
    FRoles->SetSystem(value);
}

void TWDBUser::SetTransient(bool value) {
    TWDBAuthorization::SetTransient(value);
    FRoles->SetTransient(value);
}

void TWDBUser::SetTemporary(bool value) {
    TWDBAuthorization::SetTemporary(value);
    FRoles->SetTemporary(value);
}

void TWDBUser::ResetState() {
    TWDBAuthorization::ResetState();
    FRoles->ResetState();
}

void TWDBUser::AddDependentsTo(TWDBConfigObject& obj) {
    // A user refers to other objects through its grants, so the question goes straight to them.
    // Renames and releases take the same way.
    FRoles->AddDependentsTo(obj);
}

void TWDBUser::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    FRoles->RenameReference(obj, newName);
}

void TWDBUser::ReleaseReference(TWDBConfigObject& obj) {
    FRoles->ReleaseReference(obj);
}

void TWDBUser::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBAuthorization::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBUser*>(&source)) {
        // FLockSlot is left as it is: two users with one slot would lock the same bytes of the
        // lock file.
        FPassword = other->FPassword;
        FPasswordLastChanged = other->FPasswordLastChanged;
        FLoginDisabled = other->FLoginDisabled;
        FReserved = other->FReserved;
        FRoles->Assign(*other->FRoles, option);
    }
}

void TWDBUser::Validate() {
    TWDBAuthorization::Validate();
    FRoles->Validate();
}

int64_t TWDBUser::GetMemorySize() const {
    return TWDBAuthorization::GetMemorySize() + 2 * static_cast<int64_t>(FPassword.size()) +
           FRoles->GetMemorySize();
}

int32_t TWDBUser::GetObjectCount() const {
    return TWDBAuthorization::GetObjectCount() + FRoles->Count();
}

void TWDBUser::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBAuthorization::SaveToStream(stream, shortForm);
    if (shortForm) {
        return;
    }
    stream.WriteString(FPassword);
    // LoadFromStream has to make the same version test, or every field after this one would be
    // read eight bytes off.
    if (GetVersion() >= kVersionAttributes) {
        stream.WriteLargeInt(FPasswordLastChanged);
    }
    stream.WriteBoolean(FLoginDisabled);
    stream.WriteInteger(FLockSlot);
    stream.WriteInteger(FReserved);
    FRoles->SaveToStream(stream, false);
}

void TWDBUser::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBAuthorization::LoadFromStream(stream);
    stream.ReadString(FPassword);
    // For an older record the field keeps the value it had, 0 in a new user.
    if (GetVersion() >= kVersionAttributes) {
        FPasswordLastChanged = stream.ReadLargeInt();
    }
    FLoginDisabled = stream.ReadBoolean();
    FLockSlot = stream.ReadInteger();
    FReserved = stream.ReadInteger();
    FRoles->LoadFromStream(stream);
}

int64_t TWDBUser::GetLockOffset(int32_t type) const {
    // Slot 1 starts at 12290 and slot 3 at 12290 + 2 x 4096 = 20482. The slot is not checked here,
    // so ask HasLockArea first: slot 0 would come out at 8194.
    return type == kLockTypeShared || type == kLockTypeExclusive
               ? SlotLockOffset(kUserLockOffset, FLockSlot)
               : 0;
}

int64_t TWDBUser::GetLockLength(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive ? kObjectLockAreaLength : 0;
}

bool TWDBUser::HasLockArea(int32_t) const {
    return FLockSlot >= 1 && FLockSlot <= TWDBUsers::kMaxUsers;
}

std::u16string TWDBUser::GetCreateSQL(bool, bool) {
    std::u16string text;
    WriteCreateSQL(text);
    return text;
}

void TWDBUser::WriteCreateSQL(std::u16string& text) const {
    // The stored password never appears in a generated text. Built in one string: the Users
    // information table makes one for every user it lists.
    text.clear();
    // The fixed text takes 37 characters with the quotes, so a plain name fits without growing the
    // string; a description or attributes may still enlarge it.
    text.reserve(Name().size() + 48);
    text += u"CREATE USER "sv;
    AppendQuotedString(text, Name(), u'"');
    text += u"\r\nPASSWORD '<Password>'"sv;
    if (!Description().empty()) {
        text += OptionalTextClause(u"DESCRIPTION", Description());
    }
    if (!Attributes().empty()) {
        text += OptionalTextClause(u"ATTRIBUTES", Attributes());
    }
}

std::u16string TWDBUser::GetDropSQL(bool, bool) {
    std::u16string text;
    WriteDropSQL(text);
    return text;
}

void TWDBUser::WriteDropSQL(std::u16string& text) const {
    text.clear();
    text.reserve(Name().size() + 16);
    text += u"DROP USER "sv;
    AppendQuotedString(text, Name(), u'"');
}

void TWDBUser::SetPassword(std::u16string_view text) {
    if (text.empty()) {
        RaiseMetadataError(u"The user password cannot be blank");
    }
    // This comparison is exact, unlike CheckPassword: a change in trailing blanks alone is stored
    // and gets a new time. An identical password keeps its old time.
    if (FPassword == text) {
        return;
    }
    FPassword = std::u16string(text);
    FPasswordLastChanged = CurrentTimeStamp(false);
    SetModified(true);
}

void TWDBUser::SetLoginDisabled(bool value) {
    if (FLoginDisabled != value) {
        FLoginDisabled = value;
        SetModified(true);
    }
}

void TWDBUser::SetLockSlot(int32_t slot) {
    if (FLockSlot != slot) {
        FLockSlot = slot;
        SetModified(true);
    }
}

bool TWDBUser::HasRole(const TWDBRole& role) const {
    // Asked at every privilege check and database open: the names are compared where they are
    // stored (a role's GetName is its stored name), the granted role itself at once.
    for (int32_t i = 0; i < FRoles->Count(); ++i) {
        // FindRole and not GetRole, so that a grant whose role is gone does not raise here. It
        // yields an empty name, which matches no named role.
        const TWDBRole* granted = FRoles->Items(i).FindRole();
        if (granted == &role ||
            EqualTextNoCase(
                granted != nullptr ? std::u16string_view(granted->Name()) : std::u16string_view(),
                role.Name())) {
            return true;
        }
    }
    return false;
}

void TWDBUser::GrantRole(TWDBUser& grantor, TWDBRole& role) {
    // A role already held keeps its first grantor; granting it again through another user changes
    // nothing.
    if (HasRole(role)) {
        return;
    }
    std::unique_ptr<TWDBConfigObject> item = FRoles->NewItem();
    auto& entry = static_cast<TWDBUserRole&>(*item);
    // Filled before Add, so the entry does not enter the list with role ID 0, the field
    // IsDuplicate compares.
    entry.SetRole(role);
    entry.SetGrantor(grantor);
    FRoles->Add(std::move(item));
}

void TWDBUser::RevokeRole(const TWDBRole& role) {
    for (int32_t i = 0; i < FRoles->Count(); ++i) {
        if (EqualTextNoCase(FRoles->Items(i).GetName(), role.GetName())) {
            FRoles->DeleteAndFree(i);
            // Leaves at once, since the deletion shifts the positions the loop counts on. A role
            // that is not held is no error.
            return;
        }
    }
}

// ---- TWDBUsers -------------------------------------------------------------------------------

void TWDBUsers::CheckDuplicate(const TWDBConfigObject& item) const {
    // The users are searched first, then the roles. The qualified call below bypasses virtual
    // dispatch; a plain one would run the roles' override, which asks the users again.
    TWDBConfigObjects::CheckDuplicate(item);
    if (TWDBConfig* config = GetConfig()) {
        // The roles' own rule, without their turn back to the users.
        config->Roles().TWDBConfigObjects::CheckDuplicate(item);
    }
}

void TWDBUsers::ItemsChanged() {
    if (TWDBConfig* config = GetConfig()) {
        config->RebuildAuthorizations();
    }
}

std::optional<std::u16string> TWDBUsers::PasswordShownTo(const TWDBUser& user,
                                                         const TWDBUser& viewer) const {
    TWDBConfig* config = GetConfig();
    // The viewer's rights decide, not whose row it is: users who are no administrators get NULL
    // even for their own password. Without a configuration nobody can be confirmed, so the answer
    // is NULL too.
    if (config == nullptr || !config->IsAdministrator(viewer)) {
        return std::nullopt;
    }
    return user.Password();
}

void TWDBUsers::DefineSystemTable(const TWDBConfigObject& source, TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    // The last argument makes a text column case-insensitive; the password is compared with its
    // case, as at login.
    table.AddVarChar(u"Password", 40, false);
    table.AddColumn(u"PasswordLastChanged", TWDBDataType::Timestamp);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
