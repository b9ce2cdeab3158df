// The real component, created by its ProgID, on a pseudo-terminal with a scripted RTU
// slave behind it, in real time: a slave that answers late, and functions whose reply
// length only the slave knows, both through the component's own calls and through its
// gateway.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "GatewayTestUtil.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ScriptedRtuSlave.h"

using namespace gwtest;
using automation::Variant;
using testsupport::Arrival;
using testsupport::Micros;
using testsupport::rtuFrame;
using testsupport::ScriptedRtuSlave;

namespace {

constexpr int kComPort = 32;  // MODBUSSRV_COM32 names the pseudo-terminal
constexpr Micros kMs = 1000;

// A component on the slave's line with the settings the program uses for "Start".
Variant programComponent(const ScriptedRtuSlave& slave) {
    ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), slave.devicePath().c_str(), 1);
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    testsupport::configureSerial(c, kComPort, 1000, 3);
    automation::put(c, "SilentInterval", 20);
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    return c;
}

// A controller that answers one request at a time, each register holding its address;
// `late` says which requests it answers after 1.1 s instead of 40 ms.
testsupport::Script queuedSlave(std::function<bool(const testsupport::Bytes&, int)> late) {
    return testsupport::registerSlave(
        [late](const testsupport::Bytes& req, int index) -> std::optional<Micros> {
            return late(req, index) ? 1100 * kMs : 40 * kMs;
        },
        [](unsigned addr, int) { return static_cast<std::uint16_t>(addr); });
}

std::vector<int> read(const Variant& c, const char* member, int addr, int count) {
    Variant id(1), result;
    automation::call(c, member, Variant::ref(id), addr, count, Variant::ref(result));
    std::vector<int> out;
    for (const Variant& v : result.elements()) out.push_back(v.toInt32());
    return out;
}

unsigned addressOf(const testsupport::Bytes& req) {
    return unsigned(req[2]) << 8 | req[3];
}

TEST(LateSlaveEndToEnd, ALateReplyNeverShowsInTheNextRegister) {
    // The slave answers the first read of input register 101 after 1.1 s: the line
    // retries after 1 s, and the slave, busy, answers the retry 40 ms after the late one.
    std::atomic<bool> first{true};
    ScriptedRtuSlave slave(queuedSlave([&](const testsupport::Bytes& req, int) {
        return req[1] == 4 && addressOf(req) == 101 && first.exchange(false);
    }));
    Variant c = programComponent(slave);
    EXPECT_EQ(read(c, "ReadInputRegisters", 101, 1), std::vector<int>{101});
    EXPECT_EQ(read(c, "ReadInputRegisters", 102, 1), std::vector<int>{102});
    EXPECT_EQ(read(c, "ReadInputRegisters", 103, 1), std::vector<int>{103});
    EXPECT_EQ(slave.requests(), 4);
}

TEST(LateSlaveEndToEnd, AGatewayClientNeverReceivesThePollersLateReply) {
    // Every fifth request is answered late; the poller reads 0..1, a gateway client
    // 400..401: the same shape, so only the values tell them apart.
    ScriptedRtuSlave slave(queuedSlave([](const testsupport::Bytes&, int index) { return index % 5 == 2; }));
    Variant c = programComponent(slave);
    const Started gateway = gatewayOf(c);
    const std::uint16_t port = gateway.port;

    std::vector<std::string> clientWrong;
    int clientAnswered = 0;
    std::jthread client([&] {
        ModbusClient mb(port, 1, [](std::uint8_t, std::uint16_t a) { return a; });
        modbus_set_response_timeout(mb.ctx(), 10, 0);
        for (int i = 0; i < 6; ++i) {
            std::uint16_t regs[2] = {};
            if (modbus_read_registers(mb.ctx(), 400, 2, regs) != 2)
                continue;  // a 0x0B is an error, not a value
            ++clientAnswered;
            if (regs[0] != 400 || regs[1] != 401)
                clientWrong.push_back(std::to_string(regs[0]) + "," + std::to_string(regs[1]));
        }
    });
    std::vector<std::string> pollerWrong;
    int pollerAnswered = 0;
    for (int i = 0; i < 6; ++i) {
        try {
            std::vector<int> v = read(c, "ReadOutputRegisters", 0, 2);
            ++pollerAnswered;
            if (v != std::vector<int>{0, 1})
                pollerWrong.push_back(std::to_string(v[0]) + "," + std::to_string(v[1]));
        } catch (const std::exception&) {
        }
    }
    client.join();
    EXPECT_TRUE(clientWrong.empty()) << clientWrong.front();
    EXPECT_TRUE(pollerWrong.empty()) << pollerWrong.front();
    EXPECT_GT(clientAnswered, 0);
    EXPECT_GT(pollerAnswered, 0);
}

