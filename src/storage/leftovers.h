#pragma once

#include <QString>

namespace kelvora {

// Removes what an interrupted write of ours can leave behind: the temporary
// files of the profile's own files, the temporary copies of book retains in
// the digest folders of the book directory, and write-check files in the
// book directory. Only regular files with exactly our names are touched;
// links, folders and every other name are left alone. Blocking: call it on a
// worker, before anything writes to these folders. Returns how many files
// were removed; a file that cannot be removed is skipped.
int removeLeftoverTemporaries(const QString& profileDirectory, const QString& bookDirectory);

} // namespace kelvora
