// One check of the local administrator password (PBKDF2-HMAC-SHA-256, 600000
// iterations, on a worker) against OpenSSL's own command doing the same
// derivation, and how long the event loop stalls meanwhile.
#include "accounts/local_auth.h"
#include "bench_support.h"
#include "support/temp_folder.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kelvora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    // Set before the LocalAuth is built and initialized; every login below gives this same
    // password.
    qputenv(LocalAuth::initialPasswordVariable, "bench-password");
    LocalAuth auth(dir.path());
    // The setup is awaited to the end, and its time is not kept.
    bench::timeTask(auth.initialize(), QElapsedTimer());
    const QString salt = LocalAuth::salt();
    // OpenSSL's hexsalt option takes hex, so the Base64 salt is decoded to bytes and re-encoded:
    // "AAE=" gives bytes 00 01, hence "0001".
    const QString saltHex = QString::fromLatin1(QByteArray::fromBase64(salt.toLatin1()).toHex());
    const int rounds = 5;

    std::vector<double> ours, reference, stalls;
    // Six rounds; the first only warms up, leaving the five samples whose medians are printed.
    for (int round = 0; round < rounds + 1; ++round) {
        // A fresh watch each round, alive through both the login and the OpenSSL run.
        bench::StallWatch watch;
        QElapsedTimer started;
        started.start();
        const double ms = bench::timeTask(auth.login(QStringLiteral("admin"), QStringLiteral("bench-password")), started);
        // The same derivation from the shell: a 32-byte key, SHA-256, the stored salt and 600000
        // iterations.
        const double openssl = bench::timeCommand(
            "openssl", {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:bench-password", "-kdfopt",
                        "hexsalt:" + saltHex, "-kdfopt", "iter:600000", "PBKDF2"});
        if (round == 0) continue;   // warm-up
        ours.push_back(ms);
        reference.push_back(openssl);
        stalls.push_back(watch.longestStallMs());
    }
    const double o = bench::median(ours), r = bench::median(reference);
    std::printf("password check, PBKDF2-HMAC-SHA-256 x 600000 (median of %d)\n", rounds);
    std::printf("  LocalAuth::login                %8.1f ms (derivation, compare, record saved)\n", o);
    std::printf("  openssl kdf ... PBKDF2          %8.1f ms   ratio %.2f (goal <= 1.20)\n", r, o / r);
    // The worst round's stall is printed, not the median.
    std::printf("  longest event loop stall        %8.1f ms   (goal < 20)\n", *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
