// Recognising a scanned page: its text against the text layer it was made
// from, where its words sit, and the ways it fails.
#include "booktext/page_recognition.h"
#include "booktext/pdf_page_texts.h"
#include "booktext/recogniser_library.h"
#include "scanned_book.h"
#include "support/temp_folder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTransform>

#include <gtest/gtest.h>

#include <iostream>
#include <sys/resource.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

PageRecogniser& sharedRecogniser()
{
    static PageRecogniser recogniser;
    return recogniser;
}

struct SharedRecognition {
    RecognisedPage page;
    QString original;
    qint64 milliseconds = 0;
};

const SharedRecognition& sharedRecognition()
{
    static const SharedRecognition shared = [] {
        const ScannedBook& book = sharedScannedBook();
        SharedRecognition made;
        made.original = readPdfPageTexts(book.textPage).value(0);
        PageRecogniser& recogniser = sharedRecogniser();
        QElapsedTimer timer;
        timer.start();
        made.page = recogniser.recognisePdfPage(book.scan, 1);
        made.milliseconds = timer.elapsed();
        return made;
    }();
    return shared;
}

// Processor time in seconds, of the whole process or of the calling thread.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

TEST(PageRecognition, ReadsAScannedChinesePageAlmostWithoutErrors)
{
    const SharedRecognition& shared = sharedRecognition();
    const double rate = characterErrorRate(shared.page.text, shared.original);
    std::cout << "[ figures  ] CJK character error rate " << rate * 100 << " % over "
              << ideographsOf(shared.original).size() << " ideographs; page recognised in "
              << shared.milliseconds << " ms at " << shared.page.dpi << " dpi" << std::endl;
    EXPECT_LE(rate, 0.05) << shared.page.text.toStdString();
    EXPECT_FALSE(shared.page.vertical);
    EXPECT_EQ(shared.page.dpi, 300);
    // Lines as the text layer has them, and no space between two ideographs.
    EXPECT_GE(shared.page.text.count(QLatin1Char('\n')), 30);
    EXPECT_FALSE(shared.page.text.contains(QRegularExpression(QStringLiteral("[\\x{4E00}-\\x{9FFF}] +[\\x{4E00}-\\x{9FFF}]"))));
    EXPECT_TRUE(shared.page.text.contains(QStringLiteral("命令行程序的结构往往比较简单")));
}

TEST(PageRecognition, WordBoxesLieInsideThePageWhereTheirTextIs)
{
    const SharedRecognition& shared = sharedRecognition();
    const QRectF page(QPointF(0, 0), shared.page.pageSize);
    EXPECT_NEAR(page.width(), 595.3, 15);
    EXPECT_NEAR(page.height(), 841.9, 15);
    ASSERT_GE(shared.page.words.size(), 300);
    for (const RecognisedWord& word : shared.page.words) {
        ASSERT_FALSE(word.text.isEmpty());
        ASSERT_TRUE(page.contains(word.box)) << word.text.toStdString();
        ASSERT_GT(word.box.width(), 0);
    }
    // The running head is at the top of the page, the footnote at its foot.
    const auto firstWith = [&](const QString& text) {
        for (const RecognisedWord& word : shared.page.words) {
            if (word.text.contains(text)) return word.box;
        }
        return QRectF();
    };
    EXPECT_LT(firstWith(QStringLiteral("章")).top(), 100);
    EXPECT_GT(firstWith(QStringLiteral("类")).top(), 100);
}

TEST(PageRecognition, RunsOnTheCallingThreadAlone)
{
    const ScannedBook& book = sharedScannedBook();
    PageRecogniser& recogniser = sharedRecogniser();
    (void)sharedRecognition();
    // Helper threads of the engine would spend processor time of their own
    // (spinning, on a machine whose other cores run other workers).
    const double processBefore = processorSeconds(RUSAGE_SELF);
    const double threadBefore = processorSeconds(RUSAGE_THREAD);
    (void)recogniser.recognisePdfPage(book.scan, 1);
    const double thread = processorSeconds(RUSAGE_THREAD) - threadBefore;
    const double others = processorSeconds(RUSAGE_SELF) - processBefore - thread;
    std::cout << "[ figures  ] recognition: " << thread << " s on its thread, " << others << " s on others"
              << std::endl;
    EXPECT_LT(others, 0.1 * thread);
}

TEST(PageRecognition, PagesSetInColumnsAreToldFromPagesSetInLines)
{
    const QImage scan(sharedScannedBook().image);
    ASSERT_FALSE(scan.isNull());
    EXPECT_FALSE(looksSetVertically(scan));
    // Turned a quarter, the lines become columns with the gaps between them
    // running from top to bottom, as in a page set vertically.
    EXPECT_TRUE(looksSetVertically(scan.transformed(QTransform().rotate(90))));
    EXPECT_TRUE(looksSetVertically(scan.transformed(QTransform().rotate(-90))));
    QImage blank(800, 1100, QImage::Format_Grayscale8);
    blank.fill(255);
    EXPECT_FALSE(looksSetVertically(blank));
}

