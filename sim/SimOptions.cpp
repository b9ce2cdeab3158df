/*
 * Turns the krv-sim command line into one Options value and holds the help text shown to the user.
 * parseOptions builds a table of option rows whose handlers write straight into that Options and
 * into a clockGiven flag, then hands the table to cli::scan. Afterwards it checks what only the
 * whole line can decide: that a transport was given, that parity is N where the transport carries
 * none, and the clock default. parseNumber is the one numeric gate, so every out-of-range value is
 * reported in the same words, and parseFault and faultText convert a fault to and from its text
 * form.
 */
#include "SimOptions.h"

#include <charconv>
#include <optional>

#include "cli/Scanner.h"
#include "wire/Tcp.h"

namespace krvsim {

// Ties the "32 masters" in helpText to the TCP client limit: changing the limit stops the build
// until the help text is changed with it.
static_assert(wire::kMaxTcpClients == 32, "the help text names 32 masters");

// Uses std::from_chars and refuses the text unless it is non-empty, consumed to its last
// character, fits long long and lies in [low, high]; a leading '+' is refused as well. Example:
// "12x" stops the parse at 'x', so ptr != end and it throws; "-3" parses but fails any low of 0.
// The empty test comes first in the condition, so text[0] is never read on empty input.
long long parseNumber(std::string_view text, long long low, long long high, std::string_view what) {
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ptr != end || ec != std::errc() || v < low || v > high || text[0] == '+')
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + std::string(text) + "'");
    return v;
}

Fault parseFault(std::string_view text) {
    Fault f;
    // The text after the '=' of a prefixed fault; "exception=" with nothing after it yields an
    // empty view, which parseNumber refuses.
    const auto valueOf = [&](std::string_view prefix) { return text.substr(prefix.size()); };
    if (text == "none") {
        f.kind = Fault::Kind::None;
    } else if (text == "silent") {
        f.kind = Fault::Kind::Silent;
    } else if (text == "bad-crc") {
        f.kind = Fault::Kind::BadCrc;
    } else if (text == "short") {
        f.kind = Fault::Kind::Short;
    } else if (text.starts_with("exception=")) {
        f.kind = Fault::Kind::Exception;
        // Codes 1 to 255 fit the single byte of a Modbus exception code; 0 is refused.
        f.value = static_cast<int>(parseNumber(valueOf("exception="), 1, 255, "the exception code"));
    } else if (text.starts_with("slow=")) {
        f.kind = Fault::Kind::Slow;
        // The delay is bounded at 60000 ms, one minute; 0 is accepted.
        f.value = static_cast<int>(parseNumber(valueOf("slow="), 0, 60000, "the delay in milliseconds"));
    } else {
        // Any other text lands here, including a known name with trailing characters such as
        // "silent2" or "bad-crc ".
        throw UsageError("unknown fault '" + std::string(text) +
                         "' (none, silent, exception=N, bad-crc, slow=MS, short)");
    }
    return f;
}

// Inverse of parseFault: for any Fault whose value lies in the ranges parseFault accepts,
// parseFault(faultText(f)) == f. The value is printed only for the two kinds that carry one.
std::string faultText(const Fault& f) {
    switch (f.kind) {
        case Fault::Kind::None:
            return "none";
        case Fault::Kind::Silent:
            return "silent";
        case Fault::Kind::Exception:
            return "exception=" + std::to_string(f.value);
        case Fault::Kind::BadCrc:
            return "bad-crc";
        case Fault::Kind::Slow:
            return "slow=" + std::to_string(f.value);
        case Fault::Kind::Short:
            return "short";
    }
    // Reached only for a kind value outside the enumerators, which the switch does not cover.
    return "none";
}

