/*
 * Keeps per-origin transaction counts in a fixed table of slots under one mutex. count finds or
 * makes the origin's slot, bumps the counter for the outcome and times a reply against the slot's
 * last request. clientGone and eviction fold a slot into the earlier clients' totals. read copies
 * the used slots into sorted rows, adds the earlier and summed rows, and may zero everything.
 * Answer times go into a log-scale histogram of quarter octaves, and the median is estimated as
 * the middle of the bucket that holds it.
 */
#include "Counters.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace modbussrv {

namespace {

// Steady clock µs: since_ and askedAt are only compared with each other, so the clock's epoch does
// not matter.
std::int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Worked: t = 100 µs has bit width 7, so octave 6; (100 >> 4) & 3 = 2, giving bucket 4 * 6 + 2 =
// 26, which spans 96 to 111 µs. A time of 0 or less counts as 1. Octaves 0 and 1 have no quarters
// (buckets 0 and 4), and anything past the table lands in the last bucket.
int bucketOf(std::int64_t micros) {
    const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 1));
    const int octave = std::bit_width(t) - 1;
    const int quarter = octave >= 2 ? static_cast<int>((t >> (octave - 2)) & 3) : 0;
    return std::min(4 * octave + quarter, OriginCounts::kBuckets - 1);
}

// The middle of a bucket's span of µs.
std::int64_t bucketMiddle(int bucket) {
    // The inverse of bucketOf: bucket 26 gives octave 6, base 64 and width 16, so 64 + 2 * 16 + 8
    // = 104, the middle of 96 to 111.
    const int octave = bucket / 4;
    const std::int64_t base = std::int64_t{1} << octave;
    const std::int64_t width = octave >= 2 ? base / 4 : base;
    return base + (bucket % 4) * width + width / 2;
}

}  // namespace

bool OriginCounts::empty() const {
    return requests == 0 && answers == 0 && timeouts == 0 && crcErrors == 0 && wrongShapes == 0 &&
           late == 0 && repeats == 0 && echoes == 0 && others == 0 && linkLost == 0 && timed == 0 &&
           std::all_of(exceptions.begin(), exceptions.end(), [](std::int64_t n) { return n == 0; });
}

void OriginCounts::add(const OriginCounts& o) {
    requests += o.requests;
    answers += o.answers;
    timeouts += o.timeouts;
    crcErrors += o.crcErrors;
    wrongShapes += o.wrongShapes;
    for (int i = 0; i < kExceptionCodes; ++i) exceptions[i] += o.exceptions[i];
    late += o.late;
    repeats += o.repeats;
    echoes += o.echoes;
    others += o.others;
    linkLost += o.linkLost;
    // Times are merged only when the other side has any. When this side has none, its least of 0
    // must not win the min, so the other side's least is taken whole.
    if (o.timed > 0) {
        leastMicros = timed > 0 ? std::min(leastMicros, o.leastMicros) : o.leastMicros;
        mostMicros = std::max(mostMicros, o.mostMicros);
        timed += o.timed;
        for (int i = 0; i < kBuckets; ++i) buckets[i] += o.buckets[i];
    }
}

void OriginCounts::addTime(std::int64_t micros) {
    // The first timed answer sets the least outright; otherwise the default 0 would stay the least
    // forever.
    leastMicros = timed > 0 ? std::min(leastMicros, micros) : micros;
    mostMicros = std::max(mostMicros, micros);
    ++timed;
    ++buckets[bucketOf(micros)];
}

std::int64_t OriginCounts::medianMicros() const {
    if (timed == 0) return 0;
    // Worked: 5 timed answers give half = 3. The first bucket where the running sum reaches 3
    // holds the median, and its middle is clamped to the real least and most.
    const std::int64_t half = (timed + 1) / 2;
    std::int64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += buckets[i];
        if (seen >= half) return std::clamp(bucketMiddle(i), leastMicros, mostMicros);
    }
    return mostMicros;
}

Counters::Counters() : since_(steadyMicros()) {}

