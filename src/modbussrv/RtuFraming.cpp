// RTU frames in a byte stream. A shared RS-485 line brings more than the answer: noise
// and fragments, other units' replies, other masters' requests, a late or repeated
// answer, the master's own echo, and all of it in chunks (a USB adapter's latency
// timer, a device server's packing). So a frame is found by its layout and its CRC
// wherever it begins, never by where a read happened to end, and bytes that cannot
// begin a frame are dropped as soon as that is known.
#include <modbus.h>

#include <cerrno>

#include "Framing.h"
#include "wire/Frame.h"

namespace modbussrv {

namespace frame = wire::frame;

namespace {

using frame::kMaxRtuAdu;

// "MODBUS over Serial Line" 2.1: unit addresses are 0 (broadcast) to 247.
constexpr std::uint8_t kHighestUnit = 247;

// What the bytes at one offset are, as the start of a frame.
struct Candidate {
    enum Kind { Whole, Open, None } kind = None;
    std::size_t size = 0;  // Whole: the frame's length
    bool request = false;  // Whole: by the request layout, not the reply layout
    bool ours = false;     // it begins as the awaited answer (its unit, its function)
    bool damaged = false;  // None: it began as the awaited answer
    int error = 0;
};

class RtuFraming : public Framing {
  public:
    RtuFraming(Micros frameGap, Micros stall) : gap_(frameGap), stall_(stall) {}

    std::size_t maxFrame() const override { return kMaxRtuAdu; }
    bool timed() const override { return true; }
    Micros stall() const override { return stall_; }

    void appendRequest(Bytes& out, std::uint8_t unit, const Bytes& pdu) override {
        frame::appendRtu(out, unit, pdu.data(), pdu.size());
    }

    Found find(const Bytes& rx, const Awaited* awaited, Micros quiet) const override {
        Found found;
        std::size_t open = rx.size();  // the first offset that may still become a frame
        // While the awaited answer may still be arriving, only another frame of its own
        // shape is taken after it: a frame's data can hold the bytes of some other frame.
        bool oursOpen = false;
        for (std::size_t i = 0; i < rx.size(); ++i) {
            const Candidate c = at(rx, i, awaited, quiet);
            if (c.kind == Candidate::Whole && (!oursOpen || c.ours)) {
                found.kind = Found::Kind::Frame;
                found.begin = i;
                found.size = c.size;
                found.request = c.request;
                return found;
            }
            if (c.kind == Candidate::Open) {
                open = std::min(open, i);
                oursOpen |= c.ours;
            } else if (c.damaged && i < open) {
                found.damaged = true;
                found.error = c.error;
            }
        }
        if (open == 0) return {};  // More
        found.kind = Found::Kind::Noise;
        found.size = open;
        return found;
    }

    std::uint8_t unitOf(const Bytes& f) const override { return f[0]; }
    Bytes pduOf(const Bytes& f) const override { return Bytes(f.begin() + 1, f.end() - 2); }
    Transaction transactionOf(const Bytes&) const override { return Transaction::Current; }
    void forget() override {}

  private:
    Candidate at(const Bytes& rx, std::size_t i, const Awaited* awaited, Micros quiet) const {
        const std::size_t have = rx.size() - i;
        const bool stalled = quiet >= stall_;
        const std::uint8_t unit = rx[i];
        if (unit > kHighestUnit) return {};
        if (have < 2) return stalled ? Candidate{} : Candidate{Candidate::Open};
        const std::uint8_t* pdu = rx.data() + i + 1;
        const std::uint8_t fc = pdu[0];
        const bool ours = awaited && unit == awaited->unit && !awaited->pdu->empty() &&
                          (fc == (*awaited->pdu)[0] || fc == ((*awaited->pdu)[0] | 0x80));
        const int reply = unit == 0 ? -1 : frame::replyPduLength(pdu, have - 1);
        const int request = (fc & 0x80) ? -1 : frame::requestPduLength(pdu, have - 1);
        Candidate c;
        c.ours = ours;
        bool crcFailed = false;
        // A layout's verdict: 1 whole, 0 still open, -1 not this layout.
        auto tryLength = [&](int pduLength) {
            if (pduLength == 0) return 0;  // its length is still to come
            if (pduLength < 0) return -1;
            const std::size_t size = static_cast<std::size_t>(pduLength) + 3;
            if (size > kMaxRtuAdu) return -1;
            if (size > have) return 0;
            if (frame::rtuChecksumHolds(rx.data() + i, size)) return 1;
            crcFailed = true;
            return -1;
        };
        // The reply's layout first: a request's layout whose CRC happens to hold on the
        // first bytes of a reply still arriving must not cut it short. A frame of the
        // same length by both layouts is a reply (a single write's echo).
        const int asReply = tryLength(reply);
        const int asRequest = request != reply ? tryLength(request) : -1;
        if (asReply == 1) return {Candidate::Whole, static_cast<std::size_t>(reply) + 3, false, ours};
        const bool open = (asReply == 0 || asRequest == 0) && !stalled;
        if (asRequest == 1 && asReply != 0)
            return {Candidate::Whole, static_cast<std::size_t>(request) + 3, true, ours};
        if (ours && reply < 0) {
            // The awaited reply of a function whose length is not known ends in silence,
            // once its CRC holds.
            if (have >= 4 && quiet >= gap_ && frame::rtuChecksumHolds(rx.data() + i, have))
                return {Candidate::Whole, have, false, true};
            if (have < kMaxRtuAdu && !stalled) return {Candidate::Open, 0, false, true};
            return {Candidate::None, 0, false, true, true, have >= kMaxRtuAdu ? EMBBADCRC : ETIMEDOUT};
        }
        if (open) return {Candidate::Open, 0, false, ours};
        if (asRequest == 1) return {Candidate::Whole, static_cast<std::size_t>(request) + 3, true, ours};
        if (reply < 0 && request < 0) return {};  // no function a frame can have
        c = {};
        if (ours) {
            c.damaged = true;
            c.error = crcFailed ? EMBBADCRC : ETIMEDOUT;
        }
        return c;
    }

    Micros gap_;
    Micros stall_;
};

}  // namespace

std::unique_ptr<Framing> makeRtuFraming(Micros frameGap, Micros stall) {
    return std::make_unique<RtuFraming>(frameGap, stall);
}

}  // namespace modbussrv
