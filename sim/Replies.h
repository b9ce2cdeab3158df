// The station's answers as libmodbus frames them, taken as bytes: libmodbus writes each reply into a
// socket pair instead of the line, so that a fault can change it or hold it back before it goes out.
#pragma once

#include <modbus/modbus.h>

#include <cstdint>
#include <string>

#include "ReplyFrame.h"
#include "SimulatedStation.h"
#include "wire/UniqueFd.h"

namespace krvsim {

class Replies {
  public:
    // Throws Fatal when the socket pair cannot be made.
    explicit Replies(Station& station);

    // The station's own answer to the request `req` of `length` bytes, framed as `ctx` frames: its rules
    // on writes (only the limits may be written, coils not at all), then libmodbus on the map. Empty
    // when nothing answers (a broadcast).
    Bytes answer(modbus_t* ctx, const std::uint8_t* req, int length);
    // The exception reply with `code`, 1 to 255, also where libmodbus writes none of its own.
    Bytes exception(modbus_t* ctx, const std::uint8_t* req, int code);

  private:
    template <typename Send>
    Bytes capture(modbus_t* ctx, Send&& send);

    Station& station_;
    wire::UniqueFd read_, write_;
};

// "unit 1 function 3 address 400 count 17": a request for the log. `header`: the length of the header
// of its framing.
std::string describe(const std::uint8_t* req, int header);

}  // namespace krvsim
