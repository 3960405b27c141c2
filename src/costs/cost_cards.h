#pragma once

#include <QFrame>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvora {

// A titled white panel; its content goes into the returned frame's layout
// (a QVBoxLayout) under the title, when there is one.
QFrame* card(const QString& title, QWidget* parent, const QString& name = {});

// A semi-bold label of plain text at the given pixel size: titles and figures.
QLabel* strongLabel(const QString& text, int pixelSize, QWidget* parent, const QString& name = {});

// A borderless icon button of a header (close, refresh) with its tooltip.
QToolButton* glyphButton(char16_t glyph, const QString& tip, const QString& name, QWidget* parent);

// A grey line of plain text that wraps, for the notes of cards and panels.
QLabel* noteLabel(const QString& text, QWidget* parent);

// A titled panel that expands and collapses when its header is used.
class Details : public QFrame {
    Q_OBJECT

public:
    Details(const QString& title, bool expanded, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setExpanded(bool expanded);
    bool expanded() const { return m_expanded; }
    QToolButton* header() const { return m_header; }
    QVBoxLayout* body() const { return m_bodyLayout; }

private:
    void renderHeader();

    QToolButton* m_header;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QString m_title;
    bool m_expanded;
};

} // namespace kelvora
