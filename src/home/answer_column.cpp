/*
 * Builds the home screen's answer column around a shared HomeState. A scrolling page, capped in
 * width, shows either the welcome prompts or the question with its progress card, usage button,
 * answer cards, note and check line. A message line, the question composer and a row for newly
 * added books sit below the page. Buttons call into HomeState (cancel, setQuestion,
 * includeNewBooks, saveExcerpt, exportTo) or into the hooks given at construction. render reads
 * the state and sets the visibility and text of every part, rebuilding the cards only when the
 * turn's content key changes, while checksChanged applies quote checks to the existing cards
 * without a full render.
 */
#include "home/answer_column.h"

#include "core/title_marks.h"
#include "home/answer_card.h"
#include "home/answer_text.h"
#include "home/folded_heading.h"
#include "ui/bottom_edge.h"
#include "ui/flow_layout.h"
#include "ui/material_menu.h"
#include "home/home_state.h"
#include "ui/look.h"
#include "home/question_composer.h"
#include "ui/soft_button.h"
#include "ui/spinner.h"
#include "storage/app_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Maximum width in pixels shared by the page content, the message line, the composer and the
// new-books row, so all four line up in one centred column.
constexpr int columnWidth = 860;
constexpr char16_t exportGlyph = 0xE2C4;   // Material "file_download"

QString grey() { return look::cssColour(look::scheme().onSurfaceVariant); }

// Builds a word-wrapped label with a pixel font size, optionally demi-bold. Most text lines in
// this column come from it.
QLabel* label(const QString& text, int pixelSize, bool bold, QWidget* parent)
{
    auto* l = look::plainLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    if (bold) font.setWeight(QFont::DemiBold);
    l->setFont(font);
    l->setWordWrap(true);
    return l;
}

} // namespace

