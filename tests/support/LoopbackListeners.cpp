#include "LoopbackListeners.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

constexpr std::size_t kMostQueued = 64;

// A TCP socket bound to 127.0.0.1 on a free port; `port` gets the port.
wire::UniqueFd boundLoopback(int& port) {
    wire::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

RefusingPort::RefusingPort() : socket_(boundLoopback(port_)) {}

FullListener::FullListener() : listener_(boundLoopback(port_)) {
    if (!listener_ || ::listen(listener_.get(), 0) != 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    while (queued_.size() < kMostQueued) {
        wire::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{s.get(), POLLOUT, 0};
        const bool taken = ::poll(&p, 1, 200) == 1;
        queued_.push_back(std::move(s));
        if (!taken) {
            full_ = true;
            return;
        }
    }
}

void FullListener::drain() {
    queued_.clear();
    ::listen(listener_.get(), SOMAXCONN);  // room in its backlog for the next ones
}

}  // namespace testsupport
