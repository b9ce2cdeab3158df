#include "Line.h"

#include <modbus.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "wire/Frame.h"

namespace modbussrv {

namespace frame = wire::frame;

namespace {

using frame::kMaxRtuAdu;
using frame::word;

// A Modbus TCP reply whose bytes stop for this long is cut short, however long TimeOut is.
constexpr Micros kLongestByteGap = 500000;
// "MODBUS over Serial Line" 2.5.1.1: above 19200 baud the frame gap is fixed at 1.75 ms.
constexpr Micros kShortestFrameGap = 1750;
// A USB adapter's latency timer or a device server's packing timer splits a frame
// into chunks up to this far apart.
constexpr Micros kChunkGap = 20000;
// A frame sent again this soon after an answer, byte for byte, is a repeat of it.
constexpr Micros kLongestRepeat = 250000;

// Errors that mean the link itself is gone (not merely a slave that is slow or wrong).
bool isLinkError(int err) {
    switch (err) {
        case ECONNRESET:
        case ECONNABORTED:
        case ECONNREFUSED:
        case EPIPE:
        case EBADF:
        case ENOTCONN:
        case ESHUTDOWN:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EIO:
        case ENXIO:
        case ENODEV:
            return true;
        default:
            return false;
    }
}

// "MODBUS over Serial Line" 2.5.1.1: frames are separated by a silence of 3.5
// characters, and of 1.75 ms at any speed above 19200 baud.
Micros frameGapOf(const Link& link) {
    return std::max<Micros>(link.characterTime() * 7 / 2, kShortestFrameGap);
}

const Failure kLinkClosed{ENOTCONN, "The link is closed"};
const Failure kAbandoned{ECANCELED, "The line is stopping"};

// A device that is not there (yet): unplugged, or not plugged in at start; a serial
// device server that does not take the connection (yet): down, restarting, unreachable.
bool isMissing(int err) {
    return err == ENOENT || err == ENODEV || err == ENXIO || err == ECONNREFUSED || err == ETIMEDOUT ||
           err == EHOSTUNREACH || err == ENETUNREACH;
}

}  // namespace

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

Outcome Line::exchange(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    origin_ = {};
    return run(unit, pdu);
}

Outcome Line::exchange(const Call& call, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    origin_ = call.origin;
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

RawReply Line::transact(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    return transactFor({}, unit, pdu);
}

RawReply Line::transactFor(const TraceOrigin& origin, std::uint8_t unit,
                           const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    origin_ = origin;
    RawReply reply;
    if (state_ != State::Open && state_ != State::Broken) return reply;  // LinkUnavailable
    // No device can have an address beyond the link's highest: there is no path to it,
    // and nothing is sent.
    if (unit > link_->maxUnit()) return reply;
    // No slave can answer a request that no frame can carry.
    if (pdu.empty() || pdu.size() > frame::kMaxPdu) {
        reply.status = RawReply::Status::NoAnswer;
        return reply;
    }
    Outcome out = run(unit, pdu);
    switch (out.kind) {
        case Outcome::Kind::Reply:
            reply.status = RawReply::Status::Ok;
            reply.pdu = std::move(out.pdu);
            break;
        case Outcome::Kind::Sent:
            reply.status = RawReply::Status::Ok;
            break;
        case Outcome::Kind::NoAnswer:
            reply.status = RawReply::Status::NoAnswer;
            break;
        case Outcome::Kind::Unavailable:
            reply.status = RawReply::Status::LinkUnavailable;
            break;
    }
    return reply;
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

// ---- reading ----

// Reads until a whole frame has come, or `until`. Bytes that begin no frame are dropped
// (and traced as noise) as soon as that is known; `damage` tells whether the awaited
// answer was among them. With `idle`, answers Idle once nothing is left to frame and
// the line has been quiet for that long.
Line::Next Line::next(Micros until, const Asked* asked, Heard& heard, Micros idle, Found& damage, int& err) {
    const std::size_t most = framing_->maxFrame();
    for (;;) {
        const Micros now = link_->now();
        Micros wake = until;
        if (!rx_.empty()) {
            const Micros last = rxAt_.back();
            const Found f = framing_->find(rx_, asked ? &asked->awaited : nullptr, now - last);
            if (f.kind != Found::Kind::More || rx_.size() >= most || now >= last + framing_->stall()) {
                // A frame, or what begins none (the framing cuts a stalled frame short;
                // a full buffer holds a frame or none).
                std::size_t drop = f.kind == Found::Kind::Frame ? f.begin : std::max<std::size_t>(f.size, 1);
                if (f.kind == Found::Kind::More) drop = 1;
                if (f.damaged) {
                    damage = f;
                    noiseDamaged_ = true;
                }
                if (noise_.size() < TraceEntry::kMaxBytes)
                    noise_.insert(noise_.end(), rx_.begin(),
                                  rx_.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(drop, TraceEntry::kMaxBytes - noise_.size())));
                if (f.kind == Found::Kind::Frame) {
                    const auto begin = rx_.begin() + static_cast<std::ptrdiff_t>(f.begin);
                    heard.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(f.size));
                    heard.firstAt = rxAt_[f.begin];
                    heard.lastAt = rxAt_[f.begin + f.size - 1];
                    heard.request = f.request;
                    drop = f.begin + f.size;
                }
                rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(drop));
                rxAt_.erase(rxAt_.begin(), rxAt_.begin() + static_cast<std::ptrdiff_t>(drop));
                if (f.kind == Found::Kind::Frame) {
                    drainNoise();
                    return Next::Frame;
                }
                continue;
            }
            // Still arriving: find may decide otherwise after a frame gap, and will by
            // the stall.
            const Micros gap = frameGap();
            wake = std::min(until, now - last < gap ? last + gap : last + framing_->stall());
        } else if (idle > 0) {
            if (now >= lastByteAt_ + idle) {
                drainNoise();
                return Next::Idle;
            }
            wake = std::min(until, lastByteAt_ + idle);
        }
        // Past `until` this only looks whether anything has come.
        switch (link_->waitReadable(wake, err)) {
            case Link::Wait::TimedOut:
                if (link_->now() >= until) {
                    drainNoise();
                    return Next::TimedOut;
                }
                continue;
            case Link::Wait::HungUp:
                err = EPIPE;
                drainNoise();
                return Next::LinkFailed;
            case Link::Wait::Failed:
                drainNoise();
                return Next::LinkFailed;
            case Link::Wait::Readable:
                break;
        }
        std::uint8_t chunk[frame::kMaxRtuAdu + 8];
        const std::size_t room = std::min(sizeof chunk, most - rx_.size());
        const int n = link_->read(chunk, static_cast<int>(room), err);
        if (n < 0) {
            drainNoise();
            return Next::LinkFailed;
        }
        if (n == 0) continue;
        const Micros at = link_->now();
        rx_.insert(rx_.end(), chunk, chunk + n);
        rxAt_.insert(rxAt_.end(), static_cast<std::size_t>(n), at);
        lastByteAt_ = lastTraffic_ = at;
    }
}

