#pragma once
// `TWDBConfigObject` and `TWDBConfigObjects`: the common model of every object of a
// configuration (users, roles, databases, stores, modules, text filters, word generators,
// migrators, jobs) and of a database catalog (schemas, tables, columns, indexes ...), and of
// every list of such objects. `TWDBSelectedConfigObjects` (a non-owning, dependency-ordered
// selection), `TWDBConfigObjectsDifference` (what turns one selection into another) and
// `TWDBDependencies` are collections too.
//
// An object carries its identity (ID, Name, OriginalName, Description), its flags (Internal and
// ReadOnly are stored; System, Transient and Temporary never are), its owner (the collection or
// object holding it, not owned) and its root (the configuration or catalog root, not owned),
// which gives the character set, the version, the modified flag and the ID counter. The root is
// itself a configuration object and answers those through the same virtual operations.
//
// Stored record (SaveToStream / LoadFromStream; little-endian; strings are a 4-byte count of
// characters followed by the characters in the stream's character set):
//
//   ITEM          FORM       WRITTEN WHEN
//   ID            int32      full form
//   Name          string     HasName
//   Description   string     HasName, full form
//   Internal      byte 0/1   always
//   ReadOnly      byte 0/1   full form
//   class fields  ...        per class (each class's header)
//
// The short form (Name, Internal and the classes' short fields) feeds ComputeChecksum and is
// never stored. An owning collection writes an int32 count of its non-System items and then
// each such item's record; a non-owning one writes nothing. Loading an owning collection that
// already holds items keeps the objects whose IDs come back (same instances), so running
// sessions may hold references across reloads; the others are reported to the root
// (ObjectDropped) and freed.
//
// Errors (EWDBException, each in a short form and a form " in the <owner type> <owner name>"
// used when the object has both): 100 metadata, 200 system object, 201 still referenced,
// 400 already exists, 401 does not exist, 405 maximum reached, 406 invalid identifier.
//
// Ownership: an owning collection owns its items (frees them on Clear, Delete does not);
// Extract hands an item back to the caller. A selection only lists. Threads: a tree is used by
// one thread at a time; the configuration container's read and update brackets serialise
// sessions.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBConfig;
class TWDBConfigObjects;
class TWDBSelectedConfigObjects;
class TWDBSystemTableDef;

// The newest stored version this engine reads (2.05).
constexpr int64_t kMaxConfigVersion = 20500;
// Longest object name.
constexpr size_t kMaxObjectNameLength = 40;

// Kinds of SetDifferenceState.
constexpr int32_t kDifferenceCreated = 0;
constexpr int32_t kDifferenceAltered = 1;
constexpr int32_t kDifferenceDropped = 2;

class TWDBConfigObject {
public:
    // Detached (Index -1, no owner); root is not owned and may be null.
    explicit TWDBConfigObject(TWDBConfigObject* root);
    virtual ~TWDBConfigObject();
    TWDBConfigObject(const TWDBConfigObject&) = delete;
    TWDBConfigObject& operator=(const TWDBConfigObject&) = delete;

    // ---- Root services (the roots override them) ----
    // 0 ANSI, 1 Unicode; -1 without root.
    virtual int32_t GetCharacterSet() const;
    // The root's version (x 10,000); 0 without root.
    virtual int64_t GetVersion() const;
    virtual bool IsModified() const;
    // Passed to the root when the object has a root and an owner and is neither System,
    // Transient nor Temporary.
    virtual void SetModified(bool value);
    // The configuration this object belongs to (a catalog root gives its configuration).
    virtual TWDBConfig* GetConfig() const;
    // Roots: the next ID of their counter (marks the root modified). 0 in the base.
    virtual int32_t NextID() { return 0; }
    // Roots that count their changes: a stamp that takes a new value, unique in the process,
    // whenever anything the tree stores (or how it is stored) may have changed. 0 (the base)
    // for roots that do not count.
    virtual uint64_t ChangeStamp() const noexcept { return 0; }
    // Roots that count: moves the stamp. Nothing in the base.
    virtual void CountChange() noexcept {}
    // Roots: a collection reload no longer found obj (fired before obj is freed).
    virtual void ObjectDropped(TWDBConfigObject& obj) { (void)obj; }
    // Owners: item, which this object owns, has taken another name.
    virtual void ItemNameChanged(TWDBConfigObject& item) { (void)item; }

