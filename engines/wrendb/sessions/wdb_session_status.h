#pragma once
// `TWDBSessionStatus`: the session's status operations, one per kind of action, each taking the
// phase (kStatusStarted, kStatusIncomplete, kStatusDone) and the configuration objects it names;
// the kind word and name come from the object. Every text goes to the session's StatusMessage
// with the nested-operation flag clear, so nothing is shown while a progress operation of the
// session runs (a drop inside a restore stays silent). The wording is the foundation's
// (wdb_session_status_texts.h).
//
// Ownership: refers to its session, which outlives it. One thread at a time, as the session.

#include <cstdint>
#include <string_view>

#include "engines/wrendb/foundation/wdb_session_status_texts.h"

namespace wrendb {

class TWDBConfigObject;
class TWDBSessionManager;

class TWDBSessionStatus {
public:
    explicit TWDBSessionStatus(TWDBSessionManager& session) : FSession(&session) {}

    // One object.
    void StatusCreating(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kCreating, object);
    }
    void StatusAltering(int32_t phase, const TWDBConfigObject& object,
                        std::u16string_view detail = {}) {
        Status(phase, status::kAltering, object, detail);
    }
    void StatusDropping(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kDropping, object);
    }
    void StatusRenaming(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kRenaming, object);
    }
    void StatusEmptying(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kEmptying, object);
    }
    void StatusVerifying(int32_t phase, const TWDBConfigObject& object,
                         std::u16string_view detail = {}) {
        Status(phase, status::kVerifying, object, detail);
    }
    void StatusOptimizing(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kOptimizing, object);
    }
    void StatusImporting(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kImporting, object);
    }
    void StatusExporting(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kExporting, object);
    }
    void StatusBackingUp(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kBackingUp, object);
    }
    void StatusRestoring(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kRestoring, object);
    }
    void StatusMigrating(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kMigrating, object);
    }
    void StatusPublishing(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kPublishing, object);
    }
    void StatusUnpublishing(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kUnpublishing, object);
    }
    void StatusSavingUpdates(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kSavingUpdates, object);
    }
    void StatusLoadingUpdates(int32_t phase, const TWDBConfigObject& object) {
        Status(phase, status::kLoadingUpdates, object);
    }

    // Two objects.
    void StatusComparing(int32_t phase, const TWDBConfigObject& object,
                         const TWDBConfigObject& other);

    // Files of a store.
    void StatusCopyingFile(int32_t phase, std::u16string_view fileName,
                           const TWDBConfigObject& store) {
        FileStatus(phase, status::kCopyingFile, fileName, store);
    }
    void StatusRenamingFile(int32_t phase, std::u16string_view fileName,
                            const TWDBConfigObject& store) {
        FileStatus(phase, status::kRenamingFile, fileName, store);
    }
    void StatusDeletingFile(int32_t phase, std::u16string_view fileName,
                            const TWDBConfigObject& store) {
        FileStatus(phase, status::kDeletingFile, fileName, store);
    }

    // Grants: a privilege (by its name) on an object; a role on a user.
    void StatusGrantingPrivilege(int32_t phase, std::u16string_view privilege,
                                 const TWDBConfigObject& object);
    void StatusRevokingPrivilege(int32_t phase, std::u16string_view privilege,
                                 const TWDBConfigObject& object);
    void StatusGranting(int32_t phase, const TWDBConfigObject& user, const TWDBConfigObject& role);
    void StatusRevoking(int32_t phase, const TWDBConfigObject& user, const TWDBConfigObject& role);

    // Single results. setting: "information collation", "backups store", "updates store",
    // "files store" or "migrator".
    void StatusSetDone(std::u16string_view setting);
    void StatusResetDone(const TWDBConfigObject& object);
    void StatusEnabledDone(const TWDBConfigObject& object);
    void StatusDisabledDone(const TWDBConfigObject& object);

    // Execution of a compiled object whose kind word is what.
    void StatusExecuting(int32_t phase, std::u16string_view what, int64_t rows, bool withRows,
                         int64_t milliseconds, bool withTime);

    TWDBSessionManager& Session() const noexcept { return *FSession; }

private:
    void Status(int32_t phase, const TWDBStatusWords& words, const TWDBConfigObject& object,
                std::u16string_view detail = {});
    void FileStatus(int32_t phase, const TWDBStatusWords& words, std::u16string_view fileName,
                    const TWDBConfigObject& store);
    void Send(std::u16string_view text);

    TWDBSessionManager* FSession;
};

}  // namespace wrendb
