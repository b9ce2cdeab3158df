// The register explorer's members against a real libmodbus slave, over loopback TCP and
// over a pseudo-terminal: reads and writes of every kind, their own time-out and
// attempts beside the line's, the errors they raise, the probe's presence table, and
// the explorer's calls from a thread of their own beside the polling.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <thread>

#include "ComponentRig.h"
#include "support/TraceEntries.h"
#include "wire/ExceptionCodes.h"

using automation::Variant;
using rig::Kind;
using testsupport::Fault;

namespace {

constexpr int kExplorerOrigin = -2;

// "ExplorerRead": the values, or a thrown automation::Error.
Variant explorerRead(const Variant& c, int function, int unit, int addr, int count, int timeoutMs = 1000,
                     int attempts = 1) {
    Variant values;
    automation::call(c, "ExplorerRead", function, unit, addr, count, Variant::ref(values), timeoutMs,
                     attempts);
    return values;
}

std::vector<int> ints(const Variant& values) {
    std::vector<int> out;
    for (const Variant& v : values.elements()) {
        EXPECT_EQ(v.valueKind(), Variant::Kind::Integer);
        out.push_back(v.toInt32());
    }
    return out;
}

Variant array(const std::vector<int>& values) {
    std::vector<Variant> out;
    for (int v : values) out.emplace_back(std::int32_t{v});
    return Variant(std::move(out));
}

struct Probe {
    int presence = -1;
    int code = -1;
    int micros = -1;
    std::string detail;
};

Probe probe(const Variant& c, int unit, int function = 3, int addr = 400, int timeoutMs = 200) {
    const Variant r = automation::get(c, "ExplorerProbe", unit, function, addr, timeoutMs);
    const std::vector<Variant>& f = r.elements();
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(f[3].valueKind(), Variant::Kind::Text);
    return {f[0].toInt32(), f[1].toInt32(), f[2].toInt32(), f[3].toText()};
}

// The ComponentError a call raises, as the component raised it (text and code).
automation::ComponentError raised(const Variant& c, const char* member, std::vector<Variant> args) {
    try {
        c.toDispatch()->invoke(member, automation::InvokeKind::Get, args);
    } catch (const automation::ComponentError& e) {
        return e;
    }
    return {"<no error>", 0};
}

class Explorer : public ::testing::TestWithParam<Kind> {};

TEST_P(Explorer, ReadsEveryTableAsIntegers) {
    rig::Rig r = rig::make(GetParam());
    for (int i = 0; i < 5; ++i) r.slave->setHoldingRegister(400 + i, static_cast<std::uint16_t>(65535 - i));
    r.slave->setInputRegister(30, 1234);
    for (int i : {0, 9}) r.slave->setCoil(i, true);
    r.slave->setDiscreteInput(2, true);
    EXPECT_EQ(ints(explorerRead(r.c, 3, 1, 400, 5)), (std::vector<int>{65535, 65534, 65533, 65532, 65531}));
    EXPECT_EQ(ints(explorerRead(r.c, 4, 1, 30, 1)), (std::vector<int>{1234}));
    EXPECT_EQ(ints(explorerRead(r.c, 1, 1, 0, 10)), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(ints(explorerRead(r.c, 2, 1, 0, 3)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(explorerRead(r.c, 3, 1, 0, 125).elements().size(), 125u);
    EXPECT_EQ(explorerRead(r.c, 1, 1, 0, 2000).elements().size(), 2000u);
}

TEST_P(Explorer, WritesEveryKindAndTheSlaveHoldsIt) {
    rig::Rig r = rig::make(GetParam());
    EXPECT_TRUE(automation::get(r.c, "ExplorerWriteCoil", 1, 7, 1, 500, 1).equalsTrue());
    EXPECT_TRUE(r.slave->coil(7));
    automation::call(r.c, "ExplorerWriteCoil", 1, 7, 0, 500, 1);
    EXPECT_FALSE(r.slave->coil(7));
    automation::call(r.c, "ExplorerWriteRegister", 1, 410, 65535, 500, 1);
    EXPECT_EQ(r.slave->holdingRegister(410), 65535);
    automation::call(r.c, "ExplorerWriteCoils", 1, 20, array({1, 0, 1, 1, 0, 0, 0, 0, 1}), 500, 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.slave->coil(20 + i), i == 0 || i == 2 || i == 3 || i == 8) << i;
    automation::call(r.c, "ExplorerWriteRegisters", 1, 500, array({1, 2, 0xABCD}), 500, 1);
    EXPECT_EQ(r.slave->holdingRegister(500), 1);
    EXPECT_EQ(r.slave->holdingRegister(501), 2);
    EXPECT_EQ(r.slave->holdingRegister(502), 0xABCD);
    // The longest of each.
    std::vector<int> many(123, 77);
    automation::call(r.c, "ExplorerWriteRegisters", 1, 0, array(many), 500, 1);
    EXPECT_EQ(r.slave->holdingRegister(122), 77);
    std::vector<int> bits(1968, 1);
    automation::call(r.c, "ExplorerWriteCoils", 1, 0, array(bits), 500, 1);
    EXPECT_TRUE(r.slave->coil(1967));
}

// Every failure is raised with the component's words, whatever "raiseerror" says, and
// nothing goes out for a bad argument.
TEST_P(Explorer, RefusesBadArgumentsBeforeAnythingIsSent) {
    rig::Rig r = rig::make(GetParam());
    automation::put(r.c, "raiseerror", false);
    struct Case {
        const char* member;
        std::vector<Variant> args;
        const char* text;
    };
    const Variant none;
    std::vector<Case> cases = {
        {"ExplorerRead", {5, 1, 0, 1, none, 100, 1}, "Function 5 is outside 1 to 4"},
        {"ExplorerRead",
         {3, 1, 0, 126, none, 100, 1},
         "Count 126 is outside 1 to 125 (the most registers one frame carries)"},
        {"ExplorerRead",
         {1, 1, 0, 2001, none, 100, 1},
         "Count 2001 is outside 1 to 2000 (the most bits one frame carries)"},
        {"ExplorerRead", {3, 1, 65535, 2, none, 100, 1}, "Addresses 65535 to 65536 go beyond 65535"},
        {"ExplorerRead", {3, 1, 0, 1, none, 0, 1}, "Time-out (ms) 0 is outside 1 to 60000"},
        {"ExplorerRead", {3, 1, 0, 1, none, 60001, 1}, "Time-out (ms) 60001 is outside 1 to 60000"},
        {"ExplorerRead", {3, 1, 0, 1, none, 100, 0}, "Attempts 0 is outside 1 to 10"},
        {"ExplorerRead", {3, 1, 0, 1, none, 100, 11}, "Attempts 11 is outside 1 to 10"},
        {"ExplorerRead", {3, 1, 0, 1}, "Invalid number of parameters"},
        {"ExplorerWriteCoil", {1, 0, 2, 100, 1}, "Value 2 is outside 0 to 1"},
        {"ExplorerWriteRegister", {1, 0, 65536, 100, 1}, "Value 65536 is outside 0 to 65535"},
        {"ExplorerWriteRegister", {1, 0, -1, 100, 1}, "Value -1 is outside 0 to 65535"},
        {"ExplorerWriteRegister", {1, 70000, 1, 100, 1}, "Address 70000 is outside 0 to 65535"},
        {"ExplorerWriteRegisters", {1, 0, 5, 100, 1}, "Values must be an array, not Integer"},
        {"ExplorerWriteRegisters",
         {1, 0, array({}), 100, 1},
         "Count 0 is outside 1 to 123 (the most registers one write carries)"},
        {"ExplorerWriteRegisters",
         {1, 0, array(std::vector<int>(124, 0)), 100, 1},
         "Count 124 is outside 1 to 123 (the most registers one write carries)"},
        {"ExplorerWriteRegisters", {1, 0, array({1, 70000}), 100, 1}, "Value 2 70000 is outside 0 to 65535"},
        {"ExplorerWriteRegisters",
         {1, 65535, array({1, 2}), 100, 1},
         "Addresses 65535 to 65536 go beyond 65535"},
        {"ExplorerWriteCoils",
         {1, 0, array(std::vector<int>(1969, 0)), 100, 1},
         "Count 1969 is outside 1 to 1968 (the most coils one write carries)"},
        {"ExplorerWriteCoils", {1, 0, array({0, 1, 3}), 100, 1}, "Value 3 3 is outside 0 to 1"},
        {"ExplorerProbe", {1, 6, 0, 100}, "Function 6 is outside 1 to 4"},
        {"ExplorerProbe", {1, 3, 0, 0}, "Time-out (ms) 0 is outside 1 to 60000"},
    };
    if (GetParam() == Kind::Rtu) {
        cases.push_back(
            {"ExplorerRead", {3, 248, 0, 1, none, 100, 1}, "Slave address 248 is outside 1 to 247"});
        cases.push_back({"ExplorerProbe",
                         {0, 3, 0, 100},
                         "Slave address 0 is the broadcast address: nothing answers a read"});
    } else {
        cases.push_back({"ExplorerProbe", {256, 3, 0, 100}, "Unit identifier 256 is outside 0 to 255"});
    }
    for (Case& k : cases) {
        const automation::ComponentError e = raised(r.c, k.member, k.args);
        EXPECT_EQ(std::string(e.what()), k.text) << k.member;
        EXPECT_EQ(e.code(), std::string(k.text) == "Invalid number of parameters"
                                ? automation::kCodeBadParamCount
                                : EINVAL)
            << k.text;
    }
    EXPECT_EQ(r.slave->requests(), 0);
}

TEST_P(Explorer, NoLinkRaisesAtOnceAndSendsNothing) {
    rig::Rig r = rig::make(GetParam());
    Variant closed = r.another();  // configured, never connected
    automation::put(closed, "raiseerror", false);
    EXPECT_EQ(rig::errorOf([&] { explorerRead(closed, 3, 1, 400, 1); }), "The link is closed");
    EXPECT_EQ(rig::errorOf([&] { automation::call(closed, "ExplorerWriteRegister", 1, 400, 1, 100, 1); }),
              "The link is closed");
    EXPECT_EQ(rig::errorOf([&] { probe(closed, 1); }), "The link is closed");
    automation::call(r.c, "CloseConnection");
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "ExplorerWriteCoils", 1, 0, array({1}), 100, 1); }),
              "The link is closed");
    EXPECT_EQ(r.slave->requests(), 0);
}

