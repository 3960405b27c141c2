#pragma once

#include "notes/note.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvora {

class HomeState;
class SoftButton;

// "全部笔记": every book's notes in the main area, filtered by book, colour
// and text, with the export of the notes shown. Drawn from the home state.
class NotesPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString emptyText =
        QStringLiteral("还没有笔记。在回答下点“存为摘录”，或在阅读时划线批注。");
    static inline const QString noMatchText = QStringLiteral("没有符合筛选的笔记。");

    // Where an export goes: the save dialog's answer, or empty when cancelled.
    using SaveFilePicker = std::function<QString(QWidget* parent, const QString& suggestedName, const QString& filter)>;

    NotesPage(HomeState& state, SaveFilePicker savePicker, QWidget* parent = nullptr);
    void render();

    static QString colourName(NoteColour colour);   // 黄, 绿, 蓝, 粉
    static QColor colourMark(NoteColour colour);

    // The rows shown, for tests: each row's texts joined by " | ".
    QStringList rowTexts() const;

private:
    void renderFilters();
    void renderRows();
    void exportNotes(bool pdf);
    QWidget* buildRow(const Note& note, int index);

    HomeState& m_state;
    SaveFilePicker m_savePicker;
    QLabel* m_count;
    QComboBox* m_book;
    QComboBox* m_colour;
    QLineEdit* m_filter;
    SoftButton* m_markdown;
    SoftButton* m_pdf;
    QLabel* m_message;
    QLabel* m_empty;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    QString m_booksKey;
    QString m_rowsKey;
};

} // namespace kelvora
