// Crash injection: a child process keeps saving the library, opening ledger
// records and retaining new books in one profile, and reports each save the
// moment it is acknowledged. The driver kills it with SIGKILL at a random
// moment, then opens the profile the way the app does and counts unreadable
// files, acknowledged saves that are missing, and temporary files left
// behind before and after that start. Bounded in rounds and in time.
//
//   crash_bench [rounds] [seconds]        (defaults: 60 rounds, 90 seconds)
#include "core/digests.h"
#include "core/errors.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

using namespace kelvora;

namespace {

// 2 << 20 bytes is 2 MiB, the size of each noise file the child retains; the summary prints it as
// bookSize >> 20, that is 2.
constexpr qint64 bookSize = 2 << 20;

// One write() straight to the descriptor, with no stdio buffering, so a line sits in the pipe as
// soon as the save it reports has returned and is still readable after a SIGKILL; if the pipe is
// gone the child exits at once with status 3.
void report(const QByteArray& line)
{
    const QByteArray out = line + '\n';
    if (::write(STDOUT_FILENO, out.constData(), static_cast<size_t>(out.size())) < 0) std::_Exit(3);
}

// The child: saves and reports until it is killed (or a generous cap ends it).
int runChild(const QString& profile, const QString& sources, int first)
{
    std::unique_ptr<AppStore> store = test::await(AppStore::load(profile));
    QDir().mkpath(sources);
    // Ids start at `first`, which the driver sets to round * 100000, so with at most 5000
    // iterations per child the ids of different rounds never overlap.
    for (int i = first; i < first + 5000; ++i) {
        store->books.append(Book{QStringLiteral("b%1").arg(i), QStringLiteral("第%1本").arg(i), QString(),
                                 Book::importedColor, QString(), QString()});
        test::await(store->save());
        // Reported only after save() has completed, so every id on an L line must be found after
        // the next load.
        report("L " + QByteArray::number(i));

        test::await(store->ledger.begin(QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1"),
                                        QStringLiteral("model"), QStringLiteral("crash"),
                                        QStringLiteral("crash-%1").arg(i)));
        report("C " + QByteArray::number(i));

        const QString source = QDir(sources).filePath(QStringLiteral("book-%1.bin").arg(i));
        // The noise is seeded by i. The copy's path is reported only after retain() returns, and
        // the source is removed only after that.
        test::writeNoise(source, bookSize, static_cast<quint32>(i));
        const QString copy = test::await(store->bookFiles.retain(source, QString()));
        report("R " + QByteArray::number(i) + ' ' + copy.toUtf8());
        QFile::remove(source);
    }
    return 0;
}

// Ids the child reported, per kind of save; one instance collects all rounds, so each verify
// rechecks the saves of every earlier round too.
struct Acknowledged {
    std::set<int> library;
    std::set<int> ledger;
    std::map<int, QString> copies;
};

// Consumes only complete lines and leaves a partial tail in pending for the next read, e.g. "L
// 5\nC 5\nR 5 /p" records 5 as library and ledger and keeps "R 5 /p".
void takeLines(QByteArray& pending, Acknowledged& acked)
{
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2) continue;
        const int i = parts[1].toInt();
        if (parts[0] == "L") acked.library.insert(i);
        if (parts[0] == "C") acked.ledger.insert(i);
        // The path is everything after the tag, the id and two spaces, so a path containing spaces
        // is kept whole.
        if (parts[0] == "R" && parts.size() >= 3) acked.copies[i] = QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2));
    }
}

