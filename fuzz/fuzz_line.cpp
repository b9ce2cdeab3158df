// The line on a real line: the real Line on a line in memory (no descriptor, no real
// time) whose traffic the input decides, request by request, as a plant's RS-485 line
// brings it: the answer whole, in chunks, late, damaged, cut short or repeated, an
// exception or a reply of the wrong shape, noise, fragments, other units' replies,
// another master's requests and their answers, and the master's own echo.
//
// The invariants, checked after every transaction:
// 1. No transaction returns a value, or an exception code, that a slave gave for another
//    request. Every register a slave reads out carries the number of the request it
//    answers (high byte) and its address (low byte); an exception code carries the
//    request's number too. Other units and the other master answer with numbers of no
//    request of ours.
// 2. Every exchange ends within Line::exchangeBound().
// 3. The line never holds more than one frame of bytes unframed.
//
// What the line promises holds only for a slave that keeps to its side: its answers
// come within the hold (twice TimeOut after their request; within TimeOut for a unit
// that may be known dead), each request gets at most one whole answer (and a repeat of
// it within 12 ms), and it answers no sooner than a request can have been heard. The
// harness keeps to that, and it never puts two frames of the polled units on the line
// at once (they would collide on a real one), nor noise inside such a frame: noise is of
// bytes that no unit address has, so it never completes a frame.
//
// Input: one byte of settings (bits 0-1 retries, bit 2 SilentInterval 20 ms), then, for
// each transaction, what it asks (unit, function, address, count, a pause before), and
// for each request the line sends, what arrives and when.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "modbussrv/Line.h"
#include "support/MemoryLink.h"
#include "wire/Frame.h"

using testsupport::Arrival;
using testsupport::Bytes;
using testsupport::Micros;

namespace {

using fuzzcheck::fail;

constexpr int kTimeoutMs = 100;
constexpr Micros kMs = 1000;
constexpr Micros kTimeout = kTimeoutMs * kMs;
constexpr Micros kChar = 1146;          // the memory line's character time
constexpr Micros kGap = kChar * 7 / 2;  // a frame gap
constexpr Micros kChunkGap = 20 * kMs;  // the widest gap within a frame (a USB adapter)
constexpr int kMaxTransactions = 8;
// The numbers the other units and the other master's slave answer with: no request of
// ours has them.
constexpr std::uint8_t kOtherUnitTag = 0xF1;
constexpr std::uint8_t kForeignTag = 0xF0;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    bool empty() const { return size == 0; }
};

std::uint16_t tagged(unsigned addr, int tag) {
    return static_cast<std::uint16_t>((tag & 0xFF) << 8 | (addr & 0xFF));
}

Bytes registers(std::uint8_t unit, std::uint8_t fc, unsigned addr, unsigned count, int tag) {
    Bytes pdu = {fc, static_cast<std::uint8_t>(2 * count)};
    for (unsigned i = 0; i < count; ++i) {
        const std::uint16_t v = tagged(addr + i, tag);
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v));
    }
    return testsupport::rtuFrame(unit, pdu);
}

struct Harness {
    explicit Harness(Input input) : in(input) {}

    Input in;
    // A unit that the line may know as dead gets no hold: its answers must come in time.
    bool mayBeDead[3] = {false, false, false};
    // When frames of the polled units are on the line: two never overlap.
    struct Span {
        Micros from, to;
    };
    std::vector<Span> busy;
    Micros foreignUntil = 0;  // the other master's exchange under way

    bool isFree(Micros from, Micros to) const {
        for (const Span& s : busy)
            if (from <= s.to + kGap + kMs && s.from <= to + kGap + kMs) return false;
        return true;
    }

