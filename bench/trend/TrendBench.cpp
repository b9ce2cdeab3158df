// The trend's work for one cycle, an hour into polling against a minute into it: 3,600
// cycles fed through the cycle hook (the cycles' signals, as the window tells them), a
// failure every other cycle. Timed is what the hook does on the interface thread (the
// trend's own work and the chart's layout of its series, which Qt Charts does at once);
// the event loop's turn after each cycle is not (the window is hidden: no painting).
// Each repetition times the first 100 cycles of a fresh trend or the last 100 of an
// hour's; the ratio of their medians should stay near 1 (target: at most 1.2). A second
// pair does the same on a healthy line, a point every cycle.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>

#include "app/Childwin.h"
#include "app/Shell.h"
#include "app/StationCycles.h"
#include "app/TrendWindow.h"
#include "bench/Medians.h"

namespace {

constexpr int kCycles = 3600;
constexpr int kMeasured = 100;

// Feeds `cycles` cycles, one a second on the steady clock, and answers the nanoseconds
// the last `measured` of them took.
double feed(int cycles, int measured, bool failEveryOther) {
    app::ProgramState state;
    TMDIChild window(state);  // the captions' owner
    app::StationCycles hook;
    app::TrendWindow trend(hook, window, [](const QString&) {});
    trend.open();  // follows the cycles ...
    trend.hide();  // ... and paints nothing
    QCoreApplication::processEvents();
    station::StationSnapshot snapshot;
    station::ResultArrays results;
    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer clock;
    qint64 spent = 0;
    for (int k = 0; k < cycles; ++k) {
        const bool timed = k >= cycles - measured;
        if (timed) clock.start();
        if (failEveryOther && k % 2 == 1) {
            emit hook.failed();
        } else {
            snapshot.Ph = 70 + k % 13;
            snapshot.Temperature = 150 + k % 29;
            snapshot.Conductance = 120 + k % 7;
            snapshot.Volume = k * 4;
            snapshot.PhLowerLimit = 55;
            snapshot.PhUpperLimit = 95;
            const station::CycleStamp stamp{1'000'000 + k * 1000LL, start.addSecs(k)};
            emit hook.completed(snapshot, results, stamp);
        }
        if (timed) spent += clock.nsecsElapsed();
        QCoreApplication::processEvents();
    }
    return static_cast<double>(spent);
}

void report(benchmark::State& st, int cycles, bool failEveryOther) {
    for (auto _ : st) st.SetIterationTime(feed(cycles, kMeasured, failEveryOther) / 1e9 / kMeasured);
}

void BM_TrendFirstMinutes(benchmark::State& st) {
    report(st, kMeasured, true);
}
void BM_TrendLastMinutesOfAnHour(benchmark::State& st) {
    report(st, kCycles, true);
}
void BM_HealthyTrendFirstMinutes(benchmark::State& st) {
    report(st, kMeasured, false);
}
void BM_HealthyTrendLastMinutesOfAnHour(benchmark::State& st) {
    report(st, kCycles, false);
}
// One iteration a repetition: a repetition is a whole hour's feed.
BENCHMARK(BM_TrendFirstMinutes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrendLastMinutesOfAnHour)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthyTrendFirstMinutes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthyTrendLastMinutesOfAnHour)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::KrvApplication application(argc, argv);
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter m;
    benchmark::RunSpecifiedBenchmarks(&m);
    std::printf("\n");
    benchsupport::printRealTimeRatio(
        m, "trend: one cycle's work after an hour / after a minute, a failure every other cycle",
        "BM_TrendLastMinutesOfAnHour", "BM_TrendFirstMinutes", 1.2);
    benchsupport::printRealTimeRatio(m, "trend: one cycle's work after an hour / after a minute, no failure",
                                     "BM_HealthyTrendLastMinutesOfAnHour", "BM_HealthyTrendFirstMinutes");
    if (m.has("BM_TrendLastMinutesOfAnHour"))
        std::printf("one cycle's trend work an hour in, a failure every other cycle: %.1f us (median)\n",
                    m["BM_TrendLastMinutesOfAnHour"].real);
    if (m.has("BM_HealthyTrendLastMinutesOfAnHour"))
        std::printf("one cycle's trend work an hour in, no failure: %.1f us (median)\n",
                    m["BM_HealthyTrendLastMinutesOfAnHour"].real);
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
