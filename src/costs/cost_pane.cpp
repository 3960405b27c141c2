/*
 * Builds the cost pane, either in its month view or in the view for a given operation, and fills
 * it from the ledger. The constructor lays out a fixed header and a scrolling column of cards and
 * Details panels, keeping pointers to the labels, chart and list that change. render reads a fresh
 * CostView and rewrites those widgets; it runs once at construction and again on every changed()
 * signal. The reminder card, chart, snapshot and price panels are built only in month view, and
 * render checks those pointers before using them. showCosts wraps a pane in a dialog that deletes
 * itself when closed.
 */
#include "costs/cost_pane.h"

#include "ui/look.h"
#include "core/json_fields.h"
#include "costs/cost_cards.h"
#include "costs/cost_ledger.h"
#include "costs/cost_preferences.h"
#include "costs/cost_record_list.h"
#include "costs/cost_view.h"
#include "costs/daily_cost_chart.h"
#include "costs/price_rule.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// The provider's public documentation, shown as addresses and never opened.
const QString docsHost = QStringLiteral("https://help.aliyun.com");


QLabel* selectableNote(const QString& text, QWidget* parent)
{
    QLabel* label = noteLabel(text, parent);
    // Selectable so users can copy addresses and snapshot text, which are shown rather than opened
    // as links.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

CostPane::CostPane(CostLedger& ledger, std::optional<QString> operation, QWidget* parent)
    : QWidget(parent), m_ledger(ledger), m_operation(std::move(operation))
{
    setObjectName(QStringLiteral("cost-pane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The header sits outside the scroll area, so it stays in place while the content scrolls.
    outer->addWidget(buildHeader());

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("cost-scroll"));
    // A resizable widget follows the viewport width, and with no horizontal bar the cards wrap to
    // fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("cost-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 16);
    column->setSpacing(14);

    // The figure card beside the reminder and billing cards.
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    // The stretch factors give the figure card about three fifths of the row and the side column
    // the rest.
    top->addWidget(buildFigureCard(), 3);
    auto* side = new QVBoxLayout;
    side->setSpacing(14);
    if (monthView()) side->addWidget(buildReminderCard());
    side->addWidget(buildBillingCard());
    // The stretch pushes the side cards to the top of their column.
    side->addStretch();
    top->addLayout(side, 2);
    column->addLayout(top);
    column->addWidget(buildRecords());
    column->addWidget(buildDifference());
    if (monthView()) {
        column->addWidget(buildSnapshot());
        column->addWidget(buildPrices());
    }
    auto* footer = look::plainLabel(version, content);
    footer->setObjectName(QStringLiteral("cost-footer"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(look::cssColour(look::scheme().outline)));
    column->addWidget(footer);
    // The stretch keeps the content at the top when it is shorter than the viewport.
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Every changed() signal redraws the whole pane, and the connection ends when the pane is
    // destroyed.
    connect(&m_ledger, &CostLedger::changed, this, &CostPane::render);
    render();
}

QWidget* CostPane::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("cost-header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 16, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(header);
    icon->setPixmap(look::icon(look::glyph::wallet, QColor::fromRgba(look::seedColor), 24).pixmap(24, 24));
    auto* title = strongLabel(monthView() ? QStringLiteral("费用中心") : QStringLiteral("本次用量与费用"), 20, header,
                              QStringLiteral("cost-title"));
    QToolButton* close = glyphButton(look::glyph::close, QStringLiteral("关闭"), QStringLiteral("close-costs"), header);
    // The pane only announces the request; showCosts connects it to closing the dialog.
    connect(close, &QToolButton::clicked, this, &CostPane::closeRequested);
    row->addWidget(icon);
    row->addWidget(title);
    row->addStretch();
    row->addWidget(close);
    return header;
}

QWidget* CostPane::buildFigureCard()
{
    QFrame* frame = card(monthView() ? QStringLiteral("本月费用参考") : QStringLiteral("这次操作的费用参考"), this,
                         QStringLiteral("figure-card"));
    // card always installs a QVBoxLayout, so this cast holds.
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    // Starts empty; render fills in the headline figure.
    m_figure = strongLabel({}, 32, frame, QStringLiteral("cost-figure"));
    layout->addWidget(m_figure);
    layout->addWidget(noteLabel(QStringLiteral("这是本机记录的费用估算，不是实际扣款。"), frame));
    // Hidden until render finds at least one unpriced record.
    m_unpriced = noteLabel({}, frame);
    m_unpriced->setObjectName(QStringLiteral("cost-unpriced"));
    layout->addWidget(m_unpriced);
    m_notice = look::plainLabel(frame);
    m_notice->setObjectName(QStringLiteral("cost-notice"));
    m_notice->setWordWrap(true);
    // Ledger notices such as a blocked or unsaved ledger appear in the error colour.
    m_notice->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().error)));
    layout->addWidget(m_notice);
    if (monthView()) {
        m_chart = new DailyCostChart(frame);
        layout->addSpacing(6);
        layout->addWidget(m_chart);
    }
    layout->addStretch();
    return frame;
}

