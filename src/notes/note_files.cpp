/*
 * Reads, encodes and removes notebook files, one JSON file per book, named by its fingerprint.
 * encode sorts the notes and wraps them with the format number and fingerprint; decode reverses
 * this and throws FormatError for anything else. read decodes one notebook for editing and moves
 * an undecodable file aside, so it is never written over. readAll only lists unreadable files and
 * changes none of them.
 */
#include "notes/note_files.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kelvora {
namespace {

// "20261217T212147123Z": a UTC time that sorts as text and is a valid file
// name everywhere (no colons).
QString compactUtcTime()
{
    const Timestamp::Wall w = Timestamp::utc(appClock().nowMicros()).wall();
    // The arguments fill %1 to %7 in turn; micros / 1000 gives milliseconds padded to three
    // digits, so 123456 micros end the name in "123Z".
    return QStringLiteral("%1%2%3T%4%5%6%7Z")
        .arg(w.year, 4, 10, QChar(u'0'))
        .arg(w.month, 2, 10, QChar(u'0'))
        .arg(w.day, 2, 10, QChar(u'0'))
        .arg(w.hour, 2, 10, QChar(u'0'))
        .arg(w.minute, 2, 10, QChar(u'0'))
        .arg(w.second, 2, 10, QChar(u'0'))
        .arg(w.micros / 1000, 3, 10, QChar(u'0'));
}

// Moves an unreadable notebook file to a name nobody holds and returns it.
QString moveNotebookAside(const QString& path)
{
    // The name keeps the whole path as its prefix, for example
    // "<sha>.json.unreadable-20261217T212147123Z". It no longer ends in ".json", so readAll's
    // pattern skips it.
    const QString base = QStringLiteral("%1.unreadable-%2").arg(path, compactUtcTime());
    QString candidate = base;
    // If that name is taken (two moves in one millisecond), it tries base-1, base-2 and so on
    // until a name is free.
    for (int attempt = 1; files::exists(candidate); ++attempt) candidate = QStringLiteral("%1-%2").arg(base).arg(attempt);
    files::renameDurably(path, candidate);
    return candidate;
}

} // namespace

NoteFiles::NoteFiles(QString folder) : m_folder(std::move(folder)) {}

bool NoteFiles::isFingerprint(const QString& text)
{
    // Only lower-case hex matches, so an upper-case fingerprint makes pathFor return empty, and
    // read and remove then throw.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

QString NoteFiles::pathFor(const QString& fingerprint) const
{
    if (!isFingerprint(fingerprint)) return {};
    return QDir(m_folder).filePath(fingerprint + QStringLiteral(".json"));
}

QByteArray NoteFiles::encode(const QString& fingerprint, QList<Note> notes)
{
    // Sorted on write, so the file is in reading order whatever order the caller passed;
    // stable_sort keeps notes that compare equal in their given order.
    std::stable_sort(notes.begin(), notes.end(), &readsBefore);
    Json out = Json::object();
    out["format"] = format;
    out["fingerprint"] = jsonText(fingerprint);
    Json list = Json::array();
    for (const Note& note : notes) list.push_back(note.toJson());
    out["notes"] = std::move(list);
    return dumpJson(out);
}

QList<Note> NoteFiles::decode(const QByteArray& bytes, const QString& fingerprint)
{
    const Json document = parseJson(bytes);
    const Json& obj = requireObject(document, "notebook");
    // A file of another format counts as unreadable: it is kept whole, for
    // the program that wrote it.
    if (requireInteger(obj, "format") != format) throw FormatError(QStringLiteral("notebook format"));
    // The stored fingerprint must match the one given, which readAll takes from the file name. A
    // notebook copied under another book's name is therefore refused.
    if (requireText(obj, "fingerprint") != fingerprint) throw FormatError(QStringLiteral("notebook of another book"));
    QList<Note> notes;
    QSet<QString> ids;
    for (const Json& entry : requireArray(obj, "notes")) {
        Note note = Note::fromJson(entry, fingerprint);
        // A duplicate id refuses the whole file rather than dropping one of the two notes.
        if (ids.contains(note.id)) throw FormatError(QStringLiteral("two notes of one id"));
        ids.insert(note.id);
        notes.append(std::move(note));
    }
    // Sorted again on read, so a file whose notes are out of order still comes back in reading
    // order.
    std::stable_sort(notes.begin(), notes.end(), &readsBefore);
    return notes;
}

NotebookReading NoteFiles::read(const QString& fingerprint) const
{
    const QString path = pathFor(fingerprint);
    if (path.isEmpty()) throw FormatError(QStringLiteral("not a book file fingerprint: %1").arg(fingerprint));
    NotebookReading reading;
    // A dangling link does not count as existing but is still a link. It therefore goes on to the
    // plain-file check and fails there, instead of reading as no notebook.
    if (!files::exists(path) && !files::isLink(path)) return reading;
    // Anything but a plain file (a folder, a link) is not ours to move.
    if (!files::isPlainFile(path)) throw FileSystemError(QStringLiteral("笔记文件不是普通文件：%1").arg(path));
    const QByteArray bytes = files::readAll(path);
    // Only a FormatError from decoding moves the file; a failure of readAll above propagates and
    // leaves the file where it is.
    try {
        reading.notes = decode(bytes, fingerprint);
    } catch (const FormatError&) {
        reading.setAside = moveNotebookAside(path);
    }
    return reading;
}

AllNotes NoteFiles::readAll() const
{
    static const QRegularExpression entry(QStringLiteral("^([0-9a-f]{64})\\.json$"));
    AllNotes all;
    if (!files::isPlainFolder(m_folder)) return all;
    const QStringList names = QDir(m_folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = entry.match(name);
        if (!m.hasMatch()) continue;
        const QString path = QDir(m_folder).filePath(name);
        try {
            all.notes.append(decode(files::readAll(path), m.captured(1)));
        } catch (const KelvoraError&) {
            all.unreadable.append(path);
        }
    }
    return all;
}

void NoteFiles::remove(const QString& fingerprint) const
{
    const QString path = pathFor(fingerprint);
    if (path.isEmpty()) throw FormatError(QStringLiteral("not a book file fingerprint: %1").arg(fingerprint));
    if (!files::isPlainFolder(m_folder)) return;
    files::removeIfExists(path);
    // The ".tmp" name is the temporary that NoteStore's write chain renames over the notebook.
    files::removeIfExists(path + QStringLiteral(".tmp"));
    files::syncDirectoryOf(path);
}

} // namespace kelvora
