// The line's trace through the gateway: the real component on a pseudo-terminal with a
// real libmodbus RTU slave behind it, two Modbus TCP clients through its gateway and the
// component's own reads beside them. Every frame is there with its origin (the client's
// number by order of connection and its address and port), and a reader that keeps up
// sees every sequence number once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "GatewayTestUtil.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"
#include "support/TraceEntries.h"

using namespace gwtest;
using automation::Variant;
using testsupport::ModbusTestSlave;
using testsupport::TraceItem;

namespace {

constexpr int kComPort = 33;  // MODBUSSRV_COM33 names the pseudo-terminal
constexpr int kReads = 25;    // by each client and by the component

std::uint16_t valueAt(std::uint8_t, std::uint16_t addr) {
    return std::uint16_t(addr * 3u + 1u);
}

// Each party reads registers of its own, so that a request tells whose it is.
std::uint16_t firstAddress(int origin) {
    return std::uint16_t(100 * (origin + 1));
}

// The client's side of its connection, as the gateway sees it: "127.0.0.1:PORT".
std::string localEnd(modbus_t* ctx) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(modbus_get_socket(ctx), reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

class GatewayTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        slave = ModbusTestSlave::rtu();
        for (int a = 0; a < 1000; ++a) slave->setHoldingRegister(a, valueAt(1, std::uint16_t(a)));
        ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), slave->devicePath().c_str(), 1);
        modbussrv::registerComponent();
        component = automation::createObject("ModbusSrv.ModbusSrv.1");
        testsupport::configureSerial(component, kComPort, 1000, 0);
        ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
        automation::put(component, "TraceEnabled", true);
        started = gatewayOf(component);
    }

    std::unique_ptr<ModbusTestSlave> slave;
    Variant component;
    Started started;
};

}  // namespace

TEST_F(GatewayTrace, EveryFrameWithItsOriginAndNoGapWhileTheReaderKeepsUp) {
    // Connected one after the other, so that their numbers are known: 1, then 2.
    ModbusClient first(started.port, 1, valueAt);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(waitUntil([&] { return started.state().clients == 1; }));
    ModbusClient second(started.port, 1, valueAt);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(waitUntil([&] { return started.state().clients == 2; }));
    const std::map<int, std::string> peers = {
        {0, ""}, {1, localEnd(first.ctx())}, {2, localEnd(second.ctx())}};

    std::vector<std::string> failures(3);
    auto client = [&](ModbusClient& c, int origin) {
        for (int i = 0; i < kReads && failures[origin].empty(); ++i)
            failures[origin] = c.readAndCheck(1, std::uint16_t(firstAddress(origin) + i), 2);
    };
    std::thread one(client, std::ref(first), 1);
    std::thread two(client, std::ref(second), 2);

    // The program polls and reads the trace in turns, as the traffic window would.
    std::vector<TraceItem> seen;
    std::int64_t after = 0;
    auto readOn = [&] {
        std::int64_t missed = -1;
        for (const TraceItem& t : testsupport::readTrace(component, after, &missed)) {
            EXPECT_EQ(t.sequence, after + 1) << "a gap in the sequence";
            after = t.sequence;
            seen.push_back(t);
        }
        EXPECT_EQ(missed, 0);
    };
    for (int i = 0; i < kReads; ++i) {
        Variant id(1), result;
        automation::call(component, "ReadOutputRegisters", Variant::ref(id), firstAddress(0) + i, 2,
                         Variant::ref(result), 3);
        EXPECT_EQ(result.element(1).toInt32(), valueAt(1, std::uint16_t(firstAddress(0) + i + 1)));
        readOn();
    }
    one.join();
    two.join();
    readOn();
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(failures[2], "");

    // One transaction at a time on the line: each request is followed by its answer.
    ASSERT_EQ(seen.size(), std::size_t(2 * 3 * kReads));
    EXPECT_EQ(after, automation::get(component, "TraceLast").toInt64());
    std::map<int, int> next;  // per origin: the next address it reads
    for (std::size_t i = 0; i + 1 < seen.size(); i += 2) {
        const TraceItem& request = seen[i];
        const TraceItem& answer = seen[i + 1];
        SCOPED_TRACE(::testing::Message() << request << " / " << answer);
        ASSERT_TRUE(peers.count(request.origin));
        EXPECT_EQ(request.peer, peers.at(request.origin));
        EXPECT_EQ(answer.origin, request.origin);
        EXPECT_EQ(answer.peer, request.peer);
        EXPECT_EQ(request.outcome, testsupport::kRequest);
        EXPECT_EQ(answer.outcome, testsupport::kAnswer);
        // Each party's reads in the order it made them, none missing.
        const int o = request.origin;
        const std::uint16_t addr = std::uint16_t(firstAddress(o) + next[o]++);
        EXPECT_EQ(request.bytes, testsupport::rtuReadHolding(1, addr, 2));
        EXPECT_EQ(answer.bytes,
                  testsupport::rtuRegisters(1, {valueAt(1, addr), valueAt(1, std::uint16_t(addr + 1))}));
    }
    EXPECT_EQ(next, (std::map<int, int>{{0, kReads}, {1, kReads}, {2, kReads}}));
}

