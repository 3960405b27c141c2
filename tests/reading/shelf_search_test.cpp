// The shelf's full-text index: the text forms it compares, what a query
// finds, and how the index survives removal, damage and a killed update.
#include "booktext/search_text.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/file_stamp.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

QString fingerprint(char c) { return QString(64, QLatin1Char(c)); }

// A profile with page texts stored for PDF books, and text books beside them.
struct Shelf {
    TempFolder dir;
    PageTextStore pageTexts{dir.path()};

    SearchBook pdf(char id, const QStringList& pages)
    {
        const QString path = dir.file(QStringLiteral("%1.pdf").arg(QLatin1Char(id)));
        StoredPageTexts texts{fingerprint(id), FileStamp{true, 100 + pages.size(), 1000}, pages, path};
        pageTexts.files()->write(texts);
        return SearchBook{fingerprint(id), path, fingerprint(id), true};
    }

    SearchBook text(const QString& name, const QString& content)
    {
        dir.write(name, content.toUtf8());
        Book book;
        book.path = dir.file(name);
        return SearchBook::of(book, book.path);
    }

    std::unique_ptr<ShelfSearchFiles> index() { return std::make_unique<ShelfSearchFiles>(dir.path(), pageTexts.files()); }
};

QList<int> pagesOf(const SearchResults& results, bool exactOnly = false)
{
    QList<int> pages;
    for (const SearchHit& hit : results.hits) {
        if (!exactOnly || hit.exact) pages.append(hit.page);
    }
    return pages;
}

QString marked(const searchText::Snippet& snippet)
{
    QString out;
    qsizetype at = 0;
    for (const searchText::Range& r : snippet.marks) {
        out += snippet.text.mid(at, r.start - at) + u'[' + snippet.text.mid(r.start, r.length) + u']';
        at = r.start + r.length;
    }
    return out + snippet.text.mid(at);
}

TEST(SearchText, FormsAndJoinedLines)
{
    struct Case {
        const char* page;
        const char* joined;
    };
    const Case cases[] = {
        {"学而时\n习之", "学而时习之"},              // a phrase across a break between ideographs
        {"学而时 \r\n  习之", "学而时习之"},         // with the spaces around the break
        {"read the\nbook", "read the book"},       // between words: one space
        {"第一章\nChapter", "第一章 Chapter"},
        {"两个  空格", "两个  空格"},                 // no break: kept as written
        {"\n开头与结尾\n", "开头与结尾"},
    };
    for (const Case& c : cases) {
        const searchText::JoinedText joined = searchText::joinLines(QString::fromUtf8(c.page));
        EXPECT_EQ(joined.text, QString::fromUtf8(c.joined)) << c.page;
        ASSERT_EQ(joined.origin.size(), joined.text.size());
    }
    EXPECT_EQ(searchText::comparable(QStringLiteral("ＰＤＦ　Ａｂｃ１２３，學習")), QStringLiteral("pdf abc123,學習"));
    // The page's own characters of a match across a break.
    const QString page = QStringLiteral("子曰：学而时\n习之，不亦说乎");
    const std::optional<searchText::Range> found = searchText::findInPage(page, QStringLiteral("时习"));
    ASSERT_TRUE(found);
    EXPECT_EQ(page.mid(found->start, found->length), QStringLiteral("时\n习"));
    EXPECT_FALSE(searchText::findInPage(page, QStringLiteral("时学")));
}

