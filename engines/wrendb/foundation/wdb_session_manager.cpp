/*
 * Implements the session behaviour that does not depend on where the data lives: firing the
 * program's handlers, raising store errors, reporting progress and copying store files to and from
 * streams. Progress calls go from the session to its reporter, which comes back to the session for
 * the clock and for the handlers. Both copy directions share one frame that opens the store, runs
 * a loop of pieces and closes everything again, also on failure. The handlers in Events are shared
 * state, which the debugger break swaps out while its own handler runs.
 */
#include "engines/wrendb/foundation/wdb_session_manager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/foundation/wdb_stream.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

// ---- TWDBSessionProgress --------------------------------------------------------------------

uint32_t TWDBSessionProgress::GetTickCount() { return FSession->GetTickCount(); }

uint32_t TWDBSessionProgress::GetElapsedTicks(uint32_t fromTicks, uint32_t toTicks) {
    return FSession->GetElapsedTicks(fromTicks, toTicks);
}

bool TWDBSessionProgress::DoProgress() { return FSession->DoProgress(Info().PercentDone); }

// EnterLevel decides whether this call opens the outer operation; if not, neither the clock nor
// the handler is touched. The start tick is recorded before the report, so time spent in the
// handler falls inside the operation.
void TWDBSessionProgress::Start() {
    if (!EnterLevel()) {
        return;
    }
    BeginOuter(FSession->GetTickCount());
    if (FSession->Events.OnProgress) {
        FSession->DoProgress(Info().PercentDone);
    }
}

// Mirrors Start: each Start needs one Finish, or the level count no longer matches. The end tick
// is taken before the last report, so that handler call is not part of the measured time.
void TWDBSessionProgress::Finish() {
    if (!LeaveLevel()) {
        return;
    }
    EndOuter(FSession->GetTickCount());
    if (FSession->Events.OnProgress) {
        FSession->DoProgress(Info().PercentDone);
    }
}

void TWDBSessionProgress::DoStatusMessage(std::u16string_view text) {
    FSession->DoStatusMessage(text);
}

void TWDBSessionProgress::DoLogMessage(std::u16string_view text) { FSession->DoLogMessage(text); }

// ---- TWDBSessionManager ---------------------------------------------------------------------

TWDBSessionManager::TWDBSessionManager()
    : FKey(NewGUIDString()),
      FDatabases(kSessionDatabaseCapacity, false),
      FStores(kSessionStoreCapacity, false),
      FCursors(kSessionCursorCapacity, false),
      FStatements(kSessionStatementCapacity, false),
      FProcedures(kSessionProcedureCapacity, false),
      FScripts(kSessionScriptCapacity, false) {}

TWDBSessionManager::~TWDBSessionManager() = default;

// The handler writes straight into the caller's variables. Without a handler they stay as they
// were, so the caller must give cont a value first.
bool TWDBSessionManager::DoLogin(std::u16string& userName, bool& cont, std::u16string& password) {
    bool handled = false;
    if (Events.OnLogin) {
        Events.OnLogin(*this, handled, userName, cont, password);
    }
    return handled;
}

// Continue starts as true, so a handler that only displays the percentage and ignores the flag
// does not stop the work.
bool TWDBSessionManager::DoProgress(int32_t percentDone) {
    bool cont = true;
    if (Events.OnProgress) {
        Events.OnProgress(*this, percentDone, cont);
    }
    return cont;
}

void TWDBSessionManager::DoStatusMessage(std::u16string_view text) {
    if (Events.OnStatusMessage) {
        Events.OnStatusMessage(*this, text);
    }
}

void TWDBSessionManager::DoLogMessage(std::u16string_view text) {
    if (Events.OnLogMessage) {
        Events.OnLogMessage(*this, text);
    }
}

void TWDBSessionManager::StoreError(std::u16string_view storeName, std::u16string_view text) {
    RaiseWDBError(kErrorStore, texts::kStore, {u"store", storeName, text});
}

// This and the next three methods only build the text and leave the raising to StoreError, so a
// subclass that overrides StoreError changes how all four report.
void TWDBSessionManager::StoreReadError(std::u16string_view storeName,
                                        std::u16string_view fileName) {
    StoreError(storeName, FormatText(u"Error reading from the file %s", {fileName}));
    __builtin_unreachable();  // StoreError is virtual; every override raises
}

void TWDBSessionManager::StoreWriteError(std::u16string_view storeName,
                                         std::u16string_view fileName) {
    StoreError(storeName, FormatText(u"Error writing to the file %s", {fileName}));
    __builtin_unreachable();  // StoreError is virtual; every override raises
}

void TWDBSessionManager::StoreStreamReadError(std::u16string_view storeName,
                                              std::u16string_view fileName) {
    StoreError(storeName, FormatText(u"Error reading the file %s from the input stream", {fileName}));
    __builtin_unreachable();  // StoreError is virtual; every override raises
}

