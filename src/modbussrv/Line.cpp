#include "Line.h"

#include <modbus.h>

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

constexpr std::size_t kReadChunk = 512;
// A reply whose bytes stop for this long is cut short, however long TimeOut is.
constexpr Micros kLongestByteGap = 500000;
// "MODBUS over Serial Line" 2.5.1.1: above 19200 baud the frame gap is fixed at 1.75 ms.
constexpr Micros kShortestFrameGap = 1750;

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

const Failure kLinkClosed{ENOTCONN, "The link is closed"};

// A device that is not there (yet): unplugged, or not plugged in at start.
bool isMissing(int err) {
    return err == ENOENT || err == ENODEV || err == ENXIO;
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
    if (!link->open(timing.timeoutMs, why)) {
        if (!autoReopen_ || !isMissing(why.code)) return false;
        // The device may come: the line waits for it like one whose device vanished.
        link_ = std::move(link);
        lose(why);
        return false;
    }
    link_ = std::move(link);
    dead_.reset();
    lastTraffic_ = 0;
    forgetTraffic();
    state_ = State::Open;
    return true;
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

Outcome Line::exchange(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    origin_ = {};
    return run(unit, pdu);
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
    if (state_ == State::Open && (!serial() || sweep())) return true;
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
// byte read ahead, no earlier request to be answered.
void Line::forgetTraffic() {
    hold_ = {};
    rx_.clear();
    recent_.fill(-1);
}

// A reply whose bytes stop for this long is cut short.
Micros Line::byteTimeout() const {
    return std::min<Micros>(timeout(), kLongestByteGap);
}

// "MODBUS over Serial Line" 2.5.1.1: frames are separated by a silence of 3.5
// characters, and of 1.75 ms at any speed above 19200 baud.
Micros Line::frameGap() const {
    return std::max<Micros>(link_->characterTime() * 7 / 2, kShortestFrameGap);
}

// Before a request on a serial line: a line whose far end hung up is broken; bytes
// that nobody asked for (noise, a late answer that came while the line was idle) are
// dropped so that they are never taken for the next answer.
bool Line::sweep() {
    rx_.clear();
    burst_.clear();
    // What came while the line was idle is most likely a late answer to the transaction held for.
    const TraceOrigin mine = origin_;
    if (hold_.outstanding > 0) origin_ = hold_.origin;
    auto done = [&](bool usable) {
        noteDropped(burst_);
        origin_ = mine;
        return usable;
    };
    for (;;) {
        int err = 0;
        switch (link_->waitReadable(link_->now(), err)) {
            case Link::Wait::TimedOut:
                // A late answer that came while the line was idle counts against the hold.
                if (hold_.outstanding > 0 && !burst_.empty()) {
                    dead_[hold_.unit] = false;
                    if (isFrameOf(burst_, hold_.unit)) --hold_.outstanding;
                }
                return done(true);
            case Link::Wait::Readable: {
                if (readBurst(err) < 0) return done(false);
                break;
            }
            case Link::Wait::HungUp:
            case Link::Wait::Failed:
                return done(false);
        }
    }
}

// Reads what has come into the burst being dropped (kept only as long as a frame can
// be, which is all the check needs): the bytes read, or -1.
int Line::readBurst(int& err) {
    std::uint8_t scrap[kReadChunk];
    const int n = link_->read(scrap, sizeof scrap, err);
    if (n <= 0) return n;
    if (burst_.size() <= kMaxRtuAdu) burst_.insert(burst_.end(), scrap, scrap + n);
    lastTraffic_ = link_->now();
    return n;
}

bool Line::isFrameOf(const std::vector<std::uint8_t>& bytes, std::uint8_t unit) {
    return bytes.size() <= kMaxRtuAdu && frame::rtuChecksumHolds(bytes.data(), bytes.size()) &&
           bytes[0] == unit;
}

void Line::holdForLateAnswers() {
    if (hold_.outstanding <= 0) return;
    const Hold hold = std::exchange(hold_, {});
    const Micros before = lastTraffic_;
    const TraceOrigin mine = std::exchange(origin_, hold.origin);
    dropFrames(hold.until, hold.outstanding, hold.unit);
    origin_ = mine;
    // A slave that answers, however late or badly, is not dead: it is held for again.
    if (lastTraffic_ != before) dead_[hold.unit] = false;
}

// The line must have been quiet for SilentInterval before a request. Frames that
// arrive meanwhile (late answers to this transaction's earlier attempts, noise) are
// dropped and the silence starts again, for at most one time-out in all.
void Line::keepSilence(std::uint8_t unit, int& awaiting, bool& heard) {
    if (timing_.silentMs <= 0) return;
    const Micros silence = Micros{timing_.silentMs} * 1000;
    const Micros limit = link_->now() + timeout();
    for (;;) {
        const Micros now = link_->now();
        const Micros due = lastTraffic_ + silence;
        if (now >= due || now >= limit) return;
        const int frames = dropFrames(std::min(due, limit), 1, unit);
        if (frames > 0) {
            heard = true;
            awaiting = std::max(0, awaiting - frames);
        }
    }
}

// Drops what the line brings until `until`, or, once `enough` frames of `unit` have
// come (0: at once), as soon as the line has been quiet for a frame gap. A frame is a
// burst of bytes with no frame gap inside; only one whose checksum holds and that
// carries `unit` counts, so that noise never ends a hold early. Answers the frames
// counted.
int Line::dropFrames(Micros until, int enough, std::uint8_t unit) {
    const Micros gap = frameGap();
    int frames = 0;
    // What was read ahead starts a burst; its tail may still be on its way.
    burst_.swap(rx_);
    rx_.clear();
    bool inBurst = true;
    Micros last = link_->now();
    auto endBurst = [&] {
        if (isFrameOf(burst_, unit)) ++frames;
        noteDropped(burst_);
        burst_.clear();
        inBurst = false;
    };
    for (;;) {
        const Micros now = link_->now();
        if (inBurst && (now >= last + gap || now >= until)) endBurst();
        if (!inBurst && (frames >= enough || now >= until)) return frames;
        int err = 0;
        const Link::Wait w = link_->waitReadable(inBurst ? std::min(until, last + gap) : until, err);
        if (w == Link::Wait::TimedOut) continue;
        // A link that fails: the next request will tell; a frame cut off by it is not counted.
        if (w != Link::Wait::Readable) {
            noteDropped(burst_);
            return frames;
        }
        const int n = readBurst(err);
        if (n < 0) {
            noteDropped(burst_);
            return frames;
        }
        if (n == 0) continue;
        inBurst = true;
        last = lastTraffic_;
    }
}

// After a damaged reply: whatever is still on its way belongs to it.
void Line::dropDamaged(std::uint8_t unit) {
    if (serial()) {
        dropFrames(link_->now() + byteTimeout(), 0, unit);
        return;
    }
    // A TCP stream holds whole frames: what has arrived is dropped, nothing awaited.
    burst_.swap(rx_);
    rx_.clear();
    std::uint8_t scrap[kReadChunk];
    int err = 0;
    for (int n; link_->waitReadable(link_->now(), err) == Link::Wait::Readable &&
                (n = link_->read(scrap, sizeof scrap, err)) > 0;) {
        if (burst_.size() <= kMaxRtuAdu) burst_.insert(burst_.end(), scrap, scrap + n);
    }
    noteDropped(burst_);
    burst_.clear();
}

int Line::send(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    tx_.clear();
    if (serial()) {
        frame::appendRtu(tx_, unit, pdu.data(), pdu.size());
    } else {
        recent_[nextRecent_++ % recent_.size()] = tid_;
        tid_ = static_cast<std::uint16_t>(tid_ + 1);
        frame::appendMbap(tx_, tid_, unit, pdu.data(), pdu.size());
    }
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

    const bool broadcast = unit == 0 && serial();
    if (serial()) holdForLateAnswers();
    const bool wasDead = dead_[unit];
    const int attempts = broadcast || wasDead ? 1 : 1 + timing_.retries;
    // Attempts whose answer may still come, less the frames heard since: an answer to
    // any attempt of this transaction answers the same request and is taken.
    int awaiting = 0;
    bool heard = false;  // the slave answered something, in time or not
    Micros lastSent = 0;
    auto holdAfter = [&] {
        if (!serial() || broadcast || (wasDead && !heard) || awaiting == 0) return;
        hold_ = {awaiting, lastSent + 2 * timeout(), unit, origin_};
    };
    for (int i = 0; i < attempts; ++i) {
        keepSilence(unit, awaiting, heard);
        const int err = send(unit, pdu);
        lastSent = lastTraffic_ = link_->now();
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
            ++awaiting;
            a = await(unit, pdu, lastSent + timeout(), out, awaiting, heard);
        }
        switch (a) {
            case Attempt::Answer:
                dead_[unit] = false;
                holdAfter();
                out.kind = Outcome::Kind::Reply;
                return out;
            case Attempt::LinkFailed:
                // A link that was open before this transaction may have broken while idle
                // (a TCP connection the slave closed): reopened once, the request goes again.
                awaiting = 0;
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
                dropDamaged(unit);
                out.kind = Outcome::Kind::NoAnswer;
                break;
            case Attempt::Silent:
                out.kind = Outcome::Kind::NoAnswer;
                break;
        }
    }
    // Retries apply while a slave answers; one that gave no answer at all gets a single
    // attempt per transaction until it answers again.
    dead_[unit] = !heard;
    holdAfter();
    return out;
}

// Waits for the answer to the request just sent until `deadline`. Every frame heard
// counts against the answers awaited; one that does not fit the request is damaged.
Line::Attempt Line::await(std::uint8_t unit, const std::vector<std::uint8_t>& pdu, Micros deadline,
                          Outcome& out, int& awaiting, bool& heard) {
    for (;;) {
        int err = 0;
        const Received r = receive(deadline, err);
        if (r == Received::Silent) {
            note(TraceDirection::Received, TraceOutcome::Timeout, {}, timing_.timeoutMs);
            out.failure = failureOf(ETIMEDOUT);
            return Attempt::Silent;
        }
        if (r == Received::LinkFailed) {
            noteLost();
            out.failure = failureOf(err);
            return Attempt::LinkFailed;
        }
        heard = true;
        // A reply that stopped short is damaged, and so is a frame that fails its check.
        // Cut off, an RTU frame fails its CRC; a TCP frame its MBAP length.
        TraceOutcome seen = serial() ? TraceOutcome::CrcError : TraceOutcome::WrongShape;
        const Check c = r == Received::Short ? Check::Bad : check(unit, pdu, err, seen);
        note(TraceDirection::Received, seen, frame_,
             seen == TraceOutcome::Exception ? frame_[serial() ? 2 : 8] : 0);
        if (c == Check::Stale) continue;  // the late answer to an earlier request of ours
        awaiting = std::max(0, awaiting - 1);
        if (c == Check::Bad) {
            out.failure = failureOf(r == Received::Short ? ETIMEDOUT : err);
            return Attempt::Damaged;
        }
        const std::size_t begin = serial() ? 1 : frame::kMbapHeaderSize;
        const std::size_t end = frame_.size() - (serial() ? 2 : 0);
        out.pdu.assign(frame_.begin() + static_cast<std::ptrdiff_t>(begin),
                       frame_.begin() + static_cast<std::ptrdiff_t>(end));
        return Attempt::Answer;
    }
}

// The frame just received against the request: its checksum or header, its unit, and
// its shape.
// `seen` says what the trace records it as.
Line::Check Line::check(std::uint8_t unit, const std::vector<std::uint8_t>& request, int& err,
                        TraceOutcome& seen) const {
    const std::uint8_t* f = frame_.data();
    const std::size_t size = frame_.size();
    auto fits = [&](const std::uint8_t* pdu, std::size_t n) {
        if (!frame::replyFits(request, pdu, n)) {
            seen = TraceOutcome::WrongShape;
            return Check::Bad;
        }
        seen = (pdu[0] & 0x80) ? TraceOutcome::Exception : TraceOutcome::Answer;
        return Check::Ok;
    };
    if (serial()) {
        const bool sound = size >= 4 && size <= kMaxRtuAdu && frame::rtuChecksumHolds(f, size);
        seen = sound ? TraceOutcome::WrongShape : TraceOutcome::CrcError;
        if (trailed_ || size < 4 || size > kMaxRtuAdu) {  // address, function code, CRC
            err = EMBBADDATA;
            return Check::Bad;
        }
        if (!sound) {
            err = EMBBADCRC;
            return Check::Bad;
        }
        if (f[0] != unit) {
            seen = TraceOutcome::Dropped;  // another slave's frame
            err = EMBBADSLAVE;
            return Check::Bad;
        }
        err = EMBBADDATA;
        return fits(f + 1, size - 3);
    }
    err = EMBBADDATA;
    seen = TraceOutcome::WrongShape;
    if (size < frame::kMbapHeaderSize + 1) return Check::Bad;
    const int tid = word(f);
    if (tid != tid_) {
        seen = TraceOutcome::Dropped;  // another transaction's, late or stray
        return std::find(recent_.begin(), recent_.end(), tid) != recent_.end() ? Check::Stale : Check::Bad;
    }
    if (word(f + 2) != 0) return Check::Bad;         // protocol identifier: Modbus is 0
    if (word(f + 4) != size - 6) return Check::Bad;  // the length field must tell the truth
    if (f[6] != unit) {
        seen = TraceOutcome::Dropped;
        err = EMBBADSLAVE;
        return Check::Bad;
    }
    return fits(f + frame::kMbapHeaderSize, size - frame::kMbapHeaderSize);
}

// Waits until `until` for more bytes and appends them to what was read ahead.
Line::More Line::more(Micros until, int& err) {
    for (;;) {
        switch (link_->waitReadable(until, err)) {
            case Link::Wait::TimedOut:
                return More::TimedOut;
            case Link::Wait::HungUp:
                err = EPIPE;
                return More::LinkFailed;
            case Link::Wait::Failed:
                return More::LinkFailed;
            case Link::Wait::Readable:
                break;
        }
        const std::size_t had = rx_.size();
        rx_.resize(had + kReadChunk);
        const int n = link_->read(rx_.data() + had, static_cast<int>(kReadChunk), err);
        rx_.resize(had + static_cast<std::size_t>(std::max(n, 0)));
        if (n < 0) return More::LinkFailed;
        if (n > 0) {
            lastTraffic_ = link_->now();
            return More::Got;
        }
    }
}

Line::Received Line::receive(Micros deadline, int& err) {
    while (rx_.empty()) {
        switch (more(deadline, err)) {
            case More::TimedOut:
                return Received::Silent;
            case More::LinkFailed:
                return Received::LinkFailed;
            case More::Got:
                break;
        }
    }
    return serial() ? receiveRtu(err) : receiveMbap(err);
}

// One RTU frame, its first byte read: as long as its function code says, or, for a
// function whose reply length is not known, up to a frame gap after which its CRC
// holds (or, failing that, up to the byte time-out).
Line::Received Line::receiveRtu(int& err) {
    // A frame ends in silence: bytes that came with it make it damaged, all of them.
    auto take = [this](std::size_t size) {
        trailed_ = size < rx_.size();
        frame_.swap(rx_);
        rx_.clear();
        return Received::Frame;
    };
    for (;;) {
        const int pdu = rx_.size() < 2 ? 0 : frame::replyPduLength(rx_.data() + 1, rx_.size() - 1);
        const std::size_t need = pdu > 0 ? static_cast<std::size_t>(pdu) + 3 : 0;
        if (need > kMaxRtuAdu) {  // no frame is that long: damaged
            take(rx_.size());
            trailed_ = true;
            return Received::Frame;
        }
        if (need > 0 && rx_.size() >= need) return take(need);
        More m;
        if (pdu < 0) {
            m = more(lastTraffic_ + frameGap(), err);
            if (m == More::TimedOut) {
                if (frame::rtuChecksumHolds(rx_.data(), rx_.size())) return take(rx_.size());
                m = more(lastTraffic_ + byteTimeout(), err);
                if (m == More::TimedOut) return take(rx_.size());
            }
        } else {
            m = more(lastTraffic_ + byteTimeout(), err);
            if (m == More::TimedOut) {
                frame_.swap(rx_);  // what came of it, for the trace
                rx_.clear();
                return Received::Short;
            }
        }
        if (m == More::LinkFailed) return Received::LinkFailed;
    }
}

// One Modbus TCP frame, as long as its MBAP header says.
Line::Received Line::receiveMbap(int& err) {
    for (;;) {
        if (rx_.size() >= 6) {
            const unsigned length = word(rx_.data() + 4);
            // A length no frame can have: the stream is out of step, and all of it is dropped.
            if (length < frame::kMbapMinLength || length > frame::kMbapMaxLength) {
                frame_.swap(rx_);
                rx_.clear();
                return Received::Frame;
            }
            const std::size_t need = 6 + length;
            if (rx_.size() >= need) {
                frame_.assign(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(need));
                rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(need));
                return Received::Frame;
            }
        }
        switch (more(lastTraffic_ + byteTimeout(), err)) {
            case More::TimedOut:
                frame_.swap(rx_);  // what came of it, for the trace
                rx_.clear();
                return Received::Short;
            case More::LinkFailed:
                return Received::LinkFailed;
            case More::Got:
                break;
        }
    }
}

}  // namespace modbussrv
