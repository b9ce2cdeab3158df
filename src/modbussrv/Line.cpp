#include "Line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

namespace modbussrv {

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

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
    if (!link->open(timing.timeoutMs, why)) return false;
    link_ = std::move(link);
    timing_ = timing;
    dead_.reset();
    lastTraffic_ = {};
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
    std::lock_guard guard(lock_);
    link_.reset();
    state_ = State::Released;
}

void Line::setTiming(const Timing& timing) {
    if (!checkTiming(timing).empty()) return;  // the next "connect" says what is wrong
    std::lock_guard guard(lock_);
    timing_ = timing;
    if (link_ && link_->isOpen()) link_->setTimeout(timing.timeoutMs);
}

Outcome Line::exchange(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    return run(unit, pdu);
}

RawReply Line::transact(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    std::lock_guard guard(lock_);
    RawReply reply;
    if (state_ != State::Open && state_ != State::Broken) return reply;  // LinkUnavailable
    // No slave can answer a request that no frame can carry or no address can reach.
    if (pdu.empty() || pdu.size() > MODBUS_MAX_PDU_LENGTH || unit > link_->maxUnit()) {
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
    if (state_ == State::Open && healthy()) return true;
    if (state_ != State::Open && state_ != State::Broken) {
        why = kLinkClosed;
        return false;
    }
    reopened = true;
    return reopen(why);
}

bool Line::reopen(Failure& why) {
    link_->close();
    if (!link_->open(timing_.timeoutMs, why)) {
        state_ = State::Broken;
        return false;
    }
    state_ = State::Open;
    return true;
}

// Before a request: a link whose far end hung up is broken; bytes that nobody asked for
// (a late reply, noise) are dropped so that they are never taken for the next answer.
bool Line::healthy() {
    if (!link_->watchesIdleLine()) return true;
    pollfd p{link_->fd(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
    link_->flush();
    return true;
}

// The line must have been quiet for SilentInterval before a request. Bytes that arrive
// meanwhile (a late reply, noise) are dropped and the silence starts again, for at most
// one time-out in all.
void Line::keepSilence() {
    if (timing_.silentMs <= 0) return;
    const auto silence = std::chrono::milliseconds(timing_.silentMs);
    const auto limit = Clock::now() + std::chrono::milliseconds(timing_.timeoutMs);
    for (;;) {
        const auto now = Clock::now();
        const auto due = lastTraffic_ + silence;
        if (now >= due || now >= limit) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(due, limit) - now).count();
        pollfd p{link_->fd(), POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, static_cast<int>(wait)) > 0) {
            if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return;  // the request will tell
            link_->flush();
            lastTraffic_ = Clock::now();
        }
    }
}

Outcome Line::run(std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    Outcome out;
    bool reopened = false;
    if (!ready(out.failure, reopened)) return out;  // Unavailable

    const bool broadcast = unit == 0 && link_->broadcasts();
    const int attempts = broadcast || dead_[unit] ? 1 : 1 + timing_.retries;
    bool answered = false;
    for (int i = 0; i < attempts; ++i) {
        keepSilence();
        const int err = link_->send(unit, pdu.data(), static_cast<int>(pdu.size()));
        lastTraffic_ = Clock::now();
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
            a = await(unit, pdu[0], out);
            lastTraffic_ = Clock::now();
        }
        switch (a) {
            case Attempt::Answer:
                dead_[unit] = false;
                out.kind = Outcome::Kind::Reply;
                return out;
            case Attempt::LinkFailed:
                // A link that was open before this transaction may have broken while idle
                // (a TCP connection the slave closed): reopened once, the request goes again.
                if (!reopened) {
                    reopened = true;
                    if (reopen(out.failure)) {
                        --i;
                        continue;
                    }
                }
                state_ = State::Broken;
                out.kind = Outcome::Kind::Unavailable;
                return out;
            case Attempt::Damaged:
                answered = true;
                [[fallthrough]];
            case Attempt::Silent:
                // Whatever is still on its way belongs to this failed attempt.
                link_->flush();
                out.kind = Outcome::Kind::NoAnswer;
                break;
        }
    }
    // Retries apply while a slave answers; one that gave no answer at all gets a single
    // attempt per transaction until it answers again.
    dead_[unit] = !answered;
    return out;
}

// Waits for the reply to the request just sent, at most one response time-out. On a
// watched line the first byte is awaited here, so that a reply that stops short is told
// from silence; a TCP connection leaves the whole wait to libmodbus.
Line::Attempt Line::await(std::uint8_t unit, std::uint8_t function, Outcome& out) {
    const bool watch = link_->watchesIdleLine();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.timeoutMs);
    bool heard = false;  // a late answer to an earlier request came meanwhile
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (watch || heard) {
            pollfd p{link_->fd(), POLLIN, 0};
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (ready == -1 && errno == EINTR) continue;
            if (ready == 0) {
                out.failure = failureOf(ETIMEDOUT);
                return heard ? Attempt::Damaged : Attempt::Silent;
            }
            if (ready == -1) {
                out.failure = failureOf(errno);
                return Attempt::LinkFailed;
            }
        }
        const int length = link_->receive(adu_.data());
        if (length == -1) {
            const int err = errno;
            out.failure = failureOf(err);
            if (isLinkError(err)) return Attempt::LinkFailed;
            // Connection timed out: silence, or on a watched line a reply that stopped short.
            return err == ETIMEDOUT && !watch && !heard ? Attempt::Silent : Attempt::Damaged;
        }
        if (length == 0) {  // a frame of another slave
            out.failure = failureOf(EMBBADSLAVE);
            return Attempt::Damaged;
        }
        int err = 0;
        switch (link_->check(unit, adu_.data(), length, err)) {
            case Link::Check::Stale:
                heard = true;
                continue;
            case Link::Check::Bad:
                out.failure = failureOf(err);
                return Attempt::Damaged;
            case Link::Check::Ok:
                break;
        }
        const int begin = link_->headerLength();
        const int end = length - link_->checksumLength();
        const std::uint8_t fc = adu_[begin];
        const bool exception = fc == (function | 0x80);
        if ((fc != function && !exception) || end - begin < 2 || (exception && end - begin != 2)) {
            out.failure = failureOf(EMBBADDATA);
            return Attempt::Damaged;
        }
        out.pdu.assign(adu_.begin() + begin, adu_.begin() + end);
        return Attempt::Answer;
    }
}

}  // namespace modbussrv
