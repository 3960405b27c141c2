/*
 * Implements the exported entry: rejects a null content area with 1, gives content a margin-free
 * vertical layout if it lacks one, starts the first screen and returns 0.
 */
#include "app/entry.h"

#include "app/first_screen.h"
#include "reading/pdf_setup.h"

#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

int kelvora_app_main(int argc, const char* const* argv, QWidget* content, KelvoraFirstFrame firstFrame, void* context)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    if (content == nullptr) return 1;
    if (content->layout() == nullptr) {
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    kelvora::showFirstScreen(QPointer<QWidget>(content), &kelvora::initializeReadingPdf, firstFrame, context);
    return 0;
}
