#pragma once

// Opening a PDF through Poppler, for the files of this folder only (Poppler
// is linked privately: nothing outside booktext sees its headers).

#include <QString>

#include <memory>
#include <poppler-qt6.h>

namespace kelvora {

// The document at `path`, with Poppler's messages kept off stderr (see
// below). Throws FileSystemError when there is no such file, FormatError when
// Poppler cannot read it as a PDF, PdfLocked when a password locks it.
std::unique_ptr<Poppler::Document> openPopplerDocument(const QString& path);

// Poppler reports every oddity of a file on stderr, process-wide. Once a
// document has been opened here its messages are counted instead, per
// thread: a worker that renders a page can tell whether Poppler complained
// while it did (a damaged image stream draws as nothing, with no error
// returned).
int popplerMessagesOnThisThread();

} // namespace kelvora