// The noise dropped since the last frame, into the trace as one entry.
void Line::drainNoise() {
    if (noise_.empty()) return;
    if (noiseDamaged_)
        note(TraceDirection::Received, framing_->timed() ? TraceOutcome::CrcError : TraceOutcome::WrongShape,
             noise_);
    else
        noteDropped(noise_, DropReason::Noise);
    noise_.clear();
    noiseDamaged_ = false;
}

// A frame the same, byte for byte, as the unit's last answer: a repeat of it, or an
// answer to the same request with the same values, which answers nothing new either.
// How soon it came is not told by when it was read: while the line is idle, frames
// wait in the device and are read together.
bool Line::isRepeat(const Unit& u, const Heard& h) const {
    return !u.lastAnswer.empty() && h.bytes == u.lastAnswer;
}

// A repeat read soon after its answer shows how soon the unit repeats.
void Line::learnRepeat(std::uint8_t unit, const Heard& h) {
    Unit& u = units_[unit];
    const Micros gap = h.lastAt - u.lastAnswerAt;
    if (gap <= repeatHorizon()) u.repeatGap = std::max(u.repeatGap, gap);
}

void Line::tookAnswer(std::uint8_t unit, const Heard& h) {
    Unit& u = units_[unit];
    u.dead = false;
    u.answered = true;
    if (!framing_->timed()) return;
    u.lastAnswer = h.bytes;
    u.lastAnswerAt = h.lastAt;
    if (u.repeatGap > 0) quietUntil_ = std::max(quietUntil_, h.lastAt + u.repeatGap + framing_->stall());
}

