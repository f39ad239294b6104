// Design notes: the configuration and catalog file container.
//
// States: closed (no file) -> open (file open, tree loaded) -> reads (ReadCount > 0) and
// updates (Updating) -> closed.
//
// Crash-safe write order (EndUpdate): under the write lock, (1) copy the whole file to the
// backup, (2) write the body (truncate to 56, body at 56), (3) write the header with the new
// change counter. A reader holding the read lock never sees a half-written file, since the
// write lock excludes every read byte; a crash between (2) and (3) leaves a body that does not
// match its header, and the ".Old" copy to recover from. A failed write restores the backup at
// once. None of these writes is synced to disk: no setting asks for it (only a session's forced
// buffer flushes sync), and a killed process loses nothing the system has been given; a power
// cut may lose the last change, as it may a table's unforced commit.
//
// Change detection: readers compare the header's counter with the one they last saw; only a
// moved counter costs a body read. The tree is loaded in place (collections keep the
// identity of objects whose IDs come back), so references held by sessions stay valid.
//
// Trees handed between sessions (SetTrackTree, TreeMatchesFile, AdoptTree): a tree is handed
// on only when (1) it was last loaded from or saved as a file state this manager remembers
// (header bytes, stored body, plain body), (2) no read or update is open and (3) it writes
// exactly that plain body. The manager that adopts it reads and checks the header as any first
// read does, and takes the tree as loaded only when (4) the file's header and stored body are
// byte for byte the remembered ones: loading those bytes would give a tree writing the same
// body. Anything else (a missing file, another process's write, a writer that stopped between
// body and header) raises EAdoptedTreeStale before the tree is touched, and the session starts
// again with a fresh tree. What a tree holds beyond its stored record (locks, catalogs, loaded
// modules) is the session's to check (TWDBConfig::HoldsSessionState). A root that counts its
// changes (ChangeStamp) is written for (3) only when its stamp moved since it last passed.
//
// Damaged files: the header is checked (signature, encryption, password, character set) and
// the body length must be a non-negative multiple of 8 that lies inside the file before a
// single body byte is read.

#include "engines/wrendb/catalog/wdb_config_object_manager.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_open.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

constexpr std::u16string_view kEncryptionStatusText =
    u"The encryption status does not match the encryption status in the configuration or "
    u"catalog";
constexpr std::u16string_view kPasswordText =
    u"The encryption password does not match the default or current engine encryption "
    u"password, which may be caused by the character set not matching the character set in "
    u"use by the engine";
constexpr std::u16string_view kCharacterSetText =
    u"The character set does not match the character set in use by the engine";
constexpr std::u16string_view kSignatureText =
    u"The signature does not match the default or current engine signature";

// The bodies this thread deciphered last. A deciphered body is a function of the enciphered
// bytes and the key's digest alone, so a body read again byte for byte under the same digest
// (every connect reads the same configuration and catalog) takes the kept plain bytes instead
// of being deciphered again. Nothing else is assumed: the bytes are always read from the file
// and compared whole, whoever wrote them.
class TDecipheredBodies {
public:
    // True, with plain filled, when cipher under digest is kept.
    bool Find(const uint8_t* cipher, int32_t length, const TWDBDigest& digest, uint8_t* plain) {
        for (size_t i = 0; i < FEntries.size(); ++i) {
            TEntry& entry = FEntries[i];
            if (entry.Cipher.size() == static_cast<size_t>(length) &&
                entry.Digest.SameDigest(digest) &&
                std::equal(entry.Cipher.begin(), entry.Cipher.end(), cipher)) {
                std::copy(entry.Plain.begin(), entry.Plain.end(), plain);
                std::rotate(FEntries.begin(), FEntries.begin() + static_cast<ptrdiff_t>(i),
                            FEntries.begin() + static_cast<ptrdiff_t>(i) + 1);
                return true;
            }
        }
        return false;
    }
    void Keep(std::vector<uint8_t> cipher, const uint8_t* plain, const TWDBDigest& digest) {
        if (cipher.size() > kMaxKeptBody) {
            return;
        }
        if (FEntries.size() == kEntries) {
            FEntries.pop_back();
        }
        TEntry entry;
        entry.Plain.assign(plain, plain + cipher.size());
        entry.Cipher = std::move(cipher);
        entry.Digest.Assign(digest);
        FEntries.insert(FEntries.begin(), std::move(entry));
    }

private:
    // A configuration, the "Configuration" database's catalog and a database's catalog.
    static constexpr size_t kEntries = 4;
    static constexpr size_t kMaxKeptBody = 1 << 20;
    struct TEntry {
        std::vector<uint8_t> Cipher;
        std::vector<uint8_t> Plain;
        TWDBDigest Digest;
    };
    std::vector<TEntry> FEntries;
};

