// The import pane and the cost confirmation, driven as a user would: in the
// home screen against the fake cloud, and on their own for the texts.
#include "home/home_screen_fixture.h"
#include "costs/cost_ledger.h"
#include "imports/import_controller.h"
#include "imports/import_fixture.h"
#include "imports/import_pane.h"
#include "imports/upload_cost_dialog.h"
#include "support/pdf_fixtures.h"
#include "support/screen_helpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QUrl>

namespace kelvora::test {
namespace {

// The file dialog's answer for the next pick.
QStringList nextPick;
// Counts calls to the replacement picker, so a test can tell that a pick really reached it even
// when it returned nothing.
int picks = 0;

QCoro::Task<QStringList> answerPick(QWidget*)
{
    ++picks;
    co_return nextPick;
}

// Swaps the pane's file picker for answerPick for as long as the fixture lives, and puts the
// previous picker back when the fixture is destroyed.
class PickerSeam {
public:
    PickerSeam() : m_saved(ImportPane::filePicker()) { ImportPane::filePicker() = &answerPick; }
    ~PickerSeam() { ImportPane::filePicker() = m_saved; }

private:
    ImportPane::FilePicker m_saved;
};

void shootWidget(QWidget* widget, const QString& name) { saveScreenshot(widget, name); }

// A missing label yields "(no name)" rather than an empty string, so an expected list can state
// that a label is absent and a failure shows which one.
QString textOf(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("(no %1)").arg(name);
}

// The home screen with its import controller paced by the test's poll timer.
class ImportFlowTest : public HomeScreenTest {
protected:
    // Replaces the home screen's controller with one built on the default API factory and the
    // test's poll timers. Requests are then answered at once, while polls wait for the test. The
    // changed signal is reconnected so the screen redraws, and the pane is opened as a user would.
    ImportFlowTest()
    {
        // Requests are answered at once; a poll comes round when the test says.
        state().imports->dispose();
        state().imports = ImportController::create(*store, {}, polls);
        QObject::connect(state().imports.get(), &ImportController::changed, &state(), &HomeState::changed);
        click("add-books");
        EXPECT_TRUE(state().importOpen);
    }

    // Disposes the controller, waits until no run is left, and waits for the store's writes, so
    // nothing is still writing when the fixture's folders go.
    ~ImportFlowTest() override
    {
        state().imports->dispose();
        waitUntil([&] { return state().imports->runningCount() == 0; });
        await(store->saved());
    }

    ImportPane* pane() { return app->findChild<ImportPane*>("import-pane"); }
    UploadCostDialog* dialog() { return app->findChild<UploadCostDialog*>("upload-cost-dialog"); }

    QWidget* tile(int index)
    {
        // A task may not exist yet; the null result lets the waits below poll until its tile
        // appears.
        const auto task = store->imports.value(index);
        return task ? pane()->findChild<QWidget*>("import-task-" + task->id) : nullptr;
    }

    QString stageOf(int index)
    {
        QWidget* t = tile(index);
        return t ? textOf(t, "task-stage") : QString();
    }

    // Returns once the cost dialog is visible; the confirmation or cancellation is left to the
    // test.
    void pickThroughDialog(const QStringList& files)
    {
        nextPick = files;
        click("pick-files");
        waitUntil([&] { return dialog() != nullptr && dialog()->isVisible(); });
    }

