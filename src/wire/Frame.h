#pragma once
// What the line, the gateway and the simulator know of Modbus frames, apart from any
// transport: the sizes, the RTU checksum and the MBAP header, how long a reply is from
// its first bytes, and whether a reply fits the request it answers. The Modbus
// application protocol (V1.1b3) gives each function's layout.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire::frame {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxPdu = 253;        // function code and data
inline constexpr std::size_t kMaxRtuAdu = 256;     // unit, the largest pdu, CRC
inline constexpr std::size_t kMbapHeaderSize = 7;  // MBAP header with the unit identifier
inline constexpr unsigned kMbapMinLength = 2;      // unit identifier and a function code
inline constexpr unsigned kMbapMaxLength = 254;    // unit identifier and the largest pdu

// A big-endian 16-bit field, as every Modbus field is.
inline unsigned word(const std::uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// "MODBUS Messaging on TCP/IP Implementation Guide" 3.1.3: appends the MBAP header (the
// transaction identifier, protocol identifier 0, the length of what follows, the unit
// identifier), then the pdu.
void appendMbap(Bytes& out, std::uint16_t transaction, std::uint8_t unit, const std::uint8_t* pdu,
                std::size_t size);

// "MODBUS over Serial Line" 6.2.2: CRC-16 with polynomial 0xA001, low byte first on the line.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size);
// Appends unit, pdu and CRC.
void appendRtu(Bytes& out, std::uint8_t unit, const std::uint8_t* pdu, std::size_t size);
bool rtuChecksumHolds(const std::uint8_t* adu, std::size_t size);

// How many bytes the reply PDU holds, from the bytes of it seen so far (its function
// code first): the length, 0 while more of its header is needed, or -1 when the
// function's reply length is not known (it is then read by silence).
int replyPduLength(const std::uint8_t* pdu, std::size_t have);

// How many bytes a request PDU holds, from the bytes of it seen so far, as
// replyPduLength does for a reply: another master's requests on a shared line are
// found by this layout.
int requestPduLength(const std::uint8_t* pdu, std::size_t have);

// The reply PDU answers `request`: the same function code with the layout the request
// asks for (a read's byte count, a write's echo), or its exception reply with exactly
// one code byte. Functions whose layout is not known need only the function code.
bool replyFits(const Bytes& request, const std::uint8_t* reply, std::size_t size);

}  // namespace wire::frame
