#pragma once
// `TWDBStore` and `TWDBStores`: named places for files the engine writes and reads outside any
// database (backups, update files). A local store is a folder; a remote store is a store of
// another engine reached as a server over TCP, with its connection settings. Opening a store
// and moving files belong to the store managers; this family keeps the definition, its record,
// its SQL text and the system information tables of stores, their privileges and their files.
//
// Stored record, after the privileged-object record (wdb_privileged_config_object.h); no field
// depends on the version and the short form equals the full form:
//   StoreType int32 (1 local, 2 remote), Path string, LocalFlag bool, Address string,
//   Host string, Port int32, Service string, Signature string, Encrypted bool,
//   EncryptionPassword string, Compression int32, Timeout int32, Ping bool,
//   PingInterval int32, UserName string, Password string, RemoteStore string, LockSlot int32
//
// Secrets: Password and EncryptionPassword are never logged or put in messages. GetCreateSQL
// writes them (administrators' texts); GetCreateSQLHidingPasswords writes "<Password>" for both,
// the form non-administrators are shown. Passwords and the signature compare exactly (a change
// of letter case is a change); the other texts ignoring case, Path exactly.
//
// Lock area (types 1 and 2): 33562626 + LockSlot x 4096, 4096 bytes.
// One thread at a time (the configuration container's brackets serialise sessions).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_privileged_config_object.h"

namespace wrendb {

constexpr int32_t kStoreTypeLocal = 1;
constexpr int32_t kStoreTypeRemote = 2;
constexpr int32_t kMaxStores = 4096;
constexpr int32_t kDefaultStorePort = 12010;
constexpr int32_t kDefaultStoreCompression = 6;
constexpr int32_t kDefaultStoreTimeout = 180;
constexpr int32_t kDefaultStorePingInterval = 60;
// The shortest ping interval CREATE STORE accepts (a shorter one is raised to it).
constexpr int32_t kMinStorePingInterval = 30;

class TWDBStore : public TWDBPrivilegedConfigObject {
public:
    // Owner: the System user (loading), or ownerUser (CREATE STORE).
    explicit TWDBStore(TWDBConfigObject* root, TWDBUser* ownerUser = nullptr);

    std::u16string GetObjectType() const override { return u"store"; }
    // Select, Create, Alter and Drop.
    void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    // Select.
    void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    // Every stored field except LockSlot.
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // The administrators' text, with both passwords.
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    // The same text with "<Password>" in place of the password and encryption password.
    std::u16string GetCreateSQLHidingPasswords();

    // Setters store a changed value and mark the configuration modified.
    void SetStoreType(int32_t value);
    void SetPath(std::u16string_view value);
    void SetLocalFlag(bool value);
    void SetAddress(std::u16string_view value);
    void SetHost(std::u16string_view value);
    void SetPort(int32_t value);
    void SetService(std::u16string_view value);
    void SetSignature(std::u16string_view value);
    void SetEncrypted(bool value);
    void SetEncryptionPassword(std::u16string_view value);
    void SetCompression(int32_t value);
    void SetTimeout(int32_t value);
    void SetPing(bool value);
    void SetPingInterval(int32_t value);
    void SetUserName(std::u16string_view value);
    void SetPassword(std::u16string_view value);
    void SetRemoteStore(std::u16string_view value);
    void SetLockSlot(int32_t value);

    int32_t StoreType() const noexcept { return FStoreType; }
    const std::u16string& Path() const noexcept { return FPath; }
    bool LocalFlag() const noexcept { return FLocalFlag; }
    const std::u16string& Address() const noexcept { return FAddress; }
    const std::u16string& Host() const noexcept { return FHost; }
    int32_t Port() const noexcept { return FPort; }
    const std::u16string& Service() const noexcept { return FService; }
    const std::u16string& Signature() const noexcept { return FSignature; }
    bool Encrypted() const noexcept { return FEncrypted; }
    const std::u16string& EncryptionPassword() const noexcept { return FEncryptionPassword; }
    int32_t Compression() const noexcept { return FCompression; }
    int32_t Timeout() const noexcept { return FTimeout; }
    bool Ping() const noexcept { return FPing; }
    int32_t PingInterval() const noexcept { return FPingInterval; }
    const std::u16string& UserName() const noexcept { return FUserName; }
    const std::u16string& Password() const noexcept { return FPassword; }
    const std::u16string& RemoteStore() const noexcept { return FRemoteStore; }
    int32_t LockSlot() const noexcept { return FLockSlot; }

private:
    std::u16string BuildCreateSQL(bool hidePasswords) const;

    int32_t FStoreType = 0;
    std::u16string FPath;
    bool FLocalFlag = false;
    std::u16string FAddress;
    std::u16string FHost;
    int32_t FPort = kDefaultStorePort;
    std::u16string FService;
    std::u16string FSignature;
    bool FEncrypted = false;
    std::u16string FEncryptionPassword;
    int32_t FCompression = kDefaultStoreCompression;
    int32_t FTimeout = kDefaultStoreTimeout;
    bool FPing = true;
    int32_t FPingInterval = kDefaultStorePingInterval;
    std::u16string FUserName;
    std::u16string FPassword;
    std::u16string FRemoteStore;
    int32_t FLockSlot = 0;
};

class TWDBStores : public TWDBPrivilegedConfigObjects {
public:
    explicit TWDBStores(TWDBConfigObject* root) : TWDBPrivilegedConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"store"; }
    int32_t GetMaxCount() const override { return kMaxStores; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBStore>(Root());
    }
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override {
        return std::make_unique<TWDBStore>(Root(), user);
    }
    std::u16string GetSystemTableName() const override { return u"Stores"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBStore& Items(int32_t position) const { return static_cast<TWDBStore&>(GetItem(position)); }
};

// Only the system information table of the files in a store ("Files").
class TWDBStoreFiles : public TWDBPrivilegedConfigObjects {
public:
    explicit TWDBStoreFiles(TWDBConfigObject* root) : TWDBPrivilegedConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"store file"; }
    std::u16string GetSystemTableName() const override { return u"Files"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// The privileges of a store: only the system table that shows them.
class TWDBStorePrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"StorePrivileges"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

}  // namespace wrendb
