#pragma once

#include <QString>
#include <QStringList>

namespace kelvora {

// The Song (serif) and Hei (sans) faces the PDF engine substitutes for
// unembedded Chinese fonts (STSong, SimSun; STHeiti, SimHei). On Linux the
// engine scans the system font folders itself; this tells which faces it will
// find there, so a missing face can be reported.
struct SystemFonts {
    QString song;   // file path, or empty when none is installed
    QString hei;

    static SystemFonts find(const QStringList& folders = defaultFolders());
    static QStringList defaultFolders();
};

} // namespace kelvora
