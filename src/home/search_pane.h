#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvora {

class HomeState;
class SearchResultsView;

// The shelf's full-text search in the main area: its own query field above
// the results, so the shelf beside it (its title filter, its selection, where
// it is scrolled) stays as the user left it. Enter runs the query and moves
// into the found pages; Escape closes the search and the focus goes back to
// where it was when the search opened.
class SearchPane : public QWidget {
    Q_OBJECT

public:
    explicit SearchPane(HomeState& state, QWidget* parent = nullptr);
    void render();

    QLineEdit* queryField() const { return m_query; }
    SearchResultsView* results() const { return m_results; }

    // The search was opened by the user with the focus on `focusBefore`: the
    // query takes the focus.
    void opened(QWidget* focusBefore);
    // The main area shows another page: unless the search handed a page to
    // the reader, the focus goes back to where it was.
    void closed();
    void focusQuery();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runQuery();          // Enter in the query
    bool enterHits();         // the first found page takes the focus
    bool foundAsTyped() const;   // the shown results are of the query as typed, in the books selected now
    bool selectionMoved() const; // the shelf's selection changed since the shown results were found

    HomeState& m_state;
    QLineEdit* m_query;
    QPushButton* m_close;
    QLabel* m_note;
    SearchResultsView* m_results;
    bool m_enterWhenFound = false;
    bool m_open = false;
    QPointer<QWidget> m_focusBefore;
    int m_hitsOpenedBefore = 0;
};

} // namespace kelvora
