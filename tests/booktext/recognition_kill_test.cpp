// A process killed with SIGKILL in the middle of recognising a scanned book:
// the test program runs itself again as a child that recognises a 20-page
// image-only scan in the background with a stand-in engine, which writes
// every page it is asked for to a file (synced) and holds page 7 until the
// kill. The next start must go on at page 7, the one whose result was never
// stored, and ask for no stored page again.
#include "core/digests.h"
#include "quotes/page_text_library.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kelvora;
using namespace kelvora::test;

namespace {

const char* const killChildProfile = "KELVORA_RECOGNITION_KILL_PROFILE";
const char* const killChildScan = "KELVORA_RECOGNITION_KILL_SCAN";
const char* const killChildJournal = "KELVORA_RECOGNITION_KILL_JOURNAL";
constexpr int killScanPages = 20;
constexpr int killHeldPage = 7;

// Grey pages with dark bars where print would be, wrapped by img2pdf:
// images only, so every page is one to recognise.
QString writeKillScan(const TempFolder& folder)
{
    QStringList arguments{QStringLiteral("--output"), folder.file("scan.pdf")};
    for (int page = 1; page <= killScanPages; ++page) {
        QImage image(600, 800, QImage::Format_Grayscale8);
        image.fill(235);
        QPainter painter(&image);
        for (int line = 0; line < 4 + page % 9; ++line) painter.fillRect(60, 80 + line * 40, 480, 18, QColor(40, 40, 40));
        painter.end();
        const QString name = folder.file(QStringLiteral("page-%1.png").arg(page));
        image.save(name);
        arguments << name;
    }
    QProcess img2pdf;
    img2pdf.start(QStringLiteral("img2pdf"), arguments);
    if (!img2pdf.waitForFinished(120'000) || img2pdf.exitCode() != 0) return {};
    return folder.file("scan.pdf");
}

// Appends one line to the journal and syncs it, so it outlives a kill.
void journal(const QString& path, const QByteArray& line)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) std::_Exit(6);
    const QByteArray out = line + '\n';
    if (::write(fd, out.constData(), size_t(out.size())) != out.size() || ::fsync(fd) != 0) std::_Exit(7);
    ::close(fd);
}

// A fast stand-in engine that notes each page it is given; in the child it
// holds `heldPage` until the process is killed, after saying so on stdout.
class JournalingRecogniser final : public PageTextRecogniser {
public:
    JournalingRecogniser(QString journal, int heldPage) : m_journal(std::move(journal)), m_heldPage(heldPage) {}

    PageRecognitionOutcome recognisePdfPage(const QString&, int page) noexcept override
    {
        journal(m_journal, QByteArray::number(page) + " started");
        if (page == m_heldPage) {
            const QByteArray said = QByteArray::number(page) + " started\n";
            if (::write(STDOUT_FILENO, said.constData(), size_t(said.size())) != said.size()) std::_Exit(8);
            for (;;) ::pause();   // until the parent's SIGKILL
        }
        PageRecognitionOutcome outcome;
        outcome.state = PageRecognitionOutcome::State::Recognised;
        outcome.page.text = QStringLiteral("第%1页：天地玄黄，宇宙洪荒。").arg(page);
        outcome.page.words = {RecognisedWord{outcome.page.text, QRectF(40, 60, 300, 14), 90}};
        return outcome;
    }

private:
    QString m_journal;
    int m_heldPage;
};

PageRecogniserFactory journaling(const QString& path, int heldPage)
{
    return [path, heldPage] {
        LoadedRecogniser loaded;
        loaded.status = LoadedRecogniser::Status::Ready;
        loaded.recogniser = std::make_unique<JournalingRecogniser>(path, heldPage);
        return loaded;
    };
}

Book killScanBook(const QString& scan)
{
    Book book;
    book.id = QStringLiteral("killed-scan");
    book.path = scan;
    book.fingerprint = sha256HexOfFile(scan);
    return book;
}

// The child: recognises the scan until it is killed on the held page.
void recogniseUntilKilled(const QString& profile, const QString& scan, const QString& journalPath)
{
    PageTextStore store(profile);
    auto library = std::make_shared<PageTextLibrary>(store, journaling(journalPath, killHeldPage));
    library->buildInBackground({killScanBook(scan)});
    await(library->built());
    std::_Exit(5);   // the held page never returns: reaching here is a failure
}

struct KilledChild {
    bool sawHeldPage = false;
    bool killedBySignal = false;
    QByteArray output;
};

KilledChild runAndKillOnHeldPage(const QString& profile, const QString& scan, const QString& journalPath)
{
    KilledChild run;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    const QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    const QByteArray filter = "--gtest_filter=RecognitionKill.AKilledRunGoesOnAtTheUnstoredPageAndReadsNoStoredPageAgain";
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(filter.constData()), nullptr};
    QList<QByteArray> variables;
    for (char** e = environ; *e != nullptr; ++e) variables.append(QByteArray(*e));
    variables.append(QByteArray(killChildProfile) + '=' + profile.toUtf8());
    variables.append(QByteArray(killChildScan) + '=' + scan.toUtf8());
    variables.append(QByteArray(killChildJournal) + '=' + journalPath.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("spawn");
    }

