// The TCP client link: host and port as text, MBAP framing with a transaction
// identifier of our own on every request.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "Link.h"

namespace modbussrv {

namespace {

bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

class TcpLink : public Link {
  public:
    explicit TcpLink(const TcpSettings& s) : s_(s) {
        const bool v6 = s_.host.find(':') != std::string::npos;
        name_ = "TCPIP: " + (v6 ? "[" + s_.host + "]" : s_.host) + ":" + s_.port;
    }
    ~TcpLink() override { TcpLink::close(); }

    bool open(int timeoutMs, Failure& why) override {
        close();
        if (s_.host.empty()) {
            why = couldNotOpen(EINVAL, "no host given");
            return false;
        }
        // Digits only: libmodbus would otherwise take a service name ("http" is 80).
        if (!isPortText(s_.port)) {
            why = couldNotOpen(EINVAL, "the port '" + s_.port + "' is not a number from 1 to 65535");
            return false;
        }
        // Resolved here first: libmodbus reports a name that does not resolve as
        // "Connection refused".
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (int rc = getaddrinfo(s_.host.c_str(), s_.port.c_str(), &hints, &found); rc != 0) {
            const int err = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
            why = couldNotOpen(err, rc == EAI_SYSTEM ? modbus_strerror(err) : gai_strerror(rc));
            return false;
        }
        freeaddrinfo(found);
        ctx_ = modbus_new_tcp_pi(s_.host.c_str(), s_.port.c_str());
        if (!ctx_) {
            why = couldNotOpen(errno, modbus_strerror(errno));
            return false;
        }
        recent_.fill(-1);
        sentAny_ = false;
        return connectContext(timeoutMs, why);
    }

    bool broadcasts() const override { return false; }
    bool watchesIdleLine() const override { return false; }
    int maxUnit() const override { return 255; }
    int checksumLength() const override { return 0; }

    int send(std::uint8_t unit, const std::uint8_t* pdu, int length) override {
        if (sentAny_) recent_[next_++ % recent_.size()] = tid_;
        sentAny_ = true;
        tid_ = static_cast<std::uint16_t>(tid_ + 1);
        // MBAP header: transaction identifier, protocol identifier 0, length of what
        // follows (unit identifier and pdu), unit identifier.
        const int following = length + 1;
        frame_ = {static_cast<std::uint8_t>(tid_ >> 8),      static_cast<std::uint8_t>(tid_),      0,   0,
                  static_cast<std::uint8_t>(following >> 8), static_cast<std::uint8_t>(following), unit};
        frame_.insert(frame_.end(), pdu, pdu + length);
        std::size_t sent = 0;
        while (sent < frame_.size()) {
            const ssize_t rc = ::send(fd(), frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL);
            if (rc == -1) {
                if (errno == EINTR) continue;
                return errno;
            }
            sent += static_cast<std::size_t>(rc);
        }
        return 0;
    }

    Check check(std::uint8_t unit, const std::uint8_t* adu, int length, int& err) const override {
        err = EMBBADDATA;
        if (length < 9) return Check::Bad;  // header, function code and one byte at least
        const int tid = adu[0] << 8 | adu[1];
        if (tid != tid_) {
            return std::find(recent_.begin(), recent_.end(), tid) != recent_.end() ? Check::Stale
                                                                                   : Check::Bad;
        }
        if ((adu[2] | adu[3]) != 0) return Check::Bad;                // protocol identifier: Modbus is 0
        if ((adu[4] << 8 | adu[5]) != length - 6) return Check::Bad;  // the length field must tell the truth
        if (adu[6] != unit) {
            err = EMBBADSLAVE;
            return Check::Bad;
        }
        return Check::Ok;
    }

  private:
    TcpSettings s_;
    std::uint16_t tid_ = 0;
    std::array<int, 8> recent_{};  // identifiers of our earlier requests on this connection
    std::size_t next_ = 0;
    bool sentAny_ = false;
    std::vector<std::uint8_t> frame_;
};

}  // namespace

std::unique_ptr<Link> makeTcpLink(const TcpSettings& settings) {
    return std::make_unique<TcpLink>(settings);
}

}  // namespace modbussrv
