#pragma once

#include <QList>
#include <QString>

#include <atomic>

namespace kelvora::standin {

// One page of a parsed document: its 0-based page number (-1 for a text
// file, which has no pages) and its text, lines ending in "\n".
struct ParsedPage {
    int page = -1;
    QString text;
};

// The outcome of parsing: the pages, or why the document has no readable
// text (a PDF that does not open, a text that is not UTF-8, no text at all).
struct ParsedDocument {
    QList<ParsedPage> pages;
    QString failure;        // empty on success
    bool stopped = false;   // given up because `stopping` was set: neither pages nor failure
};

// Text from a PDF through Poppler, page by page (a scanned book's pages
// recognised here, see booktext/page_recognition.h), or from a UTF-8 text file.
// The kind follows the file name's extension: ".pdf" is a PDF; ".txt", ".md"
// and ".markdown" are text; anything else fails. Blocks: call on a worker.
// `stopping`, when given, is read before every page: a server that is
// shutting down should not wait for a whole book.
ParsedDocument parseDocument(const QString& path, const QString& fileName,
                             const std::atomic<bool>* stopping = nullptr);

// The parsed pages as JSON text for the data folder, and back.
QByteArray pagesToJson(const QList<ParsedPage>& pages);
QList<ParsedPage> pagesFromJson(const QByteArray& json);

} // namespace kelvora::standin
