#pragma once
// What a frame of the component's trace means to a technician: the texts of one row of
// the traffic window. Pure functions of the entry (and of the request it answers), so a
// table of frames tests them without a window or a line.
#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/ComponentContract.h"

namespace traffic {

// The outcome of a trace entry and why the line dropped a frame, as the component
// numbers them.
using Outcome = contract::TraceOutcome;
using DropReason = contract::DropReason;

// The origins the component names: its register explorer's frames, and the rows of its
// counters that are no single origin.
inline constexpr int kExplorerOrigin = contract::kExplorerOrigin;
inline constexpr int kEarlierClients = contract::kEarlierClientsOrigin;
inline constexpr int kAllOrigins = contract::kAllOrigins;

// One entry of the component's trace.
struct TraceEntry {
    std::int64_t sequence = 0;
    std::int64_t timeMicros = 0;  // the process's steady clock
    int direction = 0;            // 0 sent, 1 received (or expected)
    int origin = 0;               // contract::kExplorerOrigin and the like: see there
    std::string peer;             // the gateway client's address and port
    std::vector<std::uint8_t> bytes;
    int outcome = 0;
    int detail = 0;
};

// How the frames of one line are framed: RTU (unit, PDU, CRC) or TCP (MBAP header, PDU).
enum class Framing { Rtu, Tcp };

// The framing a frame shows: an RTU frame whose CRC holds, or a TCP frame whose MBAP
// header fits its length. A frame that shows both or neither (too short, damaged) keeps
// `previous`, the framing of the line's earlier frames.
Framing framingOf(const TraceEntry& entry, Framing previous);

// Errors are every outcome but a request and an answer.
bool isError(const TraceEntry& entry);

class FrameMeaning {
    Q_DECLARE_TR_FUNCTIONS(FrameMeaning)

  public:
    // "read holding registers 400 x17", "17 values: 400: 11, 401: 0, …",
    // "exception 2: illegal data address", "no answer within 1000 ms", "dropped: late
    // reply", ... `request` is the last request of the same origin (or null): it gives an
    // answer's addresses and count of bits and tells a late reply from a stray one. Long
    // lists of values fold unless `whole`.
    static QString meaning(const TraceEntry& entry, Framing framing, const TraceEntry* request,
                           bool whole = false);
    // The whole frame: its bytes in hex, then its meaning with every value.
    static QString detail(const TraceEntry& entry, Framing framing, const TraceEntry* request);
    // "sent" or "received"; "time-out" and "link lost" for what brought nothing.
    static QString direction(const TraceEntry& entry);
    // "program", or "gateway client 2 (127.0.0.1:40312)".
    static QString origin(const TraceEntry& entry);
    // The same of an origin's number ("earlier clients", "all" for the counters' rows).
    static QString origin(int number, const std::string& peer);
    // The local time of an instant of the steady clock (as of now), the clock of the
    // record's rows and the service's log; "10:23:49.123", and with the date for a file.
    static QDateTime wallTime(std::int64_t steadyMicros);
    static QString timeOfDay(const QDateTime& at);
    static QString dateAndTime(const QDateTime& at);
    // The bytes in upper-case hexadecimal, separated by blanks.
    static QString hex(const std::vector<std::uint8_t>& bytes);
    // A span of the steady clock in ms to 0.1 ms ("12.3", "-0.5").
    static QString milliseconds(std::int64_t micros);
    // The name of a Modbus exception code ("illegal data address").
    static QString exceptionName(int code);
    // The row for entries the reader fell behind on.
    static QString missed(std::int64_t count);
};

}  // namespace traffic