TEST(SearchText, EveryOccurrenceOfAPageAsWrittenAndInTheOtherForm)
{
    struct Case {
        const char* page;      // comparable form
        const char* query;     // query form
        QList<qsizetype> starts;
        QList<bool> otherForm;
    };
    const QList<Case> cases = {
        {"温故知新，又温故知新。", "温故知新", {0, 6}, {false, false}},
        {"啊啊啊啊啊", "啊啊", {0, 2}, {false, false}},             // none overlapping
        {"字體與字体", "字体", {0, 3}, {true, false}},             // either form, in page order
        {"latex 与 tex", "tex", {2, 8}, {false, false}},          // inside a word too
        {"温故而知新", "温故知新", {}, {}},
    };
    for (const Case& c : cases) {
        const QList<searchText::Match> found =
            searchText::findMatches(QString::fromUtf8(c.page), QString::fromUtf8(c.query));
        QList<qsizetype> starts;
        QList<bool> otherForm;
        for (const searchText::Match& m : found) {
            starts.append(m.start);
            otherForm.append(m.otherForm);
        }
        EXPECT_EQ(starts, c.starts) << c.page;
        EXPECT_EQ(otherForm, c.otherForm) << c.page;
    }
    // On a page's own text: across a line break, in both widths.
    const QString page = QStringLiteral("温故\n知新；ＰＤＦ与pdf");
    const QList<searchText::Range> breaks = searchText::findAllInPage(page, QStringLiteral("温故知新"));
    ASSERT_EQ(breaks.size(), 1);
    EXPECT_EQ(page.mid(breaks[0].start, breaks[0].length), QStringLiteral("温故\n知新"));
    EXPECT_EQ(searchText::findAllInPage(page, QStringLiteral("PDF")).size(), 2);
}

TEST(SearchText, SnippetMarksTheMatchInAboutSixtyCharacters)
{
    const QString page = QString(100, QChar(u'甲')) + QStringLiteral("阅读空间") + QString(100, QChar(u'乙'));
    const searchText::Snippet exact = searchText::snippetFor(page, QStringLiteral("阅读空间"));
    EXPECT_EQ(exact.text.size(), searchText::snippetWidth);
    ASSERT_EQ(exact.marks.size(), 1);
    EXPECT_EQ(exact.text.mid(exact.marks[0].start, exact.marks[0].length), QStringLiteral("阅读空间"));
    EXPECT_TRUE(exact.cutBefore);
    EXPECT_TRUE(exact.cutAfter);
    // Not as written: the query's characters are marked where they stand.
    const searchText::Snippet loose = searchText::snippetFor(QStringLiteral("阅读的私人空间"), QStringLiteral("阅读空间"));
    EXPECT_EQ(marked(loose), QStringLiteral("[阅读]的私人[空间]"));
}

TEST(SearchText, AMatchLongerThanTheSnippetIsCentredAndItsMarkKeptInside)
{
    // 200 different ideographs, so the snippet is found in the page once.
    QString text;
    for (int i = 0; i < 200; ++i) text += QChar(char16_t(0x4E00 + i));
    const QString page = QString(150, QChar(u'甲')) + text.left(200) + QString(150, QChar(u'乙'));
    const QString query = text.left(200);
    struct Case {
        QString query;
        qsizetype width;
    };
    const Case cases[] = {{query, searchText::snippetWidth}, {query.left(59), 40}, {query.left(61), 60}};
    for (const Case& c : cases) {
        const searchText::Snippet snippet = searchText::snippetFor(page, c.query, c.width);
        EXPECT_EQ(snippet.text.size(), c.width) << c.query.size();
        ASSERT_EQ(snippet.marks.size(), 1) << c.query.size();
        const searchText::Range mark = snippet.marks[0];
        EXPECT_GE(mark.start, 0);
        EXPECT_LE(mark.start + mark.length, snippet.text.size()) << c.query.size();
        // The whole window lies inside the match: all of it is marked, and
        // the page goes on at both ends.
        EXPECT_EQ(mark.start, 0);
        EXPECT_EQ(mark.length, c.width);
        EXPECT_TRUE(snippet.cutBefore);
        EXPECT_TRUE(snippet.cutAfter);
        // Centred: the window's middle is the match's middle.
        const qsizetype at = page.indexOf(snippet.text);
        EXPECT_LE(qAbs((at + c.width / 2) - (150 + c.query.size() / 2)), 1) << c.query.size();
    }
}

