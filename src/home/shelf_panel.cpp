/*
 * Builds the home screen's shelf column and redraws it from HomeState. The constructor lays the
 * widgets out once and wires the actions that never change. render() is meant to be called
 * whenever the state may have changed. It sets every state-dependent label, enabled flag and
 * action, then calls renderBooks and renderRecent. The book list and the recent-question list go
 * to ShelfLists, which splits the column's free height between them. renderRecent tells it how
 * many recent entries there are and how high one is. Button actions go either straight to
 * HomeState or out through the Hooks the owner supplied.
 */
#include "home/shelf_panel.h"

#include "home/book_list_model.h"
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/shelf_lists.h"
#include "ui/look.h"
#include "ui/soft_button.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Small caption used for the usage line, the book count and the label at the bottom: 12 px in the
// scheme's variant text colour.
QLabel* smallGrey(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return label;
}

// Flat, link-like button in the primary colour, grey when disabled, with the shared flat-button
// state rules added after its own rules.
QPushButton* textButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: %1; border-radius: 6px; }"
                                         "QPushButton:disabled { color: #9AA29E; }")
                              .arg(look::cssColour(look::scheme().primary))
                          + look::flatButtonStateRules());
    return button;
}

// A recent question on one line, cut with an ellipsis at the width it is
// actually given (the shelf is narrower in a small window).
class RecentEntry : public QPushButton {
public:
    // The shown line is the question with its whitespace simplified to single spaces; the tooltip
    // keeps the question as written.
    RecentEntry(const QString& question, QWidget* parent) : QPushButton(parent), m_line(question.simplified())
    {
        // A horizontal Ignored policy lets the layout give the entry any width, so a long question
        // never widens the shelf; resizeEvent then fits the text to the width it got.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(look::plainToolTip(question));
        // The whole line until the entry has its width: its height then
        // counts a line of text (the shelf fits whole entries by it).
        setText(m_line);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        // Room left for the text: the icon, its gap and the padding of the style sheet.
        const int room = width() - iconSize().width() - 16;
        const QString shown = fontMetrics().elidedText(m_line, Qt::ElideRight, std::max(room, 0));
        // Text is set only when it changes, so a resize that keeps the same elided line does not
        // update the button.
        if (shown != text()) setText(shown);
    }

private:
    QString m_line;
};

