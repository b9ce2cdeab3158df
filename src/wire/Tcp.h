#pragma once
// The rules of Modbus TCP that the gateway, the TCP link and the simulator share: the
// port as typed, a host and port written as one text, how many clients a server takes
// at once, and how a peer that vanished is found.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct addrinfo;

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

// The addresses of `host` for a TCP connection to `port` (digits only), of any family.
// `error` is the resolver's code: 0 when found, EAI_SYSTEM with the errno in
// `systemError`.
struct Resolved {
    struct Free {
        void operator()(::addrinfo* list) const;
    };
    int error = 0;
    int systemError = 0;
    std::unique_ptr<::addrinfo, Free> list;
};
Resolved resolveTcp(const std::string& host, const std::string& port);

// A peer that vanished without closing (a cable pulled, a laptop asleep, a device server
// whose power went) is found by keepalive probes after `idleS` of silence, `intervalS`
// apart; with the user time-out set, the connection fails once nothing has come back
// for `userTimeoutMs`, whether probes or data went unanswered. The connection then
// reports ETIMEDOUT.
struct Keepalive {
    int idleS, intervalS, count;
    unsigned userTimeoutMs;
};
// A peer is given up after 30 s without a word: 10 s of silence, then probes 5 s apart.
inline constexpr Keepalive kKeepalive{10, 5, 3, 30000};
void setKeepalive(int socket, const Keepalive& k = kKeepalive);

}  // namespace wire
