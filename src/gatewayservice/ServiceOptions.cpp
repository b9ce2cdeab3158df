/*
 * Turns the gateway's command line into an Options value and writes its help, version and error
 * texts. One table of rows, built around a single Options object, ties each option's scanner entry
 * to a setter that checks the value and stores it in that object. parseOptions passes the rows to
 * cli::scan, turns scan faults into UsageError, then requires exactly one serial line unless
 * --help or --version was given. usageText and optionNames build the same table over a throwaway
 * Options, so the help, the name list and the parser always agree.
 */
#include "ServiceOptions.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "Text.h"
#include "cli/Scanner.h"
#include "wire/AddressRanges.h"
#include "wire/Tcp.h"

namespace gatewayservice {

namespace {

// A whole decimal number within [low, high].
int number(const std::string& name, const std::string& text, int low, int high) {
    // from_chars accepts a leading '-' for int, so signs are refused explicitly below rather than
    // left to the range check.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // The empty test comes first so text[0] is never read on an empty string. Leading blanks fail
    // because from_chars does not skip them, trailing junk fails through at != end, and a value
    // too large for int fails through ec. Example: --data 9 parses to 9, which is above high 8, so
    // the message says "from 5 to 8".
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
    // An unbracketed IPv6 address gets its own hint before the generic message, since "::1:1502"
    // cannot be split unambiguously.
    if (hp.fault == wire::HostPort::Fault::V6WithoutBrackets)
        throw UsageError(utf8(QCoreApplication::translate(
            "gatewayservice", "--listen: write an IPv6 address in brackets: [::1]:1502")));
    if (hp.fault != wire::HostPort::Fault::None || hp.host.empty() || text.find(':') == std::string::npos)
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice", "--listen wants ADDRESS:PORT, not '%1'")
                     .arg(arg(text))));
    // Unlike checkDeviceServer, port 0 passes, matching the help's "0 to 65535".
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
    // The ranges are parsed only to validate them; the text itself is returned, so the component
    // parses it again.
    const wire::AddressRanges ranges = wire::parseAddressRanges(text);
    switch (ranges.fault) {
        case wire::AddressRanges::Fault::None:
            // A text that parses without fault but yields no range falls through to the same
            // message as NoAddress.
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
        case wire::AddressRanges::Fault::BadPrefix:
            break;
    }
    // maxPrefix is reported by the parser for the entry's address family, so an IPv4 and an IPv6
    // entry get different upper bounds in the message.
    throw UsageError(
        utf8(QCoreApplication::translate("gatewayservice",
                                         "--allow: in '%1' the prefix length is a whole number from 0 to %2, "
                                         "without a leading zero")
                 .arg(arg(ranges.entry))
                 .arg(ranges.maxPrefix)));
}

// One row a command-line option: the scanner's part (name, value name, what takes the
// value), the section of --help it is listed in, and its help text, translated on its own.
// A value's range is checked where it is taken, by number().
struct Row {
    // Decides under which heading of --help usageText lists the row, and its place in the alias
    // alignment.
    enum class Section { Line, Clients, Other };
    Section section;
    // A row whose option has no setter, like the second --device, only adds a help line.
    cli::Option option;
    // Marked with QT_TRANSLATE_NOOP and translated only when usageText prints it, so the catalog
    // holds one entry per row.
    const char* help;  // the right column of --help; a new line goes on under the column
};