    // ---- Flags ----
    // Each moves the root's change stamp when the flag changes, on a System object too.
    virtual void SetInternal(bool value) { ChangeFlag(FInternal, value); }
    virtual void SetReadOnly(bool value) { ChangeFlag(FReadOnly, value); }
    virtual void SetSystem(bool value) { ChangeFlag(FSystem, value); }
    virtual void SetTransient(bool value) { ChangeFlag(FTransient, value); }
    virtual void SetTemporary(bool value) { ChangeFlag(FTemporary, value); }

    // ---- Names and kinds ----
    virtual std::u16string GetName() const { return FName; }
    virtual bool HasName() const { return true; }
    virtual bool ChecksName() const { return true; }
    // Lower-case kind word ("user", "module" ...); a collection gives its items' word.
    virtual std::u16string GetObjectType() const { return u"object"; }
    virtual std::u16string GetOwnerName() const;
    virtual std::u16string GetOwnerType() const;
    // The name this object's parts show as their owner's (its name here).
    virtual std::u16string GetNameAsOwner() const { return GetName(); }
    virtual bool IsCollection() const { return false; }

    // ---- Errors ----
    // 100, with the position.
    [[noreturn]] virtual void RaiseMetadataError(std::u16string_view text, int32_t line = 0,
                                                 int32_t column = 0) const;
    [[noreturn]] virtual void RaiseInvalidIdentifier(std::u16string_view name) const;  // 406
    [[noreturn]] virtual void RaiseSystemObjectError() const;                          // 200
    // 201: this object cannot be <action> because obj still refers to it.
    [[noreturn]] virtual void RaiseStillReferenced(const TWDBConfigObject& obj,
                                                   std::u16string_view action) const;

