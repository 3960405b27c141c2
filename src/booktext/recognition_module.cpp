// The recognition library the app loads once a scanned book needs it
// (recognition.so beside app.so): Tesseract and what it brings stay off the
// way to the first frame. Only plain values leave it: each library keeps
// its own copy of the static code, so an exception thrown here would not be
// known as ours on the other side.
#include "booktext/page_recognition.h"
#include "booktext/recognition_entry.h"

#include <QString>

namespace kelvora {
namespace {

class LoadedRecogniser final : public PageTextRecogniser {
public:
    explicit LoadedRecogniser(const PageRecogniser::Options& options) : m_engine(options) {}

    PageRecognitionOutcome recognisePdfPage(const QString& path, int page) noexcept override
    {
        PageRecognitionOutcome outcome;
        try {
            outcome.page = m_engine.recognisePdfPage(path, page);
            outcome.state = PageRecognitionOutcome::State::Recognised;
        } catch (const PageRecognitionFailed& failed) {
            outcome.state = PageRecognitionOutcome::State::PageFailed;
            outcome.reason = QString::fromUtf8(failed.what());
        } catch (const std::exception& failed) {
            // The file itself: missing, locked or not a PDF.
            outcome.state = PageRecognitionOutcome::State::FileFailed;
            outcome.reason = QString::fromUtf8(failed.what());
        } catch (...) {
            outcome.state = PageRecognitionOutcome::State::PageFailed;
            outcome.reason = QStringLiteral("unknown failure");
        }
        return outcome;
    }

private:
    PageRecogniser m_engine;
};

} // namespace
} // namespace kelvora

extern "C" __attribute__((visibility("default"))) kelvora::PageTextRecogniser*
kelvora_new_page_recogniser(const char16_t* dataPath, int dataPathLength, int* unavailable)
{
    *unavailable = 0;
    kelvora::PageRecogniser::Options options;
    if (dataPath != nullptr && dataPathLength > 0) options.dataPath = QString(reinterpret_cast<const QChar*>(dataPath), dataPathLength);
    try {
        return new kelvora::LoadedRecogniser(options);
    } catch (const kelvora::RecognitionUnavailable&) {
        *unavailable = 1;
    } catch (...) {
        *unavailable = 2;
    }
    return nullptr;
}
