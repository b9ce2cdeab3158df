// The station's replies and the slave's faults in the process: requests framed by hand, replies taken
// as the bytes that would go on the line.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <chrono>

#include "UnitFixtures.h"
#include "sim/Replies.h"
#include "sim/Slave.h"
#include "wire/Frame.h"
#include "wire/ModbusContext.h"

using krvsim::Bytes;
using krvsim::Fault;
using krvsim::Station;
using namespace std::chrono_literals;

namespace {

using simtest::fault;
using simtest::frozen;
using simtest::rtu;
using simtest::tcp;

// An RTU context that frames only: it never opens its device.
wire::ModbusContext rtuContext(int slave = 1) {
    // modbus_new_rtu only allocates a context and returns NULL on failure, so the slave id is set
    // only on success, and every test asserts the context before using it.
    wire::ModbusContext ctx(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
    if (ctx) modbus_set_slave(ctx.get(), slave);
    return ctx;
}

// Nothing ever connects to this context: port 0 on loopback serves only to give exception() TCP
// framing with an MBAP header.
wire::ModbusContext tcpContext() {
    return wire::ModbusContext(modbus_new_tcp("127.0.0.1", 0));
}

// The read of two holding registers from 400 gives a byte count of 4, then 12 and 0, which are the
// frozen station's values. A function 6 write inside the writable limits is answered with the
// request echoed byte for byte, CRC included, and it changes the station's value.
TEST(Replies, TheStationAnswersReadsAndTheLimitWrites) {
    Station station(frozen());
    krvsim::Replies replies(station);
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    Bytes req = rtu(1, {3, 0x01, 0x90, 0, 2});  // holding registers 400 and 401
    EXPECT_EQ(replies.answer(ctx.get(), req.data(), static_cast<int>(req.size())),
              rtu(1, {3, 4, 0, 12, 0, 0}));
    req = rtu(1, {6, 0x01, 0x94, 0, 61});  // 404 = 61, a limit
    EXPECT_EQ(replies.answer(ctx.get(), req.data(), static_cast<int>(req.size())), req);
    EXPECT_EQ(station.value(Station::Table::Holding, 404), 61);
}

TEST(Replies, WritesOutsideTheLimitsAndCoilWritesAreRefused) {
    Station station(frozen());
    krvsim::Replies replies(station);
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    // Each case pairs a request PDU with the exception PDU it must draw: the function code with
    // its high bit set, then code 2 for register writes that touch anything outside 404 to 407 and
    // code 1 for coil writes.
    const struct {
        const char* what;
        Bytes pdu, reply;
    } cases[] = {
        {"register 400", {6, 0x01, 0x90, 0, 1}, {0x86, 2}},
        {"403 to 404", {16, 0x01, 0x93, 0, 2, 4, 0, 1, 0, 61}, {0x90, 2}},
        {"a coil", {5, 0, 1, 0xFF, 0}, {0x85, 1}},
        {"coils", {15, 0, 0, 0, 8, 1, 0xFF}, {0x8F, 1}},
        {"a masked 400", {22, 0x01, 0x90, 0xFF, 0xFF, 0, 0}, {0x96, 2}},
    };
    for (const auto& c : cases) {
        const Bytes req = rtu(1, c.pdu);
        EXPECT_EQ(replies.answer(ctx.get(), req.data(), static_cast<int>(req.size())), rtu(1, c.reply))
            << c.what;
    }
    // A refused write changes nothing. Register 404 keeps 60 even though the multiple write
    // carried 61 for it, because that write also covered 403.
    EXPECT_EQ(station.value(Station::Table::Holding, 400), 12);
    EXPECT_EQ(station.value(Station::Table::Holding, 404), 60);
}

// exception() builds its reply from the request's header and the given code, so a code such as 200
// still goes out. Over TCP, transaction 0x4321 and unit 1 come back in the MBAP header.
TEST(Replies, AnyExceptionCodeUpTo255) {
    Station station(frozen());
    krvsim::Replies replies(station);
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    const Bytes req = rtu(1, {3, 0x01, 0x90, 0, 1});
    EXPECT_EQ(replies.exception(ctx.get(), req.data(), 4), rtu(1, {0x83, 4}));
    EXPECT_EQ(replies.exception(ctx.get(), req.data(), 200), rtu(1, {0x83, 200}));  // no code of libmodbus
    auto overTcp = tcpContext();
    ASSERT_TRUE(overTcp);
    const Bytes tcpReq = tcp(0x4321, 1, {3, 0x01, 0x90, 0, 1});
    EXPECT_EQ(replies.exception(overTcp.get(), tcpReq.data(), 255), tcp(0x4321, 1, {0x83, 255}));
}

// Each case builds a fresh station and slave, so no fault's effect carries into the next case.
// handle returns only what goes out at once, and late() stays empty for every case, Slow with 0 ms
// included.
TEST(Slave, EachFaultAnswersAsConfigured) {
    const Bytes req = rtu(1, {4, 0, 103, 0, 1});  // pH
    const Bytes normal = rtu(1, {4, 2, 0, 72});
    const auto t0 = krvsim::Clock::now();
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    const struct {
        Fault fault;
        Bytes now;  // what goes out at once
    } cases[] = {
        {fault(Fault::Kind::None), normal},
        {fault(Fault::Kind::Silent), {}},
        {fault(Fault::Kind::Exception, 6), rtu(1, {0x84, 6})},
        {fault(Fault::Kind::Short), rtu(1, {4, 0})},
        {fault(Fault::Kind::Slow, 0), normal},  // no delay at all
    };
    for (const auto& c : cases) {
        Station station(frozen());
        krvsim::Slave slave(station, c.fault, false);
        EXPECT_EQ(slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 0, t0), c.now)
            << krvsim::faultText(c.fault);
        EXPECT_EQ(slave.late().size(), 0u);
    }
    // For BadCrc only the length and the failing checksum are asserted, not which bytes differ
    // from the normal reply.
    Station station(frozen());
    krvsim::Slave slave(station, fault(Fault::Kind::BadCrc), false);
    const Bytes damaged = slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 0, t0);
    ASSERT_EQ(damaged.size(), normal.size());
    EXPECT_FALSE(wire::frame::rtuChecksumHolds(damaged.data(), damaged.size()));
}

