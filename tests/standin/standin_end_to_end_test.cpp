#include "standin/standin_fixture.h"

#include "answering/reading_service.h"
#include "core/digests.h"
#include "core/files.h"
#include "core/text_rules.h"
#include "standin/job_runner.h"
#include "standin/standin_store.h"
#include "support/pdf_fixtures.h"

#include <QPdfDocument>

namespace kelvora::test {
namespace {

const QStringList bookPages = {
    QStringLiteral("第一章 桂枝汤\n桂枝汤由桂枝、芍药、甘草、生姜、大枣五味药组成。\n主治太阳中风，发热汗出，恶风脉缓。"),
    QStringLiteral("第二章 麻黄汤\n麻黄汤由麻黄、桂枝、杏仁、甘草四味药组成。\n主治太阳伤寒，恶寒发热，无汗而喘。"),
    QStringLiteral("第三章 小柴胡汤\n小柴胡汤和解少阳，主治往来寒热，胸胁苦满。\n默默不欲饮食，心烦喜呕。"),
};
const QString notes = QStringLiteral("读书笔记\n桂枝汤调和营卫，是仲景群方之魁。服药后啜热稀粥一升余，以助药力。\n"
                                     "另记：白虎汤清气分实热，主治大热大汗，大渴脉洪大。\n");

QString pageText(const QString& pdf, int page)
{
    QPdfDocument doc;
    doc.load(pdf);
    return doc.getAllText(page).text();
}

class StandinEndToEndTest : public StandinTest {};

// The app's own import controller and question pipeline against the
// stand-in: a Chinese PDF and a text file go through upload, registration,
// parsing and indexing; a question about both comes back with blocks that
// quote passages found on the pages their sources name.
TEST_F(StandinEndToEndTest, ImportedBooksAnswerWithPassagesFoundOnTheNamedPages)
{
    const QString pdf = picked.file(QStringLiteral("伤寒论.pdf"));
    writePdf(pdf, bookPages, PdfFont::UnembeddedSong);
    picked.write(QStringLiteral("笔记.txt"), notes.toUtf8());
    openImports();
    importFiles({pdf, picked.file(QStringLiteral("笔记.txt"))});

    ASSERT_EQ(store->imports.size(), 2);
    for (const auto& task : store->imports) ASSERT_EQ(task->stage, "ready") << task->error.toStdString();
    ASSERT_EQ(store->books.size(), 2);
    for (const Book& b : store->books) EXPECT_EQ(b.indexId, indexId);

    // The two imports run side by side, so the shelf's order varies: select the PDF first.
    QList<Book> selected = store->books;
    std::sort(selected.begin(), selected.end(),
              [](const Book& a, const Book& b) { return a.path.endsWith(QLatin1String(".pdf")) > b.path.endsWith(QLatin1String(".pdf")); });
    ReadingService reading(store->settings, store->ledger, QStringLiteral("qa-1"));
    QStringList progress;
    const Turn turn = await(reading.ask(QStringLiteral("桂枝汤由哪几味药组成？"), selected, {},
                                        [&progress](const QString& p) { progress << p; }));

    ASSERT_FALSE(turn.blocks.isEmpty()) << turn.note.toStdString();
    QSet<QString> booksAnswered;
    for (const AnswerBlock& block : turn.blocks) {
        // The stand-in model interprets nothing: each block's reading quotes
        // its passage, and the audit passes it for that.
        EXPECT_FALSE(block.extractive) << block.text.toStdString();
        ASSERT_TRUE(block.text.startsWith(QStringLiteral("原文要点："))) << block.text.toStdString();
        EXPECT_LE(block.text.size(), 100);
        EXPECT_TRUE(normalize(block.quote).contains(normalize(block.text.mid(5)))) << block.text.toStdString();
        const QString quote = normalize(block.quote);
        ASSERT_GE(quote.size(), 6);
        booksAnswered.insert(block.source.book.id);
        if (block.source.book.path.endsWith(QLatin1String(".pdf"))) {
            ASSERT_EQ(block.source.pages.size(), 1);
            const int page = static_cast<int>(block.source.pages[0]);   // 0-based, as the search reports it
            EXPECT_TRUE(normalize(pageText(block.source.book.path, page)).contains(quote))
                << "not on page " << page << ": " << block.quote.toStdString();
        } else {
            EXPECT_TRUE(block.source.pages.isEmpty());
            EXPECT_TRUE(normalize(notes).contains(quote)) << block.quote.toStdString();
        }
    }
    EXPECT_EQ(booksAnswered.size(), 2);   // the best passage of each book
    EXPECT_EQ(turn.note, QString());

    // The passage that answers the question is the PDF's first page.
    const AnswerBlock& first = turn.blocks.first();
    EXPECT_TRUE(first.source.book.path.endsWith(QLatin1String(".pdf")));
    EXPECT_EQ(first.source.pages, (QList<qint64>{0}));
    EXPECT_TRUE(first.quote.contains(QStringLiteral("五味药组成")));

    // Every call recorded, the chat calls with token counts.
    int withUsage = 0;
    for (const CostEvent& e : store->ledger.events()) {
        EXPECT_EQ(e.status, "returned") << e.label.toStdString();
        if (e.kind == QLatin1String("model") && e.input.value_or(0) > 0 && e.output.value_or(0) > 0) ++withUsage;
    }
    EXPECT_EQ(withUsage, 2);   // the answer and the audit
}

// What the stand-in holds survives a restart: the files, the index and the
// index entries are there again for the same requests.
TEST_F(StandinEndToEndTest, ARestartedStandinStillFindsWhatWasIndexed)
{
    picked.write(QStringLiteral("笔记.txt"), notes.toUtf8());
    openImports();
    importFiles({picked.file(QStringLiteral("笔记.txt"))});
    ASSERT_EQ(store->books.size(), 1);
    const Book book = store->books.first();

    server->stop();
    startServer();

    ImportApi api(own());
    const std::optional<Json> entry = await(api.findIndexed(indexId, book.id));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(fromJsonText(entry->at("status")), "FINISH");
    ReadingService reading(store->settings, store->ledger, QStringLiteral("qa-2"));
    const Turn turn = await(reading.ask(QStringLiteral("白虎汤主治什么？"), {book}, {}, [](const QString&) {}));
    ASSERT_FALSE(turn.blocks.isEmpty());
    EXPECT_TRUE(turn.blocks.first().quote.contains(QStringLiteral("白虎汤")));
}

// A PDF registered just before the stand-in stopped, whose parse was given
// up on the way down, is parsed after it starts again: its status moves on
// from "PARSING" without a new request.
TEST_F(StandinEndToEndTest, ParsingGivenUpOnStoppingIsTakenUpAfterARestart)
{
    server.reset();
    const QString pdf = picked.file(QStringLiteral("伤寒论.pdf"));
    writePdf(pdf, bookPages, PdfFont::EmbeddedHei);
    QString fileId;
    {
        standin::StandinStore held(data.file(QStringLiteral("standin")));
        const auto lease = held.createLease(QStringLiteral("folvane-1-abc.pdf"), QFileInfo(pdf).size(), md5Base64OfFile(pdf));
        files::copyToNewFile(pdf, held.uploadPath(lease.id));
        held.markUploaded(lease.id);
        fileId = held.addFile(lease.id)->id;
        ASSERT_EQ(held.file(fileId)->status, "PARSING");

        const std::atomic<bool> stopping = true;
        standin::JobRunner::runParse(held, fileId, &stopping);
        EXPECT_EQ(held.file(fileId)->status, "PARSING");
        EXPECT_FALSE(files::exists(held.parsedPath(fileId)));
    }
    startServer();

    ImportApi api(own());
    QString status;
    QElapsedTimer clock;
    clock.start();
    while (status != QLatin1String("PARSE_SUCCESS") && clock.elapsed() < 60000) {
        QString path = ImportApi::describePath;
        status = fromJsonText(await(api.request(std::move(path), Json{{"fileId", jsonText(fileId)}})).at("status"));
        ASSERT_TRUE(status == QLatin1String("PARSING") || status == QLatin1String("PARSE_SUCCESS")) << status.toStdString();
    }
    EXPECT_EQ(status, "PARSE_SUCCESS");
}

// A book's deletion as book management sends it: the index entry goes, the
// search finds nothing more, and a repeated file delete (a retry after a
// lost answer) is still accepted.
TEST_F(StandinEndToEndTest, DeletingABookRemovesItFromTheIndexAndMayBeRepeated)
{
    picked.write(QStringLiteral("笔记.txt"), notes.toUtf8());
    openImports();
    importFiles({picked.file(QStringLiteral("笔记.txt"))});
    ASSERT_EQ(store->books.size(), 1);
    const Book book = store->books.first();

    ImportApi api(own());
    QString indexDelete = QStringLiteral("/api/v1/indices/rag/index/delete_file");
    await(api.request(std::move(indexDelete), Json{{"index_id", jsonText(indexId)}, {"doc_ids", Json::array({jsonText(book.id)})}}));
    EXPECT_FALSE(await(api.findIndexed(indexId, book.id)).has_value());
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString fileDelete = QStringLiteral("/api/v1/connector/dash/deleteFile");
        await(api.request(std::move(fileDelete), Json{{"fileId", jsonText(book.id)}}));
    }
    EXPECT_FALSE(await(api.findRegistered(store->imports.first()->cloudName)).has_value());

    ReadingService reading(store->settings, store->ledger, QStringLiteral("qa-3"));
    const Turn turn = await(reading.ask(QStringLiteral("白虎汤主治什么？"), {book}, {}, [](const QString&) {}));
    EXPECT_TRUE(turn.blocks.isEmpty());
    EXPECT_EQ(turn.note, "所选书籍中未检索到相关依据。请换一个更具体的问题。");
}

} // namespace
} // namespace kelvora::test
