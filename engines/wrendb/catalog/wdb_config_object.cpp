// Design notes: the configuration object model.
//
// Invariants of an owning collection:
//   1. Items[i]->Index() == i and Items[i]->Owner() == this for every item.
//   2. Capacity is a multiple of 8 and >= Count.
//   3. After Add, every item has passed CheckDuplicate and Validate; IDs are drawn from the
//      root (non-transient) or the collection's own counter (transient).
//   4. System items are never written; a reload puts the stored items after the System ones.
//
// Reload keeps identity: a stored record whose ID matches an item already in the list loads
// into that same object, so references held by running sessions stay valid; an object no
// longer in the file is reported to the root (ObjectDropped) before it is freed.
//
// Dependencies are collected lazily: ResolveDependencies asks BuildDependencies (the kinds that
// others refer to ask the root's collections to AddDependentsTo them), then sorts and
// de-duplicates the list. Resolving guards every re-entry.
//
// Hostile bodies: stream readers never fail, they read zeros past the end. A stored count is
// therefore checked against the bytes left before any object is made for it.

#include "engines/wrendb/catalog/wdb_config_object.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <typeinfo>

#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// One counter for the whole process, shared by threads and configurations. It starts at 0, so the
// first number NextInternalNameNumber hands out is 1.
std::atomic<int32_t> gInternalNameNumber{0};

}  // namespace

// ---- TWDBConfigObject ------------------------------------------------------------------------

TWDBConfigObject::TWDBConfigObject(TWDBConfigObject* root) : FRoot(root) {}

TWDBConfigObject::~TWDBConfigObject() = default;

// The question goes up to the root. The test against this stops a root that is its own root from
// calling itself without end; GetVersion, IsModified, SetModified and GetConfig use the same test.
// An object without a root answers -1 here.
int32_t TWDBConfigObject::GetCharacterSet() const {
    return FRoot != nullptr && FRoot != this ? FRoot->GetCharacterSet() : -1;
}

int64_t TWDBConfigObject::GetVersion() const {
    return FRoot != nullptr && FRoot != this ? FRoot->GetVersion() : 0;
}

bool TWDBConfigObject::IsModified() const {
    return FRoot != nullptr && FRoot != this ? FRoot->IsModified() : false;
}

