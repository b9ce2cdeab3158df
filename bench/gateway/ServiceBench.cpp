// modbuskrv-gateway, the gateway as a process of its own, against the component called
// directly, in one run; the same read of 17 holding registers from 400 from an RTU
// slave on a pseudo-terminal (a slave of its own for each):
//   Component      the component's "ReadOutputRegisters" in this process (SilentInterval 0);
//   Service        a libmodbus Modbus TCP client through modbuskrv-gateway (--silent 0),
//                  with 1 and with 8 clients at once;
//   GatewayBurst   32 clients connecting at the same moment to the component's gateway in
//                  this process, the longest connect;
//   ServiceBurst   the same to modbuskrv-gateway.
// CPU per read is this process's (the client and the slave) plus, through modbuskrv-gateway,
// the service's own, read from its CPU clock. Prints the ratios of the medians. Not run by
// ctest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Clients.h"
#include "Rig.h"
#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/UniqueFd.h"

extern char** environ;

namespace {

using benchrig::kCount;
using benchrig::kFirst;
using benchrig::newSlave;
using benchrig::rightValues;
using InProcess = benchrig::ComponentWithGateway;

// modbuskrv-gateway on a slave of its own, on a free port that its start line tells.
struct Service {
    std::unique_ptr<testsupport::ModbusTestSlave> slave = newSlave();
    pid_t pid = -1;
    int port = 0;
    clockid_t clock{};

    Service() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        wire::UniqueFd in(ends[0]), out(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out.get(), 2);
        const std::string device = slave->devicePath();
        const char* argv[] = {KRV_GATEWAY_PATH, "--device", device.c_str(), "--listen", "127.0.0.1:0",
                              "--silent",       "0",        "--retries",    "0",        nullptr};
        const int rc =
            posix_spawn(&pid, KRV_GATEWAY_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        out.reset();
        if (rc != 0) {
            pid = -1;
            return;
        }
        std::string log;
        char buf[512];
        const std::string mark = "listening on 127.0.0.1:";
        while (log.find(" for ", log.find(mark)) == std::string::npos ||
               log.find(mark) == std::string::npos) {
            pollfd p{in.get(), POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            const ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n <= 0) return;
            log.append(buf, static_cast<std::size_t>(n));
        }
        port = std::stoi(log.substr(log.find(mark) + mark.size()));
        if (clock_getcpuclockid(pid, &clock) != 0) port = 0;
    }
    ~Service() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    double cpuSeconds() const {
        timespec t{};
        clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

InProcess& inProcess() {
    static InProcess r(42);
    return r;
}
Service& service() {
    static Service s;
    return s;
}

void Component(benchmark::State& state) {
    benchrig::componentReads(state, inProcess());
}

void ServiceReads(benchmark::State& state) {
    if (service().port == 0) {
        state.SkipWithError("modbuskrv-gateway did not start");
        return;
    }
    const double before = state.thread_index() == 0 ? service().cpuSeconds() : 0;
    benchclients::readOverTcp(state, service().port, kFirst, kCount, rightValues);
    // The threads end together: the first one's span holds every read of all of them.
    if (state.thread_index() == 0) {
        const double reads = static_cast<double>(state.iterations()) * state.threads();
        state.counters["service_cpu_us"] = (service().cpuSeconds() - before) / reads * 1e6;
    }
}

void GatewayBurst(benchmark::State& state) {
    if (!inProcess().ok) {
        state.SkipWithError("no gateway");
        return;
    }
    benchclients::measureBursts(state, inProcess().port);
}

void ServiceBurst(benchmark::State& state) {
    if (service().port == 0) {
        state.SkipWithError("modbuskrv-gateway did not start");
        return;
    }
    benchclients::measureBursts(state, service().port);
}

// Repetitions run interleaved in random order, so that the load of the machine falls on
// all alike.
BENCHMARK(Component)->Repetitions(9)->MinTime(0.3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ServiceReads)
    ->Repetitions(9)
    ->MinTime(0.3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Threads(1)
    ->Threads(8);
BENCHMARK(GatewayBurst)->Repetitions(9)->Iterations(20)->UseManualTime();
BENCHMARK(ServiceBurst)->Repetitions(9)->Iterations(20)->UseManualTime();

// Keeps the medians of the repetitions by name ("ServiceReads/8" for 8 threads).
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            const std::string name =
                r.run_name.function_name + (r.threads > 1 ? "/" + std::to_string(r.threads) : "");
            real[name] = r.GetAdjustedRealTime();
            cpu[name] = r.GetAdjustedCPUTime();
            for (const char* c : {"items_per_second", "service_cpu_us"}) {
                auto it = r.counters.find(c);
                if (it != r.counters.end()) counters[name][c] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> real, cpu;
    std::map<std::string, std::map<std::string, double>> counters;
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
    MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto has = [&](const char* n) { return rep.real.count(n) != 0; };
    if (has("Component") && has("ServiceReads") && has("ServiceReads/8")) {
        const double direct = rep.counters["Component"]["items_per_second"];
        const double one = rep.counters["ServiceReads"]["items_per_second"];
        const double eight = rep.counters["ServiceReads/8"]["items_per_second"];
        // CPU per read, µs: this process's, plus the service's own through it.
        const double cpuDirect = rep.cpu["Component"] / 1e3;
        const double cpuOne = rep.cpu["ServiceReads"] / 1e3 + rep.counters["ServiceReads"]["service_cpu_us"];
        const double cpuEight =
            rep.cpu["ServiceReads/8"] / 1e3 / 8 + rep.counters["ServiceReads/8"]["service_cpu_us"];
        std::printf("\nRead of %d registers over a pseudo-terminal, medians of 9 repetitions:\n", kCount);
        std::printf(
            "  reads per second: component called directly %.0f; through modbuskrv-gateway %.0f with 1 "
            "client (ratio %.2f), %.0f with 8 clients (ratio %.2f)\n",
            direct, one, one / direct, eight, eight / direct);
        std::printf(
            "  CPU per read: component %.1f us; through modbuskrv-gateway %.1f us with 1 client (ratio "
            "%.2f, of it the service %.1f us), %.1f us with 8 (ratio %.2f)\n",
            cpuDirect, cpuOne, cpuOne / cpuDirect, rep.counters["ServiceReads"]["service_cpu_us"], cpuEight,
            cpuEight / cpuDirect);
    }
    if (has("GatewayBurst") && has("ServiceBurst")) {
        std::printf(
            "  burst of %d connects, longest connect: the component's gateway %.0f us, modbuskrv-gateway "
            "%.0f us (ratio %.2f)\n",
            benchclients::kClients, rep.real["GatewayBurst"] / 1e3, rep.real["ServiceBurst"] / 1e3,
            rep.real["ServiceBurst"] / rep.real["GatewayBurst"]);
    }
    return 0;
}
