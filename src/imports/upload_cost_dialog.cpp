/*
 * Builds the dialog that asks for confirmation before picked files are added, and turns its answer
 * into an awaitable bool. The constructor summarizes the previews, lays out one card per preview
 * in a scroll area whose height follows the list, then adds either the managed-mode note or the
 * cost notes and reminder, and finally the buttons. confirmUploads opens it window-modally and
 * awaits answerOf, which attaches a DialogAnswer so that finishing or destruction resolves the
 * wait exactly once.
 */
#include "imports/upload_cost_dialog.h"

#include "ui/look.h"
#include "ui/soft_button.h"
#include "costs/cost_ledger.h"
#include "costs/price_rule.h"
#include "imports/screen_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace kelvora {
namespace {

// Defaults to 13 px in the seed colour, the size most lines here use.
QLabel* line(const QString& text, const QString& name, QWidget* parent, int pixelSize = 13,
            quint32 colour = look::seedColor)
{
    return screenText(text, name, parent, pixelSize, colour);
}

// Card `index` gets its own object name so the stylesheet's selector styles only that frame; a
// file that cannot be added gets the outline border and its third line in the error colour.
QWidget* card(const UploadPreview& preview, int index, bool managed, QWidget* parent)
{
    const ColorScheme& s = look::scheme();
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("upload-card-%1").arg(index));
    frame->setStyleSheet(QStringLiteral("#upload-card-%1 { background: white; border: 1px solid %2; border-radius: 12px; }")
                             .arg(index)
                             .arg(look::cssColour(preview.addable() ? s.outlineVariant : s.outline)));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(3);
    QLabel* name = line(preview.name, QStringLiteral("card-name"), frame, 14);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    column->addWidget(name);
    column->addWidget(line(UploadCostDialog::detailLine(preview), QStringLiteral("card-detail"), frame, 12,
                           s.onSurfaceVariant));
    // In managed mode an addable file shows the allowance note instead of a cost range; otherwise
    // estimate() gives the skip reason, the unknown notice or the reference range.
    const QString third = managed && preview.addable() ? QStringLiteral("将使用账号的新书额度") : preview.estimate();
    column->addWidget(line(third, QStringLiteral("card-estimate"), frame, 12, preview.addable() ? s.primary : s.error));
    if (preview.addable() && preview.scannedPages) {
        column->addWidget(line(preview.scanNote(), QStringLiteral("card-scan-note"), frame, 12, s.onSurfaceVariant));
    }
    if (preview.addable() && preview.skippedChapters > 0) {
        column->addWidget(line(preview.skippedChaptersNote(), QStringLiteral("card-skipped-chapters"), frame, 12, s.error));
    }
    return frame;
}

// Tells once, when the dialog finishes or is destroyed first.
class DialogAnswer : public QObject {
    Q_OBJECT

public:
    explicit DialogAnswer(QDialog* dialog)
    {
        connect(dialog, &QDialog::finished, this, [this](int result) { give(result == QDialog::Accepted); });
        // Destruction counts as a refusal, so a dialog deleted without finishing still ends the
        // wait.
        connect(dialog, &QObject::destroyed, this, [this] { give(false); });
    }

Q_SIGNALS:
    void answered(bool accepted);

private:
    void give(bool accepted)
    {
        // The first answer wins: a dialog that finished and is deleted later also emits destroyed,
        // and that second call is ignored.
        if (m_given) return;
        m_given = true;
        Q_EMIT answered(accepted);
    }

    bool m_given = false;
};

} // namespace

QString UploadCostDialog::detailLine(const UploadPreview& preview)
{
    // A file under a megabyte would read "0.00 MB": it is told in KB.
    const double kilobytes = static_cast<double>(preview.size) / 1024;
    // Example: 524288 bytes gives "512.00 KB · " and 3145728 bytes gives "3.00 MB · ".
    QString text = preview.size < 1024 * 1024 ? QString::number(kilobytes, 'f', 2) + QStringLiteral(" KB · ")
                                              : QString::number(kilobytes / 1024, 'f', 2) + QStringLiteral(" MB · ");
    // A known page count ends the line, e.g. "3.00 MB · 240 页".
    if (preview.pages) return text + QString::number(*preview.pages) + QStringLiteral(" 页");
    // An EPUB has chapters rather than pages; its characters are counted too.
    if (preview.chapters) {
        text += QString::number(*preview.chapters) + QStringLiteral(" 章");
        if (preview.characters) text += QStringLiteral(" · 约 ") + QString::number(*preview.characters) + QStringLiteral(" 字符");
        return text;
    }
    // With neither pages nor chapters, the line ends in the approximate character count when there
    // is one.
    if (preview.characters) return text + QStringLiteral("约 ") + QString::number(*preview.characters) + QStringLiteral(" 字符");
    return text + QStringLiteral("页数/文字量待核实");
}