// Wraps content in a frameless, vertical-only scroll area whose content follows the area's width.
// Neither fills its background, so the shelf's own background shows through.
QScrollArea* scroller(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

ShelfPanel::ShelfPanel(HomeState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_state(state), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("shelf"));
    setAttribute(Qt::WA_StyledBackground);
    // The panel background is the page colour made 3% darker, with a one-pixel border on the
    // right.
    setStyleSheet(QStringLiteral("#shelf { background: %1; border-right: 1px solid %2; }")
                      .arg(QColor::fromRgba(look::pageColor).darker(103).name(),
                           look::cssColour(look::scheme().outlineVariant)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 18, 16, 12);
    layout->setSpacing(8);

    auto* brand = new QHBoxLayout;
    auto* mark = look::plainLabel(this);
    mark->setPixmap(look::icon(look::glyph::book, QColor::fromRgba(look::seedColor), 22).pixmap(22, 22));
    auto* name = look::plainLabel(QStringLiteral("Kelvora"), this);
    name->setObjectName(QStringLiteral("brand"));
    QFont nameFont = look::bodyFont();
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    brand->addWidget(mark);
    brand->addWidget(name);
    brand->addStretch();
    layout->addLayout(brand);

    m_newReading = new SoftButton(QStringLiteral("开启新的阅读"), look::glyph::add, true, this);
    m_newReading->setObjectName(QStringLiteral("new-reading"));
    m_add = new SoftButton(QStringLiteral("添加书籍"), look::glyph::upload, false, this);
    m_add->setObjectName(QStringLiteral("add-books"));
    m_usage = new SoftButton(QStringLiteral("费用中心"), look::glyph::wallet, false, this);
    m_usage->setObjectName(QStringLiteral("usage"));
    // This action is set once and stays available in every state, unlike the actions render()
    // sets.
    m_usage->setAction([this] {
        if (m_hooks.usage) m_hooks.usage();
    });
    layout->addWidget(m_newReading);
    layout->addWidget(m_add);
    layout->addWidget(m_usage);
    m_usageLine = smallGrey(QString(), this);
    m_usageLine->setObjectName(QStringLiteral("usage-line"));
    m_usageLine->setWordWrap(true);
    layout->addWidget(m_usageLine);

    auto* heading = new QHBoxLayout;
    auto* shelfTitle = look::plainLabel(QStringLiteral("我的书架"), this);
    QFont headingFont = shelfTitle->font();
    headingFont.setWeight(QFont::DemiBold);
    shelfTitle->setFont(headingFont);
    m_count = smallGrey(QString(), this);
    m_count->setObjectName(QStringLiteral("book-count"));
    heading->addWidget(shelfTitle);
    heading->addStretch();
    heading->addWidget(m_count);
    layout->addLayout(heading);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("shelf-search"));
    m_search->setPlaceholderText(QStringLiteral("查找书籍"));
    m_search->addAction(look::icon(look::glyph::search, look::mutedColour(), 16),
                        QLineEdit::LeadingPosition);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 8px; padding: 6px; }"));
    // textEdited fires only on the user's edits, so render() writing the filter back into the
    // field does not call setFilter again.
    connect(m_search, &QLineEdit::textEdited, &m_state, &HomeState::setFilter);
    m_fullText = textButton(QStringLiteral("全文搜索"), QStringLiteral("full-text-search"), this);
    m_fullText->setToolTip(QStringLiteral("在书的全文中查找（Ctrl+Shift+F）"));
    // The same button enters and leaves the search: while searching it leaves directly, otherwise
    // the owner's fullText hook opens it.
    connect(m_fullText, &QPushButton::clicked, this, [this] {
        if (m_state.searching) {
            m_state.leaveSearch();
        } else if (m_hooks.fullText) {
            m_hooks.fullText();
        }
    });
    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(4);
    filterRow->addWidget(m_search, 1);
    filterRow->addWidget(m_fullText);
    layout->addLayout(filterRow);

    auto* selection = new QHBoxLayout;
    m_selectAll = textButton(QStringLiteral("全选"), QStringLiteral("select-all"), this);
    m_clear = textButton(QStringLiteral("清空"), QStringLiteral("clear-selection"), this);
    connect(m_selectAll, &QPushButton::clicked, &m_state, &HomeState::selectAll);
    connect(m_clear, &QPushButton::clicked, &m_state, &HomeState::clearSelection);
    selection->addWidget(m_selectAll);
    selection->addWidget(m_clear);
    selection->addStretch();
    layout->addLayout(selection);

    m_books = new BookListModel(this);
    // The view's row actions: toggle a book's selection, open the book, or pass it to the manage
    // hook with the remove flag.
    m_bookView = new BookShelfView(*m_books,
                                   BookRowActions{[this](const QString& id) { m_state.toggleSelection(id); },
                                                  [this](const Book& book) { m_state.openBook(book); },
                                                  [this](const Book& book, bool remove) {
                                                      if (m_hooks.manage) m_hooks.manage(book, remove);
                                                  }},
                                   this);

    auto* recentTitle = look::plainLabel(QStringLiteral("最近阅读"), this);
    recentTitle->setFont(headingFont);
    // Made without a parent: the scroll area built by scroller() takes it, and ShelfLists then
    // takes the book view, the heading and that scroll area.
    m_recentList = new QWidget;
    m_recentList->setObjectName(QStringLiteral("recent-list"));
    m_recentLayout = new QVBoxLayout(m_recentList);
    m_recentLayout->setContentsMargins(0, 0, 0, 0);
    m_recentLayout->setSpacing(0);
    // The books and the recent questions share the column's free height in whole rows.
    m_lists = new ShelfLists(m_bookView, recentTitle, scroller(m_recentList, this), this);
    layout->addWidget(m_lists, 1);

    // Every book's notes, as a page of the main area like the settings.
    m_notes = new SoftButton(QStringLiteral("全部笔记"), char16_t(0xE873), false, this);   // Material "description"
    m_notes->setObjectName(QStringLiteral("all-notes"));
    layout->addWidget(m_notes);
    m_account = new SoftButton(QStringLiteral("账号管理"), look::glyph::person, false, this);
    m_account->setObjectName(QStringLiteral("account"));
    layout->addWidget(m_account);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().outlineVariant)));
    layout->addWidget(divider);
    auto* bottom = new QHBoxLayout;
    m_settings = new SoftButton(QStringLiteral("阅读设置"), look::glyph::tune, false, this);
    m_settings->setObjectName(QStringLiteral("settings"));
    bottom->addWidget(m_settings);
    bottom->addStretch();
    bottom->addWidget(smallGrey(QStringLiteral("v0.11.0"), this));
    layout->addLayout(bottom);
}

