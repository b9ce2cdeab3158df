// Modbus TCP frames ("MODBUS Messaging on TCP/IP Implementation Guide" 3.1.3): a
// stream of MBAP frames, each as long as its header says, told apart by the
// transaction identifier that the line numbers its requests with.
#include <modbus.h>

#include <algorithm>
#include <array>

#include "Framing.h"
#include "wire/Frame.h"

namespace modbussrv {

namespace frame = wire::frame;

namespace {

constexpr std::size_t kMaxMbapFrame = 6 + frame::kMbapMaxLength;

class MbapFraming : public Framing {
  public:
    explicit MbapFraming(Micros stall) : stall_(stall) { forget(); }

    std::size_t maxFrame() const override { return kMaxMbapFrame; }
    bool timed() const override { return false; }
    Micros stall() const override { return stall_; }

    void appendRequest(Bytes& out, std::uint8_t unit, const Bytes& pdu) override {
        recent_[nextRecent_++ % recent_.size()] = tid_;
        tid_ = static_cast<std::uint16_t>(tid_ + 1);
        frame::appendMbap(out, tid_, unit, pdu.data(), pdu.size());
    }

    Found find(const Bytes& rx, const Awaited*, Micros quiet) const override {
        Found found;
        if (rx.size() >= 6) {
            const unsigned length = frame::word(rx.data() + 4);
            // A length no frame can have: the stream is out of step, and all of it goes.
            if (length < frame::kMbapMinLength || length > frame::kMbapMaxLength ||
                frame::word(rx.data() + 2) != 0) {
                return damaged(rx.size(), EMBBADDATA);
            }
            if (rx.size() >= 6 + length) {
                found.kind = Found::Kind::Frame;
                found.size = 6 + length;
                return found;
            }
        }
        if (quiet >= stall_) return damaged(rx.size(), ETIMEDOUT);  // it stopped short
        return found;                                               // More
    }

    std::uint8_t unitOf(const Bytes& f) const override { return f[6]; }
    Bytes pduOf(const Bytes& f) const override { return Bytes(f.begin() + frame::kMbapHeaderSize, f.end()); }
    Transaction transactionOf(const Bytes& f) const override {
        const int tid = static_cast<int>(frame::word(f.data()));
        if (tid == tid_) return Transaction::Current;
        return std::find(recent_.begin(), recent_.end(), tid) != recent_.end() ? Transaction::Earlier
                                                                               : Transaction::None;
    }
    void forget() override { recent_.fill(-1); }

  private:
    static Found damaged(std::size_t size, int error) {
        Found f;
        f.kind = Found::Kind::Noise;
        f.size = size;
        f.damaged = true;
        f.error = error;
        return f;
    }

    Micros stall_;
    // The identifier of the request in flight and of those before it on this connection.
    std::uint16_t tid_ = 0;
    std::array<int, 8> recent_{};
    std::size_t nextRecent_ = 0;
};

}  // namespace

std::unique_ptr<Framing> makeMbapFraming(Micros stall) {
    return std::make_unique<MbapFraming>(stall);
}

}  // namespace modbussrv
