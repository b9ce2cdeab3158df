#include "Line.h"

#include <modbus.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "LineRules.h"
#include "wire/Frame.h"

namespace modbussrv {

namespace frame = wire::frame;
using namespace line_rules;
using frame::kMaxRtuAdu;
using frame::word;

Line::~Line() {
    stopWatching();
}

std::string checkTiming(const Timing& t) {
    if (t.timeoutMs < 1) return "TimeOut " + std::to_string(t.timeoutMs) + " ms is not valid (at least 1)";
    if (t.retries < 0 || t.retries > 100)
        return "retries " + std::to_string(t.retries) + " is not valid (0 to 100)";
    if (t.silentMs < 0)
        return "SilentInterval " + std::to_string(t.silentMs) + " ms is not valid (0 or more)";
    return {};
}

bool Line::open(std::unique_ptr<Link> link, const Timing& timing, Failure& why) {
    std::lock_guard guard(lock_);
    if (state_ == State::Released) {
        why = kLinkClosed;
        return false;
    }
    link_.reset();
    state_ = State::Idle;
    if (std::string bad = checkTiming(timing); !bad.empty()) {
        why = {EINVAL, link->name() + " could not open: " + bad};
        return false;
    }
    timing_ = timing;
    if (!wake_) wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::uint64_t pending = 0;
    while (::read(wake_.get(), &pending, sizeof pending) > 0) {
    }
    abandoned_ = false;
    link->wakeOn(wake_.get());
    framing_ = link->framing() == Link::Framing::Rtu
                   ? makeRtuFraming(frameGapOf(*link), frameGapOf(*link) + kChunkGap)
                   : makeMbapFraming(std::min<Micros>(timeout(), kLongestByteGap));
    if (!link->open(timing.timeoutMs, why)) {
        if (!autoReopen_ || !isMissing(why.code)) return false;
        // The device may come: the line waits for it like one whose device vanished.
        link_ = std::move(link);
        lose(why);
        return false;
    }
    link_ = std::move(link);
    units_.fill(Unit{});
    echo_ = Echo::Unknown;
    lastTraffic_ = 0;
    forgetTraffic();
    state_ = State::Open;
    return true;
}

void Line::abandon() {
    abandoned_ = true;
    const std::uint64_t one = 1;
    if (wake_ && ::write(wake_.get(), &one, sizeof one) < 0) {
        // The counter is full: the waits are woken already.
    }
}

bool Line::isOpen() {
    std::lock_guard guard(lock_);
    return state_ == State::Open;
}

void Line::close() {
    std::lock_guard guard(lock_);
    link_.reset();
    if (state_ != State::Released) state_ = State::Closed;
}

void Line::release() {
    stopWatching();
    std::lock_guard guard(lock_);
    link_.reset();
    state_ = State::Released;
}

void Line::setTiming(const Timing& timing) {
    if (!checkTiming(timing).empty()) return;  // the next "connect" says what is wrong
    std::lock_guard guard(lock_);
    timing_ = timing;
}

LineState Line::state() {
    std::lock_guard guard(lock_);
    if (state_ == State::Open) return LineState::Open;
    return state_ == State::Broken ? LineState::Away : LineState::Closed;
}

void Line::setAutoReopen(bool on) {
    if (!on) {
        stopWatching();
        std::lock_guard guard(lock_);
        autoReopen_ = false;
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (autoReopen_ || state_ == State::Released) return;
        autoReopen_ = true;
    }
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void Line::stopWatching() {
    if (!watcher_.joinable()) return;
    watcher_.request_stop();
    watcher_.join();
    watcher_ = {};
}

void Line::watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const std::chrono::milliseconds pause = watchOnce();
        std::unique_lock sleep(watchMutex_);
        watchWake_.wait_for(sleep, stop, pause, [] { return false; });
    }
}

// One look at the line between transactions; answers how long to rest until the next.
std::chrono::milliseconds Line::watchOnce() {
    using namespace std::chrono;
    std::lock_guard guard(lock_);
    if (state_ == State::Open && link_->hungUp()) {
        origin_ = {};
        noteLost();
        lose({EIO, link_->name() + ": the device hung up"});
    }
    if (state_ != State::Broken) return kWatchPeriod;
    const auto now = steady_clock::now();
    if (now < retryAt_) return duration_cast<milliseconds>(retryAt_ - now) + milliseconds(1);
    Failure why;
    if (reopen(why)) return kWatchPeriod;
    retryDelay_ = std::min(2 * retryDelay_, kLongestRetry);
    retryAt_ = now + retryDelay_;
    return retryDelay_;
}

