#pragma once
// The component's line: one link, serial or TCP, and the transaction code for both.
// The component's own calls and the gateway's (RawLine) take turns on it through one
// fair lock, one transaction at a time.
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Link.h"
#include "RawLine.h"
#include "TicketLock.h"

namespace modbussrv {

struct Timing {
    int timeoutMs = 1000;  // response time-out of one attempt
    int retries = 0;       // further attempts after a time-out or a damaged reply
    int silentMs = 0;      // least silence kept on the line before each request
};
// Empty when `timing` can be used, else what is wrong with it.
std::string checkTiming(const Timing& timing);

struct Outcome {
    enum class Kind {
        Reply,        // `pdu` holds the slave's reply, an exception reply included
        Sent,         // a broadcast went out; nothing is awaited
        NoAnswer,     // every attempt timed out or brought a damaged reply: `failure` says the last
        Unavailable,  // the line is closed, or broke and could not be reopened: `failure` says why
    };
    Kind kind = Kind::Unavailable;
    Failure failure;
    std::vector<std::uint8_t> pdu;  // function code and data
};

class Line : public RawLine {
  public:
    Line() = default;
    ~Line() override = default;

    // Opens `link` in place of whatever the line held; on failure the line is closed and
    // `why` tells what and why.
    bool open(std::unique_ptr<Link> link, const Timing& timing, Failure& why);
    bool isOpen();
    // "CloseConnection": the link is closed and stays closed until the next open.
    void close();
    // The component is released: closed for good.
    void release();
    void setTiming(const Timing& timing);

    // One transaction: `pdu` (function code and data) to `unit`, with the retries, the
    // silence and the reopening of a broken link.
    Outcome exchange(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    RawReply transact(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) override;

  private:
    enum class State { Idle, Open, Broken, Closed, Released };
    enum class Attempt { Answer, Damaged, Silent, LinkFailed };

    Outcome run(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    bool ready(Failure& why, bool& reopened);
    bool reopen(Failure& why);
    bool healthy();
    void keepSilence();
    Attempt await(std::uint8_t unit, std::uint8_t function, Outcome& out);

    TicketLock lock_;
    State state_ = State::Idle;
    std::unique_ptr<Link> link_;
    Timing timing_;
    std::bitset<256> dead_;  // units that gave no answer at all to their last transaction
    std::chrono::steady_clock::time_point lastTraffic_{};
    std::vector<std::uint8_t> adu_ = std::vector<std::uint8_t>(MODBUS_MAX_ADU_LENGTH);
};

}  // namespace modbussrv
