#pragma once
// What every benchmark program shares. Its repetitions run interleaved in random order,
// so that the load of the machine falls on every benchmark alike; only their aggregates
// are reported; and each ratio it prints is a ratio of two medians of the same run,
// never of a single repetition.
//
// A ratio is printed as one line that scripts/bench gathers into its table:
//   ratio: <figure> = <value> (target <= <target>)
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// The medians of one benchmark's repetitions: real and CPU time per iteration in
// nanoseconds, and its counters.
struct Median {
    double real = 0;
    double cpu = 0;
    std::map<std::string, double> counters;
};

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // By function name, with "/<threads>" for a run on more than one thread.
    bool has(const std::string& name) const { return medians_.count(name) != 0; }
    const Median& operator[](const std::string& name) const;

  private:
    std::map<std::string, Median> medians_;
};

// benchmark::Initialize with 9 repetitions of at least 0.2 s each, interleaved, and
// aggregates only; the command line can still override each of these, and a benchmark
// that sets its own repetitions or time keeps them.
void initialize(int& argc, char**& argv);

// The ratio line of a figure; a target of 0 prints none.
void printRatio(const std::string& figure, double value, double target = 0);
// The ratio of the median real times of two benchmarks of this run, printed as
// printRatio does; false (and nothing printed) when one of them did not run.
bool printRealTimeRatio(const MedianReporter& medians, const std::string& figure, const std::string& over,
                        const std::string& under, double target = 0);

}  // namespace benchsupport