    void press(QWidget* root, const QString& name)
    {
        auto* button = root->findChild<SoftButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // Clicks at the button's centre and then lets the screen settle, so the effects of the
        // press are visible when press returns.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    // Lets every pending poll come round until `done` holds (bounded generously).
    void pollUntil(const std::function<bool()>& done)
    {
        // Each round expires any pending polls and waits up to 25 ms for the fake server to
        // receive the next request, then settles. The loop is bounded by waitBoundMs, and the
        // final assertion fails the test if done() never held.
        const QDeadlineTimer deadline(waitBoundMs);
        while (!done() && !deadline.hasExpired()) {
            if (polls.pending() > 0) polls.expireAll();
            QSignalSpy spy(&cloud.server, &FakeHttpsServer::requestReceived);
            spy.wait(25);
            settle();
        }
        settle();
        ASSERT_TRUE(done());
    }

    // Returns a four-page PDF and two text files with the same content. The dialog is expected to
    // mark the third one as a duplicate and skip it, which is why only two books can be added.
    QStringList threeFiles()
    {
        const QString pdf = picked.file("伤寒杂病论.pdf");
        writeNumberedPdf(pdf, 4, PdfFont::EmbeddedHei);
        picked.write("论语.txt", QStringLiteral("学而时习之，不亦说乎？").toUtf8());
        picked.write("论语（副本）.txt", QStringLiteral("学而时习之，不亦说乎？").toUtf8());
        return {pdf, picked.file("论语.txt"), picked.file("论语（副本）.txt")};
    }

    PickerSeam seam;
    ManualTimers polls;
    TempFolder picked;
};

TEST_F(ImportFlowTest, ThreePickedFilesPreviewConfirmAndReachTheShelf)
{
    shoot("import-pane-empty");
    EXPECT_EQ(textOf(pane(), "import-counts"), "处理记录   0 本处理中 · 0 本已完成");
    EXPECT_TRUE(find("import-empty")->isVisible());
    EXPECT_EQ(find<QLabel>("top-bar-title")->text(), "添加书籍");

    // With one poll for each stage, the parse and the index each need a single poll to come round,
    // so the test decides when each stage ends.
    cloud.knowledge.parsePolls = 1;
    cloud.knowledge.indexPolls = 1;
    pickThroughDialog(threeFiles());
    UploadCostDialog* d = dialog();
    EXPECT_EQ(textOf(d, "upload-title"), "解析前，先了解费用");
    // Three files are picked and one is a duplicate, so two can be added; no monthly budget is set
    // in this profile.
    EXPECT_EQ(textOf(d, "upload-summary"), "本次可添加 2 本 · 月预算未设置");
    QWidget* pdfCard = d->findChild<QWidget*>("upload-card-0");
    EXPECT_EQ(textOf(pdfCard, "card-name"), "伤寒杂病论.pdf");
    EXPECT_TRUE(textOf(pdfCard, "card-detail").endsWith(" KB · 4 页"));
    EXPECT_EQ(textOf(pdfCard, "card-estimate"), "向量化金额待解析后核实");
    QWidget* textCard = d->findChild<QWidget*>("upload-card-1");
    // The text is 11 characters, 33 bytes in UTF-8, and 33/1024 rounds to 0.03 KB. The range
    // follows the pattern that every card in these tests shows: the top is one millionth of a yuan
    // per character and the bottom one eighth of that.
    EXPECT_EQ(textOf(textCard, "card-detail"), "0.03 KB · 约 11 字符");
    EXPECT_EQ(textOf(textCard, "card-estimate"), "向量化参考 ¥0.000001–¥0.000011");
    EXPECT_EQ(textOf(d->findChild<QWidget*>("upload-card-2"), "card-estimate"), "已有相同文件，将跳过");
    EXPECT_EQ(textOf(d, "upload-batch"), "已知文字部分参考上沿 ¥0.000011，另有 1 本待核实。此数字不是收费上限。");
    EXPECT_EQ(d->findChild<SoftButton*>("confirm-upload")->text(), "确认解析 2 本");
    EXPECT_TRUE(find<SoftButton>("pick-files")->text() == "正在添加…");
    // The fake server has seen no request yet, so nothing is sent before the user confirms.
    EXPECT_TRUE(cloud.server.requests().isEmpty());   // nothing leaves before the confirmation
    shootWidget(d, "upload-dialog-own");

    press(d, "confirm-upload");
    // Both tasks must be running at the same time, matching the queued status line's limit of two
    // books at once.
    waitUntil([&] { return store->imports.size() == 2 && state().imports->runningCount() == 2; });
    EXPECT_EQ(store->imports[0]->title, "伤寒杂病论");
    EXPECT_EQ(store->imports[1]->title, "论语");
    // The tiles follow the stages; the polls wait until the test lets them come round.
    waitUntil([&] { return stageOf(0) == "云端解析中" && stageOf(1) == "云端解析中"; });
    EXPECT_TRUE(textOf(tile(0), "task-status").startsWith("云端解析中 · 已等待 0 分 "));
    EXPECT_TRUE(tile(0)->findChild<QWidget*>("task-progress")->isVisible());
    EXPECT_TRUE(tile(0)->findChild<QWidget*>("task-progress")->property("indeterminate").toBool());
    EXPECT_FALSE(tile(0)->findChild<SoftButton*>("task-action")->isVisible());
    EXPECT_EQ(textOf(pane(), "import-counts"), "处理记录   2 本处理中 · 0 本已完成");
    EXPECT_EQ(find<SoftButton>("add-books")->text(), "添加书籍 · 2 处理中");
    EXPECT_FALSE(find("import-empty")->isVisible());
    // Expiring the polls ends the single parse poll of each task and moves both on to building the
    // index; pollUntil then lets the index polls come round.
    polls.expireAll();
    waitUntil([&] { return stageOf(0) == "构建检索索引" && stageOf(1) == "构建检索索引"; });
    pollUntil([&] { return stageOf(0) == "已入书架" && stageOf(1) == "已入书架"; });
    EXPECT_EQ(textOf(tile(1), "task-status"), "已完成，可选择这本书提问。");
    EXPECT_EQ(textOf(pane(), "import-counts"), "处理记录   0 本处理中 · 2 本已完成");
    // The home screen fixture starts with three books on the shelf, so 3 + 2 = 5.
    ASSERT_EQ(store->books.size(), 5);
    EXPECT_EQ(shelfModel().rowCount(), 5);
    shoot("import-pane-done");

    // The newest task's tile is first; it asks about that book alone.
    const QString bookId = store->imports[1]->fileId;
    auto* ask = tile(1)->findChild<SoftButton*>("task-action");
    EXPECT_EQ(ask->text(), "选中并提问");
    QTest::mouseClick(ask, Qt::LeftButton, {}, ask->rect().center());
    // The ask button's effects are spread over more than one event turn, so the screen is settled
    // twice before the checks.
    settle();
    settle();
    EXPECT_FALSE(state().importOpen);
    EXPECT_EQ(state().selected, QSet<QString>{bookId});
    EXPECT_EQ(state().workspaceMode, 1);
    EXPECT_TRUE(find("question")->isVisible());
    // The pane is removed once the main area switches to the question view; it is not removed at
    // once.
    waitUntil([&] { return pane() == nullptr; });   // the pane goes when the main area shows the answers
}

TEST_F(ImportFlowTest, DecliningSendsAndCopiesNothing)
{
    pickThroughDialog(threeFiles());
    press(dialog(), "cancel-upload");
    waitUntil([&] { return !pane()->picking(); });
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    // The book directory either does not exist or is empty, so no copy of a picked file was made.
    EXPECT_FALSE(QDir(store->bookFiles.directory()).exists()
                 && !QDir(store->bookFiles.directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(find<SoftButton>("pick-files")->text(), "选择文件 · 可多选");
    EXPECT_TRUE(find<SoftButton>("pick-files")->isEnabled());
    EXPECT_TRUE(textOf(pane(), "import-message").isEmpty());
}

TEST_F(ImportFlowTest, CancellingTheFileDialogLeavesThePaneAsItWas)
{
    const int before = picks;
    nextPick = {};
    click("pick-files");
    // Waiting for the picker count to rise proves the picker was called, and not merely that the
    // pane was idle before the click.
    waitUntil([&] { return picks == before + 1 && !pane()->picking(); });
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(find<SoftButton>("pick-files")->isEnabled());
    EXPECT_EQ(find<SoftButton>("pick-files")->text(), "选择文件 · 可多选");
    EXPECT_FALSE(find("import-message")->isVisible());
}

TEST_F(ImportFlowTest, AStoppedTaskRetriedReachesTheShelf)
{
    cloud.knowledge.parsePolls = 0;
    cloud.knowledge.indexPolls = 0;
    // The fake refuses the add-file request, so the task stops with the refusal message; with no
    // parse or index polls, the retry can run to the end without waiting.
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault::refuse());
    picked.write("孟子.md", QStringLiteral("# 孟子\n梁惠王上").toUtf8());
    pickThroughDialog({picked.file("孟子.md")});
    press(dialog(), "confirm-upload");
    // The stage turns to "需要处理" while the run is still winding down; the
    // retry is offered with the pane's next redraw (at most one every
    // redrawEveryMs) after the run has let go of the task.
    waitUntil([&] {
        // The stage label can change before the run releases the task. The wait also requires the
        // task to be no longer running and the action button to be visible, so the retry click is
        // not lost.
        return stageOf(0) == "需要处理" && !state().imports->isRunning(store->imports[0]->id)
            && tile(0)->findChild<SoftButton*>("task-action")->isVisible();
    });
    QWidget* failed = tile(0);
    EXPECT_EQ(textOf(failed, "task-status"), "百炼未接受请求（InvalidParameter），请检查设置后重试。");
    EXPECT_FALSE(failed->findChild<QWidget*>("task-progress")->isVisible());
    auto* retry = failed->findChild<SoftButton*>("task-action");
    ASSERT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), "重试 / 核对进度");
    shoot("import-pane-failed");
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    pollUntil([&] { return stageOf(0) == "已入书架"; });
    // Three books from the home screen fixture plus the one retried.
    EXPECT_EQ(store->books.size(), 4);
    EXPECT_EQ(store->books.last().title, "孟子");
}

TEST_F(ImportFlowTest, FilesDroppedOnThePaneArePickedTheSameWay)
{
    picked.write("大学.txt", QStringLiteral("大学之道").toUtf8());
    // A file of an unsupported type is dropped together with the text file; the dialog lists it
    // but skips it.
    picked.write("图片.png", "PNG");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(picked.file("大学.txt")), QUrl::fromLocalFile(picked.file("图片.png"))});
    const QPoint centre = pane()->rect().center();
    // The drag-enter must be accepted; otherwise the pane would not be offered the drop that
    // follows.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane(), &drop);
    waitUntil([&] { return dialog() != nullptr; });
    EXPECT_EQ(textOf(dialog(), "upload-summary"), "本次可添加 1 本 · 月预算未设置");
    // The PNG is the second dropped file, so it has card 1, and it is counted out of the summary's
    // one book.
    EXPECT_EQ(textOf(dialog()->findChild<QWidget*>("upload-card-1"), "card-estimate"), "格式不支持，将跳过");
    press(dialog(), "cancel-upload");
    waitUntil([&] { return !pane()->picking(); });
    EXPECT_TRUE(store->imports.isEmpty());
}

