#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora::test {

// One entry of a zip archive written by libzip at test time.
struct ZipEntry {
    QString name;
    QByteArray content;
    bool stored = false;       // no compression (the EPUB's "mimetype")
    bool symlink = false;      // a Unix symbolic link whose target is `content`
};

// Writes `entries` in order as a zip archive at `path` (throws on failure).
void writeZip(const QString& path, const QList<ZipEntry>& entries);

// A chapter of a hand-made EPUB 3.
struct HandChapter {
    QString href;              // relative to the package document ("text/one.xhtml")
    QByteArray xhtml;          // the whole document; empty for a spine item with no entry
    QString navTitle;          // its entry in the navigation document, if any
};

// The entries of a small EPUB 3 with its package document at
// "OEBPS/content.opf": container, package (title 测试之书), navigation
// document (when any chapter has a nav title) and the chapters in spine
// order. `extraManifest` is added to the manifest as written.
QList<ZipEntry> handMadeEpub(const QList<HandChapter>& chapters, const QByteArray& extraManifest = {});

// An XHTML content document around `body`.
QByteArray xhtmlPage(const QByteArray& body);

// Rewrites the uncompressed size that the local header and the central
// directory declare for entry `name` of the archive at `path`.
void declareEntrySize(const QString& path, const QByteArray& name, quint32 size);

// Runs `program`; its standard output, or throws with its error output.
QByteArray runEpubTool(const QString& program, const QStringList& arguments, const QString& folder = {});

// Peak resident memory of this process in KiB since the last reset
// (VmHWM), and the reset itself (/proc/self/clear_refs).
qint64 peakResidentKib();
void resetPeakResident();

} // namespace kelvora::test
