/*
 * Fakes an automation component for tests. The constructor registers a factory under the ProgID
 * that makes FakeObject instances, and the component, the factory and every object share one State
 * through a shared_ptr, so State lives as long as any of them holds it. Each FakeObject::invoke
 * first writes the call into the journal and the call list under the mutex. It then answers from a
 * scripted handler, from the trace members once scriptTrace has been called, or from its own
 * property map. The test-side methods change State under the same mutex, and journal() and calls()
 * hand back copies.
 */
#include "RecordingComponent.h"

#include <deque>
#include <map>
#include <mutex>

#include "automation/Error.h"
#include "automation/ObjectFactory.h"

using automation::InvokeKind;
using automation::Variant;

namespace testsupport {

namespace {

// The trace of one object, as the component keeps it.
struct Trace {
    bool enabled = false;
    // Sequence number of the newest recorded entry; it keeps counting after the ring drops old
    // entries, so TraceLast never goes back.
    std::int64_t last = 0;
    // Entries with their sequence numbers, oldest at the front; record trims it to traceCapacity.
    std::deque<std::pair<std::int64_t, ScriptedTraceEntry>> ring;
};

}  // namespace

// Every field is read and written only while mutex is held.
struct RecordingComponent::State {
    std::mutex mutex;
    std::map<std::string, Handler> handlers;  // lower-case names
    // Lower-case names whose calls are journaled and then throw methodNotSupported; invoke checks
    // this before handlers, so reject wins over on.
    std::map<std::string, bool> rejected;
    std::vector<std::string> journal;
    std::vector<RecordedCall> calls;
    // Ids handed out so far; alive is decremented by each FakeObject destructor.
    int created = 0;
    int alive = 0;
    bool creationFails = false;
    std::string creationError;
    std::int32_t creationCode = 0;
    bool traceScripted = false;
    std::size_t traceCapacity = 0;
    std::map<int, Trace> traces;
};

namespace {

// Cap on the entries one TraceRead answers; a reader gets the rest by calling again with the last
// sequence it saw.
constexpr std::size_t kMaxEntriesPerRead = 4096;

// Packs an entry as an eight-element array: sequence, time, direction, origin, peer, bytes,
// outcome, detail; each byte becomes a 32-bit integer element.
Variant entryVariant(std::int64_t sequence, const ScriptedTraceEntry& e) {
    std::vector<Variant> bytes;
    for (int b : e.bytes) bytes.emplace_back(static_cast<std::int32_t>(b));
    return Variant(std::vector<Variant>{
        Variant(sequence), Variant(e.timeMicros), Variant(static_cast<std::int32_t>(e.direction)),
        Variant(static_cast<std::int32_t>(e.origin)), Variant(e.peer), Variant(std::move(bytes)),
        Variant(static_cast<std::int32_t>(e.outcome)), Variant(static_cast<std::int32_t>(e.detail))});
}

// The trace's members of a scripted object; false when `name` is none of them.
bool traceMember(RecordingComponent::State& state, int id, const std::string& lname, InvokeKind kind,
                 std::vector<Variant>& args, Variant& result) {
    // Runs with state.mutex already held by invoke; the lookup in traces creates an empty,
    // disabled Trace for an object not seen before.
    if (lname != "traceenabled" && lname != "tracelast" && lname != "traceread") return false;
    Trace& trace = state.traces[id];
    if (lname == "traceenabled") {
        if (kind == InvokeKind::Put) {
            // A Put takes its value from the last argument; with no arguments it switches tracing
            // off.
            trace.enabled = args.empty() ? false : args.back().deref().toBool();
            result = Variant();
        } else {
            result = Variant(trace.enabled);
        }
        return true;
    }
    if (lname == "tracelast") {
        result = Variant(trace.last);
        return true;
    }
    // TraceRead answers the kept entries with sequence above `after`; with after 0 it starts at
    // the oldest kept one.
    const std::int64_t after = args.empty() ? 0 : args[0].deref().toInt64();
    std::int64_t missed = 0;
    std::vector<Variant> entries;
    if (!trace.ring.empty()) {
        const std::int64_t oldest = trace.ring.front().first;
        // Counts entries the ring already dropped past `after`: oldest 101 and after 40 give 60
        // missed (41 to 100); after 100 or more gives 0.
        if (after + 1 < oldest) missed = oldest - after - 1;
        for (const auto& [sequence, entry] : trace.ring) {
            if (sequence <= after) continue;
            if (entries.size() == kMaxEntriesPerRead) break;
            entries.push_back(entryVariant(sequence, entry));
        }
    }
    // The missed count goes out only through a second argument, when the caller passed one.
    if (args.size() > 1) args[1].assign(Variant(missed));
    result = Variant(std::move(entries));
    return true;
}

// Its id is its creation number; properties_ belongs to this object alone and is touched only by
// invoke, outside the mutex.
class FakeObject : public automation::Dispatch {
  public:
    FakeObject(std::shared_ptr<RecordingComponent::State> state, int id)
        : state_(std::move(state)), id_(id) {}
    ~FakeObject() override {
        std::lock_guard lock(state_->mutex);
        state_->journal.push_back("#" + std::to_string(id_) + " released");
        --state_->alive;
    }

