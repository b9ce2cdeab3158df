#pragma once
// What the line knows of Modbus frames, apart from any transport: the RTU checksum,
// how long a reply is from its first bytes, and whether a reply fits the request it
// answers. The Modbus application protocol (V1.1b3) gives each function's layout.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace modbussrv::frame {

using Bytes = std::vector<std::uint8_t>;

// "MODBUS over Serial Line" 6.2.2: CRC-16 with polynomial 0xA001, low byte first on the line.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size);
// Appends unit, pdu and CRC.
void appendRtu(Bytes& out, std::uint8_t unit, const std::uint8_t* pdu, std::size_t size);
bool rtuChecksumHolds(const std::uint8_t* adu, std::size_t size);

// How many bytes the reply PDU holds, from the bytes of it seen so far (its function
// code first): the length, 0 while more of its header is needed, or -1 when the
// function's reply length is not known (it is then read by silence).
int replyPduLength(const std::uint8_t* pdu, std::size_t have);

// The reply PDU answers `request`: the same function code with the layout the request
// asks for (a read's byte count, a write's echo), or its exception reply with exactly
// one code byte. Functions whose layout is not known need only the function code.
bool replyFits(const Bytes& request, const std::uint8_t* reply, std::size_t size);

}  // namespace modbussrv::frame