namespace {

// "HOST:PORT", "[V6]:PORT", ":PORT" or "PORT"; the host defaults to the loopback address.
void parseTcp(std::string_view text, Options& o, const std::string& option) {
    // splitHostPort only separates the text; its fault tells malformed brackets apart from a bare
    // IPv6 address such as ::1:1502, whose many colons leave the port unclear.
    const wire::HostPort hp = wire::splitHostPort(text);
    switch (hp.fault) {
        case wire::HostPort::Fault::None:
            break;
        case wire::HostPort::Fault::BadBrackets:
            throw UsageError(option + " wants [ADDRESS]:PORT, not '" + std::string(text) + "'");
        case wire::HostPort::Fault::V6WithoutBrackets:
            throw UsageError(option + ": write an IPv6 address in brackets: [::1]:1502");
    }
    // Kept as text: it is checked here and then stored in Options::port as the digits given, not
    // as a number.
    const std::string port(hp.port);
    switch (wire::parseTcpPort(port).fault) {
        case wire::TcpPort::Fault::None:
            break;
        case wire::TcpPort::Fault::NotDigits:
            throw UsageError(option + ": the port must be digits, not '" + port + "'");
        case wire::TcpPort::Fault::OutOfRange:
            // Unlike the other messages this one does not name the option, so --tcp and --rtu-tcp
            // report it in the same words.
            throw UsageError("the TCP port must be a whole number from 0 to 65535, not '" + port + "'");
    }
    if (!hp.host.empty()) o.host = std::string(hp.host);
    o.port = port;
}

// The options: one row each, name, value name and what takes the value.
std::vector<cli::Option> optionTable(Options& o, bool& clockGiven) {
    // The handlers capture o, st and clockGiven by reference, so the returned table is usable only
    // while those live; parseOptions keeps all of them in its own frame for the whole scan.
    StationConfig& st = o.station;
    // Called first in every transport handler, so a second transport option throws before its
    // value is parsed; e.g. "--tcp 1502 --rtu /dev/ttyS0" fails at --rtu.
    const auto transport = [&o](Options::Transport t) {
        if (o.transport != Options::Transport::None)
            throw UsageError("give only one of --tcp, --rtu, --pty and --rtu-tcp");
        o.transport = t;
    };
    // Builds a handler that parses its value into an int target; every pair of bounds passed to it
    // lies within int, so the cast cannot truncate.
    const auto integer = [](const char* name, int& target, long long low, long long high) {
        return [name, &target, low, high](const std::string& v) {
            target = static_cast<int>(parseNumber(v, low, high, name));
        };
    };
    // The value string handed to a flag handler is ignored; the flag is only set to true.
    const auto flag = [](bool& target) { return [&target](const std::string&) { target = true; }; };
    return {
        {"--help", "-h", "", flag(o.help), true},
        {"--version", "", "", flag(o.version), true},
        {"--tcp", "", "[HOST:]PORT",
         [&o, transport](const std::string& v) {
             transport(Options::Transport::Tcp);
             parseTcp(v, o, "--tcp");
         }},
        {"--rtu-tcp", "", "[HOST:]PORT",
         [&o, transport](const std::string& v) {
             transport(Options::Transport::RtuTcp);
             parseTcp(v, o, "--rtu-tcp");
         }},
        {"--rtu", "", "DEVICE",
         [&o, transport](const std::string& v) {
             transport(Options::Transport::Rtu);
             o.device = v;
             // Checked after the assignment, so an empty device string is refused even though the
             // option was given a value.
             if (o.device.empty()) throw UsageError("--rtu needs a device");
         }},
        {"--pty", "", "PATH",
         [&o, transport](const std::string& v) {
             transport(Options::Transport::Pty);
             o.link = v;
             if (o.link.empty()) throw UsageError("--pty needs a path for its link");
         }},
        {"--baud", "", "N", integer("--baud", o.baud, 50, 4000000)},
        {"--parity", "", "N|E|O",
         [&o](const std::string& p) {
             // Accepts upper- and lower-case letters and the full words; the stored value is only
             // ever 'N', 'E' or 'O'.
             if (p == "N" || p == "n" || p == "none")
                 o.parity = 'N';
             else if (p == "E" || p == "e" || p == "even")
                 o.parity = 'E';
             else if (p == "O" || p == "o" || p == "odd")
                 o.parity = 'O';
             else
                 throw UsageError("--parity is N, E or O, not '" + p + "'");
             // Recorded so parseOptions can tell an explicit --parity E from the default E when
             // the transport allows only N.
             o.parityGiven = true;
         }},
        {"--data", "", "N", integer("--data", o.dataBits, 5, 8)},
        {"--stop", "", "N", integer("--stop", o.stopBits, 1, 2)},
        {"--slave", "", "N", integer("--slave", o.slave, 1, 247)},
        {"--fault", "", "F", [&o](const std::string& v) { o.fault = parseFault(v); }},
        {"--control", "", "PATH",
         [&o](const std::string& v) {
             o.control = v;
             if (o.control.empty()) throw UsageError("--control needs a path");
         }},
        {"--seed", "", "N",
         [&o, &st](const std::string& v) {
             // The range is that of a 32-bit unsigned number. 0 is accepted, and Station replaces
             // a zero seed with a fixed nonzero state.
             st.seed = static_cast<std::uint64_t>(parseNumber(v, 0, 4294967295LL, "--seed"));
             // Lets a caller tell a seed taken from the command line from the StationConfig
             // default.
             o.seedGiven = true;
         }},
        {"--freeze", "", "", flag(st.freeze)},
        {"--volume", "", "S",
         [&st](const std::string& v) {
             // Takes the full 32-bit range, which Station::setVolume later splits into registers
             // 101 and 102.
             st.volume = static_cast<std::uint32_t>(parseNumber(v, 0, 4294967295LL, "--volume"));
         }},
        {"--rate", "", "N", integer("--rate", st.rate, 0, 65535)},
        {"--time", "", "MIN",
         [&st, &clockGiven](const std::string& v) {
             // Minutes 0 to 1439: a clock minute never reaches 1440, although --hours allows it.
             // clockGiven stops parseOptions from replacing the value afterwards.
             st.clock = static_cast<int>(parseNumber(v, 0, 1439, "--time"));
             clockGiven = true;
         }},
        {"--hours", "", "OPEN-CLOSE",
         [&st](const std::string& h) {
             // Splits at the first '-', so "360-1320" gives opening 360 and closing 1320. "360-"
             // or "-1320" leaves an empty side, which parseNumber refuses, and "1-2-3" makes the
             // closing side "2-3", refused because it is not whole.
             const auto dash = h.find('-');
             if (dash == std::string::npos)
                 throw UsageError("--hours wants OPEN-CLOSE in minutes, e.g. 360-1320");
             st.opening = static_cast<int>(
                 parseNumber(std::string_view(h).substr(0, dash), 0, 1440, "the opening time"));
             // Both ends allow 1440, so 0-1440 covers the whole day in Station::open, and a
             // closing below the opening means open over midnight there.
             st.closing = static_cast<int>(
                 parseNumber(std::string_view(h).substr(dash + 1), 0, 1440, "the closing time"));
         }},
        {"--errors", "", "N", integer("--errors", st.errors, 0, 65535)},
        {"--station", "", "N", integer("--station", st.stationNumber, 0, 65535)},
        {"--verbose", "-v", "", flag(o.verbose)},
    };
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    StationConfig& st = o.station;
    bool clockGiven = false;
    // cli::scan runs the handlers as it meets the options, so a bad value throws from inside the
    // scan with the handler's own message.
    const std::vector<cli::Option> table = optionTable(o, clockGiven);
    // A returned fault covers the shape of the arguments themselves: a missing value, a value
    // where none is taken, or an unknown argument.
    if (const std::optional<cli::Fault> fault = cli::scan(args, table)) {
        switch (fault->kind) {
            case cli::Fault::Kind::NeedsValue:
                throw UsageError(fault->what + " needs a value");
            case cli::Fault::Kind::TakesNoValue:
                throw UsageError(fault->what + " takes no value");
            case cli::Fault::Kind::Unknown:
                throw UsageError("unknown argument '" + fault->what + "' (see --help)");
        }
    }
    // Help and version return before the transport check, so "krv-sim --help" works without a
    // transport; options already parsed are kept but left unchecked.
    if (o.help || o.version) return o;
    if (o.transport == Options::Transport::None)
        throw UsageError("give one of --tcp, --rtu, --pty and --rtu-tcp");
    // A pseudo-terminal carries no parity bits: an explicit E or O is an error, while the default
    // E is replaced silently.
    if (o.transport == Options::Transport::Pty) {
        if (o.parityGiven && o.parity != 'N')
            throw UsageError(
                "a pseudo-terminal carries no parity bits: leave --parity out or give --parity N");
        o.parity = 'N';
    }
    // Same rule as for --pty, with a message that names the TCP connection.
    if (o.transport == Options::Transport::RtuTcp) {
        if (o.parityGiven && o.parity != 'N')
            throw UsageError(
                "a TCP connection carries no parity bits: leave --parity out or give --parity N");
        o.parity = 'N';
    }
    if (!clockGiven) st.clock = -1;  // the caller takes the local time of day
    return o;
}

// The ranges stated here match the bounds in optionTable and parseFault (data 5 to 8, stop 1 or 2,
// slave 1 to 247, exception 1 to 255, slow 0 to 60000, the time and hours in minutes). The serial
// defaults match the Options initializers (9600, E, 8, 1, slave 1), so a change to either side
// needs the other.
std::string helpText() {
    return R"(krv-sim: a simulated controller of a septage receiving station (KRV), a Modbus slave.

Usage: krv-sim (--tcp [HOST:]PORT | --rtu DEVICE | --pty PATH | --rtu-tcp [HOST:]PORT) [options]

Transport (exactly one):
  --tcp [HOST:]PORT   Modbus TCP server; HOST defaults to 127.0.0.1 (IPv6 as [::1]:PORT); port 0
                      takes a free port. Serves up to 32 masters at once. Answers unit identifier
                      --slave and 255; other units get no answer, as on a serial line.
  --rtu DEVICE        Modbus RTU on a serial device, 9600 baud, 8 data bits, even parity, 1 stop bit
                      unless set below. The device is locked while open. A device under /dev/pts
                      is opened without parity (a pseudo-terminal carries none).
  --pty PATH          Modbus RTU on a new pseudo-terminal: PATH becomes a symbolic link to the side
                      a master opens (MODBUSSRV_COM1=PATH lets the window open it as COM 1); an old
                      link at PATH is replaced, anything else there is refused. The link is removed
                      on exit. The simulator keeps that side open itself, so a master may close and
                      reopen it at will. Set to --baud, 8 data bits, no parity.
  --rtu-tcp [HOST:]PORT
                      Modbus RTU over a TCP listener, as a serial device server passes its line on:
                      the RTU frames with their CRC as raw bytes (HOST and port 0 as for --tcp).
                      One master at a time: one that connects takes the place of the one before.
                      An answer leaves as a device server's wire at --baud allows: after the
                      request's time on the wire, 3.5 characters of silence and its own time.
                      A master maps a COM port to it: MODBUSSRV_COM5=tcp://127.0.0.1:PORT.
Serial settings:
  --baud N            bits per second (default 9600)
  --parity N|E|O      parity for --rtu (default E); --pty and --rtu-tcp take only N
  --data N            data bits, 5 to 8 (default 8)
  --stop N            stop bits, 1 or 2 (default 1)
Slave:
  --slave N           slave address 1 to 247 (default 1); on RTU, address 0 (broadcast) writes
                      are carried out without an answer
  --fault F           fault at start (default none); the control channel switches it:
                        none          answers as a controller does
                        silent        never answers (the master times out)
                        exception=N   answers every request with exception code N (1 to 255)
                        bad-crc       answers with a damaged CRC (RTU); over TCP, where there is
                                      no CRC, with a damaged transaction identifier
                        slow=MS       answers MS milliseconds late (0 to 60000), still serving
                                      others meanwhile
                        short         answers a read with fewer values than asked: one register
                                      fewer, or 8 coils or inputs fewer (a read of one register
                                      or of up to 8 coils gets none); writes as usual
                      Writes are carried out under bad-crc and slow, not under silent or exception.
  --control PATH      a FIFO (created if absent, removed on exit if created) taking one command a
                      line; each command is carried out before any request that arrives after it
                      was written, and acknowledged on standard output as "krv-sim: control: ...":
                        fault F             switch the fault (F as above)
                        freeze on|off       hold the process still, or let it run
                        stamp on|off        input register 109 reads as the clock's tenths of a
                                            second within its hour when a request is answered
                        step [N]            run N seconds of the process at once (default 1), also
                                            while frozen
                        set hr|ir|di ADDR V set a holding register, input register or discrete
                                            input (derived values, coils and the status refuse)
                        volume S            set the volume pair 101/102 to S (0 to 4294967295)
Process:
  --freeze            hold the process still: nothing moves by itself; writes of the limits, the
                      status that follows them, and control commands still act
  --seed N            seed of the drift of the measured values and of the deliveries (default
                      from the clock, printed at start); the same seed gives the same station
  --volume S          composed volume at start, in 0.1 l: register 101 = S mod 65536,
                      102 = S div 65536 (default 0)
  --rate N            0.1 l counted per second while a delivery flows (default 400: 40 l/s, so the
                      low word 101 carries into 102 after 164 s of a delivery)
  --time MIN          the controller's clock at start, minutes after 00:00 (default: local time)
  --hours OPEN-CLOSE  opening and closing times in minutes after 00:00 (default 0-1440: always
                      open; CLOSE below OPEN means open over midnight)
  --errors N          error bits at start (default 0)
  --station N         station number, register 411 (default 7)
  -v, --verbose       log every request on standard error
  -h, --help          this text
      --version       the version

Register map (protocol addresses), with the values at start:
 Holding registers (function 3; the master may write only 404 to 407, functions 6 and 16; other
 writes get exception 2, coil writes exception 1):
  400 supplier 12            401 unused 0               402 opening time --hours (0)
  403 closing time --hours (1440)                       404 lower pH limit 60 (0.1 pH)
  405 upper pH limit 90      406 upper conductance limit 300   407 upper temperature limit 350
  408 sample request 0 (1 requested, 0 not)             409 sample number 0
  410 pallet number 1        411 station number --station (7)  412 quota 40
  413 delivery number 1      414 unused 0               415 discharge initiated 1 (1 yes, 2 no)
  416 current time, minutes after 00:00 (--time)
 Input registers (function 4):
  100 status 1               101 volume low word (LSR)  102 volume high word (MSR)
  103 pH 72 (0.1)            104 conductance 120 (0.1)  105 temperature 150 (0.1 degrees C)
  106 sample: place on the pallet of the last sample, 0  107 sample status 0
  108 error bits --errors (0)  109 volume of the last finished delivery in l, 0
  The window shows the volume as S = L + 65536 * M of 101 (L) and 102 (M), divided by 10 and
  rounded half to even: litres.
 Coils (function 1), on during a flowing delivery unless said otherwise:
  0 screw 1   1 blowing (end of flushing) 0   2 sampling 0   3 delay (flushing) 0
  4 flushing 1 (flushing) 0   5 gate valve 1: 1   6 UPS control (error bit 0) 0   7 busy 1
  8 gate valve 2 (flushing) 0   9 press flushing (flushing) 0   10 press 1   11 flap 1
  12 trigger for PWE/PSK (first 2 s of a delivery) 0   13, 14 unused 0   15 alarm 0
 Discrete inputs (function 2):
  0 W1 UAP ready 1 (0 with error bit 6)   1 W2 UPS 0 (1 with error bit 0)
  2 W3 lets the discharge finish 0 (settable: no new delivery starts)
  3 W4 press end switch 0 (1 while the press stands)   4 W5 screw feedback 1
  5 W6 PSK/PWE feedback 1   6 W7 interrupts the discharge 0 (settable: status 6)
  7 W8 reserved 0 (settable)

The process, once a second: it starts in a delivery of 9600 l (status 1), counting the volume up
by --rate; a third of the way it takes a sample (408 = 1, 107 = 1, coil 2, for 8 s), then
409 + 1 and 106 = its place; with 8 samples the pallet is full (107 = 2) until the next delivery,
which brings pallet 410 + 1. At the end 12 s of flushing (status 3), then 109 = the litres, 415 = 2,
and waiting (status 0) for 15 to 40 s, until the next delivery (6000 to 12000 l, volume from 0,
413 + 1, a new supplier, 412 - 1). pH, conductance and temperature drift. The status, first
that applies: 1000 with error bit 0 (no power), 7 with error bit 5 (SWP/ESP), 6 with input W7,
4 while waiting outside the opening hours, 2 while a value is past its limit (pH below 404 or
above 405, conductance above 406, temperature above 407; the gate closes and the volume stops),
else 0, 1 or 3 by the phase. The alarm coil is on with status 2, 6, 7 or 1000 or error bits 5,
6, 7, 11 or 12.

Standard output: "krv-sim: ..." lines: the seed, where it listens ("on tcp HOST:PORT",
"on pty /dev/pts/N, link PATH", "on rtu DEVICE", "on rtu-tcp HOST:PORT"), then "krv-sim: ready".
Exit status: 0 after SIGINT, SIGTERM or SIGHUP (the link and a created FIFO removed), 2 for a bad
command line, 1 when the device, port or link cannot be used or is lost.
)";
}

}  // namespace krvsim
