#pragma once
// pymodbus as an RTU slave behind a TCP listener (pymodbus_rtu_tcp_slave.py beside this
// file): an independent peer for the line over a serial device server. Its tables are
// known by formula; the registers written to it are read from its output.
#include <chrono>
#include <string>

#include "Harness.h"  // child processes (tests/sim)

namespace testsupport {

class PymodbusDeviceServer : public simtest::Process {
  public:
    // Debian's pymodbus, under Debian's interpreter.
    explicit PymodbusDeviceServer(const std::string& host = "127.0.0.1", int unit = 1)
        : Process({"/usr/bin/python3", KRV_PYMODBUS_DEVICE_SERVER, host, "0", std::to_string(unit)}) {
        using namespace std::chrono_literals;
        if (waitFor("listening ", 20s)) port_ = lines_[scanned_ - 1].substr(sizeof "listening " - 1);
    }
    bool ready() const { return !port_.empty(); }
    const std::string& port() const { return port_; }

    // Whether the slave reports register `addr` written with `value` within `limit`.
    bool waitForWrite(int addr, int value, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return waitFor("written " + std::to_string(addr) + " " + std::to_string(value), limit);
    }

    // What its tables hold at address `a` (counted from 0, below 1000).
    static int holding(int a) { return 10000 + a; }
    static int input(int a) { return 20000 + a; }
    static int coil(int a) { return a % 3 == 0; }
    static int discrete(int a) { return a % 2 == 1; }

  private:
    std::string port_;
};

}  // namespace testsupport