QWidget* CostPane::buildReminderCard()
{
    QFrame* frame = card(QStringLiteral("花费提醒"), this, QStringLiteral("reminder-card"));
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    m_budget = look::plainLabel(frame);
    m_budget->setObjectName(QStringLiteral("cost-budget"));
    layout->addWidget(m_budget);
    layout->addWidget(noteLabel(QStringLiteral("达到你设置的金额时，提问前会请你确认；不会自动停止云端扣费。"), frame));
    auto* set = new QToolButton(frame);
    set->setObjectName(QStringLiteral("set-reminders"));
    set->setText(QStringLiteral("设置提醒金额"));
    set->setCursor(Qt::PointingHandCursor);
    set->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 10px; padding: 6px 14px;"
                                      " color: %2; background: white; font-weight: 600; }"
                                      "QToolButton:hover { background: %3; }")
                           .arg(look::cssColour(look::scheme().outlineVariant), look::cssColour(look::seedColor),
                                look::cssColour(look::scheme().primaryContainer)));
    // The lambda discards the returned dialog.
    connect(set, &QToolButton::clicked, this, [this] { openPreferences(); });
    layout->addWidget(set, 0, Qt::AlignLeft);
    return frame;
}

QWidget* CostPane::buildBillingCard()
{
    QFrame* frame = card(QStringLiteral("实际花费到哪里看？"), this, QStringLiteral("billing-card"));
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    layout->addWidget(noteLabel(QStringLiteral("实际扣款请以阿里云账单为准。Kelvora暂不自动同步账单。"), frame));
    layout->addWidget(noteLabel(QStringLiteral("免费额度可能抵扣费用；知识库也可能持续收费，关闭软件不会自动停费。"), frame));
    return frame;
}

QWidget* CostPane::buildRecords()
{
    // Starts expanded with an empty title, and render adds the record count to the title.
    m_records = new Details({}, true, this);
    m_records->setObjectName(QStringLiteral("cost-records-panel"));
    m_empty = noteLabel(QStringLiteral("暂无费用记录；旧问答没有记录，不代表免费。"), m_records);
    m_empty->setObjectName(QStringLiteral("cost-empty"));
    // The model is parented to the pane, and the list shows it inside the records panel.
    m_model = new CostRecordModel(this);
    m_list = new CostRecordView(*m_model, m_records);
    m_more = noteLabel(QStringLiteral("显示最近 200 条，完整记录保存在本机。"), m_records);
    m_more->setObjectName(QStringLiteral("cost-more"));
    m_records->body()->addWidget(m_empty);
    m_records->body()->addWidget(m_list);
    m_records->body()->addWidget(m_more);
    return m_records;
}

