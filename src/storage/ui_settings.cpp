#include "storage/ui_settings.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_fields.h"
#include "core/worker.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace kelvora {
namespace {

struct Remembered {
    QString lastFolder;
    bool autoRecognition = true;
};

// What the file remembers, nothing when it is missing; throws for a file
// that cannot be read as the settings object.
Remembered readRemembered(QString path)
{
    if (!files::exists(path)) return {};
    const Json settings = parseJson(files::readAll(path));
    if (!settings.is_object()) throw FormatError(QStringLiteral("ui-settings.json is not an object"));
    Remembered remembered{optionalText(settings, "lastFolder"), true};
    if (const auto found = settings.find("autoRecognition"); found != settings.end()) {
        if (!found->is_boolean()) throw FormatError(QStringLiteral("autoRecognition is not true or false"));
        remembered.autoRecognition = found->get<bool>();
    }
    return remembered;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

} // namespace

UiSettings::UiSettings(const QString& profileDirectory)
    : m_path(QDir(profileDirectory).filePath(fileName)), m_chain(m_path, m_path + QStringLiteral(".tmp"))
{
}

QCoro::Task<void> UiSettings::load()
{
    try {
        const Remembered remembered = co_await onWorker(nullptr, &readRemembered, m_path);
        m_lastFolder = remembered.lastFolder;
        m_autoRecognition = remembered.autoRecognition;
    } catch (...) {
        // Kept for the user to inspect: this run remembers only in memory.
        m_writable = false;
        m_lastFolder.clear();
        m_autoRecognition = true;
    }
}

QString UiSettings::startFolder() const { return isFolder(m_lastFolder) ? m_lastFolder : QDir::homePath(); }

QCoro::Task<void> UiSettings::setLastFolder(QString folder)
{
    m_lastFolder = folder;
    co_await save();
}

QCoro::Task<void> UiSettings::setAutoRecognition(bool on)
{
    m_autoRecognition = on;
    co_await save();
}

QCoro::Task<void> UiSettings::save()
{
    if (!m_writable) co_return;
    Json settings = Json::object();
    settings["lastFolder"] = jsonText(m_lastFolder);
    // Written only when off, so the file of a user who never touched it
    // stays as it was.
    if (!m_autoRecognition) settings["autoRecognition"] = false;
    QCoro::Task<void> written = m_chain.write(dumpJson(settings));
    co_await std::move(written);
}

} // namespace kelvora
