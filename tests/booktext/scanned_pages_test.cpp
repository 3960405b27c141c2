// Telling scanned pages, which must be recognised to have any text, from
// pages with a text layer of their own.
#include "booktext/scanned_pages.h"
#include "core/errors.h"
#include "scanned_book.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

TEST(ScannedPages, AScanNeedsRecognitionAndATextPageDoesNot)
{
    const ScannedBook& book = sharedScannedBook();

    // The shared scan is one image-only page, so its page 1 must need recognition and its image
    // must cover over 90 % of the page.
    const ScanSurvey scan = surveyScannedPages(book.scan);
    ASSERT_EQ(scan.pageCount, 1);
    EXPECT_EQ(scan.pagesNeedingRecognition, QList<int>{1});
    EXPECT_TRUE(scan.isScan());
    EXPECT_GT(scan.pages[0].imageCoverage, 0.9);

    // The same page with its own text layer needs no recognition and must show at least 500 text
    // characters.
    const ScanSurvey text = surveyScannedPages(book.textPage);
    ASSERT_EQ(text.pageCount, 1);
    EXPECT_TRUE(text.pagesNeedingRecognition.isEmpty());
    EXPECT_FALSE(text.isScan());
    EXPECT_GE(text.pages[0].textCharacters, 500);
}

TEST(ScannedPages, ABookIsAScanWhenMostOfItsPagesAre)
{
    const ScannedBook& book = sharedScannedBook();
    const TempFolder folder;
    // The book's blank verso page has neither text nor an image: nothing to
    // recognise.
    const QString blank = folder.file("blank.pdf");
    runTool("pdfseparate", {"-f", "12", "-l", "12", book.original, blank});

    struct Case {
        const char* what;
        QStringList pages;
        QList<int> needing;
        bool isScan;
    };
    // Needing lists are 1-based positions in the joined file. Two scans in three pages make a
    // scan, but one in three does not. A blank page needs nothing yet still counts as a page, so
    // one scan in two is not most.
    const Case cases[] = {
        {"two scans and a text page", {book.scan, book.textPage, book.scan}, {1, 3}, true},
        {"one scan among text pages", {book.textPage, book.scan, book.textPage}, {2}, false},
        {"a blank page and a scan", {blank, book.scan}, {2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same joined.pdf.
        const QString joined = folder.file("joined.pdf");
        QStringList arguments = c.pages;
        arguments.append(joined);
        runTool("pdfunite", arguments);
        const ScanSurvey survey = surveyScannedPages(joined);
        EXPECT_EQ(survey.pageCount, c.pages.size());
        EXPECT_EQ(survey.pagesNeedingRecognition, c.needing);
        EXPECT_EQ(survey.isScan(), c.isScan);
    }
}

TEST(ScannedPages, StopsWhenNoLongerWantedAndRefusesWhatIsNoPdf)
{
    const ScannedBook& book = sharedScannedBook();
    int asked = 0;
    // The callback answers yes on its first three calls and no after, and the test expects the
    // survey to stop incomplete with three pages.
    const ScanSurvey stopped = surveyScannedPages(book.original, [&] { return ++asked <= 3; });
    EXPECT_FALSE(stopped.complete);
    EXPECT_EQ(stopped.pages.size(), 3);

    const TempFolder folder;
    // A file named .pdf that holds only text must raise FormatError, while a file that does not
    // exist must raise FileSystemError.
    folder.write("notes.pdf", "这不是PDF文件");
    EXPECT_THROW(surveyScannedPages(folder.file("notes.pdf")), FormatError);
    EXPECT_THROW(surveyScannedPages(folder.file("missing.pdf")), FileSystemError);
}
