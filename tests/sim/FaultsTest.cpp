// What each fault does to a reply, byte by byte, and the queue of late replies, on a clock the test
// gives.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "UnitFixtures.h"
#include "sim/Faults.h"
#include "wire/Frame.h"

using krvsim::Bytes;
using krvsim::Fault;
using krvsim::LateReplies;
using namespace std::chrono_literals;

namespace {

using simtest::fault;
using simtest::rtu;
using simtest::tcp;

// On RTU (last argument false) BadCrc inverts the last byte, a CRC byte, so length and all other
// bytes stay but the checksum fails; over TCP it inverts the first byte instead, 0x12 of
// transaction 0x1234 becoming 0x12 ^ 0xFF = 0xED.
TEST(Faults, BadCrcDamagesTheCrcOnRtuAndTheTransactionOnTcp) {
    const Bytes reply = rtu(1, {3, 2, 0, 12});
    const Bytes damaged = krvsim::applyFault(reply, fault(Fault::Kind::BadCrc), false);
    ASSERT_EQ(damaged.size(), reply.size());
    EXPECT_FALSE(wire::frame::rtuChecksumHolds(damaged.data(), damaged.size()));
    EXPECT_EQ(Bytes(damaged.begin(), damaged.end() - 1), Bytes(reply.begin(), reply.end() - 1));
    EXPECT_EQ(damaged.back(), reply.back() ^ 0xFF);

    const Bytes overTcp = tcp(0x1234, 1, {3, 2, 0, 12});
    const Bytes tcpDamaged = krvsim::applyFault(overTcp, fault(Fault::Kind::BadCrc), true);
    ASSERT_EQ(tcpDamaged.size(), overTcp.size());
    EXPECT_EQ(tcpDamaged[0], 0x12 ^ 0xFF);
    EXPECT_EQ(Bytes(tcpDamaged.begin() + 1, tcpDamaged.end()), Bytes(overTcp.begin() + 1, overTcp.end()));

    // An empty reply stays empty under the fault.
    EXPECT_TRUE(krvsim::applyFault({}, fault(Fault::Kind::BadCrc), false).empty());  // nothing to send
}

// Short drops the last value and lowers the byte count: three registers (count 6) lose their last
// two bytes to count 4, sixteen coils lose one byte to count 1; writes and exceptions are left as
// they are.
TEST(Faults, ShortTakesTheLastValueOffAReadAndNothingElse) {
    const struct {
        const char* what;
        Bytes pdu, shortened;
    } cases[] = {
        {"three registers", {3, 6, 0, 12, 0, 0, 0, 1}, {3, 4, 0, 12, 0, 0}},
        {"one input register", {4, 2, 0, 72}, {4, 0}},
        {"sixteen coils", {1, 2, 0xA1, 0x04}, {1, 1, 0xA1}},
        {"eight inputs", {2, 1, 0x31}, {2, 0}},
        {"a write", {6, 0x01, 0x94, 0, 61}, {6, 0x01, 0x94, 0, 61}},
        {"an exception", {0x83, 2}, {0x83, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes viaRtu = krvsim::applyFault(rtu(1, c.pdu), fault(Fault::Kind::Short), false);
        EXPECT_EQ(viaRtu, rtu(1, c.shortened));  // with the CRC of what is left
        const Bytes viaTcp = krvsim::applyFault(tcp(7, 1, c.pdu), fault(Fault::Kind::Short), true);
        EXPECT_EQ(viaTcp, tcp(7, 1, c.shortened));  // with the MBAP length of what is left
    }
}

// None, Silent, Exception and Slow leave the bytes of the reply unchanged here; faultText names
// the fault in a failure message.
TEST(Faults, TheOthersSendTheReplyAsItIs) {
    const Bytes reply = rtu(1, {3, 2, 0, 12});
    for (const Fault& f : {fault(Fault::Kind::None), fault(Fault::Kind::Silent),
                           fault(Fault::Kind::Exception, 4), fault(Fault::Kind::Slow, 100)})
        EXPECT_EQ(krvsim::applyFault(reply, f, false), reply) << krvsim::faultText(f);
}

// Replies are held per client with a due time; takeDue(now) returns every reply due at or before
// now, earliest first whatever the order they were held in, and nextDue gives the earliest left or
// tests false when none is.
TEST(LateReplies, GoOutWhenDueTheEarliestFirst) {
    LateReplies late;
    const auto t0 = krvsim::Clock::now();
    ASSERT_TRUE(late.hold(1, t0 + 30ms, {0xA}));
    ASSERT_TRUE(late.hold(2, t0 + 10ms, {0xB}));
    ASSERT_TRUE(late.hold(1, t0 + 20ms, {0xC}));
    EXPECT_EQ(late.nextDue(), t0 + 10ms);
    EXPECT_TRUE(late.takeDue(t0 + 9ms).empty());
    // At t0 + 20 ms the replies due at 10 and 20 ms come out, client 2's then client 1's, and the
    // one due at 30 ms stays.
    const auto due = late.takeDue(t0 + 20ms);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].client, 2u);
    EXPECT_EQ(due[0].bytes, Bytes{0xB});
    EXPECT_EQ(due[1].client, 1u);
    EXPECT_EQ(due[1].bytes, Bytes{0xC});
    EXPECT_EQ(late.nextDue(), t0 + 30ms);
    EXPECT_EQ(late.takeDue(t0 + 30ms).size(), 1u);
    EXPECT_FALSE(late.nextDue());
}

// After 1024 held replies the next is refused with false, even though it is due earlier than all
// of them, and the queue keeps its size.
TEST(LateReplies, AFullQueueLosesTheReply) {
    LateReplies late;
    const auto t0 = krvsim::Clock::now();
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(late.hold(1, t0 + 1s, {1})) << i;
    EXPECT_FALSE(late.hold(2, t0, {2}));
    EXPECT_EQ(late.size(), 1024u);
    EXPECT_EQ(late.nextDue(), t0 + 1s);  // the lost one is nowhere
}

// forget(1) removes both of client 1's replies, so only client 2's comes due.
TEST(LateReplies, AMasterGoneLeavesNothingWaitingForIt) {
    LateReplies late;
    const auto t0 = krvsim::Clock::now();
    late.hold(1, t0 + 10ms, {1});
    late.hold(2, t0 + 20ms, {2});
    late.hold(1, t0 + 30ms, {3});
    late.forget(1);
    const auto due = late.takeDue(t0 + 1s);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].client, 2u);
}

}  // namespace