// A slave that answers after 300 ms: late for a call of 100 ms on a line of 1000 ms,
// in time for a call of 1000 ms on a line of 100 ms; the line's settings stay as written.
TEST_P(Explorer, ItsOwnTimeOutRulesWhateverTheLinesIs) {
    rig::Rig r = rig::make(GetParam(), 1000, 0);
    r.slave->setHoldingRegister(400, 5);
    r.slave->setDelay(300);
    r.slave->setFault(Fault::Slow, 1);
    EXPECT_EQ(rig::errorOf([&] { explorerRead(r.c, 3, 1, 400, 1, 100, 1); }), "Connection timed out");
    // The late answer goes before the next request (serial: the unit's hold).
    automation::put(r.c, "TimeOut", 100);
    r.slave->setFault(Fault::Slow, 1);
    EXPECT_EQ(ints(explorerRead(r.c, 3, 1, 400, 1, 1000, 1)), (std::vector<int>{5}));
    EXPECT_EQ(automation::get(r.c, "TimeOut").toInt32(), 100);
    EXPECT_EQ(automation::get(r.c, "retries").toInt32(), 0);
    // The polling's own time-out is the line's again.
    r.slave->setFault(Fault::Slow, 1);
    EXPECT_EQ(rig::readError(r.c, 1, 400, 1), "Connection timed out");
}

