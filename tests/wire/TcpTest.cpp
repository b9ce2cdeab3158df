// The shared rules of Modbus TCP: the port as digits, and the bracket form of a host and
// port, each against a table of texts.
#include <gtest/gtest.h>

#include <string>

#include "wire/Tcp.h"

namespace {

using wire::HostPort;
using wire::TcpPort;

TEST(TcpPort, DigitsFrom0To65535) {
    // Leading zeros are accepted at any length, so ten digits can still be 502. The twenty-digit
    // row lies beyond a 64-bit integer and must come out OutOfRange, not wrap to a small port. The
    // value is compared only for rows without a fault.
    const struct {
        const char* text;
        TcpPort::Fault fault;
        int value;
    } cases[] = {
        {"0", TcpPort::Fault::None, 0},
        {"502", TcpPort::Fault::None, 502},
        {"1502", TcpPort::Fault::None, 1502},
        {"65535", TcpPort::Fault::None, 65535},
        {"00502", TcpPort::Fault::None, 502},
        {"0000000502", TcpPort::Fault::None, 502},
        {"65536", TcpPort::Fault::OutOfRange, 0},
        {"99999", TcpPort::Fault::OutOfRange, 0},
        {"999999", TcpPort::Fault::OutOfRange, 0},
        {"18446744073709551617", TcpPort::Fault::OutOfRange, 0},
        {"", TcpPort::Fault::NotDigits, 0},
        {"http", TcpPort::Fault::NotDigits, 0},
        {"abc", TcpPort::Fault::NotDigits, 0},
        {"50 2", TcpPort::Fault::NotDigits, 0},
        {" 502", TcpPort::Fault::NotDigits, 0},
        {"502 ", TcpPort::Fault::NotDigits, 0},
        {"+502", TcpPort::Fault::NotDigits, 0},
        {"-1", TcpPort::Fault::NotDigits, 0},
        {"0x1F6", TcpPort::Fault::NotDigits, 0},
        {"5O2", TcpPort::Fault::NotDigits, 0},
    };
    for (const auto& c : cases) {
        const TcpPort port = wire::parseTcpPort(c.text);
        EXPECT_EQ(port.fault, c.fault) << "'" << c.text << "'";
        // The port converts to true exactly when its fault is None, so a caller can test it
        // without reading the fault.
        EXPECT_EQ(static_cast<bool>(port), c.fault == TcpPort::Fault::None) << "'" << c.text << "'";
        if (port) {
            EXPECT_EQ(port.value, c.value) << "'" << c.text << "'";
        }
    }
}

TEST(HostPort, AnIpv6AddressIsWrittenInBrackets) {
    // Every row is joined, then split back. Only the hosts holding colons, the IPv6 ones, get
    // brackets, and an empty host or port still leaves the colon in place.
    const struct {
        const char* host;
        const char* port;
        const char* text;
    } cases[] = {
        {"127.0.0.1", "502", "127.0.0.1:502"},
        {"plc.example", "1502", "plc.example:1502"},
        {"::1", "502", "[::1]:502"},
        {"fe80::1%eth0", "0", "[fe80::1%eth0]:0"},
        {"", "502", ":502"},
        {"127.0.0.1", "", "127.0.0.1:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::joinHostPort(c.host, c.port), c.text);
        // Read back, the text gives the host and port it was made of.
        const HostPort back = wire::splitHostPort(c.text);
        EXPECT_EQ(back.fault, HostPort::Fault::None) << c.text;
        EXPECT_EQ(back.host, c.host) << c.text;
        EXPECT_EQ(back.port, c.port) << c.text;
    }
}

TEST(HostPort, TextsTakenApart) {
    // A text with no colon is taken as a port alone, as 1502 shows. The port is not checked for
    // digits here, so host:http splits cleanly, and the empty text splits into an empty host and
    // port.
    const struct {
        const char* text;
        HostPort::Fault fault;
        const char* host;
        const char* port;
    } cases[] = {
        {"127.0.0.1:1502", HostPort::Fault::None, "127.0.0.1", "1502"},
        {"[::1]:0", HostPort::Fault::None, "::1", "0"},
        {"[::1]:", HostPort::Fault::None, "::1", ""},
        {"[]:502", HostPort::Fault::None, "", "502"},
        {"1502", HostPort::Fault::None, "", "1502"},
        {":1502", HostPort::Fault::None, "", "1502"},
        {"host:http", HostPort::Fault::None, "host", "http"},
        {"", HostPort::Fault::None, "", ""},
        {"::1:502", HostPort::Fault::V6WithoutBrackets, "", ""},
        {"a:b:c", HostPort::Fault::V6WithoutBrackets, "", ""},
        {"[::1]", HostPort::Fault::BadBrackets, "", ""},
        {"[::1]502", HostPort::Fault::BadBrackets, "", ""},
        {"[::1:502", HostPort::Fault::BadBrackets, "", ""},
        {"[", HostPort::Fault::BadBrackets, "", ""},
    };
    for (const auto& c : cases) {
        const HostPort hp = wire::splitHostPort(c.text);
        EXPECT_EQ(hp.fault, c.fault) << c.text;
        // Two or more colons outside brackets mean an unbracketed IPv6 address, and a closing
        // bracket must be followed by a colon. For these faults the empty host and port in the row
        // are never compared.
        if (hp.fault != HostPort::Fault::None) continue;
        EXPECT_EQ(hp.host, c.host) << c.text;
        EXPECT_EQ(hp.port, c.port) << c.text;
    }
}

}  // namespace
