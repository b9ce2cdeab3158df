#pragma once
// A recording fake of the Modbus component, registered under its ProgID. Every
// instance it creates (and every gateway those create) writes each call and its
// release into one shared journal, so a test sees the exact sequence of names,
// values and argument kinds. Answers are scripted per member name.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/Variant.h"

namespace testsupport {

// One entry of a scripted trace, as the component's trace holds it (the sequence
// number is given when it is recorded).
struct ScriptedTraceEntry {
    std::int64_t timeMicros = 0;
    int direction = 0;  // 0 sent, 1 received
    int origin = 0;     // 0 the program, n gateway client n
    std::string peer;
    std::vector<int> bytes;
    int outcome = 0;
    int detail = 0;
};

struct RecordedCall {
    int object;        // 1, 2, ... in order of creation
    std::string name;  // as the caller spelled it
    automation::InvokeKind kind;
    std::vector<automation::Variant> args;  // values as passed (references seen through)
    std::vector<bool> byRef;
};

// How a call is rendered in the journal, for example
//   #1 OpenConnection("Com1", 1)     a method
//   #1 comport = 3                   a property write
//   #1 connect?                      a call that answers
//   #2 ReadOutputRegisters(&1, 400, 17, &Empty, 3)   by-reference arguments with '&'
//   #1 released
std::string describe(const automation::Variant& value);
std::string describe(const RecordedCall& call);

class RecordingComponent {
  public:
    // The handler of a member: gets the object number, the kind and the arguments
    // (references intact, so it may write the caller's variables); answers a value or
    // throws (automation::ComponentError for a component failure).
    using Handler = std::function<automation::Variant(int object, automation::InvokeKind kind,
                                                      std::vector<automation::Variant>& args)>;

    // Registers the fake under `progId` for the lifetime of this object.
    explicit RecordingComponent(std::string progId = "ModbusSrv.ModbusSrv.1");
    ~RecordingComponent();
    RecordingComponent(const RecordingComponent&) = delete;
    RecordingComponent& operator=(const RecordingComponent&) = delete;

    // Scripts a member (name matched regardless of case).
    void on(const std::string& name, Handler handler);
    void answer(const std::string& name, automation::Variant value);
    void fail(const std::string& name, const std::string& description,
              std::int32_t code = automation::kCodeUnspecifiedFailure);
    // The member becomes unknown: "Method '%s' not supported by automation object".
    void reject(const std::string& name);
    // The next createObject calls fail with this component error.
    void failCreation(const std::string& description,
                      std::int32_t code = automation::kCodeClassNotRegistered);
    void allowCreation();

    // Gives every object the component's trace: TraceEnabled (default False),
    // TraceLast and TraceRead(after [, &missed]) as the component answers them, over a
    // ring of `capacity` entries per object. Their calls are journaled like any other.
    void scriptTrace(std::size_t capacity = 32768);
    // Records `entry` in object `object`'s trace under the next sequence number, which
    // it answers; only while that object's TraceEnabled is True (else nothing, 0).
    std::int64_t record(int object, ScriptedTraceEntry entry);
    // Whether object `object` has its TraceEnabled True.
    bool traceEnabled(int object) const;

    // Without a script: a property read answers the value last written to that
    // property on that object (Empty if none); methods answer Empty; "CreateTCPServer"
    // answers a new recording object (the gateway).
    std::vector<std::string> journal() const;  // one line per call or release
    std::vector<RecordedCall> calls() const;
    void clear();
    int objectsCreated() const;
    int objectsAlive() const;

    struct State;

  private:
    std::string progId_;
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