    // ---- Dependencies ----
    virtual void ClearDependencies();
    virtual bool HasDependencies() const;
    virtual bool IsReferenced();
    // The list of objects that reference this one, created on first use; owned.
    virtual TWDBSelectedConfigObjects& GetDependencies();
    virtual void BuildDependencies() {}
    virtual void RenameDependents(std::u16string_view newName) { (void)newName; }
    virtual void RenumberDependents(int32_t newID) { (void)newID; }
    virtual void ReleaseDependents() {}
    virtual TWDBConfigObject& GetReferencingObject() { return *this; }
    virtual void AddDependentsTo(TWDBConfigObject& obj) { (void)obj; }
    virtual void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
        (void)obj;
        (void)newID;
    }
    virtual void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
        (void)obj;
        (void)newName;
    }
    virtual void ReleaseReference(TWDBConfigObject& obj) { (void)obj; }
    virtual bool IsOrBelongsTo(TWDBConfigObject& obj);
    virtual void AddToSelection(TWDBSelectedConfigObjects& selection);
    // Kind 0 created, 1 altered, 2 dropped; other is the new state of an altered object.
    virtual void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) {
        (void)kind;
        (void)other;
        (void)terminator;
    }

    // ---- Identity, copy, compare ----
    // Takes the root's next ID when the object has a root and no ID yet.
    virtual void AssignID();
    virtual int64_t GetMemorySize() const;
    virtual int32_t GetObjectCount() const { return 1; }
    // Raises 406 for a bad name (see the .cpp for the rules).
    virtual void CheckIdentifier(std::u16string_view name) const;
    virtual void ResetState() { ClearDependencies(); }
    virtual void RenumberID();
    // Copies Index, ID, Name, Description, Internal, ReadOnly; marks modified.
    virtual void Assign(const TWDBConfigObject& source, int32_t option = 0);
    virtual bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const;
    virtual bool IsSameObject(const TWDBConfigObject& other) const;

    // ---- Stream ----
    virtual void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const;
    virtual void LoadFromStream(TWDBMemoryStream& stream);

    // ---- Life cycle ----
    virtual void Validate() { CheckIdentifier(FName); }
    virtual void Prepare() {}
    virtual void Unprepare() {}
    // 200 for a System object (kinds add their own reserved objects).
    virtual void CheckNotSystem() const;
    virtual void ResolveDependencies();
    // Raises 201 naming the first dependency when any exist.
    virtual void CheckNotReferenced(std::u16string_view action);
    virtual void NotifyRename(std::u16string_view newName);
    virtual void NotifyDrop();
    virtual bool References(TWDBConfigObject& obj);

    // ---- SQL texts (empty in the base) ----
    virtual std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) {
        (void)includeForeignKeys;
        (void)postCreate;
        return {};
    }
    virtual std::u16string GetPostCreateSQL() { return {}; }
    virtual std::u16string GetAlterSQL() { return {}; }
    virtual std::u16string GetPreDropSQL() { return {}; }
    virtual std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) {
        (void)includeForeignKeys;
        (void)postCreate;
        return {};
    }

    // ---- Non-virtual ----
    void SetName(std::u16string_view text);
    void SetDescription(std::u16string_view text);
    void SetID(int32_t id);
    // CRC-32 (wdb_stream.h) of the short record in the object's character set.
    uint32_t ComputeChecksum() const;
    // Raises 100 "The object has been updated by a newer version of the engine" above 20500.
    void CheckVersion(int64_t version) const;
    // Trailing blanks, then trailing CR LF pairs, removed.
    static std::u16string TrimSQLText(std::u16string_view text);
    // A name in double quotes, and a trimmed text in single quotes (quotes doubled), as the
    // statement texts write them.
    static std::u16string QuotedName(std::u16string_view name);
    static std::u16string QuotedSQLText(std::u16string_view text);

    TWDBConfigObject* Root() const noexcept { return FRoot; }
    void SetRoot(TWDBConfigObject* root) noexcept {
        if (FRoot != root) {
            NoteChange();
            FRoot = root;
            NoteChange();
        }
    }
    // Moves the change stamp of the root (of this object when it has none). Every change of
    // what a tree stores passes here: the flag, ID, order, root and owner setters, SetModified
    // (true) of an owned object, the owning lists' adds, deletes, sorts, loads and copies, and
    // the roots' own fields. A System object is never stored (nor is what it holds), so its
    // changes do not move the stamp; making an object System or not always does.
    void NoteChange() noexcept {
        if (!FSystem) {
            StampRoot();
        }
    }
    // A new value for the change stamps (process-wide sequence, never 0).
    static uint64_t NextChangeStamp() noexcept;
    int32_t Index() const noexcept { return FIndex; }
    void SetIndex(int32_t index) noexcept { FIndex = index; }
    bool Loaded() const noexcept { return FLoaded; }
    void SetLoaded(bool value) noexcept { FLoaded = value; }
    bool Extracted() const noexcept { return FExtracted; }
    void SetExtracted(bool value) noexcept { FExtracted = value; }
    int32_t ID() const noexcept { return FID; }
    // Sets the ID without marking modified (loading, local IDs of transient items).
    void SetIDRaw(int32_t id) noexcept {
        if (FID != id) {
            FID = id;
            NoteChange();
        }
    }
    TWDBConfigObject* Owner() const noexcept { return FOwner; }
    void SetOwner(TWDBConfigObject* owner) noexcept {
        if (FOwner != owner) {
            FOwner = owner;
            NoteChange();
        }
    }
    const std::u16string& Name() const noexcept { return FName; }
    const std::u16string& OriginalName() const noexcept { return FOriginalName; }
    void SetOriginalName(std::u16string name) { FOriginalName = std::move(name); }
    const std::u16string& Description() const noexcept { return FDescription; }
    bool Internal() const noexcept { return FInternal; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    bool System() const noexcept { return FSystem; }
    bool Transient() const noexcept { return FTransient; }
    bool Temporary() const noexcept { return FTemporary; }
    bool Resolving() const noexcept { return FResolving; }
    bool Resolved() const noexcept { return FResolved; }
    int32_t Order() const noexcept { return FOrder; }
    void SetOrder(int32_t order) noexcept {
        if (FOrder != order) {
            FOrder = order;
            NoteChange();
        }
    }
    // The dependency list when it exists, else nullptr.
    TWDBSelectedConfigObjects* DependencyList() const noexcept { return FDependencies.get(); }

protected:
    void ChangeFlag(bool& flag, bool value) noexcept {
        if (flag != value) {
            flag = value;
            StampRoot();
        }
    }
    void StampRoot() noexcept { (FRoot != nullptr ? FRoot : this)->CountChange(); }
    // Raises code with the short frame, or with the owner frame and the owner's type and name
    // inserted after the first two arguments when the object has both.
    [[noreturn]] void RaiseObjectError(int32_t code, std::u16string_view frame,
                                       std::u16string_view ownerFrame,
                                       std::initializer_list<std::u16string_view> head,
                                       std::initializer_list<std::u16string_view> tail) const;

private:
    TWDBConfigObject* FRoot;
    int32_t FIndex = -1;
    bool FLoaded = false;
    bool FExtracted = false;
    int32_t FID = 0;
    TWDBConfigObject* FOwner = nullptr;
    std::u16string FName;
    std::u16string FOriginalName;
    std::u16string FDescription;
    bool FInternal = false;
    bool FReadOnly = false;
    bool FSystem = false;
    bool FTransient = false;
    bool FTemporary = false;
    std::unique_ptr<TWDBSelectedConfigObjects> FDependencies;
    bool FResolving = false;
    bool FResolved = false;
    int32_t FOrder = 0;
};

