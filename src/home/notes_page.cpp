/*
 * Lists the notes that the home state picks out as framed rows, with book, colour and text filters
 * above them and two export buttons. Every filter change is written straight back to the home
 * state, and `render()` redraws from that state: `renderFilters` first, then `renderRows`. Each of
 * the two rebuilds its widgets only when a key built from the state has changed. When the page
 * itself sets a widget's value, it blocks that widget's signals or compares first, so the value is
 * never sent back to the state. Exports go through the injected save picker and then
 * `HomeState::exportNotesTo`.
 */
#include "home/notes_page.h"

#include "home/home_state.h"
#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {
namespace {

constexpr char16_t notesExportGlyph = 0xE2C4;   // Material "file_download"
// The colour filter lists the colours in this order, after its "all colours" entry.
constexpr NoteColour notesColours[] = {NoteColour::Yellow, NoteColour::Green, NoteColour::Blue, NoteColour::Pink};

QString notesGrey() { return look::cssColour(look::scheme().onSurfaceVariant); }

// Gives the kind's label for a row's header, or an empty string for any kind the switch does not
// list.
QString kindName(NoteKind kind)
{
    switch (kind) {
    case NoteKind::Highlight: return QStringLiteral("划线");
    case NoteKind::Annotation: return QStringLiteral("批注");
    case NoteKind::Excerpt: return QStringLiteral("摘录");
    }
    return {};
}

// One line of a row's text: a label that shows the words as written.
QLabel* noteLine(const QString& text, const QString& name, QWidget* parent)
{
    auto* line = look::plainLabel(parent);
    line->setObjectName(name);
    line->setWordWrap(true);
    look::setBodyText(line, text);
    // `rowTexts` reads this property instead of `text()`, so the words come back as they were
    // passed in, whatever `setBodyText` put on the label.
    line->setProperty("plainText", text);   // the label holds it set for reading
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return line;
}

} // namespace

QString NotesPage::colourName(NoteColour colour)
{
    switch (colour) {
    case NoteColour::Yellow: return QStringLiteral("黄");
    case NoteColour::Green: return QStringLiteral("绿");
    case NoteColour::Blue: return QStringLiteral("蓝");
    case NoteColour::Pink: return QStringLiteral("粉");
    }
    return {};
}

// A colour that the switch does not list gives a default, invalid `QColor`.
QColor NotesPage::colourMark(NoteColour colour)
{
    switch (colour) {
    case NoteColour::Yellow: return QColor(0xF2, 0xC1, 0x4E);
    case NoteColour::Green: return QColor(0x7B, 0xC0, 0x7E);
    case NoteColour::Blue: return QColor(0x6F, 0xA8, 0xDC);
    case NoteColour::Pink: return QColor(0xF0, 0x9A, 0xB8);
    }
    return {};
}