// Stamps start at 1 and are drawn from one sequence for the whole process, so two objects do not
// get the same stamp. Relaxed order is enough, since the number has to be unique but orders no
// other memory.
uint64_t TWDBConfigObject::NextChangeStamp() noexcept {
    static std::atomic<uint64_t> sequence{0};
    return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TWDBConfigObject::SetModified(bool value) {
    // The stamp moves for every owned object, System, Transient and Temporary ones too (their
    // lists decide what is stored); an object outside any list stores nothing yet.
    if (value && FOwner != nullptr) {
        NoteChange();
    }
    // The root holds the modified flag that counts for saving. An object outside a list, or one
    // that is System, Transient or Temporary, is not written with the configuration, so it leaves
    // the flag alone. A false value is passed up too, but does not move the stamp.
    if (FRoot != nullptr && FRoot != this && FOwner != nullptr && !FSystem && !FTransient &&
        !FTemporary) {
        FRoot->SetModified(value);
    }
}

TWDBConfig* TWDBConfigObject::GetConfig() const {
    return FRoot != nullptr && FRoot != this ? FRoot->GetConfig() : nullptr;
}

// An item's direct owner is normally its list, which has no name of its own. The call therefore
// climbs through collections to the first object that is not one, and messages name the object
// holding the list. GetOwnerType climbs the same way, so the two answers describe the same object.
std::u16string TWDBConfigObject::GetOwnerName() const {
    if (FOwner == nullptr) {
        return {};
    }
    return FOwner->IsCollection() ? FOwner->GetOwnerName() : FOwner->GetNameAsOwner();
}

std::u16string TWDBConfigObject::GetOwnerType() const {
    if (FOwner == nullptr) {
        return {};
    }
    return FOwner->IsCollection() ? FOwner->GetOwnerType() : FOwner->GetObjectType();
}

// The arguments are laid out as head, owner type, owner name, tail, and the frames must number
// their places accordingly. RaiseMaximumReached, for example, passes {type, owner type, owner
// name, max} with an owner and {type, max} without. The lists hold views, so callers keep the
// strings in locals until the throw.
void TWDBConfigObject::RaiseObjectError(int32_t code, std::u16string_view frame,
                                        std::u16string_view ownerFrame,
                                        std::initializer_list<std::u16string_view> head,
                                        std::initializer_list<std::u16string_view> tail) const {
    const std::u16string ownerType = GetOwnerType();
    const std::u16string ownerName = GetOwnerName();
    std::vector<std::u16string_view> args(head);
    // Both parts are needed for the longer frame; with just one of them the owner is left out of
    // the message altogether.
    const bool withOwner = !ownerType.empty() && !ownerName.empty();
    if (withOwner) {
        args.push_back(ownerType);
        args.push_back(ownerName);
    }
    args.insert(args.end(), tail.begin(), tail.end());
    throw EWDBException(code, FormatText(withOwner ? ownerFrame : frame, args));
}

void TWDBConfigObject::RaiseMetadataError(std::u16string_view text, int32_t line,
                                          int32_t column) const {
    const std::u16string type = GetObjectType();
    const std::u16string name = GetName();
    const std::u16string ownerType = GetOwnerType();
    const std::u16string ownerName = GetOwnerName();
    std::u16string message;
    if (!ownerType.empty() && !ownerName.empty()) {
        message = FormatText(texts::kMetadataOwner, {type, name, ownerType, ownerName, text});
    } else {
        message = FormatText(texts::kMetadata, {type, name, text});
    }
    throw EWDBException(kErrorMetadata, std::move(message), line, column);
}

void TWDBConfigObject::RaiseInvalidIdentifier(std::u16string_view name) const {
    const std::u16string type = GetObjectType();
    RaiseObjectError(kErrorInvalidIdentifier, texts::kInvalidIdentifier,
                     texts::kInvalidIdentifierOwner, {type, name}, {});
}

void TWDBConfigObject::RaiseSystemObjectError() const {
    const std::u16string type = GetObjectType();
    const std::u16string name = GetName();
    RaiseObjectError(kErrorSystemObject, texts::kSystemObject, texts::kSystemObjectOwner,
                     {type, name}, {});
}

// Each side may or may not have an owner, which gives four frames. The arguments run from five
// (type, name, action, type, name) to nine when both owners are known, so the frame picked below
// must match the same two flags that filled the list.
void TWDBConfigObject::RaiseStillReferenced(const TWDBConfigObject& obj,
                                            std::u16string_view action) const {
    const std::u16string type = GetObjectType();
    const std::u16string name = GetName();
    const std::u16string ownerType = GetOwnerType();
    const std::u16string ownerName = GetOwnerName();
    const std::u16string objType = obj.GetObjectType();
    const std::u16string objName = obj.GetName();
    const std::u16string objOwnerType = obj.GetOwnerType();
    const std::u16string objOwnerName = obj.GetOwnerName();
    const bool own = !ownerType.empty() && !ownerName.empty();
    const bool objOwn = !objOwnerType.empty() && !objOwnerName.empty();
    std::vector<std::u16string_view> args{type, name};
    if (own) {
        args.insert(args.end(), {ownerType, ownerName});
    }
    args.insert(args.end(), {action, objType, objName});
    if (objOwn) {
        args.insert(args.end(), {objOwnerType, objOwnerName});
    }
    const std::u16string_view frame =
        own ? (objOwn ? texts::kObjectReferencedOwnerByOwned : texts::kObjectReferencedOwner)
            : (objOwn ? texts::kObjectReferencedByOwned : texts::kObjectReferenced);
    throw EWDBException(kErrorObjectReferenced, FormatText(frame, args));
}

// Empties the list but keeps the list object for reuse. Resetting FResolved makes the next
// ResolveDependencies collect again; without it the empty list would be taken as the answer.
void TWDBConfigObject::ClearDependencies() {
    if (FDependencies) {
        FDependencies->Clear();
    }
    FResolved = false;
}

bool TWDBConfigObject::HasDependencies() const {
    return FDependencies && FDependencies->Count() > 0;
}

// Created on first use, so an object that nothing refers to does not carry a list. The list is a
// selection, which points at its items without owning them: clearing or destroying it frees no
// dependents.
TWDBSelectedConfigObjects& TWDBConfigObject::GetDependencies() {
    if (!FDependencies) {
        FDependencies = std::make_unique<TWDBSelectedConfigObjects>(FRoot);
    }
    return *FDependencies;
}

// Being in the list is not enough here: the entry's referencing object must itself confirm that it
// refers to this one. CheckNotReferenced is stricter and raises as soon as the list has an entry.
bool TWDBConfigObject::IsReferenced() {
    ResolveDependencies();
    if (!FDependencies) {
        return false;
    }
    for (int32_t i = 0; i < FDependencies->Count(); ++i) {
        if (FDependencies->GetItem(i).GetReferencingObject().References(*this)) {
            return true;
        }
    }
    return false;
}

bool TWDBConfigObject::IsOrBelongsTo(TWDBConfigObject& obj) {
    if (&obj == this) {
        return true;
    }
    TWDBConfigObject& referencing = GetReferencingObject();
    return &referencing != this && &obj == &referencing;
}

// Internal objects stay out of selections. Order goes back to 0 because AssignOrder reads 0 as not
// yet numbered.
void TWDBConfigObject::AddToSelection(TWDBSelectedConfigObjects& selection) {
    if (!FInternal) {
        FOrder = 0;
        selection.AddReference(*this);
    }
}

// ID 0 means none yet, so an object that already has an ID keeps it and draws no second number.
// Without a root the ID stays 0.
void TWDBConfigObject::AssignID() {
    if (FRoot != nullptr && FID == 0) {
        FID = FRoot->NextID();
    }
}

// Characters are counted at two bytes each. Fields added by derived classes are not in this
// figure, since sizeof names the base class.
int64_t TWDBConfigObject::GetMemorySize() const {
    int64_t size =
        static_cast<int64_t>(sizeof(TWDBConfigObject)) +
        2 * static_cast<int64_t>(FName.size() + FOriginalName.size() + FDescription.size());
    if (FDependencies) {
        size += FDependencies->GetMemorySize();
    }
    return size;
}

// An empty name is refused for kinds that have names and accepted for the others. Kinds that do
// not check names accept whatever else is given. For the rest the name must be valid, and the
// length limit applies unless the object is transient.
void TWDBConfigObject::CheckIdentifier(std::u16string_view name) const {
    if (HasName() && name.empty()) {
        RaiseInvalidIdentifier(name);
    }
    if (name.empty() || !ChecksName()) {
        return;
    }
    if (IsValidObjectName(name) && (FTransient || name.size() <= kMaxObjectNameLength)) {
        return;
    }
    RaiseInvalidIdentifier(name);
}

// Draws the new ID first, then puts the old one back while the dependents are told, because they
// find this object by its old ID. With old ID 12 and new ID 40, RenumberDependents receives 40
// while ID() still answers 12; the object becomes 40 afterwards.
void TWDBConfigObject::RenumberID() {
    const int32_t oldID = FID;
    FID = 0;
    AssignID();
    const int32_t newID = FID;
    FID = oldID;
    try {
        RenumberDependents(newID);
    } catch (...) {
        // The new ID is taken on failure too, since some dependents may already have switched to
        // it before the throw.
        FID = newID;
        throw;
    }
    FID = newID;
}

// Takes over the source's index and ID along with its contents, so a list that copies items must
// set their indexes again afterwards. The original name and the System, Transient and Temporary
// flags stay as they were. Dependencies are cleared because they were collected for the former
// contents.
void TWDBConfigObject::Assign(const TWDBConfigObject& source, int32_t option) {
    (void)option;
    NoteChange();
    FIndex = source.FIndex;
    FID = source.FID;
    FName = source.FName;
    // FName was written directly, so the owning list has to hear of it here; otherwise its name
    // index would still file this object under the old name.
    if (FOwner != nullptr) {
        FOwner->ItemNameChanged(*this);
    }
    FDescription = source.FDescription;
    FInternal = source.FInternal;
    FReadOnly = source.FReadOnly;
    SetModified(true);
    ClearDependencies();
}

// Names compare without regard to case, descriptions exactly. IDs count when the caller asks for
// them, so two copies of one object with different IDs can still be equal.
bool TWDBConfigObject::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    return EqualTextNoCase(FName, other.FName) && FDescription == other.FDescription &&
           (!compareIDs || FID == other.FID);
}

// Sameness needs the exact same dynamic type, not a base of it, plus the same name in either case.
// IndexOfSame relies on this to pair up objects of two selections.
bool TWDBConfigObject::IsSameObject(const TWDBConfigObject& other) const {
    return typeid(*this) == typeid(other) && EqualTextNoCase(FName, other.FName);
}

// The order of the fields is the record's format and must match LoadFromStream. The ID comes first
// in the long form because the list reader peeks at it to recognise a record. The short form
// leaves out ID, description and read-only flag and is what ComputeChecksum uses; LoadFromStream
// reads the long form.
void TWDBConfigObject::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    if (!shortForm) {
        stream.WriteInteger(FID);
    }
    if (HasName()) {
        stream.WriteString(FName);
        if (!shortForm) {
            stream.WriteString(FDescription);
        }
    }
    stream.WriteBoolean(FInternal);
    if (!shortForm) {
        stream.WriteBoolean(FReadOnly);
    }
}

void TWDBConfigObject::LoadFromStream(TWDBMemoryStream& stream) {
    NoteChange();
    FID = stream.ReadInteger();
    if (HasName()) {
        stream.ReadString(FName);
        stream.ReadString(FDescription);
    }
    FInternal = stream.ReadBoolean();
    FReadOnly = stream.ReadBoolean();
    // Remembers the name as stored. A later SetName changes FName alone, so FindByOriginalName
    // still finds the object under its stored name.
    FOriginalName = FName;
    if (FOwner != nullptr) {
        FOwner->ItemNameChanged(*this);
    }
    ClearDependencies();
    // The mark that saves this object from the sweep at the end of
    // TWDBConfigObjects::LoadFromStream, which frees items that were not in the file.
    FLoaded = true;
}

void TWDBConfigObject::CheckNotSystem() const {
    if (FSystem) {
        RaiseSystemObjectError();
    }
}

