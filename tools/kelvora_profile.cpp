// Opens a profile directory the way the app does and prints what it loaded.
// Usage: kelvora-profile [profile-directory]   (default: the data root)
#include "platform/app_folders.h"
#include "storage/app_store.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<void> inspect(QString directory, int* exitCode)
{
    QTextStream out(stdout);
    try {
        auto store = co_await kelvora::AppStore::load(directory);
        out << "资料目录: " << store->directory << '\n';
        out << "书籍目录: " << store->bookFiles.directory() << '\n';
        out << "连接设置: ";
        for (const auto& [key, value] : store->settings.entries()) {
            // Values can be secrets: show only which keys are set.
            out << key << (value.isEmpty() ? QStringLiteral("(空) ") : QStringLiteral("(已设置) "));
        }
        out << '\n';
        out << "书架: " << store->books.size() << " 本\n";
        for (const auto& book : store->books) out << "  " << book.title << "  " << book.path << '\n';
        out << "问答记录: " << store->history.size() << " 条\n";
        out << "导入任务: " << store->imports.size() << " 个\n";
        if (store->notice) out << "提示: " << *store->notice << '\n';
        *exitCode = 0;
    } catch (const kelvora::KelvoraError& e) {
        out << "无法打开资料目录: " << e.text() << '\n';
        *exitCode = 1;
    }
    out.flush();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString directory = args.size() > 1 ? args.at(1) : kelvora::dataRoot();
    int exitCode = 1;
    QTimer::singleShot(0, [&] { inspect(directory, &exitCode); });
    app.exec();
    return exitCode;
}
