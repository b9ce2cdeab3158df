/*
 * Turns the gateway service's command line into Options, and supplies the texts for --help,
 * --version and a bad command line. parseOptions walks the arguments once, taking each option's
 * value from "--name=value" or from the next argument. It passes values to small checkers that
 * throw UsageError with a translated message at the first fault. --help and --version return as
 * soon as they are seen; otherwise, after the loop, exactly one of --com and --device must have
 * been given.
 */
#include "Options.h"

#include <charconv>
#include <string_view>

#include "Text.h"
#include "wire/AddressRanges.h"
#include "wire/Tcp.h"

namespace gatewayservice {

namespace {

// A whole decimal number within [low, high].
int number(const std::string& name, const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // from_chars would accept a leading minus, so both signs are refused and only plain digits
    // pass; the whole text must be the number, within [low, high]. "--baud 9600x" and "--com 0"
    // both fail.
    if (text.empty() || text[0] == '+' || text[0] == '-' || ec != std::errc() || at != end || value < low ||
        value > high)
        throw UsageError(utf8(
            QCoreApplication::translate("gatewayservice", "%1 wants a whole number from %2 to %3, not '%4'")
                .arg(arg(name))
                .arg(low)
                .arg(high)
                .arg(arg(text))));
    return value;
}

// A serial device server, "tcp://HOST:PORT": its RTU line over a TCP connection.
void checkDeviceServer(const std::string& device) {
    const std::string address = device.substr(6);
    const wire::HostPort hp = wire::splitHostPort(address);
    if (hp.fault != wire::HostPort::Fault::None || hp.host.empty() ||
        address.find(':') == std::string::npos || !wire::parseTcpPort(hp.port) ||
        wire::parseTcpPort(hp.port).value == 0)
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice",
                                             "--device wants tcp://HOST:PORT for a device server (an IPv6 "
                                             "address in brackets, a port from 1 to 65535), not '%1'")
                     .arg(arg(device))));
}

void parseListen(const std::string& text, Options& o) {
    const wire::HostPort hp = wire::splitHostPort(text);
    // An unbracketed IPv6 address gets its own hint before the general message.
    if (hp.fault == wire::HostPort::Fault::V6WithoutBrackets)
        throw UsageError(utf8(QCoreApplication::translate(
            "gatewayservice", "--listen: write an IPv6 address in brackets: [::1]:1502")));
    if (hp.fault != wire::HostPort::Fault::None || hp.host.empty() || text.find(':') == std::string::npos)
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice", "--listen wants ADDRESS:PORT, not '%1'")
                     .arg(arg(text))));
    // Unlike --device, port 0 is accepted here.
    if (!wire::parseTcpPort(hp.port))
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice",
                                             "--listen: the port is a whole number from 0 to 65535, not '%1'")
                     .arg(arg(std::string(hp.port)))));
    o.listenHost = std::string(hp.host);
    o.listenPort = std::string(hp.port);
}