// Runs once until ClearDependencies or NotifyDrop resets FResolved. A call that comes back to this
// object while it is being resolved returns at once with the list as filled so far, which is what
// ends circular references.
void TWDBConfigObject::ResolveDependencies() {
    if (FResolved || FResolving) {
        return;
    }
    FResolving = true;
    try {
        BuildDependencies();
        if (HasDependencies()) {
            FDependencies->SortByID();
            // After the sort, entries with the same ID are neighbours. Walking down means a
            // deletion shifts only entries already looked at. IDs 5, 3, 5 become 3, 5, 5; at i = 2
            // the pair matches and the last is removed, leaving 3, 5.
            for (int32_t i = FDependencies->Count() - 1; i > 0; --i) {
                if (FDependencies->GetItem(i).ID() == FDependencies->GetItem(i - 1).ID()) {
                    FDependencies->Delete(i);
                }
            }
        }
        FResolved = true;
    } catch (...) {
        // FResolved is still false here, so a later call tries again, and clearing the guard is
        // what lets it in.
        FResolving = false;
        throw;
    }
    FResolving = false;
}

// The list is sorted by ID, so the message names the dependent with the lowest ID, whatever order
// they were found in.
void TWDBConfigObject::CheckNotReferenced(std::u16string_view action) {
    ResolveDependencies();
    if (HasDependencies()) {
        RaiseStillReferenced(FDependencies->GetItem(0), action);
    }
}

// Shares the FResolving guard with dependency collection: a rename that comes back to this object
// through its dependents stops here instead of going round again.
void TWDBConfigObject::NotifyRename(std::u16string_view newName) {
    if (FResolving) {
        return;
    }
    FResolving = true;
    try {
        RenameDependents(newName);
    } catch (...) {
        FResolving = false;
        throw;
    }
    FResolving = false;
}

void TWDBConfigObject::NotifyDrop() {
    if (!FResolving) {
        FResolving = true;
        try {
            ReleaseDependents();
        } catch (...) {
            FResolving = false;
            throw;
        }
        FResolving = false;
    }
    // Reset even when the guard skipped the release, so the next question about dependencies
    // collects them afresh.
    FResolved = false;
}

// While this object's own list is still being collected the answer is false, as the list is
// incomplete and waiting for it would go round in circles. An entry matches when it is the object
// itself or when the object is the one it belongs to.
bool TWDBConfigObject::References(TWDBConfigObject& obj) {
    ResolveDependencies();
    if (FResolving || !FDependencies) {
        return false;
    }
    for (int32_t i = 0; i < FDependencies->Count(); ++i) {
        if (FDependencies->GetItem(i).IsOrBelongsTo(obj)) {
            return true;
        }
    }
    return false;
}

// The comparison is exact, so changing just the case of a letter counts as a change. The temporary
// string is built before the assignment, so text may be a view into the present name.
void TWDBConfigObject::SetName(std::u16string_view text) {
    if (FName != text) {
        FName = std::u16string(text);
        if (FOwner != nullptr) {
            FOwner->ItemNameChanged(*this);
        }
        SetModified(true);
    }
}

void TWDBConfigObject::SetDescription(std::u16string_view text) {
    if (FDescription != text) {
        FDescription = std::u16string(text);
        SetModified(true);
    }
}

void TWDBConfigObject::SetID(int32_t id) {
    if (FID != id) {
        FID = id;
        SetModified(true);
    }
}

// Built from the short record, so changing the ID, the description or the read-only flag written
// by the base class does not change the checksum. The stream gets the root's character set, or -1
// when there is no root.
uint32_t TWDBConfigObject::ComputeChecksum() const {
    TWDBMemoryStream stream(GetCharacterSet());
    SaveToStream(stream, true);
    return stream.CalcCRC32(0);
}

// The highest known version itself is accepted; only a greater one is refused, with a message
// naming this object.
void TWDBConfigObject::CheckVersion(int64_t version) const {
    if (version > kMaxConfigVersion) {
        RaiseMetadataError(u"The object has been updated by a newer version of the engine");
    }
}

// Removes trailing spaces first and trailing CR LF pairs second, in one pass each. Spaces that
// stood before a removed line end therefore stay: "a", space, CR LF, space becomes "a" and one
// space. A lone LF or CR is kept.
std::u16string TWDBConfigObject::TrimSQLText(std::u16string_view text) {
    size_t n = text.size();
    while (n > 0 && text[n - 1] == u' ') {
        --n;
    }
    while (n >= 2 && text[n - 2] == u'\r' && text[n - 1] == u'\n') {
        n -= 2;
    }
    return std::u16string(text.substr(0, n));
}

std::u16string TWDBConfigObject::QuotedName(std::u16string_view name) {
    return QuoteString(name, u'"');
}

std::u16string TWDBConfigObject::QuotedSQLText(std::u16string_view text) {
    return QuoteString(TrimSQLText(text), u'\'');
}

// ---- TWDBConfigObjects -----------------------------------------------------------------------

TWDBConfigObjects::TWDBConfigObjects(TWDBConfigObject* root) : TWDBConfigObject(root) {}

// An owning list frees its items from last to first. A list that does not own them leaves them
// untouched, as they belong to another list.
TWDBConfigObjects::~TWDBConfigObjects() {
    if (FOwnsObjects) {
        for (size_t i = FItems.size(); i > 0; --i) {
            delete FItems[i - 1];
        }
    }
}

void TWDBConfigObjects::FreeItem(TWDBConfigObject* item) const {
    if (FOwnsObjects) {
        delete item;
    }
}

// The flag is pushed down to the items held now; NewItem and Insert_ hand it to those that come
// later. SetTransient works the same way, and so does SetTemporary for items made by NewItem.
void TWDBConfigObjects::SetSystem(bool value) {
    TWDBConfigObject::SetSystem(value);
    for (TWDBConfigObject* item : FItems) {
        item->SetSystem(value);
    }
}

void TWDBConfigObjects::SetTransient(bool value) {
    TWDBConfigObject::SetTransient(value);
    for (TWDBConfigObject* item : FItems) {
        item->SetTransient(value);
    }
}

void TWDBConfigObjects::SetTemporary(bool value) {
    TWDBConfigObject::SetTemporary(value);
    for (TWDBConfigObject* item : FItems) {
        item->SetTemporary(value);
    }
}

// Skips the object itself, so it is not listed as its own dependent. The loop works by index and
// reads Count again on each turn, so it does not hold an iterator that a change to the list could
// invalidate.
void TWDBConfigObjects::AddDependentsTo(TWDBConfigObject& obj) {
    for (int32_t i = 0; i < Count(); ++i) {
        if (FItems[i] != &obj) {
            FItems[i]->AddDependentsTo(obj);
        }
    }
}

void TWDBConfigObjects::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    for (int32_t i = 0; i < Count(); ++i) {
        FItems[i]->ChangeReferenceID(obj, newID);
    }
}

void TWDBConfigObjects::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    for (int32_t i = 0; i < Count(); ++i) {
        FItems[i]->RenameReference(obj, newName);
    }
}

// Releasing a reference may take items out of this very list, hence the walk from the end and the
// second test. If five items shrink to three while item 4 is handled, position 3 is skipped and
// the walk goes on at 2.
void TWDBConfigObjects::ReleaseReference(TWDBConfigObject& obj) {
    for (int32_t i = Count() - 1; i >= 0; --i) {
        if (i < Count()) {
            FItems[i]->ReleaseReference(obj);
        }
    }
}

