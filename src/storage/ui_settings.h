#pragma once

#include "core/write_chain.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// What the screens of one profile remember between runs, in the profile's
// ui-settings.json: the folder the file dialog was last used in, and
// whether scanned books are recognised on this computer.
// Written atomically through its own write chain; a file that cannot be
// read is kept as it is and never written over while the profile is open.
class UiSettings {
public:
    static inline const QString fileName = QStringLiteral("ui-settings.json");

    explicit UiSettings(const QString& profileDirectory);   // touches no file

    // Reads the file; a missing file means nothing remembered yet.
    QCoro::Task<void> load();

    // The last folder files were picked from, when it still exists; else
    // the user's home.
    QString startFolder() const;
    QString lastFolder() const { return m_lastFolder; }

    // Remembers `folder` and queues the write; fails only this caller when
    // the write fails (the folder is still remembered for this run).
    QCoro::Task<void> setLastFolder(QString folder);

    // Whether the text of scanned books is recognised here as they come on
    // the shelf ("自动识别扫描版书籍的文字"); on unless the user turned it off.
    bool autoRecognition() const { return m_autoRecognition; }
    QCoro::Task<void> setAutoRecognition(bool on);

    // Completes when every write issued so far has finished.
    QCoro::Task<void> idle() { return m_chain.idle(); }

private:
    QString m_path;
    WriteChain m_chain;
    QCoro::Task<void> save();

    QString m_lastFolder;
    bool m_autoRecognition = true;
    bool m_writable = true;   // false while a damaged file is kept
};

} // namespace kelvora