TEST(ShelfSearch, FindsPhrasesAcrossLinesAndBothWidths)
{
    Shelf shelf;
    const SearchBook book = shelf.pdf('a', {QStringLiteral("第一页没有要找的词。"),
                                            QStringLiteral("子曰：学而时\n习之，不亦说乎？"),
                                            QStringLiteral("用ＰＤＦ阅读器打开 Qt 文档。"),
                                            QStringLiteral("學而時習之，繁體的一頁。")});
    auto index = shelf.index();
    EXPECT_EQ(index->update({book}), 0);
    struct Case {
        QString query;
        QList<int> pages;
    };
    const Case cases[] = {
        {QStringLiteral("学而时习之"), {2}},   // the page has a line break inside the phrase
        {QStringLiteral("时习"), {2}},
        {QStringLiteral("pdf阅读"), {3}},      // full width on the page, half width asked
        {QStringLiteral("ＱＴ 文档"), {3}},     // and the other way round
        {QStringLiteral("學而時習"), {4}},      // as written: the traditional page
        {QStringLiteral("说乎"), {2}},
        {QStringLiteral("没有的词语"), {}},
    };
    for (const Case& c : cases) {
        const SearchResults results = index->search(c.query, {});
        EXPECT_EQ(pagesOf(results, true), c.pages) << c.query.toStdString();
    }
    const SearchResults across = index->search(QStringLiteral("时习"), {});
    ASSERT_EQ(across.hits.size(), 2);   // and after it, the traditional page
    EXPECT_TRUE(across.hits[1].otherForm);
    EXPECT_EQ(across.hits[1].page, 4);
    EXPECT_EQ(across.hits[0].key, book.key);
    EXPECT_EQ(marked(across.hits[0].snippet), QStringLiteral("子曰：学而[时习]之，不亦说乎？"));
    EXPECT_EQ(across.hits[0].matched, QStringLiteral("时习"));
}

TEST(ShelfSearch, ExactPhrasesComeFirstAndTheSelectedBooksBound)
{
    Shelf shelf;
    const SearchBook a = shelf.pdf('a', {QStringLiteral("私人的空间里慢慢阅读"), QStringLiteral("这是私人阅读空间")});
    const SearchBook b = shelf.pdf('b', {QStringLiteral("另一本书也说私人阅读空间")});
    auto index = shelf.index();
    index->update({a, b});
    const SearchResults all = index->search(QStringLiteral("私人阅读空间"), {b.key, a.key});
    ASSERT_EQ(all.hits.size(), 3);
    EXPECT_TRUE(all.hits[0].exact);
    EXPECT_EQ(all.hits[0].key, b.key);   // in the order of the books asked
    EXPECT_EQ(all.hits[1].key, a.key);
    EXPECT_EQ(all.hits[1].page, 2);
    EXPECT_FALSE(all.hits[2].exact);     // every character there, not as written
    EXPECT_EQ(all.hits[2].page, 1);
    const SearchResults onlyA = index->search(QStringLiteral("私人阅读空间"), {a.key});
    for (const SearchHit& hit : onlyA.hits) EXPECT_EQ(hit.key, a.key);
    EXPECT_EQ(onlyA.hits.size(), 2);
}

TEST(ShelfSearch, TextBooksArePagedAsTheReaderPagesThem)
{
    Shelf shelf;
    const QString content = QString(2495, QChar(u'文')) + QStringLiteral("跨页的句子在这里") + QString(100, QChar(u'字'));
    const SearchBook book = shelf.text(QStringLiteral("长书.txt"), content);
    auto index = shelf.index();
    index->update({book});
    // The page boundary at 2,500 falls after "跨页的句子".
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("跨页的"), {})), QList<int>{1});
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("在这里"), {})), QList<int>{2});
}

TEST(ShelfSearch, ARemovedBookLeavesTheResultsAndAChangedOneIsIndexedAgain)
{
    Shelf shelf;
    const SearchBook a = shelf.pdf('a', {QStringLiteral("共同的句子在甲书")});
    const SearchBook b = shelf.pdf('b', {QStringLiteral("共同的句子在乙书")});
    const SearchBook waiting{fingerprint('c'), shelf.dir.file(QStringLiteral("c.pdf")), fingerprint('c'), true};
    auto index = shelf.index();
    EXPECT_EQ(index->update({a, b, waiting}), 1);   // no page texts yet for c
    EXPECT_EQ(index->search(QStringLiteral("共同的句子"), {}).hits.size(), 2);
    index->update({a});
    const SearchResults left = index->search(QStringLiteral("共同的句子"), {});
    ASSERT_EQ(left.hits.size(), 1);
    EXPECT_EQ(left.hits[0].key, a.key);
    EXPECT_EQ(index->indexedKeys(), QStringList{a.key});
    // New page texts for the same book (another stamp) replace the old pages.
    shelf.pdf('a', {QStringLiteral("改过的第一页"), QStringLiteral("改过的第二页")});
    index->update({a});
    EXPECT_TRUE(index->search(QStringLiteral("共同的句子"), {}).hits.isEmpty());
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("改过的"), {})), (QList<int>{1, 2}));
}

