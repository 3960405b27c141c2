#pragma once

#include "core/timer_source.h"
#include "core/wire_paths.h"
#include "imports/import_api.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kelvora {

// Removes one registered file from the cloud: its document from the
// knowledge base's index first (when the index holds it), waiting until the
// index no longer lists it, then the file from the data centre. Used by book
// deletion and by the removal of a stopped import task. Safe to repeat: a
// document already gone is not asked to be deleted again.
struct CloudFileRemoval {
    static constexpr int indexChecks = 15;
    static constexpr std::chrono::seconds indexCheckWait{2};

    static inline const QString indexLingers = QStringLiteral("云端正在清理索引，请稍后重试以完成删除。");
    static inline const QString indexDeletePath = QString::fromLatin1(providerPath::deleteIndexFile);
    static inline const QString fileDeletePath = QString::fromLatin1(providerPath::deleteFile);

    // `api` and `waits` must outlive the returned task.
    static QCoro::Task<void> run(ImportApi* api, TimerSource* waits, QString indexId, QString fileId);
};

} // namespace kelvora
