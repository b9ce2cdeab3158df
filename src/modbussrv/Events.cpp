/*
 * Records events into a deque of at most kCapacity entries under one mutex, numbering each with
 * the next sequence. A reader passes the last sequence it holds and gets the newer entries, plus a
 * count of those the ring had already dropped.
 */
#include "Events.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace modbussrv {

void Events::record(EventKind kind, std::int32_t client, std::string peer, std::string text,
                    EventReason reason) {
    using namespace std::chrono;
    const std::int64_t micros = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    ring_.push_back({++last_, micros, kind, client, std::move(peer), std::move(text), reason});
    if (ring_.size() > kCapacity) ring_.pop_front();
}

std::int64_t Events::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::int64_t Events::read(std::int64_t after, std::vector<Event>& out) const {
    std::lock_guard lock(mutex_);
    out.clear();
    const std::int64_t oldest = ring_.empty() ? last_ + 1 : ring_.front().sequence;
    // Example: after 5000 records the ring holds 905..5000. read(100) answers 804 missed
    // (101..904) and skips none; read(1000) answers 0 missed and skips 96 entries to start at
    // 1001.
    const std::int64_t missed = std::max<std::int64_t>(0, oldest - 1 - after);
    const std::int64_t skip = std::max<std::int64_t>(0, after + 1 - oldest);
    for (auto it = ring_.begin() + std::min<std::int64_t>(skip, std::ssize(ring_)); it != ring_.end(); ++it)
        out.push_back(*it);
    return missed;
}

}  // namespace modbussrv
