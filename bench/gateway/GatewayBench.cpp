// The gateway's cost: one read of 17 holding registers from 400 from an RTU slave on a
// pseudo-terminal,
//   DirectRtu   libmodbus RTU directly on a pseudo-terminal (a slave of its own, alike);
//   Component   the component's "ReadOutputRegisters" on its pseudo-terminal link;
//   Gateway     a libmodbus Modbus TCP client through the gateway of that same component,
//               with 1 and with 8 clients at once;
//   TcpOnly     for scale: the same read from a libmodbus TCP slave on loopback, no line;
// and ConnectBurst: 32 clients connecting at the same moment, the longest connect (and
// the longest connect with the gateway's first answer on it).
// Prints the added time and CPU time per transaction, the transactions per second, and
// the burst's longest connect, from the medians of one run. Not run by ctest.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Clients.h"
#include "Rig.h"
#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "bench/Medians.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/ExceptionCodes.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

using Clock = std::chrono::steady_clock;

namespace {

using benchrig::kCount;
using benchrig::kFirst;
constexpr int kClients = benchclients::kClients;

using benchrig::newSlave;
using benchrig::rightValues;
using Rig = benchrig::ComponentWithGateway;

Rig& rig() {
    static Rig r(41);
    return r;
}

void DirectRtu(benchmark::State& state) {
    static auto slave = newSlave();
    wire::ModbusContext owner(modbus_new_rtu(slave->devicePath().c_str(), 9600, 'N', 8, 1));
    modbus_t* ctx = owner.get();
    modbus_set_response_timeout(ctx, 1, 0);
    if (!wire::connect(ctx)) {
        state.SkipWithError("connect failed");
        return;
    }
    modbus_set_slave(ctx, 1);
    std::uint16_t regs[kCount] = {};
    for (auto _ : state) {
        if (modbus_read_registers(ctx, kFirst, kCount, regs) != kCount) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(regs);
    }
    if (!rightValues(regs)) state.SkipWithError("wrong values");
    state.SetItemsProcessed(state.iterations());
}

void Component(benchmark::State& state) {
    benchrig::componentReads(state, rig());
}

void Gateway(benchmark::State& state) {
    if (!rig().ok) {
        state.SkipWithError("no gateway");
        return;
    }
    benchclients::readOverTcp(state, rig().port, kFirst, kCount, rightValues);
}

void TcpOnly(benchmark::State& state) {
    static auto slave = [] {
        auto s = testsupport::ModbusTestSlave::tcp();
        for (int i = 0; i < kCount; ++i)
            s->setHoldingRegister(kFirst + i, static_cast<std::uint16_t>(i * 1000));
        return s;
    }();
    benchclients::readOverTcp(state, slave->port(), kFirst, kCount, rightValues);
}

void ConnectBurst(benchmark::State& state) {
    if (!rig().ok) {
        state.SkipWithError("no gateway");
        return;
    }
    benchclients::measureBursts(state, rig().port);
}

// Repetitions run interleaved in random order, so that the load of the machine falls on
// all alike. CPU time is the whole process's: the gateway's threads, the component's
// line, the slave's thread and the client.
BENCHMARK(DirectRtu)->Repetitions(9)->MinTime(0.3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(Component)->Repetitions(9)->MinTime(0.3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(Gateway)->Repetitions(9)->MinTime(0.3)->UseRealTime()->MeasureProcessCPUTime()->Threads(1)->Threads(
    8);
BENCHMARK(TcpOnly)->Repetitions(9)->MinTime(0.3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ConnectBurst)->Repetitions(9)->Iterations(20)->UseManualTime();

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            std::string name =
                r.run_name.function_name + (r.threads > 1 ? "/" + std::to_string(r.threads) : "");
            real[name] = r.GetAdjustedRealTime();
            cpu[name] = r.GetAdjustedCPUTime();
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[name] = it->second.value;
            auto an = r.counters.find("answer_us");
            if (an != r.counters.end()) answerUs = an->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> real, cpu, rate;
    double answerUs = 0;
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
    SummaryReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto has = [&](const char* n) { return rep.real.count(n) != 0; };
    if (has("DirectRtu") && has("Component") && has("Gateway")) {
        const double d = rep.real["DirectRtu"], c = rep.real["Component"], g = rep.real["Gateway"];
        std::printf("\nRead of %d registers over a pseudo-terminal, medians:\n", kCount);
        std::printf(
            "  real time   libmodbus RTU %8.1f us   component %8.1f us   through the gateway %8.1f us\n",
            d / 1e3, c / 1e3, g / 1e3);
        std::printf(
            "  added by the gateway: %.1f us per transaction over the component's own read (%.1f us over "
            "libmodbus alone); ratio gateway / component = %.2f\n",
            (g - c) / 1e3, (g - d) / 1e3, g / c);
        benchsupport::printRatio("read through the gateway / through the component, RTU on a pseudo-terminal",
                                 g / c);
        std::printf(
            "  CPU time of the process per transaction: libmodbus RTU %.1f us, component %.1f us, "
            "gateway %.1f us (added %.1f us)\n",
            rep.cpu["DirectRtu"] / 1e3, rep.cpu["Component"] / 1e3, g > 0 ? rep.cpu["Gateway"] / 1e3 : 0.0,
            (rep.cpu["Gateway"] - rep.cpu["Component"]) / 1e3);
        std::printf(
            "  transactions per second through the gateway: %.0f with 1 client, %.0f with 8 clients "
            "(the component alone: %.0f)\n",
            rep.rate["Gateway"], rep.rate["Gateway/8"], rep.rate["Component"]);
        if (has("TcpOnly")) {
            std::printf(
                "  for scale, a Modbus TCP read on loopback from a libmodbus slave (no line): %.1f us, "
                "CPU %.1f us\n",
                rep.real["TcpOnly"] / 1e3, rep.cpu["TcpOnly"] / 1e3);
        }
    }
    if (has("ConnectBurst")) {
        std::printf(
            "  burst of %d clients: longest connect %.0f us (median over bursts); longest connect with the "
            "gateway's first answer %.0f us (worst of all bursts)\n",
            kClients, rep.real["ConnectBurst"] / 1e3, rep.answerUs);
    }
    benchmark::Shutdown();
    return 0;
}