// Every setter captures `o` by reference, so the returned rows must not outlive the Options they
// were built over; each caller keeps its own Options alive for that.
std::vector<Row> optionTable(Options& o) {
    using S = Row::Section;
    // Builds a setter that range-checks through number() and writes into the bound field; `name`
    // only feeds the error message.
    const auto integer = [](const char* name, int& target, int low, int high) {
        return [name, &target, low, high](const std::string& v) { target = number(name, v, low, high); };
    };
    // The value argument is ignored; the scanner decides that a flag takes none.
    const auto flag = [](bool& target) { return [&target](const std::string&) { target = true; }; };
    return {
        {S::Line,
         {"--com", "", "N", integer("--com", o.com, 1, 255)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "the port number N, as the window's \"COM\" box names it\n"
                           "(MODBUSSRV_COM<N>, ports.conf, else /dev/ttyS<N-1>)   e.g. --com 1")},
        {S::Line,
         {"--device", "", "PATH",
          [&o](const std::string& v) {
              // The path is stored before the empty test, but the throw ends parsing, so the
              // stored empty value is never used.
              o.device = v;
              if (o.device.empty())
                  throw UsageError(
                      utf8(QCoreApplication::translate("gatewayservice", "--device needs a path")));
              if (o.device.starts_with("tcp://")) checkDeviceServer(o.device);
          }},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "the device itself                     e.g. --device /dev/ttyUSB0")},
        {S::Line,
         {"--device", "", "tcp://HOST:PORT", nullptr},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "a serial device server that passes the raw RTU bytes of\n"
                           "its port over TCP (an IPv6 address in brackets); the line is timed\n"
                           "by --baud as on a serial device      e.g. --device tcp://10.1.1.20:4001")},
        {S::Line,
         {"--baud", "", "BPS", integer("--baud", o.baud, 50, 4000000)},
         QT_TRANSLATE_NOOP("gatewayservice", "bits per second (default 9600)        e.g. --baud 19200")},
        {S::Line,
         {"--parity", "", "N|E|O",
          [&o](const std::string& p) {
              // Exactly one uppercase letter is accepted; "n" or "even" is refused.
              if (p != "N" && p != "E" && p != "O")
                  throw UsageError(
                      utf8(QCoreApplication::translate("gatewayservice", "--parity is N, E or O, not '%1'")
                               .arg(arg(p))));
              // Safe because p is one of three one-character strings here.
              o.parity = p[0];
          }},
         QT_TRANSLATE_NOOP("gatewayservice", "none, even or odd (default E)         e.g. --parity N")},
        {S::Line,
         {"--data", "", "BITS", integer("--data", o.dataBits, 5, 8)},
         QT_TRANSLATE_NOOP("gatewayservice", "data bits, 5 to 8 (default 8)         e.g. --data 8")},
        {S::Line,
         {"--stop", "", "BITS", integer("--stop", o.stopBits, 1, 2)},
         QT_TRANSLATE_NOOP("gatewayservice", "stop bits, 1 or 2 (default 1)         e.g. --stop 2")},
        {S::Line,
         {"--timeout", "", "MS", integer("--timeout", o.timeoutMs, 1, 60000)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "the slave's time to answer one attempt (default 1000)   e.g. --timeout 500")},
        {S::Line,
         {"--retries", "", "N", integer("--retries", o.retries, 0, 100)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "further attempts after a time-out or a damaged reply (default 3)\n"
                           "                                      e.g. --retries 0")},
        {S::Line,
         {"--silent", "", "MS", integer("--silent", o.silentMs, 0, 60000)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "silence kept on the line before each request (default 20)\n"
                           "                                      e.g. --silent 5")},
        {S::Clients,
         {"--listen", "", "ADDRESS:PORT", [&o](const std::string& v) { parseListen(v, o); }},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "where to listen (default 127.0.0.1:1502); an IPv6 address in\n"
                           "brackets; 0.0.0.0 or [::] for every address; a port below 1024\n"
                           "needs CAP_NET_BIND_SERVICE      e.g. --listen [::1]:1502, --listen 0.0.0.0:502")},
        {S::Clients,
         {"--clients", "", "N", integer("--clients", o.clients, 1, static_cast<int>(wire::kMaxTcpClients))},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "clients served at once, 1 to 32 (default 32); with every place taken\n"
                           "an idle client gives its place to a newcomer   e.g. --clients 4")},
        {S::Clients,
         {"--allow", "", "RANGES", [&o](const std::string& v) { o.allow = parseAllow(v); }},
         QT_TRANSLATE_NOOP(
             "gatewayservice",
             "only clients from these address ranges, comma-separated; others are\n"
             "closed at once, with a log line       e.g. --allow 127.0.0.1/32,10.1.0.0/16,::1")},
        {S::Clients,
         {"--read-only", "", "", flag(o.readOnly)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "every function but a read is answered with exception 0x01 (illegal\n"
                           "function) and nothing is sent on the line")},
        {S::Other,
         {"--verbose", "-v", "", flag(o.verbose)},
         QT_TRANSLATE_NOOP("gatewayservice", "log every frame on the line")},
        {S::Other,
         {"--stats", "", "MINUTES", integer("--stats", o.statsMinutes, 0, 10080)},
         QT_TRANSLATE_NOOP("gatewayservice",
                           "log the line's counters per origin every MINUTES (default 60; 0 never),\n"
                           "and on SIGUSR1                        e.g. --stats 10")},
        {S::Other,
         {"--help", "-h", "", flag(o.help), true},
         QT_TRANSLATE_NOOP("gatewayservice", "this text")},
        {S::Other,
         {"--version", "", "", flag(o.version), true},
         QT_TRANSLATE_NOOP("gatewayservice", "the version")},
    };
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    // Built over the local `o`, so the setters that cli::scan calls write straight into the
    // result.
    const std::vector<Row> table = optionTable(o);
    std::vector<cli::Option> options;
    // Every row's option is passed, including the help-only second --device row.
    for (const Row& row : table) options.push_back(row.option);
    // A setter's UsageError is not caught here; only the scanner's own faults are turned into
    // messages.
    if (const std::optional<cli::Fault> fault = cli::scan(args, options)) {
        const QString what = arg(fault->what);
        switch (fault->kind) {
            case cli::Fault::Kind::NeedsValue:
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "%1 needs a value").arg(what)));
            case cli::Fault::Kind::TakesNoValue:
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "%1 takes no value").arg(what)));
            case cli::Fault::Kind::Unknown:
                throw UsageError(
                    utf8(QCoreApplication::translate("gatewayservice", "unknown option '%1'").arg(what)));
        }
    }
    // Returned before the line checks, so "--help" alone is a valid command line.
    if (o.help || o.version) return o;
    // `com` stays 0 unless --com was given, because --com's range starts at 1.
    if (o.com != 0 && !o.device.empty())
        throw UsageError(
            utf8(QCoreApplication::translate("gatewayservice", "give either --com or --device, not both")));
    if (o.com == 0 && o.device.empty())
        throw UsageError(utf8(
            QCoreApplication::translate("gatewayservice", "give the serial line: --com N or --device PATH")));
    return o;
}

