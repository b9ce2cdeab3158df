// What a fault does to a reply before it goes out, and the replies that slow=MS holds back until due.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "ReplyFrame.h"
#include "SimOptions.h"

namespace krvsim {

using Clock = std::chrono::steady_clock;
// A master of the TCP transport; the serial line has the one master 0.
using ClientId = std::uint64_t;

// The reply `reply` as `fault` sends it: bad-crc damages its CRC (RTU) or, over TCP, which has no CRC,
// its transaction identifier; short takes the last value off a read of coils, inputs or registers (one
// byte of bits, or one register). Every other fault sends it as it is.
Bytes applyFault(Bytes reply, const Fault& fault, bool tcp);

// Replies held back until they are due, each for its master.
class LateReplies {
  public:
    // A master that floods a slow slave finds the queue full: a reply beyond it is lost.
    static constexpr std::size_t kLimit = 1024;

    struct Late {
        ClientId client;
        Clock::time_point due;
        Bytes bytes;
    };

    // False, and the reply is lost, when the queue is full.
    bool hold(ClientId client, Clock::time_point due, Bytes bytes);
    // The replies due at `now`, the earliest first, taken from the queue.
    std::vector<Late> takeDue(Clock::time_point now);
    // When the next one is due.
    std::optional<Clock::time_point> nextDue() const;
    // A master gone: nothing waits for it any more.
    void forget(ClientId client);
    std::size_t size() const { return held_.size(); }

  private:
    std::deque<Late> held_;
};

}  // namespace krvsim
