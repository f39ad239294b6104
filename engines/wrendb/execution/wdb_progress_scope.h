#pragma once
// `TWDBProgressScope`: the session's progress around one table-wide pass: started on
// construction, finished on every way out (a failure while finishing is dropped), with the
// percent of done over total reported in between. Without a session nothing is shown and
// every report answers true.

#include <cstdint>

#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"

namespace wrendb {

class TWDBProgressScope {
public:
    explicit TWDBProgressScope(TWDBSessionManager* session) : FSession(session) {
        if (FSession != nullptr) {
            FSession->StartProgress();
        }
    }
    ~TWDBProgressScope() {
        if (FSession != nullptr) {
            Undo([&] { FSession->FinishProgress(); });
        }
    }
    TWDBProgressScope(const TWDBProgressScope&) = delete;
    TWDBProgressScope& operator=(const TWDBProgressScope&) = delete;

    // The session's answer to Trunc(done / total x 100) (true without a session or a total).
    bool Update(int64_t done, int64_t total) {
        if (FSession == nullptr || total <= 0) {
            return true;
        }
        return FSession->UpdateProgressPercent(static_cast<int32_t>(done * 100 / total));
    }

private:
    TWDBSessionManager* FSession;
};

}  // namespace wrendb