void TWDBConfigObjects::AddToSelection(TWDBSelectedConfigObjects& selection) {
    for (int32_t i = 0; i < Count(); ++i) {
        FItems[i]->AddToSelection(selection);
    }
}

// Each slot of the capacity is counted as 4 bytes, whatever the size of a pointer. Items are added
// by owning lists alone, so an object that is also in selections is not counted again there.
int64_t TWDBConfigObjects::GetMemorySize() const {
    int64_t size = TWDBConfigObject::GetMemorySize() + 4 * static_cast<int64_t>(FCapacity);
    if (FOwnsObjects) {
        for (const TWDBConfigObject* item : FItems) {
            size += item->GetMemorySize();
        }
    }
    return size;
}

// Counts 1 for the list, 1 for each item it owns, and whatever those items report on top for the
// lists inside them. A list that does not own its items counts as 1.
int32_t TWDBConfigObjects::GetObjectCount() const {
    int32_t count = 1;
    if (FOwnsObjects) {
        count += Count();
        for (const TWDBConfigObject* item : FItems) {
            count += item->GetObjectCount();
        }
    }
    return count;
}

void TWDBConfigObjects::ResetState() {
    TWDBConfigObject::ResetState();
    for (TWDBConfigObject* item : FItems) {
        item->ResetState();
    }
}

void TWDBConfigObjects::RenumberID() {
    if (FOwnsObjects) {
        for (TWDBConfigObject* item : FItems) {
            item->RenumberID();
        }
    }
}

// Copies by position, not by ID or name: item i takes over the contents and ID of the source's
// item i, and existing objects are reused. With five items here and three in the source, the last
// two are freed and the first three overwritten. A source that is not a list changes nothing.
void TWDBConfigObjects::Assign(const TWDBConfigObject& source, int32_t option) {
    const auto* other = dynamic_cast<const TWDBConfigObjects*>(&source);
    if (other == nullptr) {
        return;
    }
    const int32_t target = other->Count();
    // Done before items are freed or renamed, because the index holds bare pointers filed under
    // the old names.
    DropNameIndex();
    if (FOwnsObjects) {
        NoteChange();
        const bool changed = Count() != target;
        while (Count() > target) {
            TWDBConfigObject* last = FItems.back();
            FItems.pop_back();
            delete last;
        }
        while (Count() < target) {
            // The new item gets no ID here, so no number is drawn from the root; the Assign below
            // brings the source item's ID with it.
            std::unique_ptr<TWDBConfigObject> item = NewItem();
            if (!item) {
                RaiseMetadataError(u"The list cannot hold copies of its items");
            }
            item->SetIndex(Count());
            PutItem(Count(), item.release());
        }
        if (changed) {
            SetModified(true);
        }
        for (int32_t i = 0; i < target; ++i) {
            FItems[i]->Assign(*other->FItems[i], option);
            // Item Assign has just copied the index the source item had in its own list, so the
            // position in this list is set again.
            FItems[i]->SetIndex(i);
        }
    } else {
        // Only pointers are copied, so both lists then refer to the same objects. Capacity is
        // rounded up to the next step of eight: nine items give 16.
        FItems = other->FItems;
        FCapacity = static_cast<int32_t>(RoundUpToGranularity(Count(), kCapacityStep));
    }
    ItemsChanged();
}

// Order matters: the same items in another order make the lists unequal. Owning lists compare
// contents, the others compare whether they point at the same objects.
bool TWDBConfigObjects::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* list = dynamic_cast<const TWDBConfigObjects*>(&other);
    if (list == nullptr || list->Count() != Count()) {
        return false;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (FOwnsObjects ? !FItems[i]->IsEqual(*list->FItems[i], compareIDs)
                         : FItems[i] != list->FItems[i]) {
            return false;
        }
    }
    return true;
}

// The count is written first and must be the exact number of records that follow, so System items
// are left out of it as well as out of the body. Five items of which two are System give a count
// of 3 and three records. A list that does not own its items writes nothing, not even a count.
void TWDBConfigObjects::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    if (!FOwnsObjects) {
        return;
    }
    int32_t stored = 0;
    for (const TWDBConfigObject* item : FItems) {
        stored += item->System() ? 0 : 1;
    }
    stream.WriteInteger(stored);
    for (const TWDBConfigObject* item : FItems) {
        if (!item->System()) {
            item->SaveToStream(stream, shortForm);
        }
    }
}

void TWDBConfigObjects::LoadFromStream(TWDBMemoryStream& stream) {
    if (!FOwnsObjects) {
        return;
    }
    NoteChange();
    const int32_t n = stream.ReadInteger();
    // Every stored record takes at least one byte: a larger count, or a negative one, is a
    // damaged body (a negative count would otherwise drop every object held).
    if (n < 0 || n > stream.GetRemaining()) {
        RaiseCorruptList();
    }
    DropNameIndex();
    // With nothing held there is no identity to keep, so each record gets a new object. The object
    // goes into the list before it is loaded, so the list already owns it if loading throws.
    if (n > 0 && Count() == 0) {
        for (int32_t i = 0; i < n; ++i) {
            std::unique_ptr<TWDBConfigObject> item = NewItem();
            if (!item) {
                RaiseCorruptList();
            }
            item->SetIndex(i);
            TWDBConfigObject* raw = item.release();
            PutItem(i, raw);
            raw->LoadFromStream(stream);
        }
    } else {
        // p becomes the position after the last System item; stored records are placed from there
        // on. Example: S (System), A 10, B 11, C 12 and a file with 11, 13, 10. p is 1; B moves to
        // 1, a new object for 13 goes to 2, A is found at 3 and stays there. C was not loaded and
        // is freed, leaving S, B, new, A.
        int32_t p = 0;
        for (int32_t i = 0; i < Count(); ++i) {
            FItems[i]->SetLoaded(false);
            if (FItems[i]->System()) {
                p = i + 1;
            }
        }
        for (int32_t j = 0; j < n; ++j) {
            const int32_t at = p + j;
            // Peek at the next record's ID without consuming it.
            const int32_t position = stream.Position();
            const int32_t id = stream.ReadInteger();
            stream.SetPosition(position);
            TWDBConfigObject* item = nullptr;
            // The search starts at the position being filled. System items and records already
            // loaded lie before it and cannot be matched, so a second record with the same ID gets
            // an object of its own.
            for (int32_t k = at; k < Count(); ++k) {
                if (FItems[k]->ID() == id) {
                    item = FItems[k];
                    // Taken out of the list without being freed; it goes back in at its new place
                    // below, at the same address, so pointers to it stay good.
                    FItems.erase(FItems.begin() + k);
                    break;
                }
            }
            if (item == nullptr) {
                std::unique_ptr<TWDBConfigObject> created = NewItem();
                if (!created) {
                    RaiseCorruptList();
                }
                item = created.release();
            }
            FItems.insert(FItems.begin() + std::min(at, Count()), item);
            // Indexes are put right before the record is read, since loading can call back into
            // this list through ItemNameChanged, which looks at the item's index.
            Renumber(0);
            item->LoadFromStream(stream);
        }
        // Items without the loaded mark are no longer in the file. The walk goes down so that
        // erasing does not shift items still to be checked. The root hears of an object while it
        // is still whole and can be asked for its name or ID. A stored count of 0 removes
        // everything but the System items.
        for (int32_t i = Count() - 1; i >= 0; --i) {
            TWDBConfigObject* item = FItems[i];
            if (!item->Loaded() && !item->System()) {
                if (Root() != nullptr) {
                    Root()->ObjectDropped(*item);
                }
                FItems.erase(FItems.begin() + i);
                delete item;
            }
        }
        Renumber(0);
        FCapacity = static_cast<int32_t>(RoundUpToGranularity(Count(), kCapacityStep));
    }
    ItemsChanged();
}

