#pragma once

#include "storage/book.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora {

// The books an export cites, numbered in the order they are first cited
// (the numeric system of GB/T 7714—2015), each entry in the standard's form
// for monographs:
//   [序号] 主要责任者. 题名[M]. 出版地: 出版者, 出版年: 引文页码.
// A work cited once names its page in its entry. A work cited more than once
// keeps its one number, each citation in the text carries its own page after
// the number ("[1]25") and the entry names no pages.
class ReferenceList {
public:
    // Records a citation of `book` (on `page`, or 0 when no page was
    // verified) and answers the book's number, from 1.
    int cite(const Book& book, int page);

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // The entries as plain text lines, "[1] …" first.
    QStringList entries() const;

    // The mark in the text of a citation of work `number` on `page` (0: no
    // verified page), once every citation is recorded: "[1]", or "[1]25" for a
    // work cited more than once.
    QString mark(int number, int page) const;

    // One entry, for a book and the pages cited from it. What is not known is
    // marked or left out as the standard asks:
    // - no author: the entry opens with the title (the numeric system's
    //   allowance), never "佚名";
    // - no place or publisher: "[出版地不详]", "[出版者不详]", both at once
    //   "[出版地不详: 出版者不详]"; "[S.l.]", "[s.n.]", "[S.l.: s.n.]" for a
    //   work in a Western language;
    // - no year: left out. A year the user knows only roughly is written by
    //   them as the standard's estimate, "[1959]", and kept as written; none
    //   is ever made up.
    static QString entry(int number, const Book& book, QList<int> pages);
    // The title a citation of `book` names: the work's own title from its
    // details when one is known, else the title on the shelf.
    static QString workTitle(const Book& book);
    // Pages ascending and distinct, runs joined as "12-14": "5, 12-14, 77".
    static QString pageText(QList<int> pages);

private:
    struct Cited {
        Book book;
        QList<int> pages;
        int citations = 0;
    };
    QList<Cited> m_entries;
};

} // namespace kelvora
