/*
 * Shows the import tasks and lets the user add books by picking or dropping files. An add runs as
 * one coroutine: pick (unless paths were dropped), inspect the files into previews, have the user
 * confirm them, then hand the addable paths and their digests to the controller's addPaths. The
 * controller's changed signal does not redraw at once. It only schedules render, which rebuilds
 * the messages, counts and one tile per task, and keeps existing tiles by task id. Coroutines hold
 * the pane through a QPointer and check it after every await, because the pane can be destroyed
 * while a dialog or request is pending.
 */
#include "imports/import_pane.h"
#include "storage/ui_settings.h"

#include "core/errors.h"
#include "imports/task_removal_dialog.h"

#include "ui/look.h"
#include "ui/soft_button.h"
#include "core/clock.h"
#include "imports/import_controller.h"
#include "imports/import_task_tile.h"
#include "imports/screen_text.h"
#include "imports/upload_cost_dialog.h"
#include "imports/upload_preview.h"
#include "storage/app_store.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {
namespace {

inline constexpr char16_t libraryAddGlyph = 0xE02E;

// Binary megabytes with one decimal, e.g. 1572864 bytes gives "1.5".
QString megabytes(qint64 bytes) { return QString::number(static_cast<double>(bytes) / 1024 / 1024, 'f', 1); }

// The next file dialog opens where this one was used. Only a convenience: a
// failed write is not worth a message.
QCoro::Task<void> rememberFolder(UiSettings* settings, QString folder)
{
    try {
        co_await settings->setLastFolder(std::move(folder));
    } catch (...) {
    }
}

} // namespace

// A reference to a function-local static, so whoever assigns through it changes the picker every
// later add uses. It starts as systemFilePicker.
ImportPane::FilePicker& ImportPane::filePicker()
{
    static FilePicker picker = &ImportPane::systemFilePicker;
    return picker;
}

QCoro::Task<QStringList> ImportPane::systemFilePicker(QWidget* parent)
{
    // Held through a QPointer because the dialog is a child of `parent` and can be destroyed while
    // its answer is awaited; the check after the await guards every later use.
    const QPointer<QFileDialog> dialog = new QFileDialog(parent, pickTitle);
    // Where the user last picked books in this profile, else the home folder.
    if (auto* pane = qobject_cast<ImportPane*>(parent)) dialog->setDirectory(pane->m_controller->store().ui.startFolder());
    // ExistingFiles lets several books be picked at once, and only files that exist.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("PDF / TXT / Markdown / EPUB (*.pdf *.txt *.md *.epub)"));
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once and the window-modal dialog's result is awaited through answerOf, so
    // the event loop keeps running meanwhile.
    dialog->open();
    QDialog* shown = dialog.data();
    const bool accepted = co_await answerOf(shown);
    QStringList files;
    if (dialog) {
        if (accepted) files = dialog->selectedFiles();
        dialog->deleteLater();
    }
    co_return files;
}

