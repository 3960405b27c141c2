#include "export/reference_list.h"

#include <algorithm>

namespace kelvora {
namespace {

// A detail as it goes into an entry: its own closing full stop dropped, since
// the entry's punctuation follows it ("Smith J." would end in "..").
QString entryDetail(const QString& text)
{
    QString out = text.simplified();
    while (out.endsWith(u'.')) out.chop(1);
    return out.trimmed();
}

} // namespace

int ReferenceList::cite(const Book& book, int page)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].book.id == book.id) {
            if (page > 0) m_entries[i].pages.append(page);
            return static_cast<int>(i + 1);
        }
    }
    m_entries.append(Cited{book, page > 0 ? QList<int>{page} : QList<int>{}});
    return static_cast<int>(m_entries.size());
}

QStringList ReferenceList::entries() const
{
    QStringList out;
    for (qsizetype i = 0; i < m_entries.size(); ++i) out.append(entry(static_cast<int>(i + 1), m_entries[i].book, m_entries[i].pages));
    return out;
}

QString ReferenceList::pageText(QList<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    QStringList runs;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype end = i;
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1) ++end;
        runs.append(end == i ? QString::number(pages[i]) : QStringLiteral("%1-%2").arg(pages[i]).arg(pages[end]));
        i = end + 1;
    }
    return runs.join(QStringLiteral(", "));
}

QString ReferenceList::entry(int number, const Book& book, QList<int> pages)
{
    QString text = QStringLiteral("[%1] ").arg(number);
    const QString author = entryDetail(book.details.author);
    if (!author.isEmpty()) text += author + QStringLiteral(". ");
    text += book.title.simplified() + QStringLiteral("[M]");

    // 出版地: 出版者, 出版年 — each part only when known.
    const QString place = entryDetail(book.details.place);
    const QString publisher = entryDetail(book.details.publisher);
    const QString year = entryDetail(book.details.year);
    QString publication = place;
    if (!publisher.isEmpty()) publication += (publication.isEmpty() ? QString() : QStringLiteral(": ")) + publisher;
    if (!year.isEmpty()) publication += (publication.isEmpty() ? QString() : QStringLiteral(", ")) + year;
    if (!publication.isEmpty()) text += QStringLiteral(". ") + publication;

    const QString cited = pageText(std::move(pages));
    if (!cited.isEmpty()) text += QStringLiteral(": ") + cited;
    return text + u'.';
}

} // namespace kelvora
