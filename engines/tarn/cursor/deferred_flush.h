#pragma once

#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

// Defers the flushes of a table that is being filled and that nothing reads before it is
// complete (a restructure's or an optimisation's new table under its temporary name), for as
// long as it lives. Ending early (a failure) ends the deferral too, so the cursor's close writes
// what it holds; the normal end calls End before the last flush.
class TDeferredFlush {
public:
    explicit TDeferredFlush(TDataCursor& cursor) : FCursor(&cursor) {
        cursor.SetDeferredFlush(true);
    }
    ~TDeferredFlush() { End(); }
    TDeferredFlush(const TDeferredFlush&) = delete;
    TDeferredFlush& operator=(const TDeferredFlush&) = delete;
    void End() {
        if (FCursor != nullptr) {
            FCursor->SetDeferredFlush(false);
            FCursor = nullptr;
        }
    }

private:
    TDataCursor* FCursor;
};

}  // namespace tarn
