#pragma once
// `TWDBDynamicStatements`: the statements a table's trigger bodies, or the body of a procedure
// a session calls directly, run through EXECUTE IMMEDIATE, kept prepared between firings or
// calls while the database runs a transaction, so a bulk write does not compile the same text
// once per row.
//
// Only INSERT, UPDATE and DELETE are kept. A kept statement is reused only by the same EXECUTE IMMEDIATE node, for the same text, in the
// same database, for the same user, while the database's catalog is in the state it was
// prepared against (its change counter and reload count unchanged) and the database is still
// in a transaction; otherwise it is freed and the text prepared afresh. A statement that is
// running (a trigger fired again from its own body) is not reused: the nested run prepares its
// own. Inside a transaction every table a statement opens stays open until the transaction
// ends anyway, so keeping the statement holds nothing longer than the transaction would;
// Clear runs when the transaction ends (a table's, and every direct procedure call's of the
// database, when the database's table managers end it) and when the table's manager
// unprepares. Only a body running in its own database keeps statements (not after a USE).
//
// Ownership: the statements are owned; the nodes and databases are keys only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wrendb {

class TWDBExecutionDatabase;
class TWDBExprToken;
class TWDBLocalStatementManager;
struct TWDBImmediateBody;

class TWDBDynamicStatements {
public:
    TWDBDynamicStatements();
    ~TWDBDynamicStatements();
    TWDBDynamicStatements(const TWDBDynamicStatements&) = delete;
    TWDBDynamicStatements& operator=(const TWDBDynamicStatements&) = delete;

    // The statement kept for node when it may run text now (see above), marked running until
    // Release; null otherwise (a stale one is freed). No text: the node's text is a constant,
    // so it is the one the statement was kept for.
    TWDBLocalStatementManager* Acquire(const TWDBExprToken* node,
                                       std::optional<std::u16string_view> text,
                                       TWDBExecutionDatabase& database, std::u16string_view user);
    // Ends the run Acquire began.
    void Release(const TWDBExprToken* node) noexcept;
    // Keeps statement, just prepared and run for node, in place of any kept one (nothing is
    // kept while the node's statement is running or outside a transaction).
    void Keep(const TWDBExprToken* node, std::unique_ptr<TWDBLocalStatementManager> statement,
              std::u16string_view text, TWDBExecutionDatabase& database,
              std::u16string_view user);
    // Frees every statement that is not running (a statement freed may clear the list again).
    void Clear() noexcept;

    // Ends, when it goes, the run of the statement Acquire gave for node (nothing without a
    // list: no statement was acquired).
    class TRun {
    public:
        TRun(TWDBDynamicStatements* kept, const TWDBExprToken* node) : FKept(kept), FNode(node) {}
        ~TRun() {
            if (FKept != nullptr) {
                FKept->Release(FNode);
            }
        }
        TRun(const TRun&) = delete;
        TRun& operator=(const TRun&) = delete;

    private:
        TWDBDynamicStatements* FKept;
        const TWDBExprToken* FNode;
    };

    // The short form of the body rooted at root (TWDBImmediateBody::Of), worked out once for
    // the body's tree stamp (a stamp is never given to another tree, so a body changed or
    // compiled again is looked at anew); null when the body has another shape. The firings of
    // a table's triggers ask at every row.
    const TWDBImmediateBody* ImmediateBody(const TWDBExprToken* root, uint64_t stamp);

private:
    struct TEntry {
        std::unique_ptr<TWDBLocalStatementManager> Statement;
        std::u16string Text;
        TWDBExecutionDatabase* Database = nullptr;
        std::u16string User;
        int32_t ChangeCounter = 0;
        int32_t BodyReadCount = 0;
        bool Running = false;
    };
    // The entry of node, or nullptr; the last one found is remembered (a trigger body's firings
    // ask for the same node again and again).
    TEntry* Find(const TWDBExprToken* node) noexcept;
    void Erase(const TWDBExprToken* node) noexcept;

    struct TBodyForm {
        uint64_t Stamp = 0;
        std::unique_ptr<TWDBImmediateBody> Body;  // null: another shape
    };

    std::unordered_map<const TWDBExprToken*, TEntry> FEntries;
    // The forms of the bodies last asked for, the latest last (a few: a table's triggers).
    std::vector<TBodyForm> FBodyForms;
    // The last entry Find gave (the map's entries stay where they are until erased); Erase and
    // Clear drop it with the entry.
    const TWDBExprToken* FLastNode = nullptr;
    TEntry* FLastEntry = nullptr;
};

}  // namespace wrendb