    // A frame of a polled unit (or one that might pass for one) at `at`, in `chunks`
    // pieces `gap` apart, if the line is free then and it ends by `latest`.
    bool place(std::vector<Arrival>& out, Micros now, Micros at, const Bytes& frame, int chunks, Micros gap,
               Micros latest) {
        chunks = std::clamp(chunks, 1, static_cast<int>(frame.size()));
        const Micros end = at + (chunks - 1) * gap;
        if (end > latest || !isFree(now + at, now + end + kChunkGap)) return false;
        busy.push_back({now + at, now + end + kChunkGap});
        const std::size_t piece = (frame.size() + chunks - 1) / static_cast<std::size_t>(chunks);
        for (int c = 0; c < chunks; ++c) {
            const std::size_t from = static_cast<std::size_t>(c) * piece;
            if (from >= frame.size()) break;
            const std::size_t to = std::min(frame.size(), from + piece);
            out.push_back({at + c * gap, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                               frame.begin() + static_cast<std::ptrdiff_t>(to))});
        }
        return true;
    }

    // FUZZ_LINE_VERBOSE=1: what arrives and what the line made of it, to read a finding.
    static bool verbose() {
        static const bool on = std::getenv("FUZZ_LINE_VERBOSE") != nullptr;
        return on;
    }
    static void print(const char* what, Micros at, const Bytes& bytes) {
        std::fprintf(stderr, "%9.3f ms %s:", static_cast<double>(at) / kMs, what);
        for (std::uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }

    std::vector<Arrival> arrivals(const Bytes& req, int index, Micros now) {
        std::vector<Arrival> out = schedule(req, index, now);
        if (verbose()) {
            print(("request " + std::to_string(index)).c_str(), now, req);
            for (const Arrival& a : out) print("  arrives", now + a.delay, a.bytes);
        }
        return out;
    }

    std::vector<Arrival> schedule(const Bytes& req, int index, Micros now) {
        const std::uint8_t unit = req[0];
        const std::uint8_t fc = req[1];
        const unsigned addr = unsigned(req[2]) << 8 | req[3];
        const unsigned count = unsigned(req[4]) << 8 | req[5];
        // No answer can begin before the request has left and a frame gap has passed.
        const Micros earliest = static_cast<Micros>(req.size()) * kChar + kGap;
        const Micros latest = mayBeDead[unit] ? kTimeout - kChar : 2 * kTimeout - kChar;
        auto when = [&](Micros from, Micros to) {
            const std::uint8_t b = in.next();
            return to <= from ? from : from + static_cast<Micros>(b) * (to - from) / 255;
        };
        std::vector<Arrival> out;
        bool answered = false;  // one whole answer a request, at most
        const int n = in.next() % 6;
        for (int k = 0; k < n; ++k) {
            const std::uint8_t kind = in.next();
            const Bytes answer = registers(unit, fc, addr, count, index);
            switch (kind % 13) {
                case 0:  // the answer, whole or in chunks 1-20 ms apart
                case 1: {
                    if (answered) break;
                    const int chunks = (kind % 13) == 0 ? 1 : 2 + in.next() % 3;
                    const Micros gap = (kind % 13) == 0 ? 0 : 1 * kMs + in.next() % 20 * kMs;
                    answered = place(out, now, when(earliest, latest), answer, chunks, gap, latest);
                    break;
                }
                case 2: {  // the answer with one byte damaged
                    Bytes f = answer;
                    const std::size_t at = in.next() % f.size();
                    f[at] ^= static_cast<std::uint8_t>(1 | in.next());
                    if (!wire::frame::rtuChecksumHolds(f.data(), f.size()))
                        place(out, now, when(earliest, latest), f, 1, 0, latest);
                    break;
                }
                case 3: {  // the answer cut short: a fragment of it, then quiet
                    Bytes f = answer;
                    f.resize(1 + in.next() % (f.size() - 1));
                    place(out, now, when(earliest, latest), f, 1, 0, latest);
                    break;
                }
                case 4: {  // the answer, then the same again 1-12 ms after it
                    if (answered) break;
                    const Micros at = when(earliest, latest - 13 * kMs);
                    const Micros again = 1 * kMs + in.next() % 12 * kMs;
                    if (place(out, now, at, answer, 1, 0, latest)) {
                        answered = true;
                        // The repeat, unless it would meet another frame.
                        const Span original = busy.back();
                        busy.pop_back();
                        if (at + again <= latest && isFree(now + at + again, now + at + again + kChunkGap)) {
                            out.push_back({at + again, answer});
                            busy.push_back({original.from, now + at + again + kChunkGap});
                        } else {
                            busy.push_back(original);
                        }
                    }
                    break;
                }
                case 5: {  // noise: bytes no unit address has, anywhere
                    Bytes noise;
                    const int size = 1 + in.next() % 16;
                    for (int i = 0; i < size; ++i)
                        noise.push_back(static_cast<std::uint8_t>(0xF8 | in.next()));
                    const Micros at = when(0, 2 * kTimeout);
                    if (isFree(now + at, now + at)) {
                        out.push_back({at, noise});
                        busy.push_back({now + at, now + at});
                    }
                    break;
                }
                case 6: {  // another unit's reply of the same shape, or a fragment of one
                    const std::uint8_t other = static_cast<std::uint8_t>(3 + in.next() % 7);
                    Bytes f = registers(other, fc, addr, count, kOtherUnitTag);
                    if (in.next() & 1) f.resize(1 + in.next() % (f.size() - 1));
                    const int chunks = 1 + in.next() % 2;
                    place(out, now, when(0, 2 * kTimeout), f, chunks, 2 * kMs, 3 * kTimeout);
                    break;
                }
                case 7: {  // another master asks a unit (a polled one or not) and is answered
                    // One of its exchanges at a time: the line keeps one in mind.
                    const Micros at = when(0, kTimeout);
                    if (now + at < foreignUntil) break;
                    const std::uint8_t their = in.next();
                    // It asks other registers than ours (in the same shapes): a copy of a
                    // request of ours cannot be told from its echo, and its answer
                    // answers the same question.
                    const std::uint8_t asked = static_cast<std::uint8_t>(1 + their % 5);
                    const std::uint8_t theirFc = (their & 0x08) ? 3 : 4;
                    const unsigned theirAddr = 8 + ((their >> 4) & 7);
                    const unsigned theirCount = 1 + (their >> 7);
                    Bytes request =
                        testsupport::rtuFrame(asked, {theirFc, 0, static_cast<std::uint8_t>(theirAddr), 0,
                                                      static_cast<std::uint8_t>(theirCount)});
                    if (!place(out, now, at, request, 1, 0, 3 * kTimeout)) break;
                    foreignUntil = now + at + kTimeout + kChunkGap;
                    // Its slave answers within half a TimeOut, or not at all.
                    if (in.next() & 1) {
                        const Micros reply = at + static_cast<Micros>(request.size()) * kChar + kGap +
                                             when(0, kTimeout / 2 - 20 * kMs);
                        place(out, now, reply, registers(asked, theirFc, theirAddr, theirCount, kForeignTag),
                              1, 0, 3 * kTimeout);
                    }
                    break;
                }
                case 8:  // the master's own echo, as it leaves
                    place(out, now, when(0, static_cast<Micros>(req.size()) * kChar), req, 1, 0, latest);
                    break;
                case 9: {  // an exception that names the request
                    if (answered) break;
                    const Bytes f = testsupport::rtuFrame(unit, {static_cast<std::uint8_t>(fc | 0x80),
                                                                 static_cast<std::uint8_t>(1 + index % 250)});
                    answered = place(out, now, when(earliest, latest), f, 1, 0, latest);
                    break;
                }
                case 10: {  // one register more or fewer: the wrong shape
                    if (answered) break;
                    const unsigned wrong = (kind & 0x10) ? count + 1 : count - 1;
                    answered = place(out, now, when(earliest, latest),
                                     registers(unit, fc, addr, wrong, index), 1, 0, latest);
                    break;
                }
                case 11: {  // noise right before the answer, in the same chunk
                    if (answered) break;
                    Bytes f;
                    const int size = 1 + in.next() % 8;
                    for (int i = 0; i < size; ++i) f.push_back(static_cast<std::uint8_t>(0xF8 | in.next()));
                    f.insert(f.end(), answer.begin(), answer.end());
                    answered = place(out, now, when(earliest, latest), f, 1, 0, latest);
                    break;
                }
                case 12:  // silence
                    break;
            }
        }
        return out;
    }

    void run() {
        const std::uint8_t settings = in.next();
        auto wire = std::make_shared<testsupport::Wire>(
            [this](const Bytes& req, int index, Micros at) { return arrivals(req, index, at); }, false);
        auto line = std::make_shared<modbussrv::Line>();
        const modbussrv::Timing timing{kTimeoutMs, settings & 3, (settings & 4) ? 20 : 0};
        const Micros bound = modbussrv::Line::exchangeBound(timing, kChar);
        modbussrv::Failure why;
        EXPECT(line->open(std::make_unique<testsupport::MemoryLink>(wire), timing, why));
        if (verbose()) line->trace().setEnabled(true);
        std::int64_t traced = 0;
        for (int t = 0; t < kMaxTransactions && !in.empty(); ++t) {
            const std::uint8_t what = in.next();
            const std::uint8_t unit = 1 + (what & 1);
            const std::uint8_t fc = (what & 2) ? 4 : 3;
            const unsigned addr = (what >> 2) & 7;
            const unsigned count = 1 + ((what >> 5) & 1);
            if (what & 0x40) wire->advance(Micros{in.next()} * 4 * kMs);

            const int first = wire->requestCount();
            const Micros start = wire->now();
            const modbussrv::Outcome out = line->exchange(
                {}, unit, {fc, 0, static_cast<std::uint8_t>(addr), 0, static_cast<std::uint8_t>(count)});
            const int last = wire->requestCount();
            if (verbose()) {
                std::vector<modbussrv::TraceEntry> entries;
                line->trace().read(traced, entries);
                for (const auto& e : entries) {
                    std::fprintf(stderr, "    trace: dir %d outcome %d detail %d:", int(e.direction),
                                 int(e.outcome), e.detail);
                    for (std::size_t i = 0; i < e.size; ++i) std::fprintf(stderr, " %02X", e.bytes[i]);
                    std::fprintf(stderr, "\n");
                    traced = e.sequence;
                }
                std::fprintf(stderr, "%9.3f ms transaction %d (unit %d): %s",
                             static_cast<double>(wire->now()) / kMs, t, unit,
                             out.kind == modbussrv::Outcome::Kind::Reply ? "reply" : "no answer");
                for (std::uint8_t b : out.pdu) std::fprintf(stderr, " %02X", b);
                std::fprintf(stderr, "\n");
            }
            if (wire->now() - start > bound) fail("an exchange outlasted its bound");
            if (line->buffered() > wire::frame::kMaxRtuAdu) fail("more than a frame of bytes held");
            EXPECT(last - first >= 1 && last <= 250);

            if (out.kind == modbussrv::Outcome::Kind::Reply) {
                mayBeDead[unit] = false;
                EXPECT(!out.pdu.empty());
                if (out.pdu[0] == (fc | 0x80)) {
                    EXPECT(out.pdu.size() == 2);
                    const int code = out.pdu[1];
                    bool own = false;
                    for (int k = first; k < last; ++k) own |= code == 1 + k % 250;
                    if (!own) fail("an exception that answered another request");
                    continue;
                }
                EXPECT(out.pdu[0] == fc && out.pdu.size() == 2 + 2 * count && out.pdu[1] == 2 * count);
                for (unsigned i = 0; i < count; ++i) {
                    const int index = out.pdu[2 + 2 * i];
                    const unsigned low = out.pdu[3 + 2 * i];
                    if (low != ((addr + i) & 0xFF)) fail("another register's value");
                    if (index < first || index >= last) fail("the value another request was given");
                }
            } else {
                EXPECT(out.kind == modbussrv::Outcome::Kind::NoAnswer);
                mayBeDead[unit] = true;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness h(Input{data, size});
    h.run();
    return 0;
}
