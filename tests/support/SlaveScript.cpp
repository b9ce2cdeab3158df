/*
 * Builds a scripted slave's answers to register reads. The reply PDU takes its values from the
 * request's address and count and is wrapped as an RTU frame. The script's calls all share one
 * busy-until time through a shared pointer.
 */
#include "SlaveScript.h"

#include <algorithm>
#include <memory>

#include "wire/Frame.h"

namespace testsupport {

Bytes rtuFrame(std::uint8_t unit, const Bytes& pdu) {
    Bytes out;
    wire::frame::appendRtu(out, unit, pdu.data(), pdu.size());
    return out;
}

Bytes registerReply(const Bytes& request, const std::function<std::uint16_t(unsigned)>& value) {
    const unsigned addr = unsigned(request[2]) << 8 | request[3];
    const unsigned count = unsigned(request[4]) << 8 | request[5];
    Bytes pdu = {request[1], static_cast<std::uint8_t>(2 * count)};
    for (unsigned i = 0; i < count; ++i) {
        const std::uint16_t v = value(addr + i);
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v));
    }
    return pdu;
}

Script registerSlave(Delay delay, RegisterValue value, bool queued) {
    auto busyUntil = std::make_shared<Micros>(0);
    return [delay, value, queued, busyUntil](const Bytes& req, int index, Micros at) -> std::vector<Arrival> {
        const std::optional<Micros> takes = delay(req, index);
        if (!takes) return {};
        // Example, queued: the slave is busy until 150 and a request comes at 100 taking 30, so it
        // is answered at 180 and returned as a delay of 80. Not queued, the answer comes at 130.
        const Micros answerAt = (queued ? std::max(at, *busyUntil) : at) + *takes;
        *busyUntil = answerAt;
        const Bytes pdu = registerReply(req, [&](unsigned a) { return value(a, index); });
        return {{answerAt - at, rtuFrame(req[0], pdu)}};
    };
}

}  // namespace testsupport