void TWDBConfigObjects::RaiseCorruptList() const {
    // Named after the object holding the list: a list has no name of its own.
    const TWDBConfigObject& holder =
        Owner() != nullptr ? *Owner() : static_cast<const TWDBConfigObject&>(*this);
    holder.RaiseMetadataError(u"The stored list of " + GetObjectType() + u"s is corrupt");
    std::terminate();  // not reached: every override raises
}

namespace {

// The first pair (i, j), i < j, in the order of a walk over i and then j, whose items are
// duplicates raises for item j. A list whose duplicates are items of the same name compares
// only items whose names hash alike (the pair found is the same: the first of every group of
// alike hashes, the earliest of those); others, and short lists, compare every pair.
void CheckNoDuplicates(const TWDBConfigObjects& list, const std::vector<TWDBConfigObject*>& items,
                       bool indexesNames) {
    constexpr size_t kHashedFrom = 16;
    const int32_t count = static_cast<int32_t>(items.size());
    // A list that indexes names names its items by their stored names: read without a copy.
    const auto duplicates = [&](int32_t later, int32_t earlier) {
        return indexesNames ? EqualTextNoCase(items[later]->Name(), items[earlier]->Name())
                            : list.IsDuplicate(*items[later], *items[earlier]);
    };
    if (!indexesNames || items.size() < kHashedFrom) {
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t j = i + 1; j < count; ++j) {
                if (duplicates(j, i)) {
                    list.RaiseAlreadyExists(*items[j]);
                }
            }
        }
        return;
    }
    // Each group holds positions whose names hash alike, in rising order because they are filled
    // by a rising i. Equal hashes only make candidates; the names are still compared below.
    std::unordered_map<size_t, std::vector<int32_t>> groups;
    groups.reserve(items.size());
    for (int32_t i = 0; i < count; ++i) {
        groups[HashTextNoCase(items[i]->Name())].push_back(i);
    }
    int32_t firstI = -1;
    int32_t firstJ = -1;
    // The map's order is not defined, so the earliest pair is kept rather than the first one met,
    // and the same list gives the same message. If items 3 and 4 match and items 2 and 9 match,
    // the pair (2, 9) wins in either order and item 9 is reported.
    for (const auto& [hash, members] : groups) {
        (void)hash;
        bool found = false;
        for (size_t a = 0; a < members.size() && !found; ++a) {
            // Positions in a group rise, so once one lies beyond the best pair's first item, the
            // rest of this group cannot hold an earlier pair.
            if (firstI >= 0 && members[a] > firstI) {
                break;
            }
            for (size_t b = a + 1; b < members.size() && !found; ++b) {
                if (duplicates(members[b], members[a])) {
                    found = true;
                    if (firstI < 0 || members[a] < firstI ||
                        (members[a] == firstI && members[b] < firstJ)) {
                        firstI = members[a];
                        firstJ = members[b];
                    }
                }
            }
        }
    }
    if (firstJ >= 0) {
        list.RaiseAlreadyExists(*items[firstJ]);
    }
}

}  // namespace

void TWDBConfigObjects::Validate() {
    TWDBConfigObject::Validate();
    if (!FOwnsObjects) {
        return;
    }
    // A list that is exactly full is valid here, while CheckCapacity refuses at the same count
    // because it is asked before one more item is added.
    if (Count() > GetMaxCount()) {
        RaiseMaximumReached();
    }
    CheckNoDuplicates(*this, FItems, IndexesNames());
    for (TWDBConfigObject* item : FItems) {
        item->Validate();
    }
}

void TWDBConfigObjects::Prepare() {
    for (TWDBConfigObject* item : FItems) {
        item->Prepare();
    }
}

void TWDBConfigObjects::Unprepare() {
    for (TWDBConfigObject* item : FItems) {
        item->Unprepare();
    }
}

// A list refers to an object when one of its items does. It does not look at a dependency list of
// its own, unlike the base method.
bool TWDBConfigObjects::References(TWDBConfigObject& obj) {
    for (TWDBConfigObject* item : FItems) {
        if (item->References(obj)) {
            return true;
        }
    }
    return false;
}

namespace {

// Internal items and items with no text add nothing, not even a separator. Texts "A", "" and "B"
// joined with ";" give "A;B".
template <typename F>
std::u16string JoinTexts(const std::vector<TWDBConfigObject*>& items, std::u16string_view sep,
                         F text) {
    std::u16string result;
    for (TWDBConfigObject* item : items) {
        if (item->Internal()) {
            continue;
        }
        const std::u16string part = text(*item);
        if (part.empty()) {
            continue;
        }
        if (!result.empty()) {
            result += sep;
        }
        result += part;
    }
    return result;
}

}  // namespace

std::u16string TWDBConfigObjects::GetCreateSQL(bool includeForeignKeys, bool postCreate) {
    return JoinTexts(FItems, GetSQLSeparator(), [&](TWDBConfigObject& item) {
        return item.GetCreateSQL(includeForeignKeys, postCreate);
    });
}

std::u16string TWDBConfigObjects::GetPostCreateSQL() {
    return JoinTexts(FItems, GetSQLSeparator(),
                     [](TWDBConfigObject& item) { return item.GetPostCreateSQL(); });
}

std::u16string TWDBConfigObjects::GetPreDropSQL() {
    return JoinTexts(FItems, GetSQLSeparator(),
                     [](TWDBConfigObject& item) { return item.GetPreDropSQL(); });
}

std::u16string TWDBConfigObjects::GetDropSQL(bool includeForeignKeys, bool postCreate) {
    return JoinTexts(FItems, GetSQLSeparator(), [&](TWDBConfigObject& item) {
        return item.GetDropSQL(includeForeignKeys, postCreate);
    });
}

// The index is a cache of bare item pointers, which is why a const method may drop it. It must go
// before an item is freed or taken out; CheckDuplicate builds it again when it next needs it.
void TWDBConfigObjects::DropNameIndex() const noexcept {
    FNameIndexed = false;
    FNameIndex.clear();
}

void TWDBConfigObjects::ItemNameChanged(TWDBConfigObject& item) {
    // A detached item (index -1) is not in the list yet; Insert_ indexes it under its name.
    if (FNameIndexed && item.Index() >= 0) {
        // The item already carries its new name by now, so its old entry can no longer be found by
        // hash. Dropping the whole index is what keeps a stale entry from being used.
        DropNameIndex();
    }
}

