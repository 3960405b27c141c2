/*
 * Creates import tasks, names their stage and decides whether to offer a resend. Stored tasks are
 * read from either JSON representation through one template. A new task takes the clock's
 * microsecond count as its id and the current time as its creation time, and a stored task missing
 * either gets them on read. indexedDocument checks a listing of rows for one file id.
 */
#include "storage/import_task.h"

#include "core/clock.h"
#include "core/errors.h"

#include <algorithm>

namespace kelvora {
namespace {

// The id is the clock's microsecond count written as decimal digits.
QString newTaskId() { return QString::number(appClock().nowMicros()); }

template <typename Node>
Timestamp createdOrNow(const Node& obj)
{
    const QString text = optionalText(obj, "created");
    // A missing or unparseable creation time becomes now rather than failing the read, so one bad
    // stamp does not drop the task.
    if (text.isEmpty()) return appClock().now();
    try {
        return Timestamp::parseIso(text);
    } catch (const FormatError&) {
        return appClock().now();
    }
}

} // namespace

ImportTask::ImportTask(QString baseUrl_, QString indexId_, QString path_, QString title_)
    : ImportTask(std::move(baseUrl_), std::move(indexId_), std::move(path_), std::move(title_), newTaskId(),
                 appClock().now())
{
}

ImportTask::ImportTask(QString baseUrl_, QString indexId_, QString path_, QString title_, QString id_,
                       Timestamp created_)
    : id(std::move(id_)),
      path(std::move(path_)),
      title(std::move(title_)),
      baseUrl(std::move(baseUrl_)),
      indexId(std::move(indexId_)),
      created(created_)
{
}

bool ImportTask::ready() const { return stage == QLatin1String("ready"); }

// Any stage other than ready or failed counts as active, including stages the label list does not
// know.
bool ImportTask::active() const { return !ready() && !failed(); }

bool ImportTask::failed() const { return stage == QLatin1String("failed"); }

// A resend is offered only for a failed task that still has a register or submit pending after at
// least two missed lookups. For example, lookupMisses of 1 gives no offer.
bool ImportTask::resendOffered() const { return failed() && (registerPending || submitPending) && lookupMisses >= 2; }

QString ImportTask::label() const
{
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("queued"), QStringLiteral("等待处理")},
        {QStringLiteral("checking"), QStringLiteral("校验文件")},
        {QStringLiteral("uploading"), QStringLiteral("准备解析")},
        {QStringLiteral("registering"), QStringLiteral("提交解析")},
        {QStringLiteral("parsing"), QStringLiteral("云端解析中")},
        {QStringLiteral("submitting"), QStringLiteral("准备入库")},
        {QStringLiteral("indexing"), QStringLiteral("构建检索索引")},
        {QStringLiteral("ready"), QStringLiteral("已入书架")},
        {QStringLiteral("failed"), QStringLiteral("需要处理")},
    };
    // Searches the fixed stage list in order; an unknown stage gets the generic in-progress label.
    for (const auto& [name, text] : labels) {
        if (name == stage) return text;
    }
    return QStringLiteral("处理中");
}

namespace {

template <typename Node>
ImportTask readImportTask(const Node& value)
{
    const auto& obj = requireObject(value, "import");
    // A missing or null id gets a fresh one; otherwise the id must be text.
    const QString id = isMissingOrNull(obj, "id") ? newTaskId() : requireText(obj, "id");
    ImportTask task(requireText(obj, "baseUrl"), requireText(obj, "indexId"), requireText(obj, "path"),
                    requireText(obj, "title"), id, createdOrNow(obj));
    // A missing or null stage keeps the stage the constructor gave the task.
    if (!isMissingOrNull(obj, "stage")) task.stage = requireText(obj, "stage");
    task.error = optionalText(obj, "error");
    task.hash = optionalText(obj, "hash");
    task.md5 = optionalText(obj, "md5");
    task.cloudName = optionalText(obj, "cloudName");
    task.fileId = optionalText(obj, "fileId");
    task.jobId = optionalText(obj, "jobId");
    task.leaseId = optionalText(obj, "leaseId");
    task.size = optionalInteger(obj, "size", 0);
    task.uploaded = optionalBool(obj, "uploaded", false);
    task.registerPending = optionalBool(obj, "registerPending", false);
    task.submitPending = optionalBool(obj, "submitPending", false);
    task.cloudStatus = optionalText(obj, "cloudStatus");
    task.pendingSince = optionalText(obj, "pendingSince");
    // Clamped into 0..1000, so a stored -5 reads as 0 and 5000 as 1000, and the int cast cannot
    // overflow.
    task.lookupMisses = static_cast<int>(std::clamp<qint64>(optionalInteger(obj, "lookupMisses", 0), 0, 1000));
    task.details = BookDetails::readKeys(obj);
    return task;
}

} // namespace

ImportTask ImportTask::fromJson(const Json& value) { return readImportTask(value); }

ImportTask ImportTask::fromJson(const JsonView& value) { return readImportTask(value); }

bool indexedDocument(const Json& rows, const QString& fileId)
{
    // Anything other than an array, including null, means the document is not indexed.
    if (!rows.is_array()) return false;
    const std::string wanted = fileId.toStdString();
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const auto doc = row.find("doc_id");
        const auto status = row.find("status");
        // A row counts only when its doc_id equals the file id exactly and its status is the
        // string FINISH; rows lacking either field, or holding other types, are skipped.
        if (doc != row.end() && doc->is_string() && doc->get_ref<const std::string&>() == wanted
            && status != row.end() && status->is_string() && status->get_ref<const std::string&>() == "FINISH") {
            return true;
        }
    }
    return false;
}

} // namespace kelvora