// A Slow reply leaves handle with nothing and waits in late() with due time t0 + 250 ms and the
// client id that was passed to handle, here 7. takeDue at 249 ms yields nothing, and at 250 ms it
// yields that one reply.
TEST(Slave, ASlowReplyWaitsExactlyItsDelayAndAFloodLosesReplies) {
    Station station(frozen());
    krvsim::Slave slave(station, fault(Fault::Kind::Slow, 250), false);
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    const Bytes req = rtu(1, {4, 0, 103, 0, 1});
    const auto t0 = krvsim::Clock::now();
    EXPECT_TRUE(slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 7, t0).empty());
    ASSERT_EQ(slave.late().nextDue(), t0 + 250ms);
    EXPECT_TRUE(slave.late().takeDue(t0 + 249ms).empty());
    const auto due = slave.late().takeDue(t0 + 250ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].client, 7u);
    EXPECT_EQ(due[0].bytes, rtu(1, {4, 2, 0, 72}));

    // late() was emptied by takeDue. 1024 more delayed replies fill it to 1024, and the 1025th is
    // dropped, neither queued nor sent.
    for (int i = 0; i < 1024; ++i) slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 1, t0);
    EXPECT_EQ(slave.late().size(), 1024u);
    EXPECT_TRUE(slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 2, t0).empty());
    EXPECT_EQ(slave.late().size(), 1024u);  // that one is lost
}

// Unit 0 is the RTU broadcast address. The write to 405 takes effect, yet handle returns no bytes,
// even with BadCrc configured.
TEST(Slave, ABroadcastWriteIsCarriedOutUnanswered) {
    Station station(frozen());
    krvsim::Slave slave(station, fault(Fault::Kind::BadCrc), false);
    auto ctx = rtuContext();
    ASSERT_TRUE(ctx);
    const Bytes req = rtu(0, {6, 0x01, 0x95, 0, 95});  // 405 = 95
    EXPECT_TRUE(
        slave.handle(ctx.get(), req.data(), static_cast<int>(req.size()), 0, krvsim::Clock::now()).empty());
    EXPECT_EQ(station.value(Station::Table::Holding, 405), 95);
}

}  // namespace
