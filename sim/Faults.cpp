/*
 * Changes outgoing replies for the bad-crc and short faults, and keeps a bounded queue of delayed
 * replies. applyFault chooses the change from the fault kind; every other kind returns the reply
 * untouched. LateReplies keeps held replies in a deque in arrival order. takeDue and nextDue scan
 * the whole deque for the earliest due time, so replies may be held in any order.
 */
#include "Faults.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <utility>

namespace krvsim {

namespace {

Bytes withCorruptCheck(Bytes reply, bool tcp) {
    // An empty reply means nothing goes out, such as for a broadcast, so it stays empty.
    if (reply.empty()) return reply;
    if (tcp)
        reply.front() ^= 0xFF;  // the transaction identifier no longer matches the request's
    else
        reply.back() ^= 0xFF;  // the high byte of the CRC
    return reply;
}

Bytes shortened(Bytes reply, bool tcp) {
    std::optional<ReplyFrame> f = ReplyFrame::parse(reply, tcp);
    // Only a parsed reply with a function code and a byte count is cut. Exception replies have the
    // high bit set in their function code, so they fall outside the read range below and pass
    // unchanged.
    if (!f || f->pdu.size() < 2) return reply;
    const int fc = f->pdu[0];
    if (fc < MODBUS_FC_READ_COILS || fc > MODBUS_FC_READ_INPUT_REGISTERS) return reply;
    const int cut = fc <= MODBUS_FC_READ_DISCRETE_INPUTS ? 1 : 2;  // one byte of bits, or one register
    // Example: a read of 10 registers has byte count 20, which becomes 18 and leaves a PDU of 20
    // bytes. A byte count of 1 with cut 2 becomes 0 data bytes rather than a negative count.
    const int bytes = std::max(0, f->pdu[1] - cut);
    f->pdu.resize(static_cast<std::size_t>(2 + bytes));
    f->pdu[1] = static_cast<std::uint8_t>(bytes);
    return f->bytes();
}

}  // namespace

Bytes applyFault(Bytes reply, const Fault& fault, bool tcp) {
    switch (fault.kind) {
        case Fault::Kind::BadCrc:
            return withCorruptCheck(std::move(reply), tcp);
        case Fault::Kind::Short:
            return shortened(std::move(reply), tcp);
        case Fault::Kind::None:
        case Fault::Kind::Silent:
        case Fault::Kind::Exception:
        case Fault::Kind::Slow:
            break;
    }
    return reply;
}

bool LateReplies::hold(ClientId client, Clock::time_point due, Bytes bytes) {
    if (held_.size() >= kLimit) return false;
    held_.push_back({client, due, std::move(bytes)});
    return true;
}

std::vector<LateReplies::Late> LateReplies::takeDue(Clock::time_point now) {
    std::vector<Late> due;
    while (!held_.empty()) {
        // Among equal due times min_element picks the first held, so ties come out in the order
        // they were held.
        auto it = std::min_element(held_.begin(), held_.end(),
                                   [](const Late& a, const Late& b) { return a.due < b.due; });
        if (it->due > now) break;
        due.push_back(std::move(*it));
        held_.erase(it);
    }
    return due;
}

std::optional<Clock::time_point> LateReplies::nextDue() const {
    if (held_.empty()) return std::nullopt;
    return std::min_element(held_.begin(), held_.end(),
                            [](const Late& a, const Late& b) { return a.due < b.due; })
        ->due;
}

void LateReplies::forget(ClientId client) {
    std::erase_if(held_, [&](const Late& l) { return l.client == client; });
}

}  // namespace krvsim
