#include "home/library_home.h"

#include "accounts/service_account_pane.h"
#include "home/answer_column.h"
#include "books/book_details_dialog.h"
#include "books/book_management_dialog.h"
#include "home/book_shelf_view.h"
#include "ui/elided_label.h"
#include "home/home_state.h"
#include "ui/look.h"
#include "ui/placeholder.h"
#include "settings/settings_pane.h"
#include "home/search_results_view.h"
#include "home/shelf_panel.h"
#include "ui/soft_button.h"
#include "ui/workspace_mode_switch.h"
#include "imports/import_pane.h"
#include "costs/cost_pane.h"
#include "reading/book_reader.h"
#include "reading/reader_header_controller.h"
#include "reading/reading_workspace.h"
#include "reading/source_panes.h"
#include "storage/app_store.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

enum Page { ImportPage, SettingsPage, WorkspacePage, SearchPage };

QLabel* centred(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return label;
}

} // namespace

int LibraryHome::sourcePaneWidthFor(int windowWidth) { return std::clamp(qRound(windowWidth * 0.36), 390, 680); }

LibraryHome::LibraryHome(AppStore& store, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<HomeState>(store)), m_readerHeader(new ReaderHeaderController(this))
{
    setObjectName(QStringLiteral("library-home"));
    m_state->confirm = [this](const QString& title, const QString& text) { return confirmCost(title, text); };
    connect(m_state.get(), &HomeState::changed, this, &LibraryHome::scheduleRender);
    connect(m_readerHeader, &ReaderHeaderController::changed, this, &LibraryHome::renderReaderHeader);

    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    m_shelf = new ShelfPanel(*m_state,
                             ShelfPanel::Hooks{[this] { openUsage(std::nullopt); },
                                               [this] {
                                                   if (m_accountAction) {
                                                       m_accountAction();
                                                   } else {
                                                       showPlaceholder(this, QStringLiteral("账号管理"));
                                                   }
                                               },
                                               [this](const Book& book, bool remove) { manageBook(book, remove); }},
                             this);
    m_shelf->bookView()->setDetailsAction([this](const Book& book) { editDetails(book); });
    frame->addWidget(m_shelf);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("main-column"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    // The store's notice stays above every page until the user dismisses it.
    m_notice = new QFrame(column);
    m_notice->setObjectName(QStringLiteral("notice-banner"));
    m_notice->setStyleSheet(QStringLiteral("#notice-banner { background: %1; border-bottom: 1px solid %2; }"
                                           "#notice-banner QLabel { color: %3; }")
                                .arg(look::cssColour(look::scheme().errorContainer),
                                     look::cssColour(look::scheme().outlineVariant),
                                     look::cssColour(look::scheme().onErrorContainer)));
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(20, 8, 12, 8);
    m_noticeText = look::plainLabel(m_notice);
    m_noticeText->setObjectName(QStringLiteral("notice-text"));
    m_noticeText->setWordWrap(true);
    m_noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* dismiss = new SoftButton(QStringLiteral("知道了"), std::nullopt, false, m_notice);
    dismiss->setObjectName(QStringLiteral("dismiss-notice"));
    dismiss->setAction([this] { m_state->dismissNotice(); });
    noticeRow->addWidget(m_noticeText, 1);
    noticeRow->addWidget(dismiss, 0, Qt::AlignVCenter);
    columnLayout->addWidget(m_notice);
    m_topBar = buildTopBar();
    columnLayout->addWidget(m_topBar);

    m_mainArea = new QStackedWidget(column);
    m_mainArea->setObjectName(QStringLiteral("main-area"));
    m_importSlot = new QWidget(m_mainArea);
    m_importSlot->setObjectName(QStringLiteral("import-slot"));
    new QVBoxLayout(m_importSlot);
    m_importSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_mainArea->insertWidget(ImportPage, m_importSlot);
    m_settingsSlot = new QWidget(m_mainArea);
    m_settingsSlot->setObjectName(QStringLiteral("settings-slot"));
    new QVBoxLayout(m_settingsSlot);
    m_settingsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_mainArea->insertWidget(SettingsPage, m_settingsSlot);
    m_readerSlot = new QWidget(m_mainArea);
    m_readerSlot->setObjectName(QStringLiteral("reader-slot"));
    auto* readerLayout = new QVBoxLayout(m_readerSlot);
    readerLayout->setContentsMargins(0, 0, 0, 0);
    readerLayout->setSpacing(0);
    m_hitsBar = buildHitsBar(m_readerSlot);
    readerLayout->addWidget(m_hitsBar);
    m_readerText = centred({}, m_readerSlot);
    readerLayout->addWidget(m_readerText);
    m_answers = new AnswerColumn(*m_state,
                                 AnswerColumn::Hooks{[this](const QString& operation) { openUsage(operation); },
                                                     [this](const AnswerBlock& block) { viewSource(block); }},
                                 m_mainArea);
    auto* searchSlot = new QWidget(m_mainArea);
    searchSlot->setObjectName(QStringLiteral("search-slot"));
    auto* searchLayout = new QVBoxLayout(searchSlot);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->addWidget(m_answers);
    m_workspace = new ReadingWorkspace(m_readerSlot, searchSlot, m_mainArea);
    m_mainArea->insertWidget(WorkspacePage, m_workspace);
    m_searchResults = new SearchResultsView(*m_state, m_mainArea);
    m_mainArea->insertWidget(SearchPage, m_searchResults);
    columnLayout->addWidget(m_mainArea, 1);
    frame->addWidget(column, 1);

    m_sourcePane = new QFrame(this);
    m_sourcePane->setObjectName(QStringLiteral("source-pane"));
    m_sourcePane->setStyleSheet(QStringLiteral("#source-pane { background: white; border-left: 1px solid %1; }")
                                    .arg(look::cssColour(look::scheme().outlineVariant)));
    auto* sourceLayout = new QVBoxLayout(m_sourcePane);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_sourcePane);

    // Escape ends focus reading from anywhere in the window, also when no
    // control has the keyboard focus (key presses then go to the window, not here).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, m_state.get(), &HomeState::escape);
    // The shelf's full-text search, from anywhere in the window.
    auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    search->setContext(Qt::WindowShortcut);
    connect(search, &QShortcut::activated, this, [this] {
        m_state->openSearch();
        m_shelf->focusSearch();
    });

    render();
}

