/*
 * Supplies the default locking behaviour of catalog objects and the Attributes text that some of
 * them store. The two root functions give the byte range for the configuration's own locks, while
 * the virtual GetLockOffset and GetLockLength describe no range until a derived class such as
 * TWDBJob overrides them. Retries, waits and error texts depend only on the lock type's number.
 */
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"

namespace wrendb {

// The transaction lock takes the single byte at transactionOffset and the read and write locks
// share the area right behind it, so the two ranges never overlap. With offset 1000, the
// transaction holds byte 1000 and the area starts at 1001. RootLockLength must treat the same
// types alike.
int64_t RootLockOffset(int32_t type, int64_t transactionOffset) noexcept {
    switch (type) {
        case kLockTypeRead:
        case kLockTypeWrite:
            return transactionOffset + 1;
        case kLockTypeTransaction:
            return transactionOffset;
        default:
            return 0;
    }
}

int64_t RootLockLength(int32_t type) noexcept {
    switch (type) {
        case kLockTypeRead:
        case kLockTypeWrite:
            return kObjectLockAreaLength;
        case kLockTypeTransaction:
            return 1;
        default:
            return 0;
    }
}

std::u16string_view GetLockTypeName(int32_t type) noexcept {
    // The lock type is used as the index, so the order of the names must follow the numbers of the
    // lock type constants.
    static constexpr std::u16string_view kNames[] = {u"none", u"shared", u"exclusive",
                                                     u"read", u"write",  u"transaction"};
    return type >= 0 && type <= 5 ? kNames[type] : std::u16string_view{};
}

int64_t TWDBLockableConfigObject::GetLockOffset(int32_t type) const {
    (void)type;
    return 0;
}

int64_t TWDBLockableConfigObject::GetLockLength(int32_t type) const {
    (void)type;
    return 0;
}

// The range test relies on the read, write and transaction types being numbered in a row.
int32_t TWDBLockableConfigObject::GetLockRetries(int32_t type) const {
    if (type == kLockTypeShared || type == kLockTypeExclusive) {
        return 256;
    }
    return type >= kLockTypeRead && type <= kLockTypeTransaction ? 32768 : 0;
}

int32_t TWDBLockableConfigObject::GetLockWait(int32_t type) const {
    return type >= kLockTypeShared && type <= kLockTypeTransaction ? 3 : 0;
}

void TWDBLockableConfigObject::RaiseLockError(int32_t type) {
    // Named locals keep both strings alive for the whole call, even if the argument list only
    // refers to them.
    const std::u16string objType = GetObjectType();
    const std::u16string name = GetName();
    RaiseObjectError(kErrorObjectLock, texts::kObjectLock, texts::kObjectLockOwner, {objType, name},
                     {GetLockTypeName(type)});
}

void TWDBLockableConfigObject::RaiseUnlockError(int32_t type) {
    const std::u16string objType = GetObjectType();
    const std::u16string name = GetName();
    RaiseObjectError(kErrorObjectUnlock, texts::kObjectUnlock, texts::kObjectUnlockOwner,
                     {objType, name}, {GetLockTypeName(type)});
}

// A source without attributes of this kind leaves the current text as it is.
void TWDBLockableConfigObject::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBConfigObject::Assign(source, option);
    if (const auto* lockable = dynamic_cast<const TWDBLockableConfigObject*>(&source)) {
        FAttributes = lockable->FAttributes;
    }
}

bool TWDBLockableConfigObject::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    if (!TWDBConfigObject::IsEqual(other, compareIDs)) {
        return false;
    }
    const auto* lockable = dynamic_cast<const TWDBLockableConfigObject*>(&other);
    // The text is compared without case, and an object that is not lockable counts as equal once
    // the base comparison has passed.
    return lockable == nullptr || EqualTextNoCase(FAttributes, lockable->FAttributes);
}

int64_t TWDBLockableConfigObject::GetMemorySize() const {
    return TWDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FAttributes.size());
}

void TWDBLockableConfigObject::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBConfigObject::SaveToStream(stream, shortForm);
    if (!shortForm && HasAttributes() && GetVersion() >= kVersionAttributes) {
        stream.WriteString(FAttributes);
    }
}

// For a type without attributes, or an older configuration version, nothing is read and
// FAttributes keeps its value. Derived loaders continue directly behind this point.
void TWDBLockableConfigObject::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBConfigObject::LoadFromStream(stream);
    if (HasAttributes() && GetVersion() >= kVersionAttributes) {
        stream.ReadString(FAttributes);
    }
}

// Unlike IsEqual, this compares exactly, so a change of case alone is stored and marks the object
// modified.
void TWDBLockableConfigObject::SetAttributes(std::u16string_view text) {
    if (FAttributes != text) {
        FAttributes = std::u16string(text);
        SetModified(true);
    }
}

}  // namespace wrendb
