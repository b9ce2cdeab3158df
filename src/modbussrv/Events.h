#pragma once
// What happens to a component's line and its gateway, one entry an event, for a program
// that reports them (the headless gateway logs each as one line). Kept in a bounded
// ring and read by sequence number, like the trace, so a reader that falls behind
// learns how many it missed instead of holding anyone up.
//
// Reached late-bound on the component: "EventLast" (the newest sequence number, 0 for
// none) and "EventRead(after [, missed])" (the entries after `after`, oldest first, each
// [sequence, steady µs, kind, client, peer, text, reason] (contract::event_field); the time is that of the
// trace's entries, so a reader can put both in one order; the reason is an EventReason, 0 for none).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "wire/ComponentContract.h"

namespace modbussrv {

using EventKind = contract::EventKind;
using EventReason = contract::EventReason;

struct Event {
    std::int64_t sequence = 0;
    std::int64_t micros = 0;  // std::chrono::steady_clock
    EventKind kind = EventKind::Error;
    std::int32_t client = 0;  // the gateway's number of the client, 0 for none
    std::string peer;         // "127.0.0.1:40312", "[::1]:40312"; "" for none
    std::string text;
    EventReason reason = EventReason::None;
};

class Events {
  public:
    static constexpr std::size_t kCapacity = 4096;

    void record(EventKind kind, std::int32_t client, std::string peer, std::string text,
                EventReason reason = EventReason::None);
    std::int64_t last() const;
    // The entries after `after` into `out`; answers how many after `after` were dropped
    // from the ring before this read.
    std::int64_t read(std::int64_t after, std::vector<Event>& out) const;

  private:
    mutable std::mutex mutex_;
    std::deque<Event> ring_;
    std::int64_t last_ = 0;
};

}  // namespace modbussrv
