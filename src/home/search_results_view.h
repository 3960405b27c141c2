#pragma once

#include <QList>
#include <QWidget>

#include <utility>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kelvora {

class HomeState;
class SearchHitList;

// The results of the shelf's full-text search, under the search pane's query
// field: how many and how long (and how many books are
// still being indexed), then the pages grouped by book, each with its page
// number, a snippet with the match marked and, for a match in the other
// character form, which form the page has. A click, or Enter on the page the
// keyboard came to in the list (SearchHitList), opens the reader there.
class SearchResultsView : public QWidget {
    Q_OBJECT

public:
    explicit SearchResultsView(HomeState& state, QWidget* parent = nullptr);
    void render();
    SearchHitList* hitList() const { return m_list; }

    // The snippet as shown: escaped, the marked characters in the marker colour.
    static QString snippetHtml(const QString& text, const QList<std::pair<qsizetype, qsizetype>>& marks, bool cutBefore,
                               bool cutAfter);

private:
    void rebuild();

    HomeState& m_state;
    QLabel* m_summary;
    QLabel* m_pending;   // books still being indexed
    QScrollArea* m_scroller;
    SearchHitList* m_list;
    QVBoxLayout* m_listLayout;
    QLabel* m_empty;
    QString m_shownKey;
};

} // namespace kelvora
