// The component's trace against krv-sim on a pseudo-terminal: each fault of the
// simulator, switched through its control channel, shows its outcome in the trace, in
// the order it happened, with the bytes the simulator sent (checked against frames
// built here with a CRC of the test's own).
#include <gtest/gtest.h>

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
    // The late answer comes while the line holds the next request back, and is dropped.
    fault("none");
    EXPECT_TRUE(readLimits());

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
