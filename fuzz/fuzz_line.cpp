// The line's discipline under any timing the fuzzer finds: the real Line on a line in
// memory (no descriptor, no real time), whose slaves answer each request as the input
// says: in time, late, never, damaged, cut short, of the wrong shape, with an exception,
// or with noise instead. Answers come within twice TimeOut of their request, as the
// line promises to handle.
//
// The invariant: no transaction returns a value that a slave gave for another request.
// Every register a slave reads out carries the number of the request it answers (high
// byte) and its address (low byte); an exception code carries the request's number too.
//
// Input: one byte of settings (bits 0-1 retries, bit 2 SilentInterval 20 ms), then a
// stream that the harness reads for each transaction (unit, function, address, count,
// pause) and the slave reads for each request it sees (what it answers and when).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
constexpr Micros kTimeout = kTimeoutMs * 1000;
constexpr int kMaxTransactions = 8;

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

std::uint16_t tagged(unsigned addr, int index) {
    return static_cast<std::uint16_t>((index & 0xFF) << 8 | (addr & 0xFF));
}

struct Harness {
    Input in;
    // A unit that may be known dead to the line gets no hold after a silent attempt, so
    // its answers must then come in time or not at all (the line's documented limit).
    bool mayBeDead[3] = {false, false, false};
    bool validScheduled = false;  // a whole, valid frame of the slave was scheduled in this transaction
    bool cappedUnit = false;

    std::vector<Arrival> answer(const Bytes& req, int index) {
        const std::uint8_t unit = req[0];
        const std::uint8_t fc = req[1];
        const std::uint8_t how = in.next();
        Micros delay = static_cast<Micros>(in.next()) * (2 * kTimeout - 1) / 255;
        if (cappedUnit) delay %= kTimeout - 1000;
        const unsigned addr = unsigned(req[2]) << 8 | req[3];
        const unsigned count = unsigned(req[4]) << 8 | req[5];
        Bytes pdu;
        auto registers = [&](unsigned n) {
            pdu = {fc, static_cast<std::uint8_t>(2 * n)};
            for (unsigned i = 0; i < n; ++i) {
                const std::uint16_t v = tagged(addr + i, index);
                pdu.push_back(static_cast<std::uint8_t>(v >> 8));
                pdu.push_back(static_cast<std::uint8_t>(v));
            }
        };
        Bytes frame;
        bool valid = true;
        switch (how & 7) {
            case 0:  // silent
                return {};
            case 1:
            case 2:
            case 3:
                registers(count);
                frame = testsupport::rtuFrame(unit, pdu);
                break;
            case 4:  // one register more or fewer
                registers((how & 8) ? count + 1 : count - 1);
                frame = testsupport::rtuFrame(unit, pdu);
                break;
            case 5:  // an exception that names the request
                frame = testsupport::rtuFrame(
                    unit, {static_cast<std::uint8_t>(fc | 0x80), static_cast<std::uint8_t>(1 + index % 250)});
                break;
            case 6:  // damaged or cut short
                registers(count);
                frame = testsupport::rtuFrame(unit, pdu);
                if (how & 8)
                    frame.resize(frame.size() - 1 - (how >> 4) % (frame.size() - 1));
                else
                    frame[(how >> 4) % frame.size()] ^= static_cast<std::uint8_t>(1 | in.next());
                valid = false;
                break;
            case 7: {  // noise that is no frame
                const int n = 1 + (how >> 3) % 12;
                for (int i = 0; i < n; ++i) frame.push_back(in.next());
                if (wire::frame::rtuChecksumHolds(frame.data(), frame.size())) frame.back() ^= 1;
                valid = false;
                break;
            }
        }
        if (valid) validScheduled = true;
        return {{delay, frame}};
    }

    void run() {
        const std::uint8_t settings = in.next();
        auto wire = std::make_shared<testsupport::Wire>(
            [this](const Bytes& req, int index, Micros) { return answer(req, index); }, false);
        auto line = std::make_shared<modbussrv::Line>();
        modbussrv::Failure why;
        EXPECT(line->open(std::make_unique<testsupport::MemoryLink>(wire),
                          {kTimeoutMs, settings & 3, (settings & 4) ? 20 : 0}, why));
        for (int t = 0; t < kMaxTransactions && !in.empty(); ++t) {
            const std::uint8_t what = in.next();
            const std::uint8_t unit = 1 + (what & 1);
            const std::uint8_t fc = (what & 2) ? 4 : 3;
            const unsigned addr = (what >> 2) & 7;
            const unsigned count = 1 + ((what >> 5) & 1);
            if (what & 0x40) wire->advance(Micros{in.next()} * 1000);
            cappedUnit = mayBeDead[unit];
            validScheduled = false;

            const int first = wire->requestCount();
            const modbussrv::Outcome out = line->exchange(
                unit, {fc, 0, static_cast<std::uint8_t>(addr), 0, static_cast<std::uint8_t>(count)});
            const int last = wire->requestCount();
            EXPECT(last - first >= 1 && last <= 255);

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
                if (!validScheduled)
                    mayBeDead[unit] = true;
                else
                    mayBeDead[unit] = false;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness h{{data, size}};
    h.run();
    return 0;
}
