#pragma once
// The TCP-to-RTU gateway that "CreateTCPServer" answers: an automation object with
// "ServerAddress", "ServerPort" and "StartServer".
//
// "ServerAddress" is the local address to bind, exactly as typed (no wildcard is
// added); "ServerPort" the TCP port, digits only ("0" picks a free port, and reading
// "ServerPort" then answers the port in use). "StartServer" binds and listens, or
// raises with the system's reason. The gateway serves up to 32 Modbus TCP clients on
// two threads of its own (one for the network, one for the line); each request becomes
// one transaction on `line`, with the unit identifier as slave address. Releasing the object stops the
// listener, closes every client and joins its threads before it returns, so the port can be bound again at
// once.
//
// What a client may do is set before "StartServer" (a change takes effect at the next
// one): "AllowedClients" the address ranges admitted (ClientFilter.h; the empty text
// admits all), others closed at accept; "ReadOnly" (Boolean): every function but a read
// is answered with exception 0x01 and nothing goes on the line; "MaxClients" 1 to 32
// (32 by default); "FrameTimeOut" the time in ms, 100 to 60000 (2000 by default), within
// which a request must be whole from its first byte, else its client is closed. With every
// place taken, an idle client gives its place to a newcomer; a client with a request begun
// and not whole counts as idle. A request whose layout the standard fixes and that does
// not fit it is answered with exception 0x03 at once (GatewayFrame.h). Clients that come,
// go or are refused are events of the line, each with its reason (Events.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Events.h"
#include "RawLine.h"
#include "automation/Variant.h"

namespace modbussrv {

// `events` receives the gateway's events; without it they are kept by the gateway alone.
automation::DispatchPtr createGateway(std::weak_ptr<RawLine> line, std::shared_ptr<Events> events = nullptr);

// What a gateway is doing at one moment.
struct GatewayState {
    bool listening = false;
    std::size_t clients = 0;     // connections held
    std::size_t withLine = 0;    // of these, the ones with a request queued for the line or on it
    std::size_t readClosed = 0;  // of these, the ones that have shut down their sending side
    std::size_t queued = 0;      // requests waiting for the line
    std::uint64_t bytesIn = 0;   // received from every client since the gateway was made
};

// A gateway's counts, written by its threads as they go (the network thread after each
// round of its poll, the queue as it changes) and readable from any thread at any time,
// also after the gateway is released. Nothing in the gateway reads them; they let a
// caller wait for a state instead of guessing how long the threads take.
struct GatewayActivity {
    std::atomic<bool> listening{false};
    std::atomic<std::size_t> clients{0};
    std::atomic<std::size_t> withLine{0};
    std::atomic<std::size_t> readClosed{0};
    std::atomic<std::size_t> queued{0};
    std::atomic<std::uint64_t> bytesIn{0};
    // Clients taken since the gateway was made, over all its starts: the last one's
    // number in the line's trace.
    std::atomic<std::uint64_t> accepted{0};

    GatewayState snapshot() const {
        return {listening.load(),  clients.load(), withLine.load(),
                readClosed.load(), queued.load(),  bytesIn.load()};
    }
};

// The counts of a gateway that createGateway made; null for any other object.
std::shared_ptr<const GatewayActivity> activityOf(const automation::DispatchPtr& gateway);

}  // namespace modbussrv