// Runs one child and kills it after `killAfterMs`; collects what it acknowledged.
void runAndKill(const QString& profile, const QString& sources, int first, int killAfterMs, Acknowledged& acked)
{
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The write end becomes the child's stdout and the child drops its copy of the read end; once
    // the parent also closes the write end, read() sees EOF when the child is gone.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    const QByteArray p = profile.toUtf8(), s = sources.toUtf8(), f = QByteArray::number(first);
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>("--child"), const_cast<char*>(p.constData()),
                    const_cast<char*>(s.constData()), const_cast<char*>(f.constData()), nullptr};
    pid_t child = 0;
    // Spawns this same executable with --child and three values, which main recognizes by argc ==
    // 5.
    if (posix_spawn(&child, self.constData(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    bool open = true;
    while (open && clock.elapsed() < killAfterMs) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Waits at most for the time left before the kill; a timeout or an error only rechecks the
        // clock.
        if (::poll(&pfd, 1, static_cast<int>(killAfterMs - clock.elapsed())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // A read of zero or less means EOF or an error, i.e. the child ended on its own, which
        // stops the wait before the kill time.
        if (n <= 0) open = false; else pending.append(buffer, n);
        takeLines(pending, acked);
    }
    ::kill(child, SIGKILL);
    // Reaping after SIGKILL means the child can write nothing more, so the drain below reads what
    // is left and stops at EOF.
    int status = 0;
    ::waitpid(child, &status, 0);
    // What it wrote before dying was acknowledged before the kill.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) pending.append(buffer, n);
    takeLines(pending, acked);
    ::close(fds[0]);
}

struct Leftovers {
    int files = 0;
    qint64 bytes = 0;
};

// Counts files ending in .tmp or starting with .kelvora-write- anywhere under the profile, hidden
// ones included, and adds up their sizes.
Leftovers temporariesIn(const QString& profile)
{
    Leftovers found;
    QDirIterator it(profile, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.fileName().endsWith(QStringLiteral(".tmp")) || info.fileName().startsWith(QStringLiteral(".kelvora-write-"))) {
            ++found.files;
            found.bytes += info.size();
        }
    }
    return found;
}

struct Findings {
    int unreadable = 0;
    int lost = 0;
    Leftovers afterStart;
};

// Opens the profile as the next start would and checks every acknowledged save.
Findings verify(const QString& profile, const Acknowledged& acked)
{
    Findings findings;
    std::unique_ptr<AppStore> store = test::await(AppStore::load(profile));
    // Taken right after the load, so it counts temporaries that are still there once a start has
    // run.
    findings.afterStart = temporariesIn(profile);
    // A load notice and a blocked ledger each count as one unreadable file.
    if (store->notice.has_value()) ++findings.unreadable;
    if (store->ledger.blocked()) ++findings.unreadable;

    std::set<QString> books;
    for (const Book& book : store->books) books.insert(book.id);
    // Each acknowledged library id must be a book "b<i>", and each ledger id below must appear as
    // the operation "crash-<i>".
    for (int i : acked.library) findings.lost += books.count(QStringLiteral("b%1").arg(i)) ? 0 : 1;
    std::set<QString> operations;
    for (const CostEvent& event : store->ledger.events()) operations.insert(event.operation);
    for (int i : acked.ledger) findings.lost += operations.count(QStringLiteral("crash-%1").arg(i)) ? 0 : 1;
    for (const auto& [i, copy] : acked.copies) {
        // A copy counts as intact only if it exists and its SHA-256 equals the name of its parent
        // folder.
        const QString digest = QFileInfo(copy).dir().dirName();
        const bool intact = QFileInfo(copy).isFile() && sha256HexOfFile(copy) == digest;
        findings.lost += intact ? 0 : 1;
    }
    return findings;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The spawned child takes this branch and never reaches the driver code below.
    if (argc == 5 && QByteArray(argv[1]) == "--child") {
        return runChild(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), std::atoi(argv[4]));
    }
    // A missing argument takes the default; zero, negative or non-numeric values (atoi gives 0)
    // become 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 90;

    test::TempFolder dir;
    const QString profile = dir.file("profile");
    const QString sources = dir.file("sources");
    // A fixed seed makes the kill times repeat from run to run.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> killAfter(30, 600);

    Acknowledged acked;
    int kills = 0, unreadable = 0, lost = 0, leftoverAfterStart = 0;
    Leftovers leftByKills;
    QElapsedTimer total;
    total.start();
    // Stops at whichever limit comes first; the same profile carries over every round, so the
    // damage of earlier kills builds up.
    for (int round = 0; round < rounds && total.elapsed() < seconds * 1000LL; ++round) {
        runAndKill(profile, sources, round * 100000, killAfter(random), acked);
        ++kills;
        // Counted before verify() loads the profile, so it shows what the kill left before any
        // start could act on it.
        const Leftovers left = temporariesIn(profile);
        leftByKills.files += left.files;
        leftByKills.bytes += left.bytes;
        try {
            const Findings findings = verify(profile, acked);
            unreadable += findings.unreadable;
            lost += findings.lost;
            leftoverAfterStart += findings.afterStart.files;
        } catch (const KelvoraError& e) {
            std::printf("  round %d: the profile did not open: %s\n", round, qPrintable(e.text()));
            ++unreadable;
        } catch (const std::exception& e) {
            std::printf("  round %d: the profile did not open: %s\n", round, e.what());
            ++unreadable;
        }
    }

    std::printf("crash injection: SIGKILL at random moments (30-600 ms) during library saves, ledger records and retains of %lld MB books\n",
                bookSize >> 20);
    std::printf("  kills                                   %6d   in %.1f s\n", kills, total.elapsed() / 1000.0);
    std::printf("  acknowledged saves                      %6zu   (library %zu, ledger %zu, retains %zu)\n",
                acked.library.size() + acked.ledger.size() + acked.copies.size(), acked.library.size(),
                acked.ledger.size(), acked.copies.size());
    std::printf("  temporary files left by the kills       %6d   (%.1f MB, before the next start)\n", leftByKills.files,
                leftByKills.bytes / 1048576.0);
    std::printf("  unreadable files after a start          %6d   (goal 0)\n", unreadable);
    std::printf("  acknowledged saves lost                 %6d   (goal 0)\n", lost);
    std::printf("  temporary files left after a start      %6d   (goal 0)\n", leftoverAfterStart);
    return 0;
}
