// The line's reading: frames found in what arrives, and what each is to the attempt.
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

// ---- reading ----

// Reads until a whole frame has come, or `until`. Bytes that begin no frame are dropped
// (and traced as noise) as soon as that is known; `damage` tells whether the awaited
// answer was among them. With `idle`, answers Idle once nothing is left to frame and
// the line has been quiet for that long.
Line::Next Line::next(Micros until, const Asked* asked, Heard& heard, Micros idle, Found& damage,
                      Failure& why) {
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
        switch (link_->waitReadable(wake, why)) {
            case Link::Wait::TimedOut:
                if (link_->now() >= until) {
                    drainNoise();
                    return Next::TimedOut;
                }
                continue;
            case Link::Wait::HungUp:
                why = failureOf(EPIPE);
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
        const int n = link_->read(chunk, static_cast<int>(room), why);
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
Line::Verdict Line::judge(const Heard& h, Asked* asked) {
    const std::uint8_t unit = framing_->unitOf(h.bytes);
    const Bytes pdu = framing_->pduOf(h.bytes);
    const Bytes* request = asked ? asked->awaited.pdu : nullptr;
    auto answer = [&] {
        if (!frame::replyFits(*request, pdu.data(), pdu.size())) {
            note(TraceDirection::Received, TraceOutcome::WrongShape, h.bytes);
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
            return Verdict::WrongShape;
        }
        if (unit != asked->awaited.unit) {
            noteDropped(h.bytes, DropReason::OtherUnit);
            return Verdict::WrongUnit;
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
            return Verdict::Damaged;
        }
        u.lastAnswer = h.bytes;
        u.lastAnswerAt = h.lastAt;
        return answer();
    }
    // A reply that nothing on the line awaits now: another unit's, while one is asked, is
    // discarded and the wait goes on ("MODBUS over Serial Line" 2.4.1).
    const Verdict dropped = asked ? Verdict::OtherUnit : Verdict::Dropped;
    if (isRepeat(u, h)) {
        learnRepeat(unit, h);
        noteDropped(h.bytes, DropReason::Repeat);
        return dropped;
    }
    u.lastAnswer = h.bytes;  // so that a repeat of it is known as one
    u.lastAnswerAt = h.lastAt;
    if (foreign_.unit == unit && !foreign_.pdu.empty()) {
        // The other master's answer, however late the line reads it; one that a hold could
        // take as well is not counted: counting too few costs time, too many crosses values.
        foreign_ = {};
        noteDropped(h.bytes, DropReason::OtherMaster);
        return dropped;
    }
    if (u.hold.outstanding > 0 && frame::replyFits(u.hold.request, pdu.data(), pdu.size())) {
        countLate(unit, u.hold, h);
        return Verdict::Counted;
    }
    const bool askedLately = u.askedAt != 0 && h.lastAt - u.askedAt <= std::max(kHoldCap, 2 * timeout());
    noteDropped(h.bytes, askedLately ? DropReason::Late : DropReason::OtherUnit);
    return dropped;
}

// Reads and drops what the line brings until `until`; late answers count against
// their holds. False when the link failed.
bool Line::drainUntil(Micros until) {
    for (;;) {
        Heard h;
        Found damage;
        Failure why;
        switch (next(until, nullptr, h, 0, damage, why)) {
            case Next::Frame:
                judge(h, nullptr);
                break;
            case Next::LinkFailed:
                return false;
            case Next::TimedOut:
            case Next::Idle:
                return true;
        }
    }
}

}  // namespace modbussrv
