// The reader in the home screen's workspace: a fresh one for each book, and
// the bar over it that steps through the shelf's search hits.
#include "home/library_home.h"

#include "core/timer_source.h"
#include "home/home_state.h"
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

} // namespace kelvora
