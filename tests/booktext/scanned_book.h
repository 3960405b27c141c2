#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace kelvora::test {

// Scans made at test time from a real Chinese book (the Chinese "lshort",
// package texlive-lang-chinese): a page drawn in grey at 300 dpi, turned
// slightly and given light noise, wrapped into an image-only PDF. Throws
// std::runtime_error with the reason when a program or the book is missing.
struct ScannedBook {
    QString original;     // the book with its text layer
    int page = 0;         // the page that was scanned (1-based)
    QString textPage;     // that page alone, with its text layer
    QString scan;         // that page as an image-only PDF
    QString image;        // the scan's image (PNG, grey)
};

ScannedBook makeScannedBook(const QString& folder);

// Several pages of the same book scanned alike, in the order given, into one
// image-only PDF: its page i is the book's page pages[i - 1].
struct ScannedPages {
    QString original;     // the book with its text layer
    QList<int> pages;     // the book's pages that were scanned (1-based)
    QStringList images;   // each scanned page's image (PNG, grey), in that order
    QString scan;         // the image-only PDF of them all
};

ScannedPages makeScannedPages(const QString& folder, const QList<int>& pages);
// One scanned book for the whole test program, made on first use in a
// temporary folder that lives as long as the program.
const ScannedBook& sharedScannedBook();

// Runs `program` with `arguments`; throws with its error output when it
// fails.
void runTool(const QString& program, const QStringList& arguments);

// The CJK ideographs of `text`, in order.
std::u32string ideographsOf(const QString& text);

// Edit distance over the ideographs of `recognised` against those of
// `original`, over the latter's count.
double characterErrorRate(const QString& recognised, const QString& original);

} // namespace kelvora::test
