/*
 * Flattens the trace, the counters and the event log into nested Variant arrays for the
 * component's readers. Each record becomes an array sized by the contract's field count, with
 * every value stored at the index the contract names for it, and enums go out as their int32
 * value. traceEntries and counterRows only read their input, while eventEntries moves strings out
 * of the events it is given.
 */
#include "Readouts.h"

#include <utility>

#include "wire/ComponentContract.h"

namespace modbussrv::readout {

using automation::Variant;

Variant traceEntries(const std::vector<TraceEntry>& traced) {
    std::vector<Variant> entries;
    entries.reserve(traced.size());
    for (const TraceEntry& e : traced) {
        // The entry's first e.size bytes are copied, each widened to an int32 Variant; for
        // example, a frame 01 03 gives [1, 3].
        std::vector<Variant> bytes;
        bytes.reserve(e.size);
        for (std::size_t i = 0; i < e.size; ++i) bytes.emplace_back(static_cast<std::int32_t>(e.bytes[i]));
        namespace field = contract::trace_field;
        std::vector<Variant> entry(field::kCount);
        entry[field::kSequence] = Variant(e.sequence);
        entry[field::kMicros] = Variant(e.micros);
        entry[field::kDirection] = Variant(static_cast<std::int32_t>(e.direction));
        entry[field::kOrigin] = Variant(e.origin.client);
        entry[field::kPeer] = Variant(e.origin.peer.text());
        entry[field::kBytes] = Variant(std::move(bytes));
        entry[field::kOutcome] = Variant(static_cast<std::int32_t>(e.outcome));
        entry[field::kDetail] = Variant(e.detail);
        entries.emplace_back(std::move(entry));
    }
    return Variant(std::move(entries));
}

Variant counterRows(std::int64_t since, const std::vector<Counters::Row>& rows) {
    // The leading element is since, so row k sits at index k + 1 of the answer; no rows gives
    // [since].
    std::vector<Variant> answer{Variant(since)};
    for (const Counters::Row& r : rows) {
        const OriginCounts& c = r.counts;
        // The per-exception counts become a nested array of their own, one Variant per element.
        std::vector<Variant> exceptions(c.exceptions.begin(), c.exceptions.end());
        namespace field = contract::counter_field;
        std::vector<Variant> row(field::kCount);
        row[field::kOrigin] = Variant(r.origin.client);
        row[field::kPeer] = Variant(r.origin.peer.text());
        row[field::kRequests] = Variant(c.requests);
        row[field::kAnswers] = Variant(c.answers);
        row[field::kTimeouts] = Variant(c.timeouts);
        row[field::kCrcErrors] = Variant(c.crcErrors);
        row[field::kWrongShapes] = Variant(c.wrongShapes);
        row[field::kExceptions] = Variant(std::move(exceptions));
        row[field::kLate] = Variant(c.late);
        row[field::kRepeats] = Variant(c.repeats);
        row[field::kEchoes] = Variant(c.echoes);
        row[field::kOthers] = Variant(c.others);
        row[field::kLinkLost] = Variant(c.linkLost);
        row[field::kTimed] = Variant(c.timed);
        row[field::kLeastMicros] = Variant(c.leastMicros);
        // Only the median is computed here from the counts; least and most are stored values.
        row[field::kMedianMicros] = Variant(c.medianMicros());
        row[field::kMostMicros] = Variant(c.mostMicros);
        answer.emplace_back(std::move(row));
    }
    return Variant(std::move(answer));
}

Variant eventEntries(std::vector<Event>& events) {
    std::vector<Variant> entries;
    entries.reserve(events.size());
    for (Event& e : events) {
        namespace field = contract::event_field;
        std::vector<Variant> entry(field::kCount);
        entry[field::kSequence] = Variant(e.sequence);
        entry[field::kMicros] = Variant(e.micros);
        entry[field::kKind] = Variant(static_cast<std::int32_t>(e.kind));
        entry[field::kClient] = Variant(e.client);
        // peer and text are moved, so the caller's events hold moved-from strings afterwards and
        // must not be read for them again.
        entry[field::kPeer] = Variant(std::move(e.peer));
        entry[field::kText] = Variant(std::move(e.text));
        entry[field::kReason] = Variant(static_cast<std::int32_t>(e.reason));
        entries.emplace_back(std::move(entry));
    }
    return Variant(std::move(entries));
}

}  // namespace modbussrv::readout
