#pragma once
// The component's line: one link, serial or TCP, and the transaction code for both:
// the checks of each reply against its request, the retries, the silence and the hold
// that keeps a late answer from being taken for the next one. Frames are found by the
// link's framing (RTU or MBAP, Framing.h). The component's own calls and the gateway's
// (RawLine) take turns on it through one fair lock, one transaction at a time. Every
// frame sent or received goes to the trace, and every one dropped says why.
//
// The promise, to the window and to every gateway client: each answer belongs to the
// request it answers, or the transaction fails, within exchangeBound(). On a serial
// line, where no transaction identifier tells answers apart:
// - only a whole, CRC-valid frame of the unit asked, of the shape its request asks for,
//   that began after the request had left the wire, is an answer;
// - other units' frames, other masters' requests and their answers, the master's own
//   echo, noise and fragments are dropped, and the attempt goes on to its deadline;
// - after attempts that timed out, as many answers as are still outstanding may come:
//   the unit's next request waits for them (its hold), for twice TimeOut after its last
//   attempt, or, once the unit has shown it answers later than TimeOut, for that
//   lateness and half a TimeOut more, up to kHoldCap. A unit known dead (silent through
//   its last transaction) that stays silent gets no hold: its answers must come within
//   TimeOut;
// - a unit seen sending an answer twice is not asked again until the repeat it showed
//   has had time to come (up to repeatHorizon()). Before it has shown one, a repeat
//   that begins after the next request to it has left can be taken for its answer.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "Counters.h"
#include "Events.h"
#include "Framing.h"
#include "Link.h"
#include "RawLine.h"
#include "TicketLock.h"
#include "Trace.h"
#include "wire/UniqueFd.h"

namespace modbussrv {

struct Timing {
    int timeoutMs = 1000;  // response time-out of one attempt
    int retries = 0;       // further attempts after a time-out or a damaged reply
    int silentMs = 0;      // least silence kept on the line before each request
};
// Empty when `timing` can be used, else what is wrong with it.
std::string checkTiming(const Timing& timing);

// What the line is doing, as "LineState" answers it.
using LineState = contract::LineState;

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

    // The longest hold after a unit's last attempt, once it has shown that it answers late.
    static constexpr Micros kHoldCap = 5000000;
    // The longest that one exchange takes, whatever arrives (the wait for the lock is
    // that of the transactions ahead): a reopen within TimeOut, the hold, the quiet after
    // a repeating unit's answer, then for each attempt the silence (at most
    // SilentInterval and one TimeOut), the request's time on the wire, TimeOut, and the
    // time of the longest frame begun before the deadline, with its stall.
    static Micros exchangeBound(const Timing& timing, Micros characterTime);

    // One transaction: `pdu` (function code and data) to `unit`, with the retries, the
    // silence and the reopening of a broken link; the call's own origin, time-out and
    // attempts (the explorer's) hold as if Timing said them for this transaction only. A
    // unit silent through its last transaction still gets one attempt, so that a silent
    // unit in the explorer costs the polling one time-out a request and no more.
    Outcome exchange(const Call& call, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) override;
    // The highest unit address of the link the line holds now (0 with none): 247 on a
    // serial line, 255 over TCP.
    int maxUnit();
    void clientGone(std::int32_t client) override { counters_.clientGone(client); }

    // Ends what the line is doing, from any thread and at once: the transaction under
    // way fails as the line unavailable (its wait is woken), and so does every later one
    // until the line is opened again. A service that stops calls it first, so that a
    // silent slave's retries never hold up its end.
    void abandon();

    // Bytes received and not yet framed: never more than the longest frame.
    std::size_t buffered() {
        std::lock_guard guard(lock_);
        return rx_.size();
    }

    Trace& trace() { return trace_; }
    Counters& counters() { return counters_; }
    // Shared with the gateways made on this line, which outlive it.
    const std::shared_ptr<Events>& events() const { return events_; }

  private:
    enum class State { Idle, Open, Broken, Closed, Released };
    enum class Attempt { Answer, Damaged, Silent, LinkFailed };

    // A whole frame found in what the link brought.
    struct Heard {
        Bytes bytes;
        Micros firstAt = 0;    // when its first byte was read
        Micros lastAt = 0;     // when its last byte was read
        bool request = false;  // RTU: it has a request's layout, not a reply's
    };
    enum class Next { Frame, Idle, TimedOut, LinkFailed };
    // What a frame is to the line, and so where it goes.
    enum class Verdict {
        Answer,      // the answer to the request on the line
        WrongShape,  // a whole frame of the unit asked that does not fit its request
        WrongUnit,   // Modbus TCP: the request's answer, from another unit; fails as WrongShape
        Damaged,     // the wrong shape again: it fails the attempt but is not counted twice
        Echo,        // the request heard back
        Counted,     // a late answer, counted against its unit's hold
        OtherUnit,   // serial: another unit's reply while one is asked, dropped; should the
                     // unit asked stay silent, it may be set to that other address
        Dropped,     // anything else: it answers nothing asked now
    };

