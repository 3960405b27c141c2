/*
 * Builds a DevelopmentBook from the handbook's installed Chinese HTML. The contents page gives the
 * chapter files in order. Each file is cut into heading, prose and listing blocks, which are
 * wrapped into chapter lines while heading pages (for the contents) and command pages (for the
 * index) are recorded. The contents, body and index are then set as pages in that order, with
 * printed page numbers offset past the contents pages. A missing package or file leaves the pages
 * empty and sets failure.
 */
#include "standin/debian_handbook.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace kelvora::test {
namespace {

const QString handbookFolder = QStringLiteral("/usr/share/doc/debian-handbook/html/zh-CN/");
const QString handbookTitle = QStringLiteral("Debian 管理员手册");
// Pages of the index naming a command: a real index stops at a few.
constexpr int indexPagesPerTerm = 3;

QString readUtf8(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, which callers treat as absent.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString decodeEntities(QString s)
{
    // Numeric entities are decimal, or hex with an "x". A number that fails to parse removes the
    // entity and adds nothing.
    static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9A-Fa-f]+);"));
    QString out;
    qsizetype at = 0;
    for (auto it = numeric.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += s.mid(at, m.capturedStart() - at);
        bool ok = false;
        const uint code = m.captured(2).toUInt(&ok, m.captured(1).isEmpty() ? 10 : 16);
        if (ok) out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        at = m.capturedEnd();
    }
    out += s.mid(at);
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and is not decoded twice into "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

// One block of a chapter as the printed book sets it.
struct HandbookBlock {
    enum Kind { heading, prose, listing } kind;
    QString text;
    QStringList commands;   // the commands it names, for the index
};

// The chapter files in the order of the book's contents page.
QStringList chapterFiles(const QString& contentsPage)
{
    // Only bare file names are linked. Each file is kept once, in first-seen order, and index.html
    // (the contents page itself) is skipped.
    static const QRegularExpression link(QStringLiteral(R"(href="([A-Za-z0-9._-]+\.html))"));
    QStringList files;
    for (auto it = link.globalMatch(contentsPage); it.hasNext();) {
        const QString file = it.next().captured(1);
        if (file != QLatin1String("index.html") && !files.contains(file)) files << file;
    }
    return files;
}

// The blocks of one HTML file of the book: its text between the navigation
// bars, without the chapter's own short contents list (the printed book
// has one at the front).
QList<HandbookBlock> readHandbookFile(const QString& html)
{
    static const QRegularExpression topBar(QStringLiteral(R"(<ul class="docnav top">.*?</ul>)"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression contentsList(QStringLiteral(R"(<div class="toc">.*?</div>)"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blockTag(
        QStringLiteral(R"(<(/?)(h[1-6]|div|p|pre|li|dt|dd|tr|td|th|br|table|ul|ol|dl)\b[^>]*>)"));
    static const QRegularExpression command(QStringLiteral(R"(<code class="command">([^<]+)</code>)"));
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));

    QString body = html;
    const QRegularExpressionMatch top = topBar.match(body);
    // Everything up to the end of the top navigation bar and from the bottom bar on is dropped,
    // and so are the chapter's contents lists.
    if (top.hasMatch()) body = body.mid(top.capturedEnd());
    const qsizetype bottom = body.indexOf(QLatin1String("<ul class=\"docnav\">"));
    if (bottom >= 0) body.truncate(bottom);
    body.remove(contentsList);

    QList<HandbookBlock> blocks;
    bool inListing = false;
    bool inHeading = false;
    // Text between two block tags is flushed with the heading or listing state in effect before
    // the tag that ends it. In "<pre>ls\n</pre>", the text "ls\n" is flushed at "</pre>" as a
    // listing.
    const auto flush = [&](const QString& raw) {
        QStringList commands;
        for (auto it = command.globalMatch(raw); it.hasNext();) {
            // Command names are taken before the tags are stripped, since the match needs the code
            // element's class.
            commands << decodeEntities(it.next().captured(1)).trimmed();
        }
        QString text = decodeEntities(QString(raw).remove(anyTag));
        if (inListing) {
            // A listing keeps its line breaks and inner spacing; only leading and trailing blank
            // lines are dropped.
            QStringList lines = text.split(QLatin1Char('\n'));
            while (!lines.isEmpty() && lines.first().trimmed().isEmpty()) lines.removeFirst();
            while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
            if (!lines.isEmpty()) blocks.append(HandbookBlock{HandbookBlock::listing, lines.join(QLatin1Char('\n')), commands});
            return;
        }
        // Prose and headings collapse all whitespace runs to one space, and a block left empty is
        // skipped.
        text = text.replace(space, QStringLiteral(" ")).trimmed();
        if (text.isEmpty()) return;
        blocks.append(HandbookBlock{inHeading ? HandbookBlock::heading : HandbookBlock::prose, text, commands});
    };
    qsizetype at = 0;
    for (auto it = blockTag.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        flush(body.mid(at, m.capturedStart() - at));
        at = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString tag = m.captured(2);
        if (tag == QLatin1String("pre")) inListing = !closing;
        // Among the tag names matched, only h1 to h6 are two characters long and start with 'h'.
        if (tag.size() == 2 && tag.front() == QLatin1Char('h')) inHeading = !closing;
    }
    flush(body.mid(at));
    return blocks;
}

} // namespace

DevelopmentBook debianHandbook()
{
    DevelopmentBook book;
    const QString contentsPage = readUtf8(handbookFolder + QStringLiteral("index.html"));
    const QStringList files = chapterFiles(contentsPage);
    // No chapter files means the contents page is missing or holds no links.
    if (files.isEmpty()) {
        book.failure = QStringLiteral("no Chinese Debian handbook in %1 (install debian-handbook)").arg(handbookFolder);
        return book;
    }

    // The body first, to learn where every heading and command lands. A
    // file whose name does not start with "sect." opens a chapter, which
    // starts on a new page; its sections follow on.
    struct Chapter {
        QString title;
        QStringList lines;
    };
    struct Entry {
        QString text;
        int bodyPage;   // 0-based within the body
    };
    QList<Chapter> chapters;
    QList<Entry> contents;
    QMap<QString, QList<int>> index;   // command -> body pages naming it
    int bodyPagesBefore = 0;           // body pages of the chapters before the open one
    for (const QString& file : files) {
        const QString html = readUtf8(handbookFolder + file);
        if (html.isEmpty()) {
            book.failure = QStringLiteral("the handbook lacks %1 (reinstall debian-handbook)").arg(file);
            return book;
        }
        const QList<HandbookBlock> blocks = readHandbookFile(html);
        if (blocks.isEmpty()) continue;
        // The first file always opens a chapter, even one named "sect.". Opening a new chapter
        // first adds the previous one's page count, rounded up, so each chapter starts on a fresh
        // page.
        if (!file.startsWith(QLatin1String("sect.")) || chapters.isEmpty()) {
            if (!chapters.isEmpty()) {
                bodyPagesBefore += static_cast<int>((chapters.last().lines.size() + bookLinesPerPage - 1) / bookLinesPerPage);
            }
            // The chapter's title is its first block's text, whatever kind that block is.
            chapters.append(Chapter{blocks.first().text, {}});
        }
        QStringList& lines = chapters.last().lines;
        for (const HandbookBlock& block : blocks) {
            // The page is computed before the block is added: the body page where the chapter's
            // next line would fall.
            const int page = bodyPagesBefore + static_cast<int>(lines.size()) / bookLinesPerPage;
            for (const QString& c : block.commands) {
                QList<int>& pages = index[c];
                // Each command keeps at most three distinct pages, the first ones found.
                if (pages.size() < indexPagesPerTerm && !pages.contains(page)) pages << page;
            }
            if (block.kind == HandbookBlock::heading) {
                contents.append(Entry{block.text, page});
                if (!lines.isEmpty()) lines << QString();
                lines << wrapToWidth(block.text);
            } else if (block.kind == HandbookBlock::listing) {
                for (const QString& l : block.text.split(QLatin1Char('\n'))) {
                    // Blank listing lines stay as one empty line each, so the spacing between code
                    // lines survives.
                    lines << (l.trimmed().isEmpty() ? QStringList{QString()} : wrapToWidth(l));
                }
            } else {
                lines << wrapToWidth(block.text);
            }
        }
    }

    // Each contents entry takes exactly one line, so the number of contents pages is known before
    // they are set.
    const int contentsPages = static_cast<int>((contents.size() + bookLinesPerPage - 1) / bookLinesPerPage);
    QStringList contentLines;
    for (const Entry& e : contents) {
        const QStringList wrapped = wrapToWidth(e.text);
        // Cutting the entry to 28 characters keeps it within 56 columns, so the dot leader still
        // fits the line. With two contents pages, body page 0 is printed as 3, the number at its
        // foot.
        contentLines << leaderLine(wrapped.first().left(28), contentsPages + e.bodyPage + 1);
    }
    book.pages = setPages(handbookTitle + QStringLiteral("  目录"), contentLines, 0);
    // The body begins right after the contents pages.
    book.firstBodyPage = static_cast<int>(book.pages.size());
    for (const Chapter& chapter : chapters) {
        // Each chapter is set starting from the current page count, so page indices run on without
        // gaps.
        book.pages += setPages(handbookTitle + QStringLiteral("  ") + chapter.title, chapter.lines,
                               static_cast<int>(book.pages.size()));
    }
    book.endBodyPage = static_cast<int>(book.pages.size());
    QStringList indexLines;
    // The QMap keeps its keys sorted, so the index lists commands in order of their text.
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        QStringList pages;
        for (const int p : it.value()) pages << QString::number(contentsPages + p + 1);
        indexLines << it.key() + QStringLiteral("  ") + pages.join(QStringLiteral(", "));
    }
    book.pages += setPages(handbookTitle + QStringLiteral("  索引"), indexLines, static_cast<int>(book.pages.size()));
    return book;
}

// Questions over the whole book, from its first chapters to its last, in
// a reader's words rather than the book's. Written against the book's text.
const QList<DevelopmentQuestion>& debianHandbookQuestions()
{
    // Built once on first use; each answer is matched against body pages through pagesAnswering.
    static const QList<DevelopmentQuestion> questions = {
        {"Debian 这个名字是怎么来的？", "它的名字实际上是两个姓氏的组合"},
        {"谁创立了 Debian 项目？", "伊恩·默多克是 Debian 项目的创立者"},
        {"Ian Murdock 是哪一年去世的？", "于 2015 年 12 月 28 日在旧金山去世"},
        {"Debian 项目有多少名开发者？", "这个项目大约有一千左右的 Debian 开发者"},
        {"自由软件基金会为什么不推荐 Debian？", "这也是基金会拒绝正式推荐Debian作为自由软件操作系统的主要原因"},
        {"著佐权这个说法最初是从哪里得到灵感的？", "从他的喜欢说双关语的朋友给他写的一封信"},
        {"i18n 和 l10n 这两个缩写是怎么构成的？", "保留第一个与最后一个字母，再加入省略字母的字数"},
        {"软件包在不稳定版里至少要待几天才能进入测试版？", "至少置于不稳定 版中5天"},
        {"一个 Debian 稳定版能用多少年？", "每个稳定版预计有五年寿命"},
        {"Debian 的长期支持计划是什么时候开始的？", "此计划始于2014年六月"},
        {"案例里的 Falcot Corp 是一家做什么的公司？", "Falcot Corp 是高质量音频设备的生产商"},
        {"迁移之前怎样查出一台服务器上运行着哪些网络服务？", "可以在未登录的前提下，快速地探测一台线上机器上运行着哪些互联网服务"},
        {"怎么知道一台机器装的是哪个版本的 Debian？", "第一个查看的文件是 /etc/debian_version"},
        {"怎样检查软件包安装的文件有没有被改动过？", "哈希和与参考哈希和进行比较"},
        {"root 密码至少要多长？", "root 用户的密码要设得足够长（多于 12 个字符）"},
        {"想不出好密码的时候可以用什么工具？", "请尽量用密码生成器，比如 pwgen"},
        {"服务器和多用户系统应该选哪种分区方案？", "适合于服务器和多用户系统"},
        {"MS-DOS 分区表最大支持多大的磁盘？", "磁盘的容量不能超过 2 TiB"},
        {"加密分区的密钥放在什么地方？", "当使用一个加密的分区，密钥存储在内存"},
        {"popularity-contest 软件包有什么用？", "它的目的是计算软件包的使用程度"},
        {"dpkg 怎样比较两个版本号的大小？", "所以有 --compare-versions 选项"},
        {"dpkg 的操作记录保存在哪个日志文件里？", "dpkg 把所有的交易记录存在名为 /var/log/dpkg.log 的日志档"},
        {"怎样让 dpkg 能安装其他架构的软件包？", "这可以方便的通过 dpkg --add-architecture完成"},
        {"APT 把下载的 deb 文件保存在哪个目录？", "APT 在/var/cache/apt/archives/ 目录中保存每个下载的 .deb文件的副本"},
        {"已经安装的软件包版本在 APT 里的默认优先级是多少？", "已安装软件包版本的优先性是 100"},
        {"从一个 Debian 主版本升级到下一个版本该用什么命令？", "从一个 Debian 主版本变更为下一版本，你需要使用apt full-upgrade"},
        {"有什么工具能每天提醒管理员有哪些软件包可以升级？", "第一个工具是 apticron，位于同名软件包中"},
        {"info 文档有中文翻译吗？", "info 系统不支持翻译功能"},
        {"软件包附带的配置文件样例放在哪里？", "所有的配置文件样例必须安装在/usr/share/doc/package/examples/ 目录"},
        {"机器的主机名保存在哪个文件里？", "保存在 /etc/hostname 文件内"},
        {"局域网里机器多了以后还能只靠 hosts 文件吗？", "对于5 部以及以上的机器，推荐安装一个 DNS 服务器"},
        {"编辑 /etc/passwd 文件应该用什么命令？", "最好使用 vipw 命令编辑 /etc/passwd 文件"},
        {"管理员怎样修改用户密码的有效期？", "命令允许管理者变更密码的有效期"},
        {"新建用户的家目录里的文件是从哪里来的？", "把用户的家目录设置为与 /etc/skel/ 模板目录相同"},
        {"文件权限的八进制数字各代表什么？", "4是读，2是写，1是执行"},
        {"Webmin 的管理界面在浏览器里用什么地址打开？", "https://localhost:10000"},
        {"crontab 里星期日用哪个数字表示？", "0和7都代表星期日"},
        {"不是全天开机的电脑用什么来运行计划任务？", "anacron 用于不能全天候开机的电脑"},
        {"怎样设置用户超过软限制以后的宽限期？", "使用命令 edquota -t"},
        {"硬链接用什么命令创建？", "硬链接使用 ln target link 命令创建"},
    };
    return questions;
}

} // namespace kelvora::test
