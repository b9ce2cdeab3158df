#pragma once
// pymodbus (Debian's python3-pymodbus, run by /usr/bin/python3) as an independent slave
// in a process of its own: pymodbus_slave.py beside this file says what it serves. Over
// loopback TCP, or RTU on a serial line of pseudo-terminals that the test makes: two
// pairs whose master sides a thread joins byte for byte, pymodbus on one pair's device
// and the component on the other's (devicePath()), as on a cable.
//
//   auto slave = testsupport::PymodbusSlave::tcp({1}, {"10:f32:CDAB:3.14159"});
//   ... a master connects to 127.0.0.1 : slave->port() ...
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class PymodbusSlave {
  public:
    // `units`: the unit addresses served, each with a table of its own; `values`:
    // "address:kind:order:value" as pymodbus_slave.py takes them.
    static std::unique_ptr<PymodbusSlave> tcp(const std::vector<int>& units,
                                              const std::vector<std::string>& values);
    static std::unique_ptr<PymodbusSlave> rtu(const std::vector<int>& units,
                                              const std::vector<std::string>& values);
    ~PymodbusSlave();  // ends the process it started and the bridge
    PymodbusSlave(const PymodbusSlave&) = delete;
    PymodbusSlave& operator=(const PymodbusSlave&) = delete;

    int port() const;                // TCP
    std::string devicePath() const;  // RTU: the component's end of the line

  private:
    struct Impl;
    explicit PymodbusSlave(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
