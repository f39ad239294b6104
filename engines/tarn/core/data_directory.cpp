/*
 * Keeps the open tables of one database and runs its single transaction, on local files or through
 * a server. Table calls look a name up in FTables and then create, reuse or free the entry there,
 * while StartTrans, CommitTrans and RollbackTrans walk the same entries. Unless told localOnly, a
 * remote database sends the transaction request first and changes its local entries only after the
 * server's reply was checked. Commit and rollback return at once when no StartTrans took effect; a
 * rollback, or a commit that ends the transaction, also frees the entries nobody uses any more.
 */
#include "engines/tarn/core/data_directory.h"

// Design notes.
//
// Invariants:
//   1. Tables is sorted by table key (trimmed name without the data extension, compared without
//      regard to case) and holds one entry per key.
//   2. An entry leaves Tables only when it has no user, is in no transaction and no kept-open
//      rule holds it (or the database is freed).
//   3. TransactionTables is non-empty only during a restricted transaction and is sorted by
//      lock-file table number (entries without a lock entry first), so every session takes the
//      transaction bytes in the same order and two restricted transactions cannot deadlock.
//   4. A failure while starting a transaction leaves no table in it and no byte held by it; a
//      failure while committing leaves the write locks released and the failing table in it.

#include <algorithm>
#include <functional>

#include "engines/tarn/core/data_directory_locks.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/table_journal.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/base/exception.h"

