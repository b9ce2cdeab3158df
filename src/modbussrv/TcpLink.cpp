// The TCP client link: host and port as text; the line writes the MBAP header, with a
// transaction identifier of its own on every request.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

#include "DescriptorLink.h"
#include "wire/Tcp.h"

namespace modbussrv {

namespace {

// A port to connect to: port 0 names none.
bool isPortText(const std::string& text) {
    const wire::TcpPort port = wire::parseTcpPort(text);
    return port && port.value != 0;
}

class TcpLink : public DescriptorLink {
  public:
    explicit TcpLink(const TcpSettings& s) : s_(s) {
        name_ = "TCPIP: " + wire::joinHostPort(s_.host, s_.port);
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
        if (const wire::Resolved r = wire::resolveTcp(s_.host, s_.port); r.error != 0) {
            const int err = r.error == EAI_SYSTEM ? r.systemError : EHOSTUNREACH;
            why = couldNotOpen(err, r.error == EAI_SYSTEM ? modbus_strerror(err) : gai_strerror(r.error));
            return false;
        }
        ModbusContext ctx(modbus_new_tcp_pi(s_.host.c_str(), s_.port.c_str()));
        if (!ctx) {
            why = couldNotOpen(errno, modbus_strerror(errno));
            return false;
        }
        return connect(std::move(ctx), timeoutMs, true, why);
    }

    Framing framing() const override { return Framing::Mbap; }
    int maxUnit() const override { return 255; }

  private:
    TcpSettings s_;
};

}  // namespace

std::unique_ptr<Link> makeTcpLink(const TcpSettings& settings) {
    return std::make_unique<TcpLink>(settings);
}

}  // namespace modbussrv
