#pragma once
// How the line is doing, per origin (the program, its tools, each gateway client): the
// requests, answers and failures of its transactions and how long the answers took,
// since the counters were made or last reset. Kept whether the trace is on or not:
// the line counts every frame it notes, in a fixed table, with no allocation.
//
// Reached late-bound on the component: "LineCounters([reset])" answers
// [since µs, row, row, ...] (steady clock; with reset True the counters start again at
// once, nothing counted in between is lost); each row is
// [origin, peer, requests, answers, time-outs, CRC errors, wrong shapes,
//  exceptions (Array of kExceptionCodes counts, index = code, 0 for any other code),
//  late dropped, repeats dropped, echoes dropped, others dropped, link lost,
//  answers timed, least µs, median µs, most µs], the origins that had traffic, then a
// row kEarlierClients (gateway clients that have gone, merged) when it had any, and
// last a row kAllOrigins, the sum.
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "Trace.h"

namespace modbussrv {

struct OriginCounts {
    static constexpr int kExceptionCodes = 12;
    // Answer times in quarter octaves of µs: bucket 4 * floor(log2 t) + the next two bits.
    static constexpr int kBuckets = 4 * 32;

    std::int64_t requests = 0;
    std::int64_t answers = 0;  // valid replies, exception replies not included
    std::int64_t timeouts = 0;
    std::int64_t crcErrors = 0;
    std::int64_t wrongShapes = 0;
    std::array<std::int64_t, kExceptionCodes> exceptions{};
    std::int64_t late = 0;     // late answers dropped
    std::int64_t repeats = 0;  // repeated answers dropped
    std::int64_t echoes = 0;   // the master's own requests heard back
    std::int64_t others = 0;   // other units', other masters', stale, noise
    std::int64_t linkLost = 0;
    // Answer times: from the request leaving to its reply (an exception reply included).
    std::int64_t timed = 0;
    std::int64_t leastMicros = 0;
    std::int64_t mostMicros = 0;
    std::array<std::int64_t, kBuckets> buckets{};

    bool empty() const;
    void add(const OriginCounts& other);
    void addTime(std::int64_t micros);
    // The median answer time, to a quarter octave, within the least and the most.
    std::int64_t medianMicros() const;
};

class Counters {
  public:
    // The rows of "LineCounters" that are no single origin.
    static constexpr std::int32_t kEarlierClients = contract::kEarlierClientsOrigin;
    static constexpr std::int32_t kAllOrigins = contract::kAllOrigins;
    // Origins kept apart at once: the program, its tools and the gateway's clients. A
    // client that has gone, or the one unseen longest when all are taken, is merged
    // into the earlier clients.
    static constexpr std::size_t kSlots = 72;

    struct Row {
        TraceOrigin origin;
        OriginCounts counts;
    };

    Counters();
    // One frame the line noted, as its trace entry would say it.
    void count(const TraceOrigin& origin, TraceOutcome outcome, std::int32_t detail);
    // Gateway client `client` has gone: its counts join the earlier clients'.
    void clientGone(std::int32_t client);
    // The rows (origins with traffic, the earlier clients, the sum) and the time they are
    // counted from; with `reset` they start again from now.
    std::int64_t read(std::vector<Row>& rows, bool reset);

  private:
    struct Slot {
        bool used = false;
        TraceOrigin origin;
        std::int64_t askedAt = 0;  // when its last request left
        std::uint64_t lastUse = 0;
        OriginCounts counts;
    };
    Slot& slotOf(const TraceOrigin& origin);
    void merge(Slot& slot);

    std::mutex mutex_;
    std::array<Slot, kSlots> slots_;
    OriginCounts earlier_;
    std::int64_t since_ = 0;
    std::uint64_t uses_ = 0;
    std::size_t lastSlot_ = 0;
};

}  // namespace modbussrv
