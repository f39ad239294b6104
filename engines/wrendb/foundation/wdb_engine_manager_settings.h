#pragma once
// `TWDBEngineManagerSettings`: every engine-level option of a WrenDB engine — character set,
// file names and extensions, log limits, the signature and the passwords with their digests.
// Options change only while the engine is stopped: a setter that would change a value of a
// started engine raises EWDBException 408 "The WrenDB engine cannot be open when performing
// this operation (MODIFY ENGINE)"; setting the value a setting already has does nothing
// (names, paths and extensions compared ignoring case; the signature and passwords exactly).
//
// Digests are MD5 (wdb_digest.h) of the text in the current character set: Unicode the UTF-16
// code units, ANSI the text in the default ANSI code page. The signature digest heads every
// table, configuration and catalog file and every client/server message;
// DefaultSignatureDigest (of the built-in signature) never changes, so IsValidSignature also
// accepts files written with the built-in one. The encryption password digest keys enciphered
// files, the remote one enciphered messages. The passwords are secrets: nothing here logs or
// shows them.
//
// TempTablesPath defaults to a folder of this user under the system's temporary folder
// ("wrendb-<uid>/"), which the engine creates with mode 0700 when it starts.
//
// A copy (a session's own settings, Assign) shares the source's texts; setting a text on
// either side gives that side a new one and leaves the other as it was. A text read from the
// settings stays valid until that text is set again.
//
// Owned by the engine manager; read and changed by the thread that configures the engine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_digest.h"

namespace wrendb {

class TWDBEngineManager;

// The engine's own signature text (identifies its files and messages).
constexpr std::u16string_view kEngineSignature = u"WrenDB Engine Signature (Quorvane) 2.17";
constexpr std::u16string_view kDefaultEncryptionPassword = u"quarmintoby";
constexpr int32_t kDefaultMaxLogFileSize = 1048576;
constexpr int32_t kMinMaxLogFileSize = 262144;

// Log categories (bit n of LogCategories).
constexpr uint8_t kLogCategoryInformation = 0;
constexpr uint8_t kLogCategoryWarning = 1;
constexpr uint8_t kLogCategoryError = 2;
constexpr uint8_t kAllLogCategories = 0x07;

class TWDBEngineManagerSettings {
public:
    // The defaults; the engine is not owned.
    explicit TWDBEngineManagerSettings(TWDBEngineManager& engine);
    virtual ~TWDBEngineManagerSettings() = default;
    TWDBEngineManagerSettings(const TWDBEngineManagerSettings&) = delete;
    TWDBEngineManagerSettings& operator=(const TWDBEngineManagerSettings&) = delete;

    // Raises 408 with operation.
    [[noreturn]] virtual void EngineOpenError(std::u16string_view operation);
    // EngineOpenError when the engine is started.
    virtual void CheckEngineClosed(std::u16string_view operation);

    // Copies every field and digest (CheckEngineClosed first); nothing for a null source.
    void Assign(const TWDBEngineManagerSettings* source);
    // True when digest equals SignatureDigest or DefaultSignatureDigest.
    bool IsValidSignature(const TWDBDigest& digest) const;

    TWDBEngineManager& Engine() const noexcept { return *FEngine; }
    int32_t CharacterSet() const noexcept { return FCharacterSet; }
    bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }
    bool LargeFileSupport() const noexcept { return FLargeFileSupport; }
    bool ExclusiveFileAccess() const noexcept { return FExclusiveFileAccess; }
    const std::u16string& Signature() const noexcept { return *FSignature; }
    const TWDBDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
    const TWDBDigest& DefaultSignatureDigest() const noexcept { return FDefaultSignatureDigest; }
    const std::u16string& EncryptionPassword() const noexcept { return *FEncryptionPassword; }
    const TWDBDigest& EncryptionPasswordDigest() const noexcept {
        return FEncryptionPasswordDigest;
    }
    const std::u16string& RemoteEncryptionPassword() const noexcept {
        return *FRemoteEncryptionPassword;
    }
    const TWDBDigest& RemoteEncryptionPasswordDigest() const noexcept {
        return FRemoteEncryptionPasswordDigest;
    }
    bool ConfigMemory() const noexcept { return FConfigMemory; }
    bool PrivateConfigMemory() const noexcept { return FPrivateConfigMemory; }
    const std::u16string& ConfigPath() const noexcept { return *FConfigPath; }
    const std::u16string& ConfigName() const noexcept { return *FConfigName; }
    const std::u16string& ConfigExtension() const noexcept { return *FConfigExtension; }
    const std::u16string& LockExtension() const noexcept { return *FLockExtension; }
    const std::u16string& LogExtension() const noexcept { return *FLogExtension; }
    int32_t MaxLogFileSize() const noexcept { return FMaxLogFileSize; }
    uint8_t LogCategories() const noexcept { return FLogCategories; }
    const std::u16string& CatalogName() const noexcept { return *FCatalogName; }
    const std::u16string& CatalogExtension() const noexcept { return *FCatalogExtension; }
    const std::u16string& TableExtension() const noexcept { return *FTableExtension; }
    const std::u16string& TableIndexExtension() const noexcept { return *FTableIndexExtension; }
    const std::u16string& TableBlobExtension() const noexcept { return *FTableBlobExtension; }
    const std::u16string& TablePublishExtension() const noexcept {
        return *FTablePublishExtension;
    }
    std::u16string_view OldExtension() const noexcept { return u".Old"; }
    const std::u16string& BackupExtension() const noexcept { return *FBackupExtension; }
    const std::u16string& UpdateExtension() const noexcept { return *FUpdateExtension; }
    const std::u16string& TempTablesPath() const noexcept { return *FTempTablesPath; }
    // True while TempTablesPath is the default private folder.
    bool DefaultTempTablesPath() const noexcept { return FDefaultTempTablesPath; }
    bool ShowUserPasswords() const noexcept { return FShowUserPasswords; }
    bool ShowDatabaseCatalogInfo() const noexcept { return FShowDatabaseCatalogInfo; }
    bool CacheModules() const noexcept { return FCacheModules; }

