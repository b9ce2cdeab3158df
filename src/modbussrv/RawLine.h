#pragma once
// One Modbus transaction on a component's line: what it asks (a Call) and what comes of
// it (an Outcome), for the component's own calls and the gateway's alike. The component
// owns its line; the gateway holds it weakly, so it never keeps a released component's
// link alive.
#include <cstdint>
#include <utility>
#include <vector>

#include "Link.h"
#include "Trace.h"

namespace modbussrv {

// What came of one transaction. A failure, whatever its kind, says what and why in
// `failure`; nothing else carries one.
struct Outcome {
    enum class Kind {
        Reply,        // `pdu` holds the slave's reply, an exception reply included
        Sent,         // a broadcast went out; nothing is awaited
        NoAnswer,     // every attempt timed out or brought a damaged reply: `failure` says the last
        Unavailable,  // the line is closed, or broke and could not be reopened: `failure` says why
    };
    Kind kind = Kind::Unavailable;
    Failure failure;
    std::vector<std::uint8_t> pdu;  // function code and data
    Micros answerMicros = 0;        // Reply: from the request's last byte on the wire to the answer's last

    static Outcome reply(std::vector<std::uint8_t> pdu) { return {Kind::Reply, {}, std::move(pdu)}; }
    static Outcome sent() { return {Kind::Sent, {}, {}}; }
    static Outcome noAnswer(Failure why = {}) { return {Kind::NoAnswer, std::move(why), {}}; }
    static Outcome unavailable(Failure why = {}) { return {Kind::Unavailable, std::move(why), {}}; }
};

// Whose transaction it is and how it is made. The defaults are the line's own: its
// TimeOut, its retries, the program's origin. The register explorer's calls bring their
// own time-out and attempts, which leave the line's Timing as it is; a probe asks
// whether a unit is there.
struct Call {
    TraceOrigin origin;  // the program's polling unless a gateway client's or the explorer's
    int timeoutMs = 0;   // 1 or more; 0: the line's TimeOut
    int attempts = 0;    // 1 or more; 0: 1 + the line's retries
    // One attempt, whatever `attempts` says. What it learns does not slow the polling of
    // the others: it never marks the unit dead, never waits for the unit's hold nor
    // replaces it, and learns no lateness from its answer, so that it keeps the line
    // for no more than its silence, its request and one time-out.
    bool probe = false;
};

class RawLine {
  public:
    virtual ~RawLine() = default;
    // Sends `pdu` (function code and data) to `unit` and waits for the reply. Serialised
    // with every other transaction on this line by one fair lock (first come, first
    // served). Unit 0 is a broadcast on a serial line: the request is sent, nothing is
    // awaited, and the outcome is Sent. A unit beyond the link's highest address is
    // Unavailable and a pdu that no frame can carry is NoAnswer, both unsent.
    virtual Outcome exchange(const Call& call, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) = 0;
    // Gateway client `client` has gone: the line's counters keep it with the earlier clients.
    virtual void clientGone(std::int32_t client) { (void)client; }
};

}  // namespace modbussrv
