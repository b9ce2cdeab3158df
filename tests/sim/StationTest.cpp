// The simulated station's process, second by second, in the process itself.
#include <gtest/gtest.h>

#include "sim/SimOptions.h"
#include "sim/SimulatedStation.h"

using krvsim::Station;
using krvsim::StationConfig;
using T = Station::Table;

namespace {

// Every station built here is frozen, starts at the given minute of the day and uses seed 42, so
// its drift repeats from run to run. Tests then override single fields.
StationConfig frozenAt(int minute) {
    StationConfig c;
    c.freeze = true;
    c.clock = minute;
    c.seed = 42;
    return c;
}

// Coils 0 to 15 in address order, so a whole coil state compares as one vector.
std::vector<int> coils(const Station& s) {
    std::vector<int> v;
    for (int i = 0; i < 16; ++i) v.push_back(s.value(T::Coil, i));
    return v;
}

// Steps until `done` holds, at most `limit` seconds; the number of seconds taken, or -1.
template <typename F>
int stepUntil(Station& s, F done, int limit) {
    // The count starts at 1 and done is checked only after each step, so the result is the number
    // of seconds stepped when done first held. A condition that already holds is still stepped
    // once.
    for (int i = 1; i <= limit; ++i) {
        s.step();
        if (done()) return i;
    }
    return -1;
}

TEST(Station, StartsInADeliveryWithTheDocumentedValues) {
    Station s(frozenAt(600));
    // hr is indexed by address minus 400. For example, hr[16] = 600 is register 416, the minute
    // given to frozenAt, and hr[4] = 60 is the limit at 404 that the Replies tests see.
    const int hr[] = {12, 0, 0, 1440, 60, 90, 300, 350, 0, 0, 1, 7, 40, 1, 0, 1, 600};
    for (int a = 400; a <= 416; ++a) EXPECT_EQ(s.value(T::Holding, a), hr[a - 400]) << a;
    // Input registers 100 to 109 follow the same scheme: 100 reads status 1 and 103 reads 72, the
    // value the slave tests read.
    const int ir[] = {1, 0, 0, 72, 120, 150, 0, 0, 0, 0};
    for (int a = 100; a <= 109; ++a) EXPECT_EQ(s.value(T::InputRegister, a), ir[a - 100]) << a;
    EXPECT_EQ(coils(s), (std::vector<int>{1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0}));
    const int in[] = {1, 0, 0, 0, 1, 1, 0, 0};
    for (int a = 0; a < 8; ++a) EXPECT_EQ(s.value(T::Input, a), in[a]) << a;
    EXPECT_EQ(s.phase(), Station::Phase::Receiving);
}

// tick() moves nothing while the station is frozen, but step() always advances one second, here
// 400 units of volume. Once unfrozen, one tick advances as far as a step.
TEST(Station, FrozenStandsStillAndStepMovesOneSecond) {
    Station s(frozenAt(600));
    for (int i = 0; i < 5; ++i) s.tick();
    EXPECT_EQ(s.volume(), 0u);
    EXPECT_EQ(s.value(T::InputRegister, 103), 72);
    s.step();
    EXPECT_EQ(s.volume(), 400u);
    s.setFrozen(false);
    s.tick();
    EXPECT_EQ(s.volume(), 800u);
}

TEST(Station, AWholeDeliveryRunsThroughSampleFlushingAndWaiting) {
    StationConfig c = frozenAt(600);
    c.volume = 0;
    // From volume 0 at 400 per second, the sampler starts at 32000 after 32000 / 400 = 80 steps,
    // runs for 8 s, and then 409 and input register 106 both count 1.
    Station s(c);
    // A third of the way (32000 of 96000, after 80 s) the sampler starts.
    const int toSample = stepUntil(
        s, [&] { return s.value(T::Holding, 408) == 1; }, 200);
    EXPECT_EQ(toSample, 80);
    EXPECT_EQ(s.value(T::InputRegister, 107), 1);
    EXPECT_EQ(s.value(T::Coil, 2), 1);
    const int sampling = stepUntil(
        s, [&] { return s.value(T::Holding, 408) == 0; }, 20);
    EXPECT_EQ(sampling, 8);
    EXPECT_EQ(s.value(T::Holding, 409), 1);
    EXPECT_EQ(s.value(T::InputRegister, 106), 1);
    EXPECT_EQ(s.value(T::InputRegister, 107), 0);
    EXPECT_EQ(s.value(T::Coil, 2), 0);
    // 96000 in all: 240 s of 400 each.
    stepUntil(
        s, [&] { return s.phase() == Station::Phase::Finishing; }, 300);
    // 96000 does not fit 16 bits, so input register 101 holds the low word 96000 - 65536 = 30464
    // and 102 holds the high word 1. Status 3 is shown while finishing.
    EXPECT_EQ(s.volume(), 96000u);
    EXPECT_EQ(s.value(T::InputRegister, 101), 96000 - 65536);
    EXPECT_EQ(s.value(T::InputRegister, 102), 1);
    EXPECT_EQ(s.value(T::InputRegister, 100), 3);
    auto c1 = coils(s);
    EXPECT_EQ(c1[4], 1) << "flushing 1";
    EXPECT_EQ(c1[9], 1) << "press flushing";
    EXPECT_EQ(c1[5], 0) << "gate valve 1 closed";
    EXPECT_EQ(c1[0], 0) << "screw off";
    EXPECT_EQ(c1[7], 1) << "busy";
    // Flushing lasts 12 s. After it the status is 0, input register 109 reads 9600, 415 reads 2
    // and every coil is off.
    const int flushing = stepUntil(
        s, [&] { return s.phase() == Station::Phase::Waiting; }, 30);
    EXPECT_EQ(flushing, 12);
    EXPECT_EQ(s.value(T::InputRegister, 100), 0);
    EXPECT_EQ(s.value(T::InputRegister, 109), 9600);
    EXPECT_EQ(s.value(T::Holding, 415), 2);
    EXPECT_EQ(coils(s), std::vector<int>(16, 0));
    // The next delivery: volume from 0, a new number, the quota one less, the trigger pulse.
    const int waiting = stepUntil(
        s, [&] { return s.phase() == Station::Phase::Receiving; }, 60);
    // The wait is only bounded, 15 to 41 s, not pinned to one value.
    EXPECT_GE(waiting, 15);
    EXPECT_LE(waiting, 41);
    EXPECT_EQ(s.volume(), 0u);
    // Compared with the start values, 413 has gone from 1 to 2, 412 from 40 to 39, and 415 from 2
    // back to 1.
    EXPECT_EQ(s.value(T::Holding, 413), 2);
    EXPECT_EQ(s.value(T::Holding, 412), 39);
    EXPECT_EQ(s.value(T::Holding, 415), 1);
    EXPECT_EQ(s.value(T::Coil, 12), 1);
    EXPECT_EQ(s.value(T::InputRegister, 100), 1);
    // The first step of the new delivery adds 400 from 0, not from 96000.
    s.step();
    EXPECT_EQ(s.volume(), 400u);
}

// At rate 1, 65535 + 1 = 65536 turns the low word 101 to 0 and carries 1 into 102. The volume is a
// 32-bit unsigned counter, so 0xFFFFFFFF plus 1 wraps to 0.
TEST(Station, LowWordCarriesIntoHighWordAndTheCounterWraps) {
    StationConfig c = frozenAt(600);
    c.volume = 65535;
    c.rate = 1;
    Station s(c);
    EXPECT_EQ(s.value(T::InputRegister, 101), 65535);
    EXPECT_EQ(s.value(T::InputRegister, 102), 0);
    s.step();
    EXPECT_EQ(s.value(T::InputRegister, 101), 0);
    EXPECT_EQ(s.value(T::InputRegister, 102), 1);
    s.setVolume(0xFFFFFFFFu);
    s.step();
    EXPECT_EQ(s.volume(), 0u);
}

TEST(Station, PassedLimitStopsTheDeliveryUntilTheLimitAllowsIt) {
    Station s(frozenAt(600));
    // The status is read right after set without a step, so a write to a limit re-evaluates the
    // status at once.
    s.set(T::Holding, 407, 100);  // temperature 15.0 above 10.0
    EXPECT_EQ(s.value(T::InputRegister, 100), 2);
    EXPECT_FALSE(s.withinLimits());
    // While the limit is passed, steps add no volume, alarm coil 15 is on and coil 5 is off.
    // Raising the limit to 400 lets the next step add 400 and clears the alarm.
    for (int i = 0; i < 3; ++i) s.step();
    EXPECT_EQ(s.volume(), 0u) << "the gate is closed";
    EXPECT_EQ(s.value(T::Coil, 15), 1);
    EXPECT_EQ(s.value(T::Coil, 5), 0);
    s.set(T::Holding, 407, 400);
    EXPECT_EQ(s.value(T::InputRegister, 100), 1);
    s.step();
    EXPECT_EQ(s.volume(), 400u);
    EXPECT_EQ(s.value(T::Coil, 15), 0);
}

// Cases run from highest priority down. Error bit 1 gives 1000 even with bit 32 and input 6 also
// set, bit 32 alone gives 7, and input 6 gives 6 even over a passed limit (2). Error bit 4 leaves
// status 1 with no alarm, while bit 1 << 11 raises the alarm although the status stays 1.
TEST(Station, StatusTakesTheFirstThatApplies) {
    const struct {
        const char* name;
        int errors, interrupt, minute, tempLimit;
        int status;
        int alarm;
    } cases[] = {
        {"no power", 1, 0, 600, 350, 1000, 1},
        {"no power over SWP/ESP failure", 1 | 32, 1, 600, 350, 1000, 1},
        {"SWP/ESP failure", 32, 0, 600, 350, 7, 1},
        {"tank full", 0, 1, 600, 350, 6, 1},
        {"tank full over a passed limit", 0, 1, 600, 100, 6, 1},
        {"limit passed", 0, 0, 600, 100, 2, 1},
        {"no printer only", 4, 0, 600, 350, 1, 0},
        {"press failure", 1 << 11, 0, 600, 350, 1, 1},
        {"receiving", 0, 0, 600, 350, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationConfig cfg = frozenAt(c.minute);
        cfg.errors = c.errors;
        Station s(cfg);
        // The input and the limit are set after construction, and no step follows, so both must
        // act on the status as soon as they are set.
        s.set(T::Input, 6, c.interrupt);
        s.set(T::Holding, 407, c.tempLimit);
        EXPECT_EQ(s.value(T::InputRegister, 100), c.status);
        EXPECT_EQ(s.value(T::Coil, 15), c.alarm);
    }
}

// Error bit 1 turns on coil 6 and input 1, and both follow input register 108: writing 0 there
// clears them.
TEST(Station, NoPowerShowsOnTheUpsCoilAndInput) {
    StationConfig cfg = frozenAt(600);
    cfg.errors = 1;
    Station s(cfg);
    EXPECT_EQ(s.value(T::Coil, 6), 1);
    EXPECT_EQ(s.value(T::Input, 1), 1);
    s.set(T::InputRegister, 108, 0);
    EXPECT_EQ(s.value(T::Coil, 6), 0);
    EXPECT_EQ(s.value(T::Input, 1), 0);
}

TEST(Station, OutsideTheOpeningHoursNoDeliveryStarts) {
    StationConfig cfg = frozenAt(600);
    cfg.opening = 360;
    cfg.closing = 1320;
    // With this rate the first delivery ends within a few steps, so the station soon reaches
    // Waiting inside the 360 to 1320 window with status 0.
    cfg.rate = 65535;  // the first delivery ends at once
    Station s(cfg);
    stepUntil(
        s, [&] { return s.phase() == Station::Phase::Waiting; }, 100);
    EXPECT_EQ(s.value(T::InputRegister, 100), 0);
    // Setting clock 416 past closing gives status 4 at once and blocks any new delivery for 100 s.
    s.set(T::Holding, 416, 1330);  // 22:10, after closing
    EXPECT_EQ(s.value(T::InputRegister, 100), 4);
    EXPECT_EQ(stepUntil(
                  s, [&] { return s.phase() == Station::Phase::Receiving; }, 100),
              -1);
    // Open over midnight: 22:00 to 06:00 includes 22:10.
    s.set(T::Holding, 402, 1320);
    // With opening 1320 and closing 360 the window spans midnight, so 1330 is inside it, the
    // status returns to 0 and a delivery starts.
    s.set(T::Holding, 403, 360);
    EXPECT_EQ(s.value(T::InputRegister, 100), 0);
    EXPECT_GT(stepUntil(
                  s, [&] { return s.phase() == Station::Phase::Receiving; }, 100),
              0);
}

TEST(Station, LetFinishInputHoldsOffTheNextDelivery) {
    StationConfig cfg = frozenAt(600);
    cfg.rate = 65535;
    Station s(cfg);
    // While input 2 is set, the station finishes into Waiting and then stays there for 100 s;
    // clearing the input lets the next delivery start.
    s.set(T::Input, 2, 1);
    EXPECT_GT(stepUntil(
                  s, [&] { return s.phase() == Station::Phase::Waiting; }, 100),
              0);
    EXPECT_EQ(stepUntil(
                  s, [&] { return s.phase() == Station::Phase::Receiving; }, 100),
              -1);
    s.set(T::Input, 2, 0);
    EXPECT_GT(stepUntil(
                  s, [&] { return s.phase() == Station::Phase::Receiving; }, 100),
              0);
}

TEST(Station, EightSamplesFillThePalletWhichTheNextDeliveryExchanges) {
    StationConfig cfg = frozenAt(600);
    // Over eight deliveries, 409 and input register 106 count the samples from 1 to 8, and input
    // register 107 reads 2 only after the eighth.
    cfg.rate = 2000;  // short deliveries
    Station s(cfg);
    for (int delivery = 1; delivery <= 8; ++delivery) {
        SCOPED_TRACE(delivery);
        ASSERT_GT(stepUntil(
                      s, [&] { return s.value(T::Holding, 409) == delivery; }, 400),
                  0);
        EXPECT_EQ(s.value(T::InputRegister, 106), delivery);
        EXPECT_EQ(s.value(T::InputRegister, 107), delivery == 8 ? 2 : 0);
        ASSERT_GT(stepUntil(
                      s, [&] { return s.phase() == Station::Phase::Waiting; }, 400),
                  0);
        ASSERT_GT(stepUntil(
                      s, [&] { return s.phase() == Station::Phase::Receiving; }, 400),
                  0);
    }
    // The ninth delivery's start clears 107, moves 410 from 1 to 2, and brings 413 from 1 to 9,
    // one increment per new delivery.
    EXPECT_EQ(s.value(T::Holding, 410), 2);
    EXPECT_EQ(s.value(T::InputRegister, 107), 0);
    EXPECT_EQ(s.value(T::Holding, 413), 9);
}

TEST(Station, MeasuredValuesDriftReproduciblyWithinBounds) {
    const auto trace = [](std::uint64_t seed) {
        StationConfig cfg = frozenAt(600);
        cfg.seed = seed;
        // Rate 0 adds no volume, so a single delivery spans all 600 steps and only 103 to 105
        // change.
        cfg.rate = 0;  // one long delivery
        Station s(cfg);
        std::vector<int> v;
        for (int i = 0; i < 600; ++i) {
            s.step();
            for (int a = 103; a <= 105; ++a) v.push_back(s.value(T::InputRegister, a));
        }
        return v;
    };
    // The same seed gives identical traces and another seed a different one. With a stride of 3,
    // a[i] is pH (103) and a[i + 2] is register 105.
    const auto a = trace(7), b = trace(7), c = trace(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int moved = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) {
        EXPECT_GE(a[i], 55);  // pH stays plausible
        EXPECT_LE(a[i], 90);
        EXPECT_LE(a[i + 2], 250);
        if (i >= 3 && a[i] != a[i - 3]) ++moved;
    }
    // pH must change in more than 50 of the 599 step-to-step comparisons.
    EXPECT_GT(moved, 50);
}

// Each refusal is a std::invalid_argument whose exact text the case pins: values the process
// derives, values outside an address's range (input 0 to 1, clock 0 to 1439, registers 0 to
// 65535), and addresses that do not exist.
TEST(Station, SetRefusesWhatThePlantDerivesAndOutOfRangeValues) {
    Station s(frozenAt(600));
    const struct {
        T table;
        int address;
        long long value;
        const char* text;
    } cases[] = {
        {T::Coil, 0, 1, "coil 0 follows the process and cannot be set"},
        {T::InputRegister, 100, 2, "input register 100 follows the process and cannot be set"},
        {T::Input, 4, 1, "input 4 follows the process and cannot be set"},
        {T::Input, 6, 2, "value 2 is outside 0 to 1"},
        {T::Holding, 416, 1440, "value 1440 is outside 0 to 1439"},
        {T::Holding, 399, 1, "no such address: 399"},
        {T::InputRegister, 110, 1, "no such address: 110"},
        {T::Holding, 404, -1, "value -1 is outside 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            s.set(c.table, c.address, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // Input register 105 is settable. Writing 400 is above limit 350, so the status turns 2 at
    // once.
    s.set(T::InputRegister, 105, 400);
    EXPECT_EQ(s.value(T::InputRegister, 105), 400);
    EXPECT_EQ(s.value(T::InputRegister, 100), 2);  // above 35.0
}

// writable(address, count) holds only when the whole span lies in 404 to 407. 404 with 4 ends at
// 407 and passes, 406 with 3 reaches 408 and fails, and a count of 0 fails.
TEST(Station, OnlyTheLimitsAreWritable) {
    const struct {
        int address, count;
        bool ok;
    } cases[] = {{404, 1, true},  {407, 1, true},  {404, 4, true},  {405, 2, true},  {403, 1, false},
                 {408, 1, false}, {403, 2, false}, {406, 3, false}, {404, 0, false}, {400, 17, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Station::writable(c.address, c.count), c.ok) << c.address << " " << c.count;
}

// Each text parses to its kind and value, and faultText gives back the same text. Exception codes
// are accepted only from 1 to 255 and delays from 0 to 60000. Names are lowercase with a hyphen,
// and kinds without a value refuse one.
TEST(Options, FaultTextsRoundTrip) {
    using krvsim::Fault;
    const struct {
        const char* text;
        Fault::Kind kind;
        int value;
    } cases[] = {{"none", Fault::Kind::None, 0},
                 {"silent", Fault::Kind::Silent, 0},
                 {"exception=1", Fault::Kind::Exception, 1},
                 {"exception=255", Fault::Kind::Exception, 255},
                 {"bad-crc", Fault::Kind::BadCrc, 0},
                 {"slow=0", Fault::Kind::Slow, 0},
                 {"slow=60000", Fault::Kind::Slow, 60000},
                 {"short", Fault::Kind::Short, 0}};
    for (const auto& c : cases) {
        const Fault f = krvsim::parseFault(c.text);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(krvsim::faultText(f), c.text);
    }
    for (const char* bad : {"", "exception", "exception=0", "exception=256", "exception=x", "slow=-1",
                            "slow=60001", "Silent", "bad_crc", "short=1"})
        EXPECT_THROW(krvsim::parseFault(bad), krvsim::UsageError) << bad;
}

TEST(Options, DefaultsAndSettings) {
    // --rtu alone gives 9600 baud, even parity, 8 data bits, 1 stop bit, slave 1 and a station
    // clock of -1.
    auto o = krvsim::parseOptions({"--rtu", "/dev/ttyUSB0"});
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.dataBits, 8);
    EXPECT_EQ(o.stopBits, 1);
    EXPECT_EQ(o.slave, 1);
    EXPECT_EQ(o.station.clock, -1);
    o = krvsim::parseOptions({"--tcp", "1502"});
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, "1502");
    o = krvsim::parseOptions({"--tcp=[::1]:0", "--slave=9", "--fault", "slow=5", "--hours", "360-1320",
                              "--time", "0", "--volume", "4294967295", "--freeze", "--seed", "3"});
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, "0");
    EXPECT_EQ(o.slave, 9);
    EXPECT_EQ(o.fault, (krvsim::Fault{krvsim::Fault::Kind::Slow, 5}));
    EXPECT_EQ(o.station.opening, 360);
    EXPECT_EQ(o.station.closing, 1320);
    EXPECT_EQ(o.station.clock, 0);
    EXPECT_EQ(o.station.volume, 4294967295u);
    EXPECT_TRUE(o.station.freeze);
    EXPECT_EQ(o.station.seed, 3u);
    // --rtu-tcp and --pty default the parity to N instead of E, and --baud and --stop override the
    // defaults.
    o = krvsim::parseOptions({"--rtu-tcp", "[::1]:1503", "--baud", "19200"});
    EXPECT_EQ(o.transport, krvsim::Options::Transport::RtuTcp);
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, "1503");
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.baud, 19200);
    o = krvsim::parseOptions({"--pty", "/tmp/x", "--baud", "19200", "--stop", "2"});
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.stopBits, 2);
}