ImportPane::ImportPane(std::shared_ptr<ImportController> controller, std::function<void(const QString&)> onAsk,
                       QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller)), m_onAsk(std::move(onAsk))
{
    const ColorScheme& s = look::scheme();
    setObjectName(QStringLiteral("import-pane"));
    setAcceptDrops(true);
    // redrawEveryMs bounds how often render runs: each changed signal goes to scheduleRender,
    // which at most arms this one-shot timer.
    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &ImportPane::render);
    connect(m_controller.get(), &ImportController::changed, this, &ImportPane::scheduleRender);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("import-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("import-page"));
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(28, 26, 28, 16);
    auto* content = new QWidget(page);
    content->setObjectName(QStringLiteral("import-content"));
    content->setMaximumWidth(widest);
    centring->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    QLabel* heading = screenText(QStringLiteral("让新书，加入你的阅读。"), QStringLiteral("import-heading"), content, 24, look::seedColor);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);
    column->addWidget(screenText(QStringLiteral("一次选择多本，处理完成后即可与书对话。"), QStringLiteral("import-subheading"),
                                content, 14, s.onSurfaceVariant));

    auto* addCard = new QFrame(content);
    addCard->setObjectName(QStringLiteral("import-add-card"));
    addCard->setStyleSheet(QStringLiteral("#import-add-card { background: white; border: 1px solid %1; border-radius: 16px; }")
                               .arg(look::cssColour(s.outlineVariant)));
    auto* addRow = new QHBoxLayout(addCard);
    addRow->setContentsMargins(20, 18, 20, 18);
    addRow->setSpacing(16);
    auto* addIcon = new QLabel(addCard);
    addIcon->setPixmap(look::icon(libraryAddGlyph, QColor::fromRgba(s.primary), 32).pixmap(32, 32));
    addRow->addWidget(addIcon, 0, Qt::AlignTop);
    auto* addText = new QVBoxLayout();
    addText->setSpacing(4);
    QLabel* addTitle = screenText(QStringLiteral("添加 PDF、TXT、Markdown 或 EPUB"), QStringLiteral("import-add-title"), addCard, 16, look::seedColor);
    QFont addTitleFont = addTitle->font();
    addTitleFont.setWeight(QFont::DemiBold);
    addTitle->setFont(addTitleFont);
    addText->addWidget(addTitle);
    addText->addWidget(screenText(QStringLiteral("单本不超过 150 MB。确认后先保存到所选书库文件夹，再交由百炼解析；原文件保留。"),
                                 QStringLiteral("import-add-note"), addCard, 13, s.onSurfaceVariant));
    addRow->addLayout(addText, 1);
    m_pickButton = new SoftButton(QStringLiteral("选择文件 · 可多选"), look::glyph::add, true, addCard);
    m_pickButton->setObjectName(QStringLiteral("pick-files"));
    addRow->addWidget(m_pickButton, 0, Qt::AlignVCenter);
    column->addWidget(addCard);

    // Holds the pane's own message and the controller's, one per line. The text is selectable so
    // the user can copy an error.
    m_messages = screenText({}, QStringLiteral("import-message"), content, 13, s.error);
    m_messages->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_messages);

    m_counts = screenText({}, QStringLiteral("import-counts"), content, 15, look::seedColor);
    QFont countsFont = m_counts->font();
    countsFont.setWeight(QFont::DemiBold);
    m_counts->setFont(countsFont);
    column->addSpacing(6);
    column->addWidget(m_counts);
    column->addWidget(screenText(QStringLiteral("准备解析显示资料准备进度；云端解析与索引显示真实状态。关闭程序后，重开会继续核对未完成任务。"),
                                QStringLiteral("import-note"), content, 12, s.onSurfaceVariant));
    m_empty = screenText(QStringLiteral("选好想读的书，剩下的交给Kelvora。"), QStringLiteral("import-empty"), content, 14, s.onSurfaceVariant);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(80);
    column->addWidget(m_empty);
    m_tileList = new QVBoxLayout();
    m_tileList->setSpacing(10);
    column->addLayout(m_tileList);
    column->addStretch(1);
    column->addWidget(screenText(QStringLiteral("Kelvora v0.7"), QStringLiteral("import-version"), content, 11, s.outline), 0,
                      Qt::AlignRight);
    scroll->setWidget(page);

    // Started before the first render so scheduleRender always has a time to measure from; render
    // restarts it.
    m_sinceRedraw.start();
    render();
}

ImportPane::~ImportPane() = default;

void ImportPane::pick()
{
    // m_picking is set synchronously by addSequence before its first await, so a second click
    // during any stage of an add is ignored.
    if (m_picking) return;
    addSequence(QPointer<ImportPane>(this), m_controller, {});
}

void ImportPane::addDropped(const QStringList& paths)
{
    // An empty list is refused here because addSequence reads an empty `dropped` as "open the
    // picker".
    if (m_picking || paths.isEmpty()) return;
    addSequence(QPointer<ImportPane>(this), m_controller, paths);
}

