/*
 * Holds the settings of one engine and guards them against change while it runs. A setter first
 * compares the new value with the current one, then asks whether the engine is closed, and only
 * then stores it, so a refused call leaves the old value in place. Texts are immutable shared
 * strings: a setter swaps the pointer and a copy of the settings shares it. The signature and the
 * two passwords each have a digest beside them, which must be made again whenever the text or the
 * character set changes.
 */
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"

#include <unistd.h>

#include <memory>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_literals.h"

namespace wrendb {

namespace {

constexpr std::u16string_view kModifyEngine = u"MODIFY ENGINE";

// The text is const because several settings objects may point to it. To change a field, give it a
// new string; the other holders keep the old one.
std::shared_ptr<const std::u16string> SharedText(std::u16string_view text) {
    return std::make_shared<const std::u16string>(text);
}

// The default texts and digests, made once and shared by every engine's settings.
struct TDefaults {
    std::shared_ptr<const std::u16string> Signature = SharedText(kEngineSignature);
    std::shared_ptr<const std::u16string> Password = SharedText(kDefaultEncryptionPassword);
    std::shared_ptr<const std::u16string> Empty = SharedText(u"");
    std::shared_ptr<const std::u16string> ConfigName = SharedText(u"WDBConfig");
    std::shared_ptr<const std::u16string> ConfigExtension = SharedText(u".WDBCfg");
    std::shared_ptr<const std::u16string> LockExtension = SharedText(u".WDBLck");
    std::shared_ptr<const std::u16string> LogExtension = SharedText(u".WDBLog");
    std::shared_ptr<const std::u16string> CatalogName = SharedText(u"WDBDatabase");
    std::shared_ptr<const std::u16string> CatalogExtension = SharedText(u".WDBCat");
    std::shared_ptr<const std::u16string> TableExtension = SharedText(u".WDBTbl");
    std::shared_ptr<const std::u16string> TableIndexExtension = SharedText(u".WDBIdx");
    std::shared_ptr<const std::u16string> TableBlobExtension = SharedText(u".WDBBlb");
    std::shared_ptr<const std::u16string> TablePublishExtension = SharedText(u".WDBPbl");
    std::shared_ptr<const std::u16string> BackupExtension = SharedText(u".WDBBkp");
    std::shared_ptr<const std::u16string> UpdateExtension = SharedText(u".WDBUpd");
};

}  // namespace

// The same text has a different digest in each form. For "AB", character set 0 digests the two
// bytes 41 42, and any other value digests the four bytes 41 00 42 00. A stored digest therefore
// matches only if it was made with the same kind of character set.
TWDBDigest TWDBEngineManagerSettings::DigestText(std::u16string_view text, int32_t charSet) {
    TWDBDigest digest;
    if (charSet == 0) {
        digest.DigestAnsiString(UnicodeToAnsiStr(text, 0));
    } else {
        digest.DigestUnicodeString(text);
    }
    return digest;
}

TWDBEngineManagerSettings::TWDBEngineManagerSettings(TWDBEngineManager& engine)
    : FEngine(&engine) {
    // The defaults, worked out once: every engine starts from them.
    static const TDefaults defaults;
    // The statics are initialized once, under the language's own lock, so engines made on several
    // threads at the same time share them without further care. Both digests are taken over the
    // UTF-16 form.
    static const TWDBDigest signature = DigestText(kEngineSignature, 1);
    static const TWDBDigest password = DigestText(kDefaultEncryptionPassword, 1);
    FSignature = defaults.Signature;
    FEncryptionPassword = defaults.Password;
    FRemoteEncryptionPassword = defaults.Password;
    FConfigPath = defaults.Empty;
    FConfigName = defaults.ConfigName;
    FConfigExtension = defaults.ConfigExtension;
    FLockExtension = defaults.LockExtension;
    FLogExtension = defaults.LogExtension;
    FCatalogName = defaults.CatalogName;
    FCatalogExtension = defaults.CatalogExtension;
    FTableExtension = defaults.TableExtension;
    FTableIndexExtension = defaults.TableIndexExtension;
    FTableBlobExtension = defaults.TableBlobExtension;
    FTablePublishExtension = defaults.TablePublishExtension;
    FBackupExtension = defaults.BackupExtension;
    FUpdateExtension = defaults.UpdateExtension;
    FSignatureDigest = signature;
    // No setter touches this copy; it keeps the built-in signature recognizable after SetSignature
    // has replaced the other one.
    FDefaultSignatureDigest = signature;
    FEncryptionPasswordDigest = password;
    FRemoteEncryptionPasswordDigest = password;
    // The effective user id gives each user a folder: for user 1000 the last part is wrendb-1000/.
    // The path is read through the engine's environment, so TWDBEngineManager must build
    // FEnvironment before FSettings, as its member order does.
    FTempTablesPath =
        SharedText(AddTrailingBackslash(engine.Environment().GetTempPath()) + u"wrendb-" +
                   IntegerToStr(static_cast<int32_t>(::geteuid())) + u"/");
}

void TWDBEngineManagerSettings::EngineOpenError(std::u16string_view operation) {
    RaiseWDBError(kErrorEngineOpen, texts::kEngineOpen, {u"WrenDB", u"engine", operation});
}

// Returns only when the engine is not started; otherwise the error leaves through the setter
// before anything is stored.
void TWDBEngineManagerSettings::CheckEngineClosed(std::u16string_view operation) {
    if (FEngine->Started()) {
        EngineOpenError(operation);
    }
}

template <typename T>
bool TWDBEngineManagerSettings::Changes(const T& current, const T& value) {
    // Equality is tested before the engine's state, so setting the value already in force is
    // accepted on a running engine. Only a real change raises.
    if (current == value) {
        return false;
    }
    CheckEngineClosed(kModifyEngine);
    return true;
}

bool TWDBEngineManagerSettings::ChangesText(const std::u16string& current,
                                            std::u16string_view value) {
    // Case is ignored here: setting wdbconfig over WDBConfig counts as no change, keeps the old
    // spelling and raises nothing, even while the engine runs.
    if (EqualTextNoCase(current, value)) {
        return false;
    }
    CheckEngineClosed(kModifyEngine);
    return true;
}

void TWDBEngineManagerSettings::SetText(TSharedText& field, std::u16string_view value) {
    if (ChangesText(*field, value)) {
        field = SharedText(value);
    }
}

// Works from the stored texts and FCharacterSet, so both must be up to date before the call. The
// default signature digest is left out on purpose of IsValidSignature, which needs it unchanged.
void TWDBEngineManagerSettings::RecomputeDigests() {
    FSignatureDigest = DigestText(*FSignature, FCharacterSet);
    FEncryptionPasswordDigest = DigestText(*FEncryptionPassword, FCharacterSet);
    FRemoteEncryptionPasswordDigest = DigestText(*FRemoteEncryptionPassword, FCharacterSet);
}

void TWDBEngineManagerSettings::Assign(const TWDBEngineManagerSettings* source) {
    if (source == nullptr || source == this) {
        return;
    }
    // Checked once, before the first field is copied, so a refusal leaves the settings whole.
    // Unlike the setters, this raises on a started engine even when the source holds equal values;
    // a null source or the object itself has already returned quietly.
    CheckEngineClosed(kModifyEngine);
    CopyFrom(*source);
}

// Needs no check of the engine's state, as the object is new. The temporary folder comes from the
// source and is not worked out again for this engine.
TWDBEngineManagerSettings::TWDBEngineManagerSettings(TWDBEngineManager& engine,
                                                     const TWDBEngineManagerSettings& source)
    : FEngine(&engine) {
    CopyFrom(source);
}

// Fields are copied by hand, so a new setting must be added here or both Assign and the copying
// constructor will miss it. FEngine is left out because each object stays with its own engine.
void TWDBEngineManagerSettings::CopyFrom(const TWDBEngineManagerSettings& source) {
    FCharacterSet = source.FCharacterSet;
    FStandardNullBehavior = source.FStandardNullBehavior;
    FLargeFileSupport = source.FLargeFileSupport;
    FExclusiveFileAccess = source.FExclusiveFileAccess;
    FSignature = source.FSignature;
    // The digests can be copied instead of computed because the texts and the character set they
    // depend on are copied with them.
    FSignatureDigest = source.FSignatureDigest;
    FDefaultSignatureDigest = source.FDefaultSignatureDigest;
    FEncryptionPassword = source.FEncryptionPassword;
    FEncryptionPasswordDigest = source.FEncryptionPasswordDigest;
    FRemoteEncryptionPassword = source.FRemoteEncryptionPassword;
    FRemoteEncryptionPasswordDigest = source.FRemoteEncryptionPasswordDigest;
    FConfigMemory = source.FConfigMemory;
    FPrivateConfigMemory = source.FPrivateConfigMemory;
    FConfigPath = source.FConfigPath;
    FConfigName = source.FConfigName;
    FConfigExtension = source.FConfigExtension;
    FLockExtension = source.FLockExtension;
    FLogExtension = source.FLogExtension;
    FMaxLogFileSize = source.FMaxLogFileSize;
    FLogCategories = source.FLogCategories;
    FCatalogName = source.FCatalogName;
    FCatalogExtension = source.FCatalogExtension;
    FTableExtension = source.FTableExtension;
    FTableIndexExtension = source.FTableIndexExtension;
    FTableBlobExtension = source.FTableBlobExtension;
    FTablePublishExtension = source.FTablePublishExtension;
    FBackupExtension = source.FBackupExtension;
    FUpdateExtension = source.FUpdateExtension;
    FTempTablesPath = source.FTempTablesPath;
    // Travels with the path: Start demands a private folder only while this flag is true.
    FDefaultTempTablesPath = source.FDefaultTempTablesPath;
    FShowUserPasswords = source.FShowUserPasswords;
    FShowDatabaseCatalogInfo = source.FShowDatabaseCatalogInfo;
    FCacheModules = source.FCacheModules;
}

bool TWDBEngineManagerSettings::IsValidSignature(const TWDBDigest& digest) const {
    // Either digest will do, so data headed by the built-in signature is still accepted after
    // another one is set. The built-in digest is the UTF-16 one even when the character set is 0.
    return digest.SameDigest(FSignatureDigest) || digest.SameDigest(FDefaultSignatureDigest);
}

void TWDBEngineManagerSettings::SetSignature(std::u16string_view value) {
    // Compared exactly, not with ChangesText, since a change of case alone gives another digest
    // and must take effect. The type is named because the two arguments differ, a string and a
    // view.
    if (Changes<std::u16string_view>(*FSignature, value)) {
        FSignature = SharedText(value);
        FSignatureDigest = DigestText(value, FCharacterSet);
    }
}

void TWDBEngineManagerSettings::SetEncryptionPassword(std::u16string_view value) {
    if (Changes<std::u16string_view>(*FEncryptionPassword, value)) {
        FEncryptionPassword = SharedText(value);
        // Replaced together with the text: code that takes the digest would otherwise go on using
        // the old password.
        FEncryptionPasswordDigest = DigestText(value, FCharacterSet);
    }
}

void TWDBEngineManagerSettings::SetRemoteEncryptionPassword(std::u16string_view value) {
    if (Changes<std::u16string_view>(*FRemoteEncryptionPassword, value)) {
        FRemoteEncryptionPassword = SharedText(value);
        // This password has its own text and digest, so changing it leaves the one for local
        // encryption as it was.
        FRemoteEncryptionPasswordDigest = DigestText(value, FCharacterSet);
    }
}

void TWDBEngineManagerSettings::SetCharacterSet(int32_t value) {
    if (Changes(FCharacterSet, value)) {
        FCharacterSet = value;
        // Must follow the assignment, because the digests are made with the stored character set.
        // Going from 1 to 0 changes all three digests although no text has changed.
        RecomputeDigests();
    }
}

void TWDBEngineManagerSettings::SetStandardNullBehavior(bool value) {
    if (Changes(FStandardNullBehavior, value)) {
        FStandardNullBehavior = value;
    }
}

void TWDBEngineManagerSettings::SetLargeFileSupport(bool value) {
    if (Changes(FLargeFileSupport, value)) {
        FLargeFileSupport = value;
    }
}

void TWDBEngineManagerSettings::SetExclusiveFileAccess(bool value) {
    if (Changes(FExclusiveFileAccess, value)) {
        FExclusiveFileAccess = value;
    }
}

void TWDBEngineManagerSettings::SetConfigMemory(bool value) {
    if (Changes(FConfigMemory, value)) {
        FConfigMemory = value;
    }
}

void TWDBEngineManagerSettings::SetPrivateConfigMemory(bool value) {
    if (Changes(FPrivateConfigMemory, value)) {
        FPrivateConfigMemory = value;
    }
}

void TWDBEngineManagerSettings::SetConfigPath(std::u16string_view value) {
    SetText(FConfigPath, value);
}
void TWDBEngineManagerSettings::SetConfigName(std::u16string_view value) {
    SetText(FConfigName, value);
}
void TWDBEngineManagerSettings::SetConfigExtension(std::u16string_view value) {
    SetText(FConfigExtension, value);
}
void TWDBEngineManagerSettings::SetLockExtension(std::u16string_view value) {
    SetText(FLockExtension, value);
}
void TWDBEngineManagerSettings::SetLogExtension(std::u16string_view value) {
    SetText(FLogExtension, value);
}

void TWDBEngineManagerSettings::SetMaxLogFileSize(int32_t value) {
    if (Changes(FMaxLogFileSize, value)) {
        // A size below the minimum is raised to it and not refused. The comparison above uses the
        // value as passed, before it is raised.
        FMaxLogFileSize = value < kMinMaxLogFileSize ? kMinMaxLogFileSize : value;
    }
}

void TWDBEngineManagerSettings::SetLogCategories(uint8_t value) {
    if (Changes(FLogCategories, value)) {
        FLogCategories = value;
    }
}

// Names and extensions are stored as given, with no test for an empty text. The default extensions
// carry their dot within the text, as in .WDBCat.
void TWDBEngineManagerSettings::SetCatalogName(std::u16string_view value) {
    SetText(FCatalogName, value);
}
void TWDBEngineManagerSettings::SetCatalogExtension(std::u16string_view value) {
    SetText(FCatalogExtension, value);
}
void TWDBEngineManagerSettings::SetTableExtension(std::u16string_view value) {
    SetText(FTableExtension, value);
}
void TWDBEngineManagerSettings::SetTableIndexExtension(std::u16string_view value) {
    SetText(FTableIndexExtension, value);
}
void TWDBEngineManagerSettings::SetTableBlobExtension(std::u16string_view value) {
    SetText(FTableBlobExtension, value);
}
void TWDBEngineManagerSettings::SetTablePublishExtension(std::u16string_view value) {
    SetText(FTablePublishExtension, value);
}
void TWDBEngineManagerSettings::SetBackupExtension(std::u16string_view value) {
    SetText(FBackupExtension, value);
}
void TWDBEngineManagerSettings::SetUpdateExtension(std::u16string_view value) {
    SetText(FUpdateExtension, value);
}

void TWDBEngineManagerSettings::SetTempTablesPath(std::u16string_view value) {
    if (ChangesText(*FTempTablesPath, value)) {
        FTempTablesPath = SharedText(value);
        // Cleared only by a real change: passing the default path again leaves it true. From then
        // on Start no longer requires the folder to be private, though it still sweeps stale
        // folders from it.
        FDefaultTempTablesPath = false;
    }
}

void TWDBEngineManagerSettings::SetShowUserPasswords(bool value) {
    if (Changes(FShowUserPasswords, value)) {
        FShowUserPasswords = value;
    }
}

void TWDBEngineManagerSettings::SetShowDatabaseCatalogInfo(bool value) {
    if (Changes(FShowDatabaseCatalogInfo, value)) {
        FShowDatabaseCatalogInfo = value;
    }
}

// Stores the flag and nothing else; no module is loaded or dropped here.
void TWDBEngineManagerSettings::SetCacheModules(bool value) {
    if (Changes(FCacheModules, value)) {
        FCacheModules = value;
    }
}

}  // namespace wrendb