void ShelfPanel::render()
{
    const bool asking = m_state.asking;
    const bool managed = m_state.store.settings.managed();
    // While a question is being asked, this button, the add, account and settings buttons get an
    // empty function as their action. The notes and usage buttons keep theirs.
    m_newReading->setAction(asking ? std::function<void()>() : [this] { m_state.newReading(); });
    m_add->setAction(asking ? std::function<void()>() : [this] { m_state.openImport(); });
    // The number of imports still in progress is shown on the add button and also blocks the
    // account action below.
    const int importing = m_state.imports->pending();
    m_add->setLabel(importing > 0 ? QStringLiteral("添加书籍 · %1 处理中").arg(importing) : QStringLiteral("添加书籍"));
    m_usage->setLabel(managed ? QStringLiteral("账号与用量") : QStringLiteral("费用中心"));
    // With managed settings, the usage button and line describe a centrally configured service
    // instead of showing the ledger's budget notice.
    m_usageLine->setText(managed ? QStringLiteral("服务由提供方统一配置") : m_state.store.ledger.budgetNotice());
    m_count->setText(QStringLiteral("%1 本").arg(m_state.store.books.size()));
    const bool searching = m_state.searching;
    // The field is written only when it differs from the filter, so a render with no change does
    // not reset the cursor while the user types.
    if (m_search->text() != m_state.filter) m_search->setText(m_state.filter);
    // The style is rebuilt on each render: filled with the primary container colour while the
    // search is shown, transparent with primary text otherwise.
    m_fullText->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 4px 6px; border-radius: 6px; color: %1; background: %2; }")
            .arg(look::cssColour(searching ? look::scheme().onPrimaryContainer : look::scheme().primary),
                 searching ? look::cssColour(look::scheme().primaryContainer) : QStringLiteral("transparent"))
        + look::flatButtonStateRules());
    m_selectAll->setEnabled(!asking);
    m_clear->setEnabled(!asking);
    // Signing out or switching user closes the profile under the imports:
    // not while files are being added or tasks are still under way.
    const bool importBusy = m_state.importOpen || m_state.imports->adding() || importing > 0;
    m_account->setAction(asking || importBusy ? std::function<void()>() : [this] {
        if (m_hooks.account) m_hooks.account();
    });
    m_settings->setAction(asking ? std::function<void()>() : [this] { m_state.toggleSettings(); });
    m_notes->setAction([this] { m_state.toggleNotes(); });
    renderBooks();
    renderRecent();
}

void ShelfPanel::renderBooks()
{
    m_books->show(m_state.shownBooks(), m_state.selected, m_state.asking);
    m_books->showStatus(m_state.bookStatusLines());
    // Three cases: an empty shelf asks for a first book, a filter with no matching rows names the
    // filter, and otherwise the empty text is cleared.
    m_bookView->setEmptyText(m_state.store.books.isEmpty() ? QStringLiteral("书架上还没有书。\n点“添加书籍”，把第一本书放上书架。")
                             : m_books->rowCount() == 0    ? QStringLiteral("没有书名含有“%1”的书。\n换个词查找，或清空查找框。").arg(m_state.filter)
                                                           : QString());
}

void ShelfPanel::renderRecent()
{
    const QList<Turn>& history = m_state.store.history;
    // The key covers the asking state and the operation and question of the first 20 turns. The
    // separator after each turn keeps "ab"+"c" apart from "a"+"bc". An unchanged key leaves the
    // entries as they are.
    QString key = m_state.asking ? QStringLiteral("asking|") : QStringLiteral("idle|");
    for (qsizetype i = 0; i < history.size() && i < 20; ++i) key += history[i].costOperation + history[i].question + u'\x1f';
    if (key == m_recentKey) return;
    m_recentKey = key;
    // All old entries and the trailing stretch are deleted before the rebuild.
    while (QLayoutItem* item = m_recentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int entryHeight = 0;
    for (qsizetype i = 0; i < history.size() && i < 20; ++i) {
        const Turn turn = history[i];
        auto* entry = new RecentEntry(turn.question, m_recentList);
        entry->setObjectName(QStringLiteral("recent-%1").arg(i));
        entry->setIcon(look::icon(look::glyph::speechBubble, look::mutedColour(), 16));
        entry->setFlat(true);
        entry->setCursor(Qt::PointingHandCursor);
        // Entries are disabled while asking; asking is part of the key, so a change in it rebuilds
        // them.
        entry->setEnabled(!m_state.asking);
        entry->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 5px 2px; border-radius: 6px; }")
                             + look::flatButtonStateRules());
        // The entry opens the turn as stored at the moment of the click: a
        // rename rewrites stored turns without changing this list's key.
        connect(entry, &QPushButton::clicked, this,
                [this, i, question = turn.question, operation = turn.costOperation, date = turn.date] {
                    const QList<Turn>& now = m_state.store.history;
                    auto same = [&](const Turn& t) {
                        return t.question == question && t.costOperation == operation && t.date == date;
                    };
                    // The stored index is tried first. If the turn there no longer matches the
                    // captured question, operation and date, the whole history is searched for the
                    // first turn that does. If none matches, the click does nothing.
                    if (i < now.size() && same(now[i])) {
                        m_state.openRecent(now[i]);
                        return;
                    }
                    for (const Turn& t : now) {
                        if (same(t)) {
                            m_state.openRecent(t);
                            return;
                        }
                    }
                });
        m_recentLayout->addWidget(entry);
        // Its height as drawn: the style sheet's padding counts.
        entry->ensurePolished();
        // Every entry has the same style, so the last one's height stands for all. With no history
        // it stays 0, and ShelfLists raises it to 1.
        entryHeight = entry->sizeHint().height();
    }
    m_recentLayout->addStretch();
    // The count matches the entries built: at most 20.
    m_lists->setRecentRows(static_cast<int>(std::min<qsizetype>(history.size(), 20)), entryHeight);
}

} // namespace kelvora
