#pragma once
// The settings a test writes to a real component before "connect": a serial link as
// the program sets it up for "Start" (9600 baud, even parity, 8 data bits), or a TCP/IP
// link, each with the test's own short time-out and retries.
#include <string>

#include "automation/Dispatch.h"

namespace testsupport {

// Settings as the program writes them for a serial link (even parity), with short
// time-outs; no "connect".
inline void configureSerial(const automation::Variant& c, int port, int timeoutMs, int retries) {
    automation::call(c, "OpenConnection", "Com1", 1);
    automation::put(c, "comport", port);
    automation::put(c, "baudrate", 9600);
    automation::put(c, "parity", 2);
    automation::put(c, "FlowControl", 0);
    automation::put(c, "SilentInterval", 0);
    automation::put(c, "TimeOut", timeoutMs);
    automation::put(c, "TransmissionMode", 0);
    automation::put(c, "ByteSize", 8);
    automation::put(c, "StopBits", 0);
    automation::put(c, "raiseerror", true);
    automation::put(c, "retries", retries);
}

inline void configureTcp(const automation::Variant& c, const std::string& host, const std::string& port,
                         int timeoutMs, int retries) {
    automation::call(c, "OpenConnection", host, 2);
    automation::put(c, "Host", host);
    automation::put(c, "TcpPort", port);
    automation::put(c, "TimeOut", timeoutMs);
    automation::put(c, "RaiseError", true);
    automation::put(c, "retries", retries);
}

}  // namespace testsupport