QCoro::Task<void> ImportPane::addSequence(QPointer<ImportPane> pane, std::shared_ptr<ImportController> controller,
                                          QStringList dropped)
{
    // No pane check is needed here: this runs synchronously from pick or addDropped, before the
    // first suspension.
    pane->m_picking = true;
    pane->m_message.clear();
    pane->render();
    bool failed = false;
    try {
        QStringList paths = dropped;
        if (paths.isEmpty()) {
            QWidget* parent = pane.data();
            const FilePicker picker = filePicker();
            paths = co_await picker(parent);
            // Not awaited, so saving the folder runs beside the add. It records the folder of the
            // first picked file.
            if (!paths.isEmpty()) rememberFolder(&controller->store().ui, QFileInfo(paths.first()).absolutePath());
        }
        // The pane may have closed while the picker was open. The controller stays valid through
        // its shared pointer, but nothing more is done.
        if (!pane) co_return;
        if (!paths.isEmpty()) {
            const QList<UploadPreview> previews = co_await inspectUploads(paths, *controller);
            if (!pane) co_return;
            QWidget* context = pane.data();
            const AppStore& store = controller->store();
            const bool managed = store.settings.managed();
            const bool confirmed = co_await confirmUploads(context, previews, &store.ledger, managed);
            if (confirmed && pane) {
                QStringList addable;
                for (const UploadPreview& preview : previews) {
                    // Only previews that report addable reach the controller; the rest are dropped
                    // silently here.
                    if (preview.addable()) addable.append(preview.path);
                }
                // Passes the digests computed during inspection, so addPaths can skip hashing a
                // file again while its size and modification time are unchanged.
                EarlierDigests digests = earlierDigests(previews);
                co_await controller->addPaths(addable, digests);
            }
        }
    } catch (...) {
        // Any failure, from picking to adding, is reported as the single pickFailed message once
        // the pane is known to exist.
        failed = true;
    }
    if (!pane) co_return;
    if (failed) pane->m_message = pickFailed;
    // Cleared on every path that still has a pane, so the pick button becomes usable again after a
    // failure too.
    pane->m_picking = false;
    pane->render();
}

QCoro::Task<void> ImportPane::removeSequence(QPointer<ImportPane> pane, std::shared_ptr<ImportController> controller,
                                             std::shared_ptr<ImportTask> task)
{
    QWidget* context = pane.data();
    // Copied before the await because the dialog takes it by value and the task may change
    // meanwhile.
    QString title = task->title;
    const bool confirmed = co_await confirmTaskRemoval(context, std::move(title));
    if (!confirmed || !pane) co_return;
    pane->m_message.clear();
    QString failure;
    try {
        // A UserError carries text meant for the user and is shown as is. Anything else becomes
        // removalFailed. Success leaves `failure` empty, which clears the message.
        co_await controller->removeTask(task);
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = removalFailed;
    }
    if (!pane) co_return;
    pane->m_message = failure;
    pane->render();
}

double ImportPane::progressOf(const ImportTask& task)
{
    // A size of zero or less gives 0 and avoids a division by zero.
    if (task.size <= 0) return 0;
    // Capped at 0.99 so a fully sent file never looks finished before the server confirms. E.g. 50
    // of 200 bytes gives 0.25; 200 of 200 gives 0.99.
    return std::clamp(static_cast<double>(task.sentBytes) / static_cast<double>(task.size), 0.0, 0.99);
}

QString ImportPane::statusLine(const ImportTask& task, Timestamp now)
{
    if (task.stage == QLatin1String("failed")) return task.error;
    if (task.stage == QLatin1String("ready")) return QStringLiteral("已完成，可选择这本书提问。");
    if (task.stage == QLatin1String("uploading")) {
        // Integer percent capped at 99 to match progressOf. E.g. 150 of 200 bytes gives 75; 200 of
        // 200 gives 99 with the waiting-for-confirmation suffix.
        const qint64 percent = task.size <= 0 ? 0 : std::clamp<qint64>(task.sentBytes * 100 / task.size, 0, 99);
        QString line = QString::number(percent) + QStringLiteral("% · ") + megabytes(task.sentBytes) + QStringLiteral(" / ")
            + megabytes(task.size) + QStringLiteral(" MB");
        if (task.sentBytes >= task.size) line += QStringLiteral(" · 等待服务器确认");
        return line;
    }
    if (task.stage == QLatin1String("queued")) return QStringLiteral("排队中，同时处理最多两本书。");
    // Counted from task.created, not from when the stage began, and floored at 0 if the clock
    // reads earlier. E.g. 125 s is shown as "2 分 5 秒".
    const qint64 seconds = std::max<qint64>(0, (now.microsSinceEpoch() - task.created.microsSinceEpoch()) / 1000000);
    return task.label() + QStringLiteral(" · 已等待 ") + QString::number(seconds / 60) + QStringLiteral(" 分 ")
        + QString::number(seconds % 60) + QStringLiteral(" 秒。大文件可能需要较长时间。");
}

