/*
 * Builds the signed-in home screen. A shelf sits on the left, holding only the brand at its top.
 * To its right is a column with a 52 px top bar (title, hint line, mode switch) above an empty
 * main area. The shelf's width follows the widget's width through shelfWidthFor: it is set once at
 * construction and again on every resize.
 */
#include "app/library_home.h"

#include "app/look.h"
#include "app/workspace_mode_switch.h"
#include "storage/app_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kelvora {

LibraryHome::LibraryHome(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("library-home"));
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    m_shelf = buildShelf();
    frame->addWidget(m_shelf);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("main-column"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_topBar = buildTopBar();
    columnLayout->addWidget(m_topBar);
    m_mainArea = new QWidget(column);
    m_mainArea->setObjectName(QStringLiteral("main-area"));
    columnLayout->addWidget(m_mainArea, 1);
    frame->addWidget(column, 1);

    // Uses the width at construction, which may come before the widget is laid out; the first
    // resize event corrects it.
    m_shelf->setFixedWidth(shelfWidthFor(width()));
}

QWidget* LibraryHome::buildShelf()
{
    auto* shelf = new QWidget(this);
    shelf->setObjectName(QStringLiteral("shelf"));
    shelf->setAttribute(Qt::WA_StyledBackground);
    // darker(103) divides the page colour's brightness by 1.03, setting the shelf slightly apart
    // from the page.
    shelf->setStyleSheet(QStringLiteral("#shelf { background: %1; border-right: 1px solid %2; }")
                             .arg(QColor::fromRgba(look::pageColor).darker(103).name(),
                                  QColor::fromRgba(look::scheme().outlineVariant).name()));
    auto* layout = new QVBoxLayout(shelf);
    layout->setContentsMargins(18, 20, 18, 16);
    layout->setSpacing(10);

    auto* brand = new QWidget(shelf);
    brand->setObjectName(QStringLiteral("brand"));
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(8);
    auto* mark = new QLabel(brand);
    mark->setPixmap(look::icon(look::glyph::book, QColor::fromRgba(look::seedColor), 22).pixmap(22, 22));
    auto* name = new QLabel(QStringLiteral("Kelvora"), brand);
    QFont nameFont = look::bodyFont();
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    brandRow->addWidget(mark);
    brandRow->addWidget(name);
    brandRow->addStretch();
    layout->addWidget(brand);
    // The trailing stretch keeps the brand pinned to the top of the shelf.
    layout->addStretch();
    return shelf;
}

QWidget* LibraryHome::buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("top-bar"));
    bar->setFixedHeight(52);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 0, 18, 0);
    row->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("与书对话"), bar);
    title->setObjectName(QStringLiteral("top-bar-title"));
    title->setToolTip(QStringLiteral("原文是依据，AI 是阅读助手。页码以 PDF 实际页面为准。"));
    QFont titleFont = look::bodyFont();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    row->addWidget(title);
    auto* line = new QLabel(QStringLiteral("先从书架选择一本书"), bar);
    line->setObjectName(QStringLiteral("top-bar-line"));
    QPalette grey = line->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgba(look::scheme().onSurfaceVariant));
    line->setPalette(grey);
    // The stretch factor on the hint line pushes the mode switch to the bar's right edge.
    row->addWidget(line, 1);
    m_modeSwitch = new WorkspaceModeSwitch(bar);
    // The fixed policy keeps the switch at its size hint instead of growing with the bar.
    m_modeSwitch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_modeSwitch, 0, Qt::AlignVCenter);
    return bar;
}

void LibraryHome::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Takes the new width from the event, so the shelf follows every resize.
    m_shelf->setFixedWidth(shelfWidthFor(event->size().width()));
}

} // namespace kelvora