TDecipheredBodies& DecipheredBodies() {
    thread_local TDecipheredBodies bodies;
    return bodies;
}

}  // namespace

// ---- Header record ---------------------------------------------------------------------------

static_assert(TWDBConfigFileHeader::kCharacterSetOffset ==
              TWDBConfigFileHeader::kSignatureOffset + 16);
static_assert(TWDBConfigFileHeader::kEncryptedOffset ==
              TWDBConfigFileHeader::kCharacterSetOffset + 4);
static_assert(TWDBConfigFileHeader::kPasswordDigestOffset ==
              TWDBConfigFileHeader::kEncryptedOffset + 1);
static_assert(TWDBConfigFileHeader::kChangeCounterOffset ==
              TWDBConfigFileHeader::kPasswordDigestOffset + 16);
static_assert(TWDBConfigFileHeader::kReservedOffset ==
              TWDBConfigFileHeader::kChangeCounterOffset + 4);
static_assert(TWDBConfigFileHeader::kBodyLengthOffset == TWDBConfigFileHeader::kReservedOffset + 4);
static_assert(TWDBConfigFileHeader::kPaddingOffset == TWDBConfigFileHeader::kBodyLengthOffset + 4);
static_assert(TWDBConfigFileHeader::kEncodedSize == TWDBConfigFileHeader::kPaddingOffset + 7);

void TWDBConfigFileHeader::WriteTo(TWDBMemoryStream& stream) const {
    Signature.WriteToStream(stream);
    stream.WriteInteger(CharacterSet);
    stream.WriteBoolean(Encrypted);
    PasswordDigest.WriteToStream(stream);
    stream.WriteInteger(ChangeCounter);
    stream.WriteInteger(Reserved);
    stream.WriteInteger(BodyLength);
    const uint8_t padding[7] = {};
    stream.Write(padding, sizeof(padding));
}

bool TWDBConfigFileHeader::ReadFrom(TWDBMemoryStream& stream, TWDBConfigFileHeader& header) {
    if (stream.GetRemaining() < kEncodedSize) {
        return false;
    }
    header.Signature.ReadFromStream(stream);
    header.CharacterSet = stream.ReadInteger();
    header.Encrypted = stream.ReadBoolean();
    header.PasswordDigest.ReadFromStream(stream);
    header.ChangeCounter = stream.ReadInteger();
    header.Reserved = stream.ReadInteger();
    header.BodyLength = stream.ReadInteger();
    stream.Seek(kEncodedSize - kPaddingOffset, kSeekFromCurrent);
    return true;
}

// ---- TWDBConfigObjectManager -----------------------------------------------------------------

TWDBConfigObjectManager::TWDBConfigObjectManager(TWDBLockableConfigObject& object,
                                                 TWDBFileManager& fileManager,
                                                 TWDBLockManager& lockManager)
    : FObject(&object),
      FLockManager(&lockManager),
      FFileManager(&fileManager),
      FHeaderStream(object.GetCharacterSet()),
      FBodyStream(object.GetCharacterSet()) {}

TWDBConfigObjectManager::~TWDBConfigObjectManager() {
    SetUpdating(false);
    try {
        Close();
    } catch (...) {
        // Destructors never throw.
    }
    TreeChanged();
}

namespace {

// The trees' stamp: a generation, and the updates open in the process.
std::atomic<uint64_t> gTreeGeneration{1};
std::atomic<int32_t> gOpenUpdates{0};

}  // namespace

uint64_t TWDBConfigObjectManager::TreeStamp() noexcept {
    if (gOpenUpdates.load(std::memory_order_acquire) > 0) {
        return 0;
    }
    return gTreeGeneration.load(std::memory_order_acquire);
}

void TWDBConfigObjectManager::TreeChanged() noexcept {
    gTreeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TWDBConfigObjectManager::SetUpdating(bool value) noexcept {
    if (value != FUpdating) {
        gOpenUpdates.fetch_add(value ? 1 : -1, std::memory_order_acq_rel);
        FUpdating = value;
    }
    TreeChanged();
}

void TWDBConfigObjectManager::RaiseMetadataError(std::u16string_view text) const {
    FObject->RaiseMetadataError(text);
    std::terminate();  // not reached: the raise never returns
}

void TWDBConfigObjectManager::RaiseReadOnlyError() const {
    const std::u16string type = FObject->GetObjectType();
    const std::u16string name = FObject->GetName();
    RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile, {type, name, u"The file is read-only"});
}

