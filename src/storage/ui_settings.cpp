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

// The remembered folder, "" when the file is missing; throws for a file that
// cannot be read as the settings object.
QString readLastFolder(QString path)
{
    if (!files::exists(path)) return {};
    const Json settings = parseJson(files::readAll(path));
    if (!settings.is_object()) throw FormatError(QStringLiteral("ui-settings.json is not an object"));
    return optionalText(settings, "lastFolder");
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
        m_lastFolder = co_await onWorker(nullptr, &readLastFolder, m_path);
    } catch (...) {
        // Kept for the user to inspect: this run remembers only in memory.
        m_writable = false;
        m_lastFolder.clear();
    }
}

QString UiSettings::startFolder() const { return isFolder(m_lastFolder) ? m_lastFolder : QDir::homePath(); }

QCoro::Task<void> UiSettings::setLastFolder(QString folder)
{
    m_lastFolder = folder;
    if (!m_writable) co_return;
    Json settings = Json::object();
    settings["lastFolder"] = jsonText(folder);
    QCoro::Task<void> written = m_chain.write(dumpJson(settings));
    co_await std::move(written);
}

} // namespace kelvora
