// modbuskrv-gateway's own units: the command line, the log's lines, and the lines it
// makes of the component's events and frames.
#include <gtest/gtest.h>

#include <cstdlib>

#include "automation/Variant.h"
#include "gatewayservice/Log.h"
#include "gatewayservice/Service.h"
#include "gatewayservice/ServiceOptions.h"

using namespace gatewayservice;
using automation::Variant;

namespace {

Options parse(std::vector<std::string> args) {
    return parseOptions(args);
}

// Yields the message of the UsageError thrown for these arguments, or an empty string when parsing
// succeeds, so each bad command line can be checked against its exact wording; any other exception
// type is not caught here and fails the test.
std::string usageErrorOf(std::vector<std::string> args) {
    try {
        parseOptions(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

// Only the serial line is required; with just --com 1 every other field must keep its default,
// e.g. listening on loopback port 1502 at 9600 baud, even parity, 8 data bits and 1 stop bit, with
// no allow list.
TEST(GatewayOptions, DefaultsAreTheWindowsStartSettings) {
    const Options o = parse({"--com", "1"});
    EXPECT_EQ(o.listenHost, "127.0.0.1");
    EXPECT_EQ(o.listenPort, "1502");
    EXPECT_EQ(o.com, 1);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.dataBits, 8);
    EXPECT_EQ(o.stopBits, 1);
    EXPECT_EQ(o.timeoutMs, 1000);
    EXPECT_EQ(o.retries, 3);
    EXPECT_EQ(o.silentMs, 20);
    EXPECT_EQ(o.clients, 32);
    EXPECT_EQ(o.allow, "");
    EXPECT_FALSE(o.readOnly);
    EXPECT_FALSE(o.verbose);
}

// Each option appears once, mixing the separate-value form with the --baud=19200 form, so both
// spellings must be accepted in one command line.
TEST(GatewayOptions, EveryOptionIsTaken) {
    const Options o = parse({"--device",
                             "/dev/ttyUSB0",
                             "--listen",
                             "[::1]:502",
                             "--baud=19200",
                             "--parity",
                             "N",
                             "--data",
                             "7",
                             "--stop",
                             "2",
                             "--timeout",
                             "250",
                             "--retries",
                             "0",
                             "--silent",
                             "0",
                             "--clients",
                             "4",
                             "--allow",
                             "10.0.0.0/8,::1",
                             "--read-only",
                             "-v"});
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    // With --device given and no --com, com is expected to stay 0.
    EXPECT_EQ(o.com, 0);
    // The brackets of an IPv6 listen address are stripped: "[::1]:502" yields host "::1" and port
    // "502".
    EXPECT_EQ(o.listenHost, "::1");
    EXPECT_EQ(o.listenPort, "502");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.dataBits, 7);
    EXPECT_EQ(o.stopBits, 2);
    EXPECT_EQ(o.timeoutMs, 250);
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.silentMs, 0);
    EXPECT_EQ(o.clients, 4);
    EXPECT_EQ(o.allow, "10.0.0.0/8,::1");
    // The allow list is kept as the text given, spaces around entries included, even though each
    // entry is checked when parsing.
    EXPECT_EQ(parse({"--com", "1", "--allow", "127.0.0.1/32,10.1.0.0/16,::1"}).allow,
              "127.0.0.1/32,10.1.0.0/16,::1");
    EXPECT_EQ(parse({"--com", "1", "--allow", " 0.0.0.0/0 , ::/0"}).allow, " 0.0.0.0/0 , ::/0");
    EXPECT_TRUE(o.readOnly);
    EXPECT_TRUE(o.verbose);
    // An IPv4 wildcard address splits at its single colon into host and port.
    EXPECT_EQ(parse({"--com", "3", "--listen", "0.0.0.0:1502"}).listenHost, "0.0.0.0");
}

TEST(GatewayOptions, HelpComesFirstAndExplainsEveryOptionWithAnExample) {
    // --help wins even over an unknown option that follows it, so asking for help never ends in a
    // usage error; -h alone also counts without a serial line.
    EXPECT_TRUE(parse({"--help", "--bogus"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    // Each option name and each example phrase must appear somewhere in the usage text; a failing
    // entry is named in the test message.
    const std::string usage = usageText();
    for (const char* option : {"--listen", "--com", "--device", "--baud", "--parity", "--data", "--stop",
                               "--timeout", "--retries", "--silent", "--clients", "--allow", "--read-only",
                               "-v", "e.g. --allow 127.0.0.1/32", "Example: modbuskrv-gateway"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The deadlines of a client, as the gateway is given them.
    EXPECT_NE(usage.find("A client's request must be whole 2 s after its first byte"), std::string::npos);
    // The 2 s stated in the usage text must agree with this constant, so changing kFrameTimeOutMs
    // means changing that sentence too.
    EXPECT_EQ(kFrameTimeOutMs, 2000);
    EXPECT_NE(usage.find("A client that vanished is closed after 30 s of silence."), std::string::npos);
}

// Numbers must be plain digits within range: "+1" and "1x" are refused like "0", and the message
// quotes the raw value, even when it is empty as for --silent; IPv6 listen addresses need
// brackets, and the allow list must hold at least one real entry.
TEST(GatewayOptions, BadCommandLinesSayWhatIsWrong) {
    // One command line and the exact text its UsageError must carry.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "give the serial line: --com N or --device PATH"},
        {{"--com", "1", "--device", "/dev/ttyS0"}, "give either --com or --device, not both"},
        {{"--com"}, "--com needs a value"},
        {{"--com", "0"}, "--com wants a whole number from 1 to 255, not '0'"},
        {{"--com", "+1"}, "--com wants a whole number from 1 to 255, not '+1'"},
        {{"--com", "1x"}, "--com wants a whole number from 1 to 255, not '1x'"},
        {{"--com", "1", "--baud", "fast"}, "--baud wants a whole number from 50 to 4000000, not 'fast'"},
        {{"--com", "1", "--parity", "even"}, "--parity is N, E or O, not 'even'"},
        {{"--com", "1", "--data", "9"}, "--data wants a whole number from 5 to 8, not '9'"},
        {{"--com", "1", "--stop", "3"}, "--stop wants a whole number from 1 to 2, not '3'"},
        {{"--com", "1", "--timeout", "0"}, "--timeout wants a whole number from 1 to 60000, not '0'"},
        {{"--com", "1", "--retries", "-1"}, "--retries wants a whole number from 0 to 100, not '-1'"},
        {{"--com", "1", "--silent", ""}, "--silent wants a whole number from 0 to 60000, not ''"},
        {{"--com", "1", "--clients", "33"}, "--clients wants a whole number from 1 to 32, not '33'"},
        {{"--com", "1", "--listen", "1502"}, "--listen wants ADDRESS:PORT, not '1502'"},
        {{"--com", "1", "--listen", ":1502"}, "--listen wants ADDRESS:PORT, not ':1502'"},
        {{"--com", "1", "--listen", "::1:1502"}, "--listen: write an IPv6 address in brackets: [::1]:1502"},
        {{"--com", "1", "--listen", "[::1:1502"}, "--listen wants ADDRESS:PORT, not '[::1:1502'"},
        {{"--com", "1", "--listen", "127.0.0.1:http"},
         "--listen: the port is a whole number from 0 to 65535, not 'http'"},
        {{"--com", "1", "--listen", "127.0.0.1:65536"},
         "--listen: the port is a whole number from 0 to 65535, not '65536'"},
        {{"--com", "1", "--allow", ""}, "--allow needs address ranges, e.g. 127.0.0.1/32"},
        // A value with no address in it would admit everyone; each entry is exactly an
        // address, or an address and a prefix length.
        {{"--com", "1", "--allow", " "}, "--allow needs address ranges, e.g. 127.0.0.1/32"},
        {{"--com", "1", "--allow", ","}, "--allow needs address ranges, e.g. 127.0.0.1/32"},
        {{"--com", "1", "--allow=, ,"}, "--allow needs address ranges, e.g. 127.0.0.1/32"},
        {{"--com", "1", "--allow", "1.2.3.4/08"},
         "--allow: in '1.2.3.4/08' the prefix length is a whole number from 0 to 32, without a leading zero"},
        {{"--com", "1", "--allow", "1.2.3.4/33"},
         "--allow: in '1.2.3.4/33' the prefix length is a whole number from 0 to 32, without a leading zero"},
        {{"--com", "1", "--allow", "::1/129"},
         "--allow: in '::1/129' the prefix length is a whole number from 0 to 128, without a leading zero"},
        {{"--com", "1", "--allow", "10.0.0.0/8,,::1"},
         "--allow: '' is neither an address nor an address/prefix length, e.g. 10.1.0.0/16"},
        {{"--com", "1", "--allow", "10.0.0.0/8, localhost"},
         "--allow: 'localhost' is neither an address nor an address/prefix length, e.g. 10.1.0.0/16"},
        {{"--com", "1", "--read-only=yes"}, "--read-only takes no value"},
        {{"--com", "1", "--verbose=1"}, "--verbose takes no value"},
        {{"--com", "1", "--bogus"}, "unknown option '--bogus'"},
        {{"--com", "1", "extra"}, "unknown option 'extra'"},
    };
    // PrintToString of the arguments labels a failing case, since several cases share the same
    // message.
    for (const Case& c : cases) EXPECT_EQ(usageErrorOf(c.args), c.error) << testing::PrintToString(c.args);
}

TEST(GatewayLog, JournalLinesCarryThePriorityAndOthersATimeStamp) {
    ::setenv("TZ", "UTC", 1);
    // With TZ fixed to UTC above, the formatted time stamp does not depend on the machine's zone;
    // the 42 added milliseconds show up as ".042".
    const auto at = std::chrono::system_clock::from_time_t(1797480306) + std::chrono::milliseconds(42);
    // Under the journal (true) the line starts with the priority in angle brackets, Warning as <4>
    // and Info as <6>, and carries no time stamp.
    EXPECT_EQ(formatLine(Priority::Warning, "line lost: gone", true, at), "<4>line lost: gone\n");
    EXPECT_EQ(formatLine(Priority::Info, "client 1 in: 127.0.0.1:5", true, at),
              "<6>client 1 in: 127.0.0.1:5\n");
    // Off the journal the priority prefix is left out and the time, down to milliseconds, leads
    // the line.
    EXPECT_EQ(formatLine(Priority::Error, "error: x", false, at), "2026-12-17 04:05:06.042 error: x\n");
    // A text from elsewhere never splits its line.
    EXPECT_EQ(formatLine(Priority::Notice, "a\nb\r\nc", true, at), "<5>a b  c\n");
}

// underJournal follows only whether JOURNAL_STREAM is set; the test clears the variable at the end
// so later tests see it unset.
TEST(GatewayLog, UnderJournalWhenJournalStreamIsSet) {
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(Log::underJournal());
    ::setenv("JOURNAL_STREAM", "8:12345", 1);
    EXPECT_TRUE(Log::underJournal());
    ::unsetenv("JOURNAL_STREAM");
}

TEST(GatewayLog, EventsBecomeOneLineEach) {
    // Builds an event entry as a list: two leading integers, then kind, client number, peer and
    // text in that order.
    auto event = [](int kind, int client, const char* peer, const char* text) {
        return Variant(std::vector<Variant>{Variant(std::int64_t{9}), Variant(std::int64_t{5}), Variant(kind),
                                            Variant(client), Variant(peer), Variant(text)});
    };
    // An entry with the priority and the one line it must turn into.
    struct Case {
        Variant entry;
        Priority priority;
        const char* line;
    } cases[] = {
        {event(1, 0, "", "Com1 (/dev/ttyUSB0): the device hung up"), Priority::Warning,
         "line lost: Com1 (/dev/ttyUSB0): the device hung up"},
        {event(2, 0, "", "Com1 (/dev/ttyUSB0)"), Priority::Notice, "line back: Com1 (/dev/ttyUSB0)"},
        {event(3, 4, "[::1]:40312", ""), Priority::Info, "client 4 in: [::1]:40312"},
        {event(4, 4, "[::1]:40312", "closed by the client"), Priority::Info,
         "client 4 out: [::1]:40312, closed by the client"},
        {event(5, 0, "127.0.0.2:5000", "not an allowed address"), Priority::Warning,
         "client refused: 127.0.0.2:5000, not an allowed address"},
        {event(6, 0, "", "accept: Too many open files"), Priority::Error,
         "error: accept: Too many open files"},
        {event(7, 1, "", "unit 1 answers after its time-out of 1000 ms, up to 2500 ms after its request"),
         Priority::Warning,
         "slow unit: unit 1 answers after its time-out of 1000 ms, up to 2500 ms after its request"},
    };
    // Each kind maps to a fixed prefix and priority: 1 line lost and 5 client refused are Warning,
    // 2 line back is Notice, 3 and 4 client in and out are Info, 6 is Error, 7 slow unit is
    // Warning; peer and text are joined by ", " only when both are present, as kinds 3 and 1 show.
    for (const Case& c : cases) {
        const LogLine l = eventLine(c.entry);
        EXPECT_EQ(l.text, c.line);
        EXPECT_EQ(l.priority, c.priority) << c.line;
    }
}

TEST(GatewayLog, AClientsReasonIsToldInTheServicesWords) {
    // The component's entries carry a reason after the text; the service names the ones it
    // knows, and passes the component's text through for any other.
    auto event = [](int kind, const char* text, int reason) {
        // The seventh element is the reason code; refusals (kind 5) carry client 0 and closes
        // carry client 4.
        return Variant(std::vector<Variant>{Variant(std::int64_t{9}), Variant(std::int64_t{5}), Variant(kind),
                                            Variant(kind == 5 ? 0 : 4), Variant("[::1]:40312"), Variant(text),
                                            Variant(reason)});
    };
    // An entry with its reason, the priority and the expected line.
    struct Case {
        Variant entry;
        Priority priority;
        const char* line;
    } cases[] = {
        {event(4, "closed by the client", 1), Priority::Info,
         "client 4 out: [::1]:40312, closed by the client"},
        {event(4, "the connection ended", 2), Priority::Info,
         "client 4 out: [::1]:40312, the connection ended"},
        {event(4, "keepalive time-out: nothing came back from the client for 30 s", 3), Priority::Info,
         "client 4 out: [::1]:40312, keepalive time-out: nothing came back from the client for 30 s"},
        {event(4, "frame deadline: its request was not whole 2000 ms after its first byte", 4),
         Priority::Info,
         "client 4 out: [::1]:40312, frame deadline: its request was not whole 2000 ms after its first byte"},
        {event(4, "it sent what is not a Modbus TCP frame", 5), Priority::Info,
         "client 4 out: [::1]:40312, it sent what is not a Modbus TCP frame"},
        {event(4, "its place went to a newcomer", 6), Priority::Info,
         "client 4 out: [::1]:40312, evicted: its place went to a newcomer"},
        {event(4, "the gateway stopped", 7), Priority::Info,
         "client 4 out: [::1]:40312, the gateway stopped"},
        {event(5, "not an allowed address", 8), Priority::Warning,
         "client refused: [::1]:40312, not an allowed address (--allow)"},
        {event(5, "every place is taken", 9), Priority::Warning,
         "client refused: [::1]:40312, every place is taken by a client with a request"},
        {event(4, "No route to host", 0), Priority::Info, "client 4 out: [::1]:40312, No route to host"},
        {event(4, "a reason of a later component", 99), Priority::Info,
         "client 4 out: [::1]:40312, a reason of a later component"},
    };
    // Only reasons 6, 8 and 9 change the wording here: 6 puts "evicted: " before the text, 8
    // appends " (--allow)", 9 extends the text; the rest, including 0 and an unknown 99, keep the
    // component's text as it came.
    for (const Case& c : cases) {
        const LogLine l = eventLine(c.entry);
        EXPECT_EQ(l.text, c.line);
        EXPECT_EQ(l.priority, c.priority) << c.line;
    }
}

// The component names a serial line "Com<N> (<device>)"; the log names it as the options do.
TEST(GatewayLog, TheLineIsNamedAsTheOptionsNameIt) {
    // Only the field that picks the line is set on each object; every other field keeps its
    // default.
    Options byDevice;
    byDevice.device = "/dev/ttyUSB0";
    Options byNumber;
    byNumber.com = 3;
    // Holds the options by reference; both objects live for the whole test.
    struct Case {
        const Options& options;
        const char* component;
        const char* logged;
    } cases[] = {
        {byDevice, "line lost: Com1 (/dev/ttyUSB0) could not open: No such file or directory",
         "line lost: /dev/ttyUSB0 could not open: No such file or directory"},
        {byDevice, "line back: Com1 (/dev/ttyUSB0)", "line back: /dev/ttyUSB0"},
        {byDevice, "client 2 in: 127.0.0.1:40312", "client 2 in: 127.0.0.1:40312"},
        {byNumber, "line lost: Com3 (/dev/ttyS2) could not open: Permission denied",
         "line lost: COM 3 (/dev/ttyS2) could not open: Permission denied"},
        {byNumber, "line back: Com3 (/dev/ttyS2)", "line back: COM 3 (/dev/ttyS2)"},
    };
    // With --device the "Com1 (path)" name becomes the bare path; with --com it becomes "COM 3
    // (path)"; a text without a line name, like a client line, passes through unchanged.
    for (const Case& c : cases) EXPECT_EQ(inUserTerms(c.options, c.component), c.logged);
}

TEST(GatewayLog, FramesShowWhatTheTrafficWindowShows) {
    // Builds a frame entry: two leading integers, direction (0 sent, 1 received, as the expected
    // lines show), client, peer, the frame bytes as integers, an outcome code and a detail number.
    auto frame = [](int direction, int client, const char* peer, std::vector<int> bytes, int outcome,
                    int detail) {
        std::vector<Variant> b;
        for (int x : bytes) b.emplace_back(x);
        return Variant(std::vector<Variant>{Variant(std::int64_t{1}), Variant(std::int64_t{5}),
                                            Variant(direction), Variant(client), Variant(peer),
                                            Variant(std::move(b)), Variant(outcome), Variant(detail)});
    };
    // One trace, in order: an answer's meaning comes from the request of its client.
    FrameLines lines;
    // The request bytes 01 90 are start address 0x0190 = 400 and 00 02 the count, giving "400 x2";
    // all bytes are listed in hex, the trailing CRC included.
    EXPECT_EQ(
        lines.line(frame(0, 2, "127.0.0.1:40312", {0x01, 0x03, 0x01, 0x90, 0x00, 0x02, 0xC5, 0xDA}, 0, 0)),
        "frame: gateway client 2 (127.0.0.1:40312), sent 01 03 01 90 00 02 C5 DA: "
        "read holding registers 400 x2");
    // The byte count 04 holds two registers, 00 0C = 12 and 00 0D = 13, numbered from the 400 of
    // client 2's pending request; decoding this answer depends on the request line above running
    // first.
    EXPECT_EQ(lines.line(frame(1, 2, "127.0.0.1:40312",
                               {0x01, 0x03, 0x04, 0x00, 0x0C, 0x00, 0x0D, 0xFB, 0xF5}, 1, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), received 01 03 04 00 0C 00 0D FB F5: "
              "2 values: 400: 12, 401: 13");
    // Outcome 2 is an exception answer: function 0x83 is 0x03 with its high bit set, and the
    // detail 2 picks the exception's name.
    EXPECT_EQ(lines.line(frame(1, 2, "127.0.0.1:40312", {0x01, 0x83, 0x02, 0xC0, 0xF1}, 2, 2)),
              "frame: gateway client 2 (127.0.0.1:40312), received 01 83 02 C0 F1: "
              "exception 2: illegal data address");
    // A time-out lists no bytes; its detail is the wait in milliseconds.
    EXPECT_EQ(lines.line(frame(1, 2, "127.0.0.1:40312", {}, 3, 1000)),
              "frame: gateway client 2 (127.0.0.1:40312), time-out: no answer within 1000 ms");
    // Outcome 6 lists the bytes but only says the reply was dropped as late, without decoding its
    // values.
    EXPECT_EQ(lines.line(frame(1, 2, "127.0.0.1:40312",
                               {0x01, 0x03, 0x04, 0x00, 0x0C, 0x00, 0x0D, 0xFB, 0xF5}, 6, 0)),
              "frame: gateway client 2 (127.0.0.1:40312), received 01 03 04 00 0C 00 0D FB F5: "
              "dropped: late reply");
    // An empty peer leaves out the bracketed address after the client number; 01 95 is address
    // 405.
    EXPECT_EQ(lines.line(frame(0, 3, "", {0x01, 0x03, 0x01, 0x95, 0x00, 0x01, 0x95, 0xDA}, 0, 0)),
              "frame: gateway client 3, sent 01 03 01 95 00 01 95 DA: read holding registers 405 x1");
    // Outcome 4 reports a CRC error, and the three bytes are shown without being decoded.
    EXPECT_EQ(lines.line(frame(1, 3, "", {0x01, 0x03, 0x02}, 4, 0)),
              "frame: gateway client 3, received 01 03 02: CRC error");
    // Client 0 is named "program" rather than a gateway client, and outcome 7 reports the link
    // lost with no bytes.
    EXPECT_EQ(lines.line(frame(1, 0, "", {}, 7, 0)), "frame: program, link lost: link lost");
}
