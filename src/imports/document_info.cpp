#include "imports/document_info.h"

#include <QRegularExpression>
#include <QSet>

namespace kelvora::documentInfo {
namespace {

// Too long a value is kept as its first 200 characters, not refused.
constexpr qsizetype longestInfoDetail = 200;

// Words that name a program, never a person: typesetting engines and their
// packages, PDF producers, office suites.
const QSet<QString>& toolWords()
{
    static const QSet<QString> words{
        QStringLiteral("tex"),        QStringLiteral("latex"),     QStringLiteral("pdftex"),    QStringLiteral("pdflatex"),
        QStringLiteral("xetex"),      QStringLiteral("xelatex"),   QStringLiteral("luatex"),    QStringLiteral("lualatex"),
        QStringLiteral("context"),    QStringLiteral("hyperref"),  QStringLiteral("dvipdfm"),   QStringLiteral("dvipdfmx"),
        QStringLiteral("xdvipdfmx"),  QStringLiteral("dvips"),     QStringLiteral("ghostscript"), QStringLiteral("acrobat"),
        QStringLiteral("distiller"),  QStringLiteral("adobe"),     QStringLiteral("microsoft"), QStringLiteral("word"),
        QStringLiteral("openoffice"), QStringLiteral("libreoffice"), QStringLiteral("wps"),     QStringLiteral("windows"),
        QStringLiteral("pdf"),
    };
    return words;
}

// Whole texts that stand in for a missing name or title.
const QSet<QString>& standIns()
{
    static const QSet<QString> texts{
        QStringLiteral("administrator"), QStringLiteral("admin"),    QStringLiteral("user"),     QStringLiteral("owner"),
        QStringLiteral("unknown"),       QStringLiteral("anonymous"), QStringLiteral("author"), QStringLiteral("title"),
        QStringLiteral("untitled"),      QStringLiteral("document"), QStringLiteral("用户"),     QStringLiteral("作者"),
        QStringLiteral("未知"),          QStringLiteral("佚名"),     QStringLiteral("匿名"),     QStringLiteral("无标题"),
        QStringLiteral("标题"),          QStringLiteral("文档"),
    };
    return texts;
}

QString infoText(const QString& text) { return text.simplified().left(longestInfoDetail); }

bool holdsLetter(const QString& text)
{
    for (const QChar c : text) {
        if (c.isLetter()) return true;
    }
    return false;
}

bool namesATool(const QString& text)
{
    // Splits the lower-cased text into runs of letters and digits, so "pdfTeX-1.40" gives "pdftex"
    // and "1". Only whole words match, so "wordsworth" is not taken for "word".
    static const QRegularExpression words(QStringLiteral("[\\p{L}\\p{N}]+"));
    for (auto it = words.globalMatch(text.toLower()); it.hasNext();) {
        if (toolWords().contains(it.next().captured())) return true;
    }
    return false;
}

bool sameText(const QString& a, const QString& b)
{
    // An empty b never matches, so a missing creator or producer cannot erase a name. Only b is
    // simplified; a is expected already simplified.
    return !b.isEmpty() && a.compare(b.simplified(), Qt::CaseInsensitive) == 0;
}

} // namespace

QString authorName(const Fields& fields)
{
    // An address with the brackets around it, then what held it apart from
    // the name ("李清, <…>", "雾月, Longaster (…)").
    static const QRegularExpression address(QStringLiteral("[<(\\[（]?\\s*[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+\\s*[>)\\]）]?"));
    static const QRegularExpression web(QStringLiteral("^((https?://)?[\\w-]+(\\.[\\w-]+)*\\.[A-Za-z]{2,}(/\\S*)?)$"));
    static const QRegularExpression dangling(QStringLiteral("^[\\s,;，；、:：]+|[\\s,;，；、:：]+$"));
    QString name = infoText(fields.author);
    name.remove(address);
    name = name.simplified();
    name.remove(dangling);
    // The web pattern must match the whole remainder, so a name that merely contains a dotted word
    // is kept.
    if (!holdsLetter(name) || web.match(name).hasMatch()) return {};
    if (standIns().contains(name.toLower()) || namesATool(name)) return {};
    if (sameText(name, fields.creator) || sameText(name, fields.producer)) return {};
    return name;
}

QString workTitle(const Fields& fields)
{
    static const QRegularExpression officePrefix(QStringLiteral("^Microsoft\\s+\\w+\\s*-\\s*"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fileName(
        QStringLiteral("\\.(docx?|rtf|txt|tex|dvi|ps|pdf|wps|odt|pptx?|xlsx?|indd|qxd|html?)$"),
        QRegularExpression::CaseInsensitiveOption);
    QString title = infoText(fields.title);
    // Only a prefix at the very start is dropped; a remaining "notes.doc" is then refused by the
    // file-name check.
    title.remove(officePrefix);
    title = title.trimmed();
    if (!holdsLetter(title) || fileName.match(title).hasMatch() || standIns().contains(title.toLower())) return {};
    if (sameText(title, fields.creator) || sameText(title, fields.producer)) return {};
    return title;
}

BookDetails details(const Fields& fields, const QString& shelfTitle)
{
    BookDetails out;
    out.author = authorName(fields);
    out.publisher = infoText(fields.publisher);
    out.workTitle = workTitle(fields);
    // The shelf title is simplified to match the already simplified work title; a title equal to
    // the file's own name adds nothing.
    if (out.workTitle == shelfTitle.simplified()) out.workTitle.clear();
    return out;
}

} // namespace kelvora::documentInfo
