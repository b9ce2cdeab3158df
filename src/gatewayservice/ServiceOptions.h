#pragma once
// The command line of modbuskrv-gateway.
#include <stdexcept>
#include <string>
#include <vector>

namespace gatewayservice {

// A command line it cannot take; the text names the problem.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string listenHost = "127.0.0.1";  // as typed, an IPv6 address without its brackets
    std::string listenPort = "1502";       // digits
    int com = 0;                           // --com N, or 0
    std::string device;                    // --device PATH, or ""
    // The line's settings: by default those the window's "Start" writes.
    int baud = 9600;
    char parity = 'E';  // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;
    int timeoutMs = 1000;
    int retries = 3;
    int silentMs = 20;
    int clients = 32;
    std::string allow;  // address ranges, as typed ("" admits everyone)
    bool readOnly = false;
    bool verbose = false;
    int statsMinutes = 60;  // the counters in the log every so often; 0 only on SIGUSR1
    bool help = false;
    bool version = false;
};

// Throws UsageError for anything it cannot take; "--help" and "--version" set help or
// version and return at once.
Options parseOptions(const std::vector<std::string>& args);

// What --help prints: every option with an example.
std::string usageText();

// The names of the options it takes ("--com", ...), for a check of the manual page.
std::vector<std::string> optionNames();

// What --version prints: "modbuskrv-gateway 1.1".
std::string versionText();

// What a bad command line prints on standard error: the mistake in one line, then where
// the help is.
std::string usageErrorText(const UsageError& error);

}  // namespace gatewayservice