// An item that is already in the list does not clash with itself. The error names the clashing
// item held by the list, so a caller sees the spelling that is already there.
void TWDBConfigObjects::CheckDuplicate(const TWDBConfigObject& item) const {
    // A short list not indexed yet is walked: building the index costs more than the walk.
    // Such a list's items are named by their stored names, read here without a copy.
    constexpr size_t kIndexedFrom = 16;
    const bool byName = FOwnsObjects && IndexesNames();
    // An index that exists is used whatever the list's length; below 16 items a new one is not
    // built. Lists that do not own their items, or whose items are not known by stored name, take
    // the walk.
    if (byName && (FNameIndexed || FItems.size() >= kIndexedFrom)) {
        if (!FNameIndexed) {
            FNameIndex.reserve(FItems.size());
            for (TWDBConfigObject* other : FItems) {
                FNameIndex.emplace(HashTextNoCase(other->Name()), other);
            }
            FNameIndexed = true;
        }
        // The first duplicate in the list's order, as the walk below finds it.
        const TWDBConfigObject* first = nullptr;
        const auto [begin, end] = FNameIndex.equal_range(HashTextNoCase(item.Name()));
        for (auto it = begin; it != end; ++it) {
            const TWDBConfigObject* other = it->second;
            // Different names can share a hash, so IsDuplicate has the last word. The lowest index
            // is kept because the entries of one hash come in no particular order.
            if (other != &item && IsDuplicate(item, *other) &&
                (first == nullptr || other->Index() < first->Index())) {
                first = other;
            }
        }
        if (first != nullptr) {
            RaiseAlreadyExists(*first);
        }
        return;
    }
    for (const TWDBConfigObject* other : FItems) {
        if (other != &item &&
            (byName ? EqualTextNoCase(item.Name(), other->Name()) : IsDuplicate(item, *other))) {
            RaiseAlreadyExists(*other);
        }
    }
}

bool TWDBConfigObjects::IsDuplicate(const TWDBConfigObject& item,
                                    const TWDBConfigObject& other) const {
    return EqualTextNoCase(item.GetName(), other.GetName());
}

// Raised on the list, so the owner in the message is the object holding this list, even if the
// item passed in has no owner yet.
void TWDBConfigObjects::RaiseAlreadyExists(const TWDBConfigObject& item) const {
    const std::u16string type = item.GetObjectType();
    const std::u16string name = item.GetName();
    RaiseObjectError(kErrorObjectExists, texts::kObjectExists, texts::kObjectExistsOwner,
                     {type, name}, {});
}

void TWDBConfigObjects::RaiseNotFoundByID(int32_t id) const {
    const std::u16string type = GetObjectType();
    const std::u16string text = LargeIntToStr(id);
    RaiseObjectError(kErrorObjectNotFound, texts::kObjectNotFound, texts::kObjectNotFoundOwner,
                     {type, text}, {});
}

void TWDBConfigObjects::RaiseNotFoundByName(std::u16string_view name) const {
    const std::u16string type = GetObjectType();
    RaiseObjectError(kErrorObjectNotFound, texts::kObjectNotFound, texts::kObjectNotFoundOwner,
                     {type, name}, {});
}

void TWDBConfigObjects::RaiseMaximumReached() const {
    const std::u16string type = GetObjectType();
    const std::u16string max = LargeIntToStr(GetMaxCount());
    RaiseObjectError(kErrorMaximumCount, texts::kMaximumCount, texts::kMaximumCountOwner, {type},
                     {max});
}

TWDBConfigObject* TWDBConfigObjects::FindByID(int32_t id, bool raiseIfMissing) const {
    for (TWDBConfigObject* item : FItems) {
        if (item->ID() == id) {
            return item;
        }
    }
    if (raiseIfMissing) {
        RaiseNotFoundByID(id);
    }
    return nullptr;
}

TWDBConfigObject* TWDBConfigObjects::FindByName(std::u16string_view name,
                                                bool raiseIfMissing) const {
    // Where the items' GetName is their stored name (IndexesNames), that name is compared where
    // it lies instead of as a copy.
    if (IndexesNames()) {
        for (TWDBConfigObject* item : FItems) {
            if (EqualTextNoCase(item->Name(), name)) {
                return item;
            }
        }
    } else {
        for (TWDBConfigObject* item : FItems) {
            if (EqualTextNoCase(item->GetName(), name)) {
                return item;
            }
        }
    }
    if (raiseIfMissing) {
        RaiseNotFoundByName(name);
    }
    return nullptr;
}

// Looks under the name each item had when it was loaded, so a renamed item is still found by its
// stored name and not by its new one.
TWDBConfigObject* TWDBConfigObjects::FindByOriginalName(std::u16string_view name,
                                                        bool raiseIfMissing) const {
    for (TWDBConfigObject* item : FItems) {
        if (EqualTextNoCase(item->OriginalName(), name)) {
            return item;
        }
    }
    if (raiseIfMissing) {
        RaiseNotFoundByName(name);
    }
    return nullptr;
}

// Removes System items too, and does not report the objects to the root as a reload does. Each
// item leaves the list before it is freed, so its destructor does not find itself still listed.
void TWDBConfigObjects::Clear() {
    DropNameIndex();
    if (FOwnsObjects) {
        NoteChange();
        while (!FItems.empty()) {
            TWDBConfigObject* last = FItems.back();
            FItems.pop_back();
            delete last;
        }
        SetModified(true);
    } else {
        FItems.clear();
    }
    FCapacity = 0;
    ItemsChanged();
}

// The item knows its owner and has the list's flags, but it has no ID and is not in the list yet;
// the caller does both. CreateItem may give nothing, so callers must test the result.
std::unique_ptr<TWDBConfigObject> TWDBConfigObjects::NewItem() {
    std::unique_ptr<TWDBConfigObject> item = CreateItem();
    if (item) {
        item->SetOwner(this);
        item->SetSystem(System());
        item->SetTransient(Transient());
        item->SetTemporary(Temporary());
    }
    return item;
}

void TWDBConfigObjects::CheckCapacity() const {
    if (Count() >= GetMaxCount()) {
        RaiseMaximumReached();
    }
}

// Transient items are numbered from the list's own counter, so they use up no configuration IDs
// and do not mark the configuration modified through NextID. An ID that is already set is kept.
// After 2147483647 the counter goes back to 1, as 0 means no ID.
void TWDBConfigObjects::AssignItemID(TWDBConfigObject& item) {
    if (!item.Transient()) {
        item.AssignID();
    } else if (item.ID() == 0) {
        FLocalIDCounter = FLocalIDCounter == 2147483647 ? 1 : FLocalIDCounter + 1;
        item.SetIDRaw(FLocalIDCounter);
    }
}

void TWDBConfigObjects::Renumber(int32_t from) {
    for (int32_t i = std::max(from, 0); i < Count(); ++i) {
        FItems[i]->SetIndex(i);
    }
}

// Makes no checks and does not set the item's index. Owning callers must do that; AddReference
// must not, because the index belongs to the list that owns the item. The position has to lie
// between 0 and Count. Capacity grows in steps of eight, so a ninth item raises it from 8 to 16.
void TWDBConfigObjects::PutItem(int32_t position, TWDBConfigObject* item) {
    FItems.insert(FItems.begin() + position, item);
    if (FNameIndexed) {
        FNameIndex.emplace(HashTextNoCase(item->Name()), item);
    }
    if (Count() > FCapacity) {
        FCapacity = static_cast<int32_t>(RoundUpToGranularity(Count(), kCapacityStep));
    }
}