LibraryHome::~LibraryHome()
{
    // The reader saves its position once more as it closes.
    delete m_reader;
    m_readerHeader->dispose();
}

QWidget* LibraryHome::shelf() const { return m_shelf; }

QWidget* LibraryHome::mainArea() const { return m_mainArea; }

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
    row->addWidget(m_readerTitle, 1);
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
    m_modeSwitch->setAction([this](int mode) { m_state->setWorkspaceMode(mode); });
    row->addWidget(m_modeSwitch, 0, Qt::AlignVCenter);
    return bar;
}

void LibraryHome::scheduleRender()
{
    if (m_renderQueued) return;
    m_renderQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_renderQueued = false;
        render();
    });
}

void LibraryHome::render()
{
    const HomeState& s = *m_state;
    const bool paneOpen = s.settingsOpen || s.importOpen || s.searching;
    m_shelf->setVisible(!(s.focusReading && s.workspaceMode != 1 && !paneOpen));
    m_shelf->setFixedWidth(shelfWidthFor(width()));
    m_shelf->render();
    const QString notice = s.noticeBanner();
    m_notice->setVisible(!notice.isEmpty());
    m_noticeText->setText(notice);
    renderTopBar();
    renderMainArea();
    renderSourcePane();
}

void LibraryHome::renderTopBar()
{
    const HomeState& s = *m_state;
    const bool paneOpen = s.settingsOpen || s.importOpen || s.searching;
    const bool readerForm = s.workspaceMode != 1 && !paneOpen;
    m_topBar->setObjectName(readerForm ? QStringLiteral("slim-reader-header") : QStringLiteral("top-bar"));
    m_topBar->setFixedHeight(readerForm ? 40 : 52);
    m_focus->setVisible(readerForm);
    m_focus->setIcon(look::icon(s.focusReading ? look::glyph::exitFullScreen : look::glyph::fullScreen,
                                QColor::fromRgba(look::seedColor), 20));
    m_focus->setToolTip(s.focusReading ? QStringLiteral("退出专注阅读（Esc）") : QStringLiteral("专注阅读"));
    m_readerTitle->setText(QStringLiteral("选择一本书开始阅读"));
    renderReaderHeader();
    m_title->setVisible(!readerForm);
    m_title->setText(s.importOpen     ? QStringLiteral("添加书籍")
                     : s.settingsOpen ? QStringLiteral("阅读设置")
                     : s.searching    ? QStringLiteral("全文搜索")
                                      : QStringLiteral("与书对话"));
    m_line->setVisible(!readerForm && !paneOpen);
    m_line->setFullText(s.selected.isEmpty() ? QStringLiteral("先从书架选择一本书")
                                         : QStringLiteral("已选 %1 本 · 回答仅依据所选书籍").arg(s.selected.size()));
    m_brandRight->setVisible(paneOpen);
    m_modeSwitch->setVisible(!paneOpen);
    m_modeSwitch->setMode(s.workspaceMode);
}