void TWDBConfigObjectManager::InitFromEngine() {
    FCheckedHeaderKnown = false;
    FHeadBytesFresh = false;
    FSignatureDigest = GetSignatureDigest();
    FCharacterSet = FObject->GetCharacterSet();
    FPasswordDigest = GetPasswordDigest();
    FEncrypted = IsEncrypted();
    FHeaderStream.SetCharSet(FCharacterSet);
    FBodyStream.SetCharSet(FCharacterSet);
    FHeaderStream.SetSize(TWDBConfigFileHeader::kEncodedSize);
    if (FEncrypted) {
        // The streams are keyed at their first cipher: a header read again mostly comes from
        // the plain bytes this thread deciphered last, a body read again from the kept plain
        // bytes, and many managers never write either.
        FHeaderKeyed = false;
        FBodyKeyed = false;
        FStreamKey.Assign(FPasswordDigest);
        FStreamKeyed = true;
    }
}

void TWDBConfigObjectManager::KeyBodyStream() {
    if (FStreamKeyed && !FBodyKeyed) {
        FBodyStream.SetEncryptionKey(FStreamKey);
        FBodyKeyed = true;
    }
}

void TWDBConfigObjectManager::KeyHeaderStream() {
    if (FStreamKeyed && !FHeaderKeyed) {
        FHeaderStream.SetEncryptionKey(FStreamKey);
        FHeaderKeyed = true;
    }
}

void TWDBConfigObjectManager::DecipherHeader() {
    // Every connect reads the same few enciphered headers (the configuration's, a catalog's);
    // deciphering one is a function of its bytes and the key alone.
    struct TLastHeader {
        bool Known = false;
        TWDBDigest Key;
        std::array<uint8_t, TWDBConfigFileHeader::kEncodedSize> Enciphered{};
        std::array<uint8_t, TWDBConfigFileHeader::kEncodedSize> Plain{};
    };
    thread_local TLastHeader last;
    uint8_t* bytes = FHeaderStream.Memory();
    if (FStreamKeyed && last.Known && last.Key.SameDigest(FStreamKey) &&
        std::equal(last.Enciphered.begin(), last.Enciphered.end(), bytes)) {
        std::copy(last.Plain.begin(), last.Plain.end(), bytes);
        return;
    }
    KeyHeaderStream();
    std::copy_n(bytes, last.Enciphered.size(), last.Enciphered.begin());
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(TWDBConfigFileHeader::kEncodedSize);
    // A stream never keyed here deciphers with whatever its cipher holds: not kept.
    last.Known = FStreamKeyed;
    last.Key.Assign(FStreamKey);
    std::copy_n(bytes, last.Plain.size(), last.Plain.begin());
}

bool TWDBConfigObjectManager::InMemory() const {
    return FFileManager->IsInMemory();
}

