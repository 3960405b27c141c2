#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kelvora {
namespace {

// Qt 6's own texts that its Chinese catalogue (Debian's, for 6.4) does not
// carry: the file dialog's type column ("Folder") comes from
// QAbstractFileIconProvider, a context the catalogue lacks, so a Chinese
// dialog named every folder in English.
class CatalogueGaps : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 || sourceText == nullptr) return {};
        static const QHash<QByteArray, QString> texts = {
            {"Folder", QStringLiteral("文件夹")},     {"File Folder", QStringLiteral("文件夹")},
            {"Drive", QStringLiteral("驱动器")},      {"File", QStringLiteral("文件")},
            {"%1 File", QStringLiteral("%1 文件")},   {"Shortcut", QStringLiteral("快捷方式")},
            {"Alias", QStringLiteral("替身")},
        };
        return texts.value(QByteArray(sourceText));
    }
};

} // namespace

bool installQtTranslations()
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // The translator lives as long as the application that uses it.
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), folder)
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(new CatalogueGaps(app));
    return true;
}

} // namespace kelvora