AnswerColumn::AnswerColumn(HomeState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_state(state), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("answer-column"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, 18);
    outer->setSpacing(10);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("answer-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is capped in width and resizes with the viewport, so a horizontal scroll bar
    // would never be needed.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("#answer-scroll, #answer-page { background: transparent; }"));
    // A message appearing under the answer ("已导出：…") shortens the view;
    // the answer's action row, where the user just clicked, stays in sight.
    keepBottomEdgeInPlace(scroll);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("answer-page"));
    page->setAutoFillBackground(false);
    // The viewport and the page do not paint their own backgrounds, and the style sheet makes them
    // transparent, so the column's background shows behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    // The two side stretches of weight 1 and the content's weight of 100 give the content nearly
    // all the width up to columnWidth. Beyond that width, the spare space splits evenly and
    // centres the content.
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(page);
    content->setMaximumWidth(columnWidth);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    centring->addStretch();
    centring->addWidget(content, 100);
    centring->addStretch();
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    // The question and its answer.
    m_answer = new QWidget(content);
    auto* answer = new QVBoxLayout(m_answer);
    answer->setContentsMargins(0, 0, 0, 0);
    answer->setSpacing(10);
    m_heading = new FoldedHeading(m_answer);
    m_books = label({}, 12, false, m_answer);
    m_books->setObjectName(QStringLiteral("answer-books"));
    m_books->setStyleSheet(QStringLiteral("color: %1;").arg(grey()));
    m_searchedAs = label({}, 13, false, m_answer);
    m_searchedAs->setObjectName(QStringLiteral("searched-as"));
    m_searchedAs->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().primary)));
    answer->addWidget(m_heading);
    answer->addWidget(m_searchedAs);
    answer->addWidget(m_books);

    m_progressCard = new QFrame(m_answer);
    m_progressCard->setObjectName(QStringLiteral("progress-card"));
    m_progressCard->setStyleSheet(QStringLiteral("#progress-card { background: white; border-radius: 14px; }"));
    auto* progressRow = new QHBoxLayout(m_progressCard);
    progressRow->setContentsMargins(18, 12, 12, 12);
    auto* spinner = new Spinner(18, TimerSource::system(), m_progressCard);
    m_progress = label({}, 14, false, m_progressCard);
    m_progress->setObjectName(QStringLiteral("progress"));
    auto* stop = new SoftButton(QStringLiteral("停止"), std::nullopt, false, m_progressCard);
    stop->setObjectName(QStringLiteral("progress-stop"));
    // Stop only asks the state to cancel. The progress card is hidden again by render once
    // state.asking turns false.
    stop->setAction([this] { m_state.cancel(); });
    progressRow->addWidget(spinner);
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(stop);
    answer->addWidget(m_progressCard);

    m_usage = new SoftButton(QString(), look::glyph::receipt, false, m_answer);
    m_usage->setObjectName(QStringLiteral("turn-usage"));
    m_usage->setAction([this] {
        // Runs only when the hook exists and a turn is shown, and passes that turn's
        // costOperation.
        if (m_hooks.usage && m_state.currentTurn) m_hooks.usage(m_state.currentTurn->costOperation);
    });
    answer->addWidget(m_usage, 0, Qt::AlignRight);

    m_cards = new QWidget(m_answer);
    m_cardLayout = new QVBoxLayout(m_cards);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(12);
    answer->addWidget(m_cards);

    m_note = label({}, 13, false, m_answer);
    m_note->setObjectName(QStringLiteral("answer-note"));
    m_note->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 10px 14px; }")
                              .arg(look::cssColour(look::scheme().surfaceVariant), grey()));
    answer->addWidget(m_note);

    m_checkLine = new QWidget(m_answer);
    m_checkLine->setObjectName(QStringLiteral("check-line"));
    auto* checkRow = new QHBoxLayout(m_checkLine);
    checkRow->setContentsMargins(0, 0, 0, 0);
    auto* check = look::plainLabel(m_checkLine);
    check->setPixmap(look::icon(look::glyph::check, QColor::fromRgba(look::scheme().primary), 16).pixmap(16, 16));
    auto* checkText = label(QStringLiteral("引用已与检索原文匹配 · AI 解读仍需结合原书判断"), 12, false, m_checkLine);
    checkText->setStyleSheet(QStringLiteral("color: %1;").arg(grey()));
    auto* copy = new SoftButton(QStringLiteral("复制"), look::glyph::copy, false, m_checkLine);
    copy->setObjectName(QStringLiteral("copy-answer"));
    copy->setAction([this] {
        // Copies answerClipboardText of the shown turn. Without a turn, the click does nothing.
        if (m_state.currentTurn) QGuiApplication::clipboard()->setText(answerClipboardText(*m_state.currentTurn));
    });
    m_export = new SoftButton(QStringLiteral("导出"), exportGlyph, false, m_checkLine);
    m_export->setObjectName(QStringLiteral("export-answer"));
    m_export->setAction([this] { openExportMenu(); });
    checkRow->addWidget(check);
    checkRow->addWidget(checkText, 1);
    checkRow->addWidget(m_export);
    checkRow->addWidget(copy);
    answer->addWidget(m_checkLine);
    layout->addWidget(m_answer);

    // The welcome sits in its own 1:100:1 row, and the trailing stretch keeps the answer or
    // welcome pinned to the top of the page.
    m_welcome = buildWelcome();
    auto* welcomeRow = new QHBoxLayout;
    welcomeRow->addStretch(1);
    welcomeRow->addWidget(m_welcome, 100);
    welcomeRow->addStretch(1);
    layout->addLayout(welcomeRow);
    layout->addStretch();

    // The message line belongs to the outer layout, outside the scroll area, so it stays in view
    // under the page however far the answer is scrolled.
    m_messageLine = new QWidget(this);
    m_messageLine->setObjectName(QStringLiteral("message-line"));
    m_messageLine->setMaximumWidth(columnWidth);
    auto* messageRow = new QHBoxLayout(m_messageLine);
    messageRow->setContentsMargins(4, 0, 4, 0);
    auto* info = look::plainLabel(m_messageLine);
    info->setPixmap(look::icon(look::glyph::info, QColor::fromRgba(look::seedColor), 16).pixmap(16, 16));
    m_message = label({}, 13, false, m_messageLine);
    m_message->setObjectName(QStringLiteral("message"));
    messageRow->addWidget(info);
    messageRow->addWidget(m_message, 1);
    auto* messageCentring = new QHBoxLayout;
    messageCentring->addStretch(1);
    messageCentring->addWidget(m_messageLine, 100);
    messageCentring->addStretch(1);
    outer->addLayout(messageCentring);

    m_composer = new QuestionComposer(m_state, this);
    auto* composerRow = new QHBoxLayout;
    composerRow->addStretch();
    m_composer->setMaximumWidth(columnWidth);
    composerRow->addWidget(m_composer, 100);
    composerRow->addStretch();
    outer->addLayout(composerRow);
    // Outcomes arrive one by one while the rest of the screen stays as it is.
    connect(&m_state, &HomeState::checksChanged, this, &AnswerColumn::renderChecks);

    // Books that landed while others were selected: one click takes them in.
    m_newBooks = new QWidget(this);
    m_newBooks->setObjectName(QStringLiteral("new-books"));
    m_newBooks->setMaximumWidth(columnWidth);
    auto* newRow = new QHBoxLayout(m_newBooks);
    newRow->setContentsMargins(8, 0, 4, 0);
    newRow->setSpacing(10);
    m_newBooksNote = label({}, 13, false, m_newBooks);
    m_newBooksNote->setObjectName(QStringLiteral("new-books-note"));
    m_newBooksNote->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().primary)));
    auto* include = new SoftButton(QStringLiteral("加入本次提问"), std::nullopt, false, m_newBooks);
    include->setObjectName(QStringLiteral("include-new-books"));
    include->setAction([this] { m_state.includeNewBooks(); });
    newRow->addWidget(m_newBooksNote, 1);
    newRow->addWidget(include);
    // Starts hidden; render shows it when there are unselected new books and no question is
    // running.
    m_newBooks->hide();
    auto* newCentring = new QHBoxLayout;
    newCentring->addStretch(1);
    newCentring->addWidget(m_newBooks, 100);
    newCentring->addStretch(1);
    outer->addLayout(newCentring);
}