// `savePicker` may be empty; `exportNotes` then returns without exporting anything.
NotesPage::NotesPage(HomeState& state, SaveFilePicker savePicker, QWidget* parent)
    : QWidget(parent), m_state(state), m_savePicker(std::move(savePicker))
{
    setObjectName(QStringLiteral("notes-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 12);
    layout->setSpacing(10);

    // The top bar names the page; this row counts what is shown and exports it.
    auto* top = new QHBoxLayout;
    m_count = look::plainLabel(this);
    m_count->setObjectName(QStringLiteral("notes-count"));
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(notesGrey()));
    // Both export buttons start with no action; `renderRows` gives them one only while some note
    // is shown.
    m_markdown = new SoftButton(QStringLiteral("导出 Markdown"), notesExportGlyph, false, this);
    m_markdown->setObjectName(QStringLiteral("notes-export-markdown"));
    m_pdf = new SoftButton(QStringLiteral("导出 PDF"), notesExportGlyph, false, this);
    m_pdf->setObjectName(QStringLiteral("notes-export-pdf"));
    top->addWidget(m_count, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(m_markdown);
    top->addWidget(m_pdf);
    layout->addLayout(top);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(8);
    m_book = new QComboBox(this);
    m_book->setObjectName(QStringLiteral("notes-book"));
    m_book->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_book->setMaximumWidth(280);
    // `activated` fires only on a user's choice, so `renderFilters` can set the index without
    // writing back to the state. Each item's data is a book fingerprint, and it is empty for
    // "全部书籍".
    connect(m_book, &QComboBox::activated, this, [this](int index) { m_state.setNotesBook(m_book->itemData(index).toString()); });
    m_colour = new QComboBox(this);
    m_colour->setObjectName(QStringLiteral("notes-colour"));
    // The empty key stands for "all colours". `renderFilters` finds this item with it whenever the
    // state has no colour set.
    m_colour->addItem(QStringLiteral("全部颜色"), QString());
    for (const NoteColour colour : notesColours) {
        // A 12×12 pixmap filled with the note colour becomes the item's swatch icon.
        QPixmap swatch(12, 12);
        swatch.fill(colourMark(colour));
        m_colour->addItem(QIcon(swatch), colourName(colour), noteColourKey(colour));
    }
    connect(m_colour, &QComboBox::activated, this,
            [this](int index) { m_state.setNotesColour(noteColourFromKey(m_colour->itemData(index).toString())); });
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("notes-filter"));
    m_filter->setPlaceholderText(QStringLiteral("筛选笔记"));
    m_filter->setClearButtonEnabled(true);
    m_filter->addAction(look::icon(look::glyph::search, look::mutedColour(), 18), QLineEdit::LeadingPosition);
    m_filter->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 10px; padding: 5px 8px; }"));
    // `setText` in `renderFilters` also emits `textChanged`; the comparison stops that echo from
    // calling the setter again.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_state.notesQuery) m_state.setNotesQuery(text);
    });
    filters->addWidget(m_book);
    filters->addWidget(m_colour);
    filters->addWidget(m_filter, 1);
    layout->addLayout(filters);

    m_message = look::plainLabel(this);
    m_message->setObjectName(QStringLiteral("notes-message"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().primary)));
    layout->addWidget(m_message);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("notes-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list has no parent at first; `setWidget` hands it to the scroll area.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("notes-list"));
    auto* listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 4, 8, 4);
    listLayout->setSpacing(10);
    m_empty = look::plainLabel(m_list);
    m_empty->setObjectName(QStringLiteral("notes-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: %1; padding: 48px 0;").arg(notesGrey()));
    // The empty message sits above the `m_rows` layout, and a stretch follows it. Only `m_rows` is
    // emptied and refilled, so the message and the stretch stay in place.
    listLayout->addWidget(m_empty);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    listLayout->addLayout(m_rows);
    listLayout->addStretch(1);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);
}

// The message comes last and is hidden whenever the state holds none.
void NotesPage::render()
{
    renderFilters();
    renderRows();
    m_message->setText(m_state.notesMessage);
    m_message->setVisible(!m_state.notesMessage.isEmpty());
}

void NotesPage::renderFilters()
{
    QString key;
    const QList<std::pair<QString, QString>> books = m_state.notedBooks();
    // The key joins each book's fingerprint and title, ending each pair with a unit separator. A
    // new title, an added or removed book, or a change of order rebuilds the combo.
    for (const auto& [fingerprint, title] : books) key += fingerprint + title + u'\x1f';
    if (key != m_booksKey) {
        m_booksKey = key;
        // Clearing and refilling the combo with signals blocked keeps the index changes on the way
        // from reaching any connection.
        const QSignalBlocker quiet(m_book);
        m_book->clear();
        m_book->addItem(QStringLiteral("全部书籍"), QString());
        for (const auto& [fingerprint, title] : books) m_book->addItem(title, fingerprint);
    }
    {
        const QSignalBlocker quiet(m_book);
        // `findData` gives -1 when the state's book is not in the list, and `max` turns that into
        // 0, "全部书籍". For example, a fingerprint whose notes were all deleted falls back to all
        // books.
        m_book->setCurrentIndex(std::max(0, m_book->findData(m_state.notesBook)));
    }
    {
        const QSignalBlocker quiet(m_colour);
        // Colour works the same way: no colour in the state, or an unknown key, selects item 0.
        m_colour->setCurrentIndex(std::max(0, m_colour->findData(m_state.notesColour ? noteColourKey(*m_state.notesColour) : QString())));
    }
    // The text is set only when it differs, so typing in the field keeps its cursor.
    if (m_filter->text() != m_state.notesQuery) m_filter->setText(m_state.notesQuery);
}