// The item comes by reference and is released only after the checks. If one of them throws, the
// caller's pointer still owns the item and the list is unchanged, though an ID already drawn is
// spent. Lists that do not own their items skip the checks.
TWDBConfigObject* TWDBConfigObjects::Insert_(int32_t position,
                                             std::unique_ptr<TWDBConfigObject>& item,
                                             bool checkDuplicate) {
    if (FOwnsObjects) {
        CheckCapacity();
        if (checkDuplicate) {
            CheckDuplicate(*item);
        }
        item->SetOwner(this);
        if (System() && !item->System()) {
            item->SetSystem(true);
        }
        if (Transient() && !item->Transient()) {
            item->SetTransient(true);
        }
        // Comes after the flags, since Transient decides which counter is used, and before
        // Validate, so that the item is checked in its final state.
        AssignItemID(*item);
        item->Validate();
    }
    TWDBConfigObject* raw = item.release();
    PutItem(position, raw);
    if (FOwnsObjects) {
        NoteChange();
        // Items behind the new one have moved up by one place. Starting at the position also gives
        // the new item its index.
        Renumber(position);
        if (!raw->System() && !raw->Transient()) {
            SetModified(true);
        }
    }
    ItemsChanged();
    return raw;
}

TWDBConfigObject& TWDBConfigObjects::Add(std::unique_ptr<TWDBConfigObject> item) {
    return *Insert_(Count(), item);
}

// For callers that already know the name is free: only the comparison with the other items is
// skipped. Capacity, ID and the item's own Validate are handled as in Add.
TWDBConfigObject& TWDBConfigObjects::AddUnique(std::unique_ptr<TWDBConfigObject> item) {
    return *Insert_(Count(), item, false);
}

TWDBConfigObject& TWDBConfigObjects::Insert(int32_t position,
                                            std::unique_ptr<TWDBConfigObject> item) {
    // A position outside the list is moved to its nearer end: -1 inserts at the front, and one
    // beyond Count appends.
    return *Insert_(std::clamp(position, 0, Count()), item);
}

void TWDBConfigObjects::AddReference(TWDBConfigObject& item) {
    PutItem(Count(), &item);
    ItemsChanged();
}

// The item being renamed is left out of the comparison, so a name may be changed to the same name
// in other letter case. Nothing is altered here; the caller sets the name afterwards.
void TWDBConfigObjects::CheckRename(const TWDBConfigObject& item,
                                    std::u16string_view newName) const {
    CheckIdentifier(newName);
    if (FOwnsObjects) {
        for (const TWDBConfigObject* other : FItems) {
            if (other != &item && EqualTextNoCase(other->GetName(), newName)) {
                RaiseAlreadyExists(*other);
            }
        }
    }
}

// A position outside the list, negative ones included, makes at() throw before anything has
// changed. An owning list hands the item over to the caller, who must keep or free it; other lists
// return nothing, as the item belongs elsewhere.
std::unique_ptr<TWDBConfigObject> TWDBConfigObjects::Delete(int32_t position) {
    TWDBConfigObject* item = FItems.at(static_cast<size_t>(position));
    DropNameIndex();
    FItems.erase(FItems.begin() + position);
    std::unique_ptr<TWDBConfigObject> result;
    if (FOwnsObjects) {
        NoteChange();
        result.reset(item);
        Renumber(position);
        SetModified(true);
    }
    ItemsChanged();
    return result;
}

void TWDBConfigObjects::DeleteAndFree(int32_t position) {
    std::unique_ptr<TWDBConfigObject> item = Delete(position);
    // Owning lists hand the item back and it is freed here; others only forget it.
}

// The item's index must be its place in this list, which holds for lists that own their items. The
// caller receives the item alive and marked as extracted.
std::unique_ptr<TWDBConfigObject> TWDBConfigObjects::Extract(TWDBConfigObject& item) {
    std::unique_ptr<TWDBConfigObject> result = Delete(item.Index());
    item.SetExtracted(true);
    return result;
}

// Takes the lowest free number. With "Index1" and "Index3" in the list, the prefix "Index" gives
// "Index2". The name is not reserved, so a second call before the item is added returns the same
// one.
std::u16string TWDBConfigObjects::GenerateUniqueName(std::u16string_view prefix) const {
    for (int64_t n = 1;; ++n) {
        std::u16string candidate = std::u16string(prefix) + LargeIntToStr(n);
        if (FindByName(candidate, false) == nullptr) {
            return candidate;
        }
    }
}

// Numbers come from the process-wide counter, so they are not the lowest free ones and two calls
// normally differ. The name is repaired before it is tested, so the form that was tested is the
// form returned. The test is against original names.
std::u16string TWDBConfigObjects::GenerateUniqueInternalName(std::u16string_view prefix) const {
    for (;;) {
        std::u16string candidate =
            RepairObjectName(std::u16string(prefix) + LargeIntToStr(NextInternalNameNumber()));
        if (FindByOriginalName(candidate, false) == nullptr) {
            return candidate;
        }
    }
}

int32_t TWDBConfigObjects::IndexOfSame(const TWDBConfigObject& item) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (FItems[i]->IsSameObject(item)) {
            return i;
        }
    }
    return -1;
}

// Items with equal IDs keep their order. A list that does not own its items leaves their indexes
// alone, because those give the place in the owning list; SortByOrder follows the same rule.
void TWDBConfigObjects::SortByID() {
    std::stable_sort(
        FItems.begin(), FItems.end(),
        [](const TWDBConfigObject* a, const TWDBConfigObject* b) { return a->ID() < b->ID(); });
    if (FOwnsObjects) {
        NoteChange();
        Renumber(0);
    }
}

void TWDBConfigObjects::SortByOrder() {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const TWDBConfigObject* a, const TWDBConfigObject* b) {
                         return a->Order() < b->Order();
                     });
    if (FOwnsObjects) {
        NoteChange();
        Renumber(0);
    }
}

// ---- Selections ------------------------------------------------------------------------------

TWDBSelectedConfigObjects::TWDBSelectedConfigObjects(TWDBConfigObject* root)
    : TWDBConfigObjects(root) {
    // This one setting makes the inherited methods treat the items as mere references: they are
    // not freed, validated, renumbered or written to the stream.
    InitOwnsObjects(false);
}

// What is reported as the dependent is the object holding this selection, not the selection.
// Entries are matched by ID. An object added twice does no harm, since ResolveDependencies removes
// repeated IDs.
void TWDBSelectedConfigObjects::AddDependentsTo(TWDBConfigObject& obj) {
    if (Owner() == nullptr) {
        return;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (GetItem(i).ID() == obj.ID()) {
            obj.GetDependencies().AddReference(*Owner());
        }
    }
}

void TWDBSelectedConfigObjects::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    for (int32_t i = 0; i < Count(); ++i) {
        if (GetItem(i).ID() == obj.ID()) {
            GetItem(i).SetID(newID);
            break;
        }
    }
    // The changed ID may belong at another place, so the list is put back in ID order.
    SortByID();
}

void TWDBSelectedConfigObjects::Clear() {
    TWDBConfigObjects::Clear();
    FBuilt = false;
}

