// The host program as a user meets it: started twice, killed, started again.
#include "support/temp_folder.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using kelvora::test::TempFolder;

namespace {

// Runs the host program as a child process with the offscreen platform and with its data, runtime
// folder and dialog log under one test folder. Two instances built on the same folder therefore
// share that state, which is what lets a second start find the first.
class HostProcess {
public:
    HostProcess(const TempFolder& dir, const QString& program = QStringLiteral(KELVORA_HOST_PROGRAM))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Both copies started from one folder see the same data and runtime folders, so the second
        // can find the first.
        env.insert("LOCALAPPDATA", dir.file("data"));
        env.insert("XDG_RUNTIME_DIR", dir.file("runtime"));
        env.insert("KELVORA_REPORT_FIRST_FRAME", "1");
        env.insert("KELVORA_DIALOG_LOG", dir.file("dialogs.log"));
        QDir().mkpath(dir.file("runtime"));
        // The XDG runtime folder is expected to be owner-only; Qt warns about any other
        // permissions.
        QFile::setPermissions(dir.file("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        process.setProcessEnvironment(env);
        process.setProgram(program);
    }
    ~HostProcess()
    {
        // A copy still running when the test ends is killed and reaped, so no host outlives its
        // test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Waits (at most a generous minute, never a fixed pause) for the first frame.
    bool startAndWaitForFirstFrame()
    {
        process.start();
        // Output is gathered across reads because the marker may arrive split. The loop ends false
        // when a minute passes with nothing new or when the process ends without the marker.
        while (process.waitForReadyRead(60000)) {
            output += process.readAllStandardOutput();
            if (output.contains("kelvora: first frame")) return true;
        }
        return false;
    }

    int runToEnd()
    {
        process.start();
        process.waitForFinished(60000);
        // A crash or kill is reported as -1, so only a normal exit's code is compared.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;
    QByteArray output;
};

} // namespace

TEST(Host, ASecondStartShowsTheBoxAndLeavesTheFirstAlone)
{
    TempFolder dir;
    HostProcess first(dir);
    ASSERT_TRUE(first.startAndWaitForFirstFrame());

    HostProcess second(dir);
    EXPECT_EQ(second.runToEnd(), 0);
    // The dialog log holds one line per box: the title, a tab, the message.
    EXPECT_EQ(dir.read("dialogs.log"), "Kelvora\tKelvora已经在运行，请返回已打开的窗口。\n");
    EXPECT_FALSE(second.output.contains("first frame"));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // However the first copy ends, the next start succeeds.
    first.process.kill();
    first.process.waitForFinished();
    HostProcess third(dir);
    EXPECT_TRUE(third.startAndWaitForFirstFrame());
}

TEST(Host, WithoutTheAppLibraryTheProgramEndsWithCodeOne)
{
    TempFolder dir;
    // A copy of the program alone in an empty folder, under another name, has no app library
    // beside it.
    QFile::copy(QStringLiteral(KELVORA_HOST_PROGRAM), dir.file("folvane"));
    QFile(dir.file("folvane")).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    HostProcess lonely(dir, dir.file("folvane"));
    EXPECT_EQ(lonely.runToEnd(), 1);
}