// An answer of `unit` that ended at `at`, to one of the attempts sent at `sent`, of
// which `counted` have been answered already: answers come in the order of their
// requests, so it answers one sent no earlier than sent[counted].
void Line::learnLateness(std::uint8_t unit, const std::vector<Micros>& sent, int counted, Micros at) {
    if (sent.empty()) return;
    Unit& u = units_[unit];
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(counted), sent.size() - 1);
    const Micros latest = at - sent[i];  // how late it may be, at most
    if (latest > timeout()) u.lateness = std::max(u.lateness, std::min(latest, kHoldCap));
    // Past the last attempt's time-out it is late whichever attempt it answers.
    const Micros least = at - sent.back();
    if (least > timeout() && !u.lateReported) {
        u.lateReported = true;
        events_->record(EventKind::UnitLate, unit, {},
                        "unit " + std::to_string(unit) + " answers after its time-out of " +
                            std::to_string(timing_.timeoutMs) + " ms, up to " + std::to_string(least / 1000) +
                            " ms after its request: raise the time-out");
    }
}

// A late answer of a held unit: counted against its hold, traced for its transaction.
void Line::countLate(std::uint8_t unit, Hold& hold, const Heard& h) {
    if (!hold.probe) learnLateness(unit, hold.sent, hold.counted, h.lastAt);
    --hold.outstanding;
    ++hold.counted;
    units_[unit].dead = false;
    units_[unit].answered = true;
    const TraceOrigin mine = std::exchange(origin_, hold.origin);
    noteDropped(h.bytes, DropReason::Late);
    origin_ = mine;
}

