// The register explorer's members: reads, writes and probes with a time-out and attempts
// of their own, under the explorer's origin, raising every failure.
#include "ComponentObject.h"
#include "Gateway.h"
#include "Readouts.h"

namespace modbussrv::component {

// A Boolean counts as 1 or 0 and any other kind goes through toInt64. A conversion error, or a
// value outside least to most, is raised as an invalid-argument failure that names the field, e.g.
// "Attempts 0 is outside 1 to …".
int Component::explorerNumber(const Variant& arg, const char* what, int least, int most) {
    std::int64_t v = 0;
    try {
        v = arg.valueKind() == Variant::Kind::Boolean ? (arg.toBool() ? 1 : 0) : arg.toInt64();
    } catch (const automation::Error& e) {
        raise(invalid(std::string(what) + ": " + e.what()));
    }
    if (v < least || v > most)
        raise(invalid(std::string(what) + " " + std::to_string(v) + " is outside " + std::to_string(least) +
                      " to " + std::to_string(most)));
    return static_cast<int>(v);
}

// The time-out and attempts are the two arguments starting at first; e.g. ExplorerRead passes 5
// and so reads args[5] and args[6], which need has already checked exist.
Call Component::explorerCall(const std::vector<Variant>& args, std::size_t first) {
    Call call;
    call.origin.client = TraceOrigin::kExplorer;
    call.timeoutMs = explorerNumber(args[first], "Time-out (ms)", 1, kMostExplorerTimeoutMs);
    call.attempts = explorerNumber(args[first + 1], "Attempts", 1, kMostExplorerAttempts);
    return call;
}

Outcome Component::explorerExchange(const Call& call, int unit, const std::vector<std::uint8_t>& pdu) {
    Outcome out = line_->exchange(call, static_cast<std::uint8_t>(unit), pdu);
    Failure why;
    // Unlike the polling members, the explorer raises every failure, exception replies included,
    // whatever raiseerror says.
    if (!replied(out, why)) raise(why);
    return out;
}

Variant Component::explorerRead(std::vector<Variant>& args) {
    need(args, 7);
    // Functions 1 to 4 are the four Modbus reads; the values come back as 32-bit integers even for
    // coils and inputs.
    const int function = explorerNumber(args[0], "Function", 1, 4);
    const int unit = args[1].toInt32();
    const int addr = args[2].toInt32();
    const int count = args[3].toInt32();
    Failure why;
    // The request is checked before the time-out and attempts are read, so a bad address or count
    // is reported before a bad time-out.
    if (!checkRead(static_cast<std::uint8_t>(function), unit, addr, count, why)) raise(why);
    const Call call = explorerCall(args, 5);
    const Outcome out =
        explorerExchange(call, unit, readRequest(static_cast<std::uint8_t>(function), addr, count));
    args[4].assign(
        readValues(out, isBitRead(function), count, [](int v) { return Variant(std::int32_t{v}); }));
    return Variant(true);
}

Variant Component::explorerWriteSingle(std::uint8_t function, std::vector<Variant>& args) {
    need(args, 5);
    const int unit = args[0].toInt32();
    const int addr = args[1].toInt32();
    const bool coil = function == MODBUS_FC_WRITE_SINGLE_COIL;
    // A coil's value is limited to 0 or 1, a register's to 0 to 65535; unlike
    // PresetSingleRegister, negative values are refused.
    const int value = explorerNumber(args[2], "Value", 0, coil ? 1 : 65535);
    Failure why;
    if (!checkAddress(addr, 1, why) || !checkUnit(unit, false, why)) raise(why);
    const Call call = explorerCall(args, 3);
    // A coil goes on the wire as 0xFF00 for on and 0x0000 for off, as the Modbus single-coil write
    // requires; a register goes as the value itself.
    const int word = coil ? (value != 0 ? 0xFF00 : 0x0000) : value;
    explorerExchange(call, unit,
                     {function, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
                      static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
    return Variant(true);
}

Variant Component::explorerWriteMultiple(std::uint8_t function, std::vector<Variant>& args) {
    need(args, 5);
    const int unit = args[0].toInt32();
    const int addr = args[1].toInt32();
    const bool coils = function == MODBUS_FC_WRITE_MULTIPLE_COILS;
    if (args[2].valueKind() != Variant::Kind::Array)
        raise(invalid(std::string("Values must be an array, not ") + Variant::kindName(args[2].valueKind())));
    const std::vector<Variant>& values = args[2].deref().elements();
    const int most = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
    // The count is capped at most + 1 so that a huge array still fails the limit without
    // overflowing the int; the message reports the array's true size.
    const int count =
        static_cast<int>(std::min<std::size_t>(values.size(), static_cast<std::size_t>(most) + 1));
    if (count < 1 || count > most)
        raise(invalid("Count " + std::to_string(values.size()) + " is outside 1 to " + std::to_string(most) +
                      (coils ? " (the most coils" : " (the most registers") + " one write carries)"));
    // E.g. 10 coils need (10 + 7) / 8 = 2 data bytes, while 10 registers need 20.
    const int bytes = coils ? (count + 7) / 8 : 2 * count;
    std::vector<std::uint8_t> pdu(6 + static_cast<std::size_t>(bytes), 0);
    pdu[0] = function;
    pdu[1] = static_cast<std::uint8_t>(addr >> 8);
    pdu[2] = static_cast<std::uint8_t>(addr);
    pdu[3] = static_cast<std::uint8_t>(count >> 8);
    pdu[4] = static_cast<std::uint8_t>(count);
    pdu[5] = static_cast<std::uint8_t>(bytes);
    for (int i = 0; i < count; ++i) {
        const std::string what = "Value " + std::to_string(i + 1);
        const int v = explorerNumber(values[static_cast<std::size_t>(i)], what.c_str(), 0, coils ? 1 : 65535);
        if (coils) {
            // Coil i sets bit i % 8 of data byte i / 8, least significant bit first; e.g. coil 9
            // sets bit 1 of the second data byte.
            pdu[6 + i / 8] |= static_cast<std::uint8_t>(v << (i % 8));
        } else {
            pdu[6 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
            pdu[7 + 2 * i] = static_cast<std::uint8_t>(v);
        }
    }
    Failure why;
    // Address and unit are checked only after every value, so a bad value is reported first.
    if (!checkAddress(addr, count, why) || !checkUnit(unit, false, why)) raise(why);
    const Call call = explorerCall(args, 3);
    explorerExchange(call, unit, pdu);
    return Variant(true);
}

Variant Component::explorerProbe(std::vector<Variant>& args) {
    need(args, 4);
    const int unit = args[0].toInt32();
    const int function = explorerNumber(args[1], "Function", 1, 4);
    const int addr = args[2].toInt32();
    Failure why;
    if (!checkRead(static_cast<std::uint8_t>(function), unit, addr, 1, why)) raise(why);
    Call call;
    call.origin.client = TraceOrigin::kExplorer;
    call.timeoutMs = explorerNumber(args[3], "Time-out (ms)", 1, kMostExplorerTimeoutMs);
    // A probe makes a single attempt and is marked as a probe for the line.
    call.attempts = 1;
    call.probe = true;
    const Outcome out = line_->exchange(call, static_cast<std::uint8_t>(unit),
                                        readRequest(static_cast<std::uint8_t>(function), addr, 1));
    // The answer is a four-element array: presence, exception code, answer time in microseconds
    // capped at INT32_MAX, and detail text.
    auto result = [](int presence, int code, Micros micros, std::string detail) {
        return Variant(
            std::vector<Variant>{Variant(std::int32_t{presence}), Variant(std::int32_t{code}),
                                 Variant(static_cast<std::int32_t>(std::min<Micros>(micros, INT32_MAX))),
                                 Variant(std::move(detail))});
    };
    switch (out.kind) {
        // The line being unavailable is raised; no answer, or a request that was only sent,
        // reports absent (0) with the failure's text.
        case Outcome::Kind::Unavailable:
            raise(out.failure);
        case Outcome::Kind::NoAnswer:
        case Outcome::Kind::Sent:
            return result(0, 0, 0, out.failure.text);
        case Outcome::Kind::Reply:
            break;
    }
    // A normal reply reports present (1) along with its answer time.
    if ((out.pdu[0] & 0x80) == 0) return result(1, 0, out.answerMicros, {});
    const int code = out.pdu[1];
    namespace exception = wire::exception;
    // These two gateway exceptions mean the device behind the gateway was not reached, so they
    // report absent (0) with their code. Any other exception came from a device that did answer,
    // reported as 2 with its code and time.
    if (code == exception::kGatewayPathUnavailable || code == exception::kGatewayTargetNoResponse)
        return result(0, code, 0, exceptionFailure(code).text);
    return result(2, code, out.answerMicros, exceptionFailure(code).text);
}

}  // namespace modbussrv::component