// Attempts of its own: a slave silent once is read on the second of two attempts, with
// the line's retries 0; one attempt fails, and the unit, silent through it, gets one
// attempt until it answers again (as the polling does), then the attempts asked.
TEST_P(Explorer, ItsOwnAttempts) {
    rig::Rig r = rig::make(GetParam(), 1000, 0);
    r.slave->setHoldingRegister(400, 6);
    r.slave->setFault(Fault::Silent, 1);
    EXPECT_EQ(ints(explorerRead(r.c, 3, 1, 400, 1, 150, 2)), (std::vector<int>{6}));
    EXPECT_EQ(r.slave->requests(), 2);
    r.slave->setFault(Fault::Silent, 1);
    EXPECT_EQ(rig::errorOf([&] { explorerRead(r.c, 3, 1, 400, 1, 150, 1); }), "Connection timed out");
    EXPECT_EQ(r.slave->requests(), 3);
    r.slave->setFault(Fault::Silent);
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "ExplorerWriteRegister", 1, 400, 1, 100, 3); }),
              "Connection timed out");
    EXPECT_EQ(r.slave->requests(), 4);
    r.slave->clearFault();
    EXPECT_EQ(ints(explorerRead(r.c, 3, 1, 400, 1, 150, 1)), (std::vector<int>{6}));
    r.slave->setFault(Fault::Silent);
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "ExplorerWriteRegister", 1, 400, 1, 100, 3); }),
              "Connection timed out");
    EXPECT_EQ(r.slave->requests(), 8);
    EXPECT_EQ(automation::get(r.c, "retries").toInt32(), 0);
}

