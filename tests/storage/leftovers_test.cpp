/*
 * Tests the sweep that deletes temporary files left by interrupted writes in a profile folder and
 * its book folder. removeLeftoverTemporaries returns how many files it removed, and that count is
 * checked against a table of names that must or must not go. Links, folders with matching names
 * and absent directories must be left untouched. The last test shows AppStore::load running the
 * same sweep over the profile and the books folder inside it.
 */
#include "storage/app_store.h"
#include "storage/leftovers.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

// A 64-character hexadecimal name, the folder-name form the sweep accepts under reading and books.
const QString digest = QString(64, QLatin1Char('a'));

} // namespace

TEST(Leftovers, OnlyOurOwnTemporaryNamesAreRemoved)
{
    struct Case {
        QString name;
        bool removed;
    };
    // Removed are only the listed fixed names in profile, <digest>.json.tmp in reading,
    // <name>.<long stamp>.tmp inside a digest folder under books, and .kelvora-write-<digits>
    // directly in books; each near miss beside them must stay.
    const Case cases[] = {
        {"profile/library.tmp", true},
        {"profile/costs.tmp", true},
        {"profile/connection.dpapi.tmp", true},
        {"profile/account-cost-snapshot.json.tmp", true},
        {"profile/account.json.tmp", true},
        {"profile/quote-checks.json.tmp", true},
        {"profile/library.json", false},
        {"profile/notes.tmp", false},
        {"profile/library.json.unreadable-1700000000000", false},
        {"profile/reading/" + digest + ".json.tmp", true},
        {"profile/reading/" + digest + ".json", false},
        {"profile/reading/notes.json.tmp", false},
        {"profile/reading/" + digest + ".tmp", false},
        {"books/" + digest + "/论语.pdf.1700000000000123.tmp", true},
        {"books/" + digest + "/论语.pdf", false},
        {"books/" + digest + "/论语.pdf.123.tmp", false},          // not a microsecond stamp
        {"books/" + digest + "/draft.tmp", false},
        {"books/not-a-digest/论语.pdf.1700000000000123.tmp", false},
        {"books/论语.pdf.1700000000000123.tmp", false},
        {"books/.kelvora-write-1700000000000123", true},
        {"books/.kelvora-write-notes", false},
        {"books/" + digest + "/.kelvora-write-1700000000000123", false},
    };
    TempFolder dir;
    for (const Case& c : cases) dir.write(c.name, "x");

    const int removed = removeLeftoverTemporaries(dir.file("profile"), dir.file("books"));

    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(dir.exists(c.name), !c.removed);
        expected += c.removed ? 1 : 0;
    }
    // The returned count must equal the number of removed cases, so nothing was deleted or counted
    // beyond the table.
    EXPECT_EQ(removed, expected);
}

TEST(Leftovers, LinksAndFoldersWithOurNamesAreLeftAlone)
{
    TempFolder dir;
    dir.write("elsewhere/keep.txt", "keep");
    dir.write("elsewhere/" + digest + "/book.pdf.1700000000000123.tmp", "keep");
    // A folder named library.tmp is kept together with its contents.
    dir.write("profile/library.tmp/inside", "keep");
    QDir(dir.path()).mkpath("books");
    // costs.tmp is a symbolic link to a file outside the profile; both the link and its target
    // must survive.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/keep.txt"), dir.file("profile/costs.tmp")));
    // The digest folder under books is a link to a folder elsewhere, so the stamped .tmp file
    // reached through it must not be deleted.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/" + digest), dir.file("books/" + digest)));

    // None of the names above counts as a removal, so the result is zero.
    EXPECT_EQ(removeLeftoverTemporaries(dir.file("profile"), dir.file("books")), 0);

    EXPECT_TRUE(dir.exists("profile/library.tmp/inside"));
    EXPECT_TRUE(QFileInfo(dir.file("profile/costs.tmp")).isSymLink());
    EXPECT_EQ(dir.read("elsewhere/keep.txt"), "keep");
    EXPECT_TRUE(dir.exists("elsewhere/" + digest + "/book.pdf.1700000000000123.tmp"));
}

TEST(Leftovers, MissingFoldersAreNothingToClean)
{
    TempFolder dir;
    // Neither folder exists, so the sweep returns zero and creates nothing.
    EXPECT_EQ(removeLeftoverTemporaries(dir.file("none"), dir.file("none/books")), 0);
    EXPECT_EQ(dir.entries(), QStringList{});
}

TEST(Leftovers, OpeningAProfileClearsWhatACrashLeftInItAndItsBookDirectory)
{
    TempFolder dir;
    dir.write("profile/library.tmp", "{\"books\":[");
    dir.write("profile/books/" + digest + "/big.pdf.1700000000000123.tmp", "partial copy");
    dir.write("profile/books/" + digest + "/big.pdf", "the kept copy");

    // Loading the profile sweeps both the profile and profile/books: the cut-off library.tmp and
    // the partial copy go, while the finished book stays.
    auto store = await(AppStore::load(dir.file("profile")));

    EXPECT_FALSE(dir.exists("profile/library.tmp"));
    EXPECT_EQ(dir.entries("profile/books/" + digest), QStringList{"big.pdf"});
    EXPECT_EQ(dir.read("profile/books/" + digest + "/big.pdf"), "the kept copy");
}