std::vector<std::string> optionNames() {
    Options o;
    std::vector<std::string> names;
    // Only rows with a setter are named, so "--device" appears once although two rows carry it.
    for (const Row& row : optionTable(o))
        if (row.option.take) names.emplace_back(row.option.name);
    return names;
}

std::string usageText() {
    // The help column begins at column 21; a longer name is followed by three blanks. In
    // a section with aliases ("-v, --verbose") the others line up behind them.
    constexpr std::size_t kColumn = 21;
    Options o;
    const std::vector<Row> table = optionTable(o);
    // Builds one section's lines. The first pass finds whether any row of that section has an
    // alias, which decides the indentation of every row in it.
    const auto section = [&](Row::Section which) {
        bool aliases = false;
        for (const Row& row : table) aliases = aliases || (row.section == which && !row.option.alias.empty());
        std::string text;
        for (const Row& row : table) {
            if (row.section != which) continue;
            std::string left = cli::usageName(row.option);
            // Four blanks after the two-character indent, the width of "-v, ", so "--stats" lines
            // up under "--verbose".
            if (aliases && row.option.alias.empty()) left.insert(2, "    ");
            // Pads to column 21. Example: a 12-character left part gets 9 blanks, while a
            // 25-character one gets 3 and pushes its help past the column.
            left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : std::string(3, ' ');
            std::string help = utf8(QCoreApplication::translate("gatewayservice", row.help));
            // After each newline, kColumn blanks are inserted so that continuation lines stay in
            // the help column. The next search starts inside those blanks and so finds the
            // following original newline.
            for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
                help.insert(at + 1, std::string(kColumn, ' '));
            text += left + help + "\n";
        }
        return text;
    };
    //: The head of --help. Option names, their values' names (N, PATH, BPS, MS...), the
    //: environment variable and the exceptions' codes stay as they are, in every part of it.
    return utf8(QCoreApplication::translate(
               "gatewayservice",
               R"(modbuskrv-gateway: a Modbus TCP-to-RTU gateway to a KRV station's controller on a serial line.

Usage: modbuskrv-gateway (--com N | --device PATH) [options]

Each Modbus TCP request becomes one RTU transaction on the line, with the unit
identifier as the slave address, and its reply goes back to the client.
)")) + "\n" +
           utf8(QCoreApplication::translate("gatewayservice", "The serial line (exactly one):")) + "\n" +
           section(Row::Section::Line) + "\n" +
           utf8(QCoreApplication::translate("gatewayservice", "The clients:")) + "\n" +
           section(Row::Section::Clients) + "\n" +
           utf8(QCoreApplication::translate("gatewayservice", "Other:")) + "\n" +
           section(Row::Section::Other) + "\n" +
           //: The tail of --help, after the options.
           utf8(QCoreApplication::translate(
               "gatewayservice",
               R"(While the serial device is missing or gone (a USB adapter unplugged, a device server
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
    // KRV_VERSION is joined to the literals at compile time, so it must be defined as a string
    // literal.
    return "modbuskrv-gateway " KRV_VERSION "\n";
}

std::string usageErrorText(const UsageError& error) {
    // The message is the UsageError text, already translated where it was thrown.
    return "modbuskrv-gateway: " + std::string(error.what()) + "\n" +
           utf8(QCoreApplication::translate("gatewayservice", "Try 'modbuskrv-gateway --help'.")) + "\n";
}

}  // namespace gatewayservice