TEST_P(Explorer, ExceptionsAndWrongEchoesRaiseTheComponentsWordsAndCodes) {
    rig::Rig r = rig::make(GetParam());
    const Variant none;
    automation::ComponentError e =
        raised(r.c, "ExplorerRead", {3, 1, 9990, 20, none, 500, 1});  // beyond the table
    EXPECT_EQ(std::string(e.what()), "Illegal data address");
    EXPECT_EQ(e.code(), MODBUS_ENOBASE + 2);
    r.slave->setExceptionCode(4);
    r.slave->setFault(Fault::Exception, 1);
    e = raised(r.c, "ExplorerWriteRegisters", {1, 0, array({1}), 500, 1});
    EXPECT_EQ(std::string(e.what()), "Slave device or server failure");
    EXPECT_EQ(e.code(), MODBUS_ENOBASE + 4);
    r.slave->setFault(Fault::BadEcho);
    e = raised(r.c, "ExplorerWriteRegister", {1, 405, 100, 300, 1});
    EXPECT_EQ(std::string(e.what()), "Invalid data");
    EXPECT_EQ(e.code(), EMBBADDATA);
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "ExplorerWriteCoil", 1, 3, 1, 300, 1); }),
              "Invalid data");
    r.slave->clearFault();
    r.slave->setFault(Fault::WrongSlave, 1);
    EXPECT_EQ(rig::errorOf([&] { explorerRead(r.c, 3, 1, 400, 1, 150, 1); }),
              "Response not from requested slave");
}

// Its frames carry the explorer's origin in the trace; the polling's keep the program's.
TEST_P(Explorer, TracedUnderItsOwnOrigin) {
    rig::Rig r = rig::make(GetParam());
    automation::put(r.c, "TraceEnabled", true);
    explorerRead(r.c, 3, 1, 400, 2);
    probe(r.c, 1);
    rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
    const std::vector<testsupport::TraceItem> items = testsupport::readTrace(r.c, 0);
    ASSERT_EQ(items.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(items[i].origin, kExplorerOrigin) << items[i];
    for (std::size_t i = 4; i < 6; ++i) EXPECT_EQ(items[i].origin, 0) << items[i];
}

TEST_P(Explorer, ProbeTellsPresence) {
    rig::Rig r = rig::make(GetParam(), 1000, 0);
    Probe p = probe(r.c, 1);
    EXPECT_EQ(p.presence, 1);
    EXPECT_EQ(p.code, 0);
    EXPECT_GT(p.micros, 0);
    EXPECT_EQ(p.detail, "");
    struct Case {
        int code;
        int presence;
        const char* detail;
    };
    namespace code = wire::exception;
    for (const Case k : {Case{code::kIllegalDataAddress, 2, "Illegal data address"},
                         Case{code::kIllegalFunction, 2, "Illegal function"},
                         Case{code::kGatewayPathUnavailable, 0, "Gateway path unavailable"},
                         Case{code::kGatewayTargetNoResponse, 0, "Target device failed to respond"}}) {
        r.slave->setExceptionCode(k.code);
        r.slave->setFault(Fault::Exception, 1);
        p = probe(r.c, 1);
        EXPECT_EQ(p.presence, k.presence) << k.code;
        EXPECT_EQ(p.code, k.code);
        EXPECT_EQ(p.detail, k.detail);
        EXPECT_EQ(p.micros > 0, k.presence == 2) << k.code;
    }
    const int before = r.slave->requests();
    p = probe(r.c, 9);  // nobody there
    EXPECT_EQ(p.presence, 0);
    EXPECT_EQ(p.micros, 0);
    EXPECT_EQ(p.detail, "Connection timed out");
    r.slave->setFault(Fault::Silent, 1);
    p = probe(r.c, 1, 1, 0, 100);
    EXPECT_EQ(p.presence, 0);
    EXPECT_EQ(p.detail, "Connection timed out");
    EXPECT_EQ(r.slave->requests(), before + 1);  // the slave counts its own unit's
}

// A silent probe does not mark its unit dead: the polling keeps its retries for it.
TEST_P(Explorer, ProbeNeverMarksAUnitDead) {
    rig::Rig r = rig::make(GetParam(), 300, 1);
    r.slave->setHoldingRegister(400, 3);
    r.slave->setFault(Fault::Silent, 2);
    EXPECT_EQ(probe(r.c, 1, 3, 400, 100).presence, 0);
    EXPECT_EQ(probe(r.c, 1, 3, 400, 100).presence, 0);
    EXPECT_EQ(r.slave->requests(), 2);  // one attempt each, the line's retries aside
    r.slave->setFault(Fault::Silent, 1);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(),
              3);  // its second attempt
    EXPECT_EQ(r.slave->requests(), 4);
}

