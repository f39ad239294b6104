#pragma once
// Where the text files of IMPORT TABLE and EXPORT TABLE are: a local session opens the name as
// given; a session that serves a remote client may only name files inside the folder the server
// configures here (a relative name without ".."), since the name comes from the client.
// The folder is set once when the server starts and read under a lock.

#include <functional>
#include <string>

namespace tarn {

class TDataSession;

// The folder for remote clients' import and export files; empty (the default) refuses them.
void SetStatementFileFolder(const std::string& folder);
std::string StatementFileFolder();

// The path to open for `name`; `raise` is called with the message of a refused name (it must
// not return).
std::string ResolveStatementFileName(const TDataSession& session, const std::string& name,
                                     const std::function<void(const std::string&)>& raise);

}  // namespace tarn
