// The RTU line through a serial device server: a COM port mapped to "tcp://HOST:PORT".
// The device server passes the raw bytes of its RS-485 port over one TCP connection, so
// the line frames, checks and times exactly as on a serial port: the frames carry unit
// and CRC, and the baud rate sets the character time, since the device server runs its
// wire at that rate. A connection the device server closes is a link that hung up; so is
// one to a device server that vanished without a word (its power cut, its cable pulled),
// found by keepalive while the line is idle and by the user time-out while requests go
// unacknowledged. Without them an idle line would never learn of it, and a busy one only
// once the system gave up retransmitting its requests, a quarter of an hour later.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "DescriptorLink.h"
#include "PortMap.h"
#include "wire/Tcp.h"

namespace modbussrv {

using wire::UniqueFd;

namespace {

class DeviceServerLink : public DescriptorLink {
  public:
    DeviceServerLink(const SerialSettings& s, const std::string& server, const wire::Keepalive& keepalive)
        : s_(s), server_(server), keepalive_(keepalive) {
        name_ = "Com" + std::to_string(s_.port) + " (" + server_ + ")";
        address_ = parseDeviceServer(server_, to_);
    }
    ~DeviceServerLink() override { DeviceServerLink::close(); }

    bool open(int timeoutMs, Failure& why) override {
        close();
        if (!address_.empty()) {
            why = couldNotOpen(EINVAL, address_);
            return false;
        }
        if (std::string bad = checkSerialSettings(s_); !bad.empty()) {
            why = couldNotOpen(EINVAL, bad);
            return false;
        }
        const wire::Resolved found = wire::resolveTcp(to_.host, to_.port);
        if (const int rc = found.error; rc != 0) {
            // Not a device that may yet come: a name that is wrong, or no way to look it up.
            const int err = rc == EAI_SYSTEM ? found.systemError : EADDRNOTAVAIL;
            why = couldNotOpen(err, "the host name '" + to_.host + "' does not resolve (" +
                                        (rc == EAI_SYSTEM ? std::strerror(err) : gai_strerror(rc)) + ")");
            return false;
        }
        const Micros deadline = now() + Micros{timeoutMs} * 1000;
        int err = ECONNREFUSED;
        for (const addrinfo* a = found.list.get(); a; a = a->ai_next) {
            UniqueFd sock(
                ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
            if (!sock) {
                err = errno;
                continue;
            }
            err = connectWithin(sock.get(), a, deadline);
            if (err == 0) {
                // A request goes out at once, in one piece where it fits.
                const int one = 1;
                ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                wire::setKeepalive(sock.get(), keepalive_);
                adopt(std::move(sock), timeoutMs);
                return true;
            }
            if (err == ETIMEDOUT || err == ECANCELED) break;
        }
        why = couldNotOpen(err, failureText(err, timeoutMs));
        return false;
    }

    Framing framing() const override { return Framing::Rtu; }
    int maxUnit() const override { return 247; }
    Micros characterTime() const override { return characterTimeOf(s_); }
    // When the request left the device server's wire is not seen from here (it queues
    // and passes bytes on in its own time), and a slave that speaks RTU over TCP itself
    // has no wire at all: no answer is refused for coming early, as on a pseudo-terminal.
    Micros wireTime(std::size_t) const override { return 0; }

  private:
    // Connects `sock` to `a` by the time `deadline`: 0 or an errno value (ETIMEDOUT, or
    // ECANCELED when the line abandons its wait).
    int connectWithin(int sock, const addrinfo* a, Micros deadline) {
        if (::connect(sock, a->ai_addr, a->ai_addrlen) == 0) return 0;
        if (errno != EINPROGRESS && errno != EINTR) return errno;
        for (;;) {
            const Micros left = deadline - now();
            if (left <= 0) return ETIMEDOUT;
            pollfd p[2] = {{sock, POLLOUT, 0}, {wake_, POLLIN, 0}};
            const timespec span{static_cast<time_t>(left / 1000000),
                                static_cast<long>(left % 1000000) * 1000};
            const int rc = ::ppoll(p, wake_ >= 0 ? 2 : 1, &span, nullptr);
            if (rc == -1 && errno == EINTR) continue;
            if (rc == -1) return errno;
            if (rc == 0) return ETIMEDOUT;
            if (p[1].revents & POLLIN) return ECANCELED;
            int soError = 0;
            socklen_t len = sizeof soError;
            if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &len) == -1) return errno;
            return soError;
        }
    }

    std::string failureText(int err, int timeoutMs) const {
        const std::string at = wire::joinHostPort(to_.host, to_.port);
        switch (err) {
            case ECONNREFUSED:
                return "the connection to " + at + " was refused (nothing listens there)";
            case ETIMEDOUT:
                return "no connection to " + at + " within " + std::to_string(timeoutMs) + " ms";
            case ECANCELED:
                return "the line is stopping";
            default:
                return "no connection to " + at + " (" + std::strerror(err) + ")";
        }
    }

    SerialSettings s_;
    std::string server_;
    wire::Keepalive keepalive_;
    DeviceServer to_;
    std::string address_;  // what is wrong with server_, or empty
};

}  // namespace

std::unique_ptr<Link> makeDeviceServerLink(const SerialSettings& settings, const std::string& server,
                                           const wire::Keepalive& keepalive) {
    return std::make_unique<DeviceServerLink>(settings, server, keepalive);
}

}  // namespace modbussrv