QWidget* CostPane::buildDifference()
{
    auto* panel = new Details(QStringLiteral("为什么估算和账单可能不同？"), false, this);
    panel->setObjectName(QStringLiteral("cost-difference"));
    m_subtotal = look::plainLabel(panel);
    m_subtotal->setObjectName(QStringLiteral("cost-subtotal"));
    panel->body()->addWidget(m_subtotal);
    panel->body()->addWidget(noteLabel(QStringLiteral("这里只记录本机启用费用记录后的使用情况。免费额度、资源包和缓存优惠尚未抵扣；"
                                                      "知识库持续运行费，以及用量不完整的解析、检索费用未包含。"
                                                      "其他软件和旧调试产生的费用也不在这里。"),
                                       panel));
    return panel;
}

QWidget* CostPane::buildSnapshot()
{
    auto* panel = new Details(QStringLiteral("云端资源与上次核查结果"), false, this);
    panel->setObjectName(QStringLiteral("cost-snapshot"));
    panel->body()->addWidget(noteLabel(QStringLiteral("以下是历史核查记录，不代表当前账单或剩余额度。"), panel));
    m_snapshotSummary = selectableNote({}, panel);
    m_snapshotSummary->setObjectName(QStringLiteral("snapshot-summary"));
    m_snapshotChecked = selectableNote({}, panel);
    m_snapshotChecked->setObjectName(QStringLiteral("snapshot-checked"));
    m_resources = new QWidget(panel);
    m_resources->setObjectName(QStringLiteral("snapshot-resources"));
    auto* resources = new QVBoxLayout(m_resources);
    resources->setContentsMargins(0, 0, 0, 0);
    resources->setSpacing(8);
    panel->body()->addWidget(m_snapshotSummary);
    panel->body()->addWidget(m_snapshotChecked);
    panel->body()->addWidget(m_resources);
    panel->body()->addWidget(noteLabel(QStringLiteral("关闭Kelvora或删除书籍不会停止云端知识库运行费。"
                                                      "是否收费、优惠抵扣及最终金额，请查看阿里云账单。"),
                                       panel));
    return panel;
}

QWidget* CostPane::buildPrices()
{
    auto* panel = new Details(QStringLiteral("价格与计算方式 · 2026-10-17 核对"), false, this);
    panel->setObjectName(QStringLiteral("cost-prices"));
    panel->body()->addWidget(noteLabel(QStringLiteral("qwen3.6-plus（北京）：单次输入不超过 256K 时，输入 ¥2 / 百万 Token、"
                                                      "输出 ¥12 / 百万 Token；超过 256K 至 1M 时为 ¥8 / ¥48。"
                                                      "折算按当次请求所处阶梯，暂不抵扣缓存优惠。"),
                                       panel));
    panel->body()->addWidget(noteLabel(QStringLiteral("解析前的向量化示例按 qwen3.7-text-embedding 北京目录价 ¥0.5 / 百万 Token；"
                                                      "实际所用向量模型若不同须重新核价。PDF 未解析前通常不能准确估算文字量。"),
                                       panel));
    // Each path is added to docsHost and shown as selectable text.
    for (const char* path : {"/zh/model-studio/qwen3-6-plus", "/zh/model-studio/billing-for-knowledge-base",
                             "/zh/model-studio/qwen3-7-text-embedding"}) {
        QLabel* address = selectableNote(docsHost + QString::fromLatin1(path), panel);
        address->setObjectName(QStringLiteral("price-source"));
        panel->body()->addWidget(address);
    }
    panel->body()->addWidget(noteLabel(QStringLiteral("价格不会静默追溯修改历史记录；每条记录保留价格核对日期。"
                                                      "目录价可能调整，实际以云端账单为准。"),
                                       panel));
    return panel;
}