// --allow: address ranges, read as the component reads "AllowedClients"; a text with no
// address in it would admit everyone, so it is refused as a bad command line.
std::string parseAllow(const std::string& text) {
    const wire::AddressRanges ranges = wire::parseAddressRanges(text);
    switch (ranges.fault) {
        case wire::AddressRanges::Fault::None:
            // Fault None with an empty list falls through to the NoAddress message; otherwise the
            // text is returned as written, not as the parsed ranges.
            if (!ranges.ranges.empty()) return text;
            [[fallthrough]];
        case wire::AddressRanges::Fault::NoAddress:
            throw UsageError(utf8(QCoreApplication::translate(
                "gatewayservice", "--allow needs address ranges, e.g. 127.0.0.1/32")));
        case wire::AddressRanges::Fault::NotARange:
            throw UsageError(
                utf8(QCoreApplication::translate(
                         "gatewayservice",
                         "--allow: '%1' is neither an address nor an address/prefix length, e.g. 10.1.0.0/16")
                         .arg(arg(ranges.entry))));
        // BadPrefix breaks out to the throw after the switch, which names the entry and the
        // largest prefix length.
        case wire::AddressRanges::Fault::BadPrefix:
            break;
    }
    throw UsageError(
        utf8(QCoreApplication::translate("gatewayservice",
                                         "--allow: in '%1' the prefix length is a whole number from 0 to %2, "
                                         "without a leading zero")
                 .arg(arg(ranges.entry))
                 .arg(ranges.maxPrefix)));
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    // Arguments are read left to right, and a later option overwrites an earlier one of the same
    // name.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], inlineValue;
        bool hasInline = false;
        // Only long options are split at '=': "--baud=19200" gives name "--baud" and value
        // "19200", while "-v=1" stays whole and is an unknown option.
        if (name.starts_with("--")) {
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
                hasInline = true;
            }
        }
        // value() returns the inline value, or else consumes the next argument by advancing i, so
        // the loop's own ++i then moves past it. The next argument is taken whatever it is:
        // "--device --baud" makes "--baud" the path.
        const auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "%1 needs a value").arg(arg(name))));
            return args[++i];
        };
        // flag() refuses an inline value for options that take none, as in "--read-only=yes".
        const auto flag = [&] {
            if (hasInline)
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "%1 takes no value").arg(arg(name))));
        };
        // --help and --version return at once, ignoring any later arguments and skipping the
        // serial-line checks after the loop, so "--help" alone is accepted.
        if (name == "-h" || name == "--help") {
            o.help = true;
            return o;
        } else if (name == "--version") {
            o.version = true;
            return o;
        } else if (name == "--listen") {
            parseListen(value(), o);
        } else if (name == "--com") {
            o.com = number(name, value(), 1, 255);
        } else if (name == "--device") {
            o.device = value();
            // An empty path, as from "--device=", is refused here, so an empty device after the
            // loop means --device was not given.
            if (o.device.empty())
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "--device needs a path")));
            if (o.device.starts_with("tcp://")) checkDeviceServer(o.device);
        } else if (name == "--baud") {
            o.baud = number(name, value(), 50, 4000000);
        } else if (name == "--parity") {
            const std::string p = value();
            // Only the single capital letters are accepted, so "n" or "None" fail.
            if (p != "N" && p != "E" && p != "O")
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "--parity is N, E or O, not '%1'")
                             .arg(arg(p))));
            o.parity = p[0];
        } else if (name == "--data") {
            o.dataBits = number(name, value(), 5, 8);
        } else if (name == "--stop") {
            o.stopBits = number(name, value(), 1, 2);
        } else if (name == "--timeout") {
            o.timeoutMs = number(name, value(), 1, 60000);
        } else if (name == "--retries") {
            o.retries = number(name, value(), 0, 100);
        } else if (name == "--silent") {
            o.silentMs = number(name, value(), 0, 60000);
        } else if (name == "--clients") {
            o.clients = number(name, value(), 1, static_cast<int>(wire::kMaxTcpClients));
        } else if (name == "--allow") {
            o.allow = parseAllow(value());
        } else if (name == "--read-only") {
            flag();
            o.readOnly = true;
        } else if (name == "--stats") {
            o.statsMinutes = number(name, value(), 0, 10080);
        } else if (name == "-v" || name == "--verbose") {
            flag();
            o.verbose = true;
        } else {
            // args[i] is the argument as written, value included, since i has not moved:
            // "--bogus=1" is named whole.
            throw UsageError(
                utf8(QCoreApplication::translate("gatewayservice", "unknown option '%1'").arg(arg(args[i]))));
        }
    }
    // number() gives --com at least 1, so a com of 0 here means --com was absent; together the two
    // tests require exactly one of --com and --device.
    if (o.com != 0 && !o.device.empty())
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice", "give either --com or --device, not both")));
    if (o.com == 0 && o.device.empty())
        throw UsageError(utf8(
            QCoreApplication::translate("gatewayservice", "give the serial line: --com N or --device PATH")));
    return o;
}

