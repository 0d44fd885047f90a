// Cuts every operation of the backend that moves a build's files at each of its steps
// that change a file or folder, by a kill and, apart, by that call failing; prints a
// table per operation and every run that lost a build or locked the player out. The
// children are the CI test's program, whose flushes are the C library's.

#include "backendcrash.h"
#include "testhelpers.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestHelpers::loadEnglishCatalog();
    // "backend_crash N STEP" cuts operation N (0 switch, 1 removal, 2 way out, 3 pack, 4 to 6
    // a new, an empty and the moved game folder named, 7 a switch once the data folder was
    // put back from before the last one) at that step alone.
    const int chosen = argc > 2 ? QByteArray(argv[1]).toInt() : -1;
    int notSetUp = 0;
    for (const BackendCrash::Operation operation : BackendCrash::kOperations) {
        if (chosen >= 0 && int(operation) != chosen)
            continue;
        const BackendCrash::Tally tally = BackendCrash::run(
            operation, BackendCrash::Steps::All, chosen >= 0 ? QByteArray(argv[2]).toLong() : 0,
            QStringLiteral(HM_CRASH_DRIVER));
        std::printf("\n%s (%d steps)\n%6s %6s %6s %11s\n%6d %6d %6d %11d\n",
                    qPrintable(BackendCrash::nameOf(operation)), tally.steps, "runs", "whole",
                    "lost", "locked out", tally.runs, tally.whole, tally.lost, tally.lockedOut);
        // A scene that could not be set up judged nothing: its row says so apart.
        if (tally.notSetUp > 0)
            std::printf("%6d scene(s) could not be set up\n", tally.notSetUp);
        notSetUp += tally.notSetUp;
        for (const QString& finding : tally.findings)
            std::printf("  %s\n", qPrintable(finding));
        std::fflush(stdout);
    }
    return notSetUp > 0 ? 1 : 0;
}