Micros Line::exchangeBound(const Timing& t, Micros characterTime) {
    const Micros timeout = Micros{t.timeoutMs} * 1000;
    const Micros longestFrame = characterTime * static_cast<Micros>(frame::kMaxRtuAdu);
    const Micros stall = characterTime > 0
                             ? std::max<Micros>(characterTime * 7 / 2, kShortestFrameGap) + kChunkGap
                             : std::min<Micros>(timeout, kLongestByteGap);
    const Micros reopen = timeout;
    const Micros hold = std::max<Micros>(2 * timeout, kHoldCap);
    const Micros quiet = std::min<Micros>(kLongestRepeat, timeout / 2) + stall;
    const Micros attempt =
        Micros{t.silentMs} * 1000 + timeout + longestFrame + timeout + longestFrame + stall;
    return reopen + hold + quiet + (1 + Micros{t.retries}) * attempt;
}

Outcome Line::exchange(const Call& call, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    origin_ = call.origin;
    if (state_ == State::Open || state_ == State::Broken) {
        // No device can have an address beyond the link's highest: there is no path to
        // it, and nothing is sent.
        if (unit > link_->maxUnit()) return Outcome::unavailable(failureOf(EMBBADSLAVE));
        // No slave can answer a request that no frame can carry.
        if (pdu.empty() || pdu.size() > frame::kMaxPdu) return Outcome::noAnswer(failureOf(EMBBADDATA));
    }
    const Timing line = timing_;
    if (call.timeoutMs > 0) timing_.timeoutMs = call.timeoutMs;
    if (call.attempts > 0) timing_.retries = call.attempts - 1;
    if (call.probe) timing_.retries = 0;
    probe_ = call.probe;
    Outcome out = run(unit, pdu);
    timing_ = line;
    probe_ = false;
    return out;
}

int Line::maxUnit() {
    std::lock_guard guard(lock_);
    return link_ ? link_->maxUnit() : 0;
}

// The link is usable for the next request: open, or reopened (close, then open, once)
// when it broke since the last transaction. A line closed on purpose stays closed.
// `reopened` tells whether this call opened it afresh.
bool Line::ready(Failure& why, bool& reopened) {
    reopened = false;
    if (abandoned_) {
        why = kAbandoned;
        return false;
    }
    if (state_ == State::Open && (!framing_->timed() || sweep())) return true;
    if (state_ != State::Open && state_ != State::Broken) {
        why = kLinkClosed;
        return false;
    }
    if (state_ == State::Broken && autoReopen_) {  // the watcher reopens it
        why = away_;
        return false;
    }
    reopened = true;
    if (reopen(why)) return true;
    noteLost();
    return false;
}

bool Line::reopen(Failure& why) {
    link_->close();
    forgetTraffic();
    if (!link_->open(timing_.timeoutMs, why)) {
        lose(why);
        return false;
    }
    if (state_ == State::Broken) events_->record(EventKind::LineBack, 0, {}, link_->name());
    state_ = State::Open;
    return true;
}

// The link broke and did not open again. Its descriptor is closed at once: a vanished
// device's name is given again only once nothing holds it. Only the first loss of a
// line counts as an event; the attempts to reopen it do not.
void Line::lose(const Failure& why) {
    link_->close();
    if (state_ == State::Broken) return;
    state_ = State::Broken;
    away_ = why;
    events_->record(EventKind::LineLost, 0, {}, why.text);
    retryDelay_ = kFirstRetry;
    retryAt_ = std::chrono::steady_clock::now() + kFirstRetry;
}

// A link opened afresh carries nothing of the old one: no answer is on its way, no
// byte read ahead, no earlier request to be answered. What was learnt of the units
// (dead, late, repeating) stays; the echo belongs to the adapter, which may be another.
void Line::forgetTraffic() {
    for (Unit& u : units_) u.hold = {};
    rx_.clear();
    rxAt_.clear();
    noise_.clear();
    noiseDamaged_ = false;
    foreign_ = {};
    quietUntil_ = 0;
    echo_ = Echo::Unknown;
    framing_->forget();
}

Micros Line::frameGap() const {
    return frameGapOf(*link_);
}

// How long after its last attempt a unit's outstanding answers are awaited.
Micros Line::holdSpan(const Unit& u) const {
    const Micros base = 2 * timeout();
    if (u.lateness <= 0) return base;
    return std::max(base, std::min(u.lateness + timeout() / 2, kHoldCap));
}

Micros Line::repeatHorizon() const {
    return std::min<Micros>(kLongestRepeat, timeout() / 2);
}

}  // namespace modbussrv
