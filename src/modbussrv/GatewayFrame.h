#pragma once
// The gateway's Modbus TCP framing and its own answers, apart from sockets and
// threads. "MODBUS Messaging on TCP/IP Implementation Guide" 3.1.3: the MBAP header is
// the transaction identifier (2 bytes), the protocol identifier (2 bytes, 0 for
// Modbus), the length of what follows (2 bytes: the unit identifier and the PDU) and
// the unit identifier (1 byte); all fields big-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RawLine.h"
#include "wire/ExceptionCodes.h"
#include "wire/Frame.h"

namespace modbussrv::gateway {

namespace frame = wire::frame;
namespace exception = wire::exception;

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = frame::kMbapHeaderSize;
inline constexpr std::size_t kLengthFieldEnd = 6;  // the header up to the length field
inline constexpr unsigned kMinLength = frame::kMbapMinLength;
inline constexpr unsigned kMaxLength = frame::kMbapMaxLength;
inline constexpr std::size_t kMaxPdu = frame::kMaxPdu;
inline constexpr std::size_t kMaxFrame = kLengthFieldEnd + kMaxLength;

enum class FrameState {
    Incomplete,  // more bytes are needed
    Bad,         // protocol identifier not 0 or length outside 2..254: close the connection
    Complete,    // a whole frame of `size` bytes is at the front
};

struct FrameCheck {
    FrameState state;
    std::size_t size = 0;
};

// Looks at the bytes at the front of a client's stream. A bad header is found as
// soon as its first six bytes are there.
inline FrameCheck checkFrame(const std::uint8_t* data, std::size_t size) {
    if (size < kLengthFieldEnd) return {FrameState::Incomplete};
    unsigned protocol = (unsigned(data[2]) << 8) | data[3];
    unsigned length = (unsigned(data[4]) << 8) | data[5];
    if (protocol != 0 || length < kMinLength || length > kMaxLength) return {FrameState::Bad};
    std::size_t whole = kLengthFieldEnd + length;
    if (size < whole) return {FrameState::Incomplete};
    return {FrameState::Complete, whole};
}

struct Request {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    Bytes pdu;  // function code and data
};

// A complete frame as checkFrame found it.
inline Request parseFrame(const std::uint8_t* frame, std::size_t size) {
    Request r;
    r.transaction = static_cast<std::uint16_t>((frame[0] << 8) | frame[1]);
    r.unit = frame[6];
    r.pdu.assign(frame + kHeaderSize, frame + size);
    return r;
}

// Appends the frame of a reply: the client's transaction identifier, protocol 0, the
// length, the unit identifier of the request, then the PDU (at most 253 bytes).
inline void appendFrame(Bytes& out, std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
    frame::appendMbap(out, transaction, unit, pdu.data(), pdu.size());
}

inline Bytes exceptionPdu(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

inline unsigned word(const Bytes& pdu, std::size_t at) {
    return (unsigned(pdu[at]) << 8) | pdu[at + 1];
}

// What the gateway does with a request before the line sees it.
struct Plan {
    bool forward = false;  // make one transaction on the line
    Bytes answer;          // when not forwarded: the gateway's own reply PDU
    Bytes echo;            // for a broadcast write: the reply once it is sent
};

// The functions that only read: what a read-only gateway lets through. Everything else
// may change the slave (writes, diagnostics that restart it or silence it, functions of
// its maker), so it is not let through.
inline bool onlyReads(const Bytes& pdu) {
    switch (pdu[0]) {
        case 0x01:  // Read Coils
        case 0x02:  // Read Discrete Inputs
        case 0x03:  // Read Holding Registers
        case 0x04:  // Read Input Registers
        case 0x07:  // Read Exception Status
        case 0x0B:  // Get Comm Event Counter
        case 0x0C:  // Get Comm Event Log
        case 0x11:  // Report Server ID
        case 0x14:  // Read File Record
        case 0x18:  // Read FIFO Queue
            return true;
        case 0x2B:  // Encapsulated Interface Transport: only Read Device Identification
            return pdu.size() >= 2 && pdu[1] == 0x0E;
        default:
            return false;
    }
}

// Whether a request's PDU has the layout that the Modbus application protocol (V1.1b3,
// 6.1 to 6.21) fixes for its function: the fixed part whole and nothing behind
// it, quantities and byte counts within the ranges it gives, byte counts that match their
// quantities. A slave would answer any of these faults with exception 0x03; the gateway
// answers it at once and spares the line. Functions whose layout the standard leaves
// open (diagnostics, encapsulated transports other than the device identification, a
// maker's own) pass as they are.
inline bool wellFormed(const Bytes& pdu) {
    const std::size_t n = pdu.size();
    const auto quantity = [&](std::size_t at, unsigned low, unsigned high) {
        return n >= at + 2 && word(pdu, at) >= low && word(pdu, at) <= high;
    };
    switch (pdu[0]) {
        case 0x01:  // Read Coils: address, quantity 1..2000
        case 0x02:  // Read Discrete Inputs: the same
            return n == 5 && quantity(3, 1, 0x7D0);
        case 0x03:  // Read Holding Registers: address, quantity 1..125
        case 0x04:  // Read Input Registers: the same
            return n == 5 && quantity(3, 1, 0x7D);
        case 0x05:  // Write Single Coil: address, 0xFF00 or 0x0000
            return n == 5 && (word(pdu, 3) == 0xFF00 || word(pdu, 3) == 0x0000);
        case 0x06:  // Write Single Register: address, value
            return n == 5;
        case 0x07:  // Read Exception Status, Get Comm Event Counter and Log, Report Server ID:
        case 0x0B:  // the function code alone
        case 0x0C:
        case 0x11:
            return n == 1;
        case 0x0F:  // Write Multiple Coils: address, quantity 1..1968, byte count, values
            return n >= 6 && quantity(3, 1, 0x7B0) && pdu[5] == (word(pdu, 3) + 7) / 8 && n == 6u + pdu[5];
        case 0x10:  // Write Multiple Registers: address, quantity 1..123, byte count, values
            return n >= 6 && quantity(3, 1, 0x7B) && pdu[5] == 2 * word(pdu, 3) && n == 6u + pdu[5];
        case 0x14:  // Read File Record: byte count 7..245, sub-requests of 7 bytes (reference type 6)
            if (n < 2 || pdu[1] < 0x07 || pdu[1] > 0xF5 || pdu[1] % 7 != 0 || n != 2u + pdu[1]) return false;
            for (std::size_t at = 2; at < n; at += 7)
                if (pdu[at] != 6) return false;
            return true;
        case 0x15:  // Write File Record: byte count 9..251, sub-requests each with its record data
            if (n < 2 || pdu[1] < 0x09 || pdu[1] > 0xFB || n != 2u + pdu[1]) return false;
            for (std::size_t at = 2; at < n;) {
                if (n - at < 7 || pdu[at] != 6) return false;
                at += 7 + 2 * std::size_t(word(pdu, at + 5));
                if (at > n) return false;
            }
            return true;
        case 0x16:  // Mask Write Register: address, AND mask, OR mask
            return n == 7;
        case 0x17:  // Read/Write Multiple Registers: read 1..125, write 1..121 with its byte count
            return n >= 10 && quantity(3, 1, 0x7D) && quantity(7, 1, 0x79) && pdu[9] == 2 * word(pdu, 7) &&
                   n == 10u + pdu[9];
        case 0x18:  // Read FIFO Queue: the FIFO's address
            return n == 3;
        case 0x2B:  // Encapsulated Interface Transport: Read Device Identification, codes 1..4
            if (n >= 2 && pdu[1] == 0x0E) return n == 4 && pdu[2] >= 1 && pdu[2] <= 4;
            return n >= 2;
        default:
            return true;
    }
}

// Unit 0 is a broadcast ("MODBUS over Serial Line" 2.1): only writes make sense, and
// no slave answers, so the gateway gives the reply a slave would have given. A
// read-only gateway answers every function that is not a read with exception 0x01
// itself, and a request that is not well formed gets exception 0x03 from the gateway;
// for neither does anything go on the line.
inline Plan planRequest(std::uint8_t unit, const Bytes& pdu, bool readOnly = false) {
    Plan plan;
    std::uint8_t fc = pdu.empty() ? 0 : pdu[0];
    // Function codes 1 to 127; 128 and above mark exception replies.
    if (fc == 0 || fc >= 0x80 || (readOnly && !onlyReads(pdu))) {
        plan.answer = exceptionPdu(fc & 0x7F, exception::kIllegalFunction);
        return plan;
    }
    if (!wellFormed(pdu)) {
        plan.answer = exceptionPdu(fc, exception::kIllegalDataValue);
        return plan;
    }
    if (unit != 0) {
        plan.forward = true;
        return plan;
    }
    std::size_t echoSize = 0;
    switch (fc) {
        case 0x05:  // Write Single Coil: the reply echoes the request
        case 0x06:  // Write Single Register: the same
            echoSize = 5;
            break;
        case 0x0F:  // Write Multiple Coils: the reply is the address and quantity
        case 0x10:  // Write Multiple Registers: the same
            echoSize = 5;
            break;
        case 0x16:  // Mask Write Register: the reply echoes the request
            echoSize = 7;
            break;
        default:  // a read (or anything that answers data) has no path to a broadcast
            plan.answer = exceptionPdu(fc, exception::kGatewayPathUnavailable);
            return plan;
    }
    plan.forward = true;
    plan.echo.assign(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(echoSize));
    return plan;
}

// The reply PDU for a forwarded request, from what the line answered.
inline Bytes replyPdu(const Bytes& request, const Plan& plan, const Outcome& outcome) {
    std::uint8_t fc = request[0];
    switch (outcome.kind) {
        case Outcome::Kind::Reply:
        case Outcome::Kind::Sent:
            if (!plan.echo.empty()) return plan.echo;
            // A reply must carry this function code, or it with the exception bit.
            if (outcome.pdu.empty() || outcome.pdu.size() > kMaxPdu || (outcome.pdu[0] & 0x7F) != fc) {
                return exceptionPdu(fc, exception::kGatewayTargetNoResponse);
            }
            return outcome.pdu;
        case Outcome::Kind::NoAnswer:
            return exceptionPdu(fc, exception::kGatewayTargetNoResponse);
        case Outcome::Kind::Unavailable:
            break;
    }
    return exceptionPdu(fc, exception::kGatewayPathUnavailable);
}

}  // namespace modbussrv::gateway