// Each bad command line must throw UsageError with exactly the given text. A line that parses
// counts as a failure.
TEST(Options, BadCommandLinesAreNamed) {
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{}, "give one of --tcp, --rtu, --pty and --rtu-tcp"},
        {{"--tcp"}, "--tcp needs a value"},
        {{"--tcp", "0", "--pty", "/tmp/x"}, "give only one of --tcp, --rtu, --pty and --rtu-tcp"},
        {{"--rtu-tcp", "0", "--tcp", "0"}, "give only one of --tcp, --rtu, --pty and --rtu-tcp"},
        {{"--rtu-tcp", "::1:1503"}, "--rtu-tcp: write an IPv6 address in brackets: [::1]:1502"},
        {{"--rtu-tcp", "[::1:1503"}, "--rtu-tcp wants [ADDRESS]:PORT, not '[::1:1503'"},
        {{"--rtu-tcp", "host:x"}, "--rtu-tcp: the port must be digits, not 'x'"},
        {{"--rtu-tcp", "0", "--parity", "E"},
         "a TCP connection carries no parity bits: leave --parity out or give --parity N"},
        {{"--tcp", "host:http"}, "--tcp: the port must be digits, not 'http'"},
        {{"--tcp", "65536"}, "the TCP port must be a whole number from 0 to 65535, not '65536'"},
        {{"--tcp", "::1:502"}, "--tcp: write an IPv6 address in brackets: [::1]:1502"},
        {{"--tcp", "0", "--slave", "0"}, "--slave must be a whole number from 1 to 247, not '0'"},
        {{"--tcp", "0", "--slave", "+3"}, "--slave must be a whole number from 1 to 247, not '+3'"},
        {{"--tcp", "0", "--time", "1440"}, "--time must be a whole number from 0 to 1439, not '1440'"},
        {{"--tcp", "0", "--hours", "600"}, "--hours wants OPEN-CLOSE in minutes, e.g. 360-1320"},
        {{"--tcp", "0", "--parity", "X"}, "--parity is N, E or O, not 'X'"},
        {{"--pty", "/tmp/x", "--parity", "E"},
         "a pseudo-terminal carries no parity bits: leave --parity out or give --parity N"},
        {{"--tcp", "0", "--freeze=1"}, "--freeze takes no value"},
        {{"--tcp", "0", "--fault", "loud"},
         "unknown fault 'loud' (none, silent, exception=N, bad-crc, slow=MS, short)"},
        {{"--tcp", "0", "--bogus"}, "unknown argument '--bogus' (see --help)"},
        {{"--rtu", ""}, "--rtu needs a device"},
    };
    for (const auto& c : cases) {
        try {
            krvsim::parseOptions(c.args);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const krvsim::UsageError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

}  // namespace