Counters::Slot& Counters::slotOf(const TraceOrigin& origin) {
    // Fast path: the origin counted last is usually the next one too. Slots match on the client
    // number alone.
    Slot& last = slots_[lastSlot_];
    if (last.used && last.origin.client == origin.client) return last;
    std::size_t free = kSlots;
    std::size_t oldest = kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& s = slots_[i];
        if (!s.used) {
            if (free == kSlots) free = i;
            continue;
        }
        if (s.origin.client == origin.client) {
            lastSlot_ = i;
            return s;
        }
        // Only gateway clients (numbers 1 and up) are candidates for eviction, so the program and
        // its tools keep their slots; if no slot holds a client, the last slot is taken.
        if (s.origin.client >= 1 && (oldest == kSlots || s.lastUse < slots_[oldest].lastUse)) oldest = i;
    }
    if (free == kSlots) {
        // Every place is taken: the client unseen longest is counted with the earlier ones.
        free = oldest != kSlots ? oldest : kSlots - 1;
        merge(slots_[free]);
    }
    Slot& s = slots_[free];
    s.used = true;
    s.origin = origin;
    // A reused slot starts clean, with no pending request time and no counts carried over.
    s.askedAt = 0;
    s.counts = {};
    lastSlot_ = free;
    return s;
}

void Counters::merge(Slot& slot) {
    earlier_.add(slot.counts);
    slot.used = false;
    slot.counts = {};
}

void Counters::count(const TraceOrigin& origin, TraceOutcome outcome, std::int32_t detail) {
    std::lock_guard lock(mutex_);
    Slot& s = slotOf(origin);
    // uses_ only grows, so lastUse orders the slots by their last traffic for eviction.
    s.lastUse = ++uses_;
    OriginCounts& c = s.counts;
    switch (outcome) {
        case TraceOutcome::Request:
            ++c.requests;
            s.askedAt = steadyMicros();
            break;
        case TraceOutcome::Answer:
        case TraceOutcome::Exception:
            // Exception codes outside 1 to 11 all count at index 0.
            if (outcome == TraceOutcome::Answer)
                ++c.answers;
            else
                ++c.exceptions[detail > 0 && detail < OriginCounts::kExceptionCodes ? detail : 0];
            // A reply is timed only against a stamped request. Clearing the stamp means a second
            // reply to the same request is counted but not timed.
            if (s.askedAt > 0) c.addTime(steadyMicros() - s.askedAt);
            s.askedAt = 0;
            break;
        case TraceOutcome::Timeout:
            ++c.timeouts;
            break;
        case TraceOutcome::CrcError:
            ++c.crcErrors;
            break;
        case TraceOutcome::WrongShape:
            ++c.wrongShapes;
            break;
        case TraceOutcome::LinkLost:
            ++c.linkLost;
            break;
        case TraceOutcome::Dropped:
            switch (static_cast<DropReason>(detail)) {
                case DropReason::Late:
                    ++c.late;
                    break;
                case DropReason::Repeat:
                    ++c.repeats;
                    break;
                case DropReason::Echo:
                    ++c.echoes;
                    break;
                default:
                    ++c.others;
                    break;
            }
            break;
    }
}

void Counters::clientGone(std::int32_t client) {
    // Numbers below 1 are the program and its tools, whose counts are never merged.
    if (client < 1) return;
    std::lock_guard lock(mutex_);
    for (Slot& s : slots_)
        if (s.used && s.origin.client == client) merge(s);
}

std::int64_t Counters::read(std::vector<Row>& rows, bool reset) {
    rows.clear();
    OriginCounts all;
    std::lock_guard lock(mutex_);
    std::vector<const Slot*> shown;
    // Origins whose counts are all zero, as after a reset, get no row.
    for (const Slot& s : slots_)
        if (s.used && !s.counts.empty()) shown.push_back(&s);
    // The program first, its tools, then the clients in the order they came.
    std::sort(shown.begin(), shown.end(), [](const Slot* a, const Slot* b) {
        // Client 0 ranks as the least 32-bit value, so the program's row comes ahead of the
        // negative numbers, and positive numbers follow in rising order.
        const auto rank = [](std::int32_t n) {
            return n == 0 ? std::int64_t{-1} - INT32_MAX : std::int64_t{n};
        };
        return rank(a->origin.client) < rank(b->origin.client);
    });
    for (const Slot* s : shown) {
        rows.push_back({s->origin, s->counts});
        all.add(s->counts);
    }
    if (!earlier_.empty()) {
        rows.push_back({{kEarlierClients, {}}, earlier_});
        all.add(earlier_);
    }
    rows.push_back({{kAllOrigins, {}}, all});
    // The returned start is the one before any reset. The reset runs under the same lock as the
    // read, so no count can fall between them.
    const std::int64_t since = since_;
    if (reset) {
        // Slots stay used and keep their pending askedAt, so a request sent before the reset is
        // still timed after it.
        for (Slot& s : slots_) s.counts = {};
        earlier_ = {};
        since_ = steadyMicros();
    }
    return since;
}

}  // namespace modbussrv
