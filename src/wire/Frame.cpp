#include "Frame.h"

#include <algorithm>
#include <array>

namespace wire::frame {

namespace {

// The reply's layout after its function code.
struct Layout {
    enum Kind { Fixed, Count8, Count16, Unknown } kind;
    int size = 0;  // Fixed: the bytes after the function code
};

Layout layoutOf(std::uint8_t function) {
    if (function & 0x80) return {Layout::Fixed, 1};  // the exception code
    switch (function) {
        case 0x01:  // Read Coils
        case 0x02:  // Read Discrete Inputs
        case 0x03:  // Read Holding Registers
        case 0x04:  // Read Input Registers
        case 0x0C:  // Get Comm Event Log
        case 0x11:  // Report Server ID
        case 0x14:  // Read File Record
        case 0x15:  // Write File Record (the echo starts with its length)
        case 0x17:  // Read/Write Multiple Registers
            return {Layout::Count8};
        case 0x05:  // Write Single Coil: address, value
        case 0x06:  // Write Single Register: address, value
        case 0x0B:  // Get Comm Event Counter: status, count
        case 0x0F:  // Write Multiple Coils: address, quantity
        case 0x10:  // Write Multiple Registers: address, quantity
            return {Layout::Fixed, 4};
        case 0x07:  // Read Exception Status: one byte
            return {Layout::Fixed, 1};
        case 0x16:  // Mask Write Register: address, AND mask, OR mask
            return {Layout::Fixed, 6};
        case 0x18:  // Read FIFO Queue: a two-byte byte count
            return {Layout::Count16};
        default:  // Diagnostics (0x08), Encapsulated Interface (0x2B), user functions
            return {Layout::Unknown};
    }
}

// The CRC of every byte value, so that a frame costs one lookup a byte.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[byte] = static_cast<std::uint16_t>(crc);
    }
    return table;
}();

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

void appendRtu(Bytes& out, std::uint8_t unit, const std::uint8_t* pdu, std::size_t size) {
    const std::size_t start = out.size();
    out.push_back(unit);
    out.insert(out.end(), pdu, pdu + size);
    const std::uint16_t crc = crc16(out.data() + start, size + 1);
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
}

void appendMbap(Bytes& out, std::uint16_t transaction, std::uint8_t unit, const std::uint8_t* pdu,
                std::size_t size) {
    const std::size_t following = size + 1;
    const std::uint8_t header[kMbapHeaderSize] = {
        static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0,   0,
        static_cast<std::uint8_t>(following >> 8),   static_cast<std::uint8_t>(following),   unit};
    out.insert(out.end(), header, header + kMbapHeaderSize);
    out.insert(out.end(), pdu, pdu + size);
}

bool rtuChecksumHolds(const std::uint8_t* adu, std::size_t size) {
    if (size < 4) return false;
    const std::uint16_t crc = crc16(adu, size - 2);
    return adu[size - 2] == static_cast<std::uint8_t>(crc) &&
           adu[size - 1] == static_cast<std::uint8_t>(crc >> 8);
}

int replyPduLength(const std::uint8_t* pdu, std::size_t have) {
    if (have == 0) return 0;
    const Layout layout = layoutOf(pdu[0]);
    switch (layout.kind) {
        case Layout::Fixed:
            return 1 + layout.size;
        case Layout::Count8:
            return have < 2 ? 0 : 2 + pdu[1];
        case Layout::Count16:
            return have < 3 ? 0 : 3 + static_cast<int>(word(pdu + 1));
        case Layout::Unknown:
            break;
    }
    return -1;
}

int requestPduLength(const std::uint8_t* pdu, std::size_t have) {
    if (have == 0) return 0;
    switch (pdu[0]) {
        case 0x01:  // reads and single writes: address, quantity or value
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
            return 5;
        case 0x07:  // function code only
        case 0x0B:
        case 0x0C:
        case 0x11:
            return 1;
        case 0x0F:  // address, quantity, byte count, values
        case 0x10:
            return have < 6 ? 0 : 6 + pdu[5];
        case 0x14:  // byte count, sub-requests
        case 0x15:
            return have < 2 ? 0 : 2 + pdu[1];
        case 0x16:  // address, AND mask, OR mask
            return 7;
        case 0x17:  // read address and quantity, write address, quantity, byte count, values
            return have < 10 ? 0 : 10 + pdu[9];
        case 0x18:  // FIFO pointer address
            return 3;
        default:
            return -1;
    }
}

bool replyFits(const Bytes& request, const std::uint8_t* reply, std::size_t size) {
    if (request.empty() || size == 0) return false;
    const std::uint8_t fc = request[0];
    if (reply[0] == (fc | 0x80)) return size == 2;
    if (reply[0] != fc) return false;
    const int length = replyPduLength(reply, size);
    if (length >= 0 && static_cast<std::size_t>(length) != size) return false;
    // A request too short to say what it asks for is answered by an exception; a
    // normal reply to it is held only to its own length.
    const bool addressed = request.size() >= 5;
    switch (fc) {
        case 0x01:
        case 0x02:
            return !addressed || reply[1] == (word(&request[3]) + 7) / 8;
        case 0x03:
        case 0x04:
        case 0x17:  // the read quantity comes first
            return !addressed || reply[1] == 2 * word(&request[3]);
        case 0x05:
        case 0x06:
        case 0x16:
            return size == request.size() && std::equal(reply, reply + size, request.begin());
        case 0x0F:
        case 0x10:
            return !addressed || std::equal(reply + 1, reply + 5, request.begin() + 1);
        default:
            return true;
    }
}

}  // namespace wire::frame