void TWDBConfigObjectManager::ReadHeader() {
    // One read of the file's start (a disk file's single system call): a file of up to
    // kHeadReadSize bytes comes in whole with its header (configurations and catalogs mostly
    // do), so the body that follows needs no read of its own. The file's size is asked only
    // when the body the header names goes beyond what came.
    TWDBFileStream& file = *FFile;
    int32_t read = 0;
    FHeadBytesFresh = false;
    FHeaderStream.SetSize(TWDBConfigFileHeader::kEncodedSize);
    // The bytes go into the thread's buffer (a manager is made for every connect, and its own
    // buffer was an allocation each time): only the ReadBody or AcceptAdoptedTree that follows
    // this read directly, in this thread, takes them (FHeadBytesFresh).
    thread_local std::array<uint8_t, kHeadReadSize> headBytes;
    uint8_t* head = headBytes.data();
    FHeadBytes = head;
    {
        TWDBFileStreamLock lock(file);
        file.Seek(0, kSeekFromBeginning);
        read = file.ReadSome(head, kHeadReadSize);
        if (read >= 0 && read < TWDBConfigFileHeader::kEncodedSize) {
            // Short of a header: the rest of it, up to the file's end.
            const int32_t more =
                file.Read(head + read, TWDBConfigFileHeader::kEncodedSize - read);
            read = more < 0 ? more : read + more;
        }
    }
    if (read < TWDBConfigFileHeader::kEncodedSize) {
        RaiseMetadataError(u"The file header is incomplete");
    }
    FHeadBytesRead = read;
    std::copy_n(FHeadBytes, TWDBConfigFileHeader::kEncodedSize, FHeaderStream.Memory());
    FCheckedHeaderKnown = false;
    std::copy_n(FHeaderStream.Memory(), FCheckedHeader.size(), FCheckedHeader.begin());
    // The engine's setting decides, not the file's flag: an enciphered header cannot say
    // whether it is enciphered.
    if (FEncrypted) {
        DecipherHeader();
    }
    FHeaderStream.SetPosition(0);
    TWDBConfigFileHeader header;
    TWDBConfigFileHeader::ReadFrom(FHeaderStream, header);
    TWDBDigest password;
    if (FEncrypted) {
        if (!header.Encrypted) {
            RaiseMetadataError(kEncryptionStatusText);
        }
        password = GetPasswordDigest();
        if (!header.PasswordDigest.SameDigest(password)) {
            RaiseMetadataError(kPasswordText);
        }
    } else if (header.Encrypted) {
        RaiseMetadataError(kEncryptionStatusText);
    }
    if (header.CharacterSet != FObject->GetCharacterSet()) {
        RaiseMetadataError(kCharacterSetText);
    }
    if (!IsValidSignature(header.Signature)) {
        RaiseMetadataError(kSignatureText);
    }
    // The file holds at least what was read; its size decides only a body beyond that.
    if (header.BodyLength < 0 || header.BodyLength % 8 != 0 ||
        (header.BodyLength > read - TWDBConfigFileHeader::kEncodedSize &&
         header.BodyLength > file.GetSize() - TWDBConfigFileHeader::kEncodedSize)) {
        RaiseMetadataError(u"The body length in the file header is invalid");
    }
    FSignatureDigest = header.Signature;
    FCharacterSet = header.CharacterSet;
    FPasswordDigest = header.PasswordDigest;
    FChangeCounter = header.ChangeCounter;
    FReserved = header.Reserved;
    FBodyLength = header.BodyLength;
    FCheckedCharacterSet = FObject->GetCharacterSet();
    FCheckedPasswordDigest = password;
    FCheckedHeaderKnown = true;
    FHeadBytesFresh = true;
}

bool TWDBConfigObjectManager::HeaderUnchanged() {
    if (!FCheckedHeaderKnown || FObject->GetCharacterSet() != FCheckedCharacterSet ||
        (FEncrypted && !GetPasswordDigest().SameDigest(FCheckedPasswordDigest))) {
        return false;
    }
    std::array<uint8_t, TWDBConfigFileHeader::kEncodedSize> bytes;
    TWDBFileStream& file = *FFile;
    TWDBFileStreamLock lock(file);
    file.Seek(0, kSeekFromBeginning);
    return file.Read(bytes.data(), static_cast<int32_t>(bytes.size())) ==
               static_cast<int32_t>(bytes.size()) &&
           bytes == FCheckedHeader;
}

void TWDBConfigObjectManager::WriteHeader() {
    const bool bodyWritten = FTreeKnown;
    FTreeKnown = false;
    FCheckedHeaderKnown = false;
    FHeadBytesFresh = false;
    FEncrypted = IsEncrypted();
    const int32_t counter = FChangeCounter == 2147483647 ? 1 : FChangeCounter + 1;
    TWDBConfigFileHeader header;
    header.Signature = FSignatureDigest;
    header.CharacterSet = FCharacterSet;
    header.Encrypted = FEncrypted;
    header.PasswordDigest = FPasswordDigest;
    header.ChangeCounter = counter;
    header.Reserved = FReserved;
    header.BodyLength = FBodyLength;
    FHeaderStream.SetSize(0);
    FHeaderStream.SetPosition(0);
    header.WriteTo(FHeaderStream);
    if (FEncrypted) {
        KeyHeaderStream();
        FHeaderStream.SetPosition(0);
        FHeaderStream.Encrypt(TWDBConfigFileHeader::kEncodedSize);
    }
    TWDBFileStream& file = *FFile;
    {
        TWDBFileStreamLock lock(file);
        file.Seek(0, kSeekFromBeginning);
        if (file.Write(FHeaderStream.Memory(), TWDBConfigFileHeader::kEncodedSize) !=
            TWDBConfigFileHeader::kEncodedSize) {
            RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile,
                          {FObject->GetObjectType(), FObject->GetName(),
                           u"The file header cannot be written"});
        }
    }
    FChangeCounter = counter;
    FTreeKnown = bodyWritten;
    if (FTrackTree && FTreeKnown) {
        // WriteBody left the body it wrote; the tree is now this header's file state.
        std::copy_n(FHeaderStream.Memory(), FTree.Header.size(), FTree.Header.begin());
    }
}

