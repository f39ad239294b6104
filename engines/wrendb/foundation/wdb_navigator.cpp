#include "engines/wrendb/foundation/wdb_navigator.h"

namespace wrendb {

bool TWDBNavigator::AcceptRow(int32_t /*row*/, int32_t /*direction*/, bool& stop) {
    stop = false;
    return true;
}

int32_t TWDBNavigator::GetReadAheadCount(int32_t, int32_t, int32_t) { return 1; }

bool TWDBNavigator::FirstRow(bool& restart) {
    restart = false;
    return true;
}

bool TWDBNavigator::LastRow(bool& restart) {
    restart = false;
    return true;
}

void TWDBNavigator::SyncToAcceptedRow(int32_t direction, bool& restart) {
    restart = false;
    if (FSyncing) {
        return;
    }
    FSyncing = true;
    struct ClearSyncing {
        bool& flag;
        ~ClearSyncing() { flag = false; }
    } clearSyncing{FSyncing};

    if (GetRowCount() != 0) {
        bool stop = false;
        if (direction == kNavigateBackward) {
            const bool savedEOF = FEOF;
            while (!FBOF) {
                if (AcceptRow(GetCurrentRow(), kNavigateBackward, stop)) {
                    FEOF = savedEOF;
                    return;
                }
                if (stop) {
                    break;
                }
                PriorRow(restart);
                if (restart) {
                    return;
                }
            }
            stop = false;
            while (!FEOF) {
                if (AcceptRow(GetCurrentRow(), kNavigateForward, stop)) {
                    // No acceptable row lies before this one.
                    FBOF = true;
                    FEOF = savedEOF;
                    return;
                }
                if (stop) {
                    break;
                }
                NextRow(restart);
                if (restart) {
                    return;
                }
            }
        } else {
            const bool savedBOF = FBOF;
            while (!FEOF) {
                if (AcceptRow(GetCurrentRow(), kNavigateForward, stop)) {
                    FBOF = savedBOF;
                    return;
                }
                if (stop) {
                    break;
                }
                NextRow(restart);
                if (restart) {
                    return;
                }
            }
            stop = false;
            while (!FBOF) {
                if (AcceptRow(GetCurrentRow(), kNavigateBackward, stop)) {
                    FBOF = savedBOF;
                    FEOF = true;
                    return;
                }
                if (stop) {
                    break;
                }
                PriorRow(restart);
                if (restart) {
                    return;
                }
            }
        }
    }
    ClearRow();
    FBOF = true;
    FEOF = true;
}

}  // namespace wrendb
