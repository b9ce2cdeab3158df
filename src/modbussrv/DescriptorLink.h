#pragma once
// A link over a descriptor that libmodbus opened and configured (the termios settings
// of a serial port, the connect of a TCP client): the line's waiting is poll on that
// descriptor, its clock the steady clock. libmodbus frames nothing here. A link may
// also own a descriptor it connected itself (a socket to a serial device server).
#include <modbus.h>

#include "Link.h"
#include "wire/ModbusContext.h"
#include "wire/Tcp.h"
#include "wire/UniqueFd.h"

namespace modbussrv {

using wire::ModbusContext;

class DescriptorLink : public Link {
  public:
    void close() override {
        ctx_.reset();
        own_.reset();
    }
    bool isOpen() const override { return ctx_ != nullptr || own_; }
    bool hungUp() override;

    Micros now() override;
    Wait waitReadable(Micros until, Failure& why) override;
    int read(std::uint8_t* data, int size, Failure& why) override;
    bool write(const std::uint8_t* data, int size, Failure& why) override;

  protected:
    DescriptorLink() = default;
    // Connects a fresh context; on failure it is freed and `why` says why. `socket`:
    // the descriptor is a socket (written with send, so a closed peer gives EPIPE and
    // no signal).
    bool connect(ModbusContext ctx, int timeoutMs, bool socket, Failure& why);
    // Takes a connected socket of its own: non-blocking, written with send.
    void adopt(wire::UniqueFd socket, int timeoutMs);
    int fd() const { return ctx_ ? modbus_get_socket(ctx_.get()) : own_.get(); }

  private:
    ModbusContext ctx_;
    wire::UniqueFd own_;
    int writeLimitMs_ = 1000;
    bool socket_ = false;  // a frame that cannot go out for this long fails
};

// What is wrong with serial settings for an RTU line, or empty when nothing is.
std::string checkSerialSettings(const SerialSettings& s);
// How long one character of `s` takes on its wire: a start bit, the data bits, the
// parity bit, the stop bits (0 for a speed that is not one).
Micros characterTimeOf(const SerialSettings& s);

// The RTU line over a TCP connection to a serial device server at `server` ("tcp://...").
// A device server that vanishes without closing is found by `keepalive`: the link hangs up.
std::unique_ptr<Link> makeDeviceServerLink(const SerialSettings& settings, const std::string& server,
                                           const wire::Keepalive& keepalive = wire::kKeepalive);

}  // namespace modbussrv
