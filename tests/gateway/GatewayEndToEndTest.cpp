// The gateway as the program starts it: the real component on a pseudo-terminal, a real
// libmodbus RTU slave on the other side, the gateway from "CreateTCPServer", and real
// Modbus TCP clients (mbpoll, libmodbus) through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stop_token>
#include <thread>

#include "GatewayTestUtil.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"

using namespace gwtest;
using automation::Variant;
using testsupport::Fault;
using testsupport::ModbusTestSlave;

namespace {

// What the slave holds in holding register `addr` (and, shifted, in input register `addr`).
std::uint16_t slaveValue(std::uint16_t addr) {
    // The value is addr * 37 + 11, cut to 16 bits. For example, address 400 gives 14811 (0x39DB),
    // and its input register holds 14811 ^ 0xFFFF = 50724. The tests rebuild their expected bytes
    // and mbpoll maps from this, so changing the formula changes every expectation at once.
    return std::uint16_t((addr * 37u + 11u) & 0xFFFF);
}
// The unit is ignored, so every unit is expected to hold the same values. This is the form
// ModbusClient takes as its third argument.
std::uint16_t slaveValueFor(std::uint8_t, std::uint16_t addr) {
    return slaveValue(addr);
}

// Each serialComponent call overwrites this variable with its own slave's device path, so later
// calls point the port at the latest slave.
constexpr int kComPort = 31;  // MODBUSSRV_COM31 names the pseudo-terminal

// A component on the slave's pseudo-terminal, set up as the program does for "Start".
Variant serialComponent(const ModbusTestSlave& slave, int timeoutMs = 300, int retries = 0) {
    ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), slave.devicePath().c_str(), 1);
    // Registration comes before createObject so the name resolves, and it runs on every
    // serialComponent call, not once per process.
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    // The defaults are 300 for the timeout and no retries; SilentSlaveGivesTargetFailedToRespond
    // passes 100 and 2 to count retries.
    testsupport::configureSerial(c, kComPort, timeoutMs, retries);
    return c;
}

// The outer timeout of 20 keeps a hung mbpoll from stalling the test. The flags select TCP,
// zero-based addresses (-0), a single poll (-1) and a 3-second answer timeout (-o 3).
std::string mbpoll(std::uint16_t port, const std::string& args) {
    return "timeout 20 mbpoll -m tcp -0 -1 -o 3 -p " + std::to_string(port) + " " + args;
}

// The component's own read, as the polling cycle makes it.
std::vector<int> componentRead(const Variant& c, int first, int count) {
    Variant id(1), result;
    // id and result go by reference, so the call can fill result, whose elements are then
    // converted to int.
    automation::call(c, "ReadOutputRegisters", Variant::ref(id), first, count, Variant::ref(result), 3);
    std::vector<int> out;
    for (const Variant& v : result.elements()) out.push_back(v.toInt32());
    return out;
}

// Each test gets a fresh RTU slave, a connected component and the gateway started from it.
class GatewayEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        slave = ModbusTestSlave::rtu();
        // Registers 0 to 999 are filled. The random reads in
        // ClientsAndPollingAtOnceAllAnsweredCorrectly stay below 1000 so they read only filled
        // values.
        for (int a = 0; a < 1000; ++a) {
            slave->setHoldingRegister(a, slaveValue(std::uint16_t(a)));
            slave->setInputRegister(a, std::uint16_t(slaveValue(std::uint16_t(a)) ^ 0xFFFF));
        }
        // Coils 0, 3, 6, 9, 12 and 15 are on, and the rest are off.
        for (int a = 0; a < 16; ++a) slave->setCoil(a, a % 3 == 0);
        component = serialComponent(*slave);
        // An ASSERT failure here ends the test before gatewayOf runs, so no test body runs without
        // a connected line.
        ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
        started = gatewayOf(component);
    }

    // Members are destroyed in reverse order, so started goes first, then component, then slave.
    std::unique_ptr<ModbusTestSlave> slave;
    Variant component;
    Started started;
};

}  // namespace

