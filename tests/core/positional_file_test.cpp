/*
 * Tests for files::PositionalFile. open returns null for a path that does not exist and throws
 * NotAPlainFile for a symlink, a directory or a FIFO. readAt(offset, length) returns only the part
 * of the range inside the file and clamps instead of failing. The last test has four threads read
 * one opened object concurrently and checks every slice against the known content.
 */
#include "core/positional_file.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>
#include <thread>
#include <vector>

using namespace kelvora;
using kelvora::test::TempFolder;

TEST(PositionalFile, ReadsAnyRangeAndStopsWhereTheFileEnds)
{
    TempFolder dir;
    dir.write("book.idx", "0123456789");
    const auto file = files::PositionalFile::open(dir.file("book.idx"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    // Each case gives the offset, the requested length and the bytes expected back.
    struct Case { quint64 offset, length; QByteArray expected; };
    const Case cases[] = {
        {0, 10, "0123456789"},
        {3, 4, "3456"},
        {8, 5, "89"},    // past the end: what is there
        {10, 3, ""},     // at the end
        {50, 3, ""},     // far beyond it
        {4, 0, ""},
        // Lengths and offsets read from a damaged file: no huge buffer, no
        // negative position.
        {5, std::numeric_limits<quint64>::max(), "56789"},
        {std::numeric_limits<quint64>::max(), 4, ""},
    };
    // The offset and length are streamed into the failure message so a failing case can be
    // identified.
    for (const Case& c : cases) {
        EXPECT_EQ(file->readAt(c.offset, c.length), c.expected) << c.offset << "+" << c.length;
    }
}

TEST(PositionalFile, NothingThereIsNoFileAndNoError)
{
    TempFolder dir;
    dir.write("plain", "x");
    // A missing path yields null rather than an exception, unlike the refused kinds in the next
    // test.
    EXPECT_EQ(files::PositionalFile::open(dir.file("missing")), nullptr);
    // A path under a plain file cannot exist either.
    EXPECT_EQ(files::PositionalFile::open(dir.file("plain/inside")), nullptr);
}

TEST(PositionalFile, RefusesLinksFoldersAndPipes)
{
    TempFolder dir;
    dir.write("real", "secret");
    // The link points at a readable plain file, so its refusal depends on the link itself, not its
    // target.
    ASSERT_TRUE(QFile::link(dir.file("real"), dir.file("link")));
    QDir(dir.path()).mkdir("folder");
    // A pipe with no writer: opening it must not wait for one.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe")).constData(), 0600), 0);
    // All three must throw NotAPlainFile; none may come back as null or as an opened file.
    for (const char* name : {"link", "folder", "pipe"}) {
        EXPECT_THROW(files::PositionalFile::open(dir.file(QString::fromLatin1(name))), files::NotAPlainFile) << name;
    }
}

TEST(PositionalFile, ThreadsReadOneOpenedFileAtOnce)
{
    TempFolder dir;
    QByteArray content;
    // 4096 bytes cycling through a to z give a known content to compare every slice with.
    for (int i = 0; i < 4096; ++i) content.append(char('a' + i % 26));
    dir.write("book.idx", content);
    const auto file = files::PositionalFile::open(dir.file("book.idx"));
    ASSERT_TRUE(file);
    // One counter per thread, so no two threads write the same int.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Offsets stay below 4000, so every 64-byte read lies inside the 4096-byte file;
                // for example t = 3, i = 1 gives (2931 + 131) % 4000 = 3062.
                const quint64 offset = quint64((t * 977 + i * 131) % 4000);
                if (file->readAt(offset, 64) != content.mid(qsizetype(offset), 64)) ++wrong[size_t(t)];
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
