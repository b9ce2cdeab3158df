// Command line of krv-sim: the transport, the slave address, the fault and the station's start.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "SimulatedStation.h"

namespace krvsim {

// What the slave does to the requests addressed to it.
struct Fault {
    enum class Kind { None, Silent, Exception, BadCrc, Slow, Short };
    Kind kind = Kind::None;
    int value = 0;  // the exception code (Exception) or the delay in milliseconds (Slow)

    bool operator==(const Fault&) const = default;
};

// Parses "none", "silent", "exception=N" (N 1 to 255), "bad-crc", "slow=MS" (MS 0 to 60000) or "short".
// Throws UsageError with a text that names the problem.
Fault parseFault(std::string_view text);
std::string faultText(const Fault& fault);

// A bad command line or control command; the text is meant for the user.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    enum class Transport { None, Tcp, Rtu, Pty, RtuTcp };
    Transport transport = Transport::None;
    std::string host = "127.0.0.1";  // --tcp, --rtu-tcp
    std::string port;                // --tcp, --rtu-tcp: digits only
    std::string device;              // --rtu
    std::string link;                // --pty: the symbolic link to create
    int baud = 9600;
    char parity = 'E';  // 'N', 'E' or 'O'
    bool parityGiven = false;
    int dataBits = 8;
    int stopBits = 1;
    int slave = 1;
    Fault fault;
    std::string control;  // --control FIFO
    bool verbose = false;
    bool help = false;
    bool version = false;  // --version: print the version and end
    bool seedGiven = false;
    StationConfig station;
};

// Throws UsageError for anything it cannot take; "--help" and "--version" set help or
// version and return at once.
Options parseOptions(const std::vector<std::string>& args);

// A whole decimal number within [low, high]; throws UsageError naming `what`.
long long parseNumber(std::string_view text, long long low, long long high, std::string_view what);

std::string helpText();

}  // namespace krvsim
