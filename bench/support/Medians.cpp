/*
 * Collects, from Google Benchmark's aggregate runs, the median real time, CPU time and counters of
 * each benchmark, keyed by function name, while still printing every run on the console. Callers
 * look a median up by name, and the ratio helpers divide two real-time medians. initialize must
 * run before the benchmarks so that its default flags take effect.
 */
#include "Medians.h"

#include <cstdio>
#include <stdexcept>

namespace benchsupport {

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        // Only error-free median aggregates are kept; the mean and stddev rows are still printed
        // below.
        if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
        const std::string name =
            r.run_name.function_name + (r.threads > 1 ? "/" + std::to_string(r.threads) : std::string());
        // A later median under the same name overwrites the earlier one.
        Median& m = medians_[name];
        m.real = r.GetAdjustedRealTime();
        m.cpu = r.GetAdjustedCPUTime();
        for (const auto& [counter, value] : r.counters) m.counters[counter] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
}

const Median& MedianReporter::operator[](const std::string& name) const {
    auto it = medians_.find(name);
    if (it == medians_.end()) throw std::out_of_range("no median of " + name);
    return it->second;
}

void initialize(int& argc, char**& argv) {
    static std::vector<char*> args;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char repetitions[] = "--benchmark_repetitions=9";
    static char minTime[] = "--benchmark_min_time=0.2";
    args.assign(argv, argv + argc);
    // Defaults go right after the program name, so any user flag parsed later replaces them.
    args.insert(args.begin() + 1, {interleave, aggregates, repetitions, minTime});  // later arguments win
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    // args is static because argv keeps pointing into it after return.
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

void printRatio(const std::string& figure, double value, double target) {
    if (target > 0) {
        std::printf("ratio: %s = %.3f (target <= %.2f)\n", figure.c_str(), value, target);
    } else {
        std::printf("ratio: %s = %.3f\n", figure.c_str(), value);
    }
}

bool printRealTimeRatio(const MedianReporter& medians, const std::string& figure, const std::string& over,
                        const std::string& under, double target) {
    // A zero denominator is refused rather than divided by.
    if (!medians.has(over) || !medians.has(under) || medians[under].real <= 0) return false;
    printRatio(figure, medians[over].real / medians[under].real, target);
    return true;
}

}  // namespace benchsupport
