// The reader in the home screen's workspace: a fresh one for each book, and
// the bar over it that steps through the shelf's search hits.
#include "home/library_home.h"

#include "core/timer_source.h"
#include "home/home_state.h"
#include "home/search_hit_steps.h"
#include "reading/book_reader.h"
#include "reading/reader_header_controller.h"
#include "storage/app_store.h"
#include "ui/look.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace kelvora {

// The reader is rebuilt only when the identity string changes. Re-rendering while the same book is
// open keeps the existing reader and where it stands.
void LibraryHome::renderReader()
{
    const HomeState& s = *m_state;
    // With no book open, the identity is empty. Closing a book therefore always differs from the
    // last "reading-<id>" and deletes its reader.
    const QString identity = s.readingBook ? QStringLiteral("reading-") + s.readingBook->id : QString();
    if (identity != m_readerIdentity) {
        // Another book gets a fresh reader; the old one saves as it goes.
        delete m_reader;
        m_reader = nullptr;
        m_readerIdentity = identity;
        if (s.readingBook) {
            // The reader gets a copy of the book carrying the path from `pathFor`, not the path
            // stored on the shelf entry.
            const Book book = s.readingBook->withPath(s.pathFor(*s.readingBook));
            // The reader's close request goes back through the state's `closeReader`; the reader
            // is a child of the slot and is laid out there.
            m_reader = new BookReader(book, s.store.memory, *m_readerHeader, [this] { m_state->closeReader(); },
                                      TimerSource::system(), m_readerSlot);
            m_reader->setObjectName(identity);
            m_readerSlot->layout()->addWidget(m_reader);
        }
    }
    // The placeholder text is shown exactly while there is no reader.
    m_readerText->setVisible(m_reader == nullptr);
    // An opened search result: its page, every occurrence on it highlighted,
    // the one stepped to set apart.
    if (m_reader && s.readerResults && s.hitsOpened != m_hitsShown && s.readerHit >= 0
        && s.readerHit < s.readerResults->hits.size()) {
        // Recording the `hitsOpened` counter means the page jump and highlighting run once for
        // each opening. A later render with the same counter does not move the reader again. The
        // bounds check above keeps `readerHit` a valid index.
        m_hitsShown = s.hitsOpened;
        const SearchHit& hit = s.readerResults->hits[s.readerHit];
        // The reader gets the hit's page, the query and which occurrence to set apart.
        m_reader->showOccurrences(hit.page, s.readerResults->query, s.readerOccurrence);
    }
    // The hits bar is refreshed on every call, even when the reader was kept.
    renderHitsBar();
}

// The bar starts hidden and keeps its text label and step buttons in members; `renderHitsBar`
// decides when it is visible and what it says.
QWidget* LibraryHome::buildHitsBar(QWidget* parent)
{
    auto* bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("search-hits-bar"));
    // The rule selects the frame by its object name, so the background and border do not pass to
    // the labels and buttons inside it.
    bar->setStyleSheet(QStringLiteral("#search-hits-bar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(look::cssColour(look::scheme().secondaryContainer),
                                look::cssColour(look::scheme().outlineVariant)));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 4, 12, 4);
    m_hitsText = look::plainLabel(bar);
    m_hitsText->setObjectName(QStringLiteral("search-hits-text"));
    // Builds the three flat buttons alike. The disabled colour matters because `renderHitsBar`
    // disables a step button when there is nothing further that way.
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
    // The buttons only ask the state to step; the bar and reader show the result on the next
    // render.
    connect(m_previousHit, &QPushButton::clicked, this, [this] { m_state->stepHit(-1); });
    connect(m_nextHit, &QPushButton::clicked, this, [this] { m_state->stepHit(1); });
    // Using the state object as receiver ties this connection to the state's lifetime.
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
    // These are the same conditions the reader checks before jumping to a hit, without the "newly
    // opened" counter. A stale or out-of-range `readerHit` hides the bar.
    const bool shown = m_reader && s.readerResults && s.readerHit >= 0 && s.readerHit < s.readerResults->hits.size();
    m_hitsBar->setVisible(shown);
    if (!shown) return;
    const SearchHit& hit = s.readerResults->hits[s.readerHit];
    // Occurrences of the query, counted in the book open: where the reader
    // stands among them, then how many there are on how many pages.
    const HitSteps steps(s.readerResults->hits);
    const HitStop here{s.readerHit, s.readerOccurrence};
    const HitSteps::Place place = steps.placeOf(here);
    QString text = QStringLiteral("“%1” ").arg(s.readerResults->query.trimmed());
    // A position of 0 means the current stop has no place among the counted occurrences, so only
    // the totals are shown. For position 3 of 12 occurrences on 5 pages, at page 40, the text
    // reads "“q” 第 3 / 12 处 · 共 5 页 12 处 · 第 40 页".
    if (place.position > 0) text += QStringLiteral("第 %1 / %2 处 · ").arg(place.position).arg(place.occurrences);
    text += QStringLiteral("共 %1 页 %2 处 · 第 %3 页").arg(place.pages).arg(place.occurrences).arg(hit.page);
    m_hitsText->setText(text);
    // Each direction is enabled only if stepping from here yields a stop, so "上一处" is off at the
    // first occurrence and "下一处" at the last.
    m_previousHit->setEnabled(steps.step(here, -1).has_value());
    m_nextHit->setEnabled(steps.step(here, 1).has_value());
}

} // namespace kelvora
