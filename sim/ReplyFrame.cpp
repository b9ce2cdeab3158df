/*
 * Takes a reply apart into framing fields and PDU, and rebuilds it through wire::frame, which
 * supplies the MBAP header or the RTU CRC that fits the PDU as it now stands.
 */
#include "ReplyFrame.h"

#include "wire/Frame.h"

namespace krvsim {

namespace {

constexpr std::size_t kRtuHeader = 1;  // the slave address
constexpr std::size_t kRtuCrc = 2;

}  // namespace

std::optional<ReplyFrame> ReplyFrame::parse(const Bytes& bytes, bool tcp) {
    const std::size_t head = tcp ? wire::frame::kMbapHeaderSize : kRtuHeader;
    const std::size_t trailer = tcp ? 0 : kRtuCrc;
    if (bytes.size() < head + trailer) return std::nullopt;
    ReplyFrame f;
    f.tcp = tcp;
    if (tcp) f.transaction = static_cast<std::uint16_t>(wire::frame::word(bytes.data()));
    // head - 1 is the last header byte: the unit identifier that closes the MBAP header, or the
    // RTU slave address at index 0.
    f.unit = bytes[head - 1];
    f.pdu.assign(bytes.begin() + static_cast<long>(head), bytes.end() - static_cast<long>(trailer));
    return f;
}

Bytes ReplyFrame::bytes() const {
    Bytes out;
    if (tcp)
        wire::frame::appendMbap(out, transaction, unit, pdu.data(), pdu.size());
    else
        wire::frame::appendRtu(out, unit, pdu.data(), pdu.size());
    return out;
}

}  // namespace krvsim
