/*
 * Deletes a cloud file in two steps. If the index lists the document, it is deleted there and the
 * index is polled until the row disappears. Then the data-centre file is deleted. If the row is
 * still listed after every poll, a UserError is thrown and the file request is never sent.
 */
#include "imports/cloud_file_removal.h"

#include "core/errors.h"
#include "core/pause.h"

namespace kelvora {

QCoro::Task<void> CloudFileRemoval::run(ImportApi* api, TimerSource* waits, QString indexId, QString fileId)
{
    // The ids are moved in as copies, so indexId and fileId stay usable for the later requests.
    QString lookedUpIndex = indexId;
    QString lookedUpId = fileId;
    const std::optional<Json> indexed = co_await api->findIndexed(std::move(lookedUpIndex), std::move(lookedUpId));
    if (indexed) {
        Json body = Json::object();
        body["index_id"] = jsonText(indexId);
        body["doc_ids"] = Json::array({jsonText(fileId)});
        QString path = indexDeletePath;
        co_await api->request(std::move(path), std::move(body), false);
        bool gone = false;
        // A failing check is followed by a 2-second pause, so the index gets up to 15 pauses,
        // about 30 seconds, to drop the row.
        for (int check = 0; check < indexChecks && !gone; ++check) {
            QString checkedIndex = indexId;
            QString checkedId = fileId;
            const std::optional<Json> still = co_await api->findIndexed(std::move(checkedIndex), std::move(checkedId));
            gone = !still;
            if (!gone) {
                Pause pause(*waits, indexCheckWait);
                co_await pause;
            }
        }
        if (!gone) throw UserError(indexLingers);
    }
    Json body = Json::object();
    body["fileId"] = jsonText(fileId);
    QString path = fileDeletePath;
    co_await api->request(std::move(path), std::move(body), false);
}

} // namespace kelvora
