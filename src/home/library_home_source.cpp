// An answer block's source from the home screen: in the side pane when the
// window is wide enough for it, else in a dialog of its own.
#include "home/library_home.h"

#include "home/home_state.h"
#include "reading/book_reader.h"
#include "reading/source_panes.h"
#include "storage/app_store.h"
#include "storage/reading_memory.h"

#include <QDialog>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {

int LibraryHome::sourcePaneWidthFor(int windowWidth) { return std::clamp(qRound(windowWidth * 0.36), 390, 680); }

void LibraryHome::renderSourcePane()
{
    const HomeState& s = *m_state;
    const bool show = s.sourceBlock && s.workspaceMode == 1 && !s.settingsOpen && !s.importOpen && !s.searching
        && !s.notesOpen && width() >= HomeState::sidePaneWidth;
    m_sourcePane->setVisible(show);
    const QString key = s.sourceBlock ? s.sourceBlock->source.id + u'-' + s.sourceBlock->quote : QString();
    if (key != m_sourceKey) {
        // Another block gets a fresh pane; the same one keeps its location.
        delete m_sourceContent;
        m_sourceContent = nullptr;
        m_sourceKey = key;
        if (s.sourceBlock) {
            m_sourceContent = makeSourcePane(*s.sourceBlock, s.pathFor(s.sourceBlock->source.book),
                                             [this] { m_state->closeSource(); }, pageBookmarks(), m_sourcePane,
                                             s.checkFor(*s.sourceBlock), s.pageTexts);
            m_sourcePane->layout()->addWidget(m_sourceContent);
        }
    }
    if (show) m_sourcePane->setFixedWidth(sourcePaneWidthFor(width()));
}

PageBookmarks LibraryHome::pageBookmarks()
{
    return PageBookmarks{&m_state->store.memory, [this](const QString& key, int page) {
                             return m_reader != nullptr && ReadingMemory::keyFor(m_reader->book()) == key
                                 && m_reader->addBookmark(page);
                         }};
}

void LibraryHome::viewSource(const AnswerBlock& block)
{
    if (m_state->viewSource(block, width()) != HomeState::SourceView::Dialog) return;
    // Too narrow for a side pane, or another mode: the source in a dialog.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("source-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("原文出处"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    const QPointer<QDialog> guard(dialog);
    layout->addWidget(makeSourcePane(block, m_state->pathFor(block.source.book), [guard] {
        if (guard) guard->close();
    }, pageBookmarks(), dialog, m_state->checkFor(block), m_state->pageTexts));
    dialog->setFixedWidth(900);
    dialog->resize(900, std::max(480, std::min(760, height() - 48)));
    dialog->open();
}

} // namespace kelvora
