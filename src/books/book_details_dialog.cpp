/*
 * A dialog built on ActionDialog that edits one book's bibliographic details. The constructor lays
 * out a heading, the book's title, a five-row form, a hidden text-source line, an error line and
 * the buttons, then calls render() once. render() mirrors ActionDialog's error() and busy() into
 * the widgets and takes the actions off both buttons while busy. startAction() reads entered() and
 * hands it, with the book's id, to BookManager::setDetails.
 */
#include "books/book_details_dialog.h"

#include "core/title_marks.h"
#include "books/book_manager.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kelvora {
namespace {

constexpr char16_t bookGlyph = 0xE865;   // Material "book"
// Each detail line edit accepts at most this many characters.
constexpr int longestDetail = 200;

} // namespace

BookDetailsDialog::BookDetailsDialog(Book book, BookManager& manager, QWidget* parent)
    : ActionDialog(fallbackError, parent), m_book(std::move(book)), m_manager(manager)
{
    setObjectName(QStringLiteral("book-details-dialog"));
    // buildFrame returns the column that every later widget and layout is added to.
    QVBoxLayout* column = buildFrame(title, QStringLiteral("details-heading"), bookGlyph, QColor::fromRgba(look::seedColor));

    auto* bookTitle = look::plainLabel(titleInMarks(m_book.title), this);
    bookTitle->setObjectName(QStringLiteral("details-title"));
    bookTitle->setWordWrap(true);
    QFont titleFont = look::bodyFont();
    titleFont.setWeight(QFont::DemiBold);
    bookTitle->setFont(titleFont);
    column->addWidget(bookTitle);
    auto* text = look::plainLabel(QStringLiteral("导出回答时，参考文献按 GB/T 7714—2015 著录；未填写的项目不会出现，也不会被猜测。"), this);
    text->setObjectName(QStringLiteral("details-text"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    column->addWidget(text);

    m_form = new QFormLayout;
    m_form->setHorizontalSpacing(12);
    m_form->setVerticalSpacing(8);
    const BookDetails& details = m_book.details;
    // The work's own title, as the file's metadata suggested it or the user
    // wrote it; left empty, references name the shelf's title (the hint).
    m_workTitle = field(QStringLiteral("details-work-title"), QStringLiteral("题名"), details.workTitle, bareTitle(m_book.title));
    m_author = field(QStringLiteral("details-author"), QStringLiteral("作者"), details.author, QStringLiteral("主要责任者，如 杨伯峻"));
    m_publisher = field(QStringLiteral("details-publisher"), QStringLiteral("出版者"), details.publisher, QStringLiteral("如 中华书局"));
    m_place = field(QStringLiteral("details-place"), QStringLiteral("出版地"), details.place, QStringLiteral("如 北京"));
    m_year = field(QStringLiteral("details-year"), QStringLiteral("出版年"), details.year, QStringLiteral("如 1980"));
    column->addLayout(m_form);

    m_textSource = look::plainLabel(this);
    m_textSource->setObjectName(QStringLiteral("details-text-source"));
    m_textSource->setWordWrap(true);
    m_textSource->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    m_textSource->hide();
    column->addWidget(m_textSource);

    m_errorLine = look::plainLabel(this);
    m_errorLine->setObjectName(QStringLiteral("details-error"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().error)));
    column->addWidget(m_errorLine);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new SoftButton(QStringLiteral("取消"), std::nullopt, false, this);
    m_cancel->setObjectName(QStringLiteral("details-cancel"));
    m_submit = new SoftButton(QStringLiteral("保存"), std::nullopt, true, this);
    m_submit->setObjectName(QStringLiteral("details-submit"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);
    // The work-title field takes focus because it is the first row of the form.
    m_workTitle->setFocus();
    // Runs once so the error line, the field states and the button actions match the dialog's
    // starting state.
    render();
}

void BookDetailsDialog::setTextSource(const QString& text)
{
    m_textSource->setText(text);
    // An empty text both clears and hides the line.
    m_textSource->setVisible(!text.isEmpty());
}

QLineEdit* BookDetailsDialog::field(const QString& name, const QString& label, const QString& value, const QString& hint)
{
    // Each call adds one row below the previous ones, so the call order in the constructor is the
    // form's order. The edit starts with the saved value and shows `hint` only while it is empty.
    auto* edit = new QLineEdit(value, this);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setMaxLength(longestDetail);
    edit->setMinimumHeight(34);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 8px; padding: 5px 10px; }")
                            .arg(look::cssColour(look::scheme().surfaceVariant)));
    // Return in any field submits the whole form, just as the save button does.
    connect(edit, &QLineEdit::returnPressed, this, &BookDetailsDialog::submit);
    m_form->addRow(look::plainLabel(label, this), edit);
    return edit;
}

BookDetails BookDetailsDialog::entered() const
{
    // The values follow BookDetails' member order (author, publisher, place, year, work title),
    // not the form's order. simplified() trims the ends and collapses inner runs of whitespace, so
    // "  Zhong   hua " becomes "Zhong hua".
    return BookDetails{m_author->text().simplified(), m_publisher->text().simplified(), m_place->text().simplified(),
                       m_year->text().simplified(), m_workTitle->text().simplified()};
}

void BookDetailsDialog::render()
{
    m_errorLine->setText(error());
    m_errorLine->setVisible(!error().isEmpty());
    for (QLineEdit* edit : {m_workTitle, m_author, m_publisher, m_place, m_year}) edit->setEnabled(!busy());
    // While busy the buttons get empty actions, and the fields above are disabled too, so nothing
    // can change or resubmit the form during a save.
    m_cancel->setAction(busy() ? std::function<void()>() : [this] { reject(); });
    m_submit->setAction(busy() ? std::function<void()>() : [this] { submit(); });
}

// The id and the entered details are taken at the moment the action starts, so later edits to the
// fields do not change what is saved.
QCoro::Task<void> BookDetailsDialog::startAction() { return run(&m_manager, m_book.id, entered()); }

// Static, with every parameter taken by value, so the coroutine frame owns its inputs and never
// reads the dialog through `this`.
QCoro::Task<void> BookDetailsDialog::run(BookManager* manager, QString id, BookDetails details)
{
    co_await manager->setDetails(std::move(id), std::move(details));
}

} // namespace kelvora
