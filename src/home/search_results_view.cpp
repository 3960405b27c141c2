/*
 * Shows the outcome of the shelf's full-text search held in HomeState: a summary line, a note on
 * books still being indexed, an empty-state text, and a scrolling list of hit rows grouped by
 * book. render() can be called whenever the state may have changed. It updates the labels each
 * time but rebuilds the rows only when a key made from the current results changes. rebuild()
 * hands the finished rows to SearchHitList. A click on a HitRow or a keyboard choice in that list
 * both end in HomeState::openHit with the hit's index. snippetHtml turns a hit's snippet and its
 * mark ranges into escaped rich text.
 */
#include "home/search_results_view.h"

#include "core/text_rules.h"
#include "home/home_state.h"
#include "home/search_hit_list.h"
#include "reading/pdf_view.h"
#include "booktext/search_character_forms.h"
#include "storage/app_store.h"
#include "ui/look.h"

#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace kelvora {
namespace {

// One found page: the whole row takes the click.
class HitRow : public QFrame {
public:
    HitRow(std::function<void()> open, QWidget* parent) : QFrame(parent), m_open(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Opens only when the left button is released inside the row, so pressing and then
        // dragging off the row cancels the open; the base handler still runs afterwards.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_open();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_open;
};

// Grey text style shared by the summary, pending, empty and count labels, built from the current
// scheme on each call.
QString greyCss() { return QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)); }

// A page found with traditional and simplified characters folded together
// says which form it is written in.
QString otherFormNote(const SearchHit& hit)
{
    // Only hits flagged as found in the other character form get a note; which of the two notes is
    // shown depends on searchForms::mayChange for the matched text.
    if (!hit.otherForm) return {};
    return searchForms::mayChange(hit.matched) ? QStringLiteral("（繁体写法）") : QStringLiteral("（简体写法）");
}

} // namespace

QString SearchResultsView::snippetHtml(const QString& text, const QList<std::pair<qsizetype, qsizetype>>& marks,
                                       bool cutBefore, bool cutAfter)
{
    const QColor marker = PdfView::markerColour();
    // The marked characters get the reader's marker colour at 0.55 alpha as their background.
    const QString open = QStringLiteral("<span style=\"background-color: rgba(%1, %2, %3, 0.55);\">")
                             .arg(marker.red())
                             .arg(marker.green())
                             .arg(marker.blue());
    // Marks must be sorted by start, must not overlap and must lie inside text. The loop copies
    // the unmarked gap before each mark, then the marked part, and moves at past it. For text
    // "abcdef" with marks (1,2) and (4,1) the pieces are "a", marked "bc", "d", marked "e", "f".
    QString html = cutBefore ? QStringLiteral("…") : QString();
    qsizetype at = 0;
    for (const auto& [start, length] : marks) {
        // Each piece goes through displayText before it is escaped, so characters in the book can
        // never become markup; the offsets in marks index the raw text, not the displayed one.
        html += displayText(text.mid(at, start - at)).toHtmlEscaped();
        html += open + displayText(text.mid(start, length)).toHtmlEscaped() + QStringLiteral("</span>");
        at = start + length;
    }
    html += displayText(text.mid(at)).toHtmlEscaped();
    if (cutAfter) html += QStringLiteral("…");
    return html;
}

