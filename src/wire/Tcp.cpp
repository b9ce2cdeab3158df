/*
 * Turns typed TCP texts into values and sets up sockets. A port is read digit by digit, and a host
 * and port are joined or split around the colon, with brackets for IPv6. Keepalive options are set
 * on a socket, and getaddrinfo's list is kept in a Resolved that frees it.
 */
#include "Tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace wire {

TcpPort parseTcpPort(std::string_view text) {
    TcpPort port;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        port.fault = TcpPort::Fault::NotDigits;
        return port;
    }
    // Leading zeros are digits like any other; the value alone must fit.
    unsigned value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // The check after each digit keeps value at or below 655359: "65536" fails at its last
        // digit, and "0080" gives 80.
        if (value > 65535) {
            port.fault = TcpPort::Fault::OutOfRange;
            return port;
        }
    }
    port.value = static_cast<std::uint16_t>(value);
    return port;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
    std::string text;
    if (host.find(':') != std::string_view::npos)
        text.append("[").append(host).append("]");
    else
        text.append(host);
    return text.append(":").append(port);
}

HostPort splitHostPort(std::string_view text) {
    HostPort hp;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // For "[::1]:502", close is 4, the host is "::1" and the port is "502"; "[::1]" alone,
        // with nothing after the bracket, is BadBrackets.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            hp.fault = HostPort::Fault::BadBrackets;
            return hp;
        }
        hp.host = text.substr(1, close - 1);
        hp.port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        hp.host = text.substr(0, colon);
        hp.port = text.substr(colon + 1);
        if (hp.host.find(':') != std::string_view::npos) hp.fault = HostPort::Fault::V6WithoutBrackets;
    } else {
        // With no colon, the whole text is the port and the host stays empty.
        hp.port = text;
    }
    return hp;
}

void setKeepalive(int socket, const Keepalive& k) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &k.idleS, sizeof k.idleS);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &k.intervalS, sizeof k.intervalS);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &k.count, sizeof k.count);
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &k.userTimeoutMs, sizeof k.userTimeoutMs);
}

void Resolved::Free::operator()(::addrinfo* list) const {
    ::freeaddrinfo(list);
}

Resolved resolveTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV keeps getaddrinfo from looking up a service name for the port.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    Resolved r;
    r.error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (r.error == EAI_SYSTEM) r.systemError = errno;
    // The list is owned even when the call failed and found stayed null.
    r.list.reset(found);
    return r;
}

}  // namespace wire
