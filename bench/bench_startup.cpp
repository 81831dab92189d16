// Starting the program until its contact list is shown, with 100,000 contacts and with none, and
// what the contacts add to the peak memory. Each start is a fresh process (startup_probe beside
// this program), the two program directories taking turns so a slow spell of the machine hits
// both alike.
//
// bench_startup [RUNS]   (starts of each directory, 9 unless given)

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "ContactGenerator.h"
#include "Runs.h"

extern char **environ;

namespace {

constexpr int Contacts = 100000;

struct Start
{
    double seconds = 0;
    double cpuSeconds = 0;   // user and system: what the start costs when it has to share the processors
    long peakKib = 0;
    int listed = -1;
};

// Runs the probe once and reads what it printed.
Start startOnce(const std::string &probe, const std::string &programDir)
{
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *args[] = {const_cast<char *>(probe.c_str()), const_cast<char *>(programDir.c_str()), nullptr};

    Start start;
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", probe.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, std::size_t(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    long peak = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0
        || std::sscanf(printed.c_str(), "listed %d peak_kib %ld", &start.listed, &peak) != 2) {
        std::fprintf(stderr, "the start in %s failed: %s\n", programDir.c_str(), printed.c_str());
        std::exit(1);
    }
    // The kernel's figures for the whole process.
    start.peakKib = usage.ru_maxrss;
    start.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series
{
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    std::vector<double> peakKib;

    void print(const char *name) const
    {
        const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
        const auto [least, most] = std::minmax_element(peakKib.begin(), peakKib.end());
        std::printf("%-16s start median %.3f s (min %.3f, max %.3f), cpu %.3f s   peak median %.1f MiB (min %.1f, "
                    "max %.1f)\n",
                    name, median(seconds), *fastest, *slowest, median(cpuSeconds), median(peakKib) / 1024,
                    *least / 1024, *most / 1024);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = runsFromArguments(argc, argv, 9);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string probe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("startup_probe")).toStdString();

    QTemporaryDir dir;
    const QString emptyDir = dir.filePath(QStringLiteral("empty"));
    const QString fullDir = dir.filePath(QStringLiteral("full"));
    makeProgramDirectory(emptyDir, 0);
    const ContactDatabase full = makeProgramDirectory(fullDir, Contacts);
    std::printf("100,000 contacts: %lld bytes of stored values\n", full.rawBytes);

    Series empty, filled;
    const std::string emptyPath = emptyDir.toStdString(), fullPath = fullDir.toStdString();
    // One start each first, so both find the program and the file in the page cache.
    startOnce(probe, emptyPath);
    startOnce(probe, fullPath);
    for (int n = 0; n < starts; ++n) {
        for (const bool withContacts : {false, true}) {
            const Start start = startOnce(probe, withContacts ? fullPath : emptyPath);
            if (start.listed != (withContacts ? Contacts : 0)) {
                std::fprintf(stderr, "the list showed %d contacts\n", start.listed);
                return 1;
            }
            Series &series = withContacts ? filled : empty;
            series.seconds.push_back(start.seconds);
            series.cpuSeconds.push_back(start.cpuSeconds);
            series.peakKib.push_back(double(start.peakKib));
        }
    }
    empty.print("0 contacts");
    filled.print("100,000 contacts");

    // On a busy machine the wall-clock ratio grows with the load; the processor time beside it does not.
    std::printf("start_100k_vs_empty by processor time %.2f\n", median(filled.cpuSeconds) / median(empty.cpuSeconds));
    std::printf("figure start_100k_vs_empty %.2f goal <=3\n", median(filled.seconds) / median(empty.seconds));
    const double addedBytes = (median(filled.peakKib) - median(empty.peakKib)) * 1024;
    std::printf("figure peak_memory_per_stored_byte_100k %.2f goal <=3\n", addedBytes / double(full.rawBytes));
    return 0;
}