// A list of configuration objects; owning (frees, checks, numbers and stores its items) unless
// OwnsObjects says otherwise at construction.
class TWDBConfigObjects : public TWDBConfigObject {
public:
    static constexpr int32_t kCapacityStep = 8;

    explicit TWDBConfigObjects(TWDBConfigObject* root);
    // Owning: frees the items from last to first.
    ~TWDBConfigObjects() override;

    // ---- Overrides of the object ----
    bool HasName() const override { return false; }
    bool IsCollection() const override { return true; }
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    void AddToSelection(TWDBSelectedConfigObjects& selection) override;
    void AssignID() override {}
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void ResetState() override;
    void RenumberID() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    bool References(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetPostCreateSQL() override;
    std::u16string GetPreDropSQL() override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // ---- Collection operations ----
    // A new item of the collection's class with the same root; null in the base.
    virtual std::unique_ptr<TWDBConfigObject> CreateItem() { return nullptr; }
    // 400 for the first item that IsDuplicate with item.
    virtual void CheckDuplicate(const TWDBConfigObject& item) const;
    virtual bool IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const;
    [[noreturn]] virtual void RaiseAlreadyExists(const TWDBConfigObject& item) const;  // 400
    [[noreturn]] virtual void RaiseNotFoundByID(int32_t id) const;                     // 401
    [[noreturn]] virtual void RaiseNotFoundByName(std::u16string_view name) const;     // 401
    [[noreturn]] virtual void RaiseMaximumReached() const;                             // 405
    virtual int32_t GetMaxCount() const { return 2147483647; }
    virtual bool OwnsObjects() const { return true; }
    virtual void ItemsChanged() {}
    virtual TWDBConfigObject* FindByID(int32_t id, bool raiseIfMissing) const;
    virtual TWDBConfigObject* FindByName(std::u16string_view name, bool raiseIfMissing) const;
    virtual TWDBConfigObject* FindByOriginalName(std::u16string_view name,
                                                 bool raiseIfMissing) const;
    void ItemNameChanged(TWDBConfigObject& item) override;
    virtual void Clear();
    // CreateItem, Owner := this, flags System, Transient, Temporary inherited. Detached: the
    // caller owns it until Add.
    virtual std::unique_ptr<TWDBConfigObject> NewItem();
    // Owning: takes the item; a failed check (405, 400, 406) frees it and leaves the
    // collection unchanged. Returns the item.
    virtual TWDBConfigObject& Add(std::unique_ptr<TWDBConfigObject> item);
    virtual TWDBConfigObject& Insert(int32_t position, std::unique_ptr<TWDBConfigObject> item);
    // Add for an item the caller has already compared with every item (a grant that searched
    // the list once for a whole set of numbers): every other check of Add, no duplicate search.
    TWDBConfigObject& AddUnique(std::unique_ptr<TWDBConfigObject> item);
    // Room for count items without moving the list again.
    void Reserve(int32_t count) { FItems.reserve(static_cast<size_t>(std::max(count, 0))); }
    // Non-owning lists add references.
    void AddReference(TWDBConfigObject& item);
    // The identifier check of the collection's item type, then (owning) 400 for another item
    // of that name.
    virtual void CheckRename(const TWDBConfigObject& item, std::u16string_view newName) const;
    // Removes without freeing; an owning collection hands the item back.
    virtual std::unique_ptr<TWDBConfigObject> Delete(int32_t position);
    // Removes and frees (owning) or forgets (non-owning).
    void DeleteAndFree(int32_t position);
    // An empty list numbers the transient items added next from 1 again, as a new list does
    // (nothing when it holds items).
    void RestartLocalIDs() noexcept {
        if (FItems.empty()) {
            FLocalIDCounter = 0;
        }
    }
    virtual std::u16string GetSQLSeparator() const { return u",\r\n"; }
    virtual std::u16string GetSystemTableName() const { return {}; }
    // Describes the system information table that shows this collection.
    virtual void DefineSystemTable(const TWDBConfigObject& source,
                                   TWDBSystemTableDef& table) const {
        (void)source;
        (void)table;
    }

    // ---- Non-virtual ----
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    int32_t Capacity() const noexcept { return FCapacity; }
    bool OwnsItems() const noexcept { return FOwnsObjects; }
    // Inline: the lists' loops (columns of every row a table writes) call it constantly.
    TWDBConfigObject& GetItem(int32_t position) const {
        return *FItems.at(static_cast<size_t>(position));
    }
    // Delete(item.Index) and mark it Extracted; the caller owns it.
    std::unique_ptr<TWDBConfigObject> Extract(TWDBConfigObject& item);
    std::u16string GenerateUniqueName(std::u16string_view prefix) const;
    std::u16string GenerateUniqueInternalName(std::u16string_view prefix) const;
    // The position of the first item that IsSameObject(item), -1 when none.
    int32_t IndexOfSame(const TWDBConfigObject& item) const;
    // Sorts by ascending ID (selections).
    void SortByID();
    void SortByOrder();

protected:
    // Called by constructors of subclasses whose OwnsObjects differs (virtual calls do not
    // reach subclasses in a base constructor).
    void InitOwnsObjects(bool value) noexcept { FOwnsObjects = value; }
    void CheckCapacity() const;
    // 100 "The stored list of <item type>s is corrupt" for the list's owner.
    [[noreturn]] void RaiseCorruptList() const;
    void AssignItemID(TWDBConfigObject& item);
    void Renumber(int32_t from);
    void PutItem(int32_t position, TWDBConfigObject* item);
    // True where duplicates are items of the same name (IsDuplicate as in the base) and the
    // items' GetName is the stored name: CheckDuplicate then looks the name up in an index of
    // the items by hashed name, built on first use and dropped when the items or their names
    // change, instead of comparing with every item.
    virtual bool IndexesNames() const { return false; }

private:
    void FreeItem(TWDBConfigObject* item) const;
    TWDBConfigObject* Insert_(int32_t position, std::unique_ptr<TWDBConfigObject>& item,
                              bool checkDuplicate = true);
    void DropNameIndex() const noexcept;

    std::vector<TWDBConfigObject*> FItems;  // owned when FOwnsObjects
    mutable std::unordered_multimap<size_t, TWDBConfigObject*> FNameIndex;  // by HashTextNoCase
    mutable bool FNameIndexed = false;
    int32_t FCapacity = 0;
    bool FOwnsObjects = true;
    int32_t FLocalIDCounter = 0;
};

// A dependency-ordered, non-owning list of objects.
class TWDBSelectedConfigObjects : public TWDBConfigObjects {
public:
    explicit TWDBSelectedConfigObjects(TWDBConfigObject* root);

