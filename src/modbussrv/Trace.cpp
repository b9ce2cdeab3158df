/*
 * Turns socket addresses into compact peer records and keeps the trace ring. record() stamps each
 * frame with a steady-clock time and the next sequence number, and writes it into slot (sequence -
 * 1) % kCapacity, so a full ring overwrites its oldest entry. read() copies the entries after a
 * given sequence and reports how many of those were overwritten first. Every access to the ring
 * and to last_ holds mutex_. Only enabled_ is read without the lock, so a disabled trace returns
 * from record() without locking.
 */
#include "Trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace modbussrv {

TracePeer TracePeer::of(const sockaddr* address) {
    TracePeer p;
    // A null address leaves family 0, which text() turns into "".
    if (!address) return p;
    // Any other family, such as a Unix socket, also leaves the peer as none.
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        p.family = 4;
        p.port = ntohs(in->sin_port);
        std::memcpy(p.address.data(), &in->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        p.port = ntohs(in6->sin6_port);
        // A client of a dual-stack listener reached it over IPv4: shown as such.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            p.family = 4;
            // The IPv4 address is held in the last four of the sixteen bytes of ::ffff:a.b.c.d.
            std::memcpy(p.address.data(), in6->sin6_addr.s6_addr + 12, 4);
        } else {
            p.family = 6;
            std::memcpy(p.address.data(), in6->sin6_addr.s6_addr, 16);
        }
    }
    return p;
}

std::string TracePeer::text() const {
    if (family != 4 && family != 6) return {};
    // The buffer is sized for the longest IPv6 text, which also fits any IPv4 text.
    char host[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family == 4 ? AF_INET : AF_INET6, address.data(), host, sizeof host);
    const std::string port = ":" + std::to_string(this->port);
    // IPv6 is bracketed so its colons stay apart from the port's, as in "[::1]:40312".
    return family == 4 ? host + port : "[" + std::string(host) + "]" + port;
}

void Trace::setEnabled(bool on) {
    std::lock_guard lock(mutex_);
    // The ring is allocated once and never freed on disable, so sequences and entries survive
    // switching off and on. Its byte arrays start unset; read() copies only each entry's size.
    if (on && !ring_) ring_ = std::make_unique_for_overwrite<TraceEntry[]>(kCapacity);
    enabled_.store(on, std::memory_order_relaxed);
}

void Trace::record(TraceDirection direction, TraceOutcome outcome, const TraceOrigin& origin,
                   const std::uint8_t* bytes, std::size_t size, std::int32_t detail) {
    if (!enabled()) return;
    // The time is taken before the lock, so waiting for a reader does not shift it.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    size = std::min(size, TraceEntry::kMaxBytes);
    std::lock_guard lock(mutex_);
    // This check repeats under the lock, because the flag was read without it.
    if (!ring_) return;
    // Sequences start at 1. Sequence 32769 lands in slot 0, overwriting sequence 1.
    const std::int64_t sequence = ++last_;
    TraceEntry& e = ring_[static_cast<std::size_t>(sequence - 1) % kCapacity];
    e.sequence = sequence;
    e.micros = micros;
    e.origin = origin;
    e.detail = detail;
    e.direction = direction;
    e.outcome = outcome;
    e.size = static_cast<std::uint16_t>(size);
    // A zero size skips the copy, so bytes may then be null.
    if (size > 0) std::memcpy(e.bytes.data(), bytes, size);
}

std::int64_t Trace::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::int64_t Trace::read(std::int64_t after, std::vector<TraceEntry>& out, std::size_t most) const {
    std::lock_guard lock(mutex_);
    // When nothing is newer than `after`, or the trace was never enabled, the output is cleared
    // and the result is 0.
    if (after >= last_ || !ring_) {
        out.clear();
        return 0;
    }
    // With last_ 40000, oldest = 40000 - 32768 + 1 = 7233. With last_ 10, oldest is 1.
    const std::int64_t oldest = last_ - std::min<std::int64_t>(last_, kCapacity) + 1;
    const std::int64_t first = std::max(after + 1, oldest);
    // With after 100 and oldest 7233, reading starts at 7233 and 7132 entries are missed.
    const std::int64_t missed = first - (after + 1);
    // The count is capped by most: 32768 available but 4096 returned, so the caller reads again
    // after the last sequence it got.
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(last_ - first + 1, most));
    out.resize(count);  // a buffer kept from one read to the next is not cleared first: all is written
    for (std::size_t i = 0; i < count; ++i) {
        const TraceEntry& e =
            ring_[static_cast<std::size_t>(first - 1 + static_cast<std::int64_t>(i)) % kCapacity];
        TraceEntry& o = out[i];
        o.sequence = e.sequence;
        o.micros = e.micros;
        o.origin = e.origin;
        o.detail = e.detail;
        o.direction = e.direction;
        o.outcome = e.outcome;
        o.size = e.size;
        std::memcpy(o.bytes.data(), e.bytes.data(), e.size);  // only what the frame holds
    }
    return missed;
}

}  // namespace modbussrv
