#pragma once
// `TWDBEvaluatorContext`: the run-time state of one execution that the local evaluator, its
// value classes and the statement handlers consult: the default and current database, the row
// and table being processed, the select-list values of the query being computed, flow flags
// and four callbacks. The statement, procedure and script managers each own one; the local
// evaluator works on a private copy while an execution runs (PushContext / PopContext).
//
// Ownership: the context owns only the routine calls it keeps prepared (KeptCalls); every
// pointer is a plain link to an object that outlives the execution. One session thread at a
// time, except FlowState: the script debugger's caller writes it from another thread to stop a
// running script.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/wrendb/foundation/wdb_values.h"

namespace wrendb {

class EWDBException;
class TWDBBaseTable;
class TWDBDynamicStatements;
class TWDBDatabaseManager;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBLocalProcedureManager;

// The select-list values of a query being computed: entry 0 precedes the select-list columns.
// The result they belong to answers the row being accumulated (the query manager's result
// values derive from this class and answer from their result cursor).
class TWDBSelectValues : public TWDBValues {
public:
    using TWDBValues::TWDBValues;

    // The current row number of the result (0 = no current row) and its row count.
    virtual int32_t ResultRowNumber() const { return 0; }
    virtual int32_t ResultRowCount() const { return 0; }
};

// A byte one thread reads while another may write it; copies like a plain byte.
class TWDBSharedByte {
public:
    TWDBSharedByte() noexcept = default;
    TWDBSharedByte(const TWDBSharedByte& other) noexcept
        : FValue(other.FValue.load(std::memory_order_acquire)) {}
    // A copy (a context pushed for an execution) publishes the byte with release order: a
    // sequentially consistent store would be a locked instruction at every push.
    TWDBSharedByte& operator=(const TWDBSharedByte& other) noexcept {
        FValue.store(other.FValue.load(std::memory_order_acquire), std::memory_order_release);
        return *this;
    }
    TWDBSharedByte& operator=(uint8_t value) noexcept {
        FValue.store(value);
        return *this;
    }
    operator uint8_t() const noexcept { return FValue.load(); }

private:
    std::atomic<uint8_t> FValue{0};
};

// A callback that copies by sharing: a context is copied on every push, while its callbacks
// are set once per manager. Assigned like a std::function; empty tests false.
template <typename TSignature>
class TWDBSharedCallback {
public:
    TWDBSharedCallback() noexcept = default;
    TWDBSharedCallback(std::nullptr_t) noexcept {}
    template <typename TFunction>
        requires(!std::is_same_v<std::decay_t<TFunction>, TWDBSharedCallback> &&
                 std::is_constructible_v<std::function<TSignature>, TFunction>)
    TWDBSharedCallback(TFunction&& function) {
        std::function<TSignature> callback(std::forward<TFunction>(function));
        if (callback) {
            FCallback = std::make_shared<const std::function<TSignature>>(std::move(callback));
        }
    }

    TWDBSharedCallback(const TWDBSharedCallback&) noexcept = default;
    TWDBSharedCallback(TWDBSharedCallback&&) noexcept = default;
    TWDBSharedCallback& operator=(TWDBSharedCallback&&) noexcept = default;
    // A context kept for the next push mostly gets the very callbacks it had: the shared count
    // is left alone then (each change of it is a locked instruction).
    TWDBSharedCallback& operator=(const TWDBSharedCallback& other) noexcept {
        if (FCallback != other.FCallback) {
            FCallback = other.FCallback;
        }
        return *this;
    }

    explicit operator bool() const noexcept { return FCallback != nullptr; }
    template <typename... TArgs>
    decltype(auto) operator()(TArgs&&... args) const {
        return (*FCallback)(std::forward<TArgs>(args)...);
    }

private:
    std::shared_ptr<const std::function<TSignature>> FCallback;
};

// The stored routine calls a context keeps prepared between the runs of one call node within one
// statement (wdb_routine_values.h decides what may be reused). The procedures are owned. They
// go when the context is popped, before a database a USE opened is closed, and when the
// outermost SQL/PSM statement run in the context ends, so a kept call holds its routine no
// longer than one statement. A copy of a context keeps none of them: a pushed context starts
// without any, and a context never hands its own to another.
class TWDBKeptRoutineCalls {
public:
    struct TEntry {
        const TWDBExprToken* Node = nullptr;
        TWDBLocalProcedureManager* Procedure = nullptr;  // owned
        TWDBDatabaseManager* Database = nullptr;
        // The user and the trees' stamp the call was prepared under.
        std::u16string User;
        uint64_t Stamp = 0;
        // Between Acquire and Release; a running entry is freed when its run ends.
        bool Running = false;
        bool Dropped = false;
    };