TEST_F(GatewayEndToEnd, MbpollReadsAndWritesThroughTheGateway) {
    // -t 4 reads holding registers, and with -0 the addresses are 400 to 404.
    CommandResult r = runCommand(mbpoll(started.port, "-a 1 -r 400 -c 5 -t 4 127.0.0.1"));
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<int, long> expected;
    for (int a = 400; a < 405; ++a) expected[a] = slaveValue(std::uint16_t(a));
    EXPECT_EQ(mbpollValues(r.output), expected) << r.output;

    r = runCommand(mbpoll(started.port, "-a 1 -r 100 -c 3 -t 3 127.0.0.1"));
    ASSERT_EQ(r.status, 0) << r.output;
    expected.clear();
    // Input registers hold the complement of slaveValue, so the expected values are complemented
    // too.
    for (int a = 100; a < 103; ++a) expected[a] = slaveValue(std::uint16_t(a)) ^ 0xFFFF;
    EXPECT_EQ(mbpollValues(r.output), expected) << r.output;

    r = runCommand(mbpoll(started.port, "-a 1 -r 0 -c 8 -t 0 127.0.0.1"));
    ASSERT_EQ(r.status, 0) << r.output;
    expected.clear();
    // -t 0 reads coils, so only 0, 3 and 6 are expected as 1 among 0 to 7.
    for (int a = 0; a < 8; ++a) expected[a] = a % 3 == 0;
    EXPECT_EQ(mbpollValues(r.output), expected) << r.output;

    // The value after the host makes mbpoll write register 410 instead of reading it.
    r = runCommand(mbpoll(started.port, "-a 1 -r 410 -t 4 127.0.0.1 4321"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slave->holdingRegister(410), 4321);

    // The slave's exception comes back through the gateway as it is.
    r = runCommand(mbpoll(started.port, "-a 1 -r 20000 -c 2 -t 4 127.0.0.1"));
    // Only the text is checked, not the exit status.
    EXPECT_NE(r.output.find("Illegal data address"), std::string::npos) << r.output;
}

TEST_F(GatewayEndToEnd, ClientsAndPollingAtOnceAllAnsweredCorrectly) {
    constexpr int kClients = 4, kReads = 40, kMbpollRuns = 4, kPolls = 30;
    // There is one slot per client thread plus a last slot, kClients, for the mbpoll thread. Each
    // thread writes only its own slot, so no lock is needed, and an empty slot means success.
    std::vector<std::string> failures(kClients + 1);
    std::vector<std::jthread> threads;
    for (int k = 0; k < kClients; ++k) {
        threads.emplace_back([&, k] {
            ModbusClient c(started.port, 1, slaveValueFor);
            if (!c.connected()) {
                failures[std::size_t(k)] = "no connection";
                return;
            }
            // Seeding with k gives each client a distinct sequence that repeats on every run.
            std::mt19937 rng{static_cast<std::uint32_t>(k)};
            for (int i = 0; i < kReads; ++i) {
                // count is 1 to 125 and addr is 0 to 874, so the last register read is at most 874
                // + 124 = 998.
                int count = 1 + int(rng() % 125);
                std::uint16_t addr = std::uint16_t(rng() % (1000 - 125));
                std::string e = c.readAndCheck(1, addr, count);
                if (!e.empty()) {
                    failures[std::size_t(k)] = e;
                    return;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kMbpollRuns; ++i) {
            // The runs read 500-509, 510-519, 520-529 and 530-539.
            int first = 500 + 10 * i;
            CommandResult r = runCommand(
                mbpoll(started.port, "-a 1 -r " + std::to_string(first) + " -c 10 -t 4 127.0.0.1"));
            std::map<int, long> expected;
            for (int a = first; a < first + 10; ++a) expected[a] = slaveValue(std::uint16_t(a));
            if (r.status != 0 || mbpollValues(r.output) != expected) {
                failures[kClients] = "mbpoll: " + r.output;
                return;
            }
        }
    });
    // The window's polling on the same line meanwhile.
    for (int i = 0; i < kPolls; ++i) {
        std::vector<int> got = componentRead(component, 400, 17);
        ASSERT_EQ(got.size(), 17u);
        for (int j = 0; j < 17; ++j) ASSERT_EQ(got[std::size_t(j)], slaveValue(std::uint16_t(400 + j))) << i;
    }
    for (auto& t : threads) t.join();
    // The index streams the slot number, so a failure names its thread.
    for (int k = 0; k <= kClients; ++k) EXPECT_EQ(failures[std::size_t(k)], "") << k;
}

TEST_F(GatewayEndToEnd, HostileClientsWhileAnotherIsServed) {
    std::jthread hostile([&](std::stop_token stop) {
        std::mt19937 rng(99);
        // These are MBAP headers with a bad protocol or length; GatewayFrameTest shows such
        // headers are judged Bad from their first six bytes.
        const Bytes lies[] = {
            {0, 1, 0, 5, 0, 6, 1, 3, 1, 0x90, 0, 1},  // protocol 5
            {0, 1, 0, 0, 0xFF, 0xFF, 1, 3},           // length 65535
            {0, 1, 0, 0, 0, 1, 1},                    // length 1
            {0, 1, 0, 0, 0, 0xFF, 1, 3},              // length 255
        };
        // The loop runs up to 2000 connections, or stops when request_stop is called after the
        // good client's 60 reads.
        for (int i = 0; !stop.stop_requested() && i < 2000; ++i) {
            RawClient c(started.port);
            // Even iterations send the lies in turn, i / 2 % 4, and odd ones send 1 to 300 random
            // bytes.
            if (i % 2 == 0) {
                c.send(lies[std::size_t(i / 2) % 4]);
            } else {
                Bytes junk(1 + rng() % 300);
                for (auto& b : junk) b = std::uint8_t(rng());
                c.send(junk);
            }
            c.closedByPeer(50);
        }
    });
    ModbusClient good(started.port, 1, slaveValueFor);
    ASSERT_TRUE(good.connected());
    // Addresses run from 0 to 413 in steps of 7, with counts from 1 to 60. Every read must pass
    // while the hostile thread keeps connecting.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(good.readAndCheck(1, std::uint16_t(i * 7), 1 + i % 60), "") << i;
    hostile.request_stop();
    hostile.join();
    // A final mbpoll run checks the gateway still serves after the hostile traffic ends.
    CommandResult r = runCommand(mbpoll(started.port, "-a 1 -r 400 -c 2 -t 4 127.0.0.1"));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(GatewayEndToEnd, PathUnavailableAfterCloseConnectionAndBackAfterConnect) {
    RawClient client(started.port);
    auto reply = client.ask(1, 1, readRequest(400, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu,
              (Bytes{0x03, 2, std::uint8_t(slaveValue(400) >> 8), std::uint8_t(slaveValue(400))}));

    // The gateway stays up after the line closes, but it answers each request itself with the
    // transaction id echoed.
    automation::call(component, "CloseConnection");
    reply = client.ask(2, 1, readRequest(400, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 2);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    ModbusClient mb(started.port, 1, slaveValueFor);
    std::uint16_t regs[1];
    // libmodbus reports the gateway exception as -1 with errno set to EMBXGPATH.
    EXPECT_EQ(modbus_read_registers(mb.ctx(), 400, 1, regs), -1);
    EXPECT_EQ(errno, EMBXGPATH);
    CommandResult r = runCommand(mbpoll(started.port, "-a 1 -r 400 -c 1 -t 4 127.0.0.1"));
    EXPECT_NE(r.status, 0) << r.output;

    // The same instance connected again: the same gateway serves again.
    ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
    reply = client.ask(3, 1, readRequest(401, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu,
              (Bytes{0x03, 2, std::uint8_t(slaveValue(401) >> 8), std::uint8_t(slaveValue(401))}));
}

TEST_F(GatewayEndToEnd, PathUnavailableOnceTheComponentIsReleased) {
    RawClient client(started.port);
    ASSERT_TRUE(client.ask(1, 1, readRequest(400, 1)));
    int before = slave->requests();
    // The request count taken before the release shows that the later requests never reach the
    // slave.
    component = Variant();  // its last reference: the link closes
    for (std::uint16_t t = 2; t < 6; ++t) {
        auto reply = client.ask(t, 1, readRequest(400, 1));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tid, t);
        EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    }
    EXPECT_EQ(slave->requests(), before);
    // A new instance can take the pseudo-terminal while the old gateway lives on.
    Variant next = serialComponent(*slave);
    EXPECT_TRUE(automation::get(next, "connect").equalsTrue());
    EXPECT_EQ(componentRead(next, 400, 1).at(0), slaveValue(400));
}

TEST_F(GatewayEndToEnd, SilentSlaveGivesTargetFailedToRespond) {
    // This replaces the fixture's component and gateway with ones using a timeout of 100 and 2
    // retries.
    component = serialComponent(*slave, 100, 2);
    ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
    started = gatewayOf(component);
    RawClient client(started.port);
    // A unit that has answered on the line keeps its retries.
    ASSERT_TRUE(client.ask(0x0B0A, 1, readRequest(400, 2), 5000));
    slave->setFault(Fault::Silent);
    int before = slave->requests();
    auto reply = client.ask(0x0B0B, 1, readRequest(400, 2), 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x0B0B);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayTargetNoResponse));
    // Three requests reach the slave: the first try plus two retries.
    EXPECT_EQ(slave->requests() - before, 3) << "the request and its two retries";
    // Known dead now: one attempt.
    before = slave->requests();
    reply = client.ask(0x0B0C, 1, readRequest(400, 2), 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayTargetNoResponse));
    // After the unit fails, the next request reaches the slave once, with no retries.
    EXPECT_EQ(slave->requests() - before, 1);
    // A unit nobody answers to.
    reply = client.ask(0x0B0D, 7, readRequest(400, 2), 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->unit, 7);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayTargetNoResponse));
    // Back.
    slave->clearFault();
    // Once the slave answers again, unit 1 is served despite having been marked silent.
    reply = client.ask(0x0B0E, 1, readRequest(400, 1), 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu,
              (Bytes{0x03, 2, std::uint8_t(slaveValue(400) >> 8), std::uint8_t(slaveValue(400))}));
}

TEST_F(GatewayEndToEnd, UnitZeroBroadcastsWritesAndRefusesReads) {
    RawClient client(started.port);
    // The frame is function 6, register 0x01A4 (420), value 0x0309 (777).
    Bytes single{0x06, 0x01, 0xA4, 0x03, 0x09};  // register 420 = 777
    auto reply = client.ask(0x0100, 0, single);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->unit, 0);
    // The slave does not answer broadcasts, so this echo comes from the gateway itself.
    EXPECT_EQ(reply->pdu, single);
    // Function 16 writes two registers from 0x01A5 (421), with byte count 4 and values 0x1234 and
    // 0xABCD.
    Bytes multiple{0x10, 0x01, 0xA5, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD};  // 421, 422
    reply = client.ask(0x0101, 0, multiple);
    ASSERT_TRUE(reply);
    // The echo of a multiple write is only its first five bytes: function, address and quantity.
    EXPECT_EQ(reply->pdu, (Bytes{0x10, 0x01, 0xA5, 0x00, 0x02}));
    // The slave acts on broadcasts without answering; a read afterwards sees them.
    EXPECT_EQ(componentRead(component, 420, 3), (std::vector<int>{777, 0x1234, 0xABCD}));
    // A read sent to unit 0 cannot have an answer, so the gateway refuses it without sending it.
    reply = client.ask(0x0102, 0, readRequest(420, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    // mbpoll's broadcast write.
    CommandResult r = runCommand(mbpoll(started.port, "-a 0 -r 430 -t 4 127.0.0.1 4242"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(componentRead(component, 430, 1).at(0), 4242);
}

TEST_F(GatewayEndToEnd, ClientLeavingMidTransactionDisturbsNoOne) {
    slave->setDelay(200);
    slave->setFault(Fault::Slow, 1);
    const int before = slave->requests();
    auto leaving = std::make_unique<RawClient>(started.port);
    // The leaving client sends its request without waiting for the reply.
    ASSERT_TRUE(leaving->send(frame(0x1111, 1, readRequest(400, 10))));
    RawClient staying(started.port);
    // The leaver's request is with the slave, the stayer connected, before the stayer asks.
    ASSERT_TRUE(waitUntil([&] { return slave->requests() > before && started.state().clients == 2; }));
    ASSERT_TRUE(staying.send(frame(0x2222, 1, readRequest(600, 3))));
    // The leaving client disconnects while its transaction is still on the line.
    leaving.reset();
    auto reply = staying.readFrame(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x2222);
    // The byte count is 6 for three registers, each followed by its value high byte first.
    Bytes expected{0x03, 6};
    for (std::uint16_t a = 600; a < 603; ++a) {
        expected.push_back(std::uint8_t(slaveValue(a) >> 8));
        expected.push_back(std::uint8_t(slaveValue(a)));
    }
    EXPECT_EQ(reply->pdu, expected);
    // No second frame arrives, so the leaver's reply was not delivered to the staying client.
    EXPECT_FALSE(staying.readFrame(300));
    // A newcomer, likely on the leaver's descriptor, gets its own answers only.
    RawClient newcomer(started.port);
    reply = newcomer.ask(0x3333, 1, readRequest(700, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x3333);
    EXPECT_EQ(reply->pdu,
              (Bytes{0x03, 2, std::uint8_t(slaveValue(700) >> 8), std::uint8_t(slaveValue(700))}));
}

// "Start" again with the gateway ticked: a fresh instance, then a fresh gateway stored
// over the old one, which must let go of the port before the new one binds it.
TEST_F(GatewayEndToEnd, RepeatedStartRebindsTheSamePortAtOnce) {
    std::uint16_t port = started.port;
    // From here on, only link and server hold the instance and gateway, so reassigning them
    // releases the previous ones.
    Variant link = component;
    Variant server = started.gateway;
    component = Variant();
    started.gateway = Variant();
    for (int round = 0; round < 4; ++round) {
        // This client is connected to the previous round's gateway, whose release is checked
        // below.
        RawClient old(port);
        ASSERT_TRUE(old.connected());
        link = serialComponent(*slave);  // the previous instance is released unclosed
        ASSERT_TRUE(automation::get(link, "connect").equalsTrue()) << round;
        Variant fresh = automation::get(link, "CreateTCPServer");
        server = fresh;  // the previous gateway is released here
        fresh = Variant();
        // A wait of 0 expects the old client's connection to be closed already when the assignment
        // returns.
        EXPECT_TRUE(old.closedByPeer(0)) << round;
        automation::put(server, "ServerAddress", "127.0.0.1");
        automation::put(server, "ServerPort", std::to_string(port));
        ASSERT_NO_THROW(automation::call(server, "StartServer")) << round;
        // mbpoll on the same port shows the new gateway bound it and serves reads.
        CommandResult r = runCommand(mbpoll(port, "-a 1 -r 400 -c 3 -t 4 127.0.0.1"));
        std::map<int, long> expected;
        for (int a = 400; a < 403; ++a) expected[a] = slaveValue(std::uint16_t(a));
        EXPECT_EQ(mbpollValues(r.output), expected) << round << r.output;
    }
}