void LibraryHome::renderMainArea()
{
    const HomeState& s = *m_state;
    renderImportPane();
    // The settings pane lives while it is shown: its fields are filled from
    // the settings each time it opens, and unsaved edits go when it closes
    // (later, not now: the press that closed it may still be on its stack).
    if (!s.settingsOpen && m_settingsPane) {
        m_settingsPane->hide();
        m_settingsPane->deleteLater();
        m_settingsPane = nullptr;
    }
    if (s.importOpen) {
        m_mainArea->setCurrentIndex(ImportPage);
        return;
    }
    if (s.settingsOpen) {
        if (!m_settingsPane) {
            SettingsPane::Hooks hooks{[this] { Q_EMIT m_state->changed(); },
                                      [this] { showServiceAccount(this, m_state->store.settings); }};
            m_settingsPane = new SettingsPane(m_state->store, std::move(hooks), m_settingsSlot);
            m_settingsSlot->layout()->addWidget(m_settingsPane);
        } else {
            m_settingsPane->render();
        }
        m_mainArea->setCurrentIndex(SettingsPage);
        return;
    }
    if (s.searching) {
        m_searchResults->render();
        m_mainArea->setCurrentIndex(SearchPage);
        return;
    }
    m_mainArea->setCurrentIndex(WorkspacePage);
    m_workspace->setMode(s.workspaceMode);
    m_readerText->setText(QStringLiteral("从左侧书架打开一本书，开始阅读"));
    renderReader();
    m_answers->render();
}

// The import pane is made each time it is shown and dropped when the main
// area shows something else; the home state's controller outlives it.
void LibraryHome::renderImportPane()
{
    if (m_state->importOpen && !m_importPane) {
        m_importPane = new ImportPane(m_state->imports, [this](const QString& id) { m_state->askAboutBook(id); }, m_importSlot);
        m_importSlot->layout()->addWidget(m_importPane);
    } else if (!m_state->importOpen && m_importPane) {
        // Later, not now: the press that closed it may still be on its stack.
        m_importPane->hide();
        m_importPane->deleteLater();
        m_importPane = nullptr;
    }
}

