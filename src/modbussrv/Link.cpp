#include "Link.h"

#include <cerrno>

namespace modbussrv {

Failure failureOf(int code) {
    return {code, modbus_strerror(code)};
}

Link::~Link() {
    Link::close();
}

void Link::close() {
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

Failure Link::couldNotOpen(int code, const std::string& reason) const {
    return {code, name_ + " could not open: " + reason};
}

void Link::setTimeout(int timeoutMs) {
    const auto sec = static_cast<std::uint32_t>(timeoutMs / 1000);
    const auto usec = static_cast<std::uint32_t>(timeoutMs % 1000) * 1000;
    modbus_set_response_timeout(ctx_, sec, usec);
    const int byteMs = timeoutMs < 500 ? timeoutMs : 500;
    modbus_set_byte_timeout(ctx_, 0, static_cast<std::uint32_t>(byteMs) * 1000);
}

bool Link::connectContext(int timeoutMs, Failure& why) {
    setTimeout(timeoutMs);
    // No error recovery: libmodbus's link recovery reconnects in an endless loop; the
    // line reopens a broken link itself, once per transaction.
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
    if (modbus_connect(ctx_) == -1) {
        const int err = errno;
        modbus_free(ctx_);
        ctx_ = nullptr;
        why = couldNotOpen(err, modbus_strerror(err));
        return false;
    }
    return true;
}

}  // namespace modbussrv
