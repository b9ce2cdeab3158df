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

// Unit 0 is a broadcast ("MODBUS over Serial Line" 2.1): only writes make sense, and
// no slave answers, so the gateway gives the reply a slave would have given. A
// read-only gateway answers every function that is not a read with exception 0x01
// itself, and nothing goes on the line.
inline Plan planRequest(std::uint8_t unit, const Bytes& pdu, bool readOnly = false) {
    Plan plan;
    std::uint8_t fc = pdu.empty() ? 0 : pdu[0];
    // Function codes 1 to 127; 128 and above mark exception replies.
    if (fc == 0 || fc >= 0x80 || (readOnly && !onlyReads(pdu))) {
        plan.answer = exceptionPdu(fc & 0x7F, exception::kIllegalFunction);
        return plan;
    }
    if (unit != 0) {
        plan.forward = true;
        return plan;
    }
    bool valid = false;
    std::size_t echoSize = 0;
    switch (fc) {
        case 0x05:  // Write Single Coil: address, 0xFF00 or 0x0000; the reply echoes it
            valid = pdu.size() == 5 && (word(pdu, 3) == 0xFF00 || word(pdu, 3) == 0x0000);
            echoSize = 5;
            break;
        case 0x06:  // Write Single Register: address, value; the reply echoes it
            valid = pdu.size() == 5;
            echoSize = 5;
            break;
        case 0x0F:  // Write Multiple Coils: address, quantity 1..1968, byte count, values
            if (pdu.size() >= 6) {
                unsigned qty = word(pdu, 3);
                valid = qty >= 1 && qty <= 0x07B0 && pdu[5] == (qty + 7) / 8 && pdu.size() == 6u + pdu[5];
            }
            echoSize = 5;  // the reply: address and quantity
            break;
        case 0x10:  // Write Multiple Registers: address, quantity 1..123, byte count, values
            if (pdu.size() >= 6) {
                unsigned qty = word(pdu, 3);
                valid = qty >= 1 && qty <= 0x7B && pdu[5] == 2 * qty && pdu.size() == 6u + pdu[5];
            }
            echoSize = 5;
            break;
        case 0x16:  // Mask Write Register: address, AND mask, OR mask; the reply echoes it
            valid = pdu.size() == 7;
            echoSize = 7;
            break;
        default:  // a read (or anything that answers data) has no path to a broadcast
            plan.answer = exceptionPdu(fc, exception::kGatewayPathUnavailable);
            return plan;
    }
    if (!valid) {
        plan.answer = exceptionPdu(fc, exception::kIllegalDataValue);
        return plan;
    }
    plan.forward = true;
    plan.echo.assign(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(echoSize));
    return plan;
}

// The reply PDU for a forwarded request, from what the line answered.
inline Bytes replyPdu(const Bytes& request, const Plan& plan, const RawReply& reply) {
    std::uint8_t fc = request[0];
    switch (reply.status) {
        case RawReply::Status::Ok:
            if (!plan.echo.empty()) return plan.echo;
            // A reply must carry this function code, or it with the exception bit.
            if (reply.pdu.empty() || reply.pdu.size() > kMaxPdu || (reply.pdu[0] & 0x7F) != fc) {
                return exceptionPdu(fc, exception::kGatewayTargetNoResponse);
            }
            return reply.pdu;
        case RawReply::Status::NoAnswer:
            return exceptionPdu(fc, exception::kGatewayTargetNoResponse);
        case RawReply::Status::LinkUnavailable:
            break;
    }
    return exceptionPdu(fc, exception::kGatewayPathUnavailable);
}

}  // namespace modbussrv::gateway
