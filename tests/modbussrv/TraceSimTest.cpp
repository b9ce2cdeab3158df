// The component's trace against krv-sim on a pseudo-terminal: each fault of the
// simulator, switched through its control channel, shows its outcome in the trace, in
// the order it happened, with the bytes the simulator sent (checked against frames
// built here with a CRC of the test's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/TraceEntries.h"
#include "traffic/FrameMeaning.h"
#include "traffic/LineCounters.h"

namespace {

using automation::Variant;
using Bytes = std::vector<std::uint8_t>;
using namespace testsupport;

constexpr int kPort = 45;  // MODBUSSRV_COM45 names the simulator's link
// Long enough that a loaded machine does not turn the simulator's answers into silence.
constexpr int kTimeoutMs = 400;
// Later than one time-out, well inside the hold of twice the time-out that follows it.
constexpr int kSlowMs = 500;

// What the simulator holds, frozen, at 404 to 407: the limits it starts with.
const std::vector<std::uint16_t> kLimits = {60, 90, 300, 350};

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Expected {
    int direction;
    int outcome;
    Bytes bytes;
    int detail = 0;
};

class TraceSim : public ::testing::Test {
  protected:
    void SetUp() override {
        link = dir.file("pty");
        fifo = dir.file("control");
        ASSERT_EQ(::setenv(("MODBUSSRV_COM" + std::to_string(kPort)).c_str(), link.c_str(), 1), 0);
        sim = std::make_unique<simtest::Sim>(
            std::vector<std::string>{"--pty", link, "--control", fifo, "--freeze", "--seed", "7"});
        ASSERT_TRUE(sim->ready()) << sim->errors();
        modbussrv::registerComponent();
        c = automation::createObject("ModbusSrv.ModbusSrv.1");
        configureSerial(c, kPort, kTimeoutMs, 0);
        automation::put(c, "raiseerror", false);
        ASSERT_TRUE(automation::get(c, "connect").equalsTrue());
    }
    void TearDown() override {
        c = Variant();
        sim.reset();
        ::unsetenv(("MODBUSSRV_COM" + std::to_string(kPort)).c_str());
    }

    void fault(const std::string& f) { ASSERT_EQ(sim->control(fifo, "fault " + f), "ok") << f; }
    bool readLimits() {
        Variant id(1), result;
        return automation::call(c, "ReadOutputRegisters", Variant::ref(id), 404, 4, Variant::ref(result), 3)
            .equalsTrue();
    }
    // One read of the limits under each fault in turn, between two clean ones; the last
    // fault's late answer comes while the line holds the next request back, and is dropped.
    void readThroughEveryFault() {
        fault("none");
        EXPECT_TRUE(readLimits());
        fault("exception=2");
        EXPECT_FALSE(readLimits());
        fault("silent");
        EXPECT_FALSE(readLimits());
        fault("bad-crc");
        EXPECT_FALSE(readLimits());
        fault("short");
        EXPECT_FALSE(readLimits());
        fault("slow=" + std::to_string(kSlowMs));
        EXPECT_FALSE(readLimits());
        fault("none");
        EXPECT_TRUE(readLimits());
    }

    simtest::TempDir dir;
    std::string link, fifo;
    std::unique_ptr<simtest::Sim> sim;
    Variant c;
};

}  // namespace

