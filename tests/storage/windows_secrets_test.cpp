/*
 * Tests WindowsSecrets, which keeps the connection text in one protected file, connection.dpapi,
 * inside a profile folder. A read with no file returns nothing. A write protects the text, checks
 * that it opens back to the same text, and replaces the file through a temporary. Failures leave
 * the old file as it was. Some tests pass their own DataProtection, such as AesGcmProtection with
 * a fixed key or one that garbles, to force each outcome.
 */
#include "core/errors.h"
#include "storage/windows_secrets.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

TEST(WindowsSecrets, ReadWithoutAFileGivesNothingAndCreatesNothing)
{
    TempFolder dir;
    WindowsSecrets secrets(dir.file("profile"));
    // Reading with no file gives nullopt and does not create the profile folder.
    EXPECT_EQ(await(secrets.read()), std::nullopt);
    EXPECT_FALSE(dir.exists("profile"));
    EXPECT_EQ(secrets.filePath(), dir.file("profile/connection.dpapi"));
}

TEST(WindowsSecrets, WritesAProtectedFileThatReadsBackAndLeavesNoTemporary)
{
    TempFolder dir;
    WindowsSecrets secrets(dir.file("profile"));
    // The second text is non-ASCII, so UTF-8 has to survive protect and unprotect.
    for (const QString& text : {QStringLiteral("{}"), QStringLiteral(R"({"DASHSCOPE_API_KEY":"sk-书"})")}) {
        await(secrets.write(text));
        EXPECT_EQ(await(secrets.read()), text);
        // The file on disk must not hold the plain key text.
        EXPECT_FALSE(dir.read("profile/connection.dpapi").contains("sk-"));
        // Only the final file remains; the temporary used during the write is gone.
        EXPECT_EQ(dir.entries("profile"), QStringList{"connection.dpapi"});
    }
}

TEST(WindowsSecrets, AFileOfAnotherUsersKeyFailsWithTheWindowsMessageAndStaysUntouched)
{
    TempFolder dir;
    // A blob protected with a different key, which the default protection cannot open.
    AesGcmProtection otherUser(QByteArray(32, 'o'));
    const QByteArray blob = otherUser.protect("{}");
    dir.write("profile/connection.dpapi", blob);
    WindowsSecrets secrets(dir.file("profile"));
    try {
        await(secrets.read());
        FAIL() << "read should fail";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "Windows 无法保护或读取连接配置，请确认仍使用原 Windows 账号。");
    }
    // The file that could not be read is left byte for byte as it was.
    EXPECT_EQ(dir.read("profile/connection.dpapi"), blob);
}

TEST(WindowsSecrets, OpenedBytesThatAreNotUtf8AreAFormatError)
{
    TempFolder dir;
    AesGcmProtection key(QByteArray(32, 'k'));
    // The bytes open without error, but they are not valid UTF-8, so decoding the opened text must
    // fail.
    dir.write("p/connection.dpapi", key.protect("\xff\xfe not text"));
    WindowsSecrets secrets(dir.file("p"), key);
    EXPECT_THROW(await(secrets.read()), FormatError);
}

namespace {

// Protects, but opens everything to other bytes: the check before writing must catch it.
class GarblingProtection final : public DataProtection {
public:
    // protect appends one byte and unprotect ignores its input, so opening never gives back what
    // was protected.
    QByteArray protect(const QByteArray& plain) override { return plain + "!"; }
    QByteArray unprotect(const QByteArray&) override { return "garbled"; }
};

} // namespace

TEST(WindowsSecrets, AProtectionThatDoesNotOpenToTheSameTextWritesNothing)
{
    TempFolder dir;
    dir.write("p/connection.dpapi", "old blob");
    GarblingProtection garbling;
    WindowsSecrets secrets(dir.file("p"), garbling);
    try {
        await(secrets.write(QStringLiteral("{}")));
        FAIL() << "write should fail";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "加密校验失败。");
    }
    // The check fails before anything replaces the file: the old blob stays and no temporary is
    // left.
    EXPECT_EQ(dir.read("p/connection.dpapi"), "old blob");
    EXPECT_FALSE(dir.exists("p/connection.dpapi.tmp"));
}

TEST(WindowsSecrets, AFailedWriteKeepsTheOldFile)
{
    TempFolder dir;
    WindowsSecrets secrets(dir.file("p"));
    await(secrets.write(QStringLiteral(R"({"A":"1"})")));
    // A folder where the temporary file should go makes the next write fail.
    QDir(dir.path()).mkpath("p/connection.dpapi.tmp");
    EXPECT_THROW(await(secrets.write(QStringLiteral(R"({"A":"2"})"))), FileSystemError);
    // The failed second write leaves the first value readable.
    EXPECT_EQ(await(secrets.read()), R"({"A":"1"})");
}
