/*
 * Builds a header of query field and close button above the results view, and moves the focus
 * between the query field, the found pages and whatever held it before the search opened. Typing
 * pushes the query into the shared state. Enter or Down moves into the hit list when the shown
 * results match the typed text and the current selection; otherwise Enter asks the state to search
 * again and sets m_enterWhenFound, which render honours once results arrive. opened and closed
 * bracket a visit: the first opened records the earlier focus and the count of opened hits, and
 * closed restores that focus only if no hit was opened meanwhile.
 */
#include "home/search_pane.h"

#include "home/home_state.h"
#include "home/search_hit_list.h"
#include "home/search_results_view.h"
#include "ui/look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora {

SearchPane::SearchPane(HomeState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("search-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(28, 16, 28, 0);
    headerLayout->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_query = new QLineEdit(header);
    m_query->setObjectName(QStringLiteral("full-text-query"));
    m_query->setPlaceholderText(QStringLiteral("全文搜索：输入词句"));
    m_query->setClearButtonEnabled(true);
    m_query->addAction(look::icon(look::glyph::search, look::mutedColour(), 18), QLineEdit::LeadingPosition);
    m_query->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 10px; padding: 7px 8px; }"));
    QFont queryFont = look::bodyFont();
    queryFont.setPixelSize(15);
    m_query->setFont(queryFont);
    // The filter catches Down in the field; see eventFilter.
    m_query->installEventFilter(this);
    // textEdited fires only on the user's own edits, not on the setText in render, so syncing from
    // the state does not feed back; any edit cancels a pending Enter.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_enterWhenFound = false;
        m_state.setSearchQuery(text);
    });
    connect(m_query, &QLineEdit::returnPressed, this, &SearchPane::runQuery);
    // Words, not a cross: the field's own clear button is a cross beside it.
    m_close = new QPushButton(QStringLiteral("返回书架"), header);
    m_close->setObjectName(QStringLiteral("close-search"));
    m_close->setFlat(true);
    // Tab focus only: clicking the button does not pull the keyboard away from the query or the
    // list.
    m_close->setFocusPolicy(Qt::TabFocus);
    m_close->setToolTip(QStringLiteral("关闭全文搜索（Esc）"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 6px 10px; border-radius: 8px; color: %1; }")
                               .arg(look::cssColour(look::scheme().primary))
                           + look::flatButtonStateRules());
    connect(m_close, &QPushButton::clicked, &m_state, &HomeState::leaveSearch);
    row->addWidget(m_query, 1);
    row->addWidget(m_close);
    headerLayout->addLayout(row);
    m_note = look::plainLabel(QStringLiteral("书架上选择的书已改变，按回车在这些书中重新查找。"), header);
    m_note->setObjectName(QStringLiteral("search-scope-note"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().tertiary)));
    m_note->hide();
    headerLayout->addWidget(m_note);
    layout->addWidget(header);

    m_results = new SearchResultsView(state, this);
    layout->addWidget(m_results, 1);
    // Up on the first found page returns to the query field.
    m_results->hitList()->setLeaveUp([this] { m_query->setFocus(Qt::OtherFocusReason); });
}

void SearchPane::render()
{
    // Set only on a difference, because setText moves the cursor to the end and would disturb
    // typing mid-line.
    if (m_query->text() != m_state.searchQuery) m_query->setText(m_state.searchQuery);
    m_results->render();
    // Results are compared with the trimmed query, so "  tea " matches results found for "tea".
    const bool found = m_state.searchResults && m_state.searchResults->query == m_state.searchQuery.trimmed();
    m_note->setVisible(found && selectionMoved());
    // Enter came before the results: they take the focus once they are in.
    if (m_enterWhenFound && foundAsTyped()) {
        m_enterWhenFound = false;
        // If the focus left the query while waiting, the pending Enter is dropped without moving
        // it.
        if (m_query->hasFocus()) enterHits();
    }
}

void SearchPane::opened(QWidget* focusBefore)
{
    if (!m_open) {
        m_open = true;
        // Only the first opening records; reopening after settings keeps the original. The pane
        // and its descendants are excluded so the focus is never restored into the closing search.
        m_focusBefore = focusBefore && focusBefore != this && !isAncestorOf(focusBefore) ? focusBefore : nullptr;
        // This snapshot lets closed tell whether a page was handed to the reader in between.
        m_hitsOpenedBefore = m_state.hitsOpened;
    }
    focusQuery();
}

void SearchPane::closed()
{
    // Settings or an import shown over an open search: it comes back after them.
    if (!m_open || m_state.searching) return;
    m_open = false;
    m_enterWhenFound = false;
    // A changed count means a hit was opened, so the focus stays where the reader now is.
    if (m_state.hitsOpened != m_hitsOpenedBefore) return;
    QWidget* before = m_focusBefore.data();
    // The old widget gets the focus back only if it is still visible and enabled.
    if (before && before->isVisible() && before->isEnabled()) before->setFocus(Qt::OtherFocusReason);
}

void SearchPane::focusQuery()
{
    m_query->setFocus(Qt::ShortcutFocusReason);
    // Selecting all lets new typing replace the last query.
    m_query->selectAll();
}

bool SearchPane::eventFilter(QObject* watched, QEvent* event)
{
    // Down from the query into the found pages, as in a list of suggestions.
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // When enterHits fails (no rows or a hidden list), false lets the field handle Down as
        // usual.
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && foundAsTyped()) return enterHits();
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPane::runQuery()
{
    m_enterWhenFound = false;
    const QString text = m_query->text();
    // A whitespace-only query does nothing, and any pending Enter was already cleared above.
    if (text.trimmed().isEmpty()) return;
    if (foundAsTyped()) {
        enterHits();
        return;
    }
    // Not found yet, or found in other books than those selected now: search
    // again, and go to the first page once it is found.
    m_enterWhenFound = true;
    m_state.setSearchQuery(text);
}

bool SearchPane::enterHits()
{
    SearchHitList* list = m_results->hitList();
    if (list->rowCount() == 0 || !list->isVisibleTo(this)) return false;
    // Row 0 is made current before the focus moves, so the focus-in scroll and mark land on the
    // first page.
    list->setCurrentRow(0);
    list->setFocus(Qt::OtherFocusReason);
    return true;
}

bool SearchPane::foundAsTyped() const
{
    const QString text = m_query->text();
    // The state's query must equal the text exactly, but the results only its trimmed form: after
    // typing "tea " the results for "tea" still count, and Enter does not search again.
    return m_state.searchQuery == text && m_state.searchResults && m_state.searchResults->query == text.trimmed()
           && !selectionMoved();
}

bool SearchPane::selectionMoved() const
{
    // Two selections that booksSearched maps to the same books count as unchanged.
    return m_state.booksSearched(m_state.selected) != m_state.booksSearched(m_state.searchResultsSelection);
}

} // namespace kelvora