void LibraryHome::renderReader()
{
    const HomeState& s = *m_state;
    const QString identity = s.readingBook ? QStringLiteral("reading-") + s.readingBook->id : QString();
    if (identity != m_readerIdentity) {
        // Another book gets a fresh reader; the old one saves as it goes.
        delete m_reader;
        m_reader = nullptr;
        m_readerIdentity = identity;
        if (s.readingBook) {
            const Book book = s.readingBook->withPath(s.pathFor(*s.readingBook));
            m_reader = new BookReader(book, s.store.memory, *m_readerHeader, [this] { m_state->closeReader(); },
                                      TimerSource::system(), m_readerSlot);
            m_reader->setObjectName(identity);
            m_readerSlot->layout()->addWidget(m_reader);
        }
    }
    m_readerText->setVisible(m_reader == nullptr);
    // An opened search result: its page, the match highlighted.
    if (m_reader && s.readerResults && s.hitsOpened != m_hitsShown && s.readerHit >= 0
        && s.readerHit < s.readerResults->hits.size()) {
        m_hitsShown = s.hitsOpened;
        const SearchHit& hit = s.readerResults->hits[s.readerHit];
        m_reader->showMatch(hit.page, hit.matched.isEmpty() ? s.readerResults->query : hit.matched);
    }
    renderHitsBar();
}

QWidget* LibraryHome::buildHitsBar(QWidget* parent)
{
    auto* bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("search-hits-bar"));
    bar->setStyleSheet(QStringLiteral("#search-hits-bar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(look::cssColour(look::scheme().secondaryContainer),
                                look::cssColour(look::scheme().outlineVariant)));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 4, 12, 4);
    m_hitsText = look::plainLabel(bar);
    m_hitsText->setObjectName(QStringLiteral("search-hits-text"));
    auto button = [bar](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, bar);
        b->setObjectName(name);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 3px 8px; border-radius: 6px; color: %1; }"
                                        "QPushButton:disabled { color: #9AA29E; }")
                             .arg(look::cssColour(look::scheme().primary))
                         + look::flatButtonStateRules());
        return b;
    };
    m_previousHit = button(QStringLiteral("上一处"), QStringLiteral("previous-hit"));
    m_nextHit = button(QStringLiteral("下一处"), QStringLiteral("next-hit"));
    QPushButton* close = button(QStringLiteral("关闭"), QStringLiteral("close-hits"));
    connect(m_previousHit, &QPushButton::clicked, this, [this] { m_state->stepHit(-1); });
    connect(m_nextHit, &QPushButton::clicked, this, [this] { m_state->stepHit(1); });
    connect(close, &QPushButton::clicked, m_state.get(), &HomeState::closeHits);
    row->addWidget(m_hitsText, 1);
    row->addWidget(m_previousHit);
    row->addWidget(m_nextHit);
    row->addWidget(close);
    bar->hide();
    return bar;
}

void LibraryHome::renderHitsBar()
{
    const HomeState& s = *m_state;
    const bool shown = m_reader && s.readerResults && s.readerHit >= 0 && s.readerHit < s.readerResults->hits.size();
    m_hitsBar->setVisible(shown);
    if (!shown) return;
    const SearchHit& hit = s.readerResults->hits[s.readerHit];
    m_hitsText->setText(QStringLiteral("“%1” 第 %2 / %3 处 · 第 %4 页")
                            .arg(s.readerResults->query.trimmed())
                            .arg(s.readerHit + 1)
                            .arg(s.readerResults->hits.size())
                            .arg(hit.page));
    m_previousHit->setEnabled(s.readerHit > 0);
    m_nextHit->setEnabled(s.readerHit + 1 < s.readerResults->hits.size());
}

void LibraryHome::renderReaderHeader()
{
    const HomeState& s = *m_state;
    const bool readerForm = s.workspaceMode != 1 && !s.settingsOpen && !s.importOpen && !s.searching;
    QWidget* row = m_readerHeader->toolbar();
    if (row != nullptr && row->parentWidget() != m_readerHeaderSlot) m_readerHeaderSlot->layout()->addWidget(row);
    m_readerHeaderSlot->setVisible(readerForm && row != nullptr);
    m_readerTitle->setVisible(readerForm && row == nullptr);
}