// What a frame is, to the attempt `asked` (or to none), and into the trace with it.
// `error` says why a frame of the unit asked is not its answer.
Line::Verdict Line::judge(const Heard& h, Asked* asked, int& error) {
    const std::uint8_t unit = framing_->unitOf(h.bytes);
    const Bytes pdu = framing_->pduOf(h.bytes);
    const Bytes* request = asked ? asked->awaited.pdu : nullptr;
    auto answer = [&] {
        if (!frame::replyFits(*request, pdu.data(), pdu.size())) {
            note(TraceDirection::Received, TraceOutcome::WrongShape, h.bytes);
            error = EMBBADDATA;
            return Verdict::WrongShape;
        }
        const bool exception = (pdu[0] & 0x80) != 0;
        note(TraceDirection::Received, exception ? TraceOutcome::Exception : TraceOutcome::Answer, h.bytes,
             exception ? pdu[1] : 0);
        return Verdict::Answer;
    };

    if (!framing_->timed()) {  // Modbus TCP: the transaction identifier tells
        const Framing::Transaction t = framing_->transactionOf(h.bytes);
        if (!asked || t == Framing::Transaction::Earlier) {
            noteDropped(h.bytes, DropReason::Stale);
            return Verdict::Dropped;
        }
        if (t == Framing::Transaction::None) {
            note(TraceDirection::Received, TraceOutcome::WrongShape, h.bytes);
            error = EMBBADDATA;
            return Verdict::WrongShape;
        }
        if (unit != asked->awaited.unit) {
            noteDropped(h.bytes, DropReason::OtherUnit);
            error = EMBBADSLAVE;
            return Verdict::WrongShape;
        }
        return answer();
    }

    Unit& u = units_[unit];
    // A copy of the request on the line: the adapter's echo, unless it can be the
    // answer (a single write's answer is its request) and the echo has been skipped.
    if (asked && h.bytes == tx_ && h.lastAt <= asked->echoUntil) {
        const bool couldAnswer = frame::replyFits(*request, pdu.data(), pdu.size());
        if (!couldAnswer || h.firstAt < asked->earliest || (echo_ == Echo::Heard && !asked->echoSkipped)) {
            echo_ = Echo::Heard;
            asked->echoSkipped = true;
            noteDropped(h.bytes, DropReason::Echo);
            return Verdict::Echo;
        }
    } else if (h.request) {
        if (h.bytes == tx_ && !asked) {
            noteDropped(h.bytes, DropReason::Echo);
        } else {
            // Another master's: its unit's answer to it may follow.
            foreign_ = {unit, pdu, h.lastAt + timeout()};
            noteDropped(h.bytes, DropReason::OtherMaster);
        }
        return Verdict::Dropped;
    }
    if (asked && unit == asked->awaited.unit) {
        if (h.firstAt < asked->earliest) {  // it began before the request could be heard
            const bool repeat = isRepeat(u, h);
            if (repeat) {
                learnRepeat(unit, h);
            } else {
                u.lastAnswer = h.bytes;
                u.lastAnswerAt = h.lastAt;
            }
            noteDropped(h.bytes, repeat ? DropReason::Repeat : DropReason::Late);
            return Verdict::Dropped;
        }
        if (foreign_.unit == unit && h.lastAt <= foreign_.until &&
            frame::replyFits(foreign_.pdu, pdu.data(), pdu.size())) {
            // The other master's answer, or one that cannot be told from it.
            foreign_ = {};
            noteDropped(h.bytes, DropReason::OtherMaster);
            return Verdict::Dropped;
        }
        // A frame of the wrong shape the same as the last one (a repeat, or the same wrong
        // answer again) fails the attempt but is not counted again; a repeat that fits
        // the request cannot be told from its answer.
        if (isRepeat(u, h) && !frame::replyFits(*request, pdu.data(), pdu.size())) {
            learnRepeat(unit, h);
            note(TraceDirection::Received, TraceOutcome::WrongShape, h.bytes);
            error = EMBBADDATA;
            return Verdict::Damaged;
        }
        u.lastAnswer = h.bytes;
        u.lastAnswerAt = h.lastAt;
        return answer();
    }
    // A reply that nothing on the line awaits now.
    if (asked) error = EMBBADSLAVE;  // "MODBUS over Serial Line" 2.4.1: discarded, the wait goes on
    if (isRepeat(u, h)) {
        learnRepeat(unit, h);
        noteDropped(h.bytes, DropReason::Repeat);
        return Verdict::Dropped;
    }
    u.lastAnswer = h.bytes;  // so that a repeat of it is known as one
    u.lastAnswerAt = h.lastAt;
    if (foreign_.unit == unit && !foreign_.pdu.empty()) {
        // The other master's answer, however late the line reads it; one that a hold could
        // take as well is not counted: counting too few costs time, too many crosses values.
        foreign_ = {};
        noteDropped(h.bytes, DropReason::OtherMaster);
        return Verdict::Dropped;
    }
    if (u.hold.outstanding > 0 && frame::replyFits(u.hold.request, pdu.data(), pdu.size())) {
        countLate(unit, u.hold, h);
        return Verdict::Counted;
    }
    const bool askedLately = u.askedAt != 0 && h.lastAt - u.askedAt <= std::max(kHoldCap, 2 * timeout());
    noteDropped(h.bytes, askedLately ? DropReason::Late : DropReason::OtherUnit);
    return Verdict::Dropped;
}

// Reads and drops what the line brings until `until`; late answers count against
// their holds. False when the link failed.
bool Line::drainUntil(Micros until) {
    for (;;) {
        Heard h;
        Found damage;
        int err = 0;
        switch (next(until, nullptr, h, 0, damage, err)) {
            case Next::Frame: {
                int error = 0;
                judge(h, nullptr, error);
                break;
            }
            case Next::LinkFailed:
                return false;
            case Next::TimedOut:
            case Next::Idle:
                return true;
        }
    }
}

// Before a request on a serial line: what has come while the line was idle is read and
// judged (a late answer, a repeat, noise), never taken for the next answer; a line
// whose far end hung up is broken.
bool Line::sweep() {
    return drainUntil(link_->now());
}