// The help is a single translatable raw string, so a translation replaces it whole.
std::string usageText() {
    //: The whole of --help: option names, their values' names (N, PATH, BPS, MS...), the
    //: environment variable and the exceptions' codes stay as they are.
    return utf8(QCoreApplication::translate(
        "gatewayservice",
        R"(modbuskrv-gateway: a Modbus TCP-to-RTU gateway to a KRV station's controller on a serial line.

Usage: modbuskrv-gateway (--com N | --device PATH) [options]

Each Modbus TCP request becomes one RTU transaction on the line, with the unit
identifier as the slave address, and its reply goes back to the client.

The serial line (exactly one):
  --com N            the port number N, as the window's "COM" box names it
                     (MODBUSSRV_COM<N>, ports.conf, else /dev/ttyS<N-1>)   e.g. --com 1
  --device PATH      the device itself                     e.g. --device /dev/ttyUSB0
  --device tcp://HOST:PORT   a serial device server that passes the raw RTU bytes of
                     its port over TCP (an IPv6 address in brackets); the line is timed
                     by --baud as on a serial device      e.g. --device tcp://10.1.1.20:4001
  --baud BPS         bits per second (default 9600)        e.g. --baud 19200
  --parity N|E|O     none, even or odd (default E)         e.g. --parity N
  --data BITS        data bits, 5 to 8 (default 8)         e.g. --data 8
  --stop BITS        stop bits, 1 or 2 (default 1)         e.g. --stop 2
  --timeout MS       the slave's time to answer one attempt (default 1000)   e.g. --timeout 500
  --retries N        further attempts after a time-out or a damaged reply (default 3)
                                                           e.g. --retries 0
  --silent MS        silence kept on the line before each request (default 20)
                                                           e.g. --silent 5

The clients:
  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:1502); an IPv6 address in
                     brackets; 0.0.0.0 or [::] for every address; a port below 1024
                     needs CAP_NET_BIND_SERVICE      e.g. --listen [::1]:1502, --listen 0.0.0.0:502
  --clients N        clients served at once, 1 to 32 (default 32); with every place taken
                     an idle client gives its place to a newcomer   e.g. --clients 4
  --allow RANGES     only clients from these address ranges, comma-separated; others are
                     closed at once, with a log line       e.g. --allow 127.0.0.1/32,10.1.0.0/16,::1
  --read-only        every function but a read is answered with exception 0x01 (illegal
                     function) and nothing is sent on the line

Other:
  -v, --verbose      log every frame on the line
  --stats MINUTES    log the line's counters per origin every MINUTES (default 60; 0 never),
                     and on SIGUSR1                        e.g. --stats 10
  -h, --help         this text
      --version      the version

While the serial device is missing or gone (a USB adapter unplugged, a device server
that refuses or drops the connection, or does not take it within --timeout), clients get
exception 0x0A (gateway path unavailable) at once, and the device is opened again by
itself, every 0.5 s at first, then less often, up to every 5 s. A slave that does not
answer gives exception 0x0B (gateway target device failed to respond).

A client's request must be whole 2 s after its first byte, else the client is closed;
a client with a request begun and not whole counts as idle, and gives its place first.
A request that does not fit its function's layout in the Modbus standard (a read of 0
or of 126 registers) is answered with exception 0x03 (illegal data value) at once, and
nothing is sent on the line. A client that vanished is closed after 30 s of silence.

Log: one line an event on standard error, with a time stamp; under systemd (JOURNAL_STREAM
set) without one and with a syslog priority instead. SIGTERM or SIGINT ends it cleanly.

Exit status: 0 after SIGTERM or SIGINT, 1 when the port or the device cannot be opened
(a device missing at start is waited for), 2 for a bad command line.

Example: modbuskrv-gateway --device /dev/ttyUSB0 --listen 0.0.0.0:502 --allow 10.1.0.0/16 --read-only
)"));
}

std::string versionText() {
    // KRV_VERSION must be a string literal, since it is joined to the name at compile time.
    return "modbuskrv-gateway " KRV_VERSION "\n";
}

std::string usageErrorText(const UsageError& error) {
    // Produces two lines: the program name with the error's text, then the translated hint
    // pointing to --help.
    return "modbuskrv-gateway: " + std::string(error.what()) + "\n" +
           utf8(QCoreApplication::translate("gatewayservice", "Try 'modbuskrv-gateway --help'.")) + "\n";
}

}  // namespace gatewayservice
