// Starting the program until its contact list is shown, with 100,000 contacts and with none, and
// what the contacts add to the peak memory. Each start is a fresh process (startup_probe beside
// this program), the two program directories taking turns so a slow spell of the machine hits
// both alike.
//
// bench_startup [RUNS]   (starts of each directory, 9 unless given)

#include <cstdio>
#include <string>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "ContactGenerator.h"
#include "ProbeStarts.h"
#include "Runs.h"

namespace {

constexpr int Contacts = 100000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = runsFromArguments(argc, argv, 9);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir dir;
    const QString emptyDir = dir.filePath(QStringLiteral("empty"));
    const QString fullDir = dir.filePath(QStringLiteral("full"));
    makeProgramDirectory(emptyDir, 0);
    const ContactDatabase full = makeProgramDirectory(fullDir, Contacts);
    std::printf("100,000 contacts: %lld bytes of stored values\n", full.rawBytes);

    const auto [empty, filled] = alternateStarts(emptyDir.toStdString(), fullDir.toStdString(), Contacts, starts);
    empty.print("0 contacts");
    filled.print("100,000 contacts");

    // On a busy machine the wall-clock ratio grows with the load; the processor time beside it does not.
    std::printf("start_100k_vs_empty by processor time %.2f\n", median(filled.cpuSeconds) / median(empty.cpuSeconds));
    std::printf("figure start_100k_vs_empty %.2f goal <=3\n", median(filled.seconds) / median(empty.seconds));
    const double addedBytes = (median(filled.peakKib) - median(empty.peakKib)) * 1024;
    std::printf("figure peak_memory_per_stored_byte_100k %.2f goal <=3\n", addedBytes / double(full.rawBytes));
    return 0;
}
