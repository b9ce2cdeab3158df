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
// the service's own, read from its CPU clock. Prints the ratios of the medians as scripts/bench gathers them.
// Not run by ctest.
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
#include "bench/Medians.h"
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

}  // namespace

int main(int argc, char** argv) {
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const auto counter = [&](const char* name, const char* c) {
        const auto& counters = rep[name].counters;
        const auto it = counters.find(c);
        return it == counters.end() ? 0.0 : it->second;
    };
    if (rep.has("Component") && rep.has("ServiceReads") && rep.has("ServiceReads/8")) {
        const double direct = counter("Component", "items_per_second");
        const double one = counter("ServiceReads", "items_per_second");
        const double eight = counter("ServiceReads/8", "items_per_second");
        // CPU per read, µs: this process's, plus the service's own through it.
        const double serviceOne = counter("ServiceReads", "service_cpu_us");
        const double cpuDirect = rep["Component"].cpu / 1e3;
        const double cpuOne = rep["ServiceReads"].cpu / 1e3 + serviceOne;
        const double cpuEight =
            rep["ServiceReads/8"].cpu / 1e3 / 8 + counter("ServiceReads/8", "service_cpu_us");
        std::printf("\nRead of %d registers over a pseudo-terminal, medians of the repetitions:\n", kCount);
        std::printf(
            "  reads per second: component called directly %.0f; through modbuskrv-gateway %.0f with 1 "
            "client, %.0f with 8 clients\n",
            direct, one, eight);
        std::printf(
            "  CPU per read: component %.1f us; through modbuskrv-gateway %.1f us with 1 client (of it the "
            "service %.1f us), %.1f us with 8\n",
            cpuDirect, cpuOne, serviceOne, cpuEight);
        if (direct > 0) {
            benchsupport::printRatio("reads per second, modbuskrv-gateway with 1 client / component directly",
                                     one / direct);
            benchsupport::printRatio(
                "reads per second, modbuskrv-gateway with 8 clients / component directly", eight / direct);
        }
        if (cpuDirect > 0) {
            benchsupport::printRatio("CPU per read, modbuskrv-gateway with 1 client / component directly",
                                     cpuOne / cpuDirect);
            benchsupport::printRatio("CPU per read, modbuskrv-gateway with 8 clients / component directly",
                                     cpuEight / cpuDirect);
        }
    }
    if (rep.has("GatewayBurst") && rep.has("ServiceBurst")) {
        std::printf(
            "  burst of %d connects, longest connect: the component's gateway %.0f us, modbuskrv-gateway "
            "%.0f us\n",
            benchclients::kClients, rep["GatewayBurst"].real / 1e3, rep["ServiceBurst"].real / 1e3);
        benchsupport::printRealTimeRatio(
            rep, "longest connect of a burst of 32, modbuskrv-gateway / component's gateway", "ServiceBurst",
            "GatewayBurst");
    }
    return 0;
}
