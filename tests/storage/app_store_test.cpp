/*
 * Tests AppStore::load and its saves over a profile folder. Load reads library.json (books,
 * history, imports), the protected connection settings, an older env file that it migrates and
 * removes, the chosen book directory and the cost ledger. save writes compact JSON with the 50
 * newest turns through a temporary file, and saveConfig persists settings without the service
 * keys. The failure cases check that files and in-memory state stay as they were. A ManualClock
 * installed by ScopedClock fixes the timestamp in the name of the copy of an unreadable library.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::failureOf;
using kelvora::test::TempFolder;

namespace {

// The exact compact form save writes, so the same text serves as input and as the expected prefix
// of a saved file.
const QByteArray bookJson = R"({"id":"b1","title":"论语","path":"/books/x/论语.pdf","color":4282541399,"fingerprint":"","indexId":""})";
const QByteArray turnJson = R"({"question":"q","books":[],"blocks":[],"note":"","date":"2025-03-08T21:04:05.123","costOperation":""})";

Turn turnNumber(int i)
{
    // The question holds the number, so the order of turns can be read back from a saved file.
    return Turn{.question = QString::number(i), .books = {}, .blocks = {}, .note = {},
                .date = Timestamp::parseIso(QStringLiteral("2025-03-08T21:04:05.123"))};
}


} // namespace

TEST(AppStore, AnEmptyProfileOpensEmpty)
{
    TempFolder dir;
    // Load creates the profile folder but writes no file into it, as the empty entries below show.
    auto store = await(AppStore::load(dir.file("profile")));
    EXPECT_TRUE(QDir(dir.file("profile")).exists());
    EXPECT_TRUE(store->settings.isEmpty());
    EXPECT_TRUE(store->books.isEmpty());
    EXPECT_TRUE(store->history.isEmpty());
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_FALSE(store->notice.has_value());
    // Without a BOOK_DIRECTORY setting, books go to a "books" folder inside the profile.
    EXPECT_EQ(store->bookFiles.directory(), dir.file("profile/books"));
    EXPECT_EQ(dir.entries("profile"), QStringList{});
}

TEST(AppStore, ALibraryWithoutImportsOpens)
{
    TempFolder dir;
    dir.write("p/library.json", "{\"books\":[" + bookJson + "],\"history\":[" + turnJson + "]}");
    auto store = await(AppStore::load(dir.file("p")));
    ASSERT_EQ(store->books.size(), 1);
    EXPECT_EQ(store->books[0].title, "论语");
    EXPECT_EQ(store->history.size(), 1);
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_FALSE(store->notice.has_value());
}

TEST(AppStore, AnUnreadableLibraryIsCopiedAsideAndKeepsWhatWasReadBeforeTheFault)
{
    struct Case {
        const char* name;
        QByteArray content;
        qsizetype books;
    };
    // Reading stops at the first fault and keeps what came before it. In "invalid turn" the book
    // before the bad history survives, while history and imports are always left empty. The other
    // cases fail before any book is read or have no books.
    const Case cases[] = {
        {"invalid turn", "{\"books\":[" + bookJson + "],\"history\":[{\"question\":1}],\"imports\":[]}", 1},
        {"broken json", "{\"books\":[" + bookJson, 0},
        {"not an object", "[]", 0},
        {"invalid import", "{\"books\":[],\"history\":[" + turnJson + "],\"imports\":[{\"path\":\"/p\"}]}", 0},
        {"invalid bytes", "\xff\xfe\x00garbage", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        dir.write("p/library.json", c.content);
        // The clock is given in microseconds. The copy's suffix is milliseconds, 1765000000123,
        // with the last three digits dropped.
        ManualClock clock(Timestamp::local(1'765'000'000'123'456));
        ScopedClock scoped(clock);
        auto store = await(AppStore::load(dir.file("p")));
        EXPECT_EQ(store->books.size(), c.books);
        EXPECT_TRUE(store->imports.isEmpty());
        EXPECT_EQ(store->notice, "本地历史文件无法读取，已保留原文件。");
        // The original stays in place and the copy aside is byte-identical to it.
        EXPECT_EQ(dir.read("p/library.json"), c.content);
        EXPECT_EQ(dir.read("p/library.json.unreadable-1765000000123"), c.content);
    }
}

TEST(AppStore, AnInvalidTurnLeavesHistoryAndImportsEmpty)
{
    TempFolder dir;
    const QByteArray task = R"({"path":"/p","title":"t","baseUrl":"u","indexId":"i"})";
    dir.write("p/library.json",
              "{\"books\":[" + bookJson + "],\"history\":[" + turnJson + ",{}],\"imports\":[" + task + "]}");
    auto store = await(AppStore::load(dir.file("p")));
    EXPECT_EQ(store->books.size(), 1);
    EXPECT_TRUE(store->history.isEmpty());
    EXPECT_TRUE(store->imports.isEmpty());
}

TEST(AppStore, SaveWritesCompactJsonWithTheFiftyNewestTurns)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    store->books.append(Book::fromJson(parseJson(bookJson)));
    // Turns 59 down to 0 are appended, so index 0 is the newest. Save keeps indexes 0 to 49, "59"
    // to "10", which is why the last saved question is "10".
    for (int i = 59; i >= 0; --i) store->history.append(turnNumber(i));   // newest first
    store->imports.append(std::make_shared<ImportTask>(QStringLiteral("u"), QStringLiteral("i"), QStringLiteral("/p"),
                                                       QStringLiteral("t")));
    await(store->save());

    const QByteArray written = dir.read("p/library.json");
    EXPECT_TRUE(written.startsWith("{\"books\":[" + bookJson + "],\"history\":[{\"question\":\"59\""));
    // Compact output: no space after colons and no line breaks.
    EXPECT_FALSE(written.contains(": ")) ;
    EXPECT_FALSE(written.contains('\n'));
    const Json root = parseJson(written);
    EXPECT_EQ(root["history"].size(), 50u);
    EXPECT_EQ(root["history"].back()["question"], "10");
    EXPECT_EQ(root["imports"].size(), 1u);
    // Only the file is trimmed to 50; the in-memory history keeps all 60.
    EXPECT_EQ(store->history.size(), 60);
    // The temporary file is gone once it has replaced library.json.
    EXPECT_FALSE(dir.exists("p/library.tmp"));

    auto reopened = await(AppStore::load(dir.file("p")));
    EXPECT_EQ(reopened->history.size(), 50);
    // Import ids are written and read back, not made anew on load.
    EXPECT_EQ(reopened->imports.at(0)->id, store->imports.at(0)->id);
}

TEST(AppStore, SaveSnapshotsTheListsAtTheCall)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    store->history.append(turnNumber(1));
    // Each save takes its snapshot when it is called. The second snapshot holds [2, 1], and the
    // later save decides the file, so it holds two turns with "2" first.
    auto first = store->save();
    store->history.prepend(turnNumber(2));
    auto second = store->save();
    store->history.clear();   // changes after the calls do not reach the disk
    await(std::move(first));
    await(std::move(second));
    const Json root = parseJson(dir.read("p/library.json"));
    ASSERT_EQ(root["history"].size(), 2u);
    EXPECT_EQ(root["history"][0]["question"], "2");
}

TEST(AppStore, AFailedSaveKeepsThePreviousLibraryAndTheNextSaveStillWorks)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    store->history.append(turnNumber(1));
    await(store->save());
    const QByteArray before = dir.read("p/library.json");

    // A folder at the temporary file's name makes the write fail before library.json is touched.
    QDir(dir.path()).mkdir("p/library.tmp");
    store->history.prepend(turnNumber(2));
    EXPECT_THROW(await(store->save()), FileSystemError);
    EXPECT_EQ(dir.read("p/library.json"), before);

    QDir(dir.path()).rmdir("p/library.tmp");
    await(store->save());
    EXPECT_EQ(parseJson(dir.read("p/library.json"))["history"].size(), 2u);
    // saved() still resolves after an earlier save failed.
    await(store->saved());
}

TEST(AppStore, SaveConfigKeepsServiceKeysInMemoryOnly)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
    ConnectionSettings values{{"DASHSCOPE_API_KEY", "sk-1"}, {"SERVICE_TOKEN", "token"}};
    // The in-memory settings keep SERVICE_MODE and the new values in insertion order. The
    // protected file gets only the first key, because both service keys are dropped when
    // persisting.
    await(store->saveConfig(values));
    EXPECT_EQ(store->settings.toJsonText(), R"({"SERVICE_MODE":"managed","DASHSCOPE_API_KEY":"sk-1","SERVICE_TOKEN":"token"})");
    EXPECT_EQ(await(store->secrets.read()), R"({"DASHSCOPE_API_KEY":"sk-1"})");

    auto reopened = await(AppStore::load(dir.file("p")));
    // After a reload only the persisted key is left, so the service mode and token lived in memory
    // only.
    EXPECT_EQ(reopened->settings.toJsonText(), R"({"DASHSCOPE_API_KEY":"sk-1"})");
}

TEST(AppStore, AFailedSaveConfigLeavesTheSettingsAsTheyWere)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    await(store->saveConfig(ConnectionSettings{{"A", "1"}}));
    // Blocking the temporary name of the protected file makes the second saveConfig fail; memory
    // and disk both keep "1".
    QDir(dir.path()).mkdir("p/connection.dpapi.tmp");
    EXPECT_THROW(await(store->saveConfig(ConnectionSettings{{"A", "2"}})), FileSystemError);
    EXPECT_EQ(store->settings.value("A"), "1");
    EXPECT_EQ(await(store->secrets.read()), R"({"A":"1"})");
}

TEST(AppStore, AnOldEnvFileIsMigratedAndRemoved)
{
    TempFolder dir;
    // The file's leading byte order mark, the spaces around "=" and the comment line are all
    // dropped. The migrated settings are written to the protected store and the env file is
    // removed.
    dir.write("p/.env.local", "\xef\xbb\xbf" "DASHSCOPE_API_KEY=sk-old\nBAILIAN_BASE_URL = https://x\n# note\n");
    auto store = await(AppStore::load(dir.file("p")));
    EXPECT_EQ(store->settings.toJsonText(), R"({"DASHSCOPE_API_KEY":"sk-old","BAILIAN_BASE_URL":"https://x"})");
    EXPECT_FALSE(dir.exists("p/.env.local"));
    EXPECT_EQ(await(store->secrets.read()), store->settings.toJsonText());
}

TEST(AppStore, AnEnvFileWithServiceKeysFailsTheMigrationAndStays)
{
    TempFolder dir;
    // A service key in the env file fails the migration. The load fails with the notice, and the
    // env file is kept for another try.
    dir.write("p/.env.local", "DASHSCOPE_API_KEY=sk-old\nSERVICE_MODE=managed\n");
    EXPECT_EQ(failureOf(AppStore::load(dir.file("p"))), "连接设置迁移校验失败，原配置仍保留。");
    EXPECT_TRUE(dir.exists("p/.env.local"));
}

TEST(AppStore, ProtectedSettingsThatCannotBeOpenedStopTheLoadAndStayUntouched)
{
    TempFolder dir;
    // The blob is protected under a different key, so the store cannot open it. The load stops and
    // leaves the file byte-for-byte as it was.
    const QByteArray foreign = AesGcmProtection(QByteArray(32, 'x')).protect("{}");
    dir.write("p/connection.dpapi", foreign);
    dir.write("p/library.json", "{\"books\":[],\"history\":[]}");
    EXPECT_EQ(failureOf(AppStore::load(dir.file("p"))),
              "Windows 无法保护或读取连接配置，请确认仍使用原 Windows 账号。");
    EXPECT_EQ(dir.read("p/connection.dpapi"), foreign);
}

TEST(AppStore, ProtectedSettingsMustBeAnObjectOfTexts)
{
    TempFolder dir;
    // The settings file opens, but a number where a text is expected fails the load with
    // FormatError.
    await(WindowsSecrets(dir.file("p")).write(QStringLiteral(R"({"A":1})")));
    EXPECT_THROW(await(AppStore::load(dir.file("p"))), FormatError);
}

TEST(AppStore, ChoosingABookDirectoryChecksItAndRemembersIt)
{
    TempFolder dir;
    auto store = await(AppStore::load(dir.file("p")));
    // Choosing creates the folder, writes and then removes a check file, records BOOK_DIRECTORY
    // and points bookFiles at it.
    await(store->chooseBookDirectory(dir.file("shelf/books")));
    EXPECT_EQ(store->settings.value("BOOK_DIRECTORY"), dir.file("shelf/books"));
    EXPECT_EQ(store->bookFiles.directory(), dir.file("shelf/books"));
    EXPECT_EQ(dir.entries("shelf/books"), QStringList{});   // the check file is gone

    auto reopened = await(AppStore::load(dir.file("p")));
    EXPECT_EQ(reopened->bookFiles.directory(), dir.file("shelf/books"));
}

TEST(AppStore, AnUnwritableBookDirectoryChangesNothing)
{
    TempFolder dir;
    dir.write("plain-file", "x");
    auto store = await(AppStore::load(dir.file("p")));
    // A folder cannot be made under a regular file. The setting, the book directory and the
    // protected file all stay untouched.
    EXPECT_THROW(await(store->chooseBookDirectory(dir.file("plain-file/books"))), FileSystemError);
    EXPECT_FALSE(store->settings.contains("BOOK_DIRECTORY"));
    EXPECT_EQ(store->bookFiles.directory(), dir.file("p/books"));
    EXPECT_FALSE(dir.exists("p/connection.dpapi"));
}

TEST(AppStore, OpeningLoadsTheCostLedgerAndAnUnreadableOneDoesNotStopIt)
{
    TempFolder dir;
    dir.write("p/costs.json", "{broken");
    auto store = await(AppStore::load(dir.file("p")));
    // A broken cost file blocks the ledger with its notice, but the load still succeeds and the
    // file is not rewritten.
    EXPECT_TRUE(store->ledger.blocked());
    EXPECT_EQ(store->ledger.notice(), CostLedger::blockedNotice);
    EXPECT_EQ(dir.read("p/costs.json"), "{broken");
}

TEST(AppStore, WhenEvenTheCopyOfAnUnreadableLibraryFailsTheLoadFails)
{
    TempFolder dir;
    dir.write("p/library.json", "{broken");
    ManualClock clock(Timestamp::local(1'765'000'000'123'000));
    ScopedClock scoped(clock);
    // The copy's name is taken by a folder, so the copy cannot be made.
    QDir(dir.path()).mkpath("p/library.json.unreadable-1765000000123");
    // With no copy aside, the load fails rather than carry on without the library, and the
    // original is kept.
    EXPECT_THROW(await(AppStore::load(dir.file("p"))), FileSystemError);
    EXPECT_EQ(dir.read("p/library.json"), "{broken");
}

// Every stored string comes back from a save and a load exactly as it went in,
// whichever record holds it.
TEST(AppStore, AwkwardStringsSurviveASaveAndALoadInEveryRecord)
{
    // The strings cover a byte order mark at the start, alone and in the middle, quotes and
    // backslashes, control characters, a surrogate pair with a line separator, markup-like text,
    // surrounding spaces and DEL.
    const QString awkward[] = {
        QStringLiteral("\uFEFF以字节序标记开头"), QStringLiteral("\uFEFF"), QStringLiteral("中间\uFEFF标记"),
        QStringLiteral("引号\"与\\反斜杠"), QStringLiteral("换行\n制表\t回车\r"), QStringLiteral("😀 表情与 \u2028 分隔"),
        QStringLiteral("<b>不是标记</b>"), QStringLiteral("  前后空格  "), QString(QChar(0x7F)),
    };
    for (const QString& text : awkward) {
        SCOPED_TRACE(text.toStdString());
        TempFolder dir;
        {
            auto store = await(AppStore::load(dir.file("p")));
            Book book{.id = QStringLiteral("b1"), .title = text, .path = dir.file("x.pdf")};
            const Source source{QStringLiteral("S1"), text, book, {0}};
            const AnswerBlock block{text, text, source, false};
            store->books.append(book);
            store->history.append(Turn{.question = text, .books = {book}, .blocks = {block}, .note = text,
                                       .date = Timestamp::parseIso(QStringLiteral("2025-03-08T21:04:05.123")),
                                       .costOperation = text});
            store->imports.append(std::make_shared<ImportTask>(QStringLiteral("u"), QStringLiteral("i"),
                                                               QStringLiteral("/p"), text));
            await(store->save());
            await(store->saveConfig(ConnectionSettings{{"BAILIAN_KNOWLEDGE_BASE_ID", text}}));
            // The text goes in as the ledger event's label, the only string the ledger is checked
            // for below.
            await(store->ledger.begin(QStringLiteral("https://x.localhost"), QStringLiteral("model"), text,
                                      QStringLiteral("qa-1"), QStringLiteral("m")));
        }
        auto reopened = await(AppStore::load(dir.file("p")));
        ASSERT_EQ(reopened->books.size(), 1);
        EXPECT_EQ(reopened->books[0].title, text);
        ASSERT_EQ(reopened->history.size(), 1);
        const Turn& turn = reopened->history[0];
        EXPECT_EQ(turn.question, text);
        EXPECT_EQ(turn.note, text);
        EXPECT_EQ(turn.costOperation, text);
        EXPECT_EQ(turn.books.at(0).title, text);
        EXPECT_EQ(turn.blocks.at(0).text, text);
        EXPECT_EQ(turn.blocks.at(0).quote, text);
        EXPECT_EQ(turn.blocks.at(0).source.text, text);
        EXPECT_EQ(reopened->imports.at(0)->title, text);
        EXPECT_EQ(reopened->settings.value("BAILIAN_KNOWLEDGE_BASE_ID"), text);
        EXPECT_EQ(reopened->ledger.events().at(0).label, text);
    }
}

TEST(AppStore, AnEnvValueBeginningWithAByteOrderMarkIsMigrated)
{
    TempFolder dir;
    dir.write("p/.env.local", "\xef\xbb\xbf" "BAILIAN_KNOWLEDGE_BASE_ID=\xef\xbb\xbfkb-1\n");
    auto store = await(AppStore::load(dir.file("p")));
    // Only the file's leading byte order mark is dropped; the one that starts the value is kept.
    EXPECT_EQ(store->settings.value("BAILIAN_KNOWLEDGE_BASE_ID"), QStringLiteral("\uFEFFkb-1"));
    EXPECT_FALSE(dir.exists("p/.env.local"));
}