void NotesPage::renderRows()
{
    const QList<Note> shown = m_state.shownNotes();
    // The key covers the loading flag and, for each shown note, its id, update time and book
    // title. An edit, a retitled book or a change in the filter result forces a rebuild. An equal
    // key returns below, after the count and actions have been refreshed.
    QString key = m_state.notesLoaded ? QStringLiteral("loaded|") : QStringLiteral("loading|");
    for (const Note& note : shown) key += note.id + QString::number(note.updatedMs) + m_state.noteBookTitle(note.fingerprint) + u'\x1f';
    const bool any = !shown.isEmpty();
    // The count stays blank while notes are still loading, so nothing reads as "共 0 条" before the
    // notes arrive.
    m_count->setText(m_state.notesLoaded ? QStringLiteral("共 %1 条").arg(shown.size()) : QString());
    // An empty `std::function` leaves the button without an action when no notes are shown.
    m_markdown->setAction(any ? [this] { exportNotes(false); } : std::function<void()>());
    m_pdf->setAction(any ? [this] { exportNotes(true); } : std::function<void()>());
    if (key == m_rowsKey) return;
    m_rowsKey = key;
    // `takeAt(0)` returns null once the layout is empty; each row widget and its layout item are
    // deleted.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Three cases: still loading; loaded with no notes at all (`emptyText`); notes exist but the
    // filters exclude every one (`noMatchText`).
    m_empty->setText(!m_state.notesLoaded          ? QStringLiteral("正在读取笔记…")
                     : m_state.allNotes.isEmpty() ? emptyText
                                                  : noMatchText);
    m_empty->setVisible(!any);
    // The row's position becomes its object name, "note-0", "note-1" and so on, which `buildRow`
    // uses in its style selector.
    for (qsizetype i = 0; i < shown.size(); ++i) m_rows->addWidget(buildRow(shown[i], static_cast<int>(i)));
}