namespace tarn {

namespace {

// The key a table name is listed under: trimmed, without the data extension.
std::string TableKey(const std::string& name) {
    return StripExtension(TrimText(name), Engine().Settings().TableDataExtension);
}

// Both sides go through TableKey, so a name with the data extension and one without it compare
// equal. FindTable searches with this order and SortEntry inserts by it; any other order in
// FTables would break the binary search.
int CompareKeys(const std::string& a, const std::string& b) {
    return CompareTextWithUserLocale(TableKey(a), TableKey(b));
}

}  // namespace

// The checks run on the trimmed name, so " Orders " passes while "..", "a/b" and "c:x" fail. A
// zero character is refused too, because a name handed on as a C string would end there and stand
// for a different file.
bool IsPlainTableName(const std::string& name) {
    std::string n = TrimText(name);
    if (n.empty() || n == "." || n == "..") {
        return false;
    }
    return n.find_first_of("\\/:") == std::string::npos && n.find('\0') == std::string::npos;
}

// The lock object is made in the body because GetDatabaseName and IsInMemory read FSession, FPath
// and FDatabaseName, which must be set by then. Without a session, or with a remote one, FLocks
// stays null; the transaction methods test for that before they use it.
TDataDirectory::TDataDirectory(TDataSession* session, const std::string& folder,
                               const std::string& name)
    : FSession(session), FDatabaseName(name.substr(0, 60)), FPath(folder) {
    if (FSession != nullptr && !FSession->Remote()) {
        FLocks =
            std::make_unique<TDataDirectoryLocks>(this, FPath, GetDatabaseName(), IsInMemory());
        FLocks->Open();
        FReadOnly = FLocks->NoLocking();
    }
}

TDataDirectory::~TDataDirectory() {
    try {
        if (!IsRemote()) {
            RollbackTrans(true);
        }
    } catch (...) {
        // Destructors never throw.
    }
    // Each removes itself from its list when freed.
    while (!FStatements.empty()) {
        // The pointer leaves the list before the delete, so the item's own call to RemoveStatement
        // finds nothing and the loop shrinks by one each turn even if an item does not remove
        // itself. The cursors below are freed the same way.
        TSafeObject* s = FStatements.back();
        FStatements.pop_back();
        delete s;
    }
    while (!FCursors.empty()) {
        TSafeObject* c = FCursors.back();
        FCursors.pop_back();
        delete c;
    }
    // These are plain pointers to entries owned by FTables, so they are dropped before the entries
    // are destroyed. The lock object goes last, after all the tables.
    FTransactionTables.clear();
    FTables.clear();
    FLocks.reset();
}

bool TDataDirectory::IsRemote() const {
    return FSession != nullptr && FSession->Remote();
}

void TDataDirectory::AddCursor(TSafeObject* cursor) {
    FCursors.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TSafeObject* cursor) {
    auto it = std::find(FCursors.begin(), FCursors.end(), cursor);
    if (it != FCursors.end()) {
        FCursors.erase(it);
    }
}

void TDataDirectory::AddStatement(TSafeObject* statement) {
    FStatements.push_back(statement);
}

void TDataDirectory::RemoveStatement(TSafeObject* statement) {
    auto it = std::find(FStatements.begin(), FStatements.end(), statement);
    if (it != FStatements.end()) {
        FStatements.erase(it);
    }
}

// A session that serves a remote client gets the database name instead of the folder. Raise uses
// this result, so the errors sent to such a client do not carry the server's path.
std::string TDataDirectory::GetDatabaseName() const {
    if (IsRemote() || (FSession != nullptr && FSession->ServesRemoteClient()) || FPath.empty()) {
        return FDatabaseName;
    }
    return RemoveTrailingDelimiter(FPath);
}

bool TDataDirectory::IsInMemory() const {
    return IsMemoryDatabase(FDatabaseName);
}

void TDataDirectory::Raise(TErrorCode code, const std::string& table) const {
    Engine().RaiseError(code, {.Database = GetDatabaseName(), .Table = table});
}

void TDataDirectory::CheckReadOnly(const std::string& tableName) const {
    if (FReadOnly) {
        Raise(TARN_OSEACCES, tableName);
    }
}

std::string TDataDirectory::TableFileName(const std::string& name, bool temporary) const {
    const TDataEngineSettings& s = Engine().Settings();
    const std::string& ext = temporary ? s.TableDataTempExtension : s.TableDataExtension;
    return tarn::TableFileName(FPath, name, ext, ext, IsInMemory());
}

// --- Tables ------------------------------------------------------------------------------------

void TDataDirectory::GetTableNames(TStringList& names) {
    // The remote reply is a 32-bit count followed by that many strings. The guard lives until the
    // last string is read, because the reply's values are read from the shared session one after
    // another.
    names.clear();
    if (IsRemote()) {
        TRequestGuard guard(*FSession);
        RemoteRequest(REQUEST_GETTABLENAMES);
        int32_t count = FSession->ReadParamI32();
        for (int32_t i = 0; i < count; ++i) {
            names.push_back(FSession->ReadParamString());
        }
        return;
    }
    FindTableFileNames(FPath, IsInMemory(), names);
}

// Searches the half-open range [lo, hi). With the keys a, c, e and the name d, mid is 1 (c is
// smaller, so lo becomes 2), then 2 (e is larger, so hi becomes 2), and the result is false with
// index 2, the place where d belongs. An empty list gives false and index 0. Callers insert at
// that index to keep the order.
bool TDataDirectory::FindTable(const std::string& name, size_t& index) const {
    size_t lo = 0;
    size_t hi = FTables.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = CompareKeys(FTables[mid]->TableName(), name);
        if (c == 0) {
            index = mid;
            return true;
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    index = lo;
    return false;
}

// Asks the cheapest source first: the open entries, then the server or the file registry. With
// openOnly the answer covers just the entries listed in this directory. The name is cut to 60
// characters after the extension was added, so the extension counts towards that limit.
bool TDataDirectory::TableExists(const std::string& name, bool openOnly, bool temporary) {
    const TDataEngineSettings& s = Engine().Settings();
    const std::string& ext = temporary ? s.TableDataTempExtension : s.TableDataExtension;
    std::string withExt = MakeTableFileName(name, ext, ext).substr(0, 60);
    size_t at = 0;
    if (FindTable(withExt, at)) {
        return true;
    }
    if (openOnly) {
        return false;
    }
    if (IsRemote()) {
        TRequestGuard guard(*FSession);
        RemoteRequest(REQUEST_TABLEEXISTS, [&] { FSession->WriteParamString(name); });
        return FSession->ReadParamByte() != 0;
    }
    return FileRegistries().FileExists(TableFileName(withExt, temporary), IsInMemory());
}

// Joins the first five digits of the thread's number with a counter: thread 48213976 tries 482130,
// then 482131, each followed by the temporary data extension. Threads that share those five digits
// start from the same names, and the TableExists test moves the later one on to the next number.
std::string TDataDirectory::GetTempTableName() {
    std::string prefix = std::to_string(CurrentThreadID()).substr(0, 5);
    const std::string& ext = Engine().Settings().TableDataTempExtension;
    for (uint32_t i = 0;; ++i) {
        std::string name = prefix + std::to_string(i) + ext;
        if (!TableExists(name, false, true)) {
            return name;
        }
    }
}

// Compares addresses only and never reads through the pointer, so it may be given a table that was
// freed already. The list's size means not found.
size_t TDataDirectory::IndexOf(const TDataTable* table) const {
    for (size_t i = 0; i < FTables.size(); ++i) {
        if (FTables[i].get() == table) {
            return i;
        }
    }
    return FTables.size();
}

// Called after an entry's name has changed. The entry is found by address because its new name no
// longer fits its old position, and it is taken out before FindTable runs so that the search sees
// a list in order. The TDataTable object itself does not move, so pointers to it stay valid.
void TDataDirectory::SortEntry(TDataTable* table) {
    size_t i = IndexOf(table);
    if (i == FTables.size()) {
        return;
    }
    std::unique_ptr<TDataTable> entry = std::move(FTables[i]);
    FTables.erase(FTables.begin() + static_cast<std::ptrdiff_t>(i));
    size_t at = 0;
    FindTable(entry->TableName(), at);
    FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

void TDataDirectory::FreeEntry(size_t index) {
    TDataTable* t = FTables[index].get();
    // The transaction list is cleaned first, otherwise it would keep a pointer to a freed table.
    auto it = std::find(FTransactionTables.begin(), FTransactionTables.end(), t);
    if (it != FTransactionTables.end()) {
        FTransactionTables.erase(it);
    }
    // The entry leaves FTables before Close runs. If Close raises, the list no longer shows the
    // table, and the local unique_ptr still destroys it.
    std::unique_ptr<TDataTable> entry = std::move(FTables[index]);
    FTables.erase(FTables.begin() + static_cast<std::ptrdiff_t>(index));
    entry->Close(true, true);
}

TDataTable* TDataDirectory::CreateTable(const std::string& name, const std::string& altName,
                                        const TTableDefinition& definition, bool temporary) {
    CheckReadOnly(name);
    if (!IsRemote() && !IsPlainTableName(name)) {
        Raise(TARN_OSEACCES, name);
    }
    size_t at = 0;
    bool found = FindTable(name, at);
    TDataTable* t = nullptr;
    // A listed entry can be reused only when it has no user and is outside the transaction; one
    // that is merely open is closed first. The table is made exclusive before its files are
    // created.
    if (found) {
        t = FTables[at].get();
        if (t->UserCount() > 0 || t->InTransaction()) {
            Raise(TARN_OSEACCES, name);
        }
        if (t->Opened()) {
            t->Close(true, true);
        }
    } else {
        FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(at),
                       std::make_unique<TDataTable>(this, TrimText(name), altName));
        t = FTables[at].get();
    }
    t->SetExclusive(true);
    t->SetTemporary(temporary);
    try {
        t->CreateFiles(definition);
    } catch (...) {
        // Only an entry added by this call is taken out again; one that was listed before stays.
        // The position is looked up anew instead of reusing the one from before CreateFiles.
        if (!found) {
            FreeEntry(IndexOf(t));
        }
        throw;
    }
    return t;
}

TDataTable* TDataDirectory::OpenTable(const std::string& name, const std::string& altName,
                                      bool verify, bool noUser, bool c, bool d, bool temporary,
                                      bool exclusive) {
    if (!IsRemote() && !IsPlainTableName(name)) {
        Raise(TARN_OSENOENT, name);
    }
    TDataTable* t = OpenEntry(name, altName, verify, noUser, c, d, temporary, exclusive);
    // CloseTable lowers this count under the same c == d test, so a caller must close with the
    // flags it opened with. Opens with noUser are not counted.
    if (!noUser && c == d) {
        t->IncPlainCursorCount();
    }
    return t;
}

TDataTable* TDataDirectory::OpenEntry(const std::string& name, const std::string& altName,
                                      bool verify, bool noUser, bool /*c*/, bool d, bool temporary,
                                      bool exclusive) {
    size_t at = 0;
    if (FindTable(name, at)) {
        TDataTable* t = FTables[at].get();
        // With noUser the caller wants just the entry to exist, as StartTrans does for its listed
        // tables, so the entry is returned without another Open and with its settings unchanged.
        if (noUser) {
            return t;
        }
        // An entry that is in use, in the transaction or kept open is shared as it is. If either
        // the entry or the request is exclusive, sharing is refused, except when the entry has no
        // user and only the transaction holds it. Thus a second open of a table held exclusively
        // by one user raises TARN_OSEACCES.
        if (t->UserCount() > 0 || t->InTransaction() || (FKeepTablesOpen && t->Opened())) {
            if ((t->Exclusive() || exclusive) && (t->UserCount() > 0 || !t->InTransaction())) {
                Raise(TARN_OSEACCES, t->GetName());
            }
            t->Open(false, verify);
            return t;
        }
        // An idle entry takes this request's settings.
        if (t->Opened()) {
            t->Close(true, true);
        }
        t->SetExclusive(exclusive);
        t->SetTemporary(temporary);
        t->SetReadOnly(FReadOnly);
        t->Open(false, verify);
        // An unrestricted transaction covers tables opened after it began, so the table joins
        // here. A restricted one stays with the tables it was started with, and d keeps the table
        // out.
        if (FInTransaction && !FRestrictedTransaction && !d) {
            t->StartTrans(false);
        }
        return t;
    }
    auto entry = std::make_unique<TDataTable>(this, TrimText(name), altName);
    entry->SetExclusive(exclusive);
    entry->SetTemporary(temporary);
    entry->SetReadOnly(FReadOnly);
    // The new entry is opened, and joined to the transaction where needed, before it is listed. If
    // either step raises, the unique_ptr destroys the entry and FTables is unchanged.
    entry->Open(noUser, verify);
    if (FInTransaction && !FRestrictedTransaction && !d) {
        entry->StartTrans(false);
    }
    TDataTable* t = entry.get();
    FTables.insert(FTables.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return t;
}

void TDataDirectory::CloseTable(TDataTable* table, bool force, bool noUser, bool c, bool d) {
    size_t i = IndexOf(table);
    // An entry that is not listed may be gone already: it is not touched.
    if (i == FTables.size()) {
        Raise(TARN_OSENOENT);
    }
    // A close with noUser gives up no use count. It frees an idle entry and silently leaves one
    // that has users or is in the transaction.
    if (noUser) {
        if (table->UserCount() > 0 || table->InTransaction()) {
            return;
        }
        FreeEntry(i);
        return;
    }
    if (table->UserCount() > 0) {
        table->DecUseCount();
    }
    // Decided after the count went down: with two users the entry stays, with one it is freed
    // unless the transaction or FKeepTablesOpen holds it. Force overrides only FKeepTablesOpen, so
    // a table in a transaction stays until that ends.
    bool stays = table->UserCount() > 0 || table->InTransaction() ||
                 (FKeepTablesOpen && !table->Exclusive() && !force);
    if (stays) {
        if (c == d) {
            table->DecPlainCursorCount();
        }
        return;
    }
    FreeEntry(i);
}

void TDataDirectory::RenameTable(const std::string& name, TDataDirectory* target, bool backup,
                                 const std::string& newName) {
    CheckReadOnly(name);
    if (!IsPlainTableName(name) || !IsPlainTableName(newName)) {
        Raise(TARN_OSEACCES, name);
    }
    size_t at = 0;
    if (!FindTable(name, at)) {
        // A table that is not open gets a passing TDataTable just to work on its files; it never
        // enters FTables. DeleteTable does the same.
        auto temp = std::make_unique<TDataTable>(this, TrimText(name));
        temp->RenameFiles(target, newName, backup);
        return;
    }
    TDataTable* t = FTables[at].get();
    if (t->UserCount() > 0) {
        Raise(TARN_OSEACCES, t->GetName());
    }
    // The flag is off only while the files are closed and renamed, and the caller's value is put
    // back on both the normal and the failing path.
    bool keep = FKeepTablesOpen;
    FKeepTablesOpen = false;
    try {
        t->Close(true, true);
        t->RenameFiles(target, newName, backup);
    } catch (...) {
        FKeepTablesOpen = keep;
        throw;
    }
    FKeepTablesOpen = keep;
    if (!backup) {
        t->SetTableName(TrimText(newName));
        SortEntry(t);
    }
}

void TDataDirectory::DeleteTable(const std::string& name) {
    CheckReadOnly(name);
    if (!IsPlainTableName(name)) {
        Raise(TARN_OSEACCES, name);
    }
    size_t at = 0;
    if (!FindTable(name, at)) {
        auto temp = std::make_unique<TDataTable>(this, TrimText(name));
        temp->DeleteFiles();
        return;
    }
    TDataTable* t = FTables[at].get();
    if (t->UserCount() > 0) {
        Raise(TARN_OSEACCES, t->GetName());
    }
    t->Close(true, true);
    t->DeleteFiles();
    FreeEntry(IndexOf(t));
}

void TDataDirectory::CloseUnusedTables() {
    // Runs from the end because FreeEntry erases at i: the entries still to be visited keep their
    // positions.
    for (size_t i = FTables.size(); i-- > 0;) {
        if (FTables[i]->UserCount() == 0 && !FTables[i]->InTransaction()) {
            FreeEntry(i);
        }
    }
}

// --- Transactions ------------------------------------------------------------------------------

void TDataDirectory::StartTrans(bool localOnly, const std::vector<std::string>& tables) {
    // Transactions do not nest: a second StartTrans changes nothing, and the first CommitTrans
    // with end set, or the first rollback, ends the one that is active.
    if (FReadOnly || FInTransaction) {
        return;
    }
    bool remote = IsRemote();
    if (remote && !localOnly) {
        TRequestGuard guard(*FSession);
        RemoteRequest(REQUEST_STARTTRANS, [&] {
            // The list of tables is sent only to servers from version 40600 on; for an older one
            // the request carries just the handle.
            if (FSession->ServerVersion() >= 40600) {
                FSession->WriteParamI32(static_cast<int32_t>(tables.size()));
                for (const auto& n : tables) {
                    FSession->WriteParamString(n);
                }
            }
        });
    }
    if (!tables.empty()) {
        FRestrictedTransaction = true;
        FTransactionTables.clear();
        try {
            for (const auto& n : tables) {
                size_t at = 0;
                if (!FindTable(n, at)) {
                    if (!remote && !IsPlainTableName(n)) {
                        Raise(TARN_OSENOENT, n);
                    }
                    OpenEntry(n, "", true, true, false, false, false, false);
                }
            }
            // A second pass is needed because each OpenEntry above may shift positions in FTables.
            // The pointers taken here stay good, since the list owns its tables through
            // unique_ptr. A name given twice adds its table once, so it is started once.
            for (const auto& n : tables) {
                size_t at = 0;
                if (!FindTable(n, at)) {
                    continue;
                }
                TDataTable* t = FTables[at].get();
                if (std::find(FTransactionTables.begin(), FTransactionTables.end(), t) ==
                    FTransactionTables.end()) {
                    FTransactionTables.push_back(t);
                }
            }
            // Tables without lock data count as number 0: the numbers 7, none, 3 are started as
            // none, 3, 7.
            std::stable_sort(FTransactionTables.begin(), FTransactionTables.end(),
                             [](TDataTable* a, TDataTable* b) {
                                 int32_t na = a->TableLocks() ? a->TableLocks()->TableNumber() : 0;
                                 int32_t nb = b->TableLocks() ? b->TableLocks()->TableNumber() : 0;
                                 return na < nb;
                             });
            for (TDataTable* t : FTransactionTables) {
                t->StartTrans(true);
            }
        } catch (...) {
            // Every listed table is rolled back, including those not started yet. Errors from a
            // rollback are swallowed so that the remaining tables get their turn and the caller
            // receives the first error.
            for (TDataTable* t : FTransactionTables) {
                try {
                    t->Rollback(true);
                } catch (...) {
                }
            }
            FTransactionTables.clear();
            FInTransaction = false;
            FRestrictedTransaction = false;
            throw;
        }
    } else {
        FRestrictedTransaction = false;
        // Remembers whether LockAllTrans succeeded, so that a failure of that very call does not
        // release a lock that was never obtained.
        bool locked = false;
        try {
            if (!remote && FLocks != nullptr) {
                FLocks->LockAllTrans();
                locked = true;
            }
            for (auto& t : FTables) {
                t->StartTrans(false);
            }
        } catch (...) {
            for (auto& t : FTables) {
                try {
                    t->Rollback(false);
                } catch (...) {
                }
            }
            if (locked) {
                try {
                    FLocks->UnlockAllTrans();
                } catch (...) {
                }
            }
            FInTransaction = false;
            throw;
        }
    }
    FInTransaction = true;
}

void TDataDirectory::CommitTrans(bool flush, bool end, bool localOnly) {
    if (FReadOnly || !FInTransaction) {
        return;
    }
    bool remote = IsRemote();
    if (remote && !localOnly) {
        TRequestGuard guard(*FSession);
        RemoteRequest(REQUEST_COMMITTRANS, [&] {
            FSession->WriteParamByte(end ? 1 : 0);
            FSession->WriteParamByte(flush ? 1 : 0);
        });
    }
    if (FRestrictedTransaction) {
        CommitTables(FTransactionTables, end, flush, true);
        if (end) {
            FTransactionTables.clear();
        }
    } else {
        // The all-tables write span keeps other processes' readers out while the commit writes.
        // Tables all opened exclusively have no such readers (nobody else can open them), so a
        // commit over them alone goes without (the transaction span it holds still excludes other
        // transactions, backups and restores).
        const bool othersCanRead = std::any_of(FTables.begin(), FTables.end(),
                                               [](const auto& t) { return !t->Exclusive(); });
        bool locked = false;
        if (!remote && FLocks != nullptr && othersCanRead) {
            FLocks->LockAllWrite();
            locked = true;
        }
        try {
            std::vector<TDataTable*> all;
            for (auto& t : FTables) {
                all.push_back(t.get());
            }
            CommitTables(all, end, flush, false);
        } catch (...) {
            // Only the write span is given up here. The transaction span and FInTransaction stay
            // as they are, so the caller can still call RollbackTrans, which releases the rest.
            if (locked) {
                try {
                    FLocks->UnlockAllWrite();
                } catch (...) {
                }
            }
            throw;
        }
        // Releases exactly what is held: both spans when the transaction ends, the write span
        // alone when it goes on, or the transaction span alone when no write span was taken.
        if (locked && end) {
            FLocks->UnlockAllWriteAndTrans();
        } else if (locked) {
            FLocks->UnlockAllWrite();
        } else if (end && !remote && FLocks != nullptr) {
            FLocks->UnlockAllTrans();
        }
    }
    if (end) {
        FInTransaction = false;
        FRestrictedTransaction = false;
        CloseUnusedTables();
    }
}

void TDataDirectory::CommitTables(const std::vector<TDataTable*>& tables, bool end, bool flush,
                                  bool restricted) {
    std::vector<TDataTable*> journaled;
    for (TDataTable* t : tables) {
        if (t->InTransaction() && t->JournalsWrites()) {
            journaled.push_back(t);
        }
    }
    // With fewer than two journaled tables there is nothing to tie together, so no commit record
    // is written. A remote database takes this way too, as its server has already committed.
    if (IsRemote() || journaled.size() < 2) {
        for (size_t i = tables.size(); i-- > 0;) {
            tables[i]->Commit(end, flush, restricted);
        }
        return;
    }
    const bool sync = flush || journaled.front()->ForceBufferFlush();
    std::vector<std::string> names;
    for (TDataTable* t : journaled) {
        names.push_back(StripExtension(TrimText(t->TableName()),
                                       Engine().Settings().TableDataExtension));
    }
    // Written before the try block: if this raises, no table has been committed and no write lock
    // taken here, so there is nothing to undo.
    const std::string record = WriteTableCommitRecord(FPath, names, sync);
    TTableJournal::Step("record");
    std::vector<TDataTableLocks*> taken;
    auto unlockTaken = [&] {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            try {
                (*it)->WriteUnlock(false);
            } catch (...) {
            }
        }
    };
    try {
        if (restricted) {
            // Ascending table numbers, as the transaction bytes were taken.
            for (TDataTable* t : journaled) {
                TDataTableLocks* l = t->TableLocks();
                // A lock that is already held is left out of `taken`, so unlockTaken gives back
                // only what this call obtained, last one first.
                if (l != nullptr && (l->Flags() & TDataTableLocks::kWriteLocked) == 0) {
                    l->WriteLock(false);
                    taken.push_back(l);
                }
            }
        }
        // Every journal must name the record before the first table commits. Otherwise a stop
        // halfway would leave a table whose journal does not show that it depends on the others.
        for (TDataTable* t : journaled) {
            t->Journal().SetCommitRecord(record);
        }
        for (size_t i = tables.size(); i-- > 0;) {
            const bool held = std::find(journaled.begin(), journaled.end(), tables[i]) !=
                              journaled.end();
            tables[i]->Commit(end, flush, restricted, restricted && held);
        }
        // The commit point: from here on every table's journal reads as committed.
        RemoveTableCommitRecord(FPath, record, sync);
        TTableJournal::Step("committed");
    } catch (...) {
        // All or none: the tables already written go back before the record goes.
        for (TDataTable* t : journaled) {
            try {
                t->Journal().Abandon();
                t->DiscardCaches(true, true, true);
            } catch (...) {
            }
        }
        try {
            RemoveTableCommitRecord(FPath, record, sync);
        } catch (...) {
        }
        unlockTaken();
        throw;
    }
    for (TDataTable* t : journaled) {
        try {
            t->Journal().Finish();
        } catch (...) {
            // Committed already: a journal left behind is deleted by the next opener.
        }
    }
    // The write locks taken above are kept until the journals are finished, so no other session
    // can take them between the commit point and that cleanup.
    unlockTaken();
}

// Tables are rolled back last to first, and the folder's transaction span is released only after
// the last of them, so no other transaction starts on a half-restored set. As in CommitTrans, the
// flags are cleared before the unused entries are freed.
void TDataDirectory::RollbackTrans(bool localOnly) {
    if (FReadOnly || !FInTransaction) {
        return;
    }
    bool remote = IsRemote();
    if (remote && !localOnly) {
        TRequestGuard guard(*FSession);
        RemoteRequest(REQUEST_ROLLBACKTRANS);
    }
    if (FRestrictedTransaction) {
        for (size_t i = FTransactionTables.size(); i-- > 0;) {
            FTransactionTables[i]->Rollback(true);
        }
        FTransactionTables.clear();
    } else {
        for (size_t i = FTables.size(); i-- > 0;) {
            FTables[i]->Rollback(false);
        }
        if (!remote && FLocks != nullptr) {
            FLocks->UnlockAllTrans();
        }
    }
    FInTransaction = false;
    FRestrictedTransaction = false;
    CloseUnusedTables();
}

void TDataDirectory::CommitPending() {
    if (FInTransaction) {
        CommitTrans(true, true, false);
    }
}

// --- Remote plumbing ---------------------------------------------------------------------------

void TDataDirectory::RemoteRequest(uint16_t code, const std::function<void()>& writeParams) {
    // The order matters: the code is set before the request begins, the handle is the first
    // parameter, and packing comes after the last one. The kind returned by ExecuteRequest is not
    // used; CheckReply decides whether the call failed.
    FSession->CheckConnected();
    FSession->SetRequestCode(code);
    FSession->BeginRequest();
    FSession->WriteParamI32(FRemoteHandle);
    if (writeParams) {
        writeParams();
    }
    FSession->PackRequest();
    ExecuteRequest();
    FSession->CheckReply();
}

// Progress and log messages can arrive any number of times before the real reply, so the loop
// handles them and waits again. Step and percent are read in separate statements because the order
// in which C++ evaluates call arguments is not fixed, and they are read even when no routine is
// set.
int TDataDirectory::WaitForServerReply() {
    for (;;) {
        int kind = FSession->WaitForReply();
        if (kind == 4) {
            std::string step = FSession->ReadParamString();
            uint16_t percent = FSession->ReadParamU16();
            if (FProgressRoutine != nullptr) {
                FProgressRoutine(FProgressData, step, percent);
            }
            continue;
        }
        if (kind == 5) {
            DoLog(FSession->ReadParamString());
            continue;
        }
        return kind;
    }
}

// EAbort is caught first and passed on, so an abort never leads to a reconnect. Any other platform
// exception gets one reconnect and one resend; an error in that second attempt goes to the caller.
int TDataDirectory::ExecuteRequest() {
    try {
        FSession->TransmitRequest();
        return WaitForServerReply();
    } catch (const platform::EAbort&) {
        throw;
    } catch (const platform::Exception&) {
        // The reconnect exchange puts the pending request back.
        FSession->Reconnect();
        FSession->TransmitRequest();
        return WaitForServerReply();
    }
}

}  // namespace tarn
