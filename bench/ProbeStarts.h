#pragma once

// Starts of the program as a user sees them, each a fresh process of startup_probe (beside the
// benchmark programs), and the medians of what they took.

#include <string>
#include <vector>

struct Start
{
    double seconds = 0;
    double cpuSeconds = 0;   // user and system: what the start costs when it has to share the processors
    long peakKib = 0;
    int listed = -1;
};

// startup_probe beside the running benchmark program; needs the QCoreApplication.
std::string startupProbePath();

// Runs the probe once on the program directory and reads what it printed. Ends the process with a
// message when the start failed: a benchmark without its start measures nothing.
Start startOnce(const std::string &probe, const std::string &programDir);

// The starts of one program directory.
struct Series
{
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    std::vector<double> peakKib;

    void add(const Start &start);
    void print(const char *name) const;
};

// Starts of an empty program directory and of one that lists `contacts`.
struct StartComparison
{
    Series empty;
    Series filled;
};

// Starts each directory `starts` times, the two taking turns so a slow spell of the machine hits
// both alike, after one start of each that is not counted (both then find the program and their
// data in the page cache). Ends the process when a start lists another number of contacts.
StartComparison alternateStarts(const std::string &emptyDir, const std::string &fullDir, int contacts, int starts);