AnswerColumn::SaveFilePicker& AnswerColumn::saveFilePicker()
{
    // The picker is a function-local static set to the system dialog on first use. Because it is
    // returned by reference, an assignment through it replaces the picker for every later export,
    // and an empty one makes exportAnswer get no path and return.
    static SaveFilePicker picker = &AnswerColumn::systemSaveFilePicker;
    return picker;
}

QString AnswerColumn::systemSaveFilePicker(QWidget* parent, const QString& suggestedName, const QString& filter)
{
    QFileDialog dialog(parent, QStringLiteral("导出"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    // The suffix is taken from the suggested name, so "answer.pdf" gives "pdf" and a name typed
    // without an extension gets that suffix added.
    dialog.setDefaultSuffix(QFileInfo(suggestedName).suffix());
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(suggestedName);
    // The dialog itself asks before an existing file is replaced.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void AnswerColumn::openExportMenu()
{
    // No menu opens without a shown turn or while a question is being asked.
    if (!m_state.currentTurn || m_state.asking) return;
    auto* menu = new MaterialMenu(this);
    menu->setObjectName(QStringLiteral("export-menu"));
    // The menu deletes itself when closed, so each click builds a fresh menu that reflects the
    // current conversation.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [this, menu](const QString& text, const char* name, std::function<void()> action) {
        // Each entry gets an object name so it can be found by name, and its action runs with this
        // column as context.
        QAction* entry = menu->addAction(text, this, std::move(action));
        entry->setObjectName(QString::fromLatin1(name));
    };
    using Format = HomeState::ExportFormat;
    // The format goes in as an int and is cast back in exportAnswer. false exports only the shown
    // answer.
    add(QStringLiteral("导出为 Markdown（.md）…"), "export-markdown", [this] { exportAnswer(int(Format::Markdown), false); });
    add(QStringLiteral("导出为 PDF…"), "export-pdf", [this] { exportAnswer(int(Format::Pdf), false); });
    add(QStringLiteral("复制为 Markdown"), "copy-markdown", [this] {
        if (m_state.currentTurn) QGuiApplication::clipboard()->setText(m_state.exportMarkdown(false));
    });
    // The first question and its follow-ups, when the shown answer is a follow-up.
    if (m_state.hasConversation()) {
        menu->addSeparator();
        add(QStringLiteral("导出整段对话为 Markdown…"), "export-conversation-markdown",
            [this] { exportAnswer(int(Format::Markdown), true); });
        add(QStringLiteral("导出整段对话为 PDF…"), "export-conversation-pdf", [this] { exportAnswer(int(Format::Pdf), true); });
    }
    // Places the menu just below the button, with its right edge on the button's right edge and
    // shifted by the shadow margin. With a button 80 wide, a menu hint of 240 and a shadow of 8, x
    // = 80 − 240 + 8 = −152 relative to the button.
    const QPoint below = m_export->mapToGlobal(QPoint(m_export->width() - menu->sizeHint().width() + MaterialMenu::shadow, m_export->height()));
    menu->popup(below);
}

void AnswerColumn::exportAnswer(int format, bool wholeConversation)
{
    if (!m_state.currentTurn) return;
    const auto kind = static_cast<HomeState::ExportFormat>(format);
    const bool pdf = kind == HomeState::ExportFormat::Pdf;
    // A copy of the current picker is taken. An empty picker yields an empty path, so the export
    // stops before reaching the state.
    const SaveFilePicker picker = saveFilePicker();
    const QString path = picker ? picker(this, m_state.exportFileName(kind),
                                         pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("Markdown (*.md)"))
                                : QString();
    if (path.isEmpty()) return;
    // The state writes the file to the chosen path in the chosen format, covering either the shown
    // turn or the whole conversation.
    m_state.exportTo(kind, wholeConversation, path);
}

QWidget* AnswerColumn::buildWelcome()
{
    auto* welcome = new QWidget;
    welcome->setObjectName(QStringLiteral("welcome"));
    welcome->setMaximumWidth(720);
    auto* layout = new QVBoxLayout(welcome);
    layout->setContentsMargins(0, 48, 0, 0);
    layout->setSpacing(12);
    auto* motto = label(QStringLiteral("READ, CONNECT, UNDERSTAND"), 11, true, welcome);
    QFont spaced = motto->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    motto->setFont(spaced);
    motto->setStyleSheet(QStringLiteral("color: %1;").arg(grey()));
    layout->addWidget(motto);
    layout->addWidget(label(QStringLiteral("让每一个问题，\n都回到书里。"), 34, true, welcome));
    auto* lines = label(QStringLiteral("从一本书深入，或让多本书彼此参照。\n回答旁的每条出处，都可以打开原书核对。"), 15, false, welcome);
    lines->setStyleSheet(QStringLiteral("color: %1;").arg(grey()));
    layout->addWidget(lines);

    auto* cardArea = new QWidget(welcome);
    // The cards go into a flow layout on cardArea, so in a narrow column they move onto further
    // rows instead of overflowing.
    auto* cards = new FlowLayout(12, cardArea);
    cards->setContentsMargins(0, 0, 0, 0);
    // Each entry gives the icon code point, the card title and the prompt text put into the
    // composer. The icon codes are named in the comments beside them.
    const struct {
        char16_t icon;
        const char* title;
        const char* prompt;
    } prompts[] = {{0xE90F /* lightbulb */, "理解一个概念", "辨证与论治是什么关系？"},
                   {0xE8AF /* forum */, "让三本书对话", "分别说明脾与消化的关系"},
                   {0xE8B6 /* search */, "带着问题读", "小儿有哪些生理和病理特点？"}};
    int index = 0;
    for (const auto& p : prompts) {
        auto* card = new QPushButton(cardArea);
        // The object names follow array order: prompt-0, prompt-1, prompt-2.
        card->setObjectName(QStringLiteral("prompt-%1").arg(index++));
        card->setFixedWidth(207);
        card->setMinimumHeight(96);
        card->setCursor(Qt::PointingHandCursor);
        card->setAccessibleName(QString::fromUtf8(p.title));
        card->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid %1; border-radius: 14px; }"
                                           "QPushButton:hover { background: %3; border-color: %2; }"
                                           "QPushButton:focus { border: 2px solid %2; }")
                                .arg(look::cssColour(look::scheme().outlineVariant),
                                     look::cssColour(look::seedColor), QColor(0xF1, 0xF4, 0xF2).name()));
        // Icon, title and prompt as labels inside the button, so a long prompt
        // wraps inside the card instead of being cut at its edge.
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(14, 12, 14, 12);
        inside->setSpacing(4);
        auto* icon = look::plainLabel(card);
        icon->setPixmap(look::icon(p.icon, QColor::fromRgba(look::seedColor), 20).pixmap(20, 20));
        auto* title = label(QString::fromUtf8(p.title), 14, true, card);
        auto* promptLine = label(QString::fromUtf8(p.prompt), 13, false, card);
        promptLine->setStyleSheet(QStringLiteral("color: %1;").arg(grey()));
        for (QLabel* part : {icon, title, promptLine}) {
            // The labels let mouse events pass through to the button beneath, and their
            // transparent background lets the button's hover and focus styles show through them.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            part->setStyleSheet(part->styleSheet() + QStringLiteral(" background: transparent;"));
            inside->addWidget(part);
        }
        inside->addStretch();
        const QString prompt = QString::fromUtf8(p.prompt);
        // A click only fills in the question through setQuestion and does not ask it. The prompt
        // is captured by value.
        connect(card, &QPushButton::clicked, this, [this, prompt] { m_state.setQuestion(prompt); });
        cards->addWidget(card);
    }
    layout->addWidget(cardArea);
    return welcome;
}

