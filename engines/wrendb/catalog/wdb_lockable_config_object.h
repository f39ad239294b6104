#pragma once
// `TWDBLockableConfigObject`: the configuration object that sessions and processes can lock
// (configuration and catalog roots, the log, modules, users and roles, databases, stores, jobs,
// tables, views and routines). It never touches a file: it tells the lock manager
// (engines/wrendb/foundation/wdb_lock_manager.h) where its area of the lock file lies for each
// lock type and how to retry, remembers which types this session holds, and formats the lock
// errors. It also carries the Attributes text of the ATTRIBUTES clause.
//
// Lock types (index = type): 0 "none", 1 "shared", 2 "exclusive", 3 "read", 4 "write",
// 5 "transaction". Types 1 and 3 take the byte offset + session slot - 1 of the area, the
// others the whole area; types 1 and 2 retry 256 times, 3 to 5 32768 times, 3 ms apart.
//
// Lock areas of the kinds (slot = the object's 1-based LockSlot):
//   KIND                 TYPES 1/2 OFFSET, LENGTH           TYPES 3/4          TYPE 5
//   configuration root   -                                  4097, 4096         4096, 1
//   log                  -                                  8194, 4096         8193, 1
//   user                 12290 + (slot-1)*4096, 4096        -                  -
//   job                  16789506 + (slot-1)*4096, 4096     -                  -
//   store                33566722 + (slot-1)*4096, 4096     -                  -
//   module               50343938 + (slot-1)*4096, 4096     -                  -
// ("-": offset and length 0.) Each kind overrides GetLockOffset/GetLockLength; the constants
// below are shared by them.
//
// Stored record, after the base record (full form only): Attributes (string) when HasAttributes;
// read back only from version 20400 on.
//
// Errors: 300 "Cannot lock the %s %s for %s access", 301 "Cannot unlock ..." (owner forms as
// every object error). LockState and TransactionCount are per session: the callers keep one
// tree per session.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {

// Version from which Attributes, lock slots and PasswordLastChanged are stored.
constexpr int64_t kVersionAttributes = 20400;

constexpr int64_t kConfigTransactionLockOffset = 4096;
constexpr int64_t kConfigReadWriteLockOffset = 4097;
constexpr int64_t kLogTransactionLockOffset = 8193;
constexpr int64_t kLogReadWriteLockOffset = 8194;
constexpr int64_t kUserLockOffset = 12290;
constexpr int64_t kJobLockOffset = 16789506;
constexpr int64_t kStoreLockOffset = 33566722;
constexpr int64_t kModuleLockOffset = 50343938;
constexpr int64_t kObjectLockAreaLength = 4096;

// "none", "shared", "exclusive", "read", "write", "transaction"; empty for other numbers.
std::u16string_view GetLockTypeName(int32_t type) noexcept;
// The shared/exclusive area of the slot-th object of a kind whose areas start at base.
inline int64_t SlotLockOffset(int64_t base, int32_t slot) noexcept {
    return base + (static_cast<int64_t>(slot) - 1) * kObjectLockAreaLength;
}

// The area of a root object (the configuration, a catalog, the engine log): read and write
// locks one byte per session slot from transactionOffset + 1, the transaction lock the byte at
// transactionOffset; no other lock type.
int64_t RootLockOffset(int32_t type, int64_t transactionOffset) noexcept;
int64_t RootLockLength(int32_t type) noexcept;

class TWDBLockableConfigObject : public TWDBConfigObject, public TWDBLockableObject {
public:
    explicit TWDBLockableConfigObject(TWDBConfigObject* root) : TWDBConfigObject(root) {}

    virtual bool HasAttributes() const { return false; }

    // ---- TWDBLockableObject ----
    bool IsReadOnly() const override { return ReadOnly(); }
    void SetReadOnly(bool value) override { TWDBConfigObject::SetReadOnly(value); }
    bool IsTransient() const override { return Transient(); }
    bool IsTemporary() const override { return Temporary(); }
    // 0 (no area) in the base.
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    int32_t GetLockRetries(int32_t type) const override;
    int32_t GetLockWait(int32_t type) const override;
    uint8_t LockState() const override { return FLockState; }
    void SetLockState(int32_t type) override { FLockState |= LockStateBit(type); }
    void ClearLockState(int32_t type) override {
        FLockState &= static_cast<uint8_t>(~LockStateBit(type));
    }
    int32_t TransactionCount() const override { return FTransactionCount; }
    void IncTransactionCount() override { ++FTransactionCount; }
    void DecTransactionCount() override {
        if (FTransactionCount > 0) {
            --FTransactionCount;
        }
    }
    [[noreturn]] void RaiseLockError(int32_t type) override;    // 300
    [[noreturn]] void RaiseUnlockError(int32_t type) override;  // 301
    // One overrider for both bases: the configuration object's kind word, name and root.
    std::u16string GetObjectType() const override { return TWDBConfigObject::GetObjectType(); }
    std::u16string GetName() const override { return TWDBConfigObject::GetName(); }
    int32_t GetCharacterSet() const override { return TWDBConfigObject::GetCharacterSet(); }

    // ---- TWDBConfigObject ----
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;

    // Stores text when it differs exactly, then marks modified.
    void SetAttributes(std::u16string_view text);
    const std::u16string& Attributes() const noexcept { return FAttributes; }

private:
    std::u16string FAttributes;
    uint8_t FLockState = 0;
    int32_t FTransactionCount = 0;
};

// The root of a tree that is stored as one body (the configuration, a catalog): it keeps the
// tree's modified mark and counts its changes. Every object of the tree reports them through
// NoteChange; the root's own stored fields and its character set move the stamp too.
class TWDBCountingRoot : public TWDBLockableConfigObject {
public:
    TWDBCountingRoot() : TWDBLockableConfigObject(nullptr) {}

    bool IsModified() const override { return FModified; }
    void SetModified(bool value) override {
        if (value) {
            CountChange();
        }
        FModified = value;
    }
    uint64_t ChangeStamp() const noexcept override { return FChangeStamp; }
    void CountChange() noexcept override { FChangeStamp = NextChangeStamp(); }

protected:
    bool FModified = false;

private:
    uint64_t FChangeStamp = NextChangeStamp();
};

}  // namespace wrendb
