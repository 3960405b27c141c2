// Taking the shown answer, or its conversation, out of the app.
#include "home/home_state.h"

#include "export/export_files.h"
#include "storage/app_store.h"

#include <QFileInfo>
#include <QPointer>

namespace kelvora {

// The export coroutine runs outside HomeState and holds it through a QPointer, so after its
// co_awaits it can tell whether HomeState was destroyed.
struct ExportRun {
    static QCoro::Task<void> run(QPointer<HomeState> home, HomeState::ExportFormat format, bool wholeConversation, QString path);
};

QList<ExportedTurn> HomeState::exportTurns(bool wholeConversation) const
{
    // With no shown turn the list is empty, and ExportRun::run then writes nothing.
    if (!currentTurn) return {};
    // The shown turn's checks are the live ones; an earlier turn's are those kept for it.
    ExportedTurn shown{*currentTurn, searchedAs, checks};
    if (shown.checks.isEmpty()) shown.checks = store.quoteChecks.outcomes(QuoteCheckRecord::keyFor(*currentTurn));
    // Only the shown turn is exported unless the whole conversation is wanted and its last turn is
    // the one shown; an older answer on screen is exported alone.
    if (!wholeConversation || conversation.isEmpty() || !sameTurn(conversation.last().turn, *currentTurn)) return {shown};
    QList<ExportedTurn> turns;
    // The i + 1 bound skips the last entry, which is the shown turn appended below with its live
    // checks; for a conversation of 3 turns this adds entries 0 and 1.
    for (qsizetype i = 0; i + 1 < conversation.size(); ++i) {
        const ConversationTurn& earlier = conversation[i];
        turns.append(ExportedTurn{earlier.turn, earlier.searchedAs,
                                  store.quoteChecks.outcomes(QuoteCheckRecord::keyFor(earlier.turn))});
    }
    turns.append(shown);
    return turns;
}

QString HomeState::exportMarkdown(bool wholeConversation) const
{
    return AnswerExport::build(exportTurns(wholeConversation), store.books).markdown();
}

QString HomeState::exportFileName(ExportFormat format) const
{
    QString name = currentTurn ? currentTurn->question.simplified() : QString();
    // Characters that no file system or shell takes kindly in a name.
    static const QString unsafe = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : name) {
        if (unsafe.contains(c) || c.unicode() < 0x20) c = u'_';
    }
    // Cut to 40 characters before trimming; leading dots are then stripped so the file is not
    // hidden. Example: "..a/b?" becomes "..a_b_" and then "a_b_".
    name = name.left(40).trimmed();
    while (name.startsWith(u'.')) name.remove(0, 1);
    if (name.isEmpty()) name = QStringLiteral("回答");
    return name + (format == ExportFormat::Pdf ? QStringLiteral(".pdf") : QStringLiteral(".md"));
}

QCoro::Task<void> HomeState::exportTo(ExportFormat format, bool wholeConversation, QString path)
{
    return ExportRun::run(QPointer<HomeState>(this), format, wholeConversation, std::move(path));
}

QCoro::Task<void> ExportRun::run(QPointer<HomeState> home, HomeState::ExportFormat format, bool wholeConversation, QString path)
{
    // The turns and the built export are taken before the first co_await, so they reflect the
    // state at the moment the export was asked for.
    const QList<ExportedTurn> turns = home->exportTurns(wholeConversation);
    if (turns.isEmpty() || path.isEmpty()) co_return;
    const AnswerExport exported = AnswerExport::build(turns, home->store.books);
    bool failed = false;
    try {
        QByteArray content;
        if (format == HomeState::ExportFormat::Pdf) {
            QString html = exported.html();
            QStringList families = exportFontFamilies();
            QString title = turns.first().turn.question;
            content = co_await renderExportPdfAsync(std::move(html), std::move(families), std::move(title));
        } else {
            content = exported.markdown().toUtf8();
        }
        // A copy is moved into the write because path is still needed afterwards for the "已导出："
        // message.
        QString target = path;
        co_await writeExportFile(std::move(target), std::move(content));
    } catch (...) {
        failed = true;
    }
    // HomeState may have been destroyed during the awaits; then nothing is reported.
    if (!home) co_return;
    home->message = failed ? HomeState::exportFailed : QStringLiteral("已导出：") + QFileInfo(path).fileName();
    home->refresh();
}

} // namespace kelvora
