// How the simulator speaks and fails: its "krv-sim: " lines, the error that ends it with exit status 1,
// and the few system calls its units make alike.
#pragma once

#include <signal.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace krvsim {

// The device, port or link cannot be used: exit status 1.
class Fatal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "what: " and the system's text for `err`.
std::string sysError(const std::string& what, int err = errno);

// A line on standard output, at once (scripts and tests wait for them), or on standard error.
void info(const std::string& line);
void warn(const std::string& line);

// Throws Fatal when it cannot.
void setNonBlocking(int fd);

// The signals that stop the simulator: SIGINT, SIGTERM and SIGHUP.
sigset_t stopSignals();

}  // namespace krvsim
