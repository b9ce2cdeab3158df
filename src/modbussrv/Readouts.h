#pragma once
// What the component's readers are handed: the trace's entries, the counters' rows and
// the events, as the late-bound Arrays whose fields the contract orders
// (wire/ComponentContract.h).
#include <cstdint>
#include <vector>

#include "Counters.h"
#include "Events.h"
#include "Trace.h"
#include "automation/Variant.h"

namespace modbussrv::readout {

automation::Variant traceEntries(const std::vector<TraceEntry>& entries);
// [since, row, ...].
automation::Variant counterRows(std::int64_t since, const std::vector<Counters::Row>& rows);
// Takes the texts out of `events`.
automation::Variant eventEntries(std::vector<Event>& events);

}  // namespace modbussrv::readout
