// A process killed with SIGKILL while it saves notes: the test program runs
// itself again as a child that adds notes one after another and reports
// each note's id once its save was acknowledged; the parent kills it after
// a varying number of acknowledgements, so the kill lands at a different
// moment of the next save each round. Afterwards the notebook file must
// always read, with every acknowledged note in it.
#include "core/files.h"
#include "notes/note_files.h"
#include "notes/note_store.h"
#include "notes/notebook.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

const char* const crashChildVariable = "KELVORA_NOTES_CRASH_CHILD";   // the profile folder
const char* const crashRoundVariable = "KELVORA_NOTES_CRASH_ROUND";
const QString crashBook = QString(64, QLatin1Char('e'));
constexpr int crashRounds = 200;

void reportLine(const QByteArray& line)
{
    const QByteArray out = line + '\n';
    if (::write(STDOUT_FILENO, out.constData(), static_cast<size_t>(out.size())) != out.size()) std::_Exit(3);
}

// The child: adds notes until it is killed (a generous cap ends it otherwise).
void addNotesUntilKilled(const QString& profile, int round)
{
    auto store = std::make_shared<NoteStore>(profile);
    std::unique_ptr<Notebook> book = await(Notebook::open(store, crashBook));
    if (!book->setAside().isEmpty()) {
        reportLine("unreadable");
        std::_Exit(4);
    }
    for (int i = 0; i < 100000; ++i) {
        Note note;
        note.id = QStringLiteral("r%1-%2").arg(round).arg(i);
        note.page = 1 + (round * 31 + i) % 300;
        note.passage = QStringLiteral("第%1轮第%2条：学而时习之，不亦说乎？").arg(round).arg(i).repeated(1 + i % 4);
        note.start = i;
        note.end = i + note.passage.size();
        note.text = QStringLiteral("批注").repeated(i % 7);
        await(book->add(note));
        reportLine("ack " + note.id.toUtf8());
    }
    std::_Exit(5);
}

struct ChildRun {
    QStringList acknowledged;
    bool killedBySignal = false;
    QByteArray otherOutput;
};

void takeAcknowledgements(QByteArray& pending, ChildRun& run)
{
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (line.startsWith("ack ")) run.acknowledged.append(QString::fromUtf8(line.mid(4)));
        else run.otherOutput += line + '\n';
    }
}

// Starts the child for one round and kills it once it acknowledged `killAfter` notes.
ChildRun runAndKill(const QString& profile, int round, int killAfter)
{
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    const QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    const QByteArray filter = "--gtest_filter=NotesCrash.KilledDuringSavesKeepsEveryAcknowledgedNote";
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(filter.constData()), nullptr};
    QList<QByteArray> variables;
    for (char** e = environ; *e != nullptr; ++e) variables.append(QByteArray(*e));
    variables.append(QByteArray(crashChildVariable) + '=' + profile.toUtf8());
    variables.append(QByteArray(crashRoundVariable) + '=' + QByteArray::number(round));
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

    // Waits for acknowledgements, not for time; the bound only ends a stuck child.
    QByteArray pending;
    QElapsedTimer waited;
    waited.start();
    bool open = true;
    while (open && run.acknowledged.size() < killAfter && waited.elapsed() < 60000) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) open = false;
        else pending.append(buffer, n);
        takeAcknowledgements(pending, run);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.killedBySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // What it reported before it died was acknowledged before the kill.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) pending.append(buffer, n);
    takeAcknowledgements(pending, run);
    ::close(fds[0]);
    return run;
}

} // namespace

TEST(NotesCrash, KilledDuringSavesKeepsEveryAcknowledgedNote)
{
    if (qEnvironmentVariableIsSet(crashChildVariable)) {
        addNotesUntilKilled(qEnvironmentVariable(crashChildVariable), qEnvironmentVariableIntValue(crashRoundVariable));
        return;
    }
    TempFolder dir;
    const QString path = NoteFiles(QDir(dir.path()).filePath(NoteStore::folderName)).pathFor(crashBook);
    QSet<QString> acknowledged;
    int found = 0;
    for (int round = 0; round < crashRounds; ++round) {
        // 1 to 9 acknowledgements: the kill falls into a different save each time.
        const int killAfter = 1 + (round * 7) % 9;
        const ChildRun run = runAndKill(dir.path(), round, killAfter);
        ASSERT_TRUE(run.killedBySignal) << "round " << round << " ended on its own: " << run.otherOutput.toStdString();
        ASSERT_GE(run.acknowledged.size(), killAfter) << "round " << round << ": " << run.otherOutput.toStdString();
        for (const QString& id : run.acknowledged) acknowledged.insert(id);

        // The file reads as it is (nothing moved aside), with every acknowledged note.
        QList<Note> notes;
        ASSERT_NO_THROW(notes = NoteFiles::decode(files::readAll(path), crashBook)) << "round " << round;
        QSet<QString> stored;
        for (const Note& note : notes) stored.insert(note.id);
        for (const QString& id : acknowledged) ASSERT_TRUE(stored.contains(id)) << "round " << round << " lost " << id.toStdString();
        found = static_cast<int>(stored.size());
    }
    const QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
    for (const QString& name : left) EXPECT_FALSE(name.contains(QStringLiteral("unreadable"))) << name.toStdString();
    std::printf("[ figures  ] %d rounds killed, %lld notes acknowledged, %d found in the file (acknowledged ones all there)\n",
                crashRounds, static_cast<long long>(acknowledged.size()), found);
}
