/*
 * Tests SettingsPane against an AppStore loaded from a temporary profile folder, with a FakeCloud
 * whose endpoints stay registered for the whole fixture. The fixture builds the store first;
 * open() then builds the pane. The pane gets dialog stubs that return nextFile or nextFolder, and
 * hooks that count changes and account openings. open() waits until the pane's book-file rows stop
 * pending. Each action is run through statusAfter, which returns the status line the action ends
 * with. The tests cover saving and checking the connection, importing connection files, choosing
 * the book folder, relinking books, managed mode and screenshots.
 */
#include "settings/settings_pane.h"
#include "ui/soft_button.h"
#include "core/digests.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// The SHA-256 of the bytes as lowercase hex, the form the tests put into a Book's digest so a
// relink can compare a chosen file against it.
QString sha256Of(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// The pane over a profile on disk; the native dialogs answer with whatever
// path the test puts in `nextFile` / `nextFolder`.
class SettingsPaneTest : public ::testing::Test {
protected:
    // cloud is declared before endpoints, so cloud.server is already built when this initializer
    // reads it.
    SettingsPaneTest() : endpoints(endpointsFor(cloud.server))
    {
        // Each test starts from a freshly loaded profile; await blocks until the load finishes.
        store = await(AppStore::load(profile.path()));
    }

    void open(bool managed = false)
    {
        // Managed mode is written into the settings before the pane is built, so the pane starts
        // in that mode. Calling open again replaces the old pane, as Screenshots does.
        if (managed) {
            store->settings.set(ConnectionSettings::serviceMode, "managed");
            store->settings.set(ConnectionSettings::serviceToken, "token-1");
        }
        // The file dialog records the filter it was asked with in lastFilter. Both dialogs ignore
        // their parent widget.
        SettingsPane::Dialogs dialogs{[this](QWidget*, const QString& filter) {
                                          lastFilter = filter;
                                          return nextFile;
                                      },
                                      [this](QWidget*) { return nextFolder; }};
        // The hooks are positional: the first counts changes and the second counts account
        // openings.
        pane = std::make_unique<SettingsPane>(*store, SettingsPane::Hooks{[this] { ++changes; }, [this] { ++accountOpened; }},
                                              std::move(dialogs));
        pane->resize(900, 1000);
        pane->show();
        // Book-file rows fill in asynchronously, so row labels are only read once filesPending()
        // is false.
        waitForRows();
    }

    void waitForRows()
    {
        // An ASSERT in a void helper returns only from the helper, not from the test that called
        // it.
        ASSERT_TRUE(spinUntil([this] { return !pane->filesPending(); }));
    }

    // Fields are found by the object name "setting-" plus the settings key; in managed mode none
    // exists and this returns null.
    QLineEdit* field(const QString& key) const { return pane->findChild<QLineEdit*>("setting-" + key); }
    SoftButton* button(const QString& name) const { return pane->findChild<SoftButton*>(name); }

    void fill(const QString& key, const QString& address, const QString& base, const QString& agent)
    {
        field(ConnectionSettings::apiKey)->setText(key);
        field(ConnectionSettings::baseUrl)->setText(address);
        field(ConnectionSettings::knowledgeBaseId)->setText(base);
        field(ConnectionSettings::retrievalAgentId)->setText(agent);
    }

    // Runs an action and waits for the status line it ends with.
    QString statusAfter(const std::function<void()>& action)
    {
        // The spy is made before the action so a status emitted synchronously is caught without
        // waiting. The result is the pane's current status, not the signal's argument.
        QSignalSpy spy(pane.get(), &SettingsPane::statusChanged);
        action();
        if (spy.isEmpty()) {
            EXPECT_TRUE(spy.wait(10000)) << "no status";
        }
        return pane->status();
    }

    QString importFile(const QByteArray& content)
    {
        // The content is written to one fixed file name each time, so every call overwrites the
        // last import's file.
        files.write("connection.env", content);
        nextFile = files.file("connection.env");
        return statusAfter([this] { pane->importConnectionFile(); });
    }

    QString rowText(const QString& id, const char* part) const
    {
        QWidget* row = pane->findChild<QWidget*>("book-file-" + id);
        // A missing row yields a readable "(no row)" in the failure message instead of a null
        // dereference.
        if (!row) return "(no row)";
        return row->findChild<QLabel*>(part)->text();
    }

    // Fake server the connection checks run against.
    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder profile;
    TempFolder files;
    std::unique_ptr<AppStore> store;
    // pane is declared after store, so it is destroyed first, before the store it was built over.
    std::unique_ptr<SettingsPane> pane;
    // What the stubbed file and folder dialogs answer next; an empty string stands for a cancelled
    // dialog only if the pane treats it so.
    QString nextFile;
    QString nextFolder;
    QString lastFilter;
    // Incremented by the change hook; tests use it to prove refused actions do or do not notify.
    int changes = 0;
    int accountOpened = 0;
};

TEST_F(SettingsPaneTest, ASavedConnectionIsReadBackProtectedAndTrimmed)
{
    open();
    EXPECT_EQ(field(ConnectionSettings::apiKey)->echoMode(), QLineEdit::Password);
    field(ConnectionSettings::apiKey)->setText("sk-1");
    // Four typed characters show as four U+2022 bullets while the field is in password mode.
    EXPECT_EQ(field(ConnectionSettings::apiKey)->displayText(), QString(4, QChar(0x2022)));
    // The spaces around the key and the address are expected to be trimmed in the saved values.
    fill("  sk-secret-1 ", "  " + cloud.modelUrl() + "  ", "kb-1", "agent-1");
    EXPECT_EQ(statusAfter([this] { pane->saveConnection(); }), "服务设置已保存，仅保存在本机。");
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(pane->busy());

    // A second store loaded from the same folder proves the values reached disk, not just memory.
    const auto again = await(AppStore::load(profile.path()));
    EXPECT_EQ(again->settings.value(ConnectionSettings::apiKey), "sk-secret-1");
    EXPECT_EQ(again->settings.value(ConnectionSettings::baseUrl), cloud.modelUrl());
    EXPECT_EQ(again->settings.value(ConnectionSettings::retrievalAgentId), "agent-1");
    // The key is nowhere on disk in clear.
    for (const QString& name : profile.entries()) {
        if (QFileInfo(profile.file(name)).isFile()) {
            EXPECT_FALSE(profile.read(name).contains("sk-secret-1")) << name.toStdString();
        }
    }
}

TEST_F(SettingsPaneTest, InvalidAddressesAndEmptyFieldsAreRefusedAndNothingIsSaved)
{
    open();
    const QString good = cloud.modelUrl();
    const QString address = pane->addressMessage();
    EXPECT_EQ(address, "请输入百炼的 HTTPS 服务地址（localhost 域名）。");
    const struct {
        QString url;
        QString key;
        QString message;
    } cases[] = {
        {"", "", address},   // the address is checked first
        {"http://dashscope.localhost", "sk", address},
        {"https://dashscope.example.com", "sk", address},
        {"https://evil-localhost.example", "sk", address},
        {good + "?x=1", "sk", address},
        {good + "#part", "sk", address},
        {"https://user:pw@dashscope.localhost", "sk", address},
        {"not a url", "sk", address},
        {good, "   ", "请补全密钥、服务地址、知识库和检索服务 ID。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        fill(c.key, c.url, "kb", "agent");
        EXPECT_EQ(statusAfter([this] { pane->saveConnection(); }), c.message);
        EXPECT_FALSE(pane->busy());
    }
    // No refused save fires the change hook, and neither the live nor the reloaded settings hold a
    // key.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(store->settings.contains(ConnectionSettings::apiKey));
    EXPECT_FALSE(await(AppStore::load(profile.path()))->settings.contains(ConnectionSettings::apiKey));
}

TEST_F(SettingsPaneTest, TheKeyIsShownOnlyOnRequest)
{
    open();
    QLineEdit* key = field(ConnectionSettings::apiKey);
    // The reveal control is a QAction that is a child of the key field, and each trigger toggles
    // the echo mode.
    auto* show = key->findChild<QAction*>("show-key");
    ASSERT_NE(show, nullptr);
    show->trigger();
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    show->trigger();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsPaneTest, ConnectionFilesAreReadLeniently)
{
    open();
    const QByteArray full = "DASHSCOPE_API_KEY=sk-1\nBAILIAN_BASE_URL=https://dashscope.localhost\n"
                            "BAILIAN_KNOWLEDGE_BASE_ID=kb-1\nBAILIAN_RETRIEVAL_AGENT_ID=ag-1\n";
    const struct {
        const char* name;
        QByteArray content;
        QString key;
        QString agent;
    } cases[] = {
        {"plain", full, "sk-1", "ag-1"},
        {"BOM and CRLF", "\xEF\xBB\xBF" + QByteArray(full).replace("\n", "\r\n"), "sk-1", "ag-1"},
        {"comments and unknown keys", "# mine\nOTHER=1\n" + full + "  # the end\nEXTRA=2\n", "sk-1", "ag-1"},
        {"duplicated keys: the last wins", full + "DASHSCOPE_API_KEY=sk-2\n", "sk-2", "ag-1"},
        {"quotes are kept as typed", "DASHSCOPE_API_KEY=\"sk-q\"\n", "\"sk-q\"", ""},
        {"no retrieval agent empties the field", "DASHSCOPE_API_KEY=sk-3\n", "sk-3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent field is refilled before every case, so each case shows that the import
        // overwrites it, emptying it when the file has no agent entry.
        field(ConnectionSettings::retrievalAgentId)->setText("typed before");
        EXPECT_EQ(importFile(c.content), "已填入配置，请核对后保存。原文件保持不变。");
        EXPECT_EQ(field(ConnectionSettings::apiKey)->text(), c.key);
        EXPECT_EQ(field(ConnectionSettings::retrievalAgentId)->text(), c.agent);
    }
    EXPECT_EQ(changes, 0);
    // An import only fills the form: there is no change hook and nothing is stored.
    EXPECT_FALSE(store->settings.contains(ConnectionSettings::apiKey));   // nothing saved by an import
    // The connection file dialog is asked with an empty filter.
    EXPECT_TRUE(lastFilter.isEmpty());                                    // any file type
}

TEST_F(SettingsPaneTest, UnusableConnectionFilesAreRefused)
{
    open();
    field(ConnectionSettings::apiKey)->setText("kept");
    // The header is 28 bytes and the 'x' run pads it to 65536. The padding sits on a comment line,
    // so only the key is parsed.
    QByteArray exact = "DASHSCOPE_API_KEY=sk-exact\n#";
    exact.append(QByteArray(65536 - exact.size(), 'x'));
    EXPECT_EQ(importFile(exact), "已填入配置，请核对后保存。原文件保持不变。");   // exactly 64 KB is read
    // The successful import replaced the key field, so "kept" is restored; each refused case can
    // then prove the field is untouched.
    field(ConnectionSettings::apiKey)->setText("kept");
    const struct {
        const char* name;
        QByteArray content;
        QString message;
    } cases[] = {
        {"one byte over 64 KB", exact + "x", "请选择小于 64 KB 的连接配置文件。"},
        {"10 MB", QByteArray(10 * 1024 * 1024, 'a'), "请选择小于 64 KB 的连接配置文件。"},
        {"no key", "BAILIAN_BASE_URL=https://dashscope.localhost\n", "文件未包含百炼 API 密钥。"},
        {"not UTF-8", "DASHSCOPE_API_KEY=sk-\xFF\xFE\n", "无法读取配置文件。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importFile(c.content), c.message);
        EXPECT_EQ(field(ConnectionSettings::apiKey)->text(), "kept");
    }
    // A missing file and a folder both end on the read-failure status.
    nextFile = files.file("missing.env");
    EXPECT_EQ(statusAfter([this] { pane->importConnectionFile(); }), "无法读取配置文件。");
    nextFile = files.path();   // a folder
    EXPECT_EQ(statusAfter([this] { pane->importConnectionFile(); }), "无法读取配置文件。");
}

TEST_F(SettingsPaneTest, ABookFolderIsCheckedBeforeItIsUsed)
{
    store->books = {Book{"file_a", "伤寒论", files.file("a.pdf"), Book::importedColor, {}, {}}};
    files.write("a.pdf", "%PDF-1.4 a");
    files.write("plain-file", "x");
    open();
    const QString before = store->bookFiles.directory();
    const struct {
        const char* name;
        QString folder;
    } refused[] = {{"a regular file", files.file("plain-file")}, {"under a regular file", files.file("plain-file/books")}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        nextFolder = c.folder;
        EXPECT_EQ(statusAfter([this] { pane->chooseFolder(); }), "无法使用该文件夹，请选择有写入权限的位置。");
        EXPECT_EQ(store->bookFiles.directory(), before);
        EXPECT_FALSE(pane->busy());
    }

    // A folder that already holds books, and one on another file system.
    files.write("library/old/kept.pdf", "old");
    QStringList usable{files.file("library")};
    // A folder under /dev/shm is on a memory file system, different from the temp folder's. It is
    // tried only when it can be created.
    QTemporaryDir memoryDisk(QStringLiteral("/dev/shm/kelvora-XXXXXX"));
    if (memoryDisk.isValid()) usable << memoryDisk.path();
    for (const QString& folder : usable) {
        SCOPED_TRACE(folder.toStdString());
        nextFolder = folder;
        EXPECT_EQ(statusAfter([this] { pane->chooseFolder(); }), "新书保存位置已更新，已有文件仍保留原位。");
        EXPECT_EQ(store->bookFiles.directory(), folder);
        EXPECT_EQ(pane->findChild<QLabel*>("book-directory")->text(), folder);
        EXPECT_EQ(store->books[0].path, files.file("a.pdf"));   // books keep their files
    }
    EXPECT_EQ(files.read("library/old/kept.pdf"), "old");
    // The reloaded store keeps the last folder chosen in the loop.
    EXPECT_EQ(await(AppStore::load(profile.path()))->bookFiles.directory(), usable.last());
}

TEST_F(SettingsPaneTest, RelinkingChecksTheFileAgainstTheBooksDigest)
{
    const QByteArray content = "%PDF-1.4 the book";
    store->books = {Book{"file_a", "伤寒论", files.file("moved-away.pdf"), Book::importedColor, sha256Of(content), {}}};
    files.write("right.pdf", content);
    files.write("wrong.pdf", "%PDF-1.4 another book");
    open();
    // The book's recorded path does not exist, so its row starts in the not-found state.
    EXPECT_EQ(rowText("file_a", "book-file-state"), "本地文件未找到");

    nextFile = files.file("wrong.pdf");
    EXPECT_EQ(statusAfter([this] { pane->relink("file_a"); }), "原书内容已改变，请重新选择文件。");
    EXPECT_EQ(store->books[0].path, files.file("moved-away.pdf"));
    // A refused relink still fires the change hook once.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(lastFilter, "书籍 (*.pdf *.txt *.md *.epub)");

    nextFile = files.file("right.pdf");
    EXPECT_EQ(statusAfter([this] { pane->relink("file_a"); }), "原书已保存在本地书库。");
    EXPECT_EQ(changes, 2);
    const QString copy = store->books[0].path;
    // A relink that matches the digest copies the file into the book folder and repoints the book
    // there, keeping its id.
    EXPECT_TRUE(copy.startsWith(store->bookFiles.directory() + "/")) << copy.toStdString();
    EXPECT_EQ(store->books[0].id, "file_a");
    // Rows refresh asynchronously after a relink, so the test waits before reading them.
    waitForRows();
    EXPECT_EQ(rowText("file_a", "book-file-state"), "本地文件可用");
    EXPECT_EQ(rowText("file_a", "book-file-path"), copy);
    EXPECT_EQ(await(AppStore::load(profile.path()))->books[0].path, copy);
}

TEST_F(SettingsPaneTest, ARelinkWhoseSaveFailsKeepsTheOldPath)
{
    store->books = {Book{"file_a", "伤寒论", files.file("old.pdf"), Book::importedColor, {}, {}}};
    files.write("new.pdf", "%PDF-1.4 x");
    open();
    // A folder occupying library.tmp in the profile is what this test relies on to make the
    // library save fail.
    QDir(profile.path()).mkdir("library.tmp");
    nextFile = files.file("new.pdf");
    EXPECT_EQ(statusAfter([this] { pane->relink("file_a"); }), SettingsPane::relinkFallback);
    EXPECT_EQ(store->books[0].path, files.file("old.pdf"));
    // The change hook still fires once, although the save failed and the path was kept.
    EXPECT_EQ(changes, 1);
}

// Signing out closes the pane and the profile while a relink still copies
// the file: the relink ends without touching either, and the library on disk
// keeps the old path.
TEST_F(SettingsPaneTest, ARelinkOutlivedByItsPaneAndProfileTouchesNeither)
{
    const QByteArray content = "%PDF-1.4 the book";
    store->books = {Book{"file_a", "伤寒论", files.file("moved-away.pdf"), Book::importedColor, sha256Of(content), {}}};
    // The library is saved first, so the final reload reads the old path from disk rather than an
    // empty profile.
    await(store->save());
    files.write("right.pdf", content);
    open();
    nextFile = files.file("right.pdf");
    pane->relink("file_a");
    // The pane and then the store are destroyed right after the relink starts, while its work may
    // still be pending.
    pane.reset();
    store.reset();
    // waitForDone drains all tasks of the global thread pool. The event loop rounds then deliver
    // any queued results, which must touch neither hook nor disk.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    EXPECT_EQ(changes, 0);
    EXPECT_EQ(await(AppStore::load(profile.path()))->books[0].path, files.file("moved-away.pdf"));
}

TEST_F(SettingsPaneTest, ManagedModeShowsTheAccountButtonInsteadOfTheForm)
{
    store->books = {Book{"file_a", "伤寒论", files.file("a.pdf"), Book::importedColor, {}, {}}};
    open(true);
    // In managed mode the connection form is not built at all, so the fields and the save button
    // are absent rather than hidden.
    EXPECT_EQ(field(ConnectionSettings::apiKey), nullptr);
    EXPECT_EQ(button("save-connection"), nullptr);
    ASSERT_NE(button("settings-account"), nullptr);
    button("settings-account")->click();
    EXPECT_EQ(accountOpened, 1);
    // The book folder and relink controls stay available in managed mode.
    EXPECT_NE(button("choose-folder"), nullptr);
    EXPECT_NE(button("relink-file_a"), nullptr);
    EXPECT_EQ(rowText("file_a", "book-file-state"), "本地文件未找到");
}

TEST_F(SettingsPaneTest, Screenshots)
{
    const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    // The test only runs when the environment variable names an output folder.
    if (folder.isEmpty()) GTEST_SKIP() << "KELVORA_SCREENSHOTS names the folder for the pictures";
    files.write("a.pdf", "%PDF");
    store->books = {Book{"file_a", "伤寒论", files.file("a.pdf"), Book::importedColor, {}, {}},
                    Book{"file_b", "脾胃论", "/gone/b.pdf", 0xFF8A8F00, {}, {}}};
    open();
    fill("sk-0123456789", cloud.modelUrl(), "kb-1", "agent-1");
    statusAfter([this] { pane->saveConnection(); });
    waitForRows();
    pane->grab().save(folder + "/settings-own.png");
    // The pane is rebuilt over the same store, which now holds the managed settings as well as the
    // saved connection.
    open(true);
    pane->grab().save(folder + "/settings-managed.png");
}

} // namespace