// The dialog and the pane on their own, over a controller that runs nothing.
class ImportScreensTest : public ImportTest {
protected:
    // Builds a preview under a made-up /picked/ path. A skip reason makes the file count as one
    // the dialog will skip.
    static UploadPreview preview(const QString& name, qint64 size, std::optional<qint64> pages,
                                 std::optional<qint64> characters, std::optional<QString> skip = std::nullopt)
    {
        UploadPreview p;
        p.path = "/picked/" + name;
        p.name = name;
        p.size = size;
        p.pages = pages;
        p.characters = characters;
        p.skipReason = skip;
        return p;
    }

    // Puts a task straight into the store's list with a given stage and creation time, so the pane
    // can be drawn without running anything.
    std::shared_ptr<ImportTask> addTask(const QString& title, const QString& stage, qint64 createdMicros)
    {
        auto task = std::make_shared<ImportTask>(own().value(ConnectionSettings::baseUrl), "kb-1", "/b/" + title + ".pdf",
                                                 title, QString::number(createdMicros), Timestamp::local(createdMicros));
        task->stage = stage;
        store->imports.append(task);
        return task;
    }
};

TEST_F(ImportScreensTest, OwnConnectionDialogTellsTheCostsAndWarnsAtTheReminderLine)
{
    // The first value is the monthly budget shown in the summary. The third is the reminder line:
    // at 1.0 it equals the batch's known top of ¥1.0000, and the warning shows.
    await(store->ledger.preferences(20.0, std::nullopt, 1.0));
    UploadCostDialog dialog({preview("资治通鉴.txt", 3 * 1048576, std::nullopt, 1000000),
                             preview("史记.pdf", 52428800, 130, std::nullopt),
                             preview("旧编码.txt", 2048, std::nullopt, std::nullopt),
                             preview("重复.pdf", 1024, std::nullopt, std::nullopt, UploadPreview::duplicate)},
                            &store->ledger, false, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "解析前，先了解费用");
    // Four files are shown but the duplicate is skipped, so three can be added; 3 * 1048576 bytes
    // reads as 3.00 MB and 52428800 bytes as 50.00 MB.
    EXPECT_EQ(textOf(&dialog, "upload-summary"), "本次可添加 3 本 · 月预算 ¥20.0000");
    const QStringList expected[] = {
        {"资治通鉴.txt", "3.00 MB · 约 1000000 字符", "向量化参考 ¥0.1250–¥1.0000"},
        {"史记.pdf", "50.00 MB · 130 页", "向量化金额待解析后核实"},
        {"旧编码.txt", "2.00 KB · 页数/文字量待核实", "向量化金额待解析后核实"},
        {"重复.pdf", "1.00 KB · 页数/文字量待核实", "已有相同文件，将跳过"},
    };
    for (int i = 0; i < 4; ++i) {
        QWidget* card = dialog.findChild<QWidget*>(QStringLiteral("upload-card-%1").arg(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ((QStringList{textOf(card, "card-name"), textOf(card, "card-detail"), textOf(card, "card-estimate")}),
                  expected[i]);
    }
    EXPECT_EQ(textOf(&dialog, "upload-batch"), "已知文字部分参考上沿 ¥1.0000，另有 2 本待核实。此数字不是收费上限。");
    EXPECT_EQ(textOf(&dialog, "upload-notes"), UploadCostDialog::notes);
    EXPECT_EQ(textOf(&dialog, "upload-warning"), "本批已知部分达到你设置的解析提醒线。");   // exactly at the line
    EXPECT_EQ(textOf(&dialog, "upload-price-date"), "价格核对：2026-10-17。完整依据见费用中心。确认后开始解析。");
    EXPECT_EQ(textOf(&dialog, "upload-version"), "Kelvora v0.7");
    EXPECT_EQ(dialog.findChild<SoftButton*>("confirm-upload")->text(), "确认解析 3 本");
    EXPECT_LE(dialog.width(), UploadCostDialog::widest);
    shootWidget(&dialog, "upload-dialog-own-warning");

    // Just below the line: no warning; only PDFs: the batch is unknown.
    await(store->ledger.preferences(20.0, std::nullopt, 1.01));
    UploadCostDialog below({preview("资治通鉴.txt", 10, std::nullopt, 1000000)}, &store->ledger, false, nullptr);
    EXPECT_EQ(below.findChild<QLabel*>("upload-warning"), nullptr);
    UploadCostDialog pdfs({preview("史记.pdf", 10, 3, std::nullopt)}, &store->ledger, false, nullptr);
    // When no file has a known character count, the batch line gives no figure.
    EXPECT_EQ(textOf(&pdfs, "upload-batch"), "本批向量化金额待核实");
}

TEST_F(ImportScreensTest, EpubCardsTellChaptersCharactersAndUnreadableChapters)
{
    // 3 * 1048576 / 2 bytes is 1.50 MB; the two chapters marked skipped get their own label on the
    // card.
    UploadPreview epub = preview("红楼梦.epub", 3 * 1048576 / 2, std::nullopt, 200000);
    epub.chapters = 12;
    epub.skippedChapters = 2;
    UploadPreview whole = preview("论语.epub", 2048, std::nullopt, 16000);
    whole.chapters = 20;
    const UploadPreview locked =
        preview("加密.epub", 4096, std::nullopt, std::nullopt, QStringLiteral("此 EPUB 受版权保护（DRM），无法导入。"));
    UploadCostDialog dialog({epub, whole, locked}, &store->ledger, false, nullptr);
    dialog.show();
    const QStringList expected[] = {
        {"红楼梦.epub", "1.50 MB · 12 章 · 约 200000 字符", "向量化参考 ¥0.0250–¥0.2000", "有 2 章无法读取，将跳过"},
        {"论语.epub", "2.00 KB · 20 章 · 约 16000 字符", "向量化参考 ¥0.002000–¥0.0160", "(no card-skipped-chapters)"},
        {"加密.epub", "4.00 KB · 页数/文字量待核实", "此 EPUB 受版权保护（DRM），无法导入。", "(no card-skipped-chapters)"},
    };
    for (int i = 0; i < 3; ++i) {
        QWidget* card = dialog.findChild<QWidget*>(QStringLiteral("upload-card-%1").arg(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ((QStringList{textOf(card, "card-name"), textOf(card, "card-detail"), textOf(card, "card-estimate"),
                               textOf(card, "card-skipped-chapters")}),
                  expected[i]);
    }
    // The locked EPUB carries a skip reason, so two of the three can be added; only the start of
    // the summary is compared.
    EXPECT_EQ(textOf(&dialog, "upload-summary").left(9), "本次可添加 2 本");

    // The pane's card names every kind it takes.
    ImportPane pane(controller, [](const QString&) {});
    EXPECT_EQ(textOf(&pane, "import-add-title"), "添加 PDF、TXT、Markdown 或 EPUB");
}

// The managed dialog is created with the flag set to true.
TEST_F(ImportScreensTest, ManagedDialogSpeaksOfAllowancesNotMoney)
{
    UploadCostDialog dialog({preview("资治通鉴.txt", 1048576, std::nullopt, 1000000),
                             preview("缺失.pdf", 0, std::nullopt, std::nullopt, UploadPreview::unreadable)},
                            &store->ledger, true, nullptr);
    dialog.show();
    EXPECT_EQ(textOf(&dialog, "upload-title"), "确认添加书籍");
    EXPECT_EQ(textOf(&dialog, "upload-summary"), "本次可添加 1 本 · 费用由服务提供方承担");
    EXPECT_EQ(textOf(dialog.findChild<QWidget*>("upload-card-0"), "card-estimate"), "将使用账号的新书额度");
    EXPECT_EQ(textOf(dialog.findChild<QWidget*>("upload-card-1"), "card-estimate"), "文件无法读取，将跳过");
    EXPECT_EQ(textOf(&dialog, "upload-managed-note"), "书籍将发送到云端解析，仅当前账号可通过Kelvora访问。失败或取消也可能占用额度。");
    // None of the own-connection money labels is created in the managed dialog.
    for (const char* absent : {"upload-batch", "upload-notes", "upload-warning", "upload-price-date"}) {
        EXPECT_EQ(dialog.findChild<QLabel*>(absent), nullptr) << absent;
    }
    shootWidget(&dialog, "upload-dialog-managed");
}

// Runs the confirmation as a coroutine and writes its answer through pointers. The test can then
// act on the dialog while the coroutine is waiting, and see the answer once done is set.
QCoro::Task<void> confirmInto(QWidget* context, QList<UploadPreview> previews, const CostLedger* ledger, bool* result,
                              bool* done)
{
    *result = co_await confirmUploads(context, previews, ledger, false);
    *done = true;
}

TEST_F(ImportScreensTest, NothingAddableCannotBeConfirmedAndEveryOtherWayOutIsNo)
{
    QWidget context;
    context.show();
    const QList<UploadPreview> nothing = {preview("空.txt", 0, std::nullopt, std::nullopt, UploadPreview::wrongSize)};
    // result starts true, so each false answer has to come from the dialog itself. Every way out
    // tried below must give false when nothing can be added.
    auto answer = [&](const std::function<void(UploadCostDialog*)>& act) {
        bool result = true;
        bool done = false;
        auto task = confirmInto(&context, nothing, &store->ledger, &result, &done);
        auto* dialog = context.findChild<UploadCostDialog*>("upload-cost-dialog");
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) act(dialog);
        // The coroutine finishes only after the dialog's answer has passed through the event loop,
        // so the test waits for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return result;
    };
    EXPECT_FALSE(answer([](UploadCostDialog* d) {
        auto* confirm = d->findChild<SoftButton*>("confirm-upload");
        EXPECT_EQ(confirm->text(), "确认解析 0 本");
        EXPECT_FALSE(confirm->isEnabled());
        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        QCoreApplication::processEvents();
        EXPECT_TRUE(d->isVisible());   // a disabled confirm does nothing
        auto* cancel = d->findChild<SoftButton*>("cancel-upload");
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    }));
    EXPECT_FALSE(answer([](UploadCostDialog* d) {
        // Return does not confirm, even with the keyboard focus on the dialog; only Escape closes
        // it.
        QTest::keyClick(d, Qt::Key_Return);   // Enter does not spend
        QCoreApplication::processEvents();
        EXPECT_TRUE(d->isVisible());
        QTest::keyClick(d, Qt::Key_Escape);
    }));
    // Destroying the dialog outright also counts as declining.
    EXPECT_FALSE(answer([](UploadCostDialog* d) { delete d; }));
}

TEST_F(ImportScreensTest, StatusLinesOfEachStage)
{
    // A fixed time in microseconds; the waits below are offsets from it.
    const qint64 start = 1'790'000'000'000'000;
    ImportTask uploading("u", "kb", "/b/a.pdf", "a", "1", Timestamp::local(start));
    uploading.stage = "uploading";
    uploading.size = 10000000;
    uploading.sentBytes = 3000000;
    // 3000000 of 10000000 bytes is 30%. In MB of 1048576 bytes that is 2.86, shown as 2.9, out of
    // 9.54, shown as 9.5.
    EXPECT_EQ(ImportPane::statusLine(uploading, Timestamp::local(start)), "30% · 2.9 / 9.5 MB");
    EXPECT_DOUBLE_EQ(ImportPane::progressOf(uploading), 0.3);
    uploading.sentBytes = uploading.size;
    // All bytes sent still reads 99%, with the wait for the server's confirmation, and the
    // progress is held at 0.99.
    EXPECT_EQ(ImportPane::statusLine(uploading, Timestamp::local(start)), "99% · 9.5 / 9.5 MB · 等待服务器确认");
    EXPECT_DOUBLE_EQ(ImportPane::progressOf(uploading), 0.99);
    uploading.size = 0;
    uploading.sentBytes = 0;
    // A size of zero gives zero progress.
    EXPECT_EQ(ImportPane::progressOf(uploading), 0);
    ImportTask parsing = uploading;
    parsing.stage = "parsing";
    // 125'000'000 microseconds is 125 seconds, which is 2 minutes and 5 seconds.
    EXPECT_EQ(ImportPane::statusLine(parsing, Timestamp::local(start + 125'000'000)),
              "云端解析中 · 已等待 2 分 5 秒。大文件可能需要较长时间。");
    parsing.stage = "queued";
    EXPECT_EQ(ImportPane::statusLine(parsing, Timestamp::local(start)), "排队中，同时处理最多两本书。");
    parsing.stage = "failed";
    parsing.error = "原文件不存在，请恢复到原位置后重试。";
    // A failed task shows its own error text as the status line.
    EXPECT_EQ(ImportPane::statusLine(parsing, Timestamp::local(start)), "原文件不存在，请恢复到原位置后重试。");
    // An unknown stage falls back to the generic processing line with the time waited: 59'000'000
    // microseconds is 0 minutes 59 seconds.
    parsing.stage = "somethingNew";
    EXPECT_EQ(ImportPane::statusLine(parsing, Timestamp::local(start + 59'000'000)),
              "处理中 · 已等待 0 分 59 秒。大文件可能需要较长时间。");
}

TEST_F(ImportScreensTest, TilesInFourStagesNewestFirst)
{
    const qint64 now = 1'790'000'000'000'000;
    // The app clock is fixed at now, so each tile's waited time is exact: the parsing task was
    // created 125 seconds earlier.
    ManualClock clock(Timestamp::local(now));
    ScopedClock scoped(clock);
    addTask("黄帝内经·素问（明顾从德翻刻宋本，附王冰注与林亿新校正，共二十四卷）", "ready", now - 900'000'000)->fileId = "file-9";
    auto failed = addTask("本草纲目", "failed", now - 600'000'000);
    failed->error = "云端解析失败，请检查文件是否损坏、加密或缺少可读内容。";
    addTask("伤寒论", "parsing", now - 125'000'000);
    auto uploading = addTask("金匮要略", "uploading", now - 10'000'000);
    uploading->size = 10000000;
    uploading->sentBytes = 3000000;
    addTask("温病条辨", "queued", now - 1'000'000);
    QString asked;
    ImportPane pane(controller, [&](const QString& id) { asked = id; });
    pane.resize(1000, 900);
    pane.show();
    QCoreApplication::processEvents();
    shootWidget(&pane, "import-pane-stages");
    // Each resize needs a few event turns before the tiles reflow.
    pane.resize(520, 900);   // a narrow window: the long title takes two lines and is cut
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    shootWidget(&pane, "import-pane-stages-narrow");

    QList<QWidget*> tiles;
    for (QWidget* w : pane.findChildren<QWidget*>()) {
        if (w->objectName().startsWith("import-task-")) tiles.append(w);
    }
    // Tiles are ordered by their vertical position, which is the order the user sees.
    std::sort(tiles.begin(), tiles.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QStringList order;
    for (QWidget* t : tiles) order << textOf(t, "task-stage");
    // Newest first: the queued task, 1 second old, comes before the uploading, parsing, failed and
    // ready tasks, which are older.
    EXPECT_EQ(order, (QStringList{"等待处理", "准备解析", "云端解析中", "需要处理", "已入书架"}));
    EXPECT_EQ(textOf(tiles[1], "task-status"), "30% · 2.9 / 9.5 MB");
    EXPECT_DOUBLE_EQ(tiles[1]->findChild<QWidget*>("task-progress")->property("fraction").toDouble(), 0.3);
    EXPECT_TRUE(tiles[2]->findChild<QWidget*>("task-progress")->property("indeterminate").toBool());
    EXPECT_EQ(textOf(tiles[2], "task-status"), "云端解析中 · 已等待 2 分 5 秒。大文件可能需要较长时间。");
    EXPECT_EQ(textOf(tiles[3], "task-status"), "云端解析失败，请检查文件是否损坏、加密或缺少可读内容。");
    EXPECT_EQ(textOf(&pane, "import-counts"), "处理记录   3 本处理中 · 1 本已完成");
    // The long title is cut with an ellipsis into at most two lines.
    EXPECT_TRUE(textOf(tiles[4], "task-title").contains("…"));   // a long title is cut in two lines
    EXPECT_LE(textOf(tiles[4], "task-title").count('\n'), 1);
    auto* ask = tiles[4]->findChild<SoftButton*>("task-action");
    QTest::mouseClick(ask, Qt::LeftButton, {}, ask->rect().center());
    // The ask button reports the task's fileId, not its task id.
    EXPECT_EQ(asked, "file-9");
}

TEST_F(ImportScreensTest, RedrawsStayFewWhateverTheChangeRate)
{
    auto task = addTask("金匮要略", "uploading", appClock().nowMicros());
    task->size = 100000000;
    ImportPane pane(controller, {});
    pane.show();
    const int before = pane.redraws();
    QElapsedTimer clock;
    clock.start();
    // A change every few microseconds for half a second, as a fast upload would report it.
    while (clock.elapsed() < 500) {
        task->sentBytes += 4096;
        Q_EMIT controller->changed();
        QCoreApplication::processEvents();
    }
    const int during = pane.redraws() - before;
    EXPECT_GE(during, 2);
    // At most one redraw in each redrawEveryMs window over the 500 ms, plus two for the first and
    // the last.
    EXPECT_LE(during, 500 / ImportPane::redrawEveryMs + 2);
    // The last change is drawn too, once its turn comes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return textOf(&pane, "task-status") == ImportPane::statusLine(*task, appClock().now()); }, 20000));
}

// A stopped task offers its ways out: "移除任务" after a confirmation, and
// "重新提交" when its look-ups found nothing long enough.
TEST_F(ImportScreensTest, AStoppedTaskOffersRemovalAfterAConfirmation)
{
    auto task = addTask("医宗金鉴", "failed", appClock().nowMicros());
    task->error = QStringLiteral("上次注册的结果尚不确定，请稍后重试核对，避免重复解析。");
    // registerPending together with lookupMisses set to 2 is what makes the pane offer a resend
    // for this task; the other task has neither, and gets no resend button.
    task->registerPending = true;
    task->lookupMisses = 2;
    // Created one microsecond later, so the two tasks differ in creation time.
    auto other = addTask("温病条辨", "failed", appClock().nowMicros() + 1);
    other->error = QStringLiteral("云端解析失败，请检查文件是否损坏、加密或缺少可读内容。");
    ImportPane pane(controller, {});
    pane.resize(900, 640);
    pane.show();
    settleEvents();
    QWidget* tile = pane.findChild<QWidget*>("import-task-" + task->id);
    QWidget* otherTile = pane.findChild<QWidget*>("import-task-" + other->id);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(otherTile, nullptr);
    EXPECT_TRUE(tile->findChild<SoftButton*>("task-resend")->isVisible());
    EXPECT_FALSE(otherTile->findChild<SoftButton*>("task-resend")->isVisible());
    auto* remove = tile->findChild<SoftButton*>("task-remove");
    ASSERT_TRUE(remove->isVisible());
    EXPECT_EQ(remove->text(), "移除任务");
    shootWidget(&pane, "import-stopped-tasks");

    // Cancelling keeps the task.
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    settleEvents();
    auto* dialog = pane.findChild<QDialog*>("task-removal-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(dialog, "task-removal-title"), "移除这个任务？");
    EXPECT_EQ(textOf(dialog, "task-removal-book"), "《医宗金鉴》");
    shootWidget(dialog, "import-task-removal-dialog");
    // Every line of the explanation is inside the dialog.
    auto* explanation = dialog->findChild<QLabel*>("task-removal-text");
    ASSERT_NE(explanation, nullptr);
    // The label is at least as tall as its wrapped text needs, and its bottom lies inside the
    // dialog.
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
    EXPECT_LE(explanation->mapTo(dialog, QPoint(0, explanation->height())).y(), dialog->height());
    auto* cancel = dialog->findChild<SoftButton*>("cancel-task-removal");
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    settleEvents(true);
    EXPECT_EQ(store->imports.size(), 2);

    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    settleEvents();
    dialog = pane.findChild<QDialog*>("task-removal-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* confirm = dialog->findChild<SoftButton*>("confirm-task-removal");
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    // The removal is done asynchronously, so the test waits for the store's list and then for the
    // tile to disappear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->imports.size() == 1; }, 10000));
    EXPECT_EQ(store->imports[0], other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.findChild<QWidget*>("import-task-" + task->id) == nullptr; }, 10000));
}

} // namespace
} // namespace kelvora::test
