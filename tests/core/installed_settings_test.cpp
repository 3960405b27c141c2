// The administrator's settings file of an installed copy: taken only when it,
// its folder and the CA file it names are kept by the trusted owner and
// writable by no one else. The tests run as any user (root in CI), so the
// trusted owner is the test's own user, and a foreign one is refused.
#include "core/errors.h"
#include "core/installed_settings.h"
#include "support/temp_folder.h"

#include <kelvora/build_settings.h>

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Tests readInstalledSettings and withInstalledSettings against an app.conf written into a
// temporary folder with chosen file modes. The fixture sets the folder to 0755 and writes a stub
// ca.pem on construction, and write() applies the requested mode after each write. refusal() turns
// a FormatError into its text and an accepted file into "(accepted)". The cases cover ownership
// against the uid passed in, write bits on the file, folder and CA file, symbolic links, content
// rules, the Chinese forUser messages, and how withInstalledSettings falls back to the build's
// endpoints while reporting settingsProblem.
struct Fixture {
    Fixture()
    {
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        // The stub CA exists, so an extraCaFile that names it passes the existence check.
        write(QStringLiteral("ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    }
    void write(const QString& name, const QByteArray& content, mode_t mode = 0644) const
    {
        folder.write(name, content);
        ::chmod(QFile::encodeName(folder.file(name)).constData(), mode);
    }
    QString conf() const { return folder.file(QStringLiteral("app.conf")); }

    TempFolder folder;
    // The effective uid is what the tests pass as the trusted owner.
    const uid_t me = ::geteuid();
};

QString refusal(const QString& path, uid_t owner)
{
    try {
        readInstalledSettings(path, owner);
    } catch (const FormatError& e) {
        return e.text();
    }
    return QStringLiteral("(accepted)");
}

TEST(InstalledSettings, TakesTheServiceAndCaFromAKeptFile)
{
    Fixture f;
    f.write(QStringLiteral("app.conf"),
            "# where this machine signs in\n\n"
            "managedServiceUrl = https://reading.example.org:8443/kelvora-auth\n"
            "extraCaFile=" + f.folder.file(QStringLiteral("ca.pem")).toUtf8() + "\n");
    // The file mixes a comment line, a blank line and spaces around "=", and all three are
    // accepted.
    const auto settings = readInstalledSettings(f.conf(), f.me);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->managedServiceUrl, QStringLiteral("https://reading.example.org:8443/kelvora-auth"));
    EXPECT_EQ(settings->extraCaFile, f.folder.file(QStringLiteral("ca.pem")));

    // A missing file yields no settings rather than an error.
    EXPECT_FALSE(readInstalledSettings(f.folder.file(QStringLiteral("missing.conf")), f.me).has_value());
}

TEST(InstalledSettings, RefusesWhatAnyoneButTheOwnerCouldHaveWritten)
{
    const QByteArray good = "managedServiceUrl=https://reading.example.org/kelvora-auth\n";
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        bool foreignOwner;
        const char* reason;
    };
    const Case cases[] = {
        {"another owner", [&](Fixture& f) { f.write(QStringLiteral("app.conf"), good); }, true, "not owned by root"},
        {"group-writable", [&](Fixture& f) { f.write(QStringLiteral("app.conf"), good, 0664); }, false, "writable by other users"},
        {"world-writable", [&](Fixture& f) { f.write(QStringLiteral("app.conf"), good, 0646); }, false, "writable by other users"},
        {"folder writable by others",
         [&](Fixture& f) {
             f.write(QStringLiteral("app.conf"), good);
             ::chmod(QFile::encodeName(f.folder.path()).constData(), 0777);
         },
         false, "writable by other users"},
        {"a symbolic link",
         [&](Fixture& f) {
             f.write(QStringLiteral("real.conf"), good);
             // The link points at an acceptable file, so the refusal comes from the link itself.
             QFile::link(f.folder.file(QStringLiteral("real.conf")), f.conf());
         },
         false, "a symbolic link"},
        {"CA writable by others",
         [&](Fixture& f) {
             f.write(QStringLiteral("ca.pem"), "x", 0666);
             // app.conf is fine here; only the CA file it names is world-writable.
             f.write(QStringLiteral("app.conf"), "extraCaFile=" + f.folder.file(QStringLiteral("ca.pem")).toUtf8());
         },
         false, "writable by other users"},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        const QString why = refusal(f.conf(), c.foreignOwner ? f.me + 1 : f.me);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << c.name << ": " << why.toStdString();
    }
}

TEST(InstalledSettings, RefusesMalformedContent)
{
    const std::pair<QByteArray, const char*> cases[] = {
        {"managedServiceUrl=http://reading.example.org/kelvora-auth", "must be https://<host>/kelvora-auth"},
        {"managedServiceUrl=https://reading.example.org/other", "must be https://<host>/kelvora-auth"},
        {"managedServiceUrl=https://user@evil.example/kelvora-auth", "must be https://<host>/kelvora-auth"},
        {"managedServiceUrl=https://a.example/kelvora-auth?x=1", "must be https://<host>/kelvora-auth"},
        {"extraCaFile=ca.pem", "extraCaFile must be an absolute path"},
        {"extraCaFile=/nonexistent/kelvora-ca.pem", "extraCaFile does not exist"},
        {"modelDomainSuffix=evil.example", "unknown setting modelDomainSuffix"},
        {"just words", "line 1: not key=value"},
        {QByteArray(70 * 1024, '#'), "larger than 64 KB"},
    };
    for (const auto& [content, reason] : cases) {
        Fixture f;
        f.write(QStringLiteral("app.conf"), content);
        const QString why = refusal(f.conf(), f.me);
        EXPECT_TRUE(why.contains(QString::fromUtf8(reason))) << content.left(60).constData() << ": " << why.toStdString();
    }
}

TEST(InstalledSettings, ARefusedFileLeavesTheBuildsEndpoints)
{
    Fixture f;
    // Mode 0666 makes the file refused, so the build's values must come back unchanged.
    f.write(QStringLiteral("app.conf"), "managedServiceUrl=https://reading.example.org/kelvora-auth\n", 0666);
    Endpoints build;
    build.managedServiceUrl = QStringLiteral("https://managed.kelvora.localhost:8443/kelvora-auth");
    build.extraCaFile = QStringLiteral("/build/ca.pem");
    const Endpoints result = withInstalledSettings(build, f.conf());
    EXPECT_EQ(result.managedServiceUrl, build.managedServiceUrl);
    EXPECT_EQ(result.extraCaFile, build.extraCaFile);
    // The sign-in screen is told which file and why, in Chinese.
    EXPECT_TRUE(result.settingsProblem.contains(f.conf())) << result.settingsProblem.toStdString();
    EXPECT_TRUE(result.settingsProblem.contains(QStringLiteral("可被其他用户改写"))) << result.settingsProblem.toStdString();

    f.write(QStringLiteral("app.conf"), "managedServiceUrl=https://reading.example.org/kelvora-auth\n");
    // A kept file and a missing file both leave settingsProblem empty.
    EXPECT_EQ(withInstalledSettings(build, f.conf()).settingsProblem, QString());
    EXPECT_EQ(withInstalledSettings(build, f.folder.file(QStringLiteral("none.conf"))).settingsProblem, QString());
}

// Every refusal has its reason in Chinese as well, naming the line or file.
TEST(InstalledSettings, EachRefusalSaysWhyInChinese)
{
    Fixture f;
    const struct {
        QByteArray content;
        const char* reason;
    } cases[] = {
        {"managedServiceUrl\n", "第 1 行不是“名称=值”"},
        {"\nmanagedServiceUrl=http://x/kelvora-auth\n", "第 2 行的 managedServiceUrl 须为"},
        {"extraCaFile=ca.pem\n", "第 1 行的 extraCaFile 须为绝对路径"},
        {"extraCaFile=/nonexistent/ca.pem\n", "第 1 行的 extraCaFile 不存在：/nonexistent/ca.pem"},
        {"colour=blue\n", "第 1 行的设置 colour 无法识别"},
    };
    for (const auto& c : cases) {
        f.write(QStringLiteral("app.conf"), c.content);
        try {
            readInstalledSettings(f.conf(), f.me);
            ADD_FAILURE() << c.content.constData() << " was accepted";
        } catch (const InstalledSettingsRefused& e) {
            EXPECT_TRUE(e.forUser().contains(QString::fromUtf8(c.reason))) << e.forUser().toStdString();
        }
    }
}

} // namespace

// A development build reaches only local services; the CA that scripts/run
// made for them is handed over at run time, so no build (and no package
// made from it) names a file of the building machine.
TEST(InstalledSettings, ADevelopmentBuildTakesTheLocalCaFromTheEnvironmentNotTheBuild)
{
    // The build itself names no CA file, and the test only holds for a development build.
    EXPECT_STREQ(build::extraCaFile, "");
    ASSERT_TRUE(build::developmentBuild);
    qputenv(developmentCaVariable, "/run/kelvora-dev/ca.pem");
    EXPECT_EQ(Endpoints::fromBuild().extraCaFile, QStringLiteral("/run/kelvora-dev/ca.pem"));
    qunsetenv(developmentCaVariable);
    // Once the variable is unset the CA path is empty, so nothing falls back to a path fixed at
    // build time.
    EXPECT_EQ(Endpoints::fromBuild().extraCaFile, QString());
}