void AnswerColumn::render()
{
    // The answer part shows while asking or once a turn exists. Otherwise the welcome shows in its
    // place.
    const bool showAnswer = m_state.asking || m_state.currentTurn.has_value();
    m_answer->setVisible(showAnswer);
    m_welcome->setVisible(!showAnswer);
    if (showAnswer) {
        // While asking, the heading shows pendingQuestion, so currentTurn is never read on that
        // path.
        m_heading->setText(m_state.asking ? m_state.pendingQuestion : m_state.currentTurn->question);
        // Shows how a follow-up was understood: the query it was searched with.
        const bool rewritten = !m_state.asking && !m_state.searchedAs.isEmpty();
        m_searchedAs->setVisible(rewritten);
        m_searchedAs->setText(rewritten ? QStringLiteral("检索为：") + m_state.searchedAs : QString());
        QStringList titles;
        if (!m_state.asking) {
            for (const Book& book : m_state.currentTurn->books) titles << book.title;
        }
        m_books->setText(m_state.asking ? QStringLiteral("正在查阅所选原书") : titles.join(QStringLiteral(" / ")));
        m_progressCard->setVisible(m_state.asking);
        m_progress->setText(m_state.progress);
        // When answered is true, showAnswer must have come from currentTurn having a value, so the
        // dereferences guarded by answered below always have a turn.
        const bool answered = !m_state.asking;
        m_usage->setVisible(answered);
        m_usage->setLabel(m_state.store.settings.managed() ? QStringLiteral("账号用量") : QStringLiteral("本次用量与费用"));
        m_cards->setVisible(answered);
        m_note->setVisible(answered && !m_state.currentTurn->note.isEmpty());
        if (answered) m_note->setText(m_state.currentTurn->note);
        // The check line claims the quotes were matched: only true when there are quotes.
        m_checkLine->setVisible(answered && !m_state.currentTurn->blocks.isEmpty());
        if (answered) renderCards();
    }
    // The store's notice is the first message; while its banner shows, it is not repeated here.
    const bool inBanner = m_state.store.notice && m_state.message == *m_state.store.notice && !m_state.noticeBanner().isEmpty();
    m_messageLine->setVisible(!m_state.message.isEmpty() && !inBanner);
    m_message->setText(m_state.message);
    m_composer->render();
    QStringList landed;
    for (const Book& book : m_state.store.books) {
        // Titles follow the order of store.books and are joined with no separator, since
        // titleInMarks already wraps each title in its marks.
        if (m_state.unselectedNewBooks.contains(book.id)) landed << titleInMarks(book.title);
    }
    // The row is hidden while a question is running, even when new books are waiting.
    m_newBooks->setVisible(!landed.isEmpty() && !m_state.asking);
    m_newBooksNote->setText(QStringLiteral("新书未选中：") + landed.join(QString()));
}

