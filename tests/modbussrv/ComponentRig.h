#pragma once
// A component instance created by ProgID and connected to a real test slave, over
// loopback TCP or over a pseudo-terminal, and the calls the tests make on it.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"

namespace rig {

using automation::Variant;
using testsupport::ModbusTestSlave;

enum class Kind { Tcp, Rtu };
inline const char* name(Kind k) {
    return k == Kind::Tcp ? "Tcp" : "Rtu";
}

inline Variant newComponent() {
    modbussrv::registerComponent();
    return automation::createObject("ModbusSrv.ModbusSrv.1");
}

// A port number of its own for each serial device: MODBUSSRV_COM<N> names the device.
inline int mapPort(const std::string& device) {
    static int next = 20;
    const int port = next++;
    setenv(("MODBUSSRV_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    return port;
}

using testsupport::configureSerial;
using testsupport::configureTcp;

struct Rig {
    Kind kind;
    std::unique_ptr<ModbusTestSlave> slave;
    int port = 0;  // serial: the port number; TCP: the slave's TCP port
    Variant c;

    // A fresh instance configured for this rig's slave (not connected).
    Variant another(int timeoutMs = 1000, int retries = 0) const {
        Variant x = newComponent();
        if (kind == Kind::Tcp) {
            configureTcp(x, "127.0.0.1", std::to_string(port), timeoutMs, retries);
        } else {
            configureSerial(x, port, timeoutMs, retries);
        }
        return x;
    }
};

// A slave of `kind` and an instance connected to it. The time-out is long where the
// slave is meant to answer, so that a loaded machine does not turn answers into silence.
inline Rig make(Kind kind, int timeoutMs = 1000, int retries = 0) {
    Rig r{kind, kind == Kind::Tcp ? ModbusTestSlave::tcp() : ModbusTestSlave::rtu(), 0, {}};
    r.port = kind == Kind::Tcp ? r.slave->port() : mapPort(r.slave->devicePath());
    r.c = r.another(timeoutMs, retries);
    automation::get(r.c, "connect");
    return r;
}

// The message of the automation error `f` raises, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const automation::Error& e) {
        return e.what();
    }
    return "<no error>";
}

// One read through the component: the values it put into the caller's variable.
inline Variant read(const Variant& c, const char* member, int unit, int addr, int count) {
    Variant id(unit), result;
    automation::call(c, member, Variant::ref(id), addr, count, Variant::ref(result), 0);
    return result;
}

inline std::string readError(const Variant& c, int unit = 1, int addr = 400, int count = 1) {
    return errorOf([&] { read(c, "ReadOutputRegisters", unit, addr, count); });
}

}  // namespace rig
