// One read of 17 holding registers from 400 over loopback TCP, the same slave for both:
//   Direct     modbus_read_registers on a libmodbus context;
//   Component  "ReadOutputRegisters" called by name through the automation layer, with
//              the slave address and the result passed by reference; the line's trace off;
//   Traced     the same with the trace on and a reader taking its entries every 256 reads
//              (more often than a traffic window redrawing 10 times a second would);
//   Recorded   the trace on and nobody reading it: the cost of recording alone.
// Prints the ratios of the median real times: Component / Direct (target: at most 1.10)
// and Traced / Component (target: at most 1.05).
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/ModbusContext.h"

using automation::Variant;

namespace {

testsupport::ModbusTestSlave& slave() {
    static std::unique_ptr<testsupport::ModbusTestSlave> s = [] {
        auto x = testsupport::ModbusTestSlave::tcp();
        for (int i = 0; i < 17; ++i) x->setHoldingRegister(400 + i, static_cast<std::uint16_t>(i * 1000));
        return x;
    }();
    return *s;
}

void Direct(benchmark::State& state) {
    wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", slave().port()));
    modbus_t* ctx = owner.get();
    modbus_set_response_timeout(ctx, 1, 0);
    if (!wire::connect(ctx)) {
        state.SkipWithError("connect failed");
        return;
    }
    modbus_set_slave(ctx, 1);
    std::uint16_t regs[17];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 400, 17, regs) != 17) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(regs);
    }
}

void readThroughComponent(benchmark::State& state, bool traced, bool reader = true) {
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    automation::call(c, "OpenConnection", "127.0.0.1", 2);
    automation::put(c, "Host", "127.0.0.1");
    automation::put(c, "TcpPort", std::to_string(slave().port()));
    automation::put(c, "TimeOut", 1000);
    automation::put(c, "RaiseError", true);
    if (!automation::get(c, "connect").equalsTrue()) {
        state.SkipWithError("connect failed");
        return;
    }
    automation::put(c, "TraceEnabled", traced);
    Variant slaveId(1), result, missed;
    std::int64_t after = 0, entries = 0;
    unsigned n = 0;
    for (auto _ : state) {
        automation::call(c, "ReadOutputRegisters", Variant::ref(slaveId), 400, 17, Variant::ref(result), 3);
        benchmark::DoNotOptimize(result);
        if (traced && reader && ++n % 256 == 0) {
            const Variant read = automation::call(c, "TraceRead", after, Variant::ref(missed));
            const std::vector<Variant>& got = read.elements();
            if (!got.empty()) after = got.back().element(0).toInt64();
            entries += static_cast<std::int64_t>(got.size());
        }
    }
    if (result.element(16).toInt32() != 16000) state.SkipWithError("wrong values");
    if (traced && reader && entries == 0 && n >= 256) state.SkipWithError("the trace recorded nothing");
}

void Component(benchmark::State& state) {
    readThroughComponent(state, false);
}

void Traced(benchmark::State& state) {
    readThroughComponent(state, true);
}

void Recorded(benchmark::State& state) {
    readThroughComponent(state, true, false);
}

// Repetitions of the two run interleaved in random order, so that the load of the
// machine falls on both alike.
BENCHMARK(Direct)->Repetitions(9)->MinTime(0.2)->UseRealTime();
BENCHMARK(Component)->Repetitions(9)->MinTime(0.2)->UseRealTime();
BENCHMARK(Traced)->Repetitions(9)->MinTime(0.2)->UseRealTime();
BENCHMARK(Recorded)->Repetitions(9)->MinTime(0.2)->UseRealTime();

// Keeps the median of each benchmark to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
                cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians, cpu;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregates});  // the command line can still override them
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.medians.count("Direct") && reporter.medians.count("Component")) {
        const double d = reporter.medians["Direct"], c = reporter.medians["Component"];
        std::printf("\nRead of 17 registers, loopback TCP, median real time:\n");
        std::printf("  libmodbus directly  %8.2f us\n  the component       %8.2f us\n", d / 1000, c / 1000);
        std::printf("  ratio component / direct = %.3f (target <= 1.10)\n", c / d);
        std::printf("  CPU time of the calling thread: %.2f us against %.2f us, ratio %.3f\n",
                    reporter.cpu["Component"] / 1000, reporter.cpu["Direct"] / 1000,
                    reporter.cpu["Component"] / reporter.cpu["Direct"]);
    }
    if (reporter.medians.count("Traced") && reporter.medians.count("Component")) {
        const double d = reporter.medians["Direct"], c = reporter.medians["Component"],
                     t = reporter.medians["Traced"];
        std::printf("  with the trace on and read   %8.2f us\n", t / 1000);
        std::printf("  ratio traced / direct = %.3f, traced / trace off = %.3f (target <= 1.05)\n", t / d,
                    t / c);
        std::printf("  CPU time traced / trace off = %.3f\n",
                    reporter.cpu["Traced"] / reporter.cpu["Component"]);
    }
    if (reporter.medians.count("Recorded") && reporter.medians.count("Component")) {
        const double c = reporter.medians["Component"], r = reporter.medians["Recorded"];
        std::printf("  with the trace on, unread    %8.2f us: / trace off = %.3f, CPU time %.3f\n", r / 1000,
                    r / c, reporter.cpu["Recorded"] / reporter.cpu["Component"]);
    }
    benchmark::Shutdown();
    return 0;
}
