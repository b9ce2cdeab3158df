#pragma once
// What a scripted slave answers, shared by the line in memory and the scripted slave on
// a pseudo-terminal: for each request it sees, the frames it puts on the line and when.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using Micros = std::int64_t;

// One frame the slave puts on the line, `delay` after the request it answers.
struct Arrival {
    Micros delay = 0;
    Bytes bytes;
};

// What the slave answers to the `index`-th request (from 0) on the line (a whole RTU
// frame), which arrived at `at` on the slave's clock.
using Script = std::function<std::vector<Arrival>(const Bytes& request, int index, Micros at)>;

// A whole RTU frame: unit, pdu, CRC.
Bytes rtuFrame(std::uint8_t unit, const Bytes& pdu);
// The reply pdu to a read of registers (function 3 or 4) in `request` (an RTU frame),
// each register holding value(address).
Bytes registerReply(const Bytes& request, const std::function<std::uint16_t(unsigned)>& value);

// How long a slave takes over the index-th request: a delay, or nothing (no answer).
using Delay = std::function<std::optional<Micros>(const Bytes& request, int index)>;
// What a register holds when the index-th request reads it.
using RegisterValue = std::function<std::uint16_t(unsigned addr, int index)>;

// A slave that answers reads of registers. A queued one answers one request at a time,
// as a controller does: a request that comes while it is still busy with an earlier one
// is answered after that one. Else each answer comes its delay after its own request.
Script registerSlave(Delay delay, RegisterValue value, bool queued = true);

}  // namespace testsupport
