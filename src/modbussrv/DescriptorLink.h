#pragma once
// A link over a descriptor that libmodbus opened and configured (the termios settings
// of a serial port, the connect of a TCP client): the line's waiting is poll on that
// descriptor, its clock the steady clock. libmodbus frames nothing here.
#include <modbus.h>

#include "Link.h"
#include "wire/ModbusContext.h"

namespace modbussrv {

using wire::ModbusContext;

class DescriptorLink : public Link {
  public:
    void close() override { ctx_.reset(); }
    bool isOpen() const override { return ctx_ != nullptr; }
    bool hungUp() override;

    Micros now() override;
    Wait waitReadable(Micros until, int& err) override;
    int read(std::uint8_t* data, int size, int& err) override;
    int write(const std::uint8_t* data, int size) override;

  protected:
    DescriptorLink() = default;
    // Connects a fresh context; on failure it is freed and `why` says why. `socket`:
    // the descriptor is a socket (written with send, so a closed peer gives EPIPE and
    // no signal).
    bool connect(ModbusContext ctx, int timeoutMs, bool socket, Failure& why);
    int fd() const { return modbus_get_socket(ctx_.get()); }

  private:
    ModbusContext ctx_;
    int writeLimitMs_ = 1000;
    bool socket_ = false;  // a frame that cannot go out for this long fails
};

}  // namespace modbussrv
