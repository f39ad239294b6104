#pragma once
// The private folders of temporary tables. Each process puts its temporary tables' files in a
// folder of its own ("wdbtmp-<pid>-<n>") under the engine's TempTablesPath: made by mkdir
// (which never takes an existing folder) with mode 0700, holding a lock file ("wdbtmp.lock",
// created with O_EXCL | O_NOFOLLOW) on which the process keeps an F_OFD_SETLK write lock for
// its life. A process therefore never creates, truncates or deletes another process's file,
// and RemoveStaleTempFolders (run at engine start) removes exactly the folders whose lock
// nobody holds: those of processes that ended without cleaning up.
//
// Thread-safe: the process folder is made once per process (a forked child makes its own)
// under a mutex.

#include <string>
#include <string_view>

namespace wrendb {

// This process's private folder under tempTablesPath (made on first use), with a trailing "/".
// Raises EWDBException 600 when it cannot be made.
std::u16string ProcessTempFolder(std::u16string_view tempTablesPath);
// Removes the private folders under tempTablesPath whose lock file no live process holds
// (their regular files first; links are removed, never followed); the number removed.
int RemoveStaleTempFolders(std::u16string_view tempTablesPath);

}  // namespace wrendb