void ImportPane::scheduleRender()
{
    // A redraw is already pending, and it will read the newest state when it runs.
    if (m_redrawTimer.isActive()) return;
    // Waits out the rest of the interval since the last render. If the last render was longer ago
    // than redrawEveryMs, the wait is 0 and the render runs on the next event-loop pass.
    const qint64 wait = std::max<qint64>(0, redrawEveryMs - m_sinceRedraw.elapsed());
    m_redrawTimer.start(static_cast<int>(wait));
}

void ImportPane::render()
{
    // render is also called directly; stopping the timer drops a scheduled render that would only
    // repeat this one.
    m_redrawTimer.stop();
    m_sinceRedraw.restart();
    ++m_redraws;
    const ImportController& controller = *m_controller;
    const AppStore& store = controller.store();

    const bool busy = m_picking || controller.adding();
    m_pickButton->setLabel(busy ? QStringLiteral("正在添加…") : QStringLiteral("选择文件 · 可多选"));
    // While busy the button gets no action, so clicks during an add start nothing.
    m_pickButton->setAction(busy ? std::function<void()>() : std::function<void()>([this] { pick(); }));

    QStringList messages;
    if (!m_message.isEmpty()) messages.append(m_message);
    if (!controller.message().isEmpty()) messages.append(controller.message());
    m_messages->setText(messages.join(QLatin1Char('\n')));
    m_messages->setVisible(!messages.isEmpty());

    int ready = 0;
    for (const auto& task : store.imports) ready += task->ready() ? 1 : 0;
    m_counts->setText(QStringLiteral("处理记录   ") + QString::number(controller.pending()) + QStringLiteral(" 本处理中 · ")
                      + QString::number(ready) + QStringLiteral(" 本已完成"));
    m_empty->setVisible(store.imports.isEmpty());

    // One tile per task, newest first; a tile is kept while its task exists.
    const Timestamp now = appClock().now();
    // Tiles are taken out of m_tiles as their tasks are seen, so whatever remains afterwards
    // belongs to removed tasks and is deleted.
    QHash<QString, ImportTaskTile*> kept;
    for (qsizetype i = store.imports.size() - 1; i >= 0; --i) {
        const std::shared_ptr<ImportTask> task = store.imports[i];
        ImportTaskTile* tile = m_tiles.take(task->id);
        if (tile == nullptr) tile = new ImportTaskTile(task->id, this);
        // Reverses store order: with three tasks, the last one (i = 2) goes to position 0.
        const int position = static_cast<int>(store.imports.size() - 1 - i);
        // A tile is moved only when it is out of place, so an unchanged list is not re-laid out on
        // every redraw.
        if (m_tileList->indexOf(tile) != position) {
            m_tileList->removeWidget(tile);
            m_tileList->insertWidget(position, tile);
        }
        // The callbacks hold weak pointers, so a tile never keeps a removed task or a released
        // controller alive. A callback does nothing once either is gone.
        const std::weak_ptr<ImportTask> weak = task;
        const std::weak_ptr<ImportController> owner = m_controller;
        tile->display(
            *task, controller.isRunning(task->id), now,
            [this, fileId = task->fileId] {
                if (m_onAsk) m_onAsk(fileId);
            },
            [owner, weak] {
                const std::shared_ptr<ImportController> c = owner.lock();
                const std::shared_ptr<ImportTask> t = weak.lock();
                if (c && t) c->retry(t);
            },
            [this, weak] {
                if (const std::shared_ptr<ImportTask> t = weak.lock()) removeSequence(QPointer<ImportPane>(this), m_controller, t);
            },
            [owner, weak] {
                const std::shared_ptr<ImportController> c = owner.lock();
                const std::shared_ptr<ImportTask> t = weak.lock();
                if (c && t) c->resend(t);
            });
        kept.insert(task->id, tile);
    }
    for (ImportTaskTile* gone : std::as_const(m_tiles)) delete gone;
    m_tiles = kept;
}

void ImportPane::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    // The event is left unaccepted during an add or when nothing is a URL, which refuses the drop.
    if (mime == nullptr || !mime->hasUrls() || m_picking || m_controller->adding()) return;
    for (const QUrl& url : mime->urls()) {
        // One local file is enough to accept the drag; non-local URLs are filtered out on drop.
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void ImportPane::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (mime == nullptr) return;
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    // addDropped checks m_picking again, because an add may have started between drag-enter and
    // drop.
    addDropped(paths);
}

} // namespace kelvora