TEST(ShelfSearch, ADamagedIndexIsSetAsideAndBuiltAgain)
{
    Shelf shelf;
    const SearchBook a = shelf.pdf('a', {QStringLiteral("损坏以后重建的索引")});
    shelf.index()->update({a});
    // Every book file overwritten with noise; the marker stays.
    QDirIterator files(shelf.dir.file(ShelfSearchFiles::folderName), QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(ShelfSearchFiles::markerName)) continue;
        writeNoise(path, QFileInfo(path).size() + 1, 7);
    }
    auto index = shelf.index();
    index->update({a});
    EXPECT_TRUE(index->movedAside());
    EXPECT_TRUE(QFileInfo(shelf.dir.file(ShelfSearchFiles::asideName)).isDir());
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("重建的索引"), {})), QList<int>{1});
}

TEST(ShelfSearch, AFolderWithoutOurMarkerIsSetAside)
{
    Shelf shelf;
    shelf.dir.write(ShelfSearchFiles::folderName + QStringLiteral("/stray"), "not an index");
    const SearchBook a = shelf.pdf('a', {QStringLiteral("新的索引")});
    auto index = shelf.index();
    index->update({a});
    EXPECT_TRUE(index->movedAside());
    EXPECT_TRUE(shelf.dir.exists(ShelfSearchFiles::asideName + QStringLiteral("/stray")));
    EXPECT_EQ(index->search(QStringLiteral("新的索引"), {}).hits.size(), 1);
}

TEST(ShelfSearch, TheIndexOfEarlierVersionsIsRemovedNotKeptAside)
{
    // Format 1 was a Xapian database; format 2 had neither parts of words
    // nor the character forms folded, and its book file says so.
    struct Case {
        QByteArray marker;
        QString leftover;
    };
    const Case cases[] = {{"{\"format\": 1}\n", QStringLiteral("postlist.glass")},
                          {"{\"format\": 2}\n", QString(64, QLatin1Char('a')) + ShelfSearchFiles::bookSuffix}};
    for (const Case& c : cases) {
        Shelf shelf;
        shelf.dir.write(ShelfSearchFiles::folderName + QStringLiteral("/") + ShelfSearchFiles::markerName, c.marker);
        QByteArray old = QByteArrayLiteral("KVSEARCH") + QByteArray(4096, 'x');
        old[8] = char(2);
        shelf.dir.write(ShelfSearchFiles::folderName + QStringLiteral("/") + c.leftover, old);
        const SearchBook a = shelf.pdf('a', {QStringLiteral("升级以后的索引 \\ctexset 與字體")});
        auto index = shelf.index();
        index->update({a});
        EXPECT_FALSE(index->movedAside()) << c.marker.constData();
        EXPECT_FALSE(shelf.dir.exists(ShelfSearchFiles::asideName));
        EXPECT_FALSE(shelf.dir.exists(ShelfSearchFiles::folderName + QStringLiteral("/postlist.glass")));
        EXPECT_EQ(pagesOf(index->search(QStringLiteral("升级以后"), {})), QList<int>{1});
        // Built in this version's form: parts of words, either character form.
        EXPECT_EQ(pagesOf(index->search(QStringLiteral("ctex"), {})), QList<int>{1});
        EXPECT_EQ(pagesOf(index->search(QStringLiteral("与字体"), {})), QList<int>{1});
        EXPECT_EQ(shelf.dir.read(ShelfSearchFiles::folderName + QStringLiteral("/") + ShelfSearchFiles::markerName),
                  QByteArrayLiteral("{\"format\": 3}\n"));
    }
}