void TWDBConfigObjectManager::LoadObject() {
    if (OnBeforeLoad) {
        OnBeforeLoad(*this, *FObject);
    }
    FObject->LoadFromStream(FBodyStream);
    FObject->Validate();
    FObject->SetLoaded(true);
    TreeChanged();
    if (OnAfterLoadSave) {
        OnAfterLoadSave(*this, *FObject);
    }
}

void TWDBConfigObjectManager::SaveObject() {
    if (OnBeforeSave) {
        OnBeforeSave(*this, *FObject);
    }
    FObject->SaveToStream(FBodyStream, false);
    TreeChanged();
    if (OnAfterLoadSave) {
        OnAfterLoadSave(*this, *FObject);
    }
}

void TWDBConfigObjectManager::ReadBody() {
    FTreeKnown = false;
    FTree.VerifiedStamp = 0;
    try {
        FBodyStream.SetSize(FBodyLength);
        int32_t read = 0;
        if (FHeadBytesFresh &&
            FBodyLength <= FHeadBytesRead - TWDBConfigFileHeader::kEncodedSize) {
            // The header's read brought the whole body, under the lock still held.
            std::copy_n(FHeadBytes + TWDBConfigFileHeader::kEncodedSize, FBodyLength,
                        FBodyStream.Memory());
            read = FBodyLength;
        } else {
            TWDBFileStream& file = *FFile;
            TWDBFileStreamLock lock(file);
            file.Seek(TWDBConfigFileHeader::kEncodedSize, kSeekFromBeginning);
            read = FBodyLength > 0 ? file.Read(FBodyStream.Memory(), FBodyLength) : 0;
        }
        FHeadBytesFresh = false;
        if (read != FBodyLength) {
            RaiseMetadataError(u"The file body is incomplete");
        }
        if (FTrackTree) {
            FTree.StoredBody.assign(FBodyStream.Memory(), FBodyStream.Memory() + FBodyLength);
        }
        if (FEncrypted && FBodyLength > 0) {
            uint8_t* body = FBodyStream.Memory();
            TDecipheredBodies& kept = DecipheredBodies();
            if (!FStreamKeyed || !kept.Find(body, FBodyLength, FStreamKey, body)) {
                std::vector<uint8_t> cipher;
                if (FStreamKeyed) {
                    cipher.assign(body, body + FBodyLength);
                }
                KeyBodyStream();
                FBodyStream.SetPosition(0);
                FBodyStream.Decrypt(FBodyLength);
                if (FStreamKeyed) {
                    kept.Keep(std::move(cipher), body, FStreamKey);
                }
            }
        }
        FBodyStream.SetPosition(0);
        ++FBodyReadCount;
        if (FTrackTree) {
            FTree.PlainBody.assign(FBodyStream.Memory(), FBodyStream.Memory() + FBodyLength);
            FTree.VerifiedStamp = 0;
            FTree.Header = FCheckedHeader;
        }
        LoadObject();
        FTreeKnown = FTrackTree;
    } catch (...) {
        FBodyStream.Clear();
        throw;
    }
    FBodyStream.Clear();
}

void TWDBConfigObjectManager::WriteBody() {
    FHeadBytesFresh = false;
    FTreeKnown = false;
    FTree.VerifiedStamp = 0;
    try {
        FBodyStream.Clear();
        FBodyStream.SetPosition(0);
        SaveObject();
        const int32_t padding = (8 - FBodyStream.Size() % 8) % 8;
        FBodyStream.SetPosition(FBodyStream.Size());
        if (padding > 0) {
            const uint8_t zeros[8] = {};
            FBodyStream.Write(zeros, padding);
        }
        const int32_t length = FBodyStream.Size();
        if (FTrackTree) {
            FTree.PlainBody.assign(FBodyStream.Memory(), FBodyStream.Memory() + length);
            FTree.VerifiedStamp = 0;
        }
        if (FEncrypted) {
            KeyBodyStream();
            FBodyStream.SetPosition(0);
            FBodyStream.Encrypt(length);
        }
        if (FTrackTree) {
            FTree.StoredBody.assign(FBodyStream.Memory(), FBodyStream.Memory() + length);
        }
        {
            TWDBFileStream& file = *FFile;
            TWDBFileStreamLock lock(file);
            file.SetSize(TWDBConfigFileHeader::kEncodedSize);
            file.Seek(TWDBConfigFileHeader::kEncodedSize, kSeekFromBeginning);
            if (length > 0 && file.Write(FBodyStream.Memory(), length) != length) {
                RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile,
                              {FObject->GetObjectType(), FObject->GetName(),
                               u"The file body cannot be written"});
            }
        }
        FBodyLength = length;
        // Known only once WriteHeader has written the header that goes with it.
        FTreeKnown = FTrackTree;
    } catch (...) {
        FBodyStream.Clear();
        throw;
    }
    FBodyStream.Clear();
}

