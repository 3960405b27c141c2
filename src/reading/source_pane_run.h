#pragma once

#include "reading/source_panes.h"
#include "storage/quote_check.h"
#include "storage/source.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

class PageTextLibrary;
class ReadingMemory;

// The source panes' asynchronous steps, each defined beside the part of its
// pane it serves. Each holds only a guarded pointer to its pane: a pane
// closed meanwhile is not touched.
struct SourcePaneRun {
    // Where in the local PDF the quote is.
    static QCoro::Task<void> locate(QPointer<ReaderPane> pane, QString path, Source source, QString quote);
    static QCoro::Task<void> open(QPointer<ReaderPane> pane, QString path, Source source, QString quote,
                                  QuoteCheck checked);
    static QCoro::Task<QuoteLocation> outlineOnRecognisedPage(std::shared_ptr<PageTextLibrary> library, QString path,
                                                              Source source, QString quote, PageMatch match);
    // The book's bookmarks, and one page added to them.
    static QCoro::Task<void> readMarks(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key);
    static QCoro::Task<void> bookmark(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key, int page);
    // A text book's original and the excerpt around the quote.
    static QCoro::Task<void> read(QPointer<TextOriginalPane> pane, QString path, QString fingerprint, QString quote);
};

} // namespace kelvora