QWidget* NotesPage::buildRow(const Note& note, int index)
{
    auto* row = new QFrame(m_list);
    // Each row has its own name, so the `#note-i` rule styles only this frame and not the quote
    // frame nested inside it.
    row->setObjectName(QStringLiteral("note-%1").arg(index));
    row->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid %2; border-radius: 12px; }")
                           .arg(row->objectName(), look::cssColour(look::scheme().outlineVariant)));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* mark = look::plainLabel(row);
    mark->setObjectName(QStringLiteral("note-colour"));
    mark->setFixedSize(10, 10);
    mark->setToolTip(colourName(note.colour));
    // A 10×10 label with a 5px radius draws as a round dot in the note's colour.
    mark->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(colourMark(note.colour).name()));
    auto* book = new ElidedLabel(row);
    book->setObjectName(QStringLiteral("note-book"));
    book->setFullText(m_state.noteBookTitle(note.fingerprint));
    QFont bold = book->font();
    bold.setWeight(QFont::DemiBold);
    book->setFont(bold);
    auto* page = look::plainLabel(QStringLiteral("第 %1 页").arg(note.page), row);
    page->setObjectName(QStringLiteral("note-page"));
    page->setStyleSheet(QStringLiteral("color: %1;").arg(notesGrey()));
    auto* kind = look::plainLabel(kindName(note.kind), row);
    kind->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(notesGrey()));
    header->addWidget(mark, 0, Qt::AlignVCenter);
    header->addWidget(book, 1);
    header->addWidget(page);
    header->addWidget(kind);
    layout->addLayout(header);

    // The passage on one line, cut to the row, on the page colour with the
    // note's colour at its edge; the whole of it on hover. The box is a frame
    // of its own: the elided label measures its text, not a style's padding.
    auto* quote = new QFrame(row);
    quote->setObjectName(QStringLiteral("note-quote"));
    quote->setStyleSheet(QStringLiteral("#note-quote { background: %1; border-left: 3px solid %2; }")
                             .arg(look::cssColour(look::pageColor), colourMark(note.colour).name()));
    auto* quoteLayout = new QHBoxLayout(quote);
    quoteLayout->setContentsMargins(10, 6, 10, 6);
    auto* passage = new ElidedLabel(quote);
    passage->setObjectName(QStringLiteral("note-passage"));
    // `simplified` folds newlines and runs of spaces into single spaces so the passage fits one
    // elided line; the tooltip keeps the original.
    passage->setFullText(QStringLiteral("“") + note.passage.simplified() + QStringLiteral("”"));
    passage->setToolTip(look::plainToolTip(note.passage));
    passage->setStyleSheet(QStringLiteral("color: %1;").arg(notesGrey()));
    quoteLayout->addWidget(passage);
    layout->addWidget(quote);
    // The text and interpretation lines are added only when they are not blank after trimming, so
    // a row may lack them; `rowTexts` looks them up as optional.
    if (!note.text.trimmed().isEmpty()) layout->addWidget(noteLine(note.text, QStringLiteral("note-text"), row));
    if (!note.interpretation.trimmed().isEmpty()) {
        layout->addWidget(noteLine(QStringLiteral("解读：") + note.interpretation, QStringLiteral("note-interpretation"), row));
    }
    // A note whose passage can no longer be found in the book gets a line in the error colour.
    if (note.anchorLost) {
        auto* lost = look::plainLabel(QStringLiteral("书中已找不到这段文字"), row);
        lost->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(look::scheme().error)));
        layout->addWidget(lost);
    }
    return row;
}

// Each row gives book, page and passage, then the text and interpretation if present. An example
// is "书名 | 第 12 页 | “…” | 我的批注". The first three lookups rely on every row having been built by
// `buildRow`; items without a widget are skipped.
QStringList NotesPage::rowTexts() const
{
    QStringList out;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget* row = m_rows->itemAt(i)->widget();
        if (!row) continue;
        QStringList parts{row->findChild<ElidedLabel*>(QStringLiteral("note-book"))->fullText(),
                          row->findChild<QLabel*>(QStringLiteral("note-page"))->text(),
                          row->findChild<ElidedLabel*>(QStringLiteral("note-passage"))->fullText()};
        for (const char* name : {"note-text", "note-interpretation"}) {
            if (auto* line = row->findChild<QLabel*>(QString::fromLatin1(name))) parts << line->property("plainText").toString();
        }
        out << parts.join(QStringLiteral(" | "));
    }
    return out;
}

// The picker gets the state's suggested file name and a filter for the format. A cancelled dialog
// or a missing picker gives an empty path, and nothing is written.
void NotesPage::exportNotes(bool pdf)
{
    const auto format = pdf ? HomeState::ExportFormat::Pdf : HomeState::ExportFormat::Markdown;
    const QString path = m_savePicker ? m_savePicker(this, m_state.notesFileName(format),
                                                     pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("Markdown (*.md)"))
                                      : QString();
    if (path.isEmpty()) return;
    m_state.exportNotesTo(format, path);
}

} // namespace kelvora