TEST(PageRecognition, SpacesGoOnlyBetweenTwoCjkCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"命 令 行 基 础", "命令行基础"},
        {"用 户 ， 只 需", "用户，只需"},
        {"加 载 syntonly 宏 包", "加载 syntonly 宏包"},
        {"LaTeX 2e  and C++", "LaTeX 2e  and C++"},
        {"ＣＪＫ 字", "ＣＪＫ字"},
        {"行 \n 首", "行 \n 首"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(joinCjkRuns(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
    }
}

TEST(PageRecognition, LargePagesAreDrawnAtALowerResolution)
{
    const PageRecogniser& recogniser = sharedRecogniser();
    struct Case {
        QSizeF points;
        int dpi;
    };
    const Case cases[] = {
        {{595.28, 841.89}, 300},    // A4: 8.7 million pixels
        {{2384, 3370}, 160},        // A0: capped at 40 million
        {{14400, 14400}, 31},       // the largest page PDF allows
    };
    for (const Case& c : cases) {
        const int dpi = recogniser.dpiFor(c.points);
        EXPECT_NEAR(dpi, c.dpi, 1) << c.points.width();
        EXPECT_LE(c.points.width() / 72 * dpi * c.points.height() / 72 * dpi, 40e6);
    }
}

TEST(PageRecognition, MissingChineseModelIsReportedForTheUser)
{
    const TempFolder empty;
    const TempFolder englishOnly;
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"),
                            englishOnly.file("eng.traineddata")));
    for (const QString& folder : {empty.path(), englishOnly.path()}) {
        try {
            PageRecogniser recogniser(PageRecogniser::Options{.dataPath = folder});
            ADD_FAILURE() << "no failure with models from " << folder.toStdString();
        } catch (const RecognitionUnavailable& e) {
            EXPECT_EQ(e.text(), QStringLiteral("未安装中文文字识别数据（tesseract-ocr-chi-sim），扫描版书籍暂不能核对和搜索。"));
        }
    }
}

TEST(PageRecognition, DamagedFilesAndPagesFailCleanly)
{
    const ScannedBook& book = sharedScannedBook();
    PageRecogniser& recogniser = sharedRecogniser();
    const TempFolder folder;
    QFile scanFile(book.scan);
    ASSERT_TRUE(scanFile.open(QIODevice::ReadOnly));
    const QByteArray scan = scanFile.readAll();

    // The image's compressed data overwritten, its length kept: Poppler
    // draws white paper and says why only in its messages.
    const qsizetype image = scan.indexOf("/Subtype /Image");
    ASSERT_GT(image, 0);
    const qsizetype stream = scan.indexOf("stream\n", image) + 7;
    QByteArray damagedImage = scan;
    for (qsizetype i = stream + 20; i < stream + 4000; ++i) damagedImage[i] = char(i * 37);
    folder.write("damaged-image.pdf", damagedImage);
    EXPECT_THROW(recogniser.recognisePdfPage(folder.file("damaged-image.pdf"), 1), PageRecognitionFailed);
    // Damage further in may still decompress, to noise: that is read as a
    // picture without text, not as a failure.
    QByteArray noisyImage = scan;
    for (qsizetype i = stream + 200000; i < stream + 204000; ++i) noisyImage[i] = char(i * 37);
    folder.write("noisy-image.pdf", noisyImage);
    QElapsedTimer noisy;
    noisy.start();
    const RecognisedPage noise = recogniser.recognisePdfPage(folder.file("noisy-image.pdf"), 1);
    std::cout << "[ figures  ] a page of noise: " << noisy.elapsed() << " ms, " << ideographsOf(noise.text).size()
              << " ideographs" << std::endl;

    EXPECT_THROW(recogniser.recognisePdfPage(book.scan, 2), PageRecognitionFailed);
    EXPECT_THROW(recogniser.recognisePdfPage(book.scan, 0), PageRecognitionFailed);

    folder.write("truncated.pdf", scan.left(scan.size() / 3));
    EXPECT_THROW(recogniser.recognisePdfPage(folder.file("truncated.pdf"), 1), FormatError);
    folder.write("notes.pdf", "这不是PDF文件");
    EXPECT_THROW(recogniser.recognisePdfPage(folder.file("notes.pdf"), 1), FormatError);
    EXPECT_THROW(recogniser.recognisePdfPage(folder.file("missing.pdf"), 1), FileSystemError);
    EXPECT_THROW(recogniser.recogniseImage(QImage(), QSizeF(595, 842), 3), PageRecognitionFailed);

    // The recogniser still works after all that.
    EXPECT_LE(characterErrorRate(recogniser.recognisePdfPage(book.scan, 1).text, sharedRecognition().original), 0.05);
}

// The app reaches the engine through recognition.so, loaded once a scanned
// book needs it; only plain outcomes come back across.
TEST(PageRecognition, TheRecognitionLibraryIsLoadedOnDemand)
{
    const ScannedBook& book = sharedScannedBook();
    LoadedRecogniser loaded = loadPageRecogniser({}, QStringLiteral(KELVORA_RECOGNITION_LIBRARY_DIR));
    ASSERT_EQ(loaded.status, LoadedRecogniser::Status::Ready);
    const PageRecognitionOutcome page = loaded.recogniser->recognisePdfPage(book.scan, 1);
    ASSERT_EQ(page.state, PageRecognitionOutcome::State::Recognised) << page.reason.toStdString();
    EXPECT_LE(characterErrorRate(page.page.text, sharedRecognition().original), 0.05);
    EXPECT_FALSE(page.page.words.isEmpty());

    EXPECT_EQ(loaded.recogniser->recognisePdfPage(book.scan, 2).state, PageRecognitionOutcome::State::PageFailed);
    const TempFolder folder;
    folder.write("notes.pdf", "这不是PDF文件");
    EXPECT_EQ(loaded.recogniser->recognisePdfPage(folder.file("notes.pdf"), 1).state,
              PageRecognitionOutcome::State::FileFailed);
    EXPECT_EQ(loaded.recogniser->recognisePdfPage(folder.file("missing.pdf"), 1).state,
              PageRecognitionOutcome::State::FileFailed);

    const TempFolder empty;
    EXPECT_EQ(loadPageRecogniser(empty.path(), QStringLiteral(KELVORA_RECOGNITION_LIBRARY_DIR)).status,
              LoadedRecogniser::Status::DataMissing);
}
