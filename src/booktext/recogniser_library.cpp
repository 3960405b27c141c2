/*
 * Loads recognition.so once per process, resolves its single exported factory, and turns what that
 * factory returns into a LoadedRecogniser with a status. recognitionEntry caches the resolved
 * pointer, or its absence, under a mutex, so the first call's libraryFolder decides for every
 * later call. loadPageRecogniser then asks that entry for a new recogniser on each call and takes
 * ownership of it.
 */
#include "booktext/recogniser_library.h"

#include "booktext/recognition_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <dlfcn.h>

namespace kelvora {
namespace {

// The file of the library (or program) this function was linked into.
QString ownLibraryFile()
{
    Dl_info info{};
    // dladdr on a function of this file gives the path of the shared object holding it; an empty
    // result leaves no folder to look in.
    if (dladdr(reinterpret_cast<const void*>(&ownLibraryFile), &info) == 0 || info.dli_fname == nullptr) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

// Never unloaded: recognisers made by it may outlive any one caller.
KelvoraNewPageRecogniser recognitionEntry(const QString& libraryFolder)
{
    static QMutex loading;
    static KelvoraNewPageRecogniser entry = nullptr;
    static bool tried = false;
    const QMutexLocker lock(&loading);
    if (tried) return entry;
    tried = true;
    QString folder = libraryFolder;
    if (folder.isEmpty()) {
        const QString own = ownLibraryFile();
        if (own.isEmpty()) return nullptr;
        folder = QFileInfo(own).path();
    }
    QLibrary library(QDir(folder).filePath(QStringLiteral("recognition.so")));
    // `tried` is already set, so a library that fails to load or resolve is never retried in this
    // process.
    if (!library.load()) return nullptr;
    entry = reinterpret_cast<KelvoraNewPageRecogniser>(library.resolve("kelvora_new_page_recogniser"));
    return entry;
}

} // namespace

LoadedRecogniser loadPageRecogniser(const QString& dataPath, const QString& libraryFolder)
{
    LoadedRecogniser loaded;
    const KelvoraNewPageRecogniser entry = recognitionEntry(libraryFolder);
    if (entry == nullptr) return loaded;
    int unavailable = 0;
    PageTextRecogniser* recogniser =
        entry(dataPath.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(dataPath.utf16()), int(dataPath.size()), &unavailable);
    if (recogniser == nullptr) {
        // Only unavailable == 1 means missing data; 2, or 0 left untouched, counts as an engine
        // failure.
        loaded.status = unavailable == 1 ? LoadedRecogniser::Status::DataMissing : LoadedRecogniser::Status::EngineFailed;
        return loaded;
    }
    loaded.status = LoadedRecogniser::Status::Ready;
    loaded.recogniser.reset(recogniser);
    return loaded;
}

} // namespace kelvora
