/*
 * Checks that installQtTranslations puts Chinese into the texts of Qt's own dialogs, including the
 * file type names that QAbstractFileIconProvider returns.
 */
#include "platform/qt_translations.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

using namespace kelvora;

TEST(QtTranslations, QtsOwnDialogTextsSpeakChinese)
{
    ASSERT_TRUE(installQtTranslations());
    // The file dialog's and the message box's own words.
    struct Case {
        const char* context;
        const char* english;
    };
    const Case cases[] = {{"QFileDialog", "Look in:"}, {"QFileDialog", "&Open"}, {"QPlatformTheme", "OK"},
                          {"QPlatformTheme", "Cancel"},
                          // The type column of the file dialog's list, which Qt's catalogue lacks.
                          {"QAbstractFileIconProvider", "Folder"}, {"QAbstractFileIconProvider", "%1 File"}};
    for (const Case& c : cases) {
        const QString shown = QCoreApplication::translate(c.context, c.english);
        // A text with no translation comes back as the English source, so a different result shows
        // a translation was found.
        EXPECT_NE(shown, QString::fromLatin1(c.english)) << c.english;
        // At least one character in the CJK Unified Ideographs block, U+4E00 to U+9FFF, marks the
        // text as Chinese.
        EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](QChar ch) { return ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF; }))
            << shown.toStdString();
    }
}

TEST(QtTranslations, TheFileDialogNamesAFolderInChinese)
{
    ASSERT_TRUE(installQtTranslations());
    const QAbstractFileIconProvider provider;
    // The provider's type for a folder goes through translation, so the Chinese word must come
    // back.
    EXPECT_EQ(provider.type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
}
