// The home screen's frame: the shelf, the notice, the top bar, the main area
// with its pages and the source pane laid out once, then drawn again from the
// home state after each change. The top bar, the reader with its search hits,
// the source pane and the dialogs the screen opens are in files beside this one.
#include "home/library_home.h"

#include "accounts/service_account_pane.h"
#include "home/answer_column.h"
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/notes_page.h"
#include "home/search_pane.h"
#include "home/search_results_view.h"
#include "home/shelf_panel.h"
#include "imports/import_pane.h"
#include "reading/book_reader.h"
#include "reading/reader_header_controller.h"
#include "reading/reading_workspace.h"
#include "settings/settings_pane.h"
#include "storage/app_store.h"
#include "ui/look.h"
#include "ui/placeholder.h"
#include "ui/soft_button.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvora {
namespace {

enum Page { ImportPage, SettingsPage, WorkspacePage, SearchPage, NotesIndex };

QLabel* centred(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return label;
}

} // namespace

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

    // The full-text search opens beside the shelf with the focus in its
    // query, and gives the focus back on closing.
    const auto openFullText = [this] {
        QWidget* focusBefore = QApplication::focusWidget();
        m_state->openSearch();
        render();
        m_searchPane->opened(focusBefore);
    };
    m_shelf = new ShelfPanel(*m_state,
                             ShelfPanel::Hooks{[this] { openUsage(std::nullopt); },
                                               [this] {
                                                   if (m_accountAction) {
                                                       m_accountAction();
                                                   } else {
                                                       showPlaceholder(this, QStringLiteral("账号管理"));
                                                   }
                                               },
                                               [this](const Book& book, bool remove) { manageBook(book, remove); },
                                               openFullText},
                             this);
    m_shelf->bookView()->setDetailsAction([this](const Book& book) { editDetails(book); });
    m_shelf->bookView()->setRecognitionActions([this](const Book& book) { return m_state->recognitionHeld(book); },
                                               [this](const Book& book, bool hold) { m_state->holdRecognition(book, hold); });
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
    m_searchPane = new SearchPane(*m_state, m_mainArea);
    m_searchResults = m_searchPane->results();
    m_mainArea->insertWidget(SearchPage, m_searchPane);
    connect(m_mainArea, &QStackedWidget::currentChanged, m_searchPane, [this](int page) {
        if (page != SearchPage) m_searchPane->closed();
    });
    // Exports of notes ask for a path as exports of answers do.
    m_notesPage = new NotesPage(*m_state,
                                [](QWidget* asking, const QString& suggestedName, const QString& filter) {
                                    const AnswerColumn::SaveFilePicker& picker = AnswerColumn::saveFilePicker();
                                    return picker ? picker(asking, suggestedName, filter) : QString();
                                },
                                m_mainArea);
    m_mainArea->insertWidget(NotesIndex, m_notesPage);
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
    connect(search, &QShortcut::activated, this, openFullText);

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
    const bool paneOpen = s.settingsOpen || s.importOpen || s.searching || s.notesOpen;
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
                                      [this] { showServiceAccount(this, m_state->store.settings); },
                                      [this](bool on) { m_state->setAutoRecognition(on); }};
            m_settingsPane = new SettingsPane(m_state->store, std::move(hooks), m_settingsSlot);
            m_settingsSlot->layout()->addWidget(m_settingsPane);
        } else {
            m_settingsPane->render();
        }
        m_mainArea->setCurrentIndex(SettingsPage);
        return;
    }
    if (s.notesOpen) {
        m_notesPage->render();
        m_mainArea->setCurrentIndex(NotesIndex);
        return;
    }
    if (s.searching) {
        m_searchPane->render();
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
