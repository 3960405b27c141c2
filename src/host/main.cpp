// folvane: the program the user starts. It keeps one copy running per user,
// opens the main window, loads the app library (data/app.so beside it in a
// build, under ../lib/<multiarch>/kelvora from an installed bin/), hands it the window's
// content and shows the window maximized once the app has put its first
// screen in place.
#include "app/entry.h"
#include "host/host_window.h"
#include "host/message_box.h"
#include "platform/qt_translations.h"
#include "platform/single_instance.h"
#include "platform/theme_probe.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibrary>

#include <thread>
#include <vector>

namespace {

// Found from where the program itself lies, never from the working folder
// or the environment.
QString appLibraryPath()
{
    const QString folder = QApplication::applicationDirPath();
    const QString built = folder + QStringLiteral("/data/app.so");
    if (QFileInfo::exists(built)) return built;
    return folder + QStringLiteral("/" KELVORA_INSTALLED_APP_LIBRARY);
}

} // namespace

int main(int argc, char** argv)
{
    kelvora::SingleInstance instance(QStringLiteral("KelvoraDesktopInstance"));
    const auto state = instance.acquire();
    if (state == kelvora::SingleInstance::State::Failed) return 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    QApplication::setDesktopFileName(QStringLiteral("net.kelvora.Kelvora"));
    kelvora::installQtTranslations();
    if (state == kelvora::SingleInstance::State::AlreadyRunning) {
        kelvora::host::showInformation(QStringLiteral("Kelvora"), QStringLiteral("Kelvora已经在运行，请返回已打开的窗口。"));
        return 0;
    }

    // Loading the app library and the libraries it brings (QtPdf, Poppler,
    // OpenSSL, …) is the longest step before the first frame. It runs on a
    // thread of its own (started after the platform plugin is in, so the two
    // loads never wait on the loader's lock) while this thread sets up the
    // window and reads the system's font list, which the first screen needs
    // too. The library is touched only by that thread until join().
    QLibrary library(appLibraryPath());
    std::thread loading([&library] { library.load(); });

    kelvora::host::HostWindow window;
    window.setWindowTitle(QStringLiteral("Kelvora - 私人阅读空间"));
    window.setGeometry(10, 10, 1280, 760);

    kelvora::ThemeProbe theme;
    window.winId();   // the native window exists (hidden) so its frame can be themed
    theme.follow(window.windowHandle());
    QFontDatabase::families();   // fontconfig's configuration and font list, read once per process

    loading.join();
    const auto entry = reinterpret_cast<KelvoraAppMain>(library.resolve("kelvora_app_main"));
    if (entry == nullptr) return 1;

    const QStringList arguments = QApplication::arguments().mid(1);
    std::vector<QByteArray> utf8;
    std::vector<const char*> pointers;
    for (const QString& argument : arguments) utf8.push_back(argument.toUtf8());
    for (const QByteArray& argument : utf8) pointers.push_back(argument.constData());
    pointers.push_back(nullptr);
    if (entry(static_cast<int>(arguments.size()), pointers.data(), window.content(), &kelvora::host::HostWindow::firstFrame,
              &window) != 0) {
        return 1;
    }
    return app.exec();
}
