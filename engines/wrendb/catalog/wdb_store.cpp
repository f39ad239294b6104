/*
 * Keeps a store's definition and turns it into a lock range, a binary record, CREATE STORE and
 * DROP STORE texts and system table columns. The setters compare before they write and mark the
 * configuration modified only on a real change; Assign and LoadFromStream write the store's fields
 * directly, without that step. Both create texts come from BuildCreateSQL and differ only in how
 * the two passwords appear. A new stored field has to go into Assign, SaveToStream and
 * LoadFromStream together, at the same place in both stream methods, and into BuildCreateSQL if
 * the statement is to carry it.
 */
#include "engines/wrendb/catalog/wdb_store.h"

#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// The address a new remote store points at: the local machine.
constexpr std::u16string_view kLoopbackAddress = u"127.0.0.1";
constexpr std::u16string_view kHiddenPassword = u"<Password>";
// Lock area of slot 0; slot n starts n areas further.
constexpr int64_t kStoreSlotZeroOffset = kStoreLockOffset - kObjectLockAreaLength;

// The result tells a setter whether anything changed, so setting the value a field already has
// does not mark the configuration modified.
template <typename T>
bool Change(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// With ignoreCase, a value that differs only in case is not stored at all: a host "ALPHA" set to
// "alpha" stays "ALPHA" and the result is false.
bool ChangeText(std::u16string& field, std::u16string_view value, bool ignoreCase) {
    if (ignoreCase ? EqualTextNoCase(field, value) : field == value) {
        return false;
    }
    field = std::u16string(value);
    return true;
}

}  // namespace

// The store type stays 0 here, neither local nor remote, until SetStoreType, Assign or a load
// gives it one. The address starts filled, which matters in BuildCreateSQL, where an address wins
// over a host.
TWDBStore::TWDBStore(TWDBConfigObject* root, TWDBUser* ownerUser)
    : TWDBPrivilegedConfigObject(root, ownerUser),
      FAddress(kLoopbackAddress),
      FSignature(kEngineSignature),
      FEncryptionPassword(kDefaultEncryptionPassword) {}

void TWDBStore::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // The privilege constants are bit positions, so each is shifted into a mask. The 1 is made a
    // TWDBPrivilegeSet before the shift to keep the shift in the width of the set.
    GrantPrivileges(grantor, grantee,
                    (TWDBPrivilegeSet{1} << kPrivilegeSelect) |
                        (TWDBPrivilegeSet{1} << kPrivilegeCreate) |
                        (TWDBPrivilegeSet{1} << kPrivilegeAlter) |
                        (TWDBPrivilegeSet{1} << kPrivilegeDrop));
}

void TWDBStore::GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // GrantPrivilege takes the bit position itself, not a mask as GrantPrivileges does.
    GrantPrivilege(grantor, grantee, kPrivilegeSelect);
}

// Slot 0 starts one area below kStoreLockOffset, so slot 1 starts exactly on it: 33562626 + 1 x
// 4096 = 33566722. The slot is widened before the multiplication so that a large slot number
// cannot overflow 32 bits. Other lock types have no area and give 0.
int64_t TWDBStore::GetLockOffset(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive
               ? kStoreSlotZeroOffset + static_cast<int64_t>(FLockSlot) * kObjectLockAreaLength
               : 0;
}

// Must accept the same types as GetLockOffset, so that an offset of 0 goes with a length of 0.
// Shared and exclusive locks cover the same bytes.
int64_t TWDBStore::GetLockLength(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive ? kObjectLockAreaLength : 0;
}

// FLockSlot is left out because it selects the lock area: copied, it would put two stores on the
// same bytes. A source of another class reaches only the base class.
void TWDBStore::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedConfigObject::Assign(source, option);
    if (const auto* store = dynamic_cast<const TWDBStore*>(&source)) {
        FStoreType = store->FStoreType;
        FPath = store->FPath;
        FLocalFlag = store->FLocalFlag;
        FAddress = store->FAddress;
        FHost = store->FHost;
        FPort = store->FPort;
        FService = store->FService;
        FSignature = store->FSignature;
        FEncrypted = store->FEncrypted;
        FEncryptionPassword = store->FEncryptionPassword;
        FCompression = store->FCompression;
        FTimeout = store->FTimeout;
        FPing = store->FPing;
        FPingInterval = store->FPingInterval;
        FUserName = store->FUserName;
        FPassword = store->FPassword;
        FRemoteStore = store->FRemoteStore;
    }
}

int64_t TWDBStore::GetMemorySize() const {
    // A UTF-16 code unit takes two bytes, so a path of 20 units adds 40. Of the store's own texts
    // only the path is counted.
    return TWDBPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size());
}

