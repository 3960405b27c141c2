// The home screen's top bar: the page's title and the selection line, or in
// the reader's form the slim header with focus reading and the reader's own
// tools; the workspace mode switch at its end.
#include "home/library_home.h"

#include "home/home_state.h"
#include "reading/reader_header_controller.h"
#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/workspace_mode_switch.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace kelvora {

// Every widget for both forms is built here once, in row order: focus button, title, reader title,
// header slot, selection line, stretch, brand, mode switch. `renderTopBar` and
// `renderReaderHeader` only toggle their visibility and set their text.
QWidget* LibraryHome::buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("top-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 18, 0);
    row->setSpacing(12);
    m_focus = new QToolButton(bar);
    m_focus->setObjectName(QStringLiteral("focus-reading"));
    m_focus->setAutoRaise(true);
    connect(m_focus, &QToolButton::clicked, m_state.get(), &HomeState::toggleFocusReading);
    row->addWidget(m_focus);
    m_title = look::plainLabel(bar);
    m_title->setObjectName(QStringLiteral("top-bar-title"));
    m_title->setToolTip(QStringLiteral("原文是依据，AI 是阅读助手。页码以 PDF 实际页面为准。"));
    QFont titleFont = look::bodyFont();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    row->addWidget(m_title);
    m_readerTitle = look::plainLabel(bar);
    m_readerTitle->setObjectName(QStringLiteral("reader-no-book"));
    // The reader title, header slot and selection line each take stretch 1; at most one of them is
    // meant to be visible at a time.
    row->addWidget(m_readerTitle, 1);
    // The slot starts empty. `renderReaderHeader` moves the reader header controller's toolbar
    // into it once that toolbar exists.
    m_readerHeaderSlot = new QWidget(bar);
    m_readerHeaderSlot->setObjectName(QStringLiteral("reader-header-slot"));
    auto* headerLayout = new QHBoxLayout(m_readerHeaderSlot);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_readerHeaderSlot, 1);
    m_line = new ElidedLabel(bar);
    m_line->setObjectName(QStringLiteral("top-bar-line"));
    m_line->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    row->addWidget(m_line, 1);
    row->addStretch();   // takes the room only when neither the line nor the reader title is shown
    m_brandRight = look::plainLabel(QStringLiteral("私人阅读空间"), bar);
    m_brandRight->setObjectName(QStringLiteral("top-bar-brand"));
    row->addWidget(m_brandRight);
    m_modeSwitch = new WorkspaceModeSwitch(bar);
    m_modeSwitch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The switch reports the user's choice to the state; `renderTopBar` sets the switch back to
    // the state's mode.
    m_modeSwitch->setAction([this](int mode) { m_state->setWorkspaceMode(mode); });
    row->addWidget(m_modeSwitch, 0, Qt::AlignVCenter);
    return bar;
}

// The reader form is used when the workspace mode is not 1 and no pane is open. For example, mode
// 0 with nothing open gives the 40px slim header. Opening notes in that mode brings back the 52px
// bar titled "全部笔记".
void LibraryHome::renderTopBar()
{
    const HomeState& s = *m_state;
    const bool paneOpen = s.settingsOpen || s.importOpen || s.searching || s.notesOpen;
    const bool readerForm = s.workspaceMode != 1 && !paneOpen;
    m_topBar->setObjectName(readerForm ? QStringLiteral("slim-reader-header") : QStringLiteral("top-bar"));
    m_topBar->setFixedHeight(readerForm ? 40 : 52);
    m_focus->setVisible(readerForm);
    // The icon and tooltip follow the focus-reading flag, so the same button enters and leaves
    // focus reading.
    m_focus->setIcon(look::icon(s.focusReading ? look::glyph::exitFullScreen : look::glyph::fullScreen,
                                QColor::fromRgba(look::seedColor), 20));
    m_focus->setToolTip(s.focusReading ? QStringLiteral("退出专注阅读（Esc）") : QStringLiteral("专注阅读"));
    // The text never changes; whether it is shown is decided by `renderReaderHeader`, which runs
    // next.
    m_readerTitle->setText(QStringLiteral("选择一本书开始阅读"));
    renderReaderHeader();
    m_title->setVisible(!readerForm);
    // When several panes are flagged, import takes precedence, then settings, notes and search;
    // with none open the title is "与书对话".
    m_title->setText(s.importOpen     ? QStringLiteral("添加书籍")
                     : s.settingsOpen ? QStringLiteral("阅读设置")
                     : s.notesOpen    ? QStringLiteral("全部笔记")
                     : s.searching    ? QStringLiteral("全文搜索")
                                      : QStringLiteral("与书对话"));
    // The selection line shows only in mode 1 with no pane open; it counts the selected books or
    // asks the user to choose one.
    m_line->setVisible(!readerForm && !paneOpen);
    m_line->setFullText(s.selected.isEmpty() ? QStringLiteral("先从书架选择一本书")
                                         : QStringLiteral("已选 %1 本 · 回答仅依据所选书籍").arg(s.selected.size()));
    // The brand label takes the mode switch's place: it is shown exactly when a pane is open, and
    // the switch is hidden then.
    m_brandRight->setVisible(paneOpen);
    m_modeSwitch->setVisible(!paneOpen);
    m_modeSwitch->setMode(s.workspaceMode);
}

// This repeats the reader-form test from `renderTopBar`. The toolbar may be null while there is no
// reader, and the "no book" title stands in for it then.
void LibraryHome::renderReaderHeader()
{
    const HomeState& s = *m_state;
    const bool readerForm = s.workspaceMode != 1 && !s.settingsOpen && !s.importOpen && !s.searching && !s.notesOpen;
    QWidget* row = m_readerHeader->toolbar();
    // `addWidget` reparents the toolbar into the slot. The parent check keeps it from being added
    // to the layout again on every render.
    if (row != nullptr && row->parentWidget() != m_readerHeaderSlot) m_readerHeaderSlot->layout()->addWidget(row);
    m_readerHeaderSlot->setVisible(readerForm && row != nullptr);
    m_readerTitle->setVisible(readerForm && row == nullptr);
}

} // namespace kelvora
