/*
 * Finds a current row that the derived navigator's AcceptRow allows. SyncToAcceptedRow runs
 * WalkToAccepted in the asked direction, then the opposite way if that finds nothing, and clears
 * the row when both fail. The walks step with the virtual NextRow and PriorRow and end on the
 * shared BOF and EOF flags, which those overrides must therefore maintain.
 */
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

TWDBNavigator::TWalk TWDBNavigator::WalkToAccepted(int32_t direction, bool& restart) {
    const bool forward = direction == kNavigateForward;
    bool stop = false;
    while (!(forward ? FEOF : FBOF)) {
        if (AcceptRow(GetCurrentRow(), direction, stop)) {
            return TWalk::Accepted;
        }
        // Tested after acceptance, so an accepted row wins even with stop set. A stop yields None,
        // just like reaching the end, and the caller still tries the other direction.
        if (stop) {
            break;
        }
        if (forward) {
            NextRow(restart);
        } else {
            PriorRow(restart);
        }
        if (restart) {
            return TWalk::Restart;
        }
    }
    return TWalk::None;
}

void TWDBNavigator::SyncToAcceptedRow(int32_t direction, bool& restart) {
    restart = false;
    if (FSyncing) {
        return;
    }
    FSyncing = true;
    // Clears the flag on every return and on an exception; left set, it would turn all later calls
    // into no-ops.
    struct ClearSyncing {
        bool& flag;
        ~ClearSyncing() { flag = false; }
    } clearSyncing{FSyncing};

    if (GetRowCount() != 0) {
        // First the asked direction, then the other one. The flag of the end opposite the
        // asked direction is restored; after turning back, the flag of the asked end is set.
        const int32_t first =
            direction == kNavigateBackward ? kNavigateBackward : kNavigateForward;
        const int32_t second = first == kNavigateForward ? kNavigateBackward : kNavigateForward;
        // Going forward, kept is FBOF and beyond is FEOF; references let one sequence serve both
        // directions.
        bool& kept = first == kNavigateForward ? FBOF : FEOF;
        bool& beyond = first == kNavigateForward ? FEOF : FBOF;
        const bool saved = kept;
        switch (WalkToAccepted(first, restart)) {
            case TWalk::Accepted:
                kept = saved;
                return;
            case TWalk::Restart:
                return;
            case TWalk::None:
                break;
        }
        switch (WalkToAccepted(second, restart)) {
            case TWalk::Accepted:
                // No acceptable row lies beyond this one in the asked direction.
                kept = saved;
                beyond = true;
                return;
            case TWalk::Restart:
                return;
            case TWalk::None:
                break;
        }
    }
    ClearRow();
    FBOF = true;
    FEOF = true;
}

}  // namespace wrendb