    TWDBKeptRoutineCalls() noexcept = default;
    TWDBKeptRoutineCalls(const TWDBKeptRoutineCalls&) noexcept {}
    TWDBKeptRoutineCalls& operator=(const TWDBKeptRoutineCalls&) noexcept { return *this; }
    ~TWDBKeptRoutineCalls() { Clear(); }

    bool Empty() const noexcept { return FEntries.empty(); }
    // The entry of node that was prepared in database for user under stamp (a non-zero one),
    // marked running; null when there is none, when it runs already, or when it no longer fits
    // (it is freed then).
    TEntry* Acquire(const TWDBExprToken* node, TWDBDatabaseManager* database,
                    std::u16string_view user, uint64_t stamp) noexcept;
    // Ends the run Acquire began.
    void Release(TEntry& entry) noexcept;
    // Keeps procedure (owned from here) for node unless the node has an entry already; false
    // when it was not kept (the caller still owns it). The list is registered with evaluator
    // while it holds entries.
    bool Keep(TWDBLocalExprEvaluator& evaluator, const TWDBExprToken* node,
              TWDBLocalProcedureManager* procedure, TWDBDatabaseManager* database,
              std::u16string user, uint64_t stamp);
    // Frees every entry (a running one when its run ends).
    void Clear() noexcept;
    // Moves every entry of other here (other keeps none).
    void TakeFrom(TWDBKeptRoutineCalls& other) noexcept;

    // The SQL/PSM statements running in the context: the outermost one's end clears the calls.
    int32_t StatementDepth = 0;

private:
    void Free(TEntry& entry) noexcept;
    // Unregisters the list once it holds nothing.
    void Unregister() noexcept;

    std::vector<std::unique_ptr<TEntry>> FEntries;
    TWDBLocalExprEvaluator* FEvaluator = nullptr;
};

class TWDBEvaluatorContext {
public:
    // Progress: percent done; answering false asks the operation to stop.
    using TProgressEvent = TWDBSharedCallback<bool(int32_t percent)>;
    using TMessageEvent = TWDBSharedCallback<void(const std::u16string& text)>;
    // Called before each SQL/PSM statement and condition (exception null), and again with the
    // exception when it fails.
    using TStepEvent =
        TWDBSharedCallback<void(TWDBExprToken* node, const std::exception* exception)>;

    TWDBDatabaseManager* DefaultDatabase = nullptr;
    TWDBDatabaseManager* Database = nullptr;
    TProgressEvent OnProgress;
    TMessageEvent OnStatusMessage;
    TMessageEvent OnLogMessage;
    TStepEvent OnStep;
    bool Aborted = false;
    bool StatementResult = false;
    // 3 = stop the running block at once; 0 when a routine body starts.
    TWDBSharedByte FlowState;
    bool Debugging = false;
    // The engine exception being handled in an EXCEPTION section.
    const EWDBException* CurrentException = nullptr;
    bool RetryRequested = false;
    bool LoadingUpdates = false;
    // 0 insert, 1 update, 2 delete; any other value: any operation.
    uint8_t RowOperation = 0;
    TWDBBaseTable* CurrentTable = nullptr;
    TWDBValues* CurrentRow = nullptr;
    TWDBSelectValues* SelectValues = nullptr;
    // Where EXECUTE IMMEDIATE keeps its prepared statements between runs (a trigger body inside
    // a transaction); null: each run prepares its text afresh.
    TWDBDynamicStatements* DynamicStatements = nullptr;
    // Routine calls kept prepared for the current statement (see TWDBKeptRoutineCalls).
    TWDBKeptRoutineCalls KeptCalls;

    // DefaultDatabase and Database.
    void SetDatabase(TWDBDatabaseManager* database) {
        DefaultDatabase = database;
        Database = database;
    }
    // Database only (USE).
    void SetCurrentDatabase(TWDBDatabaseManager* database) { Database = database; }
    // Closes Database when it is not DefaultDatabase (freeing the kept calls first), then (also
    // when closing fails) makes DefaultDatabase current again.
    void RestoreDatabase();
    // Copies every field but the kept calls.
    void Assign(const TWDBEvaluatorContext& other) { *this = other; }
};

}  // namespace wrendb
