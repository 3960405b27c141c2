// The page texts kept under the profile: one compressed entry per book file
// fingerprint, written atomically, surviving a write cut short, and gone
// with the book.
#include "core/errors.h"
#include "core/files.h"
#include "storage/app_store.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

const QString first = QString(64, QLatin1Char('a'));
const QString second = QString(64, QLatin1Char('b'));

// Builds an entry with the given page count and a fixed file stamp; the pages differ only in their
// number, so the entry compresses well.
StoredPageTexts textsOf(const QString& fingerprint, int pages)
{
    StoredPageTexts texts{fingerprint, FileStamp{true, 4096, 1700000000123}, {}};
    for (int p = 1; p <= pages; ++p) texts.pages.append(QStringLiteral("第 %1 页\n学而时习之，不亦说乎？").arg(p));
    return texts;
}

// A write killed after part of its temporary file reached the disk.
void cutShort(const QString&, const QString& temporary, const QByteArray& content)
{
    // Writes the first half of the content to the temporary path and then throws; the first
    // argument, the entry's final path, is left untouched.
    QFile file(temporary);
    file.open(QIODevice::WriteOnly);
    file.write(content.left(content.size() / 2));
    file.close();
    throw FileSystemError(QStringLiteral("killed during the write"));
}

} // namespace

TEST(PageTextStore, AnEntryIsCompressedAndReadBackWhole)
{
    TempFolder dir;
    PageTextStore store(dir.path());
    const StoredPageTexts texts = textsOf(first, 500);
    await(store.write(texts));
    const QString path = store.pathFor(first);
    // Entries live at page-texts/<fingerprint>.pages under the profile folder.
    EXPECT_EQ(path, QDir(dir.path()).filePath("page-texts/" + first + ".pages"));
    // Five hundred near-identical pages must take under a quarter of their UTF-8 size on disk,
    // which shows the entry is stored compressed.
    EXPECT_LT(QFileInfo(path).size(), texts.pages.join("").toUtf8().size() / 4);

    const std::optional<StoredPageTexts> read = await(store.read(first));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pages, texts.pages);
    EXPECT_EQ(read->stamp, texts.stamp);
    // A fingerprint with no entry reads as an empty optional, not as a failure.
    EXPECT_FALSE(await(store.read(second)).has_value());
    // A fingerprint that is not in the 64-character form gets an empty path, never one that leads
    // outside page-texts.
    EXPECT_TRUE(store.pathFor("../../etc/passwd").isEmpty());
}

TEST(PageTextStore, AWriteKilledHalfWayLeavesTheEntryBeforeIt)
{
    TempFolder dir;
    {
        PageTextStore store(dir.path());
        // A normal store first writes a complete three-page entry.
        await(store.write(textsOf(first, 3)));
    }
    // This store writes through cutShort, so every write leaves half a temporary file and throws.
    PageTextStore killed(dir.path(), &cutShort);
    // The write's failure reaches its caller as FileSystemError.
    EXPECT_THROW(await(killed.write(textsOf(first, 9))), FileSystemError);
    const QString temporary = killed.pathFor(first) + ".tmp";
    ASSERT_TRUE(QFile::exists(temporary));

    // The entry is the previous one, whole; the half-written temporary file
    // is not taken for an entry and goes at the next opening of the profile.
    const std::optional<StoredPageTexts> read = await(killed.read(first));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pages.size(), 3);
    // The half-written temporary content does not decode, so it cannot be taken for an entry.
    EXPECT_FALSE(PageTextStore::decode(dir.read("page-texts/" + first + ".pages.tmp")).has_value());

    // Loading the profile deletes the leftover .pages.tmp file.
    const std::unique_ptr<AppStore> opened = await(AppStore::load(dir.path()));
    EXPECT_FALSE(QFile::exists(temporary));
}

TEST(PageTextStore, DamagedOrCutEntriesReadAsAbsent)
{
    const QByteArray whole = PageTextStore::encode(textsOf(first, 20));
    // Every cut, from empty to one byte short of whole, decodes as absent.
    for (const qsizetype length : {qsizetype(0), qsizetype(3), qsizetype(21), whole.size() / 2, whole.size() - 1}) {
        EXPECT_FALSE(PageTextStore::decode(whole.left(length)).has_value()) << length;
    }
    QByteArray flipped = whole;
    // Flipping bits in one byte near the end is also detected and reads as absent.
    flipped[flipped.size() - 10] = char(flipped[flipped.size() - 10] ^ 0x55);
    EXPECT_FALSE(PageTextStore::decode(flipped).has_value());
    EXPECT_TRUE(PageTextStore::decode(whole).has_value());
}

TEST(PageTextStore, OpeningAProfileKeepsOnlyTheShelfsEntries)
{
    TempFolder dir;
    {
        const std::unique_ptr<AppStore> store = await(AppStore::load(dir.path()));
        // After this save, only the first fingerprint belongs to a book on the shelf.
        store->books = {Book{"doc-1", "论语", dir.file("a.pdf"), Book::importedColor, first, {}}};
        await(store->save());
        await(store->pageTexts.write(textsOf(first, 2)));
        await(store->pageTexts.write(textsOf(second, 2)));
        // A file in page-texts that is not named like an entry.
        dir.write("page-texts/notes.txt", "not ours");
    }
    const std::unique_ptr<AppStore> store = await(AppStore::load(dir.path()));
    EXPECT_TRUE(QFile::exists(store->pageTexts.pathFor(first)));
    // On load, the entry that no shelved book refers to is deleted, while the foreign file is
    // kept.
    EXPECT_FALSE(QFile::exists(store->pageTexts.pathFor(second)));
    EXPECT_TRUE(dir.exists("page-texts/notes.txt"));
}
