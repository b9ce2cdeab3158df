/*
 * Does the link's input and output over one non-blocking descriptor: either the one inside a
 * libmodbus context or one the link owns outright. Waiting is ppoll against a steady-clock
 * deadline, also watching the wake descriptor so a stop can cut a wait short. Reads return
 * whatever is there without blocking, and writes loop over partial sends until a per-frame time
 * limit. connect and adopt make the descriptor non-blocking before any of this runs.
 */
#include "DescriptorLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace modbussrv {

namespace {

// A deadline that has already passed gives a zero span, so ppoll only checks and returns.
timespec spanOf(Micros micros) {
    if (micros < 0) micros = 0;
    return {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
}

}  // namespace

Micros DescriptorLink::now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

Link::Wait DescriptorLink::waitReadable(Micros until, Failure& why) {
    for (;;) {
        pollfd p[2] = {{fd(), POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
        // Recomputed from now on each pass, so a retry after EINTR still ends at `until`.
        const timespec span = spanOf(until - now());
        const int rc = ::ppoll(p, wake_ >= 0 ? 2 : 1, &span, nullptr);
        if (rc == 0) return Wait::TimedOut;
        if (rc == -1) {
            if (errno == EINTR) continue;
            why = failureOf(errno);
            return Wait::Failed;
        }
        // The wake is checked before data, so a stop wins even when bytes are waiting.
        if (p[1].revents & POLLIN) {
            why = failureOf(ECANCELED);
            return Wait::Failed;
        }
        // Bytes come first: a peer that answered and then hung up is read to the end.
        if (p[0].revents & POLLIN) return Wait::Readable;
        // Reached only without data: POLLHUP, POLLERR, POLLNVAL or POLLRDHUP alone means the far
        // end is gone or the descriptor is broken.
        return Wait::HungUp;
    }
}

bool DescriptorLink::hungUp() {
    if (!isOpen()) return false;
    // No event asked for: a hang-up and an error are reported all the same.
    pollfd p{fd(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
}

int DescriptorLink::read(std::uint8_t* data, int size, Failure& why) {
    for (;;) {
        const ssize_t n = ::read(fd(), data, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {  // a connection closed by its far end
            why = failureOf(ECONNRESET);
            return -1;
        }
        if (errno == EINTR) continue;
        // The descriptor is non-blocking, so 0 here means nothing is there yet and the caller
        // waits again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        why = failureOf(errno);
        return -1;
    }
}

bool DescriptorLink::write(const std::uint8_t* data, int size, Failure& why) {
    auto fail = [&why](int code) {
        why = failureOf(code);
        return false;
    };
    // One deadline covers the whole frame, not each chunk, so a frame that trickles out still
    // fails after writeLimitMs_.
    const Micros limit = now() + Micros{writeLimitMs_} * 1000;
    int sent = 0;
    while (sent < size) {
        const auto left = static_cast<std::size_t>(size - sent);
        const ssize_t rc =
            socket_ ? ::send(fd(), data + sent, left, MSG_NOSIGNAL) : ::write(fd(), data + sent, left);
        if (rc > 0) {
            sent += static_cast<int>(rc);
            continue;
        }
        if (rc == -1 && errno == EINTR) continue;
        if (rc == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd(), POLLOUT, 0};
            const timespec span = spanOf(limit - now());
            const int ready = ::ppoll(&p, 1, &span, nullptr);
            if (ready == 0) return fail(ETIMEDOUT);
            // An interrupted wait falls through to the loop and retries the write.
            if (ready == -1 && errno != EINTR) return fail(errno);
            if (ready == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return fail(EIO);
            continue;
        }
        // A write that returns 0 sets no errno, so it fails as EIO.
        return fail(rc == -1 ? errno : EIO);
    }
    return true;
}

void DescriptorLink::adopt(wire::UniqueFd socket, int timeoutMs) {
    // Dropping the context makes fd() answer the owned socket.
    ctx_.reset();
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
    writeLimitMs_ = timeoutMs;
    socket_ = true;
    own_ = std::move(socket);
}

bool DescriptorLink::connect(ModbusContext ctx, int timeoutMs, bool socket, Failure& why) {
    // Worked: 1500 ms gives 1 s and 500000 µs.
    const auto sec = static_cast<std::uint32_t>(timeoutMs / 1000);
    const auto usec = static_cast<std::uint32_t>(timeoutMs % 1000) * 1000;
    modbus_set_response_timeout(ctx.get(), sec, usec);  // a TCP connect waits this long
    // No error recovery: libmodbus's link recovery reconnects in an endless loop; the
    // line reopens a broken link itself, once per transaction.
    modbus_set_error_recovery(ctx.get(), MODBUS_ERROR_RECOVERY_NONE);
    if (!wire::connect(ctx.get())) {
        // errno is saved before modbus_strerror and the text building can change it.
        const int err = errno;
        why = couldNotOpen(err, modbus_strerror(err));
        return false;
    }
    // The line waits in poll; a read or write never blocks.
    const int fd = modbus_get_socket(ctx.get());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    writeLimitMs_ = timeoutMs;
    socket_ = socket;
    // The context is kept only on success; on failure ctx, taken by value, is released on return
    // and ctx_ is left as it was.
    ctx_ = std::move(ctx);
    return true;
}

}  // namespace modbussrv
