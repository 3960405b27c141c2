#include "export/reference_list.h"

#include "core/title_marks.h"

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

// Whether a text holds any character of Chinese, Japanese or Korean: an
// ideograph, kana, hangul, bopomofo, or CJK punctuation and full-width forms
// (a title in 《》 counts).
bool holdsCjk(const QString& text)
{
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::script(c)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul:
        case QChar::Script_Bopomofo:
            return true;
        default:
            break;
        }
        if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
    }
    return false;
}

// The standard marks a missing place and publisher in the language of the
// work: Chinese marks for Chinese works, the Latin abbreviations for works in
// Western languages. Only the title and the author say which: a book whose
// title and author hold no CJK character at all is taken as Western (a
// publisher or place alone is too weak a sign, and an empty author says
// nothing).
bool westernWork(const Book& book)
{
    return !holdsCjk(ReferenceList::workTitle(book)) && !holdsCjk(book.details.author);
}

// "出版地: 出版者, 出版年", the missing place or publisher marked in brackets.
QString entryPublication(const Book& book)
{
    const bool western = westernWork(book);
    const QString place = entryDetail(book.details.place);
    const QString publisher = entryDetail(book.details.publisher);
    QString text;
    if (place.isEmpty() && publisher.isEmpty()) {
        text = western ? QStringLiteral("[S.l.: s.n.]") : QStringLiteral("[出版地不详: 出版者不详]");
    } else {
        const QString unknownPlace = western ? QStringLiteral("[S.l.]") : QStringLiteral("[出版地不详]");
        const QString unknownPublisher = western ? QStringLiteral("[s.n.]") : QStringLiteral("[出版者不详]");
        text = (place.isEmpty() ? unknownPlace : place) + QStringLiteral(": ")
               + (publisher.isEmpty() ? unknownPublisher : publisher);
    }
    const QString year = entryDetail(book.details.year);
    if (!year.isEmpty()) text += QStringLiteral(", ") + year;
    return text;
}

} // namespace

int ReferenceList::cite(const Book& book, int page)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].book.id == book.id) {
            if (page > 0) m_entries[i].pages.append(page);
            ++m_entries[i].citations;
            return static_cast<int>(i + 1);
        }
    }
    m_entries.append(Cited{book, page > 0 ? QList<int>{page} : QList<int>{}, 1});
    return static_cast<int>(m_entries.size());
}

QString ReferenceList::mark(int number, int page) const
{
    const QString bracket = QStringLiteral("[%1]").arg(number);
    const bool repeated = number >= 1 && number <= m_entries.size() && m_entries[number - 1].citations > 1;
    return repeated && page > 0 ? bracket + QString::number(page) : bracket;
}

QStringList ReferenceList::entries() const
{
    QStringList out;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Cited& cited = m_entries[i];
        out.append(entry(static_cast<int>(i + 1), cited.book, cited.citations > 1 ? QList<int>{} : cited.pages));
    }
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

QString ReferenceList::workTitle(const Book& book)
{
    const QString own = book.details.workTitle.simplified();
    return own.isEmpty() ? book.title.simplified() : own;
}

QString ReferenceList::entry(int number, const Book& book, QList<int> pages)
{
    QString text = QStringLiteral("[%1] ").arg(number);
    const QString author = entryDetail(book.details.author);
    if (!author.isEmpty()) text += author + QStringLiteral(". ");
    text += bareTitle(workTitle(book)) + QStringLiteral("[M]. ") + entryPublication(book);
    const QString cited = pageText(std::move(pages));
    if (!cited.isEmpty()) text += QStringLiteral(": ") + cited;
    return text + u'.';
}

} // namespace kelvora
