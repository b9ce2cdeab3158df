#pragma once
// A line in memory with a clock of its own, for exact timing without real time: the
// line under test writes requests, a script says what the slave answers and when, and
// the clock jumps to the next arrival or deadline. Used by the timing tests and the
// line's fuzz target; thread-safe, so a gateway's line thread may share it.
//
//   auto wire = std::make_shared<testsupport::Wire>(script);
//   line.open(std::make_unique<testsupport::MemoryLink>(wire), timing, why);
//   ... wire->requests() tells what went out and when ...
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "SlaveScript.h"
#include "modbussrv/Link.h"

namespace testsupport {

struct SentRequest {
    Micros at = 0;
    Bytes bytes;
};

// The state of the line, shared by the link the line owns and the test.
class Wire {
  public:
    // `shared`: the line's threads and the test use it at once (a gateway on the line),
    // so every access is locked. The fuzzer's single thread needs no lock, and keeps
    // no copy of the requests (requestCount() still counts them).
    explicit Wire(Script script, bool shared = true) : script_(std::move(script)), shared_(shared) {}

    std::vector<SentRequest> requests() const;
    int requestCount() const;
    Micros now() const;
    // Time passes with nothing sent (a pause between transactions).
    void advance(Micros span);
    // Bytes arriving `delay` from now, of no request.
    void inject(Micros delay, Bytes bytes);

  private:
    friend class MemoryLink;
    // Locks the wire when it is shared.
    class Guard {
      public:
        explicit Guard(const Wire& w) : w_(w) {
            if (w_.shared_) w_.mutex_.lock();
        }
        ~Guard() {
            if (w_.shared_) w_.mutex_.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        const Wire& w_;
    };

    mutable std::mutex mutex_;
    Script script_;
    bool shared_;
    int count_ = 0;
    Micros clock_ = 1000000;
    std::multimap<Micros, Bytes> pending_;  // arrival time -> bytes
    std::vector<SentRequest> sent_;
    bool hungUp_ = false;
};

class MemoryLink : public modbussrv::Link {
  public:
    // A serial line at 9600 baud, 8 data bits, even parity (11 bits a character), or a
    // TCP connection.
    explicit MemoryLink(std::shared_ptr<Wire> wire, Framing framing = Framing::Rtu);

    bool open(int, modbussrv::Failure&) override;
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    Framing framing() const override { return framing_; }
    int maxUnit() const override { return framing_ == Framing::Rtu ? 247 : 255; }
    Micros characterTime() const override { return framing_ == Framing::Rtu ? 1146 : 0; }

    Micros now() override;
    Wait waitReadable(Micros until, modbussrv::Failure& why) override;
    int read(std::uint8_t* data, int size, modbussrv::Failure& why) override;
    bool write(const std::uint8_t* data, int size, modbussrv::Failure& why) override;

  private:
    std::shared_ptr<Wire> wire_;
    Bytes request_;  // the last request written
    Framing framing_;
    bool open_ = false;
};

}  // namespace testsupport
