// The serial RTU link: a port number resolved to a device, locked while open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DescriptorLink.h"
#include "PortMap.h"
#include "wire/UniqueFd.h"

namespace modbussrv {

using wire::UniqueFd;

namespace {

// The speeds libmodbus maps onto termios; it would quietly take 9600 for any other.
constexpr int kBaudRates[] = {110,   300,   600,    1200,   2400,   4800,   9600,   19200,
                              38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600};

class SerialLink : public DescriptorLink {
  public:
    explicit SerialLink(const SerialSettings& s) : s_(s) {
        if (s_.port >= 1) device_ = devicePath(s_.port);
        name_ = "Com" + std::to_string(s_.port) + (device_.empty() ? "" : " (" + device_ + ")");
    }
    ~SerialLink() override { SerialLink::close(); }

    bool open(int timeoutMs, Failure& why) override {
        close();
        if (s_.port < 1) {
            why = couldNotOpen(EINVAL, "port numbers start at 1");
            return false;
        }
        if (std::string bad = checkSerialSettings(s_); !bad.empty()) {
            why = couldNotOpen(EINVAL, bad);
            return false;
        }
        // The lock comes first, on a descriptor of its own, so that a second master is
        // refused before libmodbus touches the settings of a line in use. flock holds for
        // root too and goes with the close.
        UniqueFd lock(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!lock) {
            why = couldNotOpen(errno, modbus_strerror(errno));
            return false;
        }
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == -1) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            why = couldNotOpen(err, std::string(modbus_strerror(err)) + " (another program holds the port)");
            return false;
        }
        // A pseudo-terminal carries no parity bits and its kernel side refuses to set
        // parity: it is opened without.
        pseudo_ = isPseudoTerminal(device_);
        const char parity = pseudo_ ? 'N' : "NOE"[s_.parity];
        ModbusContext ctx(
            modbus_new_rtu(device_.c_str(), s_.baud, parity, s_.byteSize, s_.stopBits == 2 ? 2 : 1));
        if (!ctx) {
            why = couldNotOpen(errno, modbus_strerror(errno));
            return false;
        }
        if (!connect(std::move(ctx), timeoutMs, false, why)) return false;
        lock_ = std::move(lock);
        return true;
    }

    void close() override {
        DescriptorLink::close();
        lock_.reset();
    }

    Framing framing() const override { return Framing::Rtu; }
    int maxUnit() const override { return 247; }
    Micros characterTime() const override { return characterTimeOf(s_); }
    // A pseudo-terminal hands the bytes over at once.
    Micros wireTime(std::size_t bytes) const override { return pseudo_ ? 0 : Link::wireTime(bytes); }

  private:
    SerialSettings s_;
    std::string device_;
    bool pseudo_ = false;
    UniqueFd lock_;
};

}  // namespace

Micros characterTimeOf(const SerialSettings& s) {
    if (s.baud <= 0) return 0;
    const int bits = 1 + s.byteSize + (s.parity != 0 ? 1 : 0) + (s.stopBits == 2 ? 2 : 1);
    return Micros{bits} * 1000000 / s.baud;
}

std::string checkSerialSettings(const SerialSettings& s) {
    if (s.mode != 0) return "TransmissionMode " + std::to_string(s.mode) + " is not supported (0 RTU)";
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), s.baud) == std::end(kBaudRates))
        return "baudrate " + std::to_string(s.baud) + " is not supported";
    if (s.parity < 0 || s.parity > 2)
        return "parity " + std::to_string(s.parity) + " is not supported (0 none, 1 odd, 2 even)";
    if (s.byteSize < 5 || s.byteSize > 8)
        return "ByteSize " + std::to_string(s.byteSize) + " is not supported (5 to 8 data bits)";
    if (s.stopBits == 1) return "StopBits 1 (one and a half) is not supported";
    if (s.stopBits != 0 && s.stopBits != 2)
        return "StopBits " + std::to_string(s.stopBits) + " is not supported (0 one, 2 two)";
    if (s.flowControl != 0)
        return "FlowControl " + std::to_string(s.flowControl) + " is not supported (0 none)";
    return {};
}

std::unique_ptr<Link> makeSerialLink(const SerialSettings& settings) {
    // A port mapped to a serial device server is an RTU line over TCP.
    if (settings.port >= 1) {
        if (std::string device = devicePath(settings.port); isDeviceServer(device))
            return makeDeviceServerLink(settings, device);
    }
    return std::make_unique<SerialLink>(settings);
}

}  // namespace modbussrv