TEST(ScriptedSlaveThroughTheGateway, DiagnosticsAndDeviceIdentificationPass) {
    const Bytes identity = {0x2B, 0x0E, 1, 1,   0,   0,   3, 0, 4,   'K', 'R', 'V',
                            '1',  1,    3, 'S', 'T', 'N', 2, 3, '1', '.', '0'};
    ScriptedRtuSlave slave([&](const testsupport::Bytes& req, int, Micros) -> std::vector<Arrival> {
        const Bytes pdu(req.begin() + 1, req.end() - 2);
        if (pdu[0] == 0x08) return {{20 * kMs, rtuFrame(req[0], pdu)}};  // diagnostics: the echo
        if (pdu[0] == 0x2B) return {{20 * kMs, rtuFrame(req[0], identity)}};
        if (pdu[0] == 0x11) return {{20 * kMs, rtuFrame(req[0], {0x11, 4, 'K', 'R', 'V', 0xFF})}};
        return {};
    });
    Variant c = programComponent(slave);
    const Started gateway = gatewayOf(c);
    const std::uint16_t port = gateway.port;

    RawClient client(port);
    struct Case {
        Bytes request, reply;
    };
    const Case cases[] = {
        {{0x08, 0x00, 0x00, 0xA5, 0x37}, {0x08, 0x00, 0x00, 0xA5, 0x37}},
        {{0x08, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {0x08, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{0x2B, 0x0E, 0x01, 0x00}, identity},
        {{0x11}, {0x11, 4, 'K', 'R', 'V', 0xFF}},
    };
    std::uint16_t tid = 1;
    for (const Case& k : cases) {
        auto reply = client.ask(tid, 1, k.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->pdu, k.reply);
        ++tid;
    }
}

TEST(ScriptedSlaveThroughTheGateway, MalformedReadsAreAnsweredAtOnceAndNothingGoesOnTheLine) {
    // The slave would answer a good read; the trace of the line records every frame sent. The
    // gateway's own answer comes without the line: no frame is sent.
    ScriptedRtuSlave slave(queuedSlave([](const testsupport::Bytes&, int) { return false; }));
    Variant c = programComponent(slave);
    automation::put(c, "TraceEnabled", true);
    const Started gateway = gatewayOf(c);
    RawClient client(gateway.port);
    const Bytes malformed[] = {
        {0x03, 0x01, 0x90},              // no quantity
        {0x03, 0x01, 0x90, 0x00},        // one byte of it
        {0x03, 0x01, 0x90, 0x00, 0x00},  // quantity 0
        {0x03, 0x01, 0x90, 0x00, 0x7E},  // quantity 126
    };
    std::uint16_t tid = 1;
    for (const Bytes& pdu : malformed) {
        auto reply = client.ask(tid, 1, pdu);
        ASSERT_TRUE(reply) << pdu.size();
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->pdu, exception(0x03, code::kIllegalDataValue)) << pdu.size();
        ++tid;
    }
    EXPECT_EQ(slave.requests(), 0);
    EXPECT_EQ(automation::get(c, "TraceLast").toInt64(), 0) << "a frame went on the line";
    // The line is there: a good read goes to the slave, as its two frames in the trace.
    auto reply = client.ask(tid, 1, readRequest(400, 125));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu.size(), 2u + 250u);
    EXPECT_EQ(slave.requests(), 1);
    EXPECT_EQ(automation::get(c, "TraceLast").toInt64(), 2);
}

}  // namespace