TEST_F(GatewayTrace, AClientOverIpv6ShowsItsAddressInBrackets) {
    Started v6;
    try {
        v6 = gatewayOf(component);
        automation::put(v6.gateway, "ServerAddress", "::1");
        automation::call(v6.gateway, "StartServer");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    v6.port = static_cast<std::uint16_t>(std::stoi(automation::get(v6.gateway, "ServerPort").toText()));
    wire::ModbusContext ctx(modbus_new_tcp_pi("::1", std::to_string(v6.port).c_str()));
    ASSERT_NE(ctx.get(), nullptr);
    modbus_set_slave(ctx.get(), 1);
    modbus_set_response_timeout(ctx.get(), 3, 0);
    ASSERT_TRUE(wire::connect(ctx.get()));
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(modbus_get_socket(ctx.get()), reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::uint16_t regs[2];
    ASSERT_EQ(modbus_read_registers(ctx.get(), 500, 2, regs), 2);

    const std::vector<TraceItem> got = testsupport::readAllTrace(component);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].origin, 1);
    EXPECT_EQ(got[0].peer, "[::1]:" + std::to_string(ntohs(a.sin6_port)));
    EXPECT_EQ(got[1].peer, got[0].peer);
}

// Gateway clients that have gone are counted with the earlier clients: the component's
// counters keep one row for them, however many came and went.
TEST_F(GatewayTrace, ClientsThatHaveGoneAreCountedAsEarlierClients) {
    automation::put(component, "TraceEnabled", false);  // counted all the same
    automation::call(component, "LineCounters", true);
    constexpr int kClients = 40;
    for (int i = 0; i < kClients; ++i) {
        ModbusClient client(started.port, 1, valueAt);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.readAndCheck(1, firstAddress(1), 2), "");
    }
    ModbusClient staying(started.port, 1, valueAt);
    EXPECT_EQ(staying.readAndCheck(1, firstAddress(1), 2), "");
    ASSERT_TRUE(waitUntil([&] { return started.state().clients == 1; }));
    const Variant counters = automation::call(component, "LineCounters");
    const auto& rows = counters.elements();
    // [since, the client still there, the earlier clients, the sum]
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].element(0).toInt32(), kClients + 1);
    EXPECT_EQ(rows[1].element(2).toInt64(), 1) << "its requests";
    EXPECT_EQ(rows[2].element(0).toInt32(), 2147483647) << "the earlier clients";
    EXPECT_EQ(rows[2].element(2).toInt64(), kClients);
    EXPECT_EQ(rows[2].element(3).toInt64(), kClients) << "their answers";
    EXPECT_EQ(rows[3].element(2).toInt64(), kClients + 1);
}
