// The backend's crash test as CI runs it: a spread of the steps of every operation, the
// last few included; fails when any run lost a build or locked the player out.

#include "backendcrash.h"
#include "testhelpers.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (BackendCrash::isDriver(argc, argv))
        return BackendCrash::runDriver(argc, argv);
    QCoreApplication app(argc, argv);
    TestHelpers::loadEnglishCatalog();
    int failures = 0;
    for (const BackendCrash::Operation operation : BackendCrash::kOperations) {
        const BackendCrash::Tally tally = BackendCrash::run(operation, BackendCrash::Steps::Spread);
        std::printf("%s: %d steps, %d runs, %d whole, %d lost, %d locked out\n",
                    qPrintable(BackendCrash::nameOf(operation)), tally.steps, tally.runs,
                    tally.whole, tally.lost, tally.lockedOut);
        for (const QString& finding : tally.findings)
            std::printf("  %s\n", qPrintable(finding));
        failures += int(tally.findings.size()) + (tally.runs == 0 ? 1 : 0);
    }
    return failures == 0 ? 0 : 1;
}
