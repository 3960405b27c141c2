#pragma once

#include "storage/book.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora {

// The books an export cites, numbered in the order they are first cited,
// each with the pages cited from it. Entries follow the national standard's
// form for monographs (GB/T 7714—2015):
//   [序号] 主要责任者. 题名[M]. 出版地: 出版者, 出版年: 引文页码.
// A detail that is not known is left out with its punctuation, never made up.
class ReferenceList {
public:
    // Records a citation of `book` (on `page`, or 0 when no page was
    // verified) and answers the book's number, from 1.
    int cite(const Book& book, int page);

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // The entries as plain text lines, "[1] …" first.
    QStringList entries() const;

    // One entry, for a book and the pages cited from it.
    static QString entry(int number, const Book& book, QList<int> pages);
    // Pages ascending and distinct, runs joined as "12-14": "5, 12-14, 77".
    static QString pageText(QList<int> pages);

private:
    struct Cited {
        Book book;
        QList<int> pages;
    };
    QList<Cited> m_entries;
};

} // namespace kelvora
