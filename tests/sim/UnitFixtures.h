#pragma once
// What the simulator's unit tests build their cases from: frames framed by the wire's own
// rules, a fault of one kind, and a station that stands still.
#include <cstdint>

#include "sim/Faults.h"
#include "sim/SimulatedStation.h"
#include "wire/Frame.h"

namespace simtest {

inline krvsim::Bytes rtu(std::uint8_t unit, const krvsim::Bytes& pdu) {
    krvsim::Bytes out;
    wire::frame::appendRtu(out, unit, pdu.data(), pdu.size());
    return out;
}

inline krvsim::Bytes tcp(std::uint16_t transaction, std::uint8_t unit, const krvsim::Bytes& pdu) {
    krvsim::Bytes out;
    wire::frame::appendMbap(out, transaction, unit, pdu.data(), pdu.size());
    return out;
}

inline krvsim::Fault fault(krvsim::Fault::Kind kind, int value = 0) {
    krvsim::Fault f;
    f.kind = kind;
    f.value = value;
    return f;
}

// A station whose values do not move: its clock, its seed and its process are fixed.
inline krvsim::StationConfig frozen() {
    krvsim::StationConfig c;
    c.freeze = true;
    c.clock = 600;
    c.seed = 42;
    return c;
}

}  // namespace simtest
