/*
 * Turns one request into at most one immediate reply. The fault kind picks silence, an exception
 * reply, or the station's answer passed through applyFault. A slow fault with a positive delay
 * hands the finished reply to the late queue with its due time, so nothing goes out now.
 */
#include "Slave.h"

#include <string>
#include <utility>

#include "System.h"
#include "wire/Frame.h"

namespace krvsim {

Slave::Slave(Station& station, Fault fault, bool verbose)
    : replies_(station), fault_(fault), verbose_(verbose) {}

Bytes Slave::handle(modbus_t* ctx, const std::uint8_t* req, int length, ClientId client,
                    Clock::time_point now) {
    const int h = modbus_get_header_length(ctx);
    // A header as long as the MBAP header means TCP framing, and applyFault is told which framing
    // it alters.
    const bool tcp = h == static_cast<int>(wire::frame::kMbapHeaderSize);
    const std::string what = verbose_ ? describe(req, h) : std::string();
    Bytes out;
    switch (fault_.kind) {
        case Fault::Kind::Silent:
            if (verbose_) warn(what + ": silent");
            return {};
        case Fault::Kind::Exception:
            out = replies_.exception(ctx, req, fault_.value);
            break;
        case Fault::Kind::None:
        case Fault::Kind::Slow:
        case Fault::Kind::BadCrc:
        case Fault::Kind::Short:
            out = applyFault(replies_.answer(ctx, req, length), fault_, tcp);
            break;
    }
    if (out.empty()) return out;  // a broadcast, answered by nobody
    if (verbose_)
        warn(what + ": answered" + (fault_.kind == Fault::Kind::None ? "" : " (" + faultText(fault_) + ")"));
    if (fault_.kind == Fault::Kind::Slow && fault_.value > 0) {
        // When the queue refuses, the reply is lost and the request still gets no immediate
        // answer.
        if (!late_.hold(client, now + std::chrono::milliseconds(fault_.value), std::move(out)) && verbose_)
            warn("too many late replies waiting: this one is lost");
        return {};
    }
    return out;
}

}  // namespace krvsim
