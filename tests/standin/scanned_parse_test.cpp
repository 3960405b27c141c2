// The stand-in's parse job on a scanned book: its pages are recognised as
// the app recognises them, so offline answers can cite the book.
#include "booktext/pdf_page_texts.h"
#include "booktext/scanned_book.h"
#include "standin/document_parser.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace kelvora;
using namespace kelvora::test;

TEST(StandinScannedParse, AScannedPdfIsReadThroughRecognition)
{
    const ScannedBook& book = sharedScannedBook();
    const QString original = readPdfPageTexts(book.textPage).value(0);
    const standin::ParsedDocument parsed = standin::parseDocument(book.scan, QStringLiteral("scan.pdf"));
    ASSERT_TRUE(parsed.failure.isEmpty()) << parsed.failure.toStdString();
    ASSERT_EQ(parsed.pages.size(), 1);
    EXPECT_EQ(parsed.pages[0].page, 0);
    EXPECT_LE(characterErrorRate(parsed.pages[0].text, original), 0.05);

    // A server shutting down does not wait for the recognition.
    const std::atomic<bool> stopping = true;
    EXPECT_TRUE(standin::parseDocument(book.scan, QStringLiteral("scan.pdf"), &stopping).stopped);
}
