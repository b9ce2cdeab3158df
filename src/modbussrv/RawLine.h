#pragma once
// One Modbus transaction on a component's line, as the gateway needs it. The
// component owns its line; the gateway holds it weakly, so it never keeps a
// released component's link alive.
#include <cstdint>
#include <vector>

#include "Trace.h"

namespace modbussrv {

struct RawReply {
    enum class Status {
        Ok,               // `pdu` holds the slave's reply (an exception reply included)
        NoAnswer,         // every attempt timed out or was damaged: the gateway answers 0x0B
        LinkUnavailable,  // the line is closed or gone: the gateway answers 0x0A
    };
    Status status = Status::LinkUnavailable;
    std::vector<std::uint8_t> pdu;  // function code and data, as in the Modbus application protocol
};

class RawLine {
  public:
    virtual ~RawLine() = default;
    // Sends `pdu` (function code and data) to `unit` and waits for the reply. Serialised
    // with every other transaction on this line by one fair lock (first come, first
    // served). Unit 0 is a broadcast: the request is sent, nothing is awaited, and the
    // answer is Ok with an empty pdu.
    virtual RawReply transact(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) = 0;
    // The same on behalf of `origin` (a gateway client), as the line's trace records it.
    virtual RawReply transactFor(const TraceOrigin& origin, std::uint8_t unit,
                                 const std::vector<std::uint8_t>& pdu) {
        (void)origin;
        return transact(unit, pdu);
    }
    // Gateway client `client` has gone: the line's counters keep it with the earlier clients.
    virtual void clientGone(std::int32_t client) { (void)client; }
};

}  // namespace modbussrv
