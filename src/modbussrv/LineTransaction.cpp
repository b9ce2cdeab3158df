// A transaction on the line: its holds and silences, its attempts and their answers.
#include <modbus.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "Line.h"
#include "LineRules.h"
#include "wire/Frame.h"

namespace modbussrv {

namespace frame = wire::frame;
using namespace line_rules;
using frame::kMaxRtuAdu;
using frame::word;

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
        Failure why;
        const Next r = next(hold.until, nullptr, h, 0, damage, why);
        if (r != Next::Frame) break;
        judge(h, nullptr);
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

bool Line::send(std::uint8_t unit, const std::vector<std::uint8_t>& pdu, Failure& why) {
    tx_.clear();
    framing_->appendRequest(tx_, unit, pdu);
    const bool sent = link_->write(tx_.data(), static_cast<int>(tx_.size()), why);
    if (sent) {
        note(TraceDirection::Sent, TraceOutcome::Request, tx_);
    } else {
        noteLost();
    }
    return sent;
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
        const bool written = send(unit, pdu, out.failure);
        const Micros at = link_->now();
        lastTraffic_ = at;
        Attempt a = Attempt::LinkFailed;
        if (!written) {
            if (!isLinkError(out.failure.code)) {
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
        Failure why;
        // A damaged answer fails the attempt once the line is quiet (on a serial line the
        // answer may still follow the noise); a TCP stream that is out of step at once.
        const Micros idle = !damaged ? 0 : framing_->timed() ? framing_->stall() : 1;
        const Next r = next(deadline, &asked, h, idle, found, why);
        if (found.damaged) {
            damaged = heard = true;
            damage = found.error;
        }
        switch (r) {
            case Next::LinkFailed:
                noteLost();
                out.failure = std::move(why);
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
        const Verdict v = judge(h, &asked);
        if (v == Verdict::Answer || v == Verdict::WrongShape || v == Verdict::WrongUnit) {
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
        if (v == Verdict::WrongShape || v == Verdict::WrongUnit || v == Verdict::Damaged) {
            damaged = true;
            damage = v == Verdict::WrongUnit ? EMBBADSLAVE : EMBBADDATA;
        }
        if (v == Verdict::OtherUnit) otherUnit = true;
    }
}

}  // namespace modbussrv
