#pragma once

#include <string>

namespace kelvora::service {

// Copies the SQLite store `source` into the new file `target` with SQLite's
// online backup, while the service may go on serving: the copy is one
// consistent state of the store, checked (quick_check) before it appears
// under its name, readable only by its owner, flushed to disk. Throws
// std::runtime_error, leaving no `target` behind, when the target already
// exists, the store cannot be read or the copy fails.
void backupSqliteStore(const std::string& source, const std::string& target);

} // namespace kelvora::service