TEST(ShelfSearch, AnUpdateKilledInTheMiddleOfABookIsCompletedOnTheNextStart)
{
    Shelf shelf;
    const SearchBook first = shelf.pdf('a', {QStringLiteral("第一本书已经完整")});
    QStringList many;
    for (int i = 1; i <= 120; ++i) many.append(QStringLiteral("大书第%1页的独特内容").arg(i));
    const SearchBook big = shelf.pdf('b', many);

    // A child process indexes both and is killed (SIGKILL, no clean-up) on
    // the 60th page of the second book.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShelfSearchFiles index(shelf.dir.path(), shelf.pageTexts.files());
        index.onPage = [&big](const QString& key, int page) {
            if (key == big.key && page == 60) ::kill(::getpid(), SIGKILL);
        };
        try {
            index.update({first, big});
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    auto index = shelf.index();
    // The whole first book is there, nothing of the interrupted one.
    EXPECT_EQ(index->indexedKeys(), QStringList{first.key});
    EXPECT_EQ(index->search(QStringLiteral("已经完整"), {}).hits.size(), 1);
    EXPECT_TRUE(index->search(QStringLiteral("大书"), {}).hits.isEmpty());
    index->update({first, big});
    EXPECT_FALSE(index->movedAside());
    EXPECT_EQ(index->search(QStringLiteral("大书"), {}).hits.size(), 120);
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("第77页"), {}), true), QList<int>{77});
}

TEST(ShelfSearch, TheAppsIndexUpdatesInTheBackground)
{
    Shelf shelf;
    const SearchBook a = shelf.pdf('a', {QStringLiteral("后台建立的索引")});
    ShelfSearchIndex index(shelf.dir.path(), shelf.pageTexts);
    index.update({a});
    await(index.updated());
    const SearchResults results = await(index.search(QStringLiteral("后台建立"), {}));
    EXPECT_EQ(pagesOf(results), QList<int>{1});
    EXPECT_GE(results.millis, 0);
}

TEST(ShelfSearch, WordsOfOtherScriptsAndCharactersBeyondTheBasicPlane)
{
    Shelf shelf;
    const SearchBook book = shelf.pdf('a', {QStringLiteral("古籍里的𠀀𠀁两个字"),
                                            QStringLiteral("Über die Bücher und C++ 编程"),
                                            QStringLiteral("第二章：学而。时习")});
    auto index = shelf.index();
    index->update({book});
    struct Case {
        QString query;
        QList<int> pages;
        bool exact;
    };
    const Case cases[] = {
        {QStringLiteral("𠀀𠀁"), {1}, true},        // surrogate pairs are one character each
        {QStringLiteral("𠀁两"), {1}, true},
        {QStringLiteral("bücher und"), {2}, true},  // words, whatever their script
        {QStringLiteral("über"), {2}, false},       // words of any case; the page's own Ü differs
        {QStringLiteral("c++ 编程"), {2}, true},
        {QStringLiteral("而时"), {3}, false},        // punctuation parts the two characters
    };
    for (const Case& c : cases) {
        const SearchResults results = index->search(c.query, {});
        EXPECT_EQ(pagesOf(results), c.pages) << c.query.toStdString();
        for (const SearchHit& hit : results.hits) EXPECT_EQ(hit.exact, c.exact) << c.query.toStdString();
    }
}