    bool OwnsObjects() const override { return false; }
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject&, std::u16string_view) override {}
    void ReleaseReference(TWDBConfigObject&) override {}
    void Clear() override;
    std::u16string GetSystemTableName() const override { return u"ConfigObjects"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    // Adds the selection's objects; empty in the base.
    virtual void Fill() {}
    // A new object of item's kind for a difference; null in the base.
    virtual std::unique_ptr<TWDBConfigObject> CreateCopy(const TWDBConfigObject& item) {
        (void)item;
        return nullptr;
    }
    // Clear, Fill, sort by ID, number in dependency order, sort by that order.
    void Build();
    void AssignOrder();
    bool Built() const noexcept { return FBuilt; }
    void SetBuilt(bool value) noexcept { FBuilt = value; }

private:
    bool FBuilt = false;
};

// The objects that turn the Old selection into the New one: created copies (owned through
// Created), altered and dropped objects.
class TWDBConfigObjectsDifference : public TWDBSelectedConfigObjects {
public:
    explicit TWDBConfigObjectsDifference(TWDBConfigObject* root);
    ~TWDBConfigObjectsDifference() override;

    void Clear() override;
    std::u16string GetSystemTableName() const override { return u"ConfigDifference"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    void Compare(TWDBSelectedConfigObjects& oldObjects, TWDBSelectedConfigObjects& newObjects,
                 char16_t terminator);
    int32_t CreatedCount() const noexcept { return static_cast<int32_t>(FCreated.size()); }

private:
    std::vector<std::unique_ptr<TWDBConfigObject>> FCreated;
};

// The list of a kind that is not part of this tree yet: an empty list record is written, and a
// stored list that is not empty is refused (100), so nothing is lost silently.
class TWDBPendingConfigObjects : public TWDBConfigObjects {
public:
    TWDBPendingConfigObjects(TWDBConfigObject* root, std::u16string word)
        : TWDBConfigObjects(root), FWord(std::move(word)) {}

    std::u16string GetObjectType() const override { return FWord; }
    void LoadFromStream(TWDBMemoryStream& stream) override;

private:
    std::u16string FWord;
};

class TWDBDependencies : public TWDBConfigObjects {
public:
    explicit TWDBDependencies(TWDBConfigObject* root) : TWDBConfigObjects(root) {}
    std::u16string GetSystemTableName() const override { return u"Dependencies"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// Process-wide, thread-safe counter 1, 2, ... (1 again after 2147483647).
int32_t NextInternalNameNumber();

// Size defaults by character set (0 ANSI, 1 Unicode; any other value as ANSI).
int32_t MinIndexPageSize(int32_t charSet) noexcept;
int32_t DefaultIndexPageSize(int32_t charSet) noexcept;
int32_t MinBlobBlockSize(int32_t charSet) noexcept;
int32_t DefaultBlobBlockSize(int32_t charSet) noexcept;
int32_t MinPublishBlockSize(int32_t charSet) noexcept;
int32_t DefaultPublishBlockSize(int32_t charSet) noexcept;

}  // namespace wrendb
