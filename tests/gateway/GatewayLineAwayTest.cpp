// A line that reopens itself ("AutoReopen"), on the real component: its device, a
// pseudo-terminal reached through a link as a USB adapter is through its name, goes
// away (the slave's side closed, the link removed) and comes back at the same path,
// while a gateway serves clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "GatewayTestUtil.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Line.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"

using namespace gwtest;
using automation::Variant;
using testsupport::ModbusTestSlave;

namespace {

constexpr int kComPort = 34;  // MODBUSSRV_COM34 names the link
constexpr int kAway = 2, kOpen = 1, kClosed = 0;
constexpr int kLost = 1, kBack = 2;

// Descriptors of this process open on `path`.
int descriptorsOn(const std::string& path) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
    }
    return n;
}

class LineAway : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/krv-line-away.XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        dir = tmpl;
        link = dir + "/ttyKRV";
        ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), link.c_str(), 1);
        modbussrv::registerComponent();
        component = automation::createObject("ModbusSrv.ModbusSrv.1");
        // A time-out far longer than any wait below: an answer that comes in time is no time-out.
        testsupport::configureSerial(component, kComPort, 3000, 0);
    }
    void TearDown() override {
        gateway = Variant();
        component = Variant();
        std::filesystem::remove_all(dir);
    }

    // The device appears: a fresh slave, the link pointing at it.
    void plug(std::uint16_t value) {
        slave = ModbusTestSlave::rtu();
        slave->setHoldingRegister(7, value);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(slave->devicePath(), link);
    }
    // The device vanishes: its far side closes (the line hangs up) and its name goes.
    std::string unplug() {
        std::string path = slave->devicePath();
        slave.reset();
        std::filesystem::remove(link);
        return path;
    }

    int state() { return automation::get(component, "LineState").toInt32(); }
    std::vector<std::pair<int, std::string>> events() {
        std::vector<std::pair<int, std::string>> out;
        const Variant read = automation::get(component, "EventRead", 0);
        for (const Variant& e : read.elements())
            out.emplace_back(e.elements()[2].toInt32(), e.elements()[5].toText());
        return out;
    }
    std::uint16_t startGateway() {
        gateway = automation::get(component, "CreateTCPServer");
        automation::put(gateway, "ServerAddress", "127.0.0.1");
        automation::put(gateway, "ServerPort", "0");
        automation::call(gateway, "StartServer");
        return static_cast<std::uint16_t>(std::stoi(automation::get(gateway, "ServerPort").toText()));
    }

    std::string dir, link;
    std::unique_ptr<ModbusTestSlave> slave;
    Variant component, gateway;
};

}  // namespace

TEST_F(LineAway, VanishedDeviceIsClosedAndClientsGetPathUnavailableUntilItIsBack) {
    plug(111);
    automation::put(component, "AutoReopen", true);
    ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
    RawClient client(startGateway());
    std::uint16_t tid = 1;
    auto reply = client.ask(tid++, 1, readRequest(7, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, (Bytes{0x03, 2, 0, 111}));

    // No transaction runs: the line finds the hang-up itself and lets the device go.
    const std::string old = unplug();
    ASSERT_TRUE(waitUntil([&] { return state() == kAway; }, 3000));
    EXPECT_EQ(descriptorsOn(old), 0);

    // Every request meanwhile is answered 0x0A well within one time-out (3 s).
    for (int i = 0; i < 5; ++i) {
        reply = client.ask(tid, 1, readRequest(7, 1), 1000);
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->tid, tid++);
        EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    }
    EXPECT_EQ(errorOf([&] {
                  Variant id(1), result;
                  automation::call(component, "ReadOutputRegisters", Variant::ref(id), 7, 1,
                                   Variant::ref(result), 0);
              }),
              "Com34 (" + link + "): the device hung up");

    plug(222);
    ASSERT_TRUE(waitUntil([&] { return state() == kOpen; }, 10000));
    reply = client.ask(tid++, 1, readRequest(7, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, (Bytes{0x03, 2, 0, 222}));

    const auto seen = events();
    ASSERT_EQ(seen.size(), 3u);  // the client, then the line lost and back once each
    EXPECT_EQ(seen[1], std::make_pair(kLost, "Com34 (" + link + "): the device hung up"));
    EXPECT_EQ(seen[2], std::make_pair(kBack, "Com34 (" + link + ")"));
}

TEST_F(LineAway, DeviceLostDuringTransactionsIsOneLossAndOneReturn) {
    plug(5);
    automation::put(component, "AutoReopen", true);
    ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
    RawClient client(startGateway());
    std::uint16_t tid = 1;
    for (int round = 0; round < 3; ++round) {
        unplug();
        // Requests race the line's own look: whichever finds the hang-up, it is one loss.
        for (int i = 0; i < 20; ++i) {
            auto reply = client.ask(tid++, 1, readRequest(7, 1), 1000);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable)) << round << " " << i;
        }
        plug(std::uint16_t(round));
        ASSERT_TRUE(waitUntil([&] { return state() == kOpen; }, 10000));
        auto reply = client.ask(tid++, 1, readRequest(7, 1));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->pdu, (Bytes{0x03, 2, 0, std::uint8_t(round)}));
    }
    std::vector<int> kinds;
    for (const auto& [kind, text] : events())
        if (kind == kLost || kind == kBack) kinds.push_back(kind);
    EXPECT_EQ(kinds, (std::vector<int>{kLost, kBack, kLost, kBack, kLost, kBack}));
}

TEST_F(LineAway, DeviceMissingAtConnectIsWaitedFor) {
    automation::put(component, "AutoReopen", true);
    EXPECT_EQ(errorOf([&] { automation::get(component, "connect"); }),
              "Com34 (" + link + ") could not open: No such file or directory");
    EXPECT_EQ(state(), kAway);
    plug(77);
    ASSERT_TRUE(waitUntil([&] { return state() == kOpen; }, 10000));
    Variant id(1), result;
    automation::call(component, "ReadOutputRegisters", Variant::ref(id), 7, 1, Variant::ref(result), 0);
    EXPECT_EQ(result.elements().at(0).toInt32(), 77);
    const auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, kLost);
    EXPECT_EQ(seen[1].first, kBack);
}

TEST_F(LineAway, WithoutAutoReopenAMissingDeviceStaysClosed) {
    EXPECT_EQ(errorOf([&] { automation::get(component, "connect"); }),
              "Com34 (" + link + ") could not open: No such file or directory");
    EXPECT_EQ(state(), kClosed);
    plug(1);
    // Twice the first pause of a line that reopens itself: nothing opens this one.
    std::this_thread::sleep_for(2 * modbussrv::Line::kFirstRetry);
    EXPECT_EQ(state(), kClosed);
    EXPECT_TRUE(events().empty());
}

TEST_F(LineAway, OnlyAMissingDeviceIsWaitedFor) {
    automation::put(component, "AutoReopen", true);
    std::filesystem::create_directory(link);  // there, and no device
    EXPECT_EQ(errorOf([&] { automation::get(component, "connect"); }),
              "Com34 (" + link + ") could not open: Is a directory");
    EXPECT_EQ(state(), kClosed);
    EXPECT_TRUE(events().empty());
}
