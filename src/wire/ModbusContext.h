#pragma once
// A libmodbus context with one owner: closed and freed with it, moved, never copied.
// A context that only lends its framing to descriptors owned elsewhere holds none
// (SocketLoan) whenever it is not using one, so that closing it closes nothing of
// theirs. For code that builds with libmodbus already; this library does not.
#include <modbus.h>

#include <cerrno>
#include <memory>

namespace wire {

struct ContextRelease {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusContext = std::unique_ptr<modbus_t, ContextRelease>;

// modbus_connect; after a failure the context holds no descriptor, so that closing it
// closes nothing, and errno still says why.
inline bool connect(modbus_t* ctx) {
    if (modbus_connect(ctx) == 0) return true;
    const int err = errno;
    modbus_set_socket(ctx, -1);
    errno = err;
    return false;
}

// Lends `fd` to a context for the libmodbus calls of one scope; it holds none again
// afterwards, however the scope ends.
class SocketLoan {
  public:
    SocketLoan(modbus_t* ctx, int fd) : ctx_(ctx) { modbus_set_socket(ctx_, fd); }
    ~SocketLoan() { modbus_set_socket(ctx_, -1); }
    SocketLoan(const SocketLoan&) = delete;
    SocketLoan& operator=(const SocketLoan&) = delete;

  private:
    modbus_t* ctx_;
};

}  // namespace wire
