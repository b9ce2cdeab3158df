#pragma once
// What the gateway benchmarks read, and the component on a pseudo-terminal with its
// gateway: the same for the in-process gateway and for modbuskrv-gateway.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"

namespace benchrig {

// The read: 17 holding registers from 400, as the polling cycle makes it.
constexpr int kFirst = 400, kCount = 17;

// An RTU slave on a pseudo-terminal that holds i * 1000 in register kFirst + i.
inline std::unique_ptr<testsupport::ModbusTestSlave> newSlave() {
    auto s = testsupport::ModbusTestSlave::rtu();
    for (int i = 0; i < kCount; ++i) s->setHoldingRegister(kFirst + i, static_cast<std::uint16_t>(i * 1000));
    return s;
}

inline bool rightValues(const std::uint16_t* regs) {
    for (int i = 0; i < kCount; ++i)
        if (regs[i] != i * 1000) return false;
    return true;
}

// The component on a slave's pseudo-terminal as port `com` (SilentInterval 0), and its
// gateway on 127.0.0.1 at a free port.
struct ComponentWithGateway {
    std::unique_ptr<testsupport::ModbusTestSlave> slave = newSlave();
    automation::Variant component;
    automation::Variant gateway;
    int port = 0;
    bool ok = false;

    explicit ComponentWithGateway(int com) {
        ::setenv(("MODBUSSRV_COM" + std::to_string(com)).c_str(), slave->devicePath().c_str(), 1);
        modbussrv::registerComponent();
        component = automation::createObject("ModbusSrv.ModbusSrv.1");
        testsupport::configureSerial(component, com, 1000, 0);
        if (!automation::get(component, "connect").equalsTrue()) return;
        gateway = automation::get(component, "CreateTCPServer");
        automation::put(gateway, "ServerAddress", "127.0.0.1");
        automation::put(gateway, "ServerPort", "0");
        automation::call(gateway, "StartServer");
        port = std::stoi(automation::get(gateway, "ServerPort").toText());
        ok = true;
    }
};

// The component's own read, "ReadOutputRegisters", one an iteration.
inline void componentReads(benchmark::State& state, const ComponentWithGateway& rig) {
    if (!rig.ok) {
        state.SkipWithError("no component");
        return;
    }
    automation::Variant slaveId(1), result;
    for (auto _ : state) {
        automation::call(rig.component, "ReadOutputRegisters", automation::Variant::ref(slaveId), kFirst,
                         kCount, automation::Variant::ref(result), 3);
        benchmark::DoNotOptimize(result);
    }
    if (result.element(kCount - 1).toInt32() != (kCount - 1) * 1000) state.SkipWithError("wrong values");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace benchrig
