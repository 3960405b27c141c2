/*
 * Scans the font folders recursively, following links, into a map from lowercased file name to the
 * first path seen with that name. It then picks, for each style, the first preferred file that is
 * present. When a name appears twice, the earlier folder wins.
 */
#include "platform/system_fonts.h"

#include <QDir>
#include <QDirIterator>

namespace kelvora {
namespace {

// In order of preference: faces with Simplified Chinese forms first.
const QStringList songFiles = {QStringLiteral("simsun.ttc"), QStringLiteral("uming.ttc"),
                               QStringLiteral("NotoSerifCJK-Regular.ttc")};
const QStringList heiFiles = {QStringLiteral("simhei.ttf"), QStringLiteral("msyh.ttc"), QStringLiteral("wqy-microhei.ttc"),
                              QStringLiteral("wqy-zenhei.ttc"), QStringLiteral("NotoSansCJK-Regular.ttc")};

// Empty when none of the preferred files was found.
QString best(const QStringList& preferred, const QHash<QString, QString>& found)
{
    for (const QString& name : preferred) {
        // The preferred name is lowercased to match the map's keys, so a file named SimSun.TTC on
        // disk still matches.
        const auto it = found.constFind(name.toLower());
        if (it != found.constEnd()) return *it;
    }
    return {};
}

} // namespace

QStringList SystemFonts::defaultFolders()
{
    QStringList folders = {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts")};
    return folders;
}

SystemFonts SystemFonts::find(const QStringList& folders)
{
    QHash<QString, QString> found;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName().toLower();
            if (!found.contains(name)) found.insert(name, path);
        }
    }
    return SystemFonts{best(songFiles, found), best(heiFiles, found)};
}

} // namespace kelvora
