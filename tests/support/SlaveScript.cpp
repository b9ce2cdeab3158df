#include "SlaveScript.h"

#include "modbussrv/Frame.h"

namespace testsupport {

Bytes rtuFrame(std::uint8_t unit, const Bytes& pdu) {
    Bytes out;
    modbussrv::frame::appendRtu(out, unit, pdu.data(), pdu.size());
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

}  // namespace testsupport