    // The handler runs after the lock is released, so a handler may call back into the
    // RecordingComponent without deadlocking on the non-recursive mutex.
    Variant invoke(std::string_view name, InvokeKind kind, std::vector<Variant>& args) override {
        std::string lname = automation::lowerAscii(name);
        RecordingComponent::Handler handler;
        {
            std::lock_guard lock(state_->mutex);
            // Recorded before any rejection or failure, so rejected and failing calls still show
            // in the journal.
            RecordedCall call{id_, std::string(name), kind, {}, {}};
            for (const Variant& a : args) {
                call.args.push_back(a.deref());
                call.byRef.push_back(a.isReference());
            }
            state_->journal.push_back(describe(call));
            state_->calls.push_back(std::move(call));
            if (state_->rejected.count(lname))
                throw automation::Error(automation::methodNotSupported(std::string(name)));
            auto it = state_->handlers.find(lname);
            if (it != state_->handlers.end()) handler = it->second;
            Variant result;
            // Trace members apply only when no handler scripts that name, so on() can override
            // TraceRead and the others.
            if (!handler && state_->traceScripted && traceMember(*state_, id_, lname, kind, args, result))
                return result;
        }
        if (handler) return handler(id_, kind, args);
        if (kind == InvokeKind::Put) {
            // An unscripted Put stores the last argument, seen through references, or Empty when
            // there is none.
            properties_[lname] = args.empty() ? Variant() : args.back().deref();
            return {};
        }
        // Checked for any kind of call; it answers a new object on the same State, numbered next
        // in creation order.
        if (lname == "createtcpserver") return Variant(create(state_));
        if (kind == InvokeKind::Get) {
            auto it = properties_.find(lname);
            return it == properties_.end() ? Variant() : it->second;
        }
        return {};
    }

    // Numbers and counts the object under the lock before constructing it.
    static automation::DispatchPtr create(const std::shared_ptr<RecordingComponent::State>& state) {
        int id;
        {
            std::lock_guard lock(state->mutex);
            id = ++state->created;
            ++state->alive;
        }
        return std::make_shared<FakeObject>(state, id);
    }

