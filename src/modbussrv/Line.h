#pragma once
// The component's line: one link, serial or TCP, and the transaction code for both:
// the framing, the checks of each reply against its request, the retries, the silence
// and the hold that keeps a late answer from being taken for the next one. The
// component's own calls and the gateway's (RawLine) take turns on it through one fair
// lock, one transaction at a time. Every frame sent or received goes to the trace.
#include <array>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "Events.h"
#include "Link.h"
#include "RawLine.h"
#include "TicketLock.h"
#include "Trace.h"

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

// What the line is doing, as "LineState" answers it.
enum class LineState : std::int32_t {
    Closed = 0,  // never opened, closed by "CloseConnection", or released
    Open = 1,
    Away = 2,  // it broke (or its device was missing at "connect") and is being reopened
};

class Line : public RawLine {
  public:
    Line() = default;
    ~Line() override;

    // Opens `link` in place of whatever the line held; on failure the line is closed and
    // `why` tells what and why.
    bool open(std::unique_ptr<Link> link, const Timing& timing, Failure& why);
    bool isOpen();
    // "CloseConnection": the link is closed and stays closed until the next open.
    void close();
    // The component is released: closed for good.
    void release();
    void setTiming(const Timing& timing);
    LineState state();

    // Reopening by itself ("AutoReopen"): a thread of the line watches it. A serial
    // device that vanishes is closed within kWatchPeriod even while no transaction runs,
    // so that the kernel gives the returning device the same name; a line that broke
    // is reopened after kFirstRetry, then at growing intervals up to kLongestRetry, and
    // transactions fail at once meanwhile instead of each trying to reopen it. A
    // "connect" whose device is missing leaves the line away in the same way. Off:
    // the next transaction reopens a broken line, as the window's polling relies on.
    void setAutoReopen(bool on);
    static constexpr std::chrono::milliseconds kWatchPeriod{200};
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLongestRetry{5000};

    // One transaction: `pdu` (function code and data) to `unit`, with the retries, the
    // silence and the reopening of a broken link.
    Outcome exchange(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    RawReply transact(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) override;
    RawReply transactFor(const TraceOrigin& origin, std::uint8_t unit,
                         const std::vector<std::uint8_t>& pdu) override;

    Trace& trace() { return trace_; }
    // Shared with the gateways made on this line, which outlive it.
    const std::shared_ptr<Events>& events() const { return events_; }

  private:
    enum class State { Idle, Open, Broken, Closed, Released };
    enum class Attempt { Answer, Damaged, Silent, LinkFailed };
    enum class Received { Frame, Silent, Short, LinkFailed };
    enum class Check { Ok, Stale, Bad };

    // Answers that may still come for attempts that timed out, on a serial line: no
    // transaction identifier tells them from the answer to the next request, so the
    // line is held before that request until they have come, or until twice TimeOut
    // after the last request went out (the latest a late answer is awaited).
    struct Hold {
        int outstanding = 0;
        Micros until = 0;
        std::uint8_t unit = 0;  // whose answers they are
        TraceOrigin origin;     // whose transaction they answer
    };

    Outcome run(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    bool ready(Failure& why, bool& reopened);
    bool reopen(Failure& why);
    void lose(const Failure& why);
    void watch(std::stop_token stop);
    std::chrono::milliseconds watchOnce();
    void stopWatching();
    void forgetTraffic();
    bool serial() const { return link_->framing() == Link::Framing::Rtu; }
    Micros timeout() const { return Micros{timing_.timeoutMs} * 1000; }
    Micros byteTimeout() const;
    Micros frameGap() const;

    bool sweep();
    void holdForLateAnswers();
    void keepSilence(std::uint8_t unit, int& awaiting, bool& heard);
    int dropFrames(Micros until, int enough, std::uint8_t unit);
    int readBurst(int& err);
    static bool isFrameOf(const std::vector<std::uint8_t>& bytes, std::uint8_t unit);
    void dropDamaged(std::uint8_t unit);
    int send(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    Attempt await(std::uint8_t unit, const std::vector<std::uint8_t>& pdu, Micros deadline, Outcome& out,
                  int& awaiting, bool& heard);
    Check check(std::uint8_t unit, const std::vector<std::uint8_t>& request, int& err,
                TraceOutcome& seen) const;
    // Into the trace, for the transaction on the line (or the one a late answer belongs to).
    void note(TraceDirection direction, TraceOutcome outcome, const std::vector<std::uint8_t>& bytes,
              std::int32_t detail = 0) {
        if (trace_.enabled()) trace_.record(direction, outcome, origin_, bytes.data(), bytes.size(), detail);
    }
    void noteLost() { note(TraceDirection::Received, TraceOutcome::LinkLost, {}); }
    void noteDropped(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) note(TraceDirection::Received, TraceOutcome::Dropped, bytes);
    }

    enum class More { Got, TimedOut, LinkFailed };
    More more(Micros until, int& err);
    Received receive(Micros deadline, int& err);
    Received receiveRtu(int& err);
    Received receiveMbap(int& err);

    TicketLock lock_;
    State state_ = State::Idle;
    std::unique_ptr<Link> link_;
    Timing timing_;
    std::bitset<256> dead_;  // units that gave no answer at all to their last transaction
    Hold hold_;
    Micros lastTraffic_ = 0;  // the last request sent or byte received
    // TCP: the identifier of the request in flight and of those before it on this connection.
    std::uint16_t tid_ = 0;
    std::array<int, 8> recent_{};
    std::size_t nextRecent_ = 0;

    std::vector<std::uint8_t> tx_;     // the frame going out
    std::vector<std::uint8_t> rx_;     // bytes received and not yet framed
    std::vector<std::uint8_t> burst_;  // serial: bytes being dropped, to tell a frame from noise
    std::vector<std::uint8_t> frame_;  // the frame just received
    bool trailed_ = false;             // serial: more bytes came with it than its layout holds

    TraceOrigin origin_;  // of the transaction on the line
    Trace trace_;
    const std::shared_ptr<Events> events_ = std::make_shared<Events>();

    // Reopening by itself; the times are the watcher's, on the steady clock.
    bool autoReopen_ = false;
    Failure away_;  // why the line is away
    std::chrono::milliseconds retryDelay_{kFirstRetry};
    std::chrono::steady_clock::time_point retryAt_{};
    std::mutex watchMutex_;  // only for the watcher's sleep, which stopping interrupts
    std::condition_variable_any watchWake_;
    std::jthread watcher_;
};

}  // namespace modbussrv
