// The source pane an answer block's book calls for. The panes themselves are
// in reader_pane*.cpp (a PDF) and text_original_pane.cpp (a text book).
#include "reading/source_panes.h"

#include "core/file_names.h"

namespace kelvora {

QWidget* makeSourcePane(const AnswerBlock& block, const QString& path, std::function<void()> onClose,
                        PageBookmarks bookmarks, QWidget* parent, const std::optional<QuoteCheck>& checked,
                        std::shared_ptr<PageTextLibrary> pageTexts)
{
    if (fileNames::isPdf(path)) {
        return new ReaderPane(block, path, std::move(onClose), std::move(bookmarks), parent, checked, std::move(pageTexts));
    }
    return new TextOriginalPane(block, path, std::move(onClose), parent);
}

} // namespace kelvora
