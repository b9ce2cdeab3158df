#pragma once
// The line's trace: every frame the line sends or receives, on the poller's path and
// the gateway's, kept in a bounded ring for a reader in the program.
//
// Reached late-bound on the component: "TraceEnabled" (Boolean, default False: nothing
// is recorded and a frame costs one relaxed load), "TraceLast" (the newest sequence
// number, 0 for none) and "TraceRead(after [, missed])" (at most kMostRead entries with a
// sequence number above `after`, oldest first; `missed` gets how many after `after`
// were overwritten before they were read). Sequence numbers start at 1, grow by one per
// entry and are never reused by one component; switching the trace off keeps the ring.
// An entry is [sequence, steady µs, direction, origin, peer, bytes, outcome, detail]
// (contract::trace_field).
//
// Writers are serialised by the line's lock already (one transaction at a time); the
// mutex here only keeps a reader from seeing an entry half written.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wire/ComponentContract.h"

struct sockaddr;

namespace modbussrv {

// A gateway client's address and port, kept as numbers so that a frame costs no text.
struct TracePeer {
    std::uint8_t family = 0;  // 0 none (the program), 4 or 6
    std::uint16_t port = 0;
    std::array<std::uint8_t, 16> address{};

    static TracePeer of(const sockaddr* address);
    // "127.0.0.1:40312", "[::1]:40312"; "" for none.
    std::string text() const;
};

// Whose transaction a frame belongs to: 0 the program's polling, n >= 1 the gateway's
// client n, below 0 the program's own tools: kExplorer the register explorer (the
// "Explorer..." members).
struct TraceOrigin {
    static constexpr std::int32_t kExplorer = contract::kExplorerOrigin;
    std::int32_t client = 0;
    TracePeer peer;
};

enum class TraceDirection : std::uint8_t { Sent = 0, Received = 1 };

// The outcome of an entry and the reason of a dropped one, numbered as the contract says.
using TraceOutcome = contract::TraceOutcome;
using DropReason = contract::DropReason;

struct TraceEntry {
    // The longest Modbus frame: an MBAP header and 253 bytes of PDU. Longer bursts (noise)
    // keep their first bytes.
    static constexpr std::size_t kMaxBytes = 260;

    std::int64_t sequence = 0;
    std::int64_t micros = 0;  // std::chrono::steady_clock
    TraceOrigin origin;
    std::int32_t detail = 0;
    TraceDirection direction = TraceDirection::Sent;
    TraceOutcome outcome = TraceOutcome::Request;
    std::uint16_t size = 0;
    std::array<std::uint8_t, kMaxBytes> bytes;
};

class Trace {
  public:
    static constexpr std::size_t kCapacity = 32768;
    static constexpr std::size_t kMostRead = 4096;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // The ring is made when the trace is first switched on, and kept from then on.
    void setEnabled(bool on);

    void record(TraceDirection direction, TraceOutcome outcome, const TraceOrigin& origin,
                const std::uint8_t* bytes, std::size_t size, std::int32_t detail = 0);

    std::int64_t last() const;
    // The entries after `after`, oldest first, at most `most`, into `out` (resized to them);
    // answers how many after `after` were overwritten before this read.
    std::int64_t read(std::int64_t after, std::vector<TraceEntry>& out, std::size_t most = kMostRead) const;

  private:
    std::atomic<bool> enabled_{false};
    mutable std::mutex mutex_;
    std::unique_ptr<TraceEntry[]> ring_;  // kCapacity entries, sequence n at (n - 1) % kCapacity
    std::int64_t last_ = 0;
};

}  // namespace modbussrv