UploadCostDialog::UploadCostDialog(QList<UploadPreview> previews, const CostLedger* ledger, bool managed,
                                   QWidget* parent)
    : QDialog(parent)
{
    const ColorScheme& s = look::scheme();
    const UploadBatch batch = summarize(previews);
    setObjectName(QStringLiteral("upload-cost-dialog"));
    setWindowTitle(managed ? QStringLiteral("确认添加书籍") : QStringLiteral("解析前，先了解费用"));
    setModal(true);
    // The width stays between 560 px and `widest`; the zero height lets the layout settle on the
    // smallest height it allows.
    setMaximumWidth(widest);
    setMinimumWidth(560);
    resize(640, 0);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(10);
    QLabel* title = line(windowTitle(), QStringLiteral("upload-title"), this, 20);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    const QString count = QStringLiteral("本次可添加 ") + QString::number(batch.addable) + QStringLiteral(" 本 · ");
    // With managed mode or no ledger, the summary names no budget.
    const QString budget = managed || ledger == nullptr ? QStringLiteral("费用由服务提供方承担") : ledger->budgetNotice();
    column->addWidget(line(count + budget, QStringLiteral("upload-summary"), this, 13, s.onSurfaceVariant));

    // The cards scroll when there are many; a short list takes only its height.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("upload-cards"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("upload-card-list"));
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 6, 2);
    cards->setSpacing(8);
    for (int i = 0; i < previews.size(); ++i) cards->addWidget(card(previews[i], i, managed, list));
    cards->addStretch();
    scroll->setWidget(list);
    // The scroll area's height follows the list. A 150 px list gets exactly 150 px; a 600 px list
    // gets between 300 and 420 px and scrolls; a 50 px list gets at least 50 px and at most 96 px.
    const int listHeight = list->sizeHint().height() + 4;
    scroll->setMinimumHeight(std::min(listHeight, 300));
    scroll->setMaximumHeight(std::max(std::min(listHeight, 420), 96));
    column->addWidget(scroll, 1);
    column->addSpacing(4);

    if (managed) {
        column->addWidget(line(QStringLiteral("书籍将发送到云端解析，仅当前账号可通过Kelvora访问。失败或取消也可能占用额度。"),
                               QStringLiteral("upload-managed-note"), this, 12, s.onSurfaceVariant));
    } else {
        // A batch with no counted file shows no amount; otherwise the sum of the known upper
        // bounds is shown, with how many files still lack a count.
        const QString batchText = batch.allUnknown()
            ? QStringLiteral("本批向量化金额待核实")
            : QStringLiteral("已知文字部分参考上沿 ") + money(batch.knownTotal) + QStringLiteral("，另有 ")
                + QString::number(batch.uncounted) + QStringLiteral(" 本待核实。此数字不是收费上限。");
        QLabel* batchLine = line(batchText, QStringLiteral("upload-batch"), this, 13);
        QFont strong = batchLine->font();
        strong.setWeight(QFont::DemiBold);
        batchLine->setFont(strong);
        column->addWidget(batchLine);
        auto* notesBox = new QFrame(this);
        notesBox->setObjectName(QStringLiteral("upload-notes-box"));
        notesBox->setStyleSheet(QStringLiteral("#upload-notes-box { background: %1; border-radius: 10px; }").arg(look::cssColour(s.surfaceVariant)));
        auto* notesLayout = new QVBoxLayout(notesBox);
        notesLayout->setContentsMargins(12, 8, 12, 8);
        notesLayout->addWidget(line(notes, QStringLiteral("upload-notes"), notesBox, 12, s.onSurfaceVariant));
        column->addWidget(notesBox);
        const std::optional<double> reminder = ledger != nullptr ? ledger->uploadWarning() : std::nullopt;
        // The reminder shows when the batch's known upper-bound total reaches the ledger's warning
        // line; with no ledger or no line set, none shows.
        if (reminder && batch.knownTotal >= *reminder) {
            column->addWidget(line(QStringLiteral("本批已知部分达到你设置的解析提醒线。"), QStringLiteral("upload-warning"),
                                   this, 13, s.error));
        }
        column->addWidget(line(QStringLiteral("价格核对：2026-10-17。完整依据见费用中心。确认后开始解析。"),
                               QStringLiteral("upload-price-date"), this, 12, s.onSurfaceVariant));
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    QLabel* version = line(QStringLiteral("Kelvora v0.7"), QStringLiteral("upload-version"), this, 11, s.outline);
    version->setWordWrap(false);
    buttons->addWidget(version, 0, Qt::AlignBottom);
    buttons->addStretch();
    auto* cancel = new SoftButton(QStringLiteral("取消"), std::nullopt, false, this);
    cancel->setObjectName(QStringLiteral("cancel-upload"));
    cancel->setAction([this] { reject(); });
    auto* confirm = new SoftButton(QStringLiteral("确认解析 ") + QString::number(batch.addable) + QStringLiteral(" 本"),
                                   std::nullopt, true, this);
    confirm->setObjectName(QStringLiteral("confirm-upload"));
    // With nothing addable the confirm button gets no action, so pressing it does not accept.
    if (batch.addable > 0) confirm->setAction([this] { accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Money is spent only by a deliberate press: Enter does not confirm.
    cancel->setFocus();
}

QCoro::Task<bool> answerOf(QDialog* dialog)
{
    // The listener is owned by this coroutine frame, so it stays connected until the answer
    // arrives and is deleted when the task ends.
    const auto answer = std::make_unique<DialogAnswer>(dialog);
    DialogAnswer* listener = answer.get();
    const bool accepted = co_await qCoro(listener, &DialogAnswer::answered);
    co_return accepted;
}

QCoro::Task<bool> confirmUploads(QWidget* context, QList<UploadPreview> previews, const CostLedger* ledger,
                                 bool managed)
{
    // Parented to `context`: if `context` is destroyed mid-wait, the dialog goes too, answerOf
    // gives false and the guarded pointer turns null, so nothing is deleted twice.
    const QPointer<UploadCostDialog> dialog = new UploadCostDialog(std::move(previews), ledger, managed, context);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    QDialog* shown = dialog.data();
    const bool accepted = co_await answerOf(shown);
    if (dialog) dialog->deleteLater();
    co_return accepted;
}

} // namespace kelvora

#include "upload_cost_dialog.moc"