    // Waits for the child to reach the held page; the bound only ends a stuck child.
    const QByteArray held = QByteArray::number(killHeldPage) + " started\n";
    QElapsedTimer waited;
    waited.start();
    bool open = true;
    while (open && !run.output.contains(held) && waited.elapsed() < 90'000) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) open = false;
        else run.output.append(buffer, n);
    }
    run.sawHeldPage = run.output.contains(held);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.killedBySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ::close(fds[0]);
    return run;
}

// The pages asked for, in order, from the journal's lines.
QList<int> askedPages(const QString& journalPath)
{
    QFile file(journalPath);
    QList<int> pages;
    if (!file.open(QIODevice::ReadOnly)) return pages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.endsWith(" started")) pages.append(line.left(line.indexOf(' ')).toInt());
    }
    return pages;
}

QList<int> pageRange(int first, int last)
{
    QList<int> pages;
    for (int page = first; page <= last; ++page) pages.append(page);
    return pages;
}

} // namespace

TEST(RecognitionKill, AKilledRunGoesOnAtTheUnstoredPageAndReadsNoStoredPageAgain)
{
    if (qEnvironmentVariableIsSet(killChildProfile)) {
        recogniseUntilKilled(qEnvironmentVariable(killChildProfile), qEnvironmentVariable(killChildScan),
                             qEnvironmentVariable(killChildJournal));
        return;
    }
    TempFolder disk;
    TempFolder profile;
    const QString scan = writeKillScan(disk);
    if (scan.isEmpty()) GTEST_SKIP() << "img2pdf is not installed";
    const QString journalPath = disk.file("asked.txt");

    const KilledChild child = runAndKillOnHeldPage(profile.path(), scan, journalPath);
    ASSERT_TRUE(child.sawHeldPage) << child.output.toStdString();
    ASSERT_TRUE(child.killedBySignal) << child.output.toStdString();
    const QList<int> beforeKill = askedPages(journalPath);
    EXPECT_EQ(beforeKill, pageRange(1, killHeldPage));

    // What the killed run left: pages 1 to 6 stored, the rest still to do.
    PageTextStore store(profile.path());
    const Book book = killScanBook(scan);
    const std::optional<StoredPageTexts> left = await(store.read(book.fingerprint));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->recognisedWords.keys(), pageRange(1, killHeldPage - 1));
    ASSERT_FALSE(left->recognitionPending.isEmpty());
    EXPECT_EQ(left->recognitionPending.first(), killHeldPage);

    // The next start, with nothing held.
    {
        auto library = std::make_shared<PageTextLibrary>(store, journaling(journalPath, 0));
        library->buildInBackground({book});
        await(library->built());
    }
    const QList<int> asked = askedPages(journalPath);
    const QList<int> askedAfter = asked.mid(beforeKill.size());
    QSet<int> askedTwice;
    for (const int page : asked) {
        if (asked.count(page) > 1) askedTwice.insert(page);
    }
    std::printf("[ figures  ] killed on page %d: %d pages asked before the kill, %d after it (first %d, last %d); "
                "pages asked twice: %d (page %d)\n",
                killHeldPage, int(beforeKill.size()), int(askedAfter.size()), askedAfter.value(0), askedAfter.value(askedAfter.size() - 1),
                int(askedTwice.size()), askedTwice.isEmpty() ? 0 : *askedTwice.begin());

    // Page 7 was never stored, so it is read again, first; no stored page is.
    EXPECT_EQ(askedAfter, pageRange(killHeldPage, killScanPages));
    EXPECT_EQ(askedTwice, QSet<int>{killHeldPage});

    const std::optional<StoredPageTexts> done = await(store.read(book.fingerprint));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->recognitionPending.isEmpty());
    EXPECT_EQ(done->recognisedWords.keys(), pageRange(1, killScanPages));
    EXPECT_EQ(done->pages.value(killHeldPage - 1), QStringLiteral("第7页：天地玄黄，宇宙洪荒。"));
}