bool TWDBConfigObjectManager::ReloadIfChanged() {
    if (FObject->Transient()) {
        return false;
    }
    const int32_t counter = FChangeCounter;
    const bool first = FBodyReadCount == 0 && FBodyLength == 0;
    if (!first && HeaderUnchanged()) {
        return false;
    }
    ReadHeader();
    if (FTreeAdopted) {
        AcceptAdoptedTree();
        return true;
    }
    if (FChangeCounter == counter && !first) {
        FHeadBytesFresh = false;
        return false;
    }
    ReadBody();
    return true;
}

void TWDBConfigObjectManager::SetTrackTree(bool value) {
    FTrackTree = value;
    if (!value) {
        FTreeKnown = false;
        FTree = TTreeState();
    }
}

namespace {

std::atomic<bool> gCheckChangeStamps{false};
std::atomic<int64_t> gChangeStampMisses{0};

}  // namespace

bool TWDBConfigObjectManager::SetCheckChangeStamps(bool value) noexcept {
    return gCheckChangeStamps.exchange(value, std::memory_order_relaxed);
}

int64_t TWDBConfigObjectManager::ChangeStampMisses() noexcept {
    return gChangeStampMisses.load(std::memory_order_relaxed);
}

bool TWDBConfigObjectManager::TreeMatchesFile() {
    if (!FTrackTree || !FTreeKnown || FTreeAdopted || FUpdating || FReadCount > 0 ||
        FObject->Transient()) {
        return false;
    }
    // Nothing the tree stores has changed since it was last found to write the body.
    const bool unchanged =
        FTree.VerifiedStamp != 0 && FObject->ChangeStamp() == FTree.VerifiedStamp;
    const bool check = gCheckChangeStamps.load(std::memory_order_relaxed);
    if (unchanged && !check) {
        return true;
    }
    const bool matches = TreeWritesPlainBody();
    if (unchanged && !matches) {
        gChangeStampMisses.fetch_add(1, std::memory_order_relaxed);
    }
    // Read after the write: filling a field on its first write (an owner's name, a module's
    // slot) writes what the body holds and does not move the stamp.
    FTree.VerifiedStamp = matches ? FObject->ChangeStamp() : 0;
    return matches;
}

bool TWDBConfigObjectManager::TreeWritesPlainBody() const {
    // The thread's stream for its character set, emptied: its room stays between checks
    // (two a connect), as a fresh stream's allocation and its release cost more than the
    // compare.
    const int32_t charSet = FObject->GetCharacterSet();
    thread_local TWDBMemoryStream streams[2] = {TWDBMemoryStream(kStreamCharSetAnsi),
                                               TWDBMemoryStream(kStreamCharSetUnicode)};
    const bool kept = charSet == kStreamCharSetAnsi || charSet == kStreamCharSetUnicode;
    std::optional<TWDBMemoryStream> own;
    TWDBMemoryStream& written =
        kept ? streams[charSet == kStreamCharSetUnicode ? 1 : 0] : own.emplace(charSet);
    written.SetSize(0);
    written.Reserve(static_cast<int64_t>(FTree.PlainBody.size()) + 8);
    FObject->SaveToStream(written, false);
    const int32_t padding = (8 - written.Size() % 8) % 8;
    if (static_cast<size_t>(written.Size() + padding) != FTree.PlainBody.size() ||
        !std::equal(written.Memory(), written.Memory() + written.Size(),
                    FTree.PlainBody.begin())) {
        return false;
    }
    return std::all_of(FTree.PlainBody.begin() + written.Size(), FTree.PlainBody.end(),
                       [](uint8_t b) { return b == 0; });
}

TWDBConfigObjectManager::TTreeState TWDBConfigObjectManager::TakeTreeState() {
    FTreeKnown = false;
    return std::exchange(FTree, TTreeState());
}

