#pragma once
// The service: the component made by its ProgID, its line opened as the options say
// and reopened by itself, its gateway started, and their events logged, until a stop
// signal comes.
#include <signal.h>

#include <string>

#include "Log.h"
#include "Options.h"
#include "automation/Variant.h"

namespace gatewayservice {

// Runs until one of `stop` (blocked in every thread by the caller) arrives: 0 then,
// 1 when the line or the listening port cannot be opened. Throws UsageError for
// options that the component refuses (an address range it cannot read).
int run(const Options& options, Log& log, const sigset_t& stop);

// The log line of an event ([sequence, µs, kind, client, peer, text]) and of a frame of the
// line's trace ([sequence, µs, direction, client, peer, bytes, outcome, detail]); both
// times are of the steady clock.
struct LogLine {
    Priority priority;
    std::string text;
};
LogLine eventLine(const automation::Variant& entry);
std::string frameLine(const automation::Variant& entry);

}  // namespace gatewayservice