    // The request on the line, as an attempt awaits its answer.
    struct Asked {
        Awaited awaited;
        Micros earliest = 0;       // no answer can begin before: the request has left and
                                   // a frame gap has passed
        Micros echoUntil = 0;      // a copy of the request that ends later is no echo of it
        Micros sentEnd = 0;        // when the request's last byte left
        bool echoSkipped = false;  // the one copy of the request that an echoing line hears
    };

    // Answers that may still come from a unit for attempts that timed out: no transaction
    // identifier tells them from the answer to the unit's next request, so that request
    // is held back until they have come, or until the hold ends (kHoldCap).
    struct Hold {
        int outstanding = 0;
        Micros until = 0;
        TraceOrigin origin;        // whose transaction they answer
        Bytes request;             // what they answer
        std::vector<Micros> sent;  // when each attempt went out
        int counted = 0;           // answers heard of these attempts so far
        bool probe = false;        // a probe's: its late answers teach no lateness
    };
    // What the line has learnt of a unit.
    struct Unit {
        bool dead = false;      // it gave no answer at all to its last transaction
        bool answered = false;  // it has answered on this line
        Micros lateness = 0;    // the latest answer seen after its request, when beyond TimeOut
        bool lateReported = false;
        Micros repeatGap = 0;  // how long after an answer it has sent that answer again
        Bytes lastAnswer;      // its last answer, and when it ended
        Micros lastAnswerAt = 0;
        Micros askedAt = 0;  // its last request
        Hold hold;
    };
    // Another master's request to a unit, whose answer may come on the line.
    struct Foreign {
        std::uint8_t unit = 0;
        Bytes pdu;
        Micros until = 0;  // after this its answer is no longer expected
    };

    Outcome run(std::uint8_t unit, const std::vector<std::uint8_t>& pdu);
    bool ready(Failure& why, bool& reopened);
    bool reopen(Failure& why);
    void lose(const Failure& why);
    void watch(std::stop_token stop);
    std::chrono::milliseconds watchOnce();
    void stopWatching();
    void forgetTraffic();
    Micros timeout() const { return Micros{timing_.timeoutMs} * 1000; }
    Micros frameGap() const;
    Micros holdSpan(const Unit& u) const;
    Micros repeatHorizon() const;

    // Reading: frames out of the bytes, noise dropped on the way.
    Next next(Micros until, const Asked* asked, Heard& heard, Micros idle, Found& damage, Failure& why);
    Verdict judge(const Heard& heard, Asked* asked);
    void countLate(std::uint8_t unit, Hold& hold, const Heard& heard);
    void learnLateness(std::uint8_t unit, const std::vector<Micros>& sent, int counted, Micros at);
    bool isRepeat(const Unit& u, const Heard& heard) const;
    void learnRepeat(std::uint8_t unit, const Heard& heard);
    bool drainUntil(Micros until);
    void drainNoise();
    void waitForHold(std::uint8_t unit);
    void keepQuiet();
    void keepSilence();
    bool sweep();
    bool send(std::uint8_t unit, const std::vector<std::uint8_t>& pdu, Failure& why);
    Attempt await(Asked& asked, const std::vector<Micros>& sent, Micros deadline, Outcome& out, int& counted,
                  bool& heard);
    void tookAnswer(std::uint8_t unit, const Heard& heard);

    // Into the counters and the trace, for the transaction on the line (or the one a late
    // answer belongs to).
    void note(TraceDirection direction, TraceOutcome outcome, const std::vector<std::uint8_t>& bytes,
              std::int32_t detail = 0) {
        counters_.count(origin_, outcome, detail);
        if (trace_.enabled()) trace_.record(direction, outcome, origin_, bytes.data(), bytes.size(), detail);
    }
    void noteLost() { note(TraceDirection::Received, TraceOutcome::LinkLost, {}); }
    void noteDropped(const std::vector<std::uint8_t>& bytes, DropReason why) {
        if (!bytes.empty())
            note(TraceDirection::Received, TraceOutcome::Dropped, bytes, static_cast<std::int32_t>(why));
    }

    TicketLock lock_;
    std::atomic<bool> abandoned_{false};
    wire::UniqueFd wake_;  // an eventfd: written by abandon(), it ends the link's waits
    State state_ = State::Idle;
    std::unique_ptr<Link> link_;
    std::unique_ptr<Framing> framing_;
    Timing timing_;
    std::array<Unit, 256> units_;
    Foreign foreign_;
    enum class Echo { Unknown, Heard, NotHeard };
    Echo echo_ = Echo::Unknown;  // whether the line hands the master its own requests back
    Micros quietUntil_ = 0;      // a unit that repeats its answers: nothing is sent before
    Micros lastTraffic_ = 0;     // the last request sent or byte received
    Micros lastByteAt_ = 0;      // the last byte received

    Bytes tx_;                  // the frame going out
    Bytes rx_;                  // bytes received and not yet framed, at most one frame
    std::vector<Micros> rxAt_;  // when each of them was read
    Bytes noise_;               // bytes being dropped as noise, for the trace
    bool noiseDamaged_ = false;

    TraceOrigin origin_;  // of the transaction on the line
    bool probe_ = false;  // the transaction on the line is a probe (Call::probe)
    Trace trace_;
    Counters counters_;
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