void TWDBConfigObjectManager::AdoptTree(TTreeState state) {
    FTree = std::move(state);
    FTreeKnown = FTrackTree;
    FTreeAdopted = true;
}

void TWDBConfigObjectManager::AcceptAdoptedTree() {
    FTreeAdopted = false;
    const auto length = static_cast<int32_t>(FTree.StoredBody.size());
    bool same = FCheckedHeader == FTree.Header && FBodyLength == length;
    if (same && length > 0) {
        // The stored body too: a writer that stopped between its body and its header leaves
        // a header that no longer describes the body.
        if (FHeadBytesFresh && length <= FHeadBytesRead - TWDBConfigFileHeader::kEncodedSize) {
            same = std::equal(FTree.StoredBody.begin(), FTree.StoredBody.end(),
                              FHeadBytes + TWDBConfigFileHeader::kEncodedSize);
        } else {
            std::vector<uint8_t> stored(static_cast<size_t>(length));
            TWDBFileStream& file = *FFile;
            TWDBFileStreamLock lock(file);
            file.Seek(TWDBConfigFileHeader::kEncodedSize, kSeekFromBeginning);
            same = file.Read(stored.data(), length) == length && stored == FTree.StoredBody;
        }
    }
    FHeadBytesFresh = false;
    if (!same) {
        FTreeKnown = false;
        throw EAdoptedTreeStale();
    }
    ++FBodyReadCount;
    FObject->SetLoaded(true);
    TreeChanged();
    if (OnAfterLoadSave) {
        OnAfterLoadSave(*this, *FObject);
    }
}

void TWDBConfigObjectManager::OpenExisting() {
    FCheckedHeaderKnown = false;
    FHeadBytesFresh = false;
    if (FFile == nullptr) {
        FFile = FFileManager->OpenFile(GetFileName(), false, false, false);
    }
    if (!FObject->ReadOnly()) {
        FObject->SetReadOnly(FFile->GetFileReadOnly());
    }
    BeginRead();
    EndRead();
}

void TWDBConfigObjectManager::OpenFile() {
    if (FObject->Transient()) {
        return;
    }
    const std::u16string fileName = GetFileName();
    try {
        FFile = OpenFileIfExists(*FFileManager, fileName, false, false, false);
        if (FFile != nullptr) {
            OpenExisting();
            return;
        }
        if (FTreeAdopted) {
            // A new file is written from a fresh tree, never from one kept for another.
            FTreeAdopted = false;
            FTreeKnown = false;
            throw EAdoptedTreeStale();
        }
        FLockManager->LockObject(*FObject, kLockTypeTransaction, TWDBLockManager::kNoTimeOut);
        try {
            if (FFileManager->FileExists(fileName)) {
                // Another process created it while this one waited for the update lock.
                OpenExisting();
            } else {
                FLockManager->LockObject(*FObject, kLockTypeWrite, TWDBLockManager::kNoTimeOut);
                try {
                    FCheckedHeaderKnown = false;
                    FFile = FFileManager->CreateFile(fileName, false, false, false);
                    WriteBody();
                    WriteHeader();
                } catch (...) {
                    FLockManager->UnlockObject(*FObject, kLockTypeWrite);
                    throw;
                }
                FLockManager->UnlockObject(*FObject, kLockTypeWrite);
            }
        } catch (...) {
            FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
            throw;
        }
        FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
    } catch (...) {
        FFile.reset();
        FChangeCounter = 0;
        FBodyLength = 0;
        throw;
    }
}

void TWDBConfigObjectManager::CloseFile() {
    FCheckedHeaderKnown = false;
    FHeadBytesFresh = false;
    FFile.reset();
}

void TWDBConfigObjectManager::Open() {
    if (!FOpened) {
        OpenFile();
        FOpened = true;
    } else {
        BeginRead();
        EndRead();
    }
}

void TWDBConfigObjectManager::Close() {
    if (FOpened) {
        CloseFile();
        FOpened = false;
        TreeChanged();
    }
}

void TWDBConfigObjectManager::BeginRead() {
    const bool taken =
        FLockManager->LockObject(*FObject, kLockTypeRead, TWDBLockManager::kNoTimeOut);
    if ((taken || FBodyLength == 0) && FFile != nullptr) {
        ++FReadCount;
        try {
            ReloadIfChanged();
        } catch (...) {
            --FReadCount;
            if (taken) {
                FLockManager->UnlockObject(*FObject, kLockTypeRead);
            }
            throw;
        }
    } else {
        ++FReadCount;
    }
    FObject->SetModified(false);
}

