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
//   ComponentRtuTcp  the component's read on a COM port mapped to a serial device server
//                 (tcp://127.0.0.1:PORT) at 115200 baud: a libmodbus RTU slave on a loopback
//                 socket that answers as soon as the line would take an answer (the request's
//                 time on the wire and a frame gap after it left), so the figure is the wire
//                 time the line waits for plus what the link over TCP costs.
// Prints the ratios of the median real times: component / direct on TCP and on RTU
// (target: at most 1.03 each) and traced / trace off (target: at most 1.05).
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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
// The port number mapped to the device server.
constexpr int kDeviceServerPort = 43;
constexpr int kDeviceServerBaud = 115200;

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

// An RTU slave behind a device server on loopback TCP, on a thread of its own for the
// whole run: one connection at a time, the registers as fill() sets them.
class RtuTcpSlave {
  public:
    RtuTcpSlave() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0)
            return;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        map_ = modbus_mapping_new_start_address(0, 0, 0, 0, kFirst, kCount, 0, 0);
        for (int i = 0; i < kCount; ++i) map_->tab_registers[i] = static_cast<std::uint16_t>(i * 1000);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }

  private:
    void serve() {
        // 8E1 on the line: 11 bits a character; the line takes an answer that begins a frame
        // gap (at least 1.75 ms) after the request's time on the wire.
        const auto character = std::chrono::microseconds(11 * 1000000 / kDeviceServerBaud);
        const auto gap =
            std::max<std::chrono::microseconds>(character * 7 / 2, std::chrono::microseconds(1750));
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            wire::ModbusContext ctx(modbus_new_rtu("device-server", kDeviceServerBaud, 'E', 8, 1));
            modbus_set_slave(ctx.get(), 1);
            modbus_set_socket(ctx.get(), fd);
            std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
            for (;;) {
                const int n = modbus_receive(ctx.get(), req);
                if (n < 0) break;
                if (n == 0) continue;
                std::this_thread::sleep_for(character * n + gap + std::chrono::microseconds(200));
                if (modbus_reply(ctx.get(), req, n, map_) < 0) break;
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    modbus_mapping_t* map_ = nullptr;
};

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
Variant connectedComponent(bool serial, bool deviceServer = false) {
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    if (deviceServer) {
        static RtuTcpSlave slave;
        ::setenv(("MODBUSSRV_COM" + std::to_string(kDeviceServerPort)).c_str(),
                 ("tcp://127.0.0.1:" + std::to_string(slave.port())).c_str(), 1);
        automation::call(c, "OpenConnection", "Com1", 1);
        automation::put(c, "comport", kDeviceServerPort);
        automation::put(c, "baudrate", kDeviceServerBaud);
        automation::put(c, "parity", 2);
        automation::put(c, "SilentInterval", 0);
    } else if (serial) {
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

void readThroughComponent(benchmark::State& state, bool serial, bool traced, bool reader,
                          bool deviceServer = false) {
    Variant c = connectedComponent(serial, deviceServer);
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

void ComponentRtuTcp(benchmark::State& state) {
    readThroughComponent(state, true, false, false, true);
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
BENCHMARK(ComponentRtuTcp)->UseRealTime();
BENCHMARK(Traced)->UseRealTime();
BENCHMARK(Recorded)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::initialize(argc, argv);
    benchsupport::MedianReporter m;
    benchmark::RunSpecifiedBenchmarks(&m);
    std::printf("\nRead of %d registers, median real time per read:\n", kCount);
    for (const char* name :
         {"Direct", "Component", "DirectRtu", "ComponentRtu", "ComponentRtuTcp", "Traced", "Recorded"})
        if (m.has(name))
            std::printf("  %-15s %8.2f us   CPU of the calling thread %8.2f us\n", name, m[name].real / 1000,
                        m[name].cpu / 1000);
    benchsupport::printRealTimeRatio(m, "read through the component / libmodbus directly, loopback TCP",
                                     "Component", "Direct", 1.03);
    benchsupport::printRealTimeRatio(
        m, "read through the component / libmodbus directly, RTU on a pseudo-terminal", "ComponentRtu",
        "DirectRtu", 1.03);
    benchsupport::printRealTimeRatio(
        m, "read through the component, RTU over TCP at 115200 / RTU on a pseudo-terminal", "ComponentRtuTcp",
        "ComponentRtu");
    benchsupport::printRealTimeRatio(m, "read with the trace on and read / trace off, loopback TCP", "Traced",
                                     "Component", 1.05);
    benchsupport::printRealTimeRatio(m, "read with the trace on, unread / trace off, loopback TCP",
                                     "Recorded", "Component");
    benchmark::Shutdown();
    return 0;
}
