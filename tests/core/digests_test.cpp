/*
 * Checks the hex SHA-256 and Base64 MD5 helpers against fixed values, then against
 * QCryptographicHash run over a whole file held in memory, and checks that a file error raised
 * inside the async variants reaches the caller as FileSystemError when the task is awaited.
 */
#include "core/digests.h"
#include "core/errors.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

TEST(Digests, KnownValues)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TempFolder dir;
    dir.write("abc", "abc");
    EXPECT_EQ(sha256HexOfFile(dir.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5Base64OfFile(dir.file("abc")), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(Digests, LargeFilesAreStreamedAcrossChunks)
{
    TempFolder dir;
    // The noise is 3 MiB plus 17 bytes, seeded with 42, so the file spans several reads and ends
    // on a short tail.
    kelvora::test::writeNoise(dir.file("big"), (3 << 20) + 17, 42);
    const QByteArray content = dir.read("big");
    // The expected values come from hashing the whole content in one call, so any chunk that is
    // dropped, repeated or reordered while streaming changes the result.
    EXPECT_EQ(await(sha256HexOfFileAsync(dir.file("big"))),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(await(md5Base64OfFileAsync(dir.file("big"))),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64()));
}

TEST(Digests, AMissingFileFailsOnTheWorkerAndReachesTheCaller)
{
    TempFolder dir;
    // The task is awaited directly rather than caught by a helper, so the file error must come out
    // of the worker unchanged.
    EXPECT_THROW(await(sha256HexOfFileAsync(dir.file("missing"))), FileSystemError);
}
