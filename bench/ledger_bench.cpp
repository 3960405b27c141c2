// Opening and completing one record in a ledger of 20,000 records, against an
// atomic write of the same bytes, and what the ledger holds in memory.
#include "bench_support.h"
#include "core/files.h"
#include "costs/cost_ledger.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace kelvora;

namespace {

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

QByteArray ledgerFile(int records)
{
    QByteArray out = "{\"events\":[";
    for (int i = 0; i < records; ++i) {
        if (i > 0) out += ',';
        out += QStringLiteral(R"({"id":"%1-%2","operation":"qa-%1","label":"生成回答","kind":"model",)"
                              R"("model":"qwen3.6-plus","baseUrl":"https://dashscope.aliyuncs.com",)"
                              R"("at":"2026-12-%3T10:00:00.000","status":"returned","requestId":"req-%2",)"
                              R"("input":12000,"output":600,"cached":null,"amount":0.0312,"priceVersion":"2026-10-17"})")
                   .arg(1765000000000000LL + i)
                   .arg(i)
                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                   .toUtf8();
    }
    out += "],\"monthlyBudget\":100.0,\"questionWarning\":null,\"uploadWarning\":null}";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    dir.write("p/costs.json", ledgerFile(20000));

    const long before = residentKilobytes();
    CostLedger ledger(dir.file("p"));
    QElapsedTimer started;
    started.start();
    const double loadMs = bench::timeTask(ledger.load(), started);
    const long after = residentKilobytes();

    std::vector<double> ours, reference;
    const Json usage = parseJson(R"({"prompt_tokens":12000,"completion_tokens":600})");
    // Two atomic writes against one sit close to twice the reference by
    // their nature, and single writes on this disk vary by a quarter: many
    // rounds and the median keep one slow fsync from deciding the figure.
    constexpr int rounds = 21;
    for (int round = 0; round < rounds; ++round) {
        started.restart();
        const CostEvent event = [&] {
            CostEvent out;
            bench::timeTask(
                [](CostLedger* l, CostEvent* o) -> QCoro::Task<void> {
                    *o = co_await l->begin(QStringLiteral("https://dashscope.aliyuncs.com"), QStringLiteral("model"),
                                           QStringLiteral("生成回答"), QStringLiteral("qa-1"),
                                           QStringLiteral("qwen3.6-plus"));
                }(&ledger, &out),
                started);
            return out;
        }();
        const double ms = bench::timeTask(ledger.finish(event, QStringLiteral("returned"), {}, usage), started);
        // The ledger gives the replaced file back after answering; that work
        // finishes here, outside both timings, so it never lands in the
        // reference's write.
        bench::timeTask(ledger.saved(), started);

        const QByteArray bytes = files::readAll(dir.file("p/costs.json"));
        QElapsedTimer plain;
        plain.start();
        files::writeAtomically(dir.file("p/reference.json"), dir.file("p/reference.tmp"), bytes);
        const double ref = plain.nsecsElapsed() / 1e6;
        if (round == 0) continue;
        ours.push_back(ms);
        reference.push_back(ref);
    }
    const double o = bench::median(ours), r = bench::median(reference);
    std::printf("ledger of 20000 records: %.2f MB on disk (median of %d)\n",
                files::readAll(dir.file("p/costs.json")).size() / 1e6, rounds - 1);
    std::printf("  load                            %8.2f ms\n", loadMs);
    std::printf("  atomic write of the same bytes  %8.2f ms\n", r);
    std::printf("  begin + finish                  %8.2f ms   ratio %.2f (goal <= 2.00)\n", o, o / r);
    std::printf("  memory held by the ledger       %8.1f MB (resident growth while loading)\n", (after - before) / 1024.0);
    return 0;
}