TEST_F(TraceSim, EachFaultShowsItsOutcomeWithTheBytesTheSimulatorSent) {
    const Bytes request = rtuReadHolding(1, 404, 4);
    const Bytes answer = rtuRegisters(1, kLimits);
    Bytes badCrc = answer;
    badCrc.back() ^= 0xFF;  // the simulator damages the high byte of the CRC
    const Bytes shortAnswer = rtuRegisters(1, {kLimits.begin(), kLimits.end() - 1});
    const Bytes exception = withCrc({1, 0x83, 2});

    automation::put(c, "TraceEnabled", true);
    const std::int64_t before = steadyMicros();

    readThroughEveryFault();

    const std::int64_t after = steadyMicros();
    const std::vector<Expected> expected = {
        {0, kRequest, request},           {1, kAnswer, answer},   {0, kRequest, request},
        {1, kException, exception, 2},    {0, kRequest, request}, {1, kTimeout, {}, kTimeoutMs},
        {0, kRequest, request},           {1, kCrcError, badCrc}, {0, kRequest, request},
        {1, kWrongShape, shortAnswer},    {0, kRequest, request}, {1, kTimeout, {}, kTimeoutMs},
        {1, kDropped, answer, kDropLate}, {0, kRequest, request}, {1, kAnswer, answer},
    };
    std::int64_t missed = -1;
    const std::vector<TraceItem> got = readAllTrace(c, 0, &missed);
    EXPECT_EQ(missed, 0);
    ASSERT_EQ(got.size(), expected.size());
    std::int64_t last = before;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "entry " << i << ": " << got[i]);
        EXPECT_EQ(got[i].sequence, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(got[i].direction, expected[i].direction);
        EXPECT_EQ(got[i].outcome, expected[i].outcome);
        EXPECT_EQ(got[i].bytes, expected[i].bytes);
        EXPECT_EQ(got[i].detail, expected[i].detail);
        EXPECT_EQ(got[i].origin, 0);
        EXPECT_EQ(got[i].peer, "");
        // The process's steady clock, in the order the entries came.
        EXPECT_GE(got[i].micros, last);
        EXPECT_LE(got[i].micros, after);
        last = got[i].micros;
    }
    EXPECT_EQ(automation::get(c, "TraceLast").toInt64(), static_cast<std::int64_t>(expected.size()));
}

namespace {

// The component's counters of the same faulty run: what the simulator was told to do,
// with the trace on (the answer times then agree with the trace's stamps) and off (the
// counters are kept all the same).
class CountersSim : public TraceSim, public ::testing::WithParamInterface<bool> {};

TEST_P(CountersSim, EqualWhatTheSimulatorWasToldToDo) {
    const bool traced = GetParam();
    automation::put(c, "TraceEnabled", traced);
    traffic::readCounters(c, true);  // from here

    readThroughEveryFault();

    const traffic::LineCounters counters = traffic::readCounters(c);
    ASSERT_EQ(counters.rows.size(), 2u) << "the program and the sum";
    for (const traffic::CounterRow& r : counters.rows) {
        SCOPED_TRACE(r.origin);
        EXPECT_EQ(r.requests, 7);
        EXPECT_EQ(r.answers, 2);
        EXPECT_EQ(r.exceptionCount(), 1);
        EXPECT_EQ(r.exceptions[2], 1);
        EXPECT_EQ(r.timeouts, 2);
        EXPECT_EQ(r.crcErrors, 1);
        EXPECT_EQ(r.wrongShapes, 1);
        EXPECT_EQ(r.late, 1);
        EXPECT_EQ(r.repeats + r.echoes + r.others + r.linkLost, 0);
        EXPECT_EQ(r.timed, 3) << "two answers and the exception reply";
        EXPECT_LE(r.leastMicros, r.medianMicros);
        EXPECT_LE(r.medianMicros, r.mostMicros);
        EXPECT_GT(r.leastMicros, 0);
        EXPECT_LT(r.mostMicros, kTimeoutMs * 1000);
    }
    EXPECT_EQ(counters.rows[0].origin, 0);
    EXPECT_EQ(counters.rows[1].origin, traffic::kAllOrigins);

    if (traced) {
        // The trace's stamps of each request and its reply: entries 0-1, 2-3 and 13-14.
        const std::vector<TraceItem> got = readAllTrace(c, automation::get(c, "TraceLast").toInt64() - 15);
        ASSERT_EQ(got.size(), 15u);
        std::vector<std::int64_t> spans;
        for (std::size_t i : {0u, 2u, 13u}) spans.push_back(got[i + 1].micros - got[i].micros);
        std::sort(spans.begin(), spans.end());
        // The counters read the clock beside the trace: the same to a fraction of a millisecond.
        EXPECT_NEAR(counters.rows[0].leastMicros, spans.front(), 500);
        EXPECT_NEAR(counters.rows[0].mostMicros, spans.back(), 500);
        // The median, to a quarter octave.
        EXPECT_NEAR(static_cast<double>(counters.rows[0].medianMicros), static_cast<double>(spans[1]),
                    spans[1] * 0.15 + 500);
    }

    // Reset: they start again, and only the sum is left, empty.
    traffic::readCounters(c, true);
    const traffic::LineCounters again = traffic::readCounters(c);
    ASSERT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(again.rows[0].requests, 0);
    EXPECT_GT(again.sinceMicros, counters.sinceMicros);
}

INSTANTIATE_TEST_SUITE_P(Trace, CountersSim, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TraceOn" : "TraceOff"; });

}  // namespace
