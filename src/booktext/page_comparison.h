#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kelvora {

// The text of one PDF page in the orders a passage may come in: Poppler's
// physical layout (the lines across the page, as the reader and the shelf
// search show them), its reading order (column after column, block after
// block) and the order of the page's content stream. They differ on tables,
// side-by-side figures, two-column pages and listings with line numbers,
// and the knowledge base's parser may have delivered any of them. `reading`
// and `content` are empty when they are unknown.
struct PdfPageText {
    QString layout;
    QString reading;
    QString content;
};

// One page as a quote is compared with it, everything in comparison form
// (normalize): the page in each of its distinct orders, and each again
// without the running heads and feet (titles, page numbers, copyright lines
// at the top or bottom that the neighbouring pages repeat), which lie
// between the halves of a quote that runs on from one page into the next.
struct ComparablePage {
    QStringList texts;    // the layout order first, then the others that differ from it
    QStringList bodies;   // the same, without running heads and feet
    // The page's text was recognised from its image on this computer, so
    // it may differ from the print in a character here and there.
    bool recognised = false;

    bool contains(const QString& wanted) const;
    // How many of `pieces` the best of the orders holds.
    int score(const QSet<QString>& pieces) const;
};

// The comparable form of `pages` (page number → texts). Running heads and
// feet are told by the neighbours present in the map (up to two pages
// either side, so both sides of a two-sided book are compared with their
// own kind).
QMap<int, ComparablePage> comparablePages(const QMap<int, PdfPageText>& pages);
// The same for a whole book, page 1 first; `reading` and `content` may be
// shorter (or empty) when those orders are not known for every page.
QList<ComparablePage> comparablePages(const QStringList& layout, const QStringList& reading,
                                      const QStringList& content);

// Whether `wanted` (comparison form) runs from the end of `page` on into the
// start of `next`, in any order on either side, with the running feet of
// the one and the running heads of the other left out.
bool runsAcross(const ComparablePage& page, const ComparablePage& next, const QString& wanted);

// A neighbouring page's layout text and how many pages it lies from the
// page in question (−2 … 2).
struct NeighbourPage {
    const QString* layout = nullptr;
    int distance = 0;
};

// The lines at the top and bottom of `layout` (a page's text in layout
// order), in comparison form, that are running heads or feet: a bare page
// number; a line that stands, numbers aside, among the edge lines of a
// neighbour; or a short line holding the page's number, told by the
// neighbours' edge lines holding that number plus or minus their distance.
QStringList runningLines(const QString& layout, const QList<NeighbourPage>& neighbours);

} // namespace kelvora
