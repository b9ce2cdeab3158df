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

#include "modbussrv/Link.h"
#include "support/SlaveScript.h"

namespace testsupport {

struct SentRequest {
    Micros at = 0;
    Bytes bytes;
};

// The state of the line, shared by the link the line owns and the test.
class Wire {
  public:
    explicit Wire(Script script) : script_(std::move(script)) {}

    std::vector<SentRequest> requests() const;
    Micros now() const;
    // Time passes with nothing sent (a pause between transactions).
    void advance(Micros span);
    // Bytes arriving `delay` from now, of no request.
    void inject(Micros delay, Bytes bytes);

  private:
    friend class MemoryLink;
    mutable std::mutex mutex_;
    Script script_;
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
    Wait waitReadable(Micros until, int& err) override;
    int read(std::uint8_t* data, int size, int& err) override;
    int write(const std::uint8_t* data, int size) override;

  private:
    std::shared_ptr<Wire> wire_;
    Framing framing_;
    bool open_ = false;
};

}  // namespace testsupport
