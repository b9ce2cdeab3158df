// The faults of a real RS-485 line, each with its bytes and its times, on the line in
// memory: stray bytes and fragments, another unit's and another master's frames,
// answers in USB chunks, slaves slower than their time-out, repeated answers, garbage
// before a reply and the master's own echo. In every row, each answer carries the value
// the slave gave for that very request, or the transaction fails, within the bound.
#include <gtest/gtest.h>
#include <modbus.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "modbussrv/Line.h"
#include "support/MemoryLink.h"
#include "support/ScriptedRtuSlave.h"

using modbussrv::Line;
using modbussrv::Outcome;
using testsupport::Arrival;
using testsupport::Bytes;
using testsupport::Micros;
using testsupport::rtuFrame;
using testsupport::Wire;

namespace {

constexpr Micros kMs = 1000;
constexpr Micros kChar = 1146;                  // the memory line: 9600 baud, 11 bits a character
const modbussrv::Timing kProgram{1000, 3, 20};  // as the window sets them

struct Read {
    std::uint8_t unit;
    Bytes pdu;
};

Read inputs(unsigned addr, unsigned count = 1) {
    return {1,
            {4, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0,
             static_cast<std::uint8_t>(count)}};
}
Read holding(unsigned addr, unsigned count = 1) {
    Read r = inputs(addr, count);
    r.pdu[0] = 3;
    return r;
}
Read writeRegister(unsigned addr, unsigned value) {
    return {1,
            {6, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

unsigned addressOf(const Bytes& rtu) {
    return unsigned(rtu[2]) << 8 | rtu[3];
}

// The slave's answer to the index-th request on the line: each register holds the
// request's number in its high byte and its address in its low byte; a write is echoed.
Bytes answerTo(const Bytes& rtu, int index) {
    if (rtu[1] == 6) return rtu;
    return rtuFrame(rtu[0], testsupport::registerReply(rtu, [index](unsigned a) {
                        return static_cast<std::uint16_t>((index & 0xFF) << 8 | (a & 0xFF));
                    }));
}

// Another master's request on the line, and the frame of another unit.
const Bytes kOtherMastersRequest = rtuFrame(9, {3, 0, 0x10, 0, 2});
Bytes otherUnitsReply(const Bytes& rtu) {
    Bytes f = answerTo(rtu, 0xF1);
    f[0] = 7;
    return rtuFrame(7, Bytes(f.begin() + 1, f.end() - 2));
}

struct FaultCase {
    const char* name;
    modbussrv::Timing timing;
    testsupport::Script script;
    std::vector<Read> reads;
    std::string outcomes;  // a letter a transaction: o answered, f failed
    // When each request went out, in ms from the first, where the fault is one of time.
    std::vector<Micros> sentAt;
    int failure = 0;  // the error of the failed transactions, where it matters
};

std::vector<FaultCase> faultCases() {
    std::vector<FaultCase> cases;
    // A slave answers 101 after 1.1 s and everything else after 40 ms; a byte 0xFF comes
    // 300 ms into the first attempt. It is no frame, so it answers nothing.
    cases.push_back(
        {"AStrayByteDuringALateAnswer",
         kProgram,
         [](const Bytes& req, int index, Micros) {
             std::vector<Arrival> a{{addressOf(req) == 101 ? 1100 * kMs : 40 * kMs, answerTo(req, index)}};
             if (index == 0) a.push_back({300 * kMs, {0xFF}});
             return a;
         },
         {inputs(101), inputs(102), inputs(101), inputs(102)},
         "oooo",
         {}});
    // Two stray bytes of no known function, then another master's request every 100 ms:
    // they neither delay the answer nor keep the attempt alive.
    cases.push_back({"StrayBytesThenAnotherMastersRequests",
                     kProgram,
                     [](const Bytes& req, int index, Micros) {
                         std::vector<Arrival> a{{2 * kMs, {0x07, 0x41}}};
                         for (int k = 1; k <= 30; ++k)
                             a.push_back({k * 100 * kMs - 70 * kMs, kOtherMastersRequest});
                         if (index < 2) a.push_back({80 * kMs, answerTo(req, index)});
                         return a;
                     },
                     {holding(400), holding(401), holding(402)},
                     "oof",
                     {}});
    // Garbage before every reply, in the same chunk: it costs its own time, no more.
    cases.push_back({"GarbageBeforeTheReply",
                     kProgram,
                     [](const Bytes& req, int index, Micros) {
                         Bytes f = {0x00, 0x9A, 0x13};
                         const Bytes answer = answerTo(req, index);
                         f.insert(f.end(), answer.begin(), answer.end());
                         return std::vector<Arrival>{{40 * kMs, f}};
                     },
                     {inputs(101), inputs(102), inputs(103)},
                     "ooo",
                     {0, 60, 120}});
    // A late 39-byte answer in two chunks 16 ms apart (a USB adapter's latency timer):
    // it is still the one answer the hold waits for, and the next request goes at once.
    cases.push_back({"ALateAnswerInUsbChunks",
                     {1000, 0, 20},
                     [](const Bytes& req, int index, Micros) -> std::vector<Arrival> {
                         const Bytes f = answerTo(req, index);
                         if (index > 0) return {{40 * kMs, f}};
                         return {{1500 * kMs, Bytes(f.begin(), f.begin() + 20)},
                                 {1516 * kMs, Bytes(f.begin() + 20, f.end())}};
                     },
                     {holding(400, 17), holding(400, 17)},
                     "fo",
                     {0, 1536}});
    // A slave that answers every request 2.5 s after it: once it has shown that, its
    // hold covers its lateness, and no read takes another's answer.
    cases.push_back({"ASlaveSlowerThanItsTimeOut",
                     kProgram,
                     [](const Bytes& req, int index, Micros) {
                         return std::vector<Arrival>{{2500 * kMs, answerTo(req, index)}};
                     },
                     {holding(400), holding(403), holding(400), holding(403)},
                     "oooo",
                     {}});
    // Every third answer is sent again 5 to 40 ms after it.
    {
        std::vector<Read> reads;
        for (int i = 0; i < 30; ++i) reads.push_back(inputs(101 + i % 6));
        cases.push_back({"RepeatedReplies",
                         kProgram,
                         [](const Bytes& req, int index, Micros) {
                             std::vector<Arrival> a{{40 * kMs, answerTo(req, index)}};
                             if (index % 3 == 0)
                                 a.push_back({(45 + index * 13 % 36) * kMs, answerTo(req, index)});
                             return a;
                         },
                         reads,
                         std::string(30, 'o'),
                         {}});
    }
    // Another unit answers after 20 ms; the slave asked never does. Modbus over Serial
    // Line 2.4.1: the reply is discarded and the time-out keeps running.
    cases.push_back({"AnotherUnitsReplyIsNoAnswer",
                     kProgram,
                     [](const Bytes& req, int, Micros) {
                         return std::vector<Arrival>{{20 * kMs, otherUnitsReply(req)}};
                     },
                     {inputs(101)},
                     "f",
                     {0, 1000, 2000, 3000},
                     EMBBADSLAVE});
    cases.push_back(
        {"AnotherUnitsReplyThenTheAnswer",
         kProgram,
         [](const Bytes& req, int index, Micros) {
             return std::vector<Arrival>{{20 * kMs, otherUnitsReply(req)}, {60 * kMs, answerTo(req, index)}};
         },
         {inputs(101), inputs(102)},
         "oo",
         {0, 80}});
    // An adapter that hands every request back as it goes out: reads and single writes
    // alike, as fast as a line without echo.
    cases.push_back({"AnEchoingLine",
                     kProgram,
                     [](const Bytes& req, int index, Micros) {
                         return std::vector<Arrival>{{0, req}, {40 * kMs, answerTo(req, index)}};
                     },
                     {inputs(101), writeRegister(404, 150), inputs(102), writeRegister(405, 7)},
                     "oooo",
                     {0, 60, 120, 180}});
    // Another master reads the same unit, in the same shape, while it is asked: its
    // answer is not taken for this one.
    cases.push_back({"AnotherMasterAsksTheSameUnit",
                     kProgram,
                     [](const Bytes& req, int index, Micros) {
                         const Bytes theirs = rtuFrame(1, {4, 0, 200, 0, 1});
                         return std::vector<Arrival>{{15 * kMs, theirs},
                                                     {35 * kMs, answerTo(theirs, 0xF0)},
                                                     {70 * kMs, answerTo(req, index)}};
                     },
                     {inputs(101), inputs(102)},
                     "oo",
                     {}});
    return cases;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The line under test, on the line in memory (exact time), or with the scripted slave on a
// pseudo-terminal or behind a serial device server (RTU over TCP), in real time.
enum class Transport { Memory, PseudoTerminal, DeviceServer };

struct Rig {
    std::shared_ptr<Line> line = std::make_shared<Line>();
    std::shared_ptr<Wire> wire;
    std::unique_ptr<testsupport::ScriptedRtuSlave> slave;

    int requests() const { return wire ? wire->requestCount() : slave->requests(); }
    Micros now() const {
        if (wire) return wire->now();
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

constexpr int kComPort = 41;  // MODBUSSRV_COM41 names the pseudo-terminal

Rig openRig(Transport t, const FaultCase& c) {
    Rig r;
    modbussrv::Failure why;
    if (t == Transport::Memory) {
        r.wire = std::make_shared<Wire>(c.script);
        EXPECT_TRUE(r.line->open(std::make_unique<testsupport::MemoryLink>(r.wire), c.timing, why))
            << why.text;
    } else {
        r.slave = t == Transport::PseudoTerminal ? std::make_unique<testsupport::ScriptedRtuSlave>(c.script)
                                                 : std::make_unique<testsupport::ScriptedRtuSlave>(
                                                       c.script, testsupport::ScriptedRtuSlave::OverTcp{});
        ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), r.slave->devicePath().c_str(), 1);
        modbussrv::SerialSettings serial;
        serial.port = kComPort;
        EXPECT_TRUE(r.line->open(modbussrv::makeSerialLink(serial), c.timing, why)) << why.text;
    }
    return r;
}

class LineFaults : public ::testing::TestWithParam<std::tuple<FaultCase, Transport>> {};

TEST_P(LineFaults, EachAnswerIsItsOwnRequestsOrTheTransactionFailsWithinTheBound) {
    const auto& [c, transport] = GetParam();
    Rig r = openRig(transport, c);
    // Real time on a loaded machine may run a little past the line's own bound.
    const Micros slack = transport == Transport::Memory ? 0 : 300 * kMs;
    const Micros bound = Line::exchangeBound(c.timing, kChar) + slack;
    std::string outcomes;
    for (const Read& read : c.reads) {
        const int first = r.requests();
        const Micros start = r.now();
        const Outcome out = r.line->exchange({}, read.unit, read.pdu);
        const int last = r.requests();
        EXPECT_LE(r.now() - start, bound);
        EXPECT_LE(r.line->buffered(), 256u);
        if (out.kind != Outcome::Kind::Reply) {
            outcomes += 'f';
            EXPECT_EQ(out.kind, Outcome::Kind::NoAnswer);
            if (c.failure != 0) {
                EXPECT_EQ(out.failure.code, c.failure) << out.failure.text;
            }
            continue;
        }
        outcomes += 'o';
        if (read.pdu[0] == 6) {
            EXPECT_EQ(out.pdu, read.pdu);
            continue;
        }
        ASSERT_EQ(out.pdu.size(), 2u + 2 * read.pdu[4]);
        for (unsigned i = 0; i < read.pdu[4]; ++i) {
            const unsigned addr = (unsigned(read.pdu[1]) << 8 | read.pdu[2]) + i;
            EXPECT_EQ(out.pdu[3 + 2 * i], addr & 0xFF)
                << "register " << addr << " got another register's value";
            const int index = out.pdu[2 + 2 * i];
            EXPECT_TRUE(index >= first && index < last)
                << "register " << addr << " got the value given for request " << index
                << ", not one of its own (" << first << " to " << last - 1 << ")";
        }
    }
    EXPECT_EQ(outcomes, c.outcomes);
    // The times, where the fault is one of time, are exact on the line in memory.
    if (!c.sentAt.empty() && r.wire) {
        std::vector<Micros> at;
        const auto sent = r.wire->requests();
        for (const auto& s : sent) at.push_back((s.at - sent[0].at) / kMs);
        EXPECT_EQ(at, c.sentAt);
    }
}

std::string whereItRuns(Transport t) {
    switch (t) {
        case Transport::Memory:
            return "_InMemory";
        case Transport::PseudoTerminal:
            return "_OnAPseudoTerminal";
        case Transport::DeviceServer:
            break;
    }
    return "_BehindADeviceServer";
}

INSTANTIATE_TEST_SUITE_P(Line, LineFaults,
                         ::testing::Combine(::testing::ValuesIn(faultCases()),
                                            ::testing::Values(Transport::Memory, Transport::PseudoTerminal,
                                                              Transport::DeviceServer)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    whereItRuns(std::get<1>(info.param));
                         });

// A unit that answers later than its time-out says so once, in the events, so that the
// service and the traffic window can tell the technician to raise the time-out.
TEST(LineFaults, TheFirstLateAnswerOfAUnitIsAnEvent) {
    auto wire = std::make_shared<Wire>([](const Bytes& req, int index, Micros) {
        return std::vector<Arrival>{{2500 * kMs, answerTo(req, index)}};
    });
    Line line;
    modbussrv::Failure why;
    ASSERT_TRUE(line.open(std::make_unique<testsupport::MemoryLink>(wire), kProgram, why));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(line.exchange({}, 1, holding(400 + i).pdu).kind, Outcome::Kind::Reply);
    std::vector<modbussrv::Event> events;
    line.events()->read(0, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, modbussrv::EventKind::UnitLate);
    EXPECT_EQ(events[0].client, 1);
    EXPECT_NE(
        events[0].text.find("unit 1 answers after its time-out of 1000 ms, up to 1500 ms after its request"),
        std::string::npos)
        << events[0].text;
}

}  // namespace