void LibraryHome::renderSourcePane()
{
    const HomeState& s = *m_state;
    const bool show = s.sourceBlock && s.workspaceMode == 1 && !s.settingsOpen && !s.importOpen && !s.searching
        && width() >= HomeState::sidePaneWidth;
    m_sourcePane->setVisible(show);
    const QString key = s.sourceBlock ? s.sourceBlock->source.id + u'-' + s.sourceBlock->quote : QString();
    if (key != m_sourceKey) {
        // Another block gets a fresh pane; the same one keeps its location.
        delete m_sourceContent;
        m_sourceContent = nullptr;
        m_sourceKey = key;
        if (s.sourceBlock) {
            m_sourceContent = makeSourcePane(*s.sourceBlock, s.pathFor(s.sourceBlock->source.book),
                                             [this] { m_state->closeSource(); }, pageBookmarks(), m_sourcePane,
                                             s.checkFor(*s.sourceBlock));
            m_sourcePane->layout()->addWidget(m_sourceContent);
        }
    }
    if (show) m_sourcePane->setFixedWidth(sourcePaneWidthFor(width()));
}

PageBookmarks LibraryHome::pageBookmarks()
{
    return PageBookmarks{&m_state->store.memory, [this](const QString& key, int page) {
                             return m_reader != nullptr && ReadingMemory::keyFor(m_reader->book()) == key
                                 && m_reader->addBookmark(page);
                         }};
}

void LibraryHome::viewSource(const AnswerBlock& block)
{
    if (m_state->viewSource(block, width()) != HomeState::SourceView::Dialog) return;
    // Too narrow for a side pane, or another mode: the source in a dialog.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("source-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("原文出处"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    const QPointer<QDialog> guard(dialog);
    layout->addWidget(makeSourcePane(block, m_state->pathFor(block.source.book), [guard] {
        if (guard) guard->close();
    }, pageBookmarks(), dialog, m_state->checkFor(block)));
    dialog->setFixedWidth(900);
    dialog->resize(900, std::max(480, std::min(760, height() - 48)));
    dialog->open();
}

void LibraryHome::openUsage(const std::optional<QString>& operation)
{
    // In managed mode the service bears the costs: its account pane takes the cost centre's place.
    if (m_state->store.settings.managed()) {
        showServiceAccount(this, m_state->store.settings);
    } else {
        showCosts(this, m_state->store.ledger, operation);
    }
}

bool LibraryHome::confirmCost(const QString& title, const QString& text)
{
    // The screen can be dropped while the box is open (the session ends and
    // the account gate discards the signed-in screens): the box goes with it,
    // so it lives on the heap and neither is touched once gone.
    const QPointer<LibraryHome> alive(this);
    const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton* go = box->addButton(QStringLiteral("继续提问"), QMessageBox::AcceptRole);
    // The box guards against spending: Enter must not be the way to spend money.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setObjectName(QStringLiteral("cost-confirmation"));
    box->exec();
    if (!alive || !box) return false;
    const bool yes = box->clickedButton() == go;
    delete box.data();
    return yes;
}

void LibraryHome::manageBook(const Book& book, bool remove)
{
    if (m_state->asking) return;
    const std::optional<qsizetype> turnPosition = m_state->currentTurnPosition();
    auto* dialog = new BookManagementDialog(book, remove, *m_state->manager, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<LibraryHome> alive(this);
    connect(dialog, &QDialog::finished, this, [this, alive, book, remove, turnPosition](int result) {
        if (alive && result == QDialog::Accepted) m_state->bookManaged(book, remove, turnPosition);
    });
    dialog->open();
}

void LibraryHome::editDetails(const Book& book)
{
    if (m_state->asking) return;
    auto* dialog = new BookDetailsDialog(book, *m_state->manager, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void LibraryHome::keyPressEvent(QKeyEvent* event)
{
    // Escape that reaches the screen while its window is not the active one
    // (where the window-wide shortcut does not apply).
    if (event->key() == Qt::Key_Escape) {
        m_state->escape();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibraryHome::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    render();
}

} // namespace kelvora