// The fields carry no names or tags, so their order and types are the format. shortForm matters
// only to the base class; the store's part is written the same either way.
void TWDBStore::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedConfigObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FStoreType);
    stream.WriteString(FPath);
    stream.WriteBoolean(FLocalFlag);
    stream.WriteString(FAddress);
    stream.WriteString(FHost);
    stream.WriteInteger(FPort);
    stream.WriteString(FService);
    stream.WriteString(FSignature);
    stream.WriteBoolean(FEncrypted);
    stream.WriteString(FEncryptionPassword);
    stream.WriteInteger(FCompression);
    stream.WriteInteger(FTimeout);
    stream.WriteBoolean(FPing);
    stream.WriteInteger(FPingInterval);
    stream.WriteString(FUserName);
    stream.WriteString(FPassword);
    stream.WriteString(FRemoteStore);
    stream.WriteInteger(FLockSlot);
}

// Reads in exactly the order SaveToStream writes; one field skipped or swapped would shift all
// that follow. The fields are set directly, so the setters' test for a change plays no part and
// stored text is taken with its exact case.
void TWDBStore::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedConfigObject::LoadFromStream(stream);
    FStoreType = stream.ReadInteger();
    stream.ReadString(FPath);
    FLocalFlag = stream.ReadBoolean();
    stream.ReadString(FAddress);
    stream.ReadString(FHost);
    FPort = stream.ReadInteger();
    stream.ReadString(FService);
    stream.ReadString(FSignature);
    FEncrypted = stream.ReadBoolean();
    stream.ReadString(FEncryptionPassword);
    FCompression = stream.ReadInteger();
    FTimeout = stream.ReadInteger();
    FPing = stream.ReadBoolean();
    FPingInterval = stream.ReadInteger();
    stream.ReadString(FUserName);
    stream.ReadString(FPassword);
    stream.ReadString(FRemoteStore);
    FLockSlot = stream.ReadInteger();
}

// Type 0 gets neither a LOCAL nor a REMOTE clause. For a local store the connection settings are
// left out even if they are set.
std::u16string TWDBStore::BuildCreateSQL(bool hidePasswords) const {
    // Used for the two passwords only; the signature is written in full in both forms of the text.
    auto secret = [hidePasswords](const std::u16string& text) {
        return QuoteString(hidePasswords ? std::u16string_view(kHiddenPassword) : text, u'\'');
    };
    std::u16string sql = u"CREATE STORE " + QuoteString(GetName(), u'"') + u" AS";
    if (FStoreType == kStoreTypeLocal) {
        sql += u"\r\nLOCAL PATH " + QuoteString(FPath, u'\'');
    } else if (FStoreType == kStoreTypeRemote) {
        // The address wins over the host. As a new store starts with the loopback address, a host
        // is written only once the address has been emptied.
        sql += FAddress.empty() ? u"\r\nREMOTE HOST " + QuoteString(FHost, u'\'')
                                : u"\r\nREMOTE ADDRESS " + QuoteString(FAddress, u'\'');
        // A port other than 0 wins over the service name. The port starts at 12010, so it must be
        // set to 0 before the service appears.
        sql += FPort != 0 ? u"\r\nPORT " + LargeIntToStr(FPort)
                          : u"\r\nSERVICE " + QuoteString(FService, u'\'');
        sql += u"\r\nUSER " + QuoteString(FUserName, u'\'');
        sql += u"\r\nPASSWORD " + secret(FPassword);
        sql += u"\r\nSTORE " + QuoteString(FRemoteStore, u'"');
        // The secrets compare exactly: a signature or password that differs from the default
        // only in case is a different secret and must survive the text.
        if (!FSignature.empty() && FSignature != kEngineSignature) {
            sql += u"\r\nSIGNATURE " + QuoteString(FSignature, u'\'');
        }
        if (FEncrypted) {
            sql += u"\r\nENCRYPTED";
        }
        // An empty password or the default one gets no clause, in the hidden form too; the
        // placeholder thus stands only for a password of the store's own.
        if (!FEncryptionPassword.empty() && FEncryptionPassword != kDefaultEncryptionPassword) {
            sql += u"\r\nENCRYPTION PASSWORD " + secret(FEncryptionPassword);
        }
        // Default values are left out: compression 6 and timeout 180 give no clause, while a
        // timeout of 200 gives TIMEOUT 200. The text thus leans on the statement filling in the
        // same defaults.
        if (FCompression != kDefaultStoreCompression) {
            sql += u"\r\nCOMPRESSION " + LargeIntToStr(FCompression);
        }
        if (FTimeout != kDefaultStoreTimeout) {
            sql += u"\r\nTIMEOUT " + LargeIntToStr(FTimeout);
        }
        // Written whenever the ping is on, the default interval included: a store without a
        // PING clause is created with the ping off.
        if (FPing) {
            sql += u"\r\nPING " + LargeIntToStr(FPingInterval);
        }
    }
    // Description and attributes apply to both store types and so stand outside the type branches.
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    if (!Attributes().empty()) {
        sql += u"\r\nATTRIBUTES " + QuoteString(TrimSQLText(Attributes()), u'\'');
    }
    return sql;
}