void CostPane::render()
{
    const CostView view = CostView::of(m_ledger, m_operation);
    m_figure->setText(view.headline());
    // The text is set on every render but shown only when there is at least one unpriced record.
    m_unpriced->setText(QStringLiteral("还有 ") + QString::number(view.unpriced) +
                        QStringLiteral(" 条记录暂时无法估价，未计入上面金额。"));
    m_unpriced->setVisible(view.unpriced >= 1);
    m_notice->setText(m_ledger.notice());
    m_notice->setVisible(!m_ledger.notice().isEmpty());
    // The chart's days come from the same view as the figure, so the two always agree.
    if (m_chart) m_chart->setDays(DailyCosts::of(view));
    if (m_budget) {
        const auto budget = m_ledger.monthlyBudget();
        m_budget->setText(budget ? QStringLiteral("月预算 ") + displayMoney(*budget) : QStringLiteral("暂未设置月预算"));
    }
    m_records->setTitle(QStringLiteral("使用明细 · ") + QString::number(view.count()) + QStringLiteral(" 条记录"));
    m_empty->setVisible(view.records.isEmpty());
    // With no records the list is hidden and the empty note is shown instead.
    m_model->setRecords(view.records);
    m_list->setVisible(!view.records.isEmpty());
    // count() can exceed what the model shows, and the note appears only beyond
    // CostRecordModel::limit.
    m_more->setVisible(view.count() > CostRecordModel::limit);
    // The subtotal sums only records that carry an amount.
    m_subtotal->setText(QStringLiteral("精确估算小计：") + money(view.total) + QStringLiteral("（仅已知金额）"));
    // The snapshot labels exist only in month view.
    if (m_snapshotSummary) renderSnapshot();
}

void CostPane::renderSnapshot()
{
    const std::optional<Json>& snapshot = m_ledger.accountSnapshot();
    const QString summary = snapshot ? stringOrEmpty(*snapshot, "summary") : QString();
    // A missing snapshot or an empty summary shows the placeholder text.
    m_snapshotSummary->setText(summary.isEmpty() ? QStringLiteral("还没有核查记录，暂时无法判断旧知识库是否仍在收费。") : summary);
    m_snapshotChecked->setVisible(snapshot.has_value());
    // Old resource paragraphs are deleted before each rebuild, even when no snapshot is left, so
    // repeated renders never stack duplicates.
    qDeleteAll(m_resources->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    if (!snapshot) return;
    const QString checked = stringOrEmpty(*snapshot, "checkedAt");
    m_snapshotChecked->setText(QStringLiteral("核查时间：") + (checked.isEmpty() ? QStringLiteral("待核实") : checked));
    const auto resources = snapshot->find("resources");
    // A missing or non-array "resources" entry leaves only the summary and the check time.
    if (resources == snapshot->end() || !resources->is_array()) return;
    for (const Json& resource : *resources) {
        // An entry that is not an object still gets a paragraph, with an empty name and detail.
        const QString name = resource.is_object() ? stringOrEmpty(resource, "name") : QString();
        const QString detail = resource.is_object() ? stringOrEmpty(resource, "detail") : QString();
        QLabel* paragraph = selectableNote(name + QLatin1Char('\n') + detail, m_resources);
        paragraph->setObjectName(QStringLiteral("snapshot-resource"));
        m_resources->layout()->addWidget(paragraph);
    }
}

CostPreferences* CostPane::openPreferences()
{
    auto* dialog = new CostPreferences(m_ledger, this);
    // The dialog deletes itself when closed. open() shows it window-modal and returns at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QDialog* showCosts(QWidget* context, CostLedger& ledger, std::optional<QString> operation)
{
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("cost-centre"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* pane = new CostPane(ledger, std::move(operation), dialog);
    // The window title matches the pane's header for the same view.
    dialog->setWindowTitle(pane->monthView() ? QStringLiteral("费用中心") : QStringLiteral("本次用量与费用"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    // The close button rejects the dialog, and WA_DeleteOnClose then deletes it along with the
    // pane.
    QObject::connect(pane, &CostPane::closeRequested, dialog, &QDialog::reject);
    // About 1040 wide; never taller than the screen leaves room for.
    const QScreen* screen = context ? context->screen() : QGuiApplication::primaryScreen();
    // For example, 700 px of available height gives 640, and with no screen at all the height is
    // 780.
    const int height = screen ? std::min(780, screen->availableGeometry().height() - 60) : 780;
    dialog->resize(1040, height);
    // Returns at once, without waiting for the dialog to close.
    dialog->open();
    return dialog;
}

} // namespace kelvora
