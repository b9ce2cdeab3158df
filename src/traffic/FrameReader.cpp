/*
 * Turns each trace entry into the texts of one row, carrying the line's framing and each origin's
 * last request from entry to entry, so entries must be read in trace order.
 */
#include "FrameReader.h"

namespace traffic {

FrameReader::Texts FrameReader::read(const TraceEntry& entry) {
    framing_ = framingOf(entry, framing_);
    const auto found = lastRequest_.find(entry.origin);
    const TraceEntry* request = found == lastRequest_.end() ? nullptr : &found->second;
    Texts t;
    t.direction = FrameMeaning::direction(entry);
    t.origin = FrameMeaning::origin(entry);
    t.bytes = FrameMeaning::hex(entry.bytes);
    t.meaning = FrameMeaning::meaning(entry, framing_, request);
    t.detail = FrameMeaning::detail(entry, framing_, request);
    t.error = isError(entry);
    // A request replaces its origin's last request only after its texts are made; any other entry
    // is tied to the request before it.
    if (static_cast<Outcome>(entry.outcome) == Outcome::Request) {
        lastRequest_[entry.origin] = entry;
    } else if (request) {
        t.request = request->sequence;
    }
    return t;
}

void FrameReader::forget(int client) {
    if (client >= 1) lastRequest_.erase(client);
}

void FrameReader::clear() {
    lastRequest_.clear();
}

}  // namespace traffic