// Does its work once; Clear makes it run again. The sort by ID comes first so that AssignOrder
// starts from the same order however Fill found the objects, and ties are settled the same way on
// each run.
void TWDBSelectedConfigObjects::Build() {
    if (FBuilt) {
        return;
    }
    Clear();
    Fill();
    SortByID();
    AssignOrder();
    SortByOrder();
    FBuilt = true;
}

// Numbers an item once no unnumbered item refers to it, so objects come before the ones they refer
// to. If C refers to B and B to A, the list A, B, C gives C 1 in the first pass, B 2 in the second
// and A 3 in the third.
void TWDBSelectedConfigObjects::AssignOrder() {
    for (int32_t i = 0; i < Count(); ++i) {
        GetItem(i).SetOrder(0);
    }
    int32_t next = 1;
    int32_t remaining = Count();
    while (remaining > 0) {
        bool numbered = false;
        for (int32_t i = 0; i < Count(); ++i) {
            TWDBConfigObject& x = GetItem(i);
            if (x.Order() != 0) {
                continue;
            }
            bool free = true;
            for (int32_t j = 0; j < Count() && free; ++j) {
                TWDBConfigObject& y = GetItem(j);
                if (j != i && y.Order() == 0 && y.References(x)) {
                    free = false;
                }
            }
            if (free) {
                x.SetOrder(next++);
                --remaining;
                numbered = true;
            }
        }
        // No item was free in a whole pass, so the rest refer to each other in a circle. Numbering
        // them as they stand brings remaining to 0; without this the loop would not end.
        if (!numbered) {
            // A cycle: number the rest in list order.
            for (int32_t i = 0; i < Count(); ++i) {
                if (GetItem(i).Order() == 0) {
                    GetItem(i).SetOrder(next++);
                    --remaining;
                }
            }
        }
    }
}

void TWDBSelectedConfigObjects::DefineSystemTable(const TWDBConfigObject& source,
                                                  TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddParentColumns();
    for (const char16_t* name : {u"CreateSQL", u"PostCreateSQL", u"PreDropSQL", u"DropSQL"}) {
        table.AddClob(name, true);
    }
}

TWDBConfigObjectsDifference::TWDBConfigObjectsDifference(TWDBConfigObject* root)
    : TWDBSelectedConfigObjects(root) {}

TWDBConfigObjectsDifference::~TWDBConfigObjectsDifference() = default;

void TWDBConfigObjectsDifference::Clear() {
    TWDBSelectedConfigObjects::Clear();
    FCreated.clear();
}

// Lists created objects first, altered ones among them in the order of the new selection, then
// dropped ones. Created objects are copies owned by FCreated; altered and dropped entries point at
// the old selection's objects, which must therefore outlive this result.
void TWDBConfigObjectsDifference::Compare(TWDBSelectedConfigObjects& oldObjects,
                                          TWDBSelectedConfigObjects& newObjects,
                                          char16_t terminator) {
    Clear();
    oldObjects.Build();
    newObjects.Build();
    for (int32_t i = 0; i < newObjects.Count(); ++i) {
        TWDBConfigObject& item = newObjects.GetItem(i);
        const int32_t at = oldObjects.IndexOfSame(item);
        if (at < 0) {
            // CreateCopy may give nothing, and such an object is left out of the result. The
            // reference taken next stays good after the move, because the vector takes over the
            // pointer and the object itself does not move.
            std::unique_ptr<TWDBConfigObject> copy = newObjects.CreateCopy(item);
            if (copy) {
                TWDBConfigObject& created = *copy;
                FCreated.push_back(std::move(copy));
                created.Assign(item);
                created.SetDifferenceState(kDifferenceCreated, nullptr, u'!');
                AddReference(created);
            }
        } else {
            TWDBConfigObject& old = oldObjects.GetItem(at);
            old.SetDifferenceState(kDifferenceAltered, &item, terminator);
            // An object found on both sides whose alter text is empty needs no change and is not
            // listed, though its difference state has been set.
            if (!old.GetAlterSQL().empty()) {
                AddReference(old);
            }
        }
    }
    // The old selection is walked from its end, so dropped objects appear in the reverse of the
    // order Build gave them.
    for (int32_t i = oldObjects.Count() - 1; i >= 0; --i) {
        TWDBConfigObject& old = oldObjects.GetItem(i);
        if (newObjects.IndexOfSame(old) < 0) {
            old.SetDifferenceState(kDifferenceDropped, nullptr, u'!');
            AddReference(old);
        }
    }
}

void TWDBConfigObjectsDifference::DefineSystemTable(const TWDBConfigObject& source,
                                                    TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddParentColumns();
    table.AddClob(u"AlterSQL", true);
}

// Accepts an empty stored list, which is just its count of 0. With another count it raises instead
// of going on, because the records behind it would be left unread and what follows would be read
// from the wrong place.
void TWDBPendingConfigObjects::LoadFromStream(TWDBMemoryStream& stream) {
    if (stream.ReadInteger() != 0) {
        RaiseMetadataError(u"The stored " + FWord + u"s cannot be read by this engine");
    }
}

void TWDBDependencies::DefineSystemTable(const TWDBConfigObject& source,
                                         TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    const std::pair<const char16_t*, int32_t> columns[] = {
        {u"ParentName", 40},    {u"ParentType", 15},          {u"Name", 40},
        {u"Type", 15},          {u"DependentParentName", 40}, {u"DependentParentType", 15},
        {u"DependentName", 40}, {u"DependentType", 40}};
    for (const auto& [name, length] : columns) {
        table.AddVarChar(name, length, true);
    }
    // The columns are all added before the first key part. The key consists of the same eight
    // columns in the same order, so a dependency is identified by the whole row.
    for (const auto& [name, length] : columns) {
        table.AddKey(name);
    }
}

// ---- Free functions --------------------------------------------------------------------------

int32_t NextInternalNameNumber() {
    int32_t current = gInternalNameNumber.load();
    int32_t next = 0;
    // A plain atomic add could not wrap to 1 in the same step, so the next value is worked out and
    // stored only if the counter is still the one read. On failure the exchange reloads current
    // and the loop tries again. After 2147483647 comes 1, so neither 0 nor a negative number is
    // returned.
    do {
        next = current == 2147483647 ? 1 : current + 1;
    } while (!gInternalNameNumber.compare_exchange_weak(current, next));
    return next;
}

// Character set 1 is Unicode. At two bytes a character its 2048 bytes hold 1024 characters, as
// many as 1024 bytes do at one byte each; the size functions below double in the same way. A value
// other than 1, such as the -1 of an object without a root, gets the smaller size.
int32_t MinIndexPageSize(int32_t charSet) noexcept {
    return charSet == 1 ? 2048 : 1024;
}
int32_t DefaultIndexPageSize(int32_t charSet) noexcept {
    return charSet == 1 ? 8192 : 4096;
}
int32_t MinBlobBlockSize(int32_t charSet) noexcept {
    return charSet == 1 ? 128 : 64;
}
int32_t DefaultBlobBlockSize(int32_t charSet) noexcept {
    return charSet == 1 ? 1024 : 512;
}
int32_t MinPublishBlockSize(int32_t charSet) noexcept {
    return charSet == 1 ? 128 : 64;
}
int32_t DefaultPublishBlockSize(int32_t charSet) noexcept {
    return charSet == 1 ? 1024 : 512;
}

}  // namespace wrendb
