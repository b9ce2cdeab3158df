#pragma once
// How frames are found in the bytes a link brings, one backend a transport: RTU (unit,
// pdu, CRC, on a serial line or a device server) and MBAP (Modbus TCP). The line
// keeps what both share (retries, dead units, holds, the trace, the lock) and asks its
// framing only to build a request, to find the next frame in what has arrived, and to
// take a frame apart.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Link.h"

namespace modbussrv {

using Bytes = std::vector<std::uint8_t>;

// The request on the line: its answer is looked for.
struct Awaited {
    std::uint8_t unit = 0;
    const Bytes* pdu = nullptr;  // function code and data
};

// What the bytes received so far begin with.
struct Found {
    enum class Kind {
        Frame,  // a whole frame at [begin, begin + size); the bytes before it begin none
        Noise,  // the first `size` bytes begin no frame and are dropped
        More,   // the first bytes may begin a frame that is still arriving
    };
    Kind kind = Kind::More;
    std::size_t begin = 0;
    std::size_t size = 0;
    // Frame, RTU: it has the layout of a request and not of a reply (another master's).
    bool request = false;
    // Noise: among the bytes was the awaited answer, damaged: `error` says how
    // (EMBBADCRC, EMBBADDATA, or ETIMEDOUT when it stopped short).
    bool damaged = false;
    int error = 0;
};

class Framing {
  public:
    virtual ~Framing() = default;

    // The longest frame: no buffer of received bytes is ever longer.
    virtual std::size_t maxFrame() const = 0;
    // RTU: a reply carries no transaction identifier, so answers are told apart by time
    // (holds, silence, sweeps). MBAP: by the identifier.
    virtual bool timed() const = 0;
    // After this much quiet, bytes that were still arriving as a frame are cut short.
    virtual Micros stall() const = 0;

    // Appends the request as it goes on the line (MBAP numbers it).
    virtual void appendRequest(Bytes& out, std::uint8_t unit, const Bytes& pdu) = 0;
    // The first frame in `rx`, whatever comes before it; `awaited` is the request whose
    // answer is looked for (or null), `quiet` how long no byte has come.
    virtual Found find(const Bytes& rx, const Awaited* awaited, Micros quiet) const = 0;

    // A frame that find() returned, taken apart.
    virtual std::uint8_t unitOf(const Bytes& frame) const = 0;
    virtual Bytes pduOf(const Bytes& frame) const = 0;
    // MBAP: the frame carries the identifier of the request in flight (Current), of one
    // of the recent requests before it (Earlier), or of none. RTU: always Current.
    enum class Transaction { Current, Earlier, None };
    virtual Transaction transactionOf(const Bytes& frame) const = 0;
    // A link opened afresh: nothing sent on the old one is answered on it.
    virtual void forget() = 0;
};

// `frameGap`: the silence that ends a frame of unknown length whose CRC holds.
std::unique_ptr<Framing> makeRtuFraming(Micros frameGap, Micros stall);
std::unique_ptr<Framing> makeMbapFraming(Micros stall);

}  // namespace modbussrv
