// A reply frame taken apart into its header and its PDU, and put together again with the length (TCP)
// or the CRC (RTU) that fits the PDU, so that a fault or an exception code of our own can change the PDU.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace krvsim {

using Bytes = std::vector<std::uint8_t>;

struct ReplyFrame {
    bool tcp = false;
    std::uint16_t transaction = 0;  // TCP only
    std::uint8_t unit = 0;          // RTU: the slave address; TCP: the unit identifier
    Bytes pdu;

    // Nothing when `bytes` are too few for the header (and the CRC) of the framing.
    static std::optional<ReplyFrame> parse(const Bytes& bytes, bool tcp);
    Bytes bytes() const;
};

}  // namespace krvsim