void TWDBSessionManager::StoreStreamWriteError(std::u16string_view storeName,
                                               std::u16string_view fileName) {
    StoreError(storeName, FormatText(u"Error writing the file %s to the output stream", {fileName}));
    __builtin_unreachable();  // StoreError is virtual; every override raises
}

void TWDBSessionManager::Connect(std::u16string_view clientIdentity,
                                 std::u16string_view sessionName,
                                 std::u16string_view sessionDescription) {
    FConnected = true;
    FClientIdentity = std::u16string(clientIdentity);
    FSessionName = std::u16string(sessionName);
    FSessionDescription = std::u16string(sessionDescription);
}

// Only the flag is cleared; the identity texts stay readable until the next Connect replaces them.
void TWDBSessionManager::Disconnect() { FConnected = false; }

// A null pointer is accepted and ignored. The caller's pointer is left unchanged, so it still
// refers to the closed manager afterwards.
void TWDBSessionManager::CloseDatabase(TWDBDatabaseManager*& databaseManager) {
    if (databaseManager != nullptr) {
        databaseManager->Close();
    }
}

void TWDBSessionManager::CloseStore(TWDBStoreManager*& storeManager) {
    if (storeManager != nullptr) {
        storeManager->Close();
    }
}

void TWDBSessionManager::StartProgress() { FProgress.Start(); }

bool TWDBSessionManager::UpdateProgressPercent(int32_t percent) {
    // The percentage is stored before Update, because a report made from there reads it back
    // through DoProgress. A false result asks the caller to stop.
    FProgress.Info().PercentDone = percent;
    return FProgress.Update();
}

bool TWDBSessionManager::UpdateProgress() { return FProgress.Update(); }

bool TWDBSessionManager::ForceProgressPercent(int32_t percent) {
    FProgress.Info().PercentDone = percent;
    return FProgress.ForceUpdate();
}

void TWDBSessionManager::FinishProgress() { FProgress.Finish(); }

void TWDBSessionManager::StatusMessage(std::u16string_view text, bool atOuterLevel) {
    FProgress.StatusMessage(text, atOuterLevel);
}

bool TWDBSessionManager::StatusMessageWanted(bool atOuterLevel) {
    return FProgress.PassesStatusMessage(atOuterLevel) && Events.OnStatusMessage;
}

void TWDBSessionManager::LogMessage(std::u16string_view text) { FProgress.LogMessage(text); }

// Holds one saved set only. A second call before RestoreEvents would save the already cleared
// handlers over the real ones.
void TWDBSessionManager::SaveEvents() {
    FSavedEvents = Events;
    Events = TWDBSessionEvents{};
}

// Replaces the whole set, so handlers assigned since SaveEvents are dropped.
void TWDBSessionManager::RestoreEvents() { Events = FSavedEvents; }

void TWDBSessionManager::DoDebugBreak(int32_t position, const EWDBException* error, bool flag) {
    SaveEvents();
    // The destructor puts the handlers back on every way out of the method, including an exception
    // from the handler.
    struct Restore {
        TWDBSessionManager& session;
        ~Restore() { session.RestoreEvents(); }
    } restore{*this};
    // Events is empty by now, so the handler has to be looked up in the saved set.
    if (FSavedEvents.OnDebugBreak) {
        // A copy: the handler may change the session's handlers.
        const auto handler = FSavedEvents.OnDebugBreak;
        handler(*this, position, error, flag);
    }
}

void TWDBSessionManager::DoDebugEnd(bool endedEarly) {
    if (Events.OnDebugEnd) {
        Events.OnDebugEnd(*this, endedEarly);
    }
}

void TWDBSessionManager::ReportStoreCopy(int32_t stage, std::u16string_view storeName,
                                         std::u16string_view fileName) {
    // A stage outside 0 to 2 sends nothing.
    if (stage >= kStoreCopyStarted && stage <= kStoreCopyDone) {
        StatusMessage(StatusFileText(stage, status::kCopyingFile, fileName, u"store", storeName),
                      false);
    }
}