SearchResultsView::SearchResultsView(HomeState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("search-results"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 12);
    layout->setSpacing(10);
    m_summary = look::plainLabel(this);
    m_summary->setObjectName(QStringLiteral("search-summary"));
    m_summary->setStyleSheet(greyCss());
    layout->addWidget(m_summary);
    m_pending = look::plainLabel(this);
    m_pending->setObjectName(QStringLiteral("search-pending"));
    m_pending->setStyleSheet(greyCss());
    m_pending->hide();
    layout->addWidget(m_pending);
    m_empty = look::plainLabel(this);
    m_empty->setObjectName(QStringLiteral("search-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(greyCss());
    layout->addWidget(m_empty, 1);
    // The list is created without a parent; setWidget on the scroll area below takes it over. Its
    // callback opens a hit by its index into searchResults->hits.
    m_list = new SearchHitList([this](qsizetype hit) { m_state.openHit(hit); });
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 8, 0);
    m_listLayout->setSpacing(2);
    m_scroller = new QScrollArea(this);
    m_scroller->setWidget(m_list);
    m_scroller->setWidgetResizable(true);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setFocusPolicy(Qt::NoFocus);   // the list inside takes the keyboard
    m_list->setAutoFillBackground(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroller, 1);
}

void SearchResultsView::render()
{
    const HomeState& s = m_state;
    const QString query = s.searchQuery.trimmed();
    const std::optional<SearchResults>& results = s.searchResults;
    // Results whose query differs from the trimmed field are stale and treated as absent: no hits
    // and no pending count.
    const bool current = results && results->query == query;
    // The books the shown results were found in; before they come, those searched now.
    const QStringList books = s.booksSearched(current ? s.searchResultsSelection : s.selected);
    const QString scope = books.size() == s.store.books.size() ? QStringLiteral("全部 %1 本书").arg(books.size())
                                                               : QStringLiteral("所选 %1 本书").arg(books.size());
    if (query.isEmpty()) {
        m_summary->setText(QStringLiteral("在%1的全文中查找").arg(scope));
        m_empty->setText(QStringLiteral("输入要找的词句，找到的页面按书列出。\n回车转到第一处，↑↓ 逐处挑选，再按回车打开；Esc 返回书架。"));
    } else if (!current) {
        m_summary->setText(QStringLiteral("正在%1中查找“%2”…").arg(scope, query));
        m_empty->setText(QString());
    } else {
        // When the results are capped, the count reads as that many or more.
        const QString count = results->capped ? QStringLiteral("%1 处以上").arg(results->hits.size())
                                              : QStringLiteral("%1 处").arg(results->hits.size());
        m_summary->setText(QStringLiteral("在%1中找到 %2 · 用时 %3 毫秒")
                               .arg(scope, count, QString::number(results->millis, 'f', results->millis < 10 ? 1 : 0)));
        m_empty->setText(results->hits.isEmpty() ? QStringLiteral("没有找到“%1”。\n换个说法，或在书架上选择更多书。").arg(query)
                                                 : QString());
    }
    // Books not yet in the index: the results are not complete without them.
    const int pending = current ? results->pending : 0;
    m_pending->setText(pending > 0 ? QStringLiteral("另有 %1 本书正在建立索引").arg(pending) : QString());
    m_pending->setVisible(pending > 0);
    const bool shown = current && !results->hits.isEmpty();
    m_empty->setVisible(!shown);
    m_scroller->setVisible(shown);
    // The key names what the list shows: query, hit count and time. Renders that leave it
    // unchanged skip the rebuild. An empty key means no list, and changing to it clears the rows.
    const QString key = shown ? results->query + u'|' + QString::number(results->hits.size()) + u'|'
                                    + QString::number(results->millis)
                              : QString();
    if (key == m_shownKey) return;
    m_shownKey = key;
    rebuild();
}

void SearchResultsView::rebuild()
{
    // The hit list drops its rows before the widgets they point to are deleted below.
    m_list->setRows({});
    // Every layout item is removed, the trailing stretch included; for a spacer item widget() is
    // null and the delete does nothing.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A non-empty key is only set when searchResults holds current results, so the dereference
    // below holds.
    if (m_shownKey.isEmpty()) return;
    const SearchResults& results = *m_state.searchResults;
    // Grouped by book, the books in the order their first page came.
    QStringList order;
    QHash<QString, QList<qsizetype>> byBook;
    for (qsizetype i = 0; i < results.hits.size(); ++i) {
        const QString& key = results.hits[i].key;
        // Example: hits with keys A, B, A give the order A, B, with A holding indices 0 and 2 and
        // B index 1. The rows follow book order while each keeps its index into hits.
        if (!byBook.contains(key)) order.append(key);
        byBook[key].append(i);
    }
    QFont titleFont = look::bodyFont();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPixelSize(15);
    QList<SearchHitList::Row> rows;
    for (const QString& key : order) {
        const std::optional<Book> book = m_state.bookForKey(key);
        auto* heading = new QWidget(m_list);
        auto* headingRow = new QHBoxLayout(heading);
        headingRow->setContentsMargins(0, 12, 0, 4);
        // A key with no matching book still gets a heading, with an empty title.
        auto* title = look::plainLabel(book ? book->title : QString(), heading);
        title->setFont(titleFont);
        auto* count = look::plainLabel(QStringLiteral("%1 处").arg(byBook[key].size()), heading);
        count->setStyleSheet(greyCss());
        headingRow->addWidget(title);
        headingRow->addWidget(count);
        headingRow->addStretch();
        m_listLayout->addWidget(heading);
        for (const qsizetype i : byBook[key]) {
            const SearchHit& hit = results.hits[i];
            auto* row = new HitRow([this, i] { m_state.openHit(i); }, m_list);
            row->setObjectName(QStringLiteral("hit-%1").arg(i));
            // The style sheet selects the row by its own object name, so the rounded hover
            // background applies to the row frame and not to the labels inside it.
            row->setStyleSheet(QStringLiteral("#hit-%1 { border-radius: 8px; } #hit-%1:hover { background: %2; }")
                                   .arg(i)
                                   .arg(look::hoverLayerColour()));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(8, 6, 8, 6);
            line->setSpacing(12);
            auto* page = look::plainLabel(QStringLiteral("第 %1 页").arg(hit.page), row);
            page->setObjectName(QStringLiteral("hit-page"));
            page->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().primary)));
            // Fixed to the width of a four-digit page label, so every row's snippet starts at the
            // same x.
            page->setFixedWidth(page->fontMetrics().horizontalAdvance(QStringLiteral("第 0000 页")));
            page->setAlignment(Qt::AlignRight | Qt::AlignTop);
            auto* snippet = new QLabel(row);
            snippet->setObjectName(QStringLiteral("hit-snippet"));
            snippet->setTextFormat(Qt::RichText);
            snippet->setWordWrap(true);
            QList<std::pair<qsizetype, qsizetype>> marks;
            for (const searchText::Range& r : hit.snippet.marks) marks.append({r.start, r.length});
            snippet->setText(snippetHtml(hit.snippet.text, marks, hit.snippet.cutBefore, hit.snippet.cutAfter));
            // The unformatted snippet text is kept on the label as a property beside the rich
            // text.
            snippet->setProperty("plainText", hit.snippet.text);
            // The labels let mouse events through, so the HitRow under them gets the click.
            snippet->setAttribute(Qt::WA_TransparentForMouseEvents);
            page->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(page, 0, Qt::AlignTop);
            line->addWidget(snippet, 1);
            if (const QString note = otherFormNote(hit); !note.isEmpty()) {
                auto* form = look::plainLabel(note, row);
                form->setObjectName(QStringLiteral("hit-form"));
                form->setStyleSheet(greyCss());
                form->setAttribute(Qt::WA_TransparentForMouseEvents);
                line->addWidget(form, 0, Qt::AlignTop);
            }
            m_listLayout->addWidget(row);
            rows.append({row, i, key + u'|' + QString::number(hit.page)});
        }
    }
    // The stretch keeps the rows at the top when they do not fill the viewport.
    m_listLayout->addStretch();
    m_list->setRows(std::move(rows));
}

} // namespace kelvora