void AnswerColumn::renderCards()
{
    const Turn& turn = *m_state.currentTurn;
    // The key joins the turn's costOperation, question and date with each block's source id, text
    // and book title. A 0x1f separator ends each block so fields from neighbouring blocks cannot
    // merge. An unchanged key keeps the existing cards, their checks included, and only refreshes
    // their excerpt states.
    QString key = turn.costOperation + turn.question + turn.date.toIsoText();
    // Book titles are part of what a card shows: a rename redraws the cards.
    for (const AnswerBlock& b : turn.blocks) key += b.source.id + b.text + b.source.book.title + u'\x1f';
    if (key == m_cardsKey) {
        renderExcerpts();
        return;
    }
    m_cardsKey = key;
    // Deleting each item's widget destroys the old cards. m_cardList is then cleared, because it
    // would otherwise point at deleted cards.
    while (QLayoutItem* item = m_cardLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_cardList.clear();
    for (qsizetype i = 0; i < turn.blocks.size(); ++i) {
        // The block is copied, so the two callbacks keep their own block even after the turn
        // changes.
        const AnswerBlock block = turn.blocks[i];
        // Cards are numbered from 1, which sets both the badge digit and the object names.
        auto* card = new AnswerCard(block, static_cast<int>(i + 1), [this, block] {
            if (m_hooks.viewSource) m_hooks.viewSource(block);
        }, m_cards, [this, block] { m_state.saveExcerpt(block); });
        m_cardList.append(card);
        m_cardLayout->addWidget(card);
    }
    // Fresh cards take the current checks and excerpt states at once, without waiting for the next
    // signal.
    renderChecks();
    renderExcerpts();
}

void AnswerColumn::renderExcerpts()
{
    if (!m_state.currentTurn) return;
    const QList<AnswerBlock>& blocks = m_state.currentTurn->blocks;
    // Cards and blocks are paired by index and bounded by both sizes, so a shorter list never
    // causes a read past its end.
    for (qsizetype i = 0; i < m_cardList.size() && i < blocks.size(); ++i) {
        m_cardList[i]->setExcerpt(m_state.excerptSaved(blocks[i]), m_state.excerptSaving(blocks[i]));
    }
}

void AnswerColumn::renderChecks()
{
    for (qsizetype i = 0; i < m_cardList.size(); ++i) {
        // Checks are paired with cards by index. A card past the end of the checks gets nullopt
        // and hides its label: with 3 cards and 2 checks, the third card shows nothing.
        m_cardList[i]->setCheck(i < m_state.checks.size() ? std::optional<QuoteCheck>(m_state.checks[i]) : std::nullopt);
    }
}

} // namespace kelvora