// A unit's next request waits for the answers still outstanding from its last
// transaction, until they have come or its hold ends. What does not come by then is
// no longer awaited.
void Line::waitForHold(std::uint8_t unit) {
    Hold& hold = units_[unit].hold;
    while (hold.outstanding > 0 && link_->now() < hold.until) {
        Heard h;
        Found damage;
        int err = 0;
        const Next r = next(hold.until, nullptr, h, 0, damage, err);
        if (r != Next::Frame) break;
        int error = 0;
        judge(h, nullptr, error);
    }
    hold = {};
}

// After an answer of a unit that repeats its answers: nothing goes out until the repeat
// it showed has had time to come.
void Line::keepQuiet() {
    if (link_->now() < quietUntil_) drainUntil(quietUntil_);
}

// The line must have been quiet for SilentInterval before a request. What arrives
// meanwhile is judged and dropped, and the silence starts again, for at most one
// time-out in all.
void Line::keepSilence() {
    if (timing_.silentMs <= 0) return;
    const Micros silence = Micros{timing_.silentMs} * 1000;
    const Micros limit = link_->now() + timeout();
    for (;;) {
        const Micros now = link_->now();
        const Micros due = lastTraffic_ + silence;
        if (now >= due || now >= limit) return;
        if (!drainUntil(std::min(due, limit))) return;
    }
}

int Line::send(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    tx_.clear();
    framing_->appendRequest(tx_, unit, pdu);
    const int err = link_->write(tx_.data(), static_cast<int>(tx_.size()));
    if (err == 0) {
        note(TraceDirection::Sent, TraceOutcome::Request, tx_);
    } else {
        noteLost();
    }
    return err;
}

Outcome Line::run(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    Outcome out;
    bool reopened = false;
    if (!ready(out.failure, reopened)) return out;  // Unavailable

    const bool timed = framing_->timed();
    const bool broadcast = unit == 0 && timed;
    if (timed && !broadcast && !probe_) waitForHold(unit);
    Unit& u = units_[unit];
    const bool wasDead = u.dead;
    // Retries are for a unit that answers: one that gave no answer last time gets one
    // attempt, and so does one that has not answered on this line yet when a gateway
    // client asks for it (a client that scans for units), so that each absent unit costs
    // the others one TimeOut and no more. The program's own polling of its station keeps
    // its retries from the first request.
    const bool unknownToClient = origin_.client > 0 && !u.answered;
    const int attempts = broadcast || wasDead || unknownToClient ? 1 : 1 + timing_.retries;
    std::vector<Micros> sent;  // when each attempt went out
    int counted = 0;           // whole frames of the unit heard: answers to some of them
    bool heard = false;        // the unit answered something, in time or not, whole or not
    auto holdAfter = [&] {
        const int outstanding = static_cast<int>(sent.size()) - counted;
        if (!timed || broadcast || outstanding <= 0 || (wasDead && !heard)) return;
        if (probe_ && u.hold.outstanding > 0) return;  // the hold it found stays as it was
        u.hold = {outstanding, sent.back() + holdSpan(u), origin_, pdu, sent, counted, probe_};
    };
    for (int i = 0; i < attempts; ++i) {
        if (timed) {
            keepQuiet();
            keepSilence();
            sweep();
        }
        if (abandoned_) {
            out.failure = kAbandoned;
            out.kind = Outcome::Kind::Unavailable;
            return out;
        }
        const int err = send(unit, pdu);
        const Micros at = link_->now();
        lastTraffic_ = at;
        Attempt a = Attempt::LinkFailed;
        if (err != 0) {
            out.failure = failureOf(err);
            if (!isLinkError(err)) {
                out.kind = Outcome::Kind::NoAnswer;
                continue;
            }
        } else if (broadcast) {
            out.kind = Outcome::Kind::Sent;
            return out;
        } else {
            sent.push_back(at);
            u.askedAt = at;
            const Micros onWire = link_->wireTime(tx_.size());
            // A frame equal to the request that ends within a frame time and a chunk gap
            // of the request's leaving is its echo.
            Asked asked{{unit, &pdu},
                        at + onWire + (onWire > 0 ? frameGap() : 0),
                        at + 2 * onWire + kChunkGap,
                        at + onWire};
            a = await(asked, sent, at + timeout(), out, counted, heard);
        }
        switch (a) {
            case Attempt::Answer:
                holdAfter();
                out.kind = Outcome::Kind::Reply;
                return out;
            case Attempt::LinkFailed:
                if (abandoned_) {
                    out.failure = kAbandoned;
                    out.kind = Outcome::Kind::Unavailable;
                    return out;
                }
                // A link that was open before this transaction may have broken while idle
                // (a TCP connection the slave closed): reopened once, the request goes again.
                sent.clear();
                counted = 0;
                if (!reopened) {
                    reopened = true;
                    if (reopen(out.failure)) {
                        --i;
                        continue;
                    }
                }
                if (state_ != State::Broken) lose(out.failure);
                out.kind = Outcome::Kind::Unavailable;
                return out;
            case Attempt::Damaged:
            case Attempt::Silent:
                out.kind = Outcome::Kind::NoAnswer;
                break;
        }
    }
    // Retries apply while a slave answers; one that gave no answer at all gets a single
    // attempt per transaction until it answers again.
    if (!probe_) u.dead = !heard;
    holdAfter();
    return out;
}

