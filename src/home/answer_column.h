#pragma once

#include "storage/answer_block.h"

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kelvora {

class AnswerCard;
class FoldedHeading;
class HomeState;
class QuestionComposer;
class SoftButton;

// The answer slot: the question being asked or answered with its progress or
// answer cards, the welcome page when there is neither, the message line and
// the composer. At most 860 pixels wide, centred.
class AnswerColumn : public QWidget {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const QString& costOperation)> usage;
        std::function<void(const AnswerBlock& block)> viewSource;
    };

    AnswerColumn(HomeState& state, Hooks hooks, QWidget* parent = nullptr);
    void render();

    // Where an export goes: the save dialog's answer (it asks before replacing
    // a file), or empty when the user cancelled. Tests put their own here.
    using SaveFilePicker = std::function<QString(QWidget* parent, const QString& suggestedName, const QString& filter)>;
    static SaveFilePicker& saveFilePicker();
    static QString systemSaveFilePicker(QWidget* parent, const QString& suggestedName, const QString& filter);

    // The cards of the shown answer, in order.
    const QList<AnswerCard*>& cards() const { return m_cardList; }

private:
    QWidget* buildWelcome();
    void renderCards();
    void renderChecks();
    void renderExcerpts();   // "存为摘录" or "已存为摘录" on each card
    void openExportMenu();
    void exportAnswer(int format, bool wholeConversation);

    HomeState& m_state;
    Hooks m_hooks;
    QWidget* m_answer;
    FoldedHeading* m_heading;
    QLabel* m_searchedAs;
    QLabel* m_books;
    QWidget* m_progressCard;
    QLabel* m_progress;
    SoftButton* m_usage;
    SoftButton* m_export;
    QWidget* m_cards;
    QVBoxLayout* m_cardLayout;
    QLabel* m_note;
    QWidget* m_checkLine;
    QWidget* m_welcome;
    QWidget* m_messageLine;
    QLabel* m_message;
    QuestionComposer* m_composer;
    QWidget* m_newBooks;
    QLabel* m_newBooksNote;
    QString m_cardsKey;
    QList<AnswerCard*> m_cardList;
};

} // namespace kelvora