    void SetSignature(std::u16string_view value);
    void SetEncryptionPassword(std::u16string_view value);
    void SetRemoteEncryptionPassword(std::u16string_view value);
    // Also recomputes the signature and both password digests in the new character set.
    void SetCharacterSet(int32_t value);
    void SetStandardNullBehavior(bool value);
    void SetLargeFileSupport(bool value);
    void SetExclusiveFileAccess(bool value);
    void SetConfigMemory(bool value);
    void SetPrivateConfigMemory(bool value);
    void SetConfigPath(std::u16string_view value);
    void SetConfigName(std::u16string_view value);
    void SetConfigExtension(std::u16string_view value);
    void SetLockExtension(std::u16string_view value);
    void SetLogExtension(std::u16string_view value);
    // Compared before the minimum applies; values below 262,144 are stored as 262,144.
    void SetMaxLogFileSize(int32_t value);
    void SetLogCategories(uint8_t value);
    void SetCatalogName(std::u16string_view value);
    void SetCatalogExtension(std::u16string_view value);
    void SetTableExtension(std::u16string_view value);
    void SetTableIndexExtension(std::u16string_view value);
    void SetTableBlobExtension(std::u16string_view value);
    void SetTablePublishExtension(std::u16string_view value);
    void SetBackupExtension(std::u16string_view value);
    void SetUpdateExtension(std::u16string_view value);
    void SetTempTablesPath(std::u16string_view value);
    void SetShowUserPasswords(bool value);
    void SetShowDatabaseCatalogInfo(bool value);
    void SetCacheModules(bool value);

    // The digest of a text in a character set.
    static TWDBDigest DigestText(std::u16string_view text, int32_t charSet);

protected:
    // A copy of source (the defaults are not worked out): a session's own settings.
    TWDBEngineManagerSettings(TWDBEngineManager& engine, const TWDBEngineManagerSettings& source);

private:
    // Every field and digest of source (Assign's copy); the texts are shared, not copied.
    void CopyFrom(const TWDBEngineManagerSettings& source);
    template <typename T>
    bool Changes(const T& current, const T& value);
    bool ChangesText(const std::u16string& current, std::u16string_view value);
    // A text of the settings: shared with the copies made from them and with every engine's
    // defaults, replaced (never changed in place) when set.
    using TSharedText = std::shared_ptr<const std::u16string>;

    void SetText(TSharedText& field, std::u16string_view value);
    void RecomputeDigests();

    TWDBEngineManager* FEngine;
    int32_t FCharacterSet = 1;
    bool FStandardNullBehavior = true;
    bool FLargeFileSupport = false;
    bool FExclusiveFileAccess = false;
    TSharedText FSignature;
    TWDBDigest FSignatureDigest;
    TWDBDigest FDefaultSignatureDigest;
    TSharedText FEncryptionPassword;
    TWDBDigest FEncryptionPasswordDigest;
    TSharedText FRemoteEncryptionPassword;
    TWDBDigest FRemoteEncryptionPasswordDigest;
    bool FConfigMemory = false;
    bool FPrivateConfigMemory = false;
    TSharedText FConfigPath;
    TSharedText FConfigName;
    TSharedText FConfigExtension;
    TSharedText FLockExtension;
    TSharedText FLogExtension;
    int32_t FMaxLogFileSize = kDefaultMaxLogFileSize;
    uint8_t FLogCategories = kAllLogCategories;
    TSharedText FCatalogName;
    TSharedText FCatalogExtension;
    TSharedText FTableExtension;
    TSharedText FTableIndexExtension;
    TSharedText FTableBlobExtension;
    TSharedText FTablePublishExtension;
    TSharedText FBackupExtension;
    TSharedText FUpdateExtension;
    TSharedText FTempTablesPath;
    bool FDefaultTempTablesPath = true;
    bool FShowUserPasswords = true;
    bool FShowDatabaseCatalogInfo = true;
    bool FCacheModules = false;
};

}  // namespace wrendb
