#pragma once
// `TDataCursorServices`: what the table files need of the table cursor that drives them. The
// table cursor (the cursor folder) implements it; the page cache asks it for read-ahead
// estimates and the table read lock, and the verify and repair routines of the data, index and
// BLOB files send their log lines through it.

#include <cstdint>
#include <string>

namespace tarn {

class TDataCursorServices {
public:
    virtual ~TDataCursorServices() = default;

    // The number of records, at most `limit`, the cursor expects to read next in the direction
    // (0 or 1 forward, else backward).
    virtual int32_t ReadAheadEstimate(int32_t limit, int direction) = 0;
    // The smaller of `limit` and the BLOB blocks the cursor's current BLOB read asked for.
    virtual int32_t BlobReadAheadCount(int32_t limit) = 0;
    // Takes the table read lock unless the cursor already holds table locks; true when that
    // dropped the caches (another session changed the table).
    virtual bool LockReadIfNeeded() = 0;
    // Passes a log line (at most 255 characters) to the cursor's log callback, if any.
    virtual void DoLog(const std::string& line) = 0;
};

}  // namespace tarn
