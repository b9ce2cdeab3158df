#pragma once
// The rules of Modbus TCP that the gateway, the TCP link and the simulator share: the
// port as typed, a host and port written as one text, and how many clients a server
// takes at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

// The gateway serves this many Modbus TCP clients at once; the simulator, which stands
// in for what a master reaches, takes as many.
inline constexpr std::size_t kMaxTcpClients = 32;

// A TCP port as typed: decimal digits only, 0 to 65535. Only digits: a resolver would
// take a service name ("http" is 80), and a sign or a blank is no part of a port.
struct TcpPort {
    enum class Fault { None, NotDigits, OutOfRange };
    std::uint16_t value = 0;
    Fault fault = Fault::None;
    explicit operator bool() const { return fault == Fault::None; }
};
TcpPort parseTcpPort(std::string_view text);

// "HOST:PORT", an IPv6 address (a host with a colon in it) in brackets: "[::1]:502".
std::string joinHostPort(std::string_view host, std::string_view port);

// Takes "HOST:PORT" or "[V6]:PORT" apart; the host may be left out (":PORT", "PORT").
// The parts are views into `text`; the port is not checked here.
struct HostPort {
    enum class Fault {
        None,
        BadBrackets,        // "[" without "]:" after the address
        V6WithoutBrackets,  // "::1:502": where the address ends is unclear
    };
    std::string_view host, port;
    Fault fault = Fault::None;
};
HostPort splitHostPort(std::string_view text);

}  // namespace wire