  private:
    std::shared_ptr<RecordingComponent::State> state_;
    int id_;
    std::map<std::string, Variant> properties_;
};

}  // namespace

// Integer kinds differ by suffix: 5 for Integer, 5L for Int64, 5d for Double; arrays nest, as in
// [1, "a"].
std::string describe(const Variant& value) {
    const Variant& v = value.deref();
    switch (v.kind()) {
        case Variant::Kind::Empty:
            return "Empty";
        case Variant::Kind::Null:
            return "Null";
        case Variant::Kind::Boolean:
            return v.toBool() ? "True" : "False";
        case Variant::Kind::Integer:
            return v.toText();
        case Variant::Kind::Int64:
            return v.toText() + "L";
        case Variant::Kind::Double:
            return v.toText() + "d";
        case Variant::Kind::Text:
            return "\"" + v.toText() + "\"";
        case Variant::Kind::Dispatch:
            return "Dispatch";
        case Variant::Kind::Array: {
            std::string s = "[";
            bool first = true;
            for (const Variant& e : v.elements()) {
                if (!first) s += ", ";
                first = false;
                s += describe(e);
            }
            return s + "]";
        }
        case Variant::Kind::Reference:
            break;
    }
    return "?";
}

// A Put shows its last argument after " = "; a Get without arguments ends in "?", and with
// arguments in ")?", as in #1 Item(2)?; a method ends in ")".
std::string describe(const RecordedCall& call) {
    std::string s = "#" + std::to_string(call.object) + " " + call.name;
    auto arg = [&](std::size_t i) { return (call.byRef[i] ? "&" : "") + describe(call.args[i]); };
    switch (call.kind) {
        case InvokeKind::Put:
            return s + " = " + (call.args.empty() ? "?" : arg(call.args.size() - 1));
        case InvokeKind::Get:
            if (call.args.empty()) return s + "?";
            [[fallthrough]];
        case InvokeKind::Method: {
            s += "(";
            for (std::size_t i = 0; i < call.args.size(); ++i) s += (i ? ", " : "") + arg(i);
            return s + (call.kind == InvokeKind::Get ? ")?" : ")");
        }
    }
    return s;
}

RecordingComponent::RecordingComponent(std::string progId)
    : progId_(std::move(progId)), state_(std::make_shared<State>()) {
    // The factory captures the shared state rather than this, and checks creationFails at each
    // creation.
    automation::registerClass(progId_, [state = state_]() -> automation::DispatchPtr {
        {
            std::lock_guard lock(state->mutex);
            if (state->creationFails)
                throw automation::ComponentError(state->creationError, state->creationCode);
        }
        return FakeObject::create(state);
    });
}

RecordingComponent::~RecordingComponent() {
    // Only unregisters; objects already created keep their State.
    automation::unregisterClass(progId_);
}

void RecordingComponent::on(const std::string& name, Handler handler) {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier handler for the same name in any case.
    state_->handlers[automation::lowerAscii(name)] = std::move(handler);
}

void RecordingComponent::answer(const std::string& name, Variant value) {
    // The value is copied into the handler and answered on every call, whatever its kind.
    on(name, [value](int, InvokeKind, std::vector<Variant>&) { return value; });
}

void RecordingComponent::fail(const std::string& name, const std::string& description, std::int32_t code) {
    on(name, [description, code](int, InvokeKind, std::vector<Variant>&) -> Variant {
        throw automation::ComponentError(description, code);
    });
}

void RecordingComponent::reject(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->rejected[automation::lowerAscii(name)] = true;
}

void RecordingComponent::failCreation(const std::string& description, std::int32_t code) {
    std::lock_guard lock(state_->mutex);
    state_->creationFails = true;
    state_->creationError = description;
    state_->creationCode = code;
}

void RecordingComponent::allowCreation() {
    std::lock_guard lock(state_->mutex);
    state_->creationFails = false;
}

// Also reaches objects that already exist, since invoke reads traceScripted at each call.
void RecordingComponent::scriptTrace(std::size_t capacity) {
    std::lock_guard lock(state_->mutex);
    state_->traceScripted = true;
    state_->traceCapacity = capacity;
}

// Sequence numbers start at 1 per object: with capacity 3, five records leave 3, 4 and 5 in the
// ring, and last is 5. An object whose trace is disabled or not yet seen gets 0 and nothing is
// kept.
std::int64_t RecordingComponent::record(int object, ScriptedTraceEntry entry) {
    std::lock_guard lock(state_->mutex);
    Trace& trace = state_->traces[object];
    if (!trace.enabled) return 0;
    trace.ring.emplace_back(++trace.last, std::move(entry));
    while (trace.ring.size() > state_->traceCapacity) trace.ring.pop_front();
    return trace.last;
}

bool RecordingComponent::traceEnabled(int object) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->traces.find(object);
    return it != state_->traces.end() && it->second.enabled;
}

std::vector<std::string> RecordingComponent::journal() const {
    std::lock_guard lock(state_->mutex);
    return state_->journal;
}

std::vector<RecordedCall> RecordingComponent::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Only journal and calls are cleared; counters, scripts and traces stay.
void RecordingComponent::clear() {
    std::lock_guard lock(state_->mutex);
    state_->journal.clear();
    state_->calls.clear();
}

int RecordingComponent::objectsCreated() const {
    std::lock_guard lock(state_->mutex);
    return state_->created;
}

int RecordingComponent::objectsAlive() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

}  // namespace testsupport
