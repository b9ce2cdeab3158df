#pragma once
// What happens to a component's line and its gateway, one entry an event, for a program
// that reports them (the headless gateway logs each as one line). Kept in a bounded
// ring and read by sequence number, like the trace, so a reader that falls behind
// learns how many it missed instead of holding anyone up.
//
// Reached late-bound on the component: "EventLast" (the newest sequence number, 0 for
// none) and "EventRead(after [, missed])" (the entries after `after`, oldest first, each
// [sequence, steady µs, kind, client, peer, text, reason]; the time is that of the trace's
// entries, so a reader can put both in one order; the reason is an EventReason, 0 for none).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace modbussrv {

enum class EventKind : std::int32_t {
    LineLost = 1,       // the line broke or could not be opened; text: why. It is reopened by itself
    LineBack = 2,       // the line is open again
    ClientIn = 3,       // a gateway client connected
    ClientOut = 4,      // a gateway client's connection ended; text: why
    ClientRefused = 5,  // a connection was closed at accept; text: why
    Error = 6,          // the gateway could not do something it should; text: what and why
    UnitLate = 7,  // a unit answered later than TimeOut, the first time; client: the unit; text: how late
};

// Why a client went or was refused, for a reader that tells it in words of its own; the
// text of the event says it in English.
enum class EventReason : std::int32_t {
    None = 0,              // no reason, or one that only the text tells (the system's error)
    ClosedByClient = 1,    // it shut down its side and everything it asked was answered
    ConnectionEnded = 2,   // reset, or shut down both ways
    KeepaliveTimeout = 3,  // nothing came back from its end for the keepalive's time
    FrameDeadline = 4,     // a request it began was not whole in time
    NotAFrame = 5,         // it sent what is not a Modbus TCP frame
    Evicted = 6,           // its place went to a newcomer
    GatewayStopped = 7,    // the gateway was released or started anew
    NotAllowed = 8,        // refused: its address is not an allowed one
    Full = 9,              // refused: every place is taken by a client with a request
};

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
