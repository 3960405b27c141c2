/*
 * Builds test inputs for the EPUB reader. writeZip writes archives with libzip, handMadeEpub
 * assembles the entries of a minimal EPUB 3, and declareEntrySize patches a written archive so
 * that both headers of one entry declare a chosen size. runEpubTool runs an outside program and
 * returns its output. peakResidentKib and resetPeakResident read and reset this process's peak
 * resident memory through Linux's /proc. The zip and tool helpers throw std::runtime_error on
 * failure. The memory pair returns -1 or silently does nothing.
 */
#include "epub_fixtures.h"

#include <QFile>
#include <QProcess>

#include <zip.h>

#include <stdexcept>
#include <sys/stat.h>

namespace kelvora::test {

void writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create zip");
    for (const ZipEntry& entry : entries) {
        // With `freep` 0 libzip does not take the bytes over; they are read at zip_close. The
        // caller's `entries` must therefore stay alive until this function returns, which it does.
        zip_source_t* source = zip_source_buffer(archive, entry.content.constData(), zip_uint64_t(entry.content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // A source that failed to be added is not owned by the archive, so it is freed here.
        // zip_discard then drops the archive without writing.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add zip entry");
        }
        // Stored entries keep their bytes uncompressed, as an EPUB's mimetype entry needs.
        if (entry.stored) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (entry.symlink) {
            // The upper 16 bits of the external attributes hold the Unix mode. S_IFLNK|0777 marks
            // the entry as a symbolic link whose target is its content.
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
        }
    }
    // The whole archive is written only here. On failure the handle is still open, so it is
    // discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write zip");
    }
}

QByteArray xhtmlPage(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
           "<head><title>页</title><style>p { margin: 0 }</style></head>\n<body>\n"
        + body + "\n</body>\n</html>\n";
}

QList<ZipEntry> handMadeEpub(const QList<HandChapter>& chapters, const QByteArray& extraManifest)
{
    QList<ZipEntry> entries;
    // The mimetype entry comes first and is stored (third field true).
    entries.append({QStringLiteral("mimetype"), "application/epub+zip", true});
    entries.append({QStringLiteral("META-INF/container.xml"),
                    "<?xml version=\"1.0\"?>\n"
                    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                    "</rootfiles></container>"});
    QByteArray manifest;
    QByteArray spine;
    QByteArray nav;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        // Chapters get ids c0, c1, … in list order, and the spine refers to them in that same
        // order.
        const QByteArray id = "c" + QByteArray::number(i);
        manifest += "<item id=\"" + id + "\" href=\"" + chapters[i].href.toUtf8() + "\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
        if (!chapters[i].navTitle.isEmpty()) {
            nav += "<li><a href=\"" + chapters[i].href.toUtf8() + "\">" + chapters[i].navTitle.toUtf8() + "</a></li>";
        }
    }
    // The navigation document and its manifest item exist only if at least one chapter has a nav
    // title.
    if (!nav.isEmpty()) {
        manifest += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
        entries.append({QStringLiteral("OEBPS/nav.xhtml"), xhtmlPage("<nav epub:type=\"toc\"><ol>" + nav + "</ol></nav>")});
    }
    entries.append({QStringLiteral("OEBPS/content.opf"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
                    "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                    "<dc:identifier id=\"uid\">urn:uuid:0b0e7a4c-5b7f-4f57-9d0c-0f3c2f0a6d11</dc:identifier>"
                    "<dc:title>测试之书</dc:title><dc:language>zh</dc:language></metadata>\n"
                    "<manifest>\n" + manifest + extraManifest + "</manifest>\n<spine>\n" + spine + "</spine>\n</package>\n"});
    for (const HandChapter& chapter : chapters) {
        // A chapter with empty xhtml stays in the manifest and spine but gets no zip entry.
        if (!chapter.xhtml.isEmpty()) entries.append({QStringLiteral("OEBPS/") + chapter.href, chapter.xhtml});
    }
    return entries;
}

namespace {

void putLittleEndian32(QByteArray& bytes, qsizetype at, quint32 value)
{
    // Writes the lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

void declareEntrySize(const QString& path, const QByteArray& name, quint32 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read zip");
    QByteArray bytes = file.readAll();
    file.close();
    int patched = 0;
    // Local headers ("PK\3\4", size at 22, name at 30) and central directory
    // headers ("PK\1\2", size at 24, name at 46).
    for (qsizetype at = 0; (at = bytes.indexOf("PK", at)) >= 0; at += 2) {
        // Stops once 46 bytes no longer fit after a "PK".
        if (at + 46 > bytes.size()) break;
        const bool local = bytes.at(at + 2) == 3 && bytes.at(at + 3) == 4;
        const bool central = bytes.at(at + 2) == 1 && bytes.at(at + 3) == 2;
        if (!local && !central) continue;
        const qsizetype nameAt = at + (local ? 30 : 46);
        // The name is compared as a prefix of `name.size()` bytes, so a name that begins another
        // entry's name matches that entry too.
        if (bytes.mid(nameAt, name.size()) != name) continue;
        putLittleEndian32(bytes, at + (local ? 22 : 24), size);
        ++patched;
    }
    // Exactly one local and one central header must have been patched. Zero matches or extra
    // prefix matches throw.
    if (patched != 2) throw std::runtime_error("entry headers not found");
    // The whole patched archive replaces the file's contents.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write zip");
    }
}

QByteArray runEpubTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess tool;
    if (!folder.isEmpty()) tool.setWorkingDirectory(folder);
    tool.start(program, arguments);
    // Allows 30 s to start and 300 s to finish. A timeout, crash or non-zero exit throws with the
    // tool's error output.
    if (!tool.waitForStarted(30000)) throw std::runtime_error(("cannot start " + program).toStdString());
    if (!tool.waitForFinished(300000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        throw std::runtime_error((program + " failed: " + QString::fromLocal8Bit(tool.readAllStandardError())).toStdString());
    }
    return tool.readAllStandardOutput();
}

qint64 peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For a line "VmHWM:    1234 kB" the text after the label is trimmed and split at spaces,
        // giving 1234.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the kernel's peak resident size. An open failure is
    // ignored.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

} // namespace kelvora::test
