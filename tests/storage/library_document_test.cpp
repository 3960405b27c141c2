// library.json is streamed straight into bytes; its form must stay exactly
// the one the ordered DOM of the records dumps (key order, integers, escapes).
#include "storage/library_document.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// Texts that exercise every escape and encoding rule of the writer.
const QString awkwardTexts[] = {
    QStringLiteral("引号\"反斜杠\\斜线/"),
    QStringLiteral("换行\n回车\r制表\t退格\b换页\f"),
    QString(QChar(0x01)) + QStringLiteral("控制") + QChar(0x1F) + QChar(0x7F),
    QString(QChar(0xFEFF)) + QStringLiteral("以字节序标记开头"),
    QStringLiteral("表情 😀 与分隔符 \u2028\u2029"),
    QString(),
};

// Book i varies every field with i: text cycles through awkwardTexts by i mod 6, every third book
// has importedColor and the others a negative number, odd books get a hash, books with i not
// divisible by 4 get an index id, and every fifth book gets details.
Book richBook(int i)
{
    Book book{QStringLiteral("file_%1").arg(i), awkwardTexts[i % 6] + QStringLiteral("书名%1").arg(i),
              QStringLiteral("/home/读者/书/%1.pdf").arg(i), i % 3 == 0 ? Book::importedColor : -i * 7919LL,
              i % 2 ? QString(64, QLatin1Char('f')) : QString(), i % 4 ? QStringLiteral("idx") : QString()};
    if (i % 5 == 0) book.details = BookDetails{awkwardTexts[(i + 1) % 6], QStringLiteral("出版社"), QString(), QStringLiteral("1998")};
    return book;
}

LibraryDocument richLibrary()
{
    LibraryDocument document;
    for (int i = 0; i < 40; ++i) document.books.append(richBook(i));
    // More turns than are stored: only the newest are written.
    for (int t = 0; t < LibraryDocument::storedTurns + 5; ++t) {
        // Each turn cites three consecutive books starting at t mod 7, and it mixes escape-heavy
        // text into both the question and the note.
        Turn turn{.question = awkwardTexts[t % 6] + QStringLiteral("问题 %1").arg(t), .books = document.books.mid(t % 7, 3),
                  .blocks = {}, .note = awkwardTexts[(t + 2) % 6], .date = Timestamp::local(1765000000123456LL + t * 1000LL)};
        // Turns with t mod 4 equal to 1 get a UTC timestamp instead of a local one, so both
        // timestamp forms are written.
        if (t % 4 == 1) turn.date = Timestamp::utc(1765000000000000LL - t);
        for (int b = 0; b < 3; ++b) {
            const Source source{QStringLiteral("S%1").arg(b + 1), awkwardTexts[(t + b) % 6] + QStringLiteral("段落"),
                                document.books[(t + b) % 40], {b, b + 1, -1, 4282541399LL}};
            turn.blocks.append(AnswerBlock{awkwardTexts[b % 6] + QStringLiteral("解读"), QStringLiteral("原文"), source, b == 1});
        }
        // Turns with t divisible by 3 have no cost operation, so records with and without it are
        // both written.
        turn.costOperation = t % 3 ? QStringLiteral("qa-%1").arg(t) : QString();
        document.history.append(turn);
    }
    for (int k = 0; k < 6; ++k) {
        ImportTask task(QStringLiteral("https://dashscope.aliyuncs.com"), QStringLiteral("idx"),
                        QStringLiteral("/书/%1.pdf").arg(k), awkwardTexts[k], QStringLiteral("1765000000%1").arg(k),
                        Timestamp::local(1765000000000000LL + k));
        task.stage = k % 2 ? QStringLiteral("failed") : QStringLiteral("indexing");
        task.error = awkwardTexts[(k + 3) % 6];
        // From k = 3 on, k * 1000000007 passes the signed 32-bit maximum.
        task.size = k * 1000000007LL;
        task.uploaded = k % 2 == 0;
        // Each pending flag is set on only one task, so import records with and without the
        // pending fields are both encoded.
        task.registerPending = k == 1;
        task.submitPending = k == 2;
        task.pendingSince = QStringLiteral("2026-12-16T10:00:00.000");
        task.lookupMisses = k;
        if (k == 3) task.details = BookDetails{QStringLiteral("作者"), QString(), QStringLiteral("北京"), QString()};
        document.imports.append(task);
    }
    return document;
}

} // namespace

TEST(LibraryDocument, StreamedBytesEqualTheOrderedDomOfARichLibrary)
{
    const LibraryDocument document = richLibrary();
    Json dom = Json::object();
    dom["books"] = Json::array();
    for (const Book& book : document.books) dom["books"].push_back(book.toJson());
    dom["history"] = Json::array();
    // The expected history holds only the first storedTurns entries, the ones the encoder writes;
    // the five extra turns are dropped.
    for (qsizetype i = 0; i < LibraryDocument::storedTurns; ++i) dom["history"].push_back(document.history[i].toJson());
    dom["imports"] = Json::array();
    for (const ImportTask& task : document.imports) dom["imports"].push_back(task.toJson());

    const QByteArray streamed = document.encode();
    // Byte equality with the dump of the ordered DOM pins key order, integer form and every escape
    // at once.
    EXPECT_EQ(streamed, dumpJson(dom));

    // And it reads back to the same bytes.
    const LibraryReading back = readLibrary(streamed);
    // On failure the reader's own message is printed.
    ASSERT_FALSE(back.failure.has_value()) << back.failure->toStdString();
    EXPECT_EQ(back.document.history.size(), LibraryDocument::storedTurns);
    // Encoding what was read gives the same bytes again, so the reader keeps everything the writer
    // emits.
    EXPECT_EQ(back.document.encode(), streamed);
}
