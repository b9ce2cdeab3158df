#pragma once
// The component's late-bound contract, shared by the component and the programs that
// reach it by name: its ProgID, the numbers its members hand out (trace outcomes, drop
// reasons, event kinds and reasons, line states), the order of the fields of a trace
// entry and of an event, and the serial settings that "Start" writes, in their order.
// Header-only, so that either side may include it without reaching into the other.
// Tests keep their own literals, so that a wrong number here is caught, not shared.
#include <cstddef>
#include <cstdint>

namespace contract {

inline constexpr const char* kProgId = "ModbusSrv.ModbusSrv.1";

// The outcome of a trace entry ("TraceRead").
enum class TraceOutcome : std::int32_t {
    Request = 0,     // a frame the line sent
    Answer = 1,      // a valid reply taken as the answer
    Exception = 2,   // a valid exception reply taken as the answer; detail: its code
    Timeout = 3,     // no answer came; no bytes; detail: the time waited in ms
    CrcError = 4,    // a received RTU frame whose CRC fails (a cut-off one included)
    WrongShape = 5,  // a received frame, CRC or MBAP sound, that does not fit the request
    Dropped = 6,     // a frame or bytes that answer nothing asked now; detail: its DropReason
    LinkLost = 7,    // the link failed or closed during a transaction; no bytes
};

// Why the line dropped what it received (the detail of a Dropped entry).
enum class DropReason : std::int32_t {
    Unknown = 0,
    Late = 1,         // a whole answer of a unit whose transaction has ended
    Repeat = 2,       // the same answer a second time
    Echo = 3,         // the master's own request heard back
    OtherUnit = 4,    // a reply of a unit that was not asked
    OtherMaster = 5,  // a request of another master on the line, or that master's answer
    Noise = 6,        // bytes that begin no frame
    Stale = 7,        // Modbus TCP: the reply to an earlier transaction
};

// A trace entry: [sequence, steady µs, direction (0 sent, 1 received), origin, peer,
// bytes, outcome, detail].
namespace trace_field {
inline constexpr std::size_t kSequence = 0, kMicros = 1, kDirection = 2, kOrigin = 3, kPeer = 4, kBytes = 5,
                             kOutcome = 6, kDetail = 7, kCount = 8;
}

// The origin of a trace entry or of a row of "LineCounters": 0 the program's polling,
// n >= 1 the gateway's client n, below 0 the program's own tools.
inline constexpr std::int32_t kExplorerOrigin = -2;  // the register explorer ("Explorer..." members)
// The rows of "LineCounters" that are no single origin: the gateway's clients that have
// gone, merged, and the sum of all.
inline constexpr std::int32_t kEarlierClientsOrigin = 2147483647;
inline constexpr std::int32_t kAllOrigins = -2147483647 - 1;

// "LineCounters([reset])": [since (steady µs), row, ...]; each row as below, the
// exceptions an Array counted by code (0: a code with no name of its own), the answer
// times in µs.
namespace counter_field {
inline constexpr std::size_t kOrigin = 0, kPeer = 1, kRequests = 2, kAnswers = 3, kTimeouts = 4,
                             kCrcErrors = 5, kWrongShapes = 6, kExceptions = 7, kLate = 8, kRepeats = 9,
                             kEchoes = 10, kOthers = 11, kLinkLost = 12, kTimed = 13, kLeastMicros = 14,
                             kMedianMicros = 15, kMostMicros = 16, kCount = 17;
}

// What happened to the line or its gateway ("EventRead").
enum class EventKind : std::int32_t {
    LineLost = 1,       // the line broke or could not be opened; text: why. It is reopened by itself
    LineBack = 2,       // the line is open again
    ClientIn = 3,       // a gateway client connected
    ClientOut = 4,      // a gateway client's connection ended; text: why
    ClientRefused = 5,  // a connection was closed at accept; text: why
    Error = 6,          // the gateway could not do something it should; text: what and why
    UnitLate = 7,  // a unit answered later than TimeOut, the first time; client: the unit; text: how late
};

// Why a client went or was refused, for a reader that tells it in words of its own; the
// text of the event says it in English.
enum class EventReason : std::int32_t {
    None = 0,              // no reason, or one that only the text tells (the system's error)
    ClosedByClient = 1,    // it shut down its side and everything it asked was answered
    ConnectionEnded = 2,   // reset, or shut down both ways
    KeepaliveTimeout = 3,  // nothing came back from its end for the keepalive's time
    FrameDeadline = 4,     // a request it began was not whole in time
    NotAFrame = 5,         // it sent what is not a Modbus TCP frame
    Evicted = 6,           // its place went to a newcomer
    GatewayStopped = 7,    // the gateway was released or started anew
    NotAllowed = 8,        // refused: its address is not an allowed one
    Full = 9,              // refused: every place is taken by a client with a request
};

// An event: [sequence, steady µs, kind, client, peer, text, reason].
namespace event_field {
inline constexpr std::size_t kSequence = 0, kMicros = 1, kKind = 2, kClient = 3, kPeer = 4, kText = 5,
                             kReason = 6, kCount = 7;
}

// What the line is doing ("LineState").
enum class LineState : std::int32_t {
    Closed = 0,  // never opened, closed by "CloseConnection", or released
    Open = 1,
    Away = 2,  // it broke (or its device was missing at "connect") and is being reopened
};

// The serial line's settings as "Start" writes them after "comport": 9600 baud, even
// parity, 8 data bits, one stop bit, RTU. A program with settings of its own (the
// service) writes its values in the same order.
struct SerialStart {
    std::int32_t baudrate = 9600;       // bits per second
    std::int32_t parity = 2;            // 0 none, 1 odd, 2 even
    std::int32_t flowControl = 0;       // none
    std::int32_t silentInterval = 20;   // ms of silence before each request
    std::int32_t timeOut = 1000;        // ms per attempt
    std::int32_t transmissionMode = 0;  // RTU
    std::int32_t byteSize = 8;          // data bits
    std::int32_t stopBits = 0;          // 0 one, 2 two
    std::int32_t retries = 3;           // written last, after "raiseerror"
};

// Calls write(name, value) for each setting but "retries", in the order "Start" writes them.
template <class Write>
void forEachSerialSetting(const SerialStart& s, Write&& write) {
    write("baudrate", s.baudrate);
    write("parity", s.parity);
    write("FlowControl", s.flowControl);
    write("SilentInterval", s.silentInterval);
    write("TimeOut", s.timeOut);
    write("TransmissionMode", s.transmissionMode);
    write("ByteSize", s.byteSize);
    write("StopBits", s.stopBits);
}

}  // namespace contract