void TWDBConfigObjectManager::EndRead() {
    if (FReadCount <= 0) {
        return;
    }
    if (--FReadCount == 0) {
        FLockManager->UnlockObject(*FObject, kLockTypeRead);
    }
}

void TWDBConfigObjectManager::BeginUpdate() {
    if (FObject->ReadOnly()) {
        RaiseReadOnlyError();
    }
    if (FUpdating) {
        return;
    }
    FLockManager->LockObject(*FObject, kLockTypeTransaction, TWDBLockManager::kNoTimeOut);
    try {
        if (FFile != nullptr) {
            ReloadIfChanged();
        }
    } catch (...) {
        FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
        throw;
    }
    FObject->SetModified(false);
    SetUpdating(true);
}

void TWDBConfigObjectManager::EndUpdate() {
    if (!FUpdating) {
        return;
    }
    if (FObject->IsModified() && !FObject->Transient() && FFile != nullptr) {
        FLockManager->LockObject(*FObject, kLockTypeWrite, TWDBLockManager::kNoTimeOut);
        try {
            BackupFile();
            try {
                WriteBody();
                WriteHeader();
            } catch (...) {
                // Saving cleared the root's modified flag: set it again, so that the tree
                // still differs from the restored file and CancelUpdate rereads it.
                FObject->SetModified(true);
                RestoreBackup();
                DeleteBackup();
                throw;
            }
        } catch (...) {
            FLockManager->UnlockObject(*FObject, kLockTypeWrite);
            // The update stays open: the caller's CancelUpdate reloads the restored file.
            throw;
        }
        FLockManager->UnlockObject(*FObject, kLockTypeWrite);
    }
    FObject->ResetState();
    FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
    SetUpdating(false);
}

void TWDBConfigObjectManager::CancelUpdate() {
    if (!FUpdating) {
        return;
    }
    try {
        if (!FObject->IsModified() || FObject->Transient() || FFile == nullptr) {
            FObject->ResetState();
        } else {
            ReadHeader();
            ReadBody();
        }
    } catch (...) {
        FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
        SetUpdating(false);
        throw;
    }
    FLockManager->UnlockObject(*FObject, kLockTypeTransaction);
    SetUpdating(false);
}

void TWDBConfigObjectManager::BackupFile() {
    if (InMemory() || FFile == nullptr) {
        return;
    }
    std::unique_ptr<TWDBFileStream> backup =
        FFileManager->CreateFile(GetBackupFileName(), true, false, false);
    bool whole = false;
    {
        TWDBFileStreamLock fileLock(*FFile);
        TWDBFileStreamLock backupLock(*backup);
        FFile->Seek(0, kSeekFromBeginning);
        backup->Seek(0, kSeekFromBeginning);
        whole = backup->CopyFrom(*FFile, 0) == FFile->GetSize();
    }
    if (!whole) {
        // A short copy restored over the file after a failed write would lose the rest of
        // it: the update stops here, before the file is touched.
        backup.reset();
        FFileManager->DeleteFile(GetBackupFileName());
        RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile,
                      {FObject->GetObjectType(), FObject->GetName(),
                       u"The backup file cannot be written"});
    }
}

void TWDBConfigObjectManager::RestoreBackup() {
    if (InMemory() || FFile == nullptr || !FFileManager->FileExists(GetBackupFileName())) {
        return;
    }
    std::unique_ptr<TWDBFileStream> backup =
        FFileManager->OpenFile(GetBackupFileName(), true, false, false);
    TWDBFileStreamLock fileLock(*FFile);
    TWDBFileStreamLock backupLock(*backup);
    FFile->SetSize(0);
    FFile->Seek(0, kSeekFromBeginning);
    backup->Seek(0, kSeekFromBeginning);
    FFile->CopyFrom(*backup, 0);
}

void TWDBConfigObjectManager::DeleteBackup() {
    if (InMemory()) {
        return;
    }
    if (FFileManager->FileExists(GetBackupFileName())) {
        FFileManager->DeleteFile(GetBackupFileName());
    }
}

void TWDBConfigObjectManager::DeleteFile() {
    if (FObject->Transient()) {
        return;
    }
    try {
        BackupFile();
    } catch (...) {
    }
    try {
        Close();
    } catch (...) {
    }
    try {
        FFileManager->DeleteFile(GetFileName());
    } catch (...) {
    }
}

}  // namespace wrendb
