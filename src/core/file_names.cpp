/*
 * Splits file names at their last dot and sorts them by the lower-cased suffix. The book, PDF and
 * EPUB checks all compare against what extensionOf returns.
 */
#include "core/file_names.h"

namespace kelvora::fileNames {

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name with no dot gives an empty extension. "Notes.PDF" gives "pdf", and "a.tar.gz" gives
    // only "gz".
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" becomes "a.tar"; a name with no dot comes back whole.
    return dot < 0 ? name : name.left(dot);
}

bool isBookExtension(const QString& extension)
{
    return extension == QLatin1String("pdf") || extension == QLatin1String("txt") || extension == QLatin1String("md")
           || extension == QLatin1String("epub");
}

bool isPdf(const QString& path) { return extensionOf(path) == QLatin1String("pdf"); }

bool isEpub(const QString& path) { return extensionOf(path) == QLatin1String("epub"); }

} // namespace kelvora::fileNames
