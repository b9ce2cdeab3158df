// One read of 17 holding registers from 400, the same slave for each pair:
//   Direct        modbus_read_registers on a libmodbus context, loopback TCP;
//   Component     "ReadOutputRegisters" called by name through the automation layer, with
//                 the slave address and the result passed by reference; the line's trace
//                 off; loopback TCP;
//   DirectRtu     libmodbus RTU on a pseudo-terminal;
//   ComponentRtu  the component's read on a serial link to that same pseudo-terminal;
//   Traced        the TCP read with the trace on and a reader taking its entries every
//                 256 reads (more often than a traffic window redrawing 10 times a second
//                 would);
//   Recorded      the trace on and nobody reading it: the cost of recording alone.
// Prints the ratios of the median real times: component / direct on TCP and on RTU
// (target: at most 1.03 each) and traced / trace off (target: at most 1.05).
#include <modbus.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "bench/Medians.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/ModbusContext.h"

using automation::Variant;

namespace {

constexpr int kFirst = 400, kCount = 17;
// The port number the component's serial link opens; MODBUSSRV_COM<N> names the
// pseudo-terminal.
constexpr int kComPort = 42;

void fill(testsupport::ModbusTestSlave& s) {
    for (int i = 0; i < kCount; ++i) s.setHoldingRegister(kFirst + i, static_cast<std::uint16_t>(i * 1000));
}

testsupport::ModbusTestSlave& tcpSlave() {
    static std::unique_ptr<testsupport::ModbusTestSlave> s = [] {
        auto x = testsupport::ModbusTestSlave::tcp();
        fill(*x);
        return x;
    }();
    return *s;
}

testsupport::ModbusTestSlave& rtuSlave() {
    static std::unique_ptr<testsupport::ModbusTestSlave> s = [] {
        auto x = testsupport::ModbusTestSlave::rtu();
        fill(*x);
        ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), x->devicePath().c_str(), 1);
        return x;
    }();
    return *s;
}

void readDirectly(benchmark::State& state, modbus_t* ctx) {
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
    if (regs[kCount - 1] != (kCount - 1) * 1000) state.SkipWithError("wrong values");
}

void Direct(benchmark::State& state) {
    wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", tcpSlave().port()));
    readDirectly(state, owner.get());
}

void DirectRtu(benchmark::State& state) {
    wire::ModbusContext owner(modbus_new_rtu(rtuSlave().devicePath().c_str(), 9600, 'N', 8, 1));
    readDirectly(state, owner.get());
}

// A fresh component over loopback TCP or the serial link, connected; empty when the
// connect failed.
Variant connectedComponent(bool serial) {
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    if (serial) {
        rtuSlave();
        automation::call(c, "OpenConnection", "Com1", 1);
        automation::put(c, "comport", kComPort);
        automation::put(c, "baudrate", 9600);
        automation::put(c, "parity", 2);
        automation::put(c, "SilentInterval", 0);
    } else {
        automation::call(c, "OpenConnection", "127.0.0.1", 2);
        automation::put(c, "Host", "127.0.0.1");
        automation::put(c, "TcpPort", std::to_string(tcpSlave().port()));
    }
    automation::put(c, "TimeOut", 1000);
    automation::put(c, "RaiseError", true);
    if (!automation::get(c, "connect").equalsTrue()) return {};
    return c;
}

void readThroughComponent(benchmark::State& state, bool serial, bool traced, bool reader) {
    Variant c = connectedComponent(serial);
    if (c.isEmpty()) {
        state.SkipWithError("connect failed");
        return;
    }
    automation::put(c, "TraceEnabled", traced);
    Variant slaveId(1), result, missed;
    std::int64_t after = 0, entries = 0;
    unsigned n = 0;
    for (auto _ : state) {
        automation::call(c, "ReadOutputRegisters", Variant::ref(slaveId), kFirst, kCount,
                         Variant::ref(result), 3);
        benchmark::DoNotOptimize(result);
        if (traced && reader && ++n % 256 == 0) {
            const Variant read = automation::call(c, "TraceRead", after, Variant::ref(missed));
            const std::vector<Variant>& got = read.elements();
            if (!got.empty()) after = got.back().element(0).toInt64();
            entries += static_cast<std::int64_t>(got.size());
        }
    }
    if (result.element(kCount - 1).toInt32() != (kCount - 1) * 1000) state.SkipWithError("wrong values");
    if (traced && reader && entries == 0 && n >= 256) state.SkipWithError("the trace recorded nothing");
}

void Component(benchmark::State& state) {
    readThroughComponent(state, false, false, false);
}

void ComponentRtu(benchmark::State& state) {
    readThroughComponent(state, true, false, false);
}

void Traced(benchmark::State& state) {
    readThroughComponent(state, false, true, true);
}

void Recorded(benchmark::State& state) {
    readThroughComponent(state, false, true, false);
}

BENCHMARK(Direct)->UseRealTime();
BENCHMARK(Component)->UseRealTime();
BENCHMARK(DirectRtu)->UseRealTime();
BENCHMARK(ComponentRtu)->UseRealTime();
BENCHMARK(Traced)->UseRealTime();
BENCHMARK(Recorded)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter m;
    benchmark::RunSpecifiedBenchmarks(&m);
    std::printf("\nRead of %d registers, median real time per read:\n", kCount);
    for (const char* name : {"Direct", "Component", "DirectRtu", "ComponentRtu", "Traced", "Recorded"})
        if (m.has(name))
            std::printf("  %-13s %8.2f us   CPU of the calling thread %8.2f us\n", name, m[name].real / 1000,
                        m[name].cpu / 1000);
    benchsupport::printRealTimeRatio(m, "read through the component / libmodbus directly, loopback TCP",
                                     "Component", "Direct", 1.03);
    benchsupport::printRealTimeRatio(
        m, "read through the component / libmodbus directly, RTU on a pseudo-terminal", "ComponentRtu",
        "DirectRtu", 1.03);
    benchsupport::printRealTimeRatio(m, "read with the trace on and read / trace off, loopback TCP", "Traced",
                                     "Component", 1.05);
    benchsupport::printRealTimeRatio(m, "read with the trace on, unread / trace off, loopback TCP",
                                     "Recorded", "Component");
    benchmark::Shutdown();
    return 0;
}
