#pragma once
// Opening a file that may not be there yet, for the owners that open an existing file and
// create a missing one (the lock, log, configuration and catalog files): one open in the usual
// case, and a look for the file only when that open fails (an in-memory manager, which knows
// its files, looks first). The caller holds whatever makes the look and its own create one
// step for it (the file manager's section, an object lock).

#include <memory>
#include <string_view>

#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"

namespace wrendb {

// The open stream (the caller owns it), or null when no file of that name exists. A file
// found after a failed open (another process may have just made it) is opened once more, and
// that open's error passes on.
inline std::unique_ptr<TWDBFileStream> OpenFileIfExists(TWDBFileManager& manager,
                                                        std::u16string_view name, bool exclusive,
                                                        bool readOnly, bool hidden) {
    // An in-memory file manager knows every file it holds: a missing one is answered without a
    // failed open and the error it raises.
    if (manager.IsInMemory() && !manager.FileExists(name)) {
        return nullptr;
    }
    try {
        return manager.OpenFile(name, exclusive, readOnly, hidden);
    } catch (...) {
        if (!manager.FileExists(name)) {
            return nullptr;
        }
    }
    return manager.OpenFile(name, exclusive, readOnly, hidden);
}

}  // namespace wrendb
