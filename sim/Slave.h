// What the simulated controller does with a request addressed to it: the fault decides whether and how
// it answers, the station answers, and a slow reply waits in the queue until it is due.
#pragma once

#include <modbus/modbus.h>

#include <cstdint>

#include "Faults.h"
#include "Replies.h"
#include "SimOptions.h"
#include "SimulatedStation.h"

namespace krvsim {

class Slave {
  public:
    // Throws Fatal when the replies cannot be taken as bytes.
    Slave(Station& station, Fault fault, bool verbose);

    // The fault the control channel switches; replies already held back still go out when due.
    Fault& fault() { return fault_; }
    LateReplies& late() { return late_; }

    // The reply to send to `client` at once, for the request `req` of `length` bytes framed as `ctx`
    // frames; empty when none goes out now (silent, a broadcast, a reply held back or lost).
    Bytes handle(modbus_t* ctx, const std::uint8_t* req, int length, ClientId client, Clock::time_point now);

  private:
    Replies replies_;
    Fault fault_;
    LateReplies late_;
    bool verbose_;
};

}  // namespace krvsim
