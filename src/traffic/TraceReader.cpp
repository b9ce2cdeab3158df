/*
 * Drains the component's trace into TraceEntry values for the program. TraceReader looks up the
 * object the link holds on each start and read. When that object differs from the one followed (by
 * control block), it switches recording on for the new object and resets the read position, and
 * while running it also switches recording off on the old one. read calls TraceRead repeatedly
 * from the last sequence seen and sums the missed counts. Each component failure is kept in
 * failure_ instead of being thrown.
 */
#include "TraceReader.h"

#include <exception>

#include "automation/Dispatch.h"

namespace traffic {

namespace {

using automation::InvokeKind;
using automation::Variant;

// A read answers at most this many entries; more waiting means another read at once.
constexpr std::size_t kMaxEntriesPerRead = 4096;
// Enough reads to drain a whole ring in one go, and no more: a line busier than that
// loses entries, which the next read reports as missed.
constexpr int kMaxReadsPerTurn = 8;

}  // namespace

TraceEntry entryOf(const Variant& element) {
    // Fields are read by the contract's indices; a conversion failure propagates to the caller.
    const Variant& e = element.deref();
    namespace field = contract::trace_field;
    TraceEntry entry;
    entry.sequence = e.element(field::kSequence).toInt64();
    entry.timeMicros = e.element(field::kMicros).toInt64();
    entry.direction = e.element(field::kDirection).toInt32();
    entry.origin = e.element(field::kOrigin).toInt32();
    entry.peer = e.element(field::kPeer).toText();
    const Variant& bytes = e.element(field::kBytes).deref();
    // An empty bytes field leaves the entry with no bytes.
    if (!bytes.isEmpty())
        for (const Variant& b : bytes.elements())
            entry.bytes.push_back(static_cast<std::uint8_t>(b.toInt32()));
    entry.outcome = e.element(field::kOutcome).toInt32();
    entry.detail = e.element(field::kDetail).toInt32();
    return entry;
}

TraceReader::TraceReader(const Variant& link) : link_(link) {}

TraceReader::~TraceReader() {
    stop();
}

automation::DispatchPtr TraceReader::current() const {
    // Anything in the link but a dispatch object, an empty one included, reads as no object.
    const Variant& held = link_.deref();
    if (held.valueKind() != Variant::Kind::Dispatch) return nullptr;
    return held.toDispatch();
}

bool TraceReader::follows(const automation::DispatchPtr& object) const {
    // The same control block: an expired pointer keeps its block, so a new object made
    // where the old one was is still told apart.
    return following_ && !followed_.owner_before(object) && !object.owner_before(followed_);
}

void TraceReader::enable(const automation::DispatchPtr& object, bool on) {
    try {
        // failure_ reflects only the latest call: success clears it.
        automation::put(Variant(object), "TraceEnabled", Variant(on));
        failure_.clear();
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void TraceReader::follow(const automation::DispatchPtr& object, bool fromNow) {
    // The old object is switched off only while running, and only if it is still alive.
    if (following_ && running_)
        if (automation::DispatchPtr old = followed_.lock()) enable(old, false);
    followed_ = object;
    following_ = true;
    // Reading starts after sequence 0 unless fromNow is set, in which case it starts after the
    // object's last entry. That lookup is skipped when switching on failed.
    after_ = 0;
    enable(object, true);
    if (fromNow && failure_.empty()) {
        try {
            after_ = automation::get(Variant(object), "TraceLast").toInt64();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }
}

void TraceReader::start() {
    running_ = true;
    automation::DispatchPtr object = current();
    if (!object) return;
    // Restarting on the followed object only switches recording on again and keeps the read
    // position.
    if (follows(object)) {
        enable(object, true);
    } else {
        follow(object, true);
    }
}

TraceReader::Batch TraceReader::read() {
    Batch batch;
    automation::DispatchPtr object = current();
    if (!object) return batch;
    // An object not followed before is read from its start, and newObject tells the caller so.
    if (!follows(object)) {
        follow(object, false);
        batch.newObject = true;
    }
    try {
        // There are at most 8 calls of up to 4096 entries each. A full answer means more entries
        // wait, while a shorter or empty one ends the turn.
        for (int turn = 0; turn < kMaxReadsPerTurn; ++turn) {
            Variant missed;
            const Variant answer = automation::invoke(Variant(object), "TraceRead", InvokeKind::Get,
                                                      {Variant(after_), Variant::ref(missed)});
            // The missed count comes back through the by-reference argument and is summed over the
            // turn's calls.
            if (!missed.isEmpty()) batch.missed += missed.toInt64();
            if (answer.isEmpty()) break;
            const std::vector<Variant>& elements = answer.elements();
            for (const Variant& element : elements) {
                TraceEntry entry = entryOf(element);
                // after_ advances with each entry, so a failure partway through keeps the entries
                // already taken, and the next read resumes after them.
                after_ = entry.sequence;
                batch.entries.push_back(std::move(entry));
            }
            if (elements.size() < kMaxEntriesPerRead) break;
        }
        failure_.clear();
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
    return batch;
}

void TraceReader::stop() {
    // Only a running reader switches recording off, and only on an object still alive.
    if (!running_) return;
    running_ = false;
    if (!following_) return;
    if (automation::DispatchPtr object = followed_.lock()) enable(object, false);
}

}  // namespace traffic
