#pragma once

#include <QString>

namespace kelvora::fileNames {

// The part of a file name after its last dot, lower-cased; empty when there
// is none.
QString extensionOf(const QString& name);

// The name without its last extension.
QString withoutExtension(const QString& name);

// The kinds of book the shelf takes, by extension: "pdf", "txt", "md",
// "epub".
bool isBookExtension(const QString& extension);

// Whether the path names a PDF (by its extension, in any case).
bool isPdf(const QString& path);

// Whether the path names an EPUB book (by its extension, in any case).
bool isEpub(const QString& path);

} // namespace kelvora::fileNames
