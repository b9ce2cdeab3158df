/*
 * Sets up the gateway's sockets: it resolves and binds a nonblocking listener, sets the options of
 * each client's connection, reads a socket's pending error and the port it is bound to, and turns
 * errno values and port text into the component's errors. openListener tries each resolved address
 * in turn and returns the first that both binds and listens.
 */
#include "GatewaySocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "automation/Error.h"
#include "wire/Tcp.h"

namespace modbussrv::gatewaynet {

using wire::UniqueFd;

void setClientOptions(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A client that vanished without closing is found and closed.
    wire::setKeepalive(fd);
}

int socketError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    // When getsockopt itself fails, its own errno is returned in place of the socket's error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

void raiseErrno(int code) {
    throw automation::ComponentError(std::strerror(code), code);
}

std::uint16_t parsePort(const std::string& text) {
    const wire::TcpPort port = wire::parseTcpPort(text);
    if (!port)
        throw automation::ComponentError("Invalid TCP port '" + text + "': digits 0 to 65535 expected",
                                         EINVAL);
    return port.value;
}

UniqueFd openListener(const std::string& address, std::uint16_t port) {
    // An empty address would make getaddrinfo choose; nothing is added to what was typed.
    if (address.empty()) raiseErrno(EADDRNOTAVAIL);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is the port's digits, so no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM keeps its reason in errno; when errno is 0, the resolver's text is raised
        // with EADDRNOTAVAIL instead.
        if (rc == EAI_SYSTEM && errno != 0) raiseErrno(errno);
        throw automation::ComponentError(::gai_strerror(rc), EADDRNOTAVAIL);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Each failed socket, bind or listen replaces this, so the error raised is that of the last
    // address tried.
    int error = EADDRNOTAVAIL;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd) {
            error = errno;
            continue;
        }
        int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A failed bind or listen drops this socket when fd goes out of scope, and the next
        // address is tried.
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), kBacklog) != 0) {
            error = errno;
            continue;
        }
        return fd;
    }
    raiseErrno(error);
}

std::uint16_t localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // 0 is also answered for a family other than IPv4 or IPv6.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

}  // namespace modbussrv::gatewaynet