// Waits for the answer to the request just sent until `deadline` (and, for a frame
// begun by then, until it can have ended). Only a whole frame of the unit asked, of
// the request's shape, is its answer; one of another shape, or the answer damaged,
// fails the attempt once the line has gone quiet, unless the answer follows.
Line::Attempt Line::await(Asked& asked, const std::vector<Micros>& sent, Micros deadline, Outcome& out,
                          int& counted, bool& heard) {
    const std::uint8_t unit = asked.awaited.unit;
    bool damaged = false;
    int damage = 0;
    bool otherUnit = false;  // another unit answered instead: a slave set to the wrong address
    bool extended = false;
    for (;;) {
        Heard h;
        Found found;
        int err = 0;
        // A damaged answer fails the attempt once the line is quiet (on a serial line the
        // answer may still follow the noise); a TCP stream that is out of step at once.
        const Micros idle = !damaged ? 0 : framing_->timed() ? framing_->stall() : 1;
        const Next r = next(deadline, &asked, h, idle, found, err);
        if (found.damaged) {
            damaged = heard = true;
            damage = found.error;
        }
        switch (r) {
            case Next::LinkFailed:
                noteLost();
                out.failure = failureOf(err);
                return Attempt::LinkFailed;
            case Next::Idle:
                out.failure = failureOf(damage);
                return Attempt::Damaged;
            case Next::TimedOut:
                if (!extended && !rx_.empty()) {
                    // A frame under way at the deadline is read to its end, at most the
                    // longest frame's time.
                    extended = true;
                    deadline += link_->wireTime(framing_->maxFrame()) + framing_->stall();
                    continue;
                }
                if (damaged) {
                    out.failure = failureOf(damage);
                    return Attempt::Damaged;
                }
                note(TraceDirection::Received, TraceOutcome::Timeout, {}, timing_.timeoutMs);
                out.failure = failureOf(otherUnit ? EMBBADSLAVE : ETIMEDOUT);
                return Attempt::Silent;
            case Next::Frame:
                break;
        }
        int error = 0;
        const Verdict v = judge(h, &asked, error);
        if (v == Verdict::Answer || v == Verdict::WrongShape) {
            heard = true;
            if (framing_->timed() && !probe_) learnLateness(unit, sent, counted, h.lastAt);
            ++counted;
        }
        if (v == Verdict::Answer) {
            out.pdu = framing_->pduOf(h.bytes);
            out.answerMicros = std::max<Micros>(0, h.lastAt - asked.sentEnd);
            tookAnswer(unit, h);
            return Attempt::Answer;
        }
        if (v == Verdict::WrongShape || v == Verdict::Damaged) {
            damaged = true;
            damage = error;
        }
        if (v == Verdict::Dropped && error == EMBBADSLAVE) otherUnit = true;
    }
}

}  // namespace modbussrv