namespace {

// An empty file counts as complete, which also avoids dividing by zero. Otherwise the result is
// rounded to the nearest whole: 65536 of 200000 bytes is 32.768, reported as 33.
int32_t PercentOf(int64_t done, int64_t size) {
    return size <= 0 ? 100 : static_cast<int32_t>(std::llround(100.0 * static_cast<double>(done) /
                                                               static_cast<double>(size)));
}

// The frame of a store copy in either direction: the store, the status messages and the
// progress around a loop of pieces. begin(store) gives the size; piece(store, done) copies one
// piece and gives its length; end(store) or, on failure, cancel(store) closes the transfer.
template <typename Begin, typename Piece, typename End, typename Cancel>
void CopyStoreFile(TWDBSessionManager& session, std::u16string_view storeName,
                   std::u16string_view fileName, Begin begin, Piece piece, End end,
                   Cancel cancel) {
    // Opened outside the try: if this throws, there is no store to close and no progress to
    // finish.
    TWDBStoreManager* store = session.OpenStore(storeName, 0, false);
    bool progressStarted = false;
    try {
        session.ReportStoreCopy(kStoreCopyStarted, storeName, fileName);
        session.StartProgress();
        progressStarted = true;
        const int64_t size = begin(*store);
        int64_t done = 0;
        bool cont = true;
        // Only a failure in the loop cancels the transfer. If begin throws, nothing has been
        // opened to cancel, and errors from end go directly to the outer handler.
        try {
            // A handler that answers false ends the loop after the piece in hand and the transfer
            // is still closed with end, not cancel. With size 0 the loop is skipped and the copy
            // is reported as done.
            while (cont && done < size) {
                done += piece(*store, done, size, cont);
            }
        } catch (...) {
            cancel(*store);
            throw;
        }
        end(*store);
        // Cleared before the call, so that an exception out of FinishProgress does not make the
        // handler below finish the same operation twice.
        progressStarted = false;
        session.FinishProgress();
        // The byte count decides, not the handler's answer: a stop requested on the very last
        // piece still counts as done.
        session.ReportStoreCopy(done >= size ? kStoreCopyDone : kStoreCopyIncomplete, storeName,
                                fileName);
    } catch (...) {
        if (progressStarted) {
            session.FinishProgress();
        }
        session.ReportStoreCopy(kStoreCopyIncomplete, storeName, fileName);
        session.CloseStore(store);
        throw;
    }
    session.CloseStore(store);
}

}  // namespace

void TWDBSessionManager::SaveStoreFileToStream(std::u16string_view storeName,
                                               std::u16string_view fileName,
                                               TWDBStream& stream) {
    TWDBMemoryStream buffer(kStreamCharSetRaw);
    // One buffer of full piece size serves the whole copy; each round rewinds it and overwrites
    // the previous piece.
    buffer.SetSize(kStoreCopyPieceSize);
    CopyStoreFile(
        *this, storeName, fileName,
        [&](TWDBStoreManager& store) { return store.BeginReadFile(fileName); },
        [&](TWDBStoreManager& store, int64_t done, int64_t size, bool& cont) {
            buffer.SetPosition(0);
            // The last piece is cut to what remains: 200000 bytes go as three pieces of 65536 and
            // one of 3392.
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(kStoreCopyPieceSize, size - done));
            const int32_t got = store.ReadFile(buffer, want);
            // An empty read would leave done unchanged and the loop would never end, so it is
            // raised as an error. A short read is fine, since the next round asks for the rest.
            if (got <= 0) {
                StoreStreamReadError(storeName, fileName);
            }
            // The piece is written even when the handler asks to stop after it.
            cont = UpdateProgressPercent(PercentOf(done + got, size));
            if (stream.Write(buffer.Memory(), got) != got) {
                StoreStreamWriteError(storeName, fileName);
            }
            return got;
        },
        [](TWDBStoreManager& store) { store.EndReadFile(); },
        [](TWDBStoreManager& store) { store.CancelReadFile(); });
}

void TWDBSessionManager::LoadStoreFileFromStream(std::u16string_view storeName,
                                                 std::u16string_view fileName,
                                                 TWDBStream& stream) {
    TWDBMemoryStream buffer(kStreamCharSetRaw);
    CopyStoreFile(
        *this, storeName, fileName,
        [&](TWDBStoreManager& store) {
            // Runs before the size is known, so an empty stream also opens and ends a store file.
            // The size counts from the stream's current position, and the maximum keeps it at zero
            // if the position lies past the end.
            store.BeginWriteFile(fileName);
            return std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0);
        },
        [&](TWDBStoreManager& store, int64_t done, int64_t size, bool& cont) {
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(kStoreCopyPieceSize, size - done));
            // Must come before Memory() is used below: the previous round may have shrunk the
            // buffer to a shorter read.
            buffer.SetSize(want);
            buffer.SetPosition(0);
            const int32_t got = stream.Read(buffer.Memory(), want);
            if (got <= 0) {
                StoreStreamReadError(storeName, fileName);
            }
            // Cuts the buffer to the bytes really read, so nothing beyond them can reach the
            // store, and rewinds it so that writing begins at the first byte.
            buffer.SetSize(got);
            buffer.SetPosition(0);
            if (store.WriteFile(buffer, got) != got) {
                StoreStreamWriteError(storeName, fileName);
            }
            // done does not include this piece until the lambda returns, so got is added here.
            // Progress is reported only once the piece has been written.
            cont = UpdateProgressPercent(PercentOf(done + got, size));
            return got;
        },
        [](TWDBStoreManager& store) { store.EndWriteFile(); },
        [](TWDBStoreManager& store) { store.CancelWriteFile(); });
}

}  // namespace wrendb
