#pragma once
// The service: the component made by its ProgID, its line opened as the options say
// and reopened by itself, its gateway started, and their events logged, until a stop
// signal comes.
#include <signal.h>

#include <string>
#include <vector>

#include "Log.h"
#include "ServiceOptions.h"
#include "automation/Variant.h"
#include "traffic/FrameReader.h"

namespace gatewayservice {

// Runs until one of `stop` (blocked in every thread by the caller) arrives: 0 then,
// 1 when the line or the listening port cannot be opened. Throws UsageError for
// options that the component refuses (an address range it cannot read).
int run(const Options& options, Log& log, const sigset_t& stop);

// The time a client's request has to be whole from its first byte, as the gateway's
// "FrameTimeOut" (ms): --help and the man page say 2 s.
inline constexpr int kFrameTimeOutMs = 2000;

// A text of the component in the service's terms: the component names a serial line
// "Com<N> (<device>)"; the service names it by the device path given with --device, and
// "COM N (<device>)" with --com, as the window's "COM" box does.
std::string inUserTerms(const Options& options, std::string text);

// The log line of an event ([sequence, µs, kind, client, peer, text, reason]); its time is
// of the steady clock. A client's reason that the service knows is told in its own words
// (translated), any other by the component's text.
struct LogLine {
    Priority priority;
    std::string text;
};
LogLine eventLine(const automation::Variant& entry);

// The log lines of the frames of the line's trace, in the order the trace has them: what
// the traffic window shows of each (its origin, direction, bytes and meaning), from the
// same code. An answer's meaning depends on the last request of its origin, and a
// frame's framing on the frames before it, so one object tells a whole trace.
class FrameLines {
  public:
    // The line of one entry of "TraceRead" (a malformed entry fails like any variant
    // conversion).
    std::string line(const automation::Variant& entry);
    // Gateway client `client` has gone: nothing of it is kept.
    void forget(int client) { frames_.forget(client); }
    std::size_t remembered() const { return frames_.remembered(); }

  private:
    traffic::FrameReader frames_;
};

// The statistics: the line's counters since the last statistics (which they then start
// again from), one line per origin that had traffic and one for the earlier clients.
std::vector<std::string> statisticsLines(const automation::Variant& line);

}  // namespace gatewayservice
