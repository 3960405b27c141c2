/*
 * Shows one book in a stacked widget that starts on a loading indicator and then turns to a
 * failure message or to the book: text pages in a QTextEdit, or a PDF through PdfView. The
 * constructor builds the toolbar, the handle strip and the header row, then starts
 * ReaderRun::load, which reads the stored position, loads the pages and builds the matching view.
 * Page turns, zoom and bookmark edits call remember(), which saves through ReaderRun::save;
 * scrolling saves after a delay from TimerSource. Both coroutines stop touching the reader once
 * their QPointer is null.
 */
#include "reading/book_reader.h"

#include "core/file_names.h"
#include "ui/look.h"
#include "core/errors.h"
#include "booktext/book_pages.h"
#include "reading/bookmark_dialog.h"
#include "reading/pdf_view.h"
#include "reading/reader_header_controller.h"
#include "reading/reader_toolbar.h"
#include "storage/reading_memory.h"

#include <QEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>


namespace kelvora {

// The reader's asynchronous steps, as free coroutines holding a guard: the
// reader may close while a read or a save is under way, and then nothing of
// it may be touched.
struct ReaderRun {
    static QCoro::Task<void> load(QPointer<BookReader> reader, ReadingMemory* memory, QString key, QString path,
                                  QString contentHash);
    static QCoro::Task<void> save(QPointer<BookReader> reader, ReadingMemory* memory, QString key,
                                  ReadingPosition position);
};

namespace {

// The indices must match insertion order: loading and failure are inserted in the constructor, and
// the book view later at BookPage.
enum Pages { LoadingPage, FailurePage, BookPage };

constexpr int textColumn = 880;

// A 0..0 range makes QProgressBar show a busy bar; the stretches above and below centre it
// vertically.
QWidget* loadingIndicator(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    auto* bar = new QProgressBar(box);
    bar->setObjectName(QStringLiteral("reader-loading"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    column->addStretch();
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch();
    return box;
}

} // namespace

BookReader::BookReader(Book book, ReadingMemory& memory, ReaderHeaderController& header, std::function<void()> onClose,
                       TimerSource& timers, QWidget* parent)
    : QWidget(parent),
      m_book(std::move(book)),
      m_memory(memory),
      m_headerController(&header),
      m_onClose(std::move(onClose)),
      m_timers(timers),
      m_key(ReadingMemory::keyFor(m_book)),
      m_pdf(fileNames::isPdf(m_book.path))
{
    setObjectName(QStringLiteral("book-reader"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->insertWidget(LoadingPage, loadingIndicator(m_stack));
    m_status = look::plainLabel(m_stack);
    m_status->setObjectName(QStringLiteral("reader-failure"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: %1; padding: 24px;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    m_stack->insertWidget(FailurePage, m_status);
    layout->addWidget(m_stack);

    m_handleStrip = new QWidget(this);
    m_handleStrip->setObjectName(QStringLiteral("reader-tools-handle"));
    auto* handleLayout = new QVBoxLayout(m_handleStrip);
    handleLayout->setContentsMargins(0, 8, 0, 8);
    auto* bar = new QFrame(m_handleStrip);
    bar->setFixedSize(44, 5);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(look::cssColour(look::scheme().outlineVariant)));
    handleLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_handleStrip->installEventFilter(this);

    // The toolbar's shape depends on whether the book is a PDF. With the event filters, the
    // frame's and the page field's events reach this reader's eventFilter first.
    m_tools = std::make_unique<ReaderToolbar>(this, m_pdf);
    m_tools->frame->installEventFilter(this);
    m_tools->pageField->installEventFilter(this);
    m_tools->pageField->setText(QStringLiteral("1"));
    // go() rejects pages outside 1..m_pageCount with a message, so the first and last page need no
    // guard here.
    connect(m_tools->previous, &QToolButton::clicked, this, [this] { go(m_page - 1); });
    connect(m_tools->next, &QToolButton::clicked, this, [this] { go(m_page + 1); });
    connect(m_tools->jump, &QToolButton::clicked, this, &BookReader::jumpFromField);
    connect(m_tools->pageField, &QLineEdit::returnPressed, this, &BookReader::jumpFromField);
    connect(m_tools->minus, &QToolButton::clicked, this, &BookReader::zoomOut);
    connect(m_tools->plus, &QToolButton::clicked, this, &BookReader::zoomIn);

    m_headerRow = std::make_unique<ReaderHeaderRow>();
    m_headerRow->title->setText(m_book.title);
    m_headerRow->title->setToolTip(m_book.title + QStringLiteral("\n本地阅读 · 不调用模型"));
    connect(m_headerRow->toggle, &QToolButton::clicked, this, &BookReader::toggleBookmark);
    connect(m_headerRow->list, &QToolButton::clicked, this, &BookReader::showBookmarks);
    connect(m_headerRow->close, &QToolButton::clicked, this, [this] {
        if (m_onClose) m_onClose();
    });

    // A page bookmarked elsewhere before this reader held the book may be
    // merged into the record while it is read: keep it when it arrives.
    connect(&m_memory, &ReadingMemory::bookmarksChanged, this, [this](const QString& key, const QList<qint64>& pages) {
        if (key == m_key) adoptBookmarks(pages);
    });

    header.attach(this);
    scheduleHide();
    render();
    // Started last, once every widget it touches exists; the task is not awaited, so the
    // constructor returns while the read runs.
    ReaderRun::load(QPointer<BookReader>(this), &m_memory, m_key, m_book.path, m_book.contentHash());
}

BookReader::~BookReader()
{
    // The connection is cut and the timers are dropped before the final remember(), so no pending
    // callback runs on a reader being destroyed.
    disconnect(&m_memory, nullptr, this, nullptr);
    m_saveTimer.reset();
    m_hideTimer.reset();
    if (m_headerController) m_headerController->detach(this);
    remember();
}

QWidget* BookReader::header() const { return m_headerRow->row; }

QCoro::Task<void> ReaderRun::load(QPointer<BookReader> reader, ReadingMemory* memory, QString key, QString path,
                                  QString contentHash)
{
    std::optional<ReadingPosition> stored;
    try {
        stored = co_await memory->read(key);
    } catch (...) {
        // Left exactly as it is on disk; this reader will not save over it.
    }
    if (!reader) co_return;
    // From here adoptBookmarks merges into the position directly; bookmarks that arrived during
    // the read were buffered and are merged now.
    reader->m_recordRead = true;
    if (stored) {
        reader->m_recordLoaded = true;
        reader->m_position = *stored;
        for (const qint64 page : std::exchange(reader->m_mergedWhileReading, {})) reader->m_position.addBookmark(page);
        reader->m_page = stored->page;
        reader->m_fontSize = stored->fontSize;
        reader->m_tools->pageField->setText(QString::number(stored->page));
    } else {
        reader->m_mergedWhileReading.clear();
        // m_recordLoaded stays false, so remember() and addBookmark() never write over a record
        // that could not be read.
        reader->m_memoryMessage = BookReader::recordUnreadable;
    }
    // Rendered before the pages load, so the restored page and any record message show during
    // loading.
    reader->render();

    QStringList pages;
    QString failure;
    try {
        pages = co_await bookPages::load(path, contentHash);
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = bookPages::unreadable;
    }
    // Checked again because the reader may have closed while the pages loaded.
    if (!reader) co_return;
    if (!failure.isEmpty()) {
        reader->m_failure = failure;
        reader->m_status->setText(failure);
        reader->m_stack->setCurrentIndex(FailurePage);
        reader->render();
        // loaded() is emitted on failure too, so anything waiting for it is not left hanging.
        reader->finishLoading();
        co_return;
    }
    // The loaded page list is kept only for text; PdfView opens the file itself at m_page.
    if (reader->m_pdf) {
        reader->buildPdf();
    } else {
        reader->m_textPages = pages;
        reader->buildText();
    }
}

QCoro::Task<void> ReaderRun::save(QPointer<BookReader> reader, ReadingMemory* memory, QString key, ReadingPosition position)
{
    try {
        co_await memory->save(key, position);
        // In both branches the reader is checked after the write, since it may have closed
        // meanwhile.
        if (!reader) co_return;
        reader->m_memoryMessage.clear();
    } catch (...) {
        if (!reader) co_return;
        reader->m_memoryMessage = BookReader::saveFailed;
    }
    reader->render();
}

void BookReader::buildText()
{
    m_textView = new QTextEdit(m_stack);
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->insertWidget(BookPage, m_textView);
    m_stack->setCurrentIndex(BookPage);
    m_pageCount = static_cast<int>(m_textPages.size());
    // A stored page beyond this book's page count is brought back into range.
    m_page = std::clamp(m_page, 1, m_pageCount);
    m_tools->pageField->setText(QString::number(m_page));
    showTextPage();
    // Connected after showTextPage, so its reset of the scroll position to 0 is not taken as a
    // change.
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, this, &BookReader::viewChanged);
    render();
    // The saved offset once the page is laid out, without counting as a change.
    QTimer::singleShot(0, this, [this] {
        QScrollBar* bar = m_textView->verticalScrollBar();
        m_restoring = true;
        // Example: a stored offset of 1200.6 with a scroll maximum of 900 lands at 900.
        bar->setValue(std::clamp(qRound(m_position.textOffset), 0, bar->maximum()));
        m_restoring = false;
        finishLoading();
    });
}

void BookReader::showTextPage()
{
    m_textView->setObjectName(QStringLiteral("text-page-%1").arg(m_page));
    QTextDocument* document = m_textView->document();
    document->clear();
    QTextCursor cursor(document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(190, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(spacing);
    QString text = m_textPages.value(m_page - 1);
    // Windows line ends become single newlines before the text is inserted.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(text);
    // The view's own cursor back at the start, or it would keep the end of
    // the inserted text in view.
    m_textView->setTextCursor(QTextCursor(document));
    applyTextLayout();
    m_textView->verticalScrollBar()->setValue(0);
}

void BookReader::applyTextLayout()
{
    if (!m_textView) return;
    QFont font = look::bodyFont();
    font.setPixelSize(qRound(m_fontSize));
    // Text layout takes only the first family of a list: name the face the
    // list resolves to, or a missing first face falls back to a Song face.
    font.setFamily(QFontInfo(font).family());
    m_textView->setFont(font);
    m_textView->document()->setDefaultFont(font);
    // A column of at most 880 px, centred, with 36 px and 24 px of padding.
    const int width = m_textView->viewport()->width();
    QTextFrameFormat frame = m_textView->document()->rootFrame()->frameFormat();
    // Example: a viewport 1200 px wide gives (1200 − 880) / 2 = 160, so each side margin is 196;
    // at 700 px both stay 36.
    frame.setLeftMargin(36 + std::max(0, (width - textColumn) / 2));
    frame.setRightMargin(36 + std::max(0, (width - textColumn) / 2));
    frame.setTopMargin(24);
    // The bottom margin also leaves handleHeight free below the last line.
    frame.setBottomMargin(24 + handleHeight);
    m_textView->document()->rootFrame()->setFrameFormat(frame);
}

void BookReader::buildPdf()
{
    m_pdfView = new PdfView(m_stack);
    m_stack->insertWidget(BookPage, m_pdfView);
    m_stack->setCurrentIndex(BookPage);
    connect(m_pdfView, &PdfView::ready, this, &BookReader::pdfReady);
    // A failed open still finishes loading, as a ready one does through pdfReady.
    connect(m_pdfView, &PdfView::failed, this, &BookReader::finishLoading);
    connect(m_pdfView, &PdfView::pageChanged, this, &BookReader::pdfPageChanged);
    connect(m_pdfView, &PdfView::viewChanged, this, &BookReader::viewChanged);
    connect(m_pdfView, &PdfView::viewSizeChanged, this, &BookReader::pdfViewSizeChanged);
    m_pdfView->open(m_book.path, m_page);
    placeOverlays();
}

void BookReader::finishLoading()
{
    m_loaded = true;
    Q_EMIT loaded();
}

void BookReader::viewChanged()
{
    // Changes caused by restoring, or arriving before any page exists, are ignored. Each real
    // change starts saveDelay anew through m_timers and keeps only the newest handle.
    if (m_restoring || m_pageCount == 0) return;
    if (m_pdf && m_viewerReady) captureView();
    if (!m_pdf && m_textView) m_position.textOffset = m_textView->verticalScrollBar()->value();
    m_saveTimer = m_timers.start(saveDelay, [this] { remember(); });
}

void BookReader::remember()
{
    // Does nothing without a loaded record, which keeps an unreadable one untouched, or before the
    // page count is known.
    if (!m_recordLoaded || m_pageCount == 0) return;
    m_position.page = m_page;
    m_position.fontSize = m_fontSize;
    ReaderRun::save(QPointer<BookReader>(this), &m_memory, m_key, m_position);
}

void BookReader::go(int page)
{
    // Example: with 240 pages, asking for 300 (or 0 from a bad field) shows "请输入 1 至 240 的页码" and
    // leaves the page as it was.
    if (page < 1 || page > m_pageCount) {
        m_pageMessage = QStringLiteral("请输入 1 至 %1 的页码").arg(m_pageCount);
        render();
        return;
    }
    m_pageMessage.clear();
    m_page = page;
    m_tools->pageField->setText(QString::number(page));
    if (!m_pdf && m_textView) {
        m_position.textOffset = 0;
        showTextPage();
    }
    // A PDF moves only once its viewer is ready. Unlike scrolling, a page turn is saved at once.
    if (m_pdf && m_viewerReady) m_pdfView->goToPage(page);
    render();
    remember();
}

void BookReader::jumpFromField()
{
    bool number = false;
    const int page = m_tools->pageField->text().trimmed().toInt(&number);
    // Text that is not a number becomes 0, so go() shows the range message.
    go(number ? page : 0);
}

void BookReader::zoomOut()
{
    // PDF zoom is left to the viewer and not saved here.
    if (m_pdf) {
        if (m_viewerReady) m_pdfView->zoomOut();
        return;
    }
    // Text steps 2 px at a time within the position's bounds, e.g. 18 → 16.
    m_fontSize = std::max(ReadingPosition::minFontSize, m_fontSize - 2);
    applyTextLayout();
    remember();
}

void BookReader::zoomIn()
{
    if (m_pdf) {
        if (m_viewerReady) m_pdfView->zoomIn();
        return;
    }
    m_fontSize = std::min(ReadingPosition::maxFontSize, m_fontSize + 2);
    applyTextLayout();
    remember();
}

bool BookReader::addBookmark(int page)
{
    // Returns false only without a loaded record or for a page below 1; a page already bookmarked
    // still returns true.
    if (!m_recordLoaded || page < 1) return false;
    if (m_position.addBookmark(page)) {
        render();
        // Before the book itself is open the position is saved as it was read.
        if (m_pageCount > 0) remember();
        else ReaderRun::save(QPointer<BookReader>(this), &m_memory, m_key, m_position);
    }
    return true;
}

void BookReader::adoptBookmarks(const QList<qint64>& pages)
{
    if (!m_recordRead) {
        m_mergedWhileReading.append(pages);
        return;
    }
    // Without a loaded record, arriving bookmarks are dropped, like every other edit.
    if (!m_recordLoaded) return;
    bool added = false;
    // addBookmark is placed first so it runs for every page, whatever the earlier results were.
    for (const qint64 page : pages) added = m_position.addBookmark(page) || added;
    if (added) render();
}

void BookReader::toggleBookmark()
{
    // When addBookmark reports the current page was not added, the page is removed instead.
    if (!m_position.addBookmark(m_page)) m_position.bookmarks.removeAll(m_page);
    render();
    remember();
}

void BookReader::showBookmarks()
{
    // The hooks read the reader's live state, so the dialog always lists the current bookmarks and
    // page count; a removal there renders and saves at once.
    auto* dialog = new BookmarkDialog(
        BookmarkDialog::Hooks{[this] { return m_position.bookmarks; }, [this] { return m_pageCount; },
                              [this](int page) { go(page); },
                              [this](qint64 page) {
                                  m_position.bookmarks.removeAll(page);
                                  render();
                                  remember();
                              }},
        this);
    // The dialog deletes itself when closed, and open() does not block the reader.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace kelvora
