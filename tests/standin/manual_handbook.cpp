/*
 * Builds a development book from the gzip-compressed Chinese troff manual pages, then lists the
 * questions asked of it. Each manual is decompressed, parsed line by line into headings, option
 * labels and prose paragraphs, and laid out as body lines. The bodies are laid out first so the
 * body page of every heading and label is known. The contents (each manual's name line and its
 * headings) are then set ahead of the bodies, and the sorted option index after them, with page
 * numbers shifted by the contents' own page count. A missing manual stops the build with a failure
 * message and no pages.
 */
#include "standin/manual_handbook.h"

#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

#include <algorithm>

namespace kelvora::test {
namespace {

// Each name gets ".1.gz" appended to this folder, so the path has to end in a slash.
const QString manualFolder = QStringLiteral("/usr/share/man/zh_CN/man1/");
// This order is the order of the manuals in the book, in its contents and in the body page
// numbers.
const QStringList manualNames = {QStringLiteral("rm"),    QStringLiteral("ln"), QStringLiteral("cp"),
                                 QStringLiteral("date"),  QStringLiteral("touch"), QStringLiteral("df"),
                                 QStringLiteral("du"),    QStringLiteral("passwd")};
const QString bookTitle = QStringLiteral("Linux 常用命令手册");

// Returns the whole decompressed file, or an empty array when it cannot be opened; an empty array
// is what the caller treats as a missing manual.
QByteArray gunzip(const QString& path)
{
    QByteArray out;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) return out;
    char buffer[16384];
    // gzread returns 0 at the end and a negative count on error; either ends the loop, keeping
    // whatever was already read.
    int read = 0;
    while ((read = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, read);
    gzclose(file);
    return out;
}

// Turns one line of troff text into plain text: font changes, horizontal motions, \c, zero-width
// spacing escapes and string interpolations are dropped, a few named characters become their
// glyphs, and unbreakable spaces become ordinary spaces.
QString unescape(QString s)
{
    static const QRegularExpression font(QStringLiteral(R"(\\f(\(..|\[[^\]]*\]|.))"));
    static const QRegularExpression motion(QStringLiteral(R"(\\h'[^']*'|\\c)"));
    static const QRegularExpression named(QStringLiteral(R"(\\\(..)"));
    static const QRegularExpression spacing(QStringLiteral(R"(\\[,/&|^])"));
    static const QRegularExpression strings(QStringLiteral(R"(\\\*\(..|\\\*.)"));
    s.remove(font);
    s.remove(motion);
    s.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    s.replace(QStringLiteral("\\(aq"), QStringLiteral("'"));
    s.replace(QStringLiteral("\\(lq"), QStringLiteral("“"));
    s.replace(QStringLiteral("\\(rq"), QStringLiteral("”"));
    s.replace(QStringLiteral("\\(dq"), QStringLiteral("\""));
    s.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    // This must run after the mapped names above; any other two-letter named character is then
    // dropped, and running it earlier would also delete the quotes and apostrophes.
    s.remove(named);
    s.remove(spacing);
    s.replace(QStringLiteral("\\ "), QStringLiteral(" "));
    s.replace(QStringLiteral("\\~"), QStringLiteral(" "));
    s.remove(strings);
    return s;
}

// Splits a request's arguments at whitespace, keeping a double-quoted argument whole with its
// quotes stripped, and unescapes each one; for example «"rm -f" x» gives the two arguments "rm -f"
// and "x".
QStringList macroArguments(const QString& text)
{
    static const QRegularExpression argument(QStringLiteral(R"("[^"]*"|\S+)"));
    QStringList out;
    for (auto it = argument.globalMatch(text); it.hasNext();) {
        QString a = it.next().captured();
        if (a.startsWith(QLatin1Char('"'))) a = a.mid(1, a.size() - 2);
        out << unescape(a);
    }
    return out;
}

// One paragraph of a manual page as troff would set it.
struct Paragraph {
    // heading comes from SH and SS, label is the first text after a TP request, and prose is
    // everything else.
    enum Kind { heading, label, prose } kind;
    QString text;
};

struct ManualPage {
    QString title;   // "CP(1)"
    QString name;    // the 名称 line: "cp - 复制文件和目录"
    QList<Paragraph> paragraphs;
};

// Text lines are gathered into an open paragraph, and requests end it or add to it; requests not
// handled below are ignored with their arguments.
ManualPage readManual(const QString& troff)
{
    ManualPage page;
    QString open;
    bool tagNext = false;
    // An open text of whitespace only adds no paragraph, so consecutive breaks never produce empty
    // paragraphs.
    const auto flush = [&](Paragraph::Kind kind) {
        if (!open.trimmed().isEmpty()) page.paragraphs.append(Paragraph{kind, open.trimmed()});
        open.clear();
    };
    const auto addText = [&](const QString& t) {
        if (t.isEmpty()) return;
        // A space goes between pieces only when the new piece starts with an ASCII character and
        // the open text lacks one, so wrapped Chinese lines join directly: "它不删除目" and "录。" give
        // "它不删除目录。", while "rm" and "-f" give "rm -f".
        if (!open.isEmpty() && t.front().unicode() < 128 && !open.endsWith(QLatin1Char(' '))) open += QLatin1Char(' ');
        open += t;
        // After a TP request, the first text piece is the tag; it closes at once as a label, so
        // the description starts a paragraph of its own.
        if (tagNext) {
            flush(Paragraph::label);
            tagNext = false;
        }
    };
    static const QRegularExpression request(QStringLiteral(R"(^[.'](\S+)\s*(.*)$)"));
    for (const QString& line : troff.split(QLatin1Char('\n'))) {
        // troff comment lines are skipped before matching; otherwise the request pattern would
        // read them as a request named by the backslash and quote.
        if (line.startsWith(QLatin1String(".\\\"")) || line.startsWith(QLatin1String("'\\\""))) continue;
        const QRegularExpressionMatch m = request.match(line);
        if (!m.hasMatch()) {
            addText(unescape(line));
            continue;
        }
        const QString name = m.captured(1);
        const QStringList args = macroArguments(m.captured(2));
        if (name == QLatin1String("TH")) {
            // With arguments "CP" and "1" this gives "CP(1)"; a missing argument becomes an empty
            // string.
            page.title = QStringLiteral("%1(%2)").arg(args.value(0), args.value(1));
        } else if (name == QLatin1String("SH") || name == QLatin1String("SS")) {
            flush(Paragraph::prose);
            page.paragraphs.append(Paragraph{Paragraph::heading, args.join(QLatin1Char(' '))});
        } else if (name == QLatin1String("B") || name == QLatin1String("I") || name == QLatin1String("SM")) {
            addText(args.join(QLatin1Char(' ')));
        } else if (QStringList{"BR", "IR", "RB", "RI", "BI", "IB"}.contains(name)) {
            addText(args.join(QString()));
        } else if (QStringList{"TP", "PP", "LP", "P", "IP", "HP", "br", "sp"}.contains(name)) {
            flush(Paragraph::prose);
            // Only TP marks the next text as a label; every other break leaves it prose.
            tagNext = name == QLatin1String("TP");
            // The first argument of IP is its tag and opens the new paragraph, followed by a
            // space.
            if (name == QLatin1String("IP") && !args.isEmpty()) addText(args.first() + QLatin1Char(' '));
        }
    }
    flush(Paragraph::prose);
    // The loop stops one before the end, so a 名称 heading that comes last has no follower and the
    // name stays empty, as it does when no such heading exists.
    for (qsizetype i = 0; i + 1 < page.paragraphs.size(); ++i) {
        if (page.paragraphs[i].kind == Paragraph::heading && page.paragraphs[i].text == QStringLiteral("名称")) {
            page.name = page.paragraphs[i + 1].text;
        }
    }
    return page;
}

} // namespace

ManualHandbook manualHandbook()
{
    ManualHandbook book;
    QList<ManualPage> manuals;
    for (const QString& name : manualNames) {
        const QByteArray troff = gunzip(manualFolder + name + QStringLiteral(".1.gz"));
        // Stops at the first manual that cannot be read, leaving the book with its failure set and
        // no pages.
        if (troff.isEmpty()) {
            book.failure = QStringLiteral("no Chinese manual page %1 (install manpages-zh)").arg(name);
            return book;
        }
        manuals.append(readManual(QString::fromUtf8(troff)));
    }

    // The body first, to learn where every section and option lands.
    struct Entry {
        QString text;
        int bodyPage;   // 0-based within the body
        bool section;
    };
    QList<Entry> contents;
    QList<Entry> index;
    QList<QStringList> bodies;   // one list of pages (as lines) per manual
    int bodyPages = 0;
    for (const ManualPage& manual : manuals) {
        QStringList lines{manual.title + QStringLiteral("  ") + manual.name, QString()};
        contents.append(Entry{manual.name, bodyPages, false});
        for (qsizetype p = 0; p < manual.paragraphs.size(); ++p) {
            const Paragraph& para = manual.paragraphs[p];
            // A paragraph's page counts the lines already laid out for this manual, plus the pages
            // of the earlier manuals; with 40 lines to a page, a paragraph after 85 lines of the
            // third manual would land on body page bodyPages + 2.
            const int page = bodyPages + static_cast<int>(lines.size()) / bookLinesPerPage;
            if (para.kind == Paragraph::heading) {
                contents.append(Entry{QStringLiteral("    ") + para.text, page, true});
                lines << QString() << para.text;
            } else if (para.kind == Paragraph::label) {
                // An index entry is the option's tag followed by the first ten characters of the
                // paragraph after it, or by nothing when the tag is the manual's last paragraph.
                const QString about = p + 1 < manual.paragraphs.size() ? manual.paragraphs[p + 1].text.left(10) : QString();
                index.append(Entry{para.text + QLatin1Char(' ') + about, page, false});
                lines << para.text;
            } else {
                lines << wrapToWidth(para.text);
            }
        }
        bodies.append(lines);
        // Rounds up, so each manual starts on a new page: 85 lines at 40 a page take 3 pages.
        bodyPages += static_cast<int>((lines.size() + bookLinesPerPage - 1) / bookLinesPerPage);
    }
    // Sorted by QString comparison, which orders by UTF-16 code units, not by locale.
    std::sort(index.begin(), index.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });

    // The contents take one line per entry, so their page count is known before they are set; a
    // number printed in the contents or index is 1-based and counts the contents pages, so body
    // page 0 after 2 contents pages prints as 3.
    const int contentsPages = static_cast<int>((contents.size() + bookLinesPerPage - 1) / bookLinesPerPage);
    QStringList contentLines;
    for (const Entry& e : contents) contentLines << leaderLine(e.text, contentsPages + e.bodyPage + 1);
    book.pages = setPages(bookTitle + QStringLiteral("  目录"), contentLines, 0);
    // firstBodyPage and endBodyPage index into pages; endBodyPage is one past the last body page,
    // where the index begins.
    book.firstBodyPage = static_cast<int>(book.pages.size());
    for (qsizetype m = 0; m < manuals.size(); ++m) {
        book.pages += setPages(bookTitle + QStringLiteral("  ") + manuals[m].title, bodies[m],
                               static_cast<int>(book.pages.size()));
    }
    book.endBodyPage = static_cast<int>(book.pages.size());
    QStringList indexLines;
    for (const Entry& e : index) indexLines << leaderLine(e.text, contentsPages + e.bodyPage + 1);
    book.pages += setPages(bookTitle + QStringLiteral("  索引"), indexLines, static_cast<int>(book.pages.size()));
    return book;
}

// Forty questions a reader of these pages might ask, each with the words of
// the page that answer it. Written against the pages' text.
const QList<ManualQuestion>& manualQuestions()
{
    // Built on the first call and kept for the program's life; an answer may hold several
    // alternative stretches separated by '|'.
    static const QList<ManualQuestion> questions = {
        {"rm 默认会删除目录吗？", "默认情况下，它不删除目录|默认情况下，rm 不移除目录"},
        {"怎样删除一个名字以连字符开头的文件？", "如果需要删除一个文件名以连字符"},
        {"用 rm 删掉的文件内容还能被恢复吗？", "它的部分内容可能仍然能够被恢复"},
        {"rm 的 -I 选项在什么时候提示用户？", "删除多于三个文件之前提示用户一次"},
        {"想让文件内容确实无法恢复应该用什么命令？", "请考虑使用 shred"},
        {"ln 默认创建的是硬链接还是符号链接？", "默认创建硬链接"},
        {"用 ln 怎样创建符号链接？", "创建符号链接而非硬链接"},
        {"ln 生成的备份文件默认用什么后缀？", "备份文件的后缀为"},
        {"创建硬链接时目标文件必须已经存在吗？", "每个指定的目标都必须存在"},
        {"ln 的 -r 选项有什么用？", "创建相对于链接位置的链接"},
        {"cp 复制时怎样保留模式、所有者和时间戳？", "与 --preserve=mode,ownership,timestamps 相同"},
        {"cp -u 在什么情况下才会复制？", "仅在源文件比目标文件新"},
        {"cp 怎么判断源文件是不是稀疏文件？", "粗糙的启发式算法探测源文件是否是稀疏的"},
        {"cp 使用 reflink 轻量级复制失败时会怎样？", "程序将会回退到标准复制操作"},
        {"cp 在源文件和目标文件是同一个文件时会制作备份吗？", "cp 将在同时给出 force 选项与 backup 选项"},
        {"cp 的 -a 选项等于哪些选项？", "与 -dR --preserve=all 相同"},
        {"date 怎样按 ISO 8601 格式输出？", "以 ISO 8601 格式输出日期"},
        {"怎样把 Epoch 以来的秒数换算成日期？", "将 Epoch (1970-01-01 UTC) 以来的秒数转换为日期"},
        {"怎么查看美国西海岸现在几点？", "显示美国西海岸的当前时间"},
        {"date 用哪个选项显示某个文件的最后修改时间？", "显示指定文件的最后修改时间"},
        {"date 格式里怎么表示一年中的第几天？", "一年中的第几日"},
        {"date 输出的数字字段怎样才能不用 0 填充？", "（连字符）不填充该字段"},
        {"date 怎样按协调世界时显示时间？", "按照协调世界时 (UTC) 显示或设置时间"},
        {"touch 一个不存在的文件会发生什么？", "在文件不存在时创建一个空文件"},
        {"touch 怎样只修改文件的修改时间？", "仅更改文件修改时间"},
        {"touch 的 -d 和 -t 接受的时间格式一样吗？", "接受的时间-日期格式有所不同"},
        {"touch 遇到参数是连字符时怎么处理？", "它将被 touch 特别处理"},
        {"df 默认以多大为一块显示磁盘空间？", "磁盘空间默认以 1K为一块显示"},
        {"df 能显示没有挂载的文件系统的可用空间吗？", "不能显示未挂载文件系统的可用空间"},
        {"df 怎样显示每个文件系统的类型？", "显示文件系统类型"},
        {"df 怎么查看 inode 的使用情况？", "显示 inode 信息而非块使用量"},
        {"df 的 --output 能用哪些字段名称？", "有效的字段名称包括"},
        {"du 怎样以易读的格式输出大小，比如 234M？", "以人类可读的格式输出大小"},
        {"du 怎样只统计每个参数的总用量？", "只分别计算命令列中每个参数所占的总用量"},
        {"du 如何排除与某个模式匹配的文件？", "排除所有与所给模式匹配的文件"},
        {"du 的 --max-depth=0 相当于哪个选项？", "--max-depth=0 等效于 --summarize"},
        {"用 passwd 改密码时新密码要输入几次？", "提示用户输入两次新密码"},
        {"为什么不要选词典里出现过的词做密码？", "不应该选择出现在词典中"},
        {"怎样让某个账户的密码立刻过期？", "让一个账户的密码立即过期"},
        {"passwd -S 显示的账户状态有几个字段？", "状态信息包含 7 个字段"},
    };
    return questions;
}

} // namespace kelvora::test
