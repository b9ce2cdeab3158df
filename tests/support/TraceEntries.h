#pragma once
// The component's trace as a test reads it: "TraceRead" called late-bound, each entry
// taken apart into its fields, and the RTU frames a test expects.
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "wire/Frame.h"

namespace testsupport {

struct TraceItem {
    std::int64_t sequence = 0;
    std::int64_t micros = 0;
    int direction = 0;  // 0 sent, 1 received
    int origin = 0;
    std::string peer;
    std::vector<std::uint8_t> bytes;
    int outcome = 0;  // Request 0, Answer 1, Exception 2, Timeout 3, CrcError 4, WrongShape 5, Dropped 6,
                      // LinkLost 7
    int detail = 0;
};

enum TraceKind { kRequest = 0, kAnswer, kException, kTimeout, kCrcError, kWrongShape, kDropped, kLinkLost };
// Why a frame was dropped (the detail of a kDropped entry), as the component numbers it.
enum DropReason {
    kDropUnknown = 0,
    kDropLate,
    kDropRepeat,
    kDropEcho,
    kDropOtherUnit,
    kDropOtherMaster,
    kDropNoise,
    kDropStale
};

inline std::ostream& operator<<(std::ostream& out, const TraceItem& e) {
    out << "#" << e.sequence << " dir " << e.direction << " origin " << e.origin << " '" << e.peer
        << "' outcome " << e.outcome << " detail " << e.detail << " [";
    for (std::uint8_t b : e.bytes) out << ' ' << std::hex << int(b) << std::dec;
    return out << " ]";
}

// "TraceRead(after, missed)": every entry it answers, with each element of the
// expected kind.
inline std::vector<TraceItem> readTrace(const automation::Variant& component, std::int64_t after,
                                        std::int64_t* missed = nullptr) {
    using automation::Variant;
    Variant lost;
    const Variant answer = automation::call(component, "TraceRead", after, Variant::ref(lost));
    if (missed) *missed = lost.valueKind() == Variant::Kind::Int64 ? lost.toInt64() : -1;
    std::vector<TraceItem> items;
    for (const Variant& e : answer.elements()) {
        const std::vector<Variant>& f = e.elements();
        if (f.size() != 8 || f[0].valueKind() != Variant::Kind::Int64 ||
            f[1].valueKind() != Variant::Kind::Int64 || f[2].valueKind() != Variant::Kind::Integer ||
            f[3].valueKind() != Variant::Kind::Integer || f[4].valueKind() != Variant::Kind::Text ||
            f[5].valueKind() != Variant::Kind::Array || f[6].valueKind() != Variant::Kind::Integer ||
            f[7].valueKind() != Variant::Kind::Integer)
            throw std::runtime_error("a trace entry not of the agreed shape");
        TraceItem t;
        t.sequence = f[0].toInt64();
        t.micros = f[1].toInt64();
        t.direction = f[2].toInt32();
        t.origin = f[3].toInt32();
        t.peer = f[4].toText();
        for (const Variant& b : f[5].elements()) {
            if (b.valueKind() != Variant::Kind::Integer || b.toInt32() < 0 || b.toInt32() > 255)
                throw std::runtime_error("a trace byte not an Integer 0 to 255");
            t.bytes.push_back(static_cast<std::uint8_t>(b.toInt32()));
        }
        t.outcome = f[6].toInt32();
        t.detail = f[7].toInt32();
        items.push_back(std::move(t));
    }
    return items;
}

// Every entry after `after`, read in turns of at most 4096 until none is left; `missed`
// adds up what each turn reports.
inline std::vector<TraceItem> readAllTrace(const automation::Variant& component, std::int64_t after = 0,
                                           std::int64_t* missed = nullptr) {
    std::vector<TraceItem> all;
    if (missed) *missed = 0;
    for (;;) {
        std::int64_t lost = 0;
        std::vector<TraceItem> turn = readTrace(component, after, &lost);
        if (missed) *missed += lost;
        if (turn.empty()) return all;
        after = turn.back().sequence;
        all.insert(all.end(), turn.begin(), turn.end());
    }
}

// `frame` (unit and PDU) with its CRC, by the wire's rule, which its own test checks
// against known frames.
inline std::vector<std::uint8_t> withCrc(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> out;
    wire::frame::appendRtu(out, frame.at(0), frame.data() + 1, frame.size() - 1);
    return out;
}

// Read holding registers `addr` x `count` from `unit`, as an RTU frame.
inline std::vector<std::uint8_t> rtuReadHolding(std::uint8_t unit, std::uint16_t addr, std::uint16_t count) {
    return withCrc({unit, 0x03, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
                    static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}

// The reply to it carrying `values`, as an RTU frame.
inline std::vector<std::uint8_t> rtuRegisters(std::uint8_t unit, const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> f{unit, 0x03, static_cast<std::uint8_t>(2 * values.size())};
    for (std::uint16_t v : values) {
        f.push_back(static_cast<std::uint8_t>(v >> 8));
        f.push_back(static_cast<std::uint8_t>(v));
    }
    return withCrc(f);
}

}  // namespace testsupport