// A probe of a unit whose late answer the line still awaits (its hold) goes out at once:
// it never keeps the line longer than its own time-out. The trace shows its request
// before the late answer; waiting for the hold, it would come after it.
TEST(ExplorerProbeHold, GoesOutWithoutWaitingForTheUnitsHold) {
    rig::Rig r = rig::make(Kind::Rtu, 300, 0);
    automation::put(r.c, "TraceEnabled", true);
    // The answer comes 500 ms after the request: 130 ms after the probe's end (its 50 ms
    // from about 320 ms on), 100 ms before the hold's, so a loaded machine keeps the order.
    r.slave->setDelay(500);
    r.slave->setFault(Fault::Slow, 1);
    EXPECT_EQ(rig::readError(r.c, 1, 400, 1), "Connection timed out");  // held until 600 ms after it
    EXPECT_EQ(probe(r.c, 1, 3, 0, 50).presence, 0);
    r.slave->setHoldingRegister(400, 4);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 4);
    const std::vector<testsupport::TraceItem> items = testsupport::readTrace(r.c, 0);
    std::size_t probeSent = items.size(), lateHeard = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].origin == kExplorerOrigin && items[i].outcome == testsupport::kRequest) probeSent = i;
        if (items[i].direction == 1 && !items[i].bytes.empty() && lateHeard == items.size()) lateHeard = i;
    }
    ASSERT_LT(probeSent, items.size());
    ASSERT_LT(lateHeard, items.size());
    EXPECT_LT(probeSent, lateHeard);
    EXPECT_EQ(items[lateHeard].outcome, testsupport::kDropped);  // the late answer, never the probe's
}

// The explorer on a thread of its own, polling and writing beside the window's polling
// of the same instance: every value is the one its own request asked for.
TEST_P(Explorer, CalledFromAnotherThreadBesideThePolling) {
    rig::Rig r = rig::make(GetParam());
    for (int i = 0; i < 10; ++i) {
        r.slave->setHoldingRegister(400 + i, static_cast<std::uint16_t>(400 + i));
        r.slave->setHoldingRegister(600 + i, static_cast<std::uint16_t>(600 + i));
    }
    automation::put(r.c, "TraceEnabled", true);
    std::atomic<int> explorerReads{0};
    std::thread explorer([&] {
        for (int n = 0; n < 60; ++n) {
            const std::vector<int> v = ints(explorerRead(r.c, 3, 1, 600, 10, 1000, 2));
            for (int i = 0; i < 10; ++i) ASSERT_EQ(v[static_cast<std::size_t>(i)], 600 + i);
            automation::call(r.c, "ExplorerWriteRegister", 1, 700, n, 1000, 1);
            EXPECT_EQ(probe(r.c, 1, 3, 400, 1000).presence, 1);
            automation::get(r.c, "LineState");
            // What the window's thread calls as well: the settings, the trace, a read.
            EXPECT_EQ(automation::get(r.c, "TimeOut").toInt32(), 1000);
            testsupport::readTrace(r.c, 0);
            EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 605, 1).element(0).toInt32(), 605);
            ++explorerReads;
        }
    });
    std::int64_t seen = 0;
    for (int n = 0; n < 60; ++n) {
        const Variant v = rig::read(r.c, "ReadOutputRegisters", 1, 400, 10);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(v.element(i).toInt32(), 400 + i);
        automation::put(r.c, "TimeOut", 1000);
        for (const testsupport::TraceItem& t : testsupport::readTrace(r.c, seen)) seen = t.sequence;
    }
    explorer.join();
    EXPECT_EQ(explorerReads.load(), 60);
    EXPECT_EQ(r.slave->holdingRegister(700), 59);
}

INSTANTIATE_TEST_SUITE_P(Links, Explorer, ::testing::Values(Kind::Tcp, Kind::Rtu),
                         [](const auto& info) { return rig::name(info.param); });

TEST(ExplorerBroadcast, SerialWriteToUnitZeroIsSentWithoutAnAnswer) {
    rig::Rig r = rig::make(Kind::Rtu, 1000, 0);
    EXPECT_TRUE(automation::get(r.c, "ExplorerWriteRegister", 0, 406, 321, 1000, 3).equalsTrue());
    EXPECT_TRUE(automation::get(r.c, "ExplorerWriteCoils", 0, 10, array({1, 1}), 1000, 3).equalsTrue());
    EXPECT_EQ(ints(explorerRead(r.c, 3, 1, 406, 1)), (std::vector<int>{321}));
    EXPECT_TRUE(r.slave->coil(11));
    EXPECT_EQ(r.slave->requests(), 3);
}

}  // namespace