// Both flags are ignored, as a store's text has no foreign keys and no second part. The result
// contains the passwords in clear, so it must not go to a log or message.
std::u16string TWDBStore::GetCreateSQL(bool, bool) {
    return BuildCreateSQL(false);
}

std::u16string TWDBStore::GetCreateSQLHidingPasswords() {
    return BuildCreateSQL(true);
}

std::u16string TWDBStore::GetDropSQL(bool, bool) {
    return u"DROP STORE " + QuoteString(GetName(), u'"');
}

// Generates one setter for each number or flag. SetModified runs after the field holds its new
// value, and not at all when the value is the same.
#define WDB_STORE_SETTER(Name, Type, Field) \
    void TWDBStore::Set##Name(Type value) { \
        if (Change(Field, value)) {         \
            SetModified(true);              \
        }                                   \
    }
// These setters check no range; that is up to the caller. SetPingInterval(10) stores 10, although
// kMinStorePingInterval is 30.
WDB_STORE_SETTER(StoreType, int32_t, FStoreType)
WDB_STORE_SETTER(LocalFlag, bool, FLocalFlag)
WDB_STORE_SETTER(Port, int32_t, FPort)
WDB_STORE_SETTER(Encrypted, bool, FEncrypted)
WDB_STORE_SETTER(Compression, int32_t, FCompression)
WDB_STORE_SETTER(Timeout, int32_t, FTimeout)
WDB_STORE_SETTER(Ping, bool, FPing)
WDB_STORE_SETTER(PingInterval, int32_t, FPingInterval)
WDB_STORE_SETTER(LockSlot, int32_t, FLockSlot)
#undef WDB_STORE_SETTER

#define WDB_STORE_TEXT_SETTER(Name, Field, IgnoreCase)     \
    void TWDBStore::Set##Name(std::u16string_view value) { \
        if (ChangeText(Field, value, IgnoreCase)) {        \
            SetModified(true);                             \
        }                                                  \
    }
WDB_STORE_TEXT_SETTER(Path, FPath, false)
WDB_STORE_TEXT_SETTER(Address, FAddress, true)
WDB_STORE_TEXT_SETTER(Host, FHost, true)
WDB_STORE_TEXT_SETTER(Service, FService, true)
WDB_STORE_TEXT_SETTER(UserName, FUserName, true)
WDB_STORE_TEXT_SETTER(RemoteStore, FRemoteStore, true)
// Secrets: a change of case is a change.
WDB_STORE_TEXT_SETTER(Signature, FSignature, false)
WDB_STORE_TEXT_SETTER(EncryptionPassword, FEncryptionPassword, false)
WDB_STORE_TEXT_SETTER(Password, FPassword, false)
#undef WDB_STORE_TEXT_SETTER

void TWDBStores::DefineSystemTable(const TWDBConfigObject& source,
                                   TWDBSystemTableDef& table) const {
    // The column order is its own and not that of the stored record. LocalFlag and LockSlot have
    // no column.
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    // The type is text here but a number in the store, so whoever fills the rows has to translate
    // it.
    table.AddVarChar(u"Type", 15, true);
    table.AddVarChar(u"Path", 255, true);
    table.AddVarChar(u"Address", 16, true);
    table.AddVarChar(u"Host", 60, true);
    table.AddColumn(u"Port", TWDBDataType::Integer);
    table.AddVarChar(u"Service", 60, true);
    table.AddVarChar(u"UserName", 40, true);
    table.AddVarChar(u"Password", 60, false);
    table.AddVarChar(u"RemoteStore", 40, true);
    table.AddVarChar(u"Signature", 60, false);
    table.AddColumn(u"Encrypted", TWDBDataType::Boolean);
    table.AddVarChar(u"EncryptionPassword", 60, false);
    table.AddColumn(u"Compression", TWDBDataType::Integer);
    table.AddColumn(u"Timeout", TWDBDataType::Integer);
    table.AddColumn(u"Ping", TWDBDataType::Boolean);
    table.AddColumn(u"PingInterval", TWDBDataType::Integer);
    // Holds a whole statement, so the row's reader decides which text belongs here:
    // GetCreateSQLHidingPasswords for those who may not see the passwords.
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

void TWDBStoreFiles::DefineSystemTable(const TWDBConfigObject& source,
                                       TWDBSystemTableDef& table) const {
    // Describes files and not stores, so it shares no columns with the table above but the name,
    // which is wider here: 255 against 40.
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 255, true);
    table.AddColumn(u"CreatedOn", TWDBDataType::Timestamp);
    table.AddColumn(u"ModifiedOn", TWDBDataType::Timestamp);
    // A 64-bit column, since a file can be larger than the 2147483647 bytes a signed 32-bit number
    // can express.
    table.AddColumn(u"Size", TWDBDataType::BigInt);
    table.AddKey(u"Name");
    // The two times get keys beside the name.
    table.AddKey(u"CreatedOn");
    table.AddKey(u"ModifiedOn");
}

}  // namespace wrendb