TEST(ShelfSearch, AnyChangedByteOrCutOfABookFileIsToldAndTheIndexBuiltAgain)
{
    Shelf shelf;
    // One page: a search for it reads every part of the book's file.
    const SearchBook a = shelf.pdf('a', {QStringLiteral("每一个字节都有校验")});
    shelf.index()->update({a});
    const QString path = shelf.index()->bookFile(a.key);
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray whole = original.readAll();
    original.close();
    ASSERT_GT(whole.size(), 100);
    QList<QByteArray> damaged;
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray changed = whole;
        changed[at] = char(changed[at] ^ 0x5a);
        damaged.append(changed);
        damaged.append(whole.left(at));   // cut short
    }
    damaged.append(whole + QByteArrayLiteral("tail"));
    for (const QByteArray& content : damaged) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        auto index = shelf.index();
        const SearchResults results = index->search(QStringLiteral("字节都有"), {});
        ASSERT_TRUE(results.hits.isEmpty()) << content.size();
        ASSERT_TRUE(index->damaged()) << content.size();
    }
    // A damaged block, behind a whole header: the app's index has it set
    // aside and built again once a search met it.
    QByteArray lastByteChanged = whole;
    lastByteChanged.back() = char(lastByteChanged.back() ^ 0x5a);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lastByteChanged);
    file.close();
    ShelfSearchIndex index(shelf.dir.path(), shelf.pageTexts);
    index.update({a});
    await(index.updated());
    EXPECT_TRUE(await(index.search(QStringLiteral("字节都有"), {})).hits.isEmpty());
    await(index.updated());
    EXPECT_TRUE(index.files()->movedAside());
    EXPECT_TRUE(QFileInfo(shelf.dir.file(ShelfSearchFiles::asideName)).isDir());
    EXPECT_EQ(pagesOf(await(index.search(QStringLiteral("字节都有"), {}))), QList<int>{1});
}

TEST(ShelfSearch, ABookIndexedAgainIsReplacedWhole)
{
    Shelf shelf;
    const SearchBook book = shelf.pdf('a', {QStringLiteral("旧版第一页"), QStringLiteral("旧版第二页")});
    shelf.index()->update({book});
    shelf.pdf('a', {QStringLiteral("新版第一页"), QStringLiteral("新版第二页"), QStringLiteral("新版第三页")});

    // A search in the middle of indexing the new pages sees the old book whole.
    auto index = shelf.index();
    QList<int> seenOld;
    QList<int> seenNew;
    index->onPage = [&](const QString&, int page) {
        if (page != 2) return;
        seenOld = pagesOf(index->search(QStringLiteral("旧版"), {}));
        seenNew = pagesOf(index->search(QStringLiteral("新版"), {}));
    };
    index->update({book});
    EXPECT_EQ(seenOld, (QList<int>{1, 2}));
    EXPECT_TRUE(seenNew.isEmpty());
    EXPECT_TRUE(index->search(QStringLiteral("旧版"), {}).hits.isEmpty());
    EXPECT_EQ(pagesOf(index->search(QStringLiteral("新版"), {})), (QList<int>{1, 2, 3}));

    // A process killed while indexing newer pages leaves the book as it was,
    // and what a write cut short left goes when the index is opened.
    shelf.pdf('a', {QStringLiteral("第三版一"), QStringLiteral("第三版二"), QStringLiteral("第三版三"), QStringLiteral("第三版四")});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShelfSearchFiles killed(shelf.dir.path(), shelf.pageTexts.files());
        killed.onPage = [](const QString&, int page) {
            if (page == 3) ::kill(::getpid(), SIGKILL);
        };
        try {
            killed.update({book});
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QString leftover = index->bookFile(book.key) + QStringLiteral(".tmp");
    writeNoise(leftover, 4096, 3);
    auto reopened = shelf.index();
    EXPECT_EQ(pagesOf(reopened->search(QStringLiteral("新版"), {})), (QList<int>{1, 2, 3}));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    reopened->update({book});
    EXPECT_FALSE(reopened->movedAside());
    EXPECT_EQ(pagesOf(reopened->search(QStringLiteral("第三版"), {})), (QList<int>{1, 2, 3, 4}));
}

TEST(ShelfSearch, PageTextsStoredLaterReachTheAppsIndex)
{
    Shelf shelf;
    const SearchBook waiting{fingerprint('c'), shelf.dir.file(QStringLiteral("c.pdf")), fingerprint('c'), true};
    const SearchBook other = shelf.pdf('d', {QStringLiteral("另一本书")});
    ShelfSearchIndex index(shelf.dir.path(), shelf.pageTexts);
    index.update({waiting, other});
    await(index.updated());
    EXPECT_TRUE(await(index.search(QStringLiteral("后来存入"), {})).hits.isEmpty());
    // The page-text library stores them in the background, with no change
    // of the shelf; then again after the file changed.
    shelf.pdf('c', {QStringLiteral("后来存入的页")});
    await(index.updated());
    EXPECT_EQ(pagesOf(await(index.search(QStringLiteral("后来存入"), {}))), QList<int>{1});
    shelf.pdf('c', {QStringLiteral("文件改过"), QStringLiteral("改过以后又存入")});
    await(index.updated());
    EXPECT_TRUE(await(index.search(QStringLiteral("后来存入"), {})).hits.isEmpty());
    EXPECT_EQ(pagesOf(await(index.search(QStringLiteral("改过"), {}))), (QList<int>{1, 2}));
    EXPECT_EQ(index.files()->indexedKeys().size(), 2);
}

TEST(ShelfSearch, AQueryCuttingALatinWordFindsItAndWholeWordsComeFirst)
{
    Shelf shelf;
    const SearchBook book = shelf.pdf('a', {QStringLiteral("用 \\ctexset 设置，或选 ctexbook 文档类"),
                                            QStringLiteral("LaTeX 与 XeTeX 的区别"),
                                            QStringLiteral("plain TeX 和 ctex 宏集"),
                                            QStringLiteral("ConTeXt 不在此列"),
                                            QStringLiteral("Contents 与 text 无关"),
                                            QStringLiteral("x 与 y 两个字母")});
    auto index = shelf.index();
    index->update({book});
    // How each page was found: w as written in whole words, i as written
    // inside a word, l by the parts of the query only.
    struct Case {
        QString query;
        QList<int> pages;   // in the order shown
        QString kinds;
    };
    const Case cases[] = {
        {QStringLiteral("ctex"), {3, 1}, QStringLiteral("wi")},            // \ctexset and ctexbook after ctex
        {QStringLiteral("TeX"), {3, 1, 2, 4, 5}, QStringLiteral("wiiii")},  // LaTeX, XeTeX, ConTeXt, text
        {QStringLiteral("xet"), {2}, QStringLiteral("i")},
        {QStringLiteral("te"), {1, 2, 3, 4, 5}, QStringLiteral("iiiii")},   // two letters: bigrams
        {QStringLiteral("ctexset 设置"), {1}, QStringLiteral("w")},
        {QStringLiteral("ntex"), {4, 5}, QStringLiteral("il")},             // Contents and text hold its trigrams apart
        {QStringLiteral("x"), {6}, QStringLiteral("w")},                    // one letter: the word itself
    };
    for (const Case& c : cases) {
        const SearchResults results = index->search(c.query, {});
        EXPECT_EQ(pagesOf(results), c.pages) << c.query.toStdString();
        QString kinds;
        for (const SearchHit& hit : results.hits) kinds += !hit.exact ? u'l' : hit.insideWord ? u'i' : u'w';
        EXPECT_EQ(kinds, c.kinds) << c.query.toStdString();
    }
    const SearchResults tex = index->search(QStringLiteral("tex"), {});
    ASSERT_EQ(tex.hits.size(), 5);
    EXPECT_EQ(tex.hits[2].matched, QStringLiteral("TeX"));
    EXPECT_EQ(marked(tex.hits[2].snippet), QStringLiteral("La[TeX] 与 XeTeX 的区别"));
}

TEST(ShelfSearch, TraditionalAndSimplifiedFindEachOtherAsWrittenFirst)
{
    Shelf shelf;
    const SearchBook book = shelf.pdf('a', {QStringLiteral("這本書的字體很好看"),
                                            QStringLiteral("这本书的字体很好看"),
                                            QStringLiteral("頭髮乾燥時"),
                                            QStringLiteral("乾隆年间")});
    auto index = shelf.index();
    index->update({book});
    struct Case {
        QString query;
        QList<int> pages;          // in the order shown
        QList<bool> otherForm;
        QStringList matched;
    };
    const Case cases[] = {
        {QStringLiteral("字體"), {1, 2}, {false, true}, {QStringLiteral("字體"), QStringLiteral("字体")}},
        {QStringLiteral("字体"), {2, 1}, {false, true}, {QStringLiteral("字体"), QStringLiteral("字體")}},
        {QStringLiteral("这本書"), {1, 2}, {true, true}, {QStringLiteral("這本書"), QStringLiteral("这本书")}},
        {QStringLiteral("头发干燥"), {3}, {true}, {QStringLiteral("頭髮乾燥")}},   // 乾 is 干 in this phrase
        {QStringLiteral("乾隆"), {4}, {false}, {QStringLiteral("乾隆")}},          // and stays 乾 in this one
    };
    for (const Case& c : cases) {
        const SearchResults results = index->search(c.query, {});
        EXPECT_EQ(pagesOf(results), c.pages) << c.query.toStdString();
        QList<bool> other;
        QStringList matched;
        for (const SearchHit& hit : results.hits) {
            EXPECT_NE(hit.exact, hit.otherForm) << c.query.toStdString();
            other.append(hit.otherForm);
            matched.append(hit.matched);
        }
        EXPECT_EQ(other, c.otherForm) << c.query.toStdString();
        EXPECT_EQ(matched, c.matched) << c.query.toStdString();
    }
    const SearchResults folded = index->search(QStringLiteral("字體"), {});
    ASSERT_EQ(folded.hits.size(), 2);
    EXPECT_EQ(marked(folded.hits[1].snippet), QStringLiteral("这本书的[字体]很好看"));
}

TEST(ShelfSearch, BooksNotYetIndexedAreCountedAsPending)
{
    Shelf shelf;
    const SearchBook ready = shelf.pdf('a', {QStringLiteral("已经在索引里的书")});
    // A PDF whose page texts are still to be read, one whose file is gone
    // (its texts never come), and a text book that cannot be read.
    shelf.dir.write(QStringLiteral("c.pdf"), "%PDF-1.4");
    const SearchBook waiting{fingerprint('c'), shelf.dir.file(QStringLiteral("c.pdf")), fingerprint('c'), true};
    const SearchBook gone{fingerprint('d'), shelf.dir.file(QStringLiteral("d.pdf")), fingerprint('d'), true};
    Book missingText;
    missingText.path = shelf.dir.file(QStringLiteral("没有了.txt"));
    const SearchBook unreadable = SearchBook::of(missingText, missingText.path);
    const QStringList keys = {ready.key, waiting.key, gone.key, unreadable.key};
    auto index = shelf.index();
    // Before any update has reached them, none is in the index.
    EXPECT_EQ(index->search(QStringLiteral("索引"), keys).pending, 4);
    EXPECT_EQ(index->update({ready, waiting, gone, unreadable}), 2);
    struct Case {
        QStringList keys;
        int pending;
    };
    const Case cases[] = {{keys, 1}, {{}, 1}, {{ready.key}, 0}, {{gone.key, unreadable.key}, 0}};
    for (const Case& c : cases) {
        const SearchResults results = index->search(QStringLiteral("索引"), c.keys);
        EXPECT_EQ(results.pending, c.pending) << c.keys.join(u',').toStdString();
        EXPECT_EQ(pagesOf(results), c.keys.isEmpty() || c.keys.contains(ready.key) ? QList<int>{1} : QList<int>{});
    }
    // A book being indexed counts until its file is written.
    shelf.pdf('c', {QStringLiteral("后来读出的索引页")});
    int pendingWhileIndexing = -1;
    index->onPage = [&](const QString& key, int) {
        if (key == waiting.key) pendingWhileIndexing = index->search(QStringLiteral("索引"), keys).pending;
    };
    int indexed = 0;
    index->onIndexed = [&indexed] { ++indexed; };
    EXPECT_EQ(index->update({ready, waiting, gone, unreadable}), 1);
    EXPECT_EQ(pendingWhileIndexing, 1);
    EXPECT_EQ(indexed, 1);
    const SearchResults after = index->search(QStringLiteral("索引"), keys);
    EXPECT_EQ(after.pending, 0);
    EXPECT_EQ(after.hits.size(), 2);
}

} // namespace
