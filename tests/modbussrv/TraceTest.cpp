// The component's trace over loopback TCP against a real libmodbus slave: the frames
// with their MBAP headers, switching the trace off and on, a reader that falls behind
// the ring, and the argument errors of its members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentRig.h"
#include "support/TraceEntries.h"

namespace {

using automation::Variant;
using Bytes = std::vector<std::uint8_t>;
using rig::errorOf;
using testsupport::Fault;
using namespace testsupport;

constexpr std::int64_t kCapacity = 32768;

Bytes mbap(std::uint16_t tid, const Bytes& unitAndPdu) {
    Bytes f{static_cast<std::uint8_t>(tid >> 8),
            static_cast<std::uint8_t>(tid),
            0,
            0,
            static_cast<std::uint8_t>(unitAndPdu.size() >> 8),
            static_cast<std::uint8_t>(unitAndPdu.size())};
    for (std::uint8_t b : unitAndPdu) f.push_back(b);
    return f;
}

bool readTwo(const Variant& c, int addr = 400) {
    Variant id(1), result;
    return automation::call(c, "ReadOutputRegisters", Variant::ref(id), addr, 2, Variant::ref(result), 3)
        .equalsTrue();
}

std::vector<int> outcomes(const std::vector<TraceItem>& items) {
    std::vector<int> out;
    for (const TraceItem& t : items) out.push_back(t.outcome);
    return out;
}

}  // namespace

TEST(Trace, TcpFramesCarryTheirMbapHeaders) {
    rig::Rig r = rig::make(rig::Kind::Tcp);
    r.slave->setHoldingRegister(400, 0x1234);
    r.slave->setHoldingRegister(401, 0xABCD);
    automation::put(r.c, "raiseerror", false);
    automation::put(r.c, "TraceEnabled", true);
    EXPECT_TRUE(readTwo(r.c));
    EXPECT_FALSE(readTwo(r.c, 20000));  // beyond the slave's table: exception 2
    const std::vector<TraceItem> got = readAllTrace(r.c);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes, mbap(1, {1, 0x03, 0x01, 0x90, 0, 2}));
    EXPECT_EQ(got[0].outcome, kRequest);
    EXPECT_EQ(got[0].direction, 0);
    EXPECT_EQ(got[1].bytes, mbap(1, {1, 0x03, 4, 0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(got[1].outcome, kAnswer);
    EXPECT_EQ(got[1].direction, 1);
    EXPECT_EQ(got[2].bytes, mbap(2, {1, 0x03, 0x4E, 0x20, 0, 2}));
    EXPECT_EQ(got[3].bytes, mbap(2, {1, 0x83, 2}));
    EXPECT_EQ(got[3].outcome, kException);
    EXPECT_EQ(got[3].detail, 2);
}

TEST(Trace, SilenceAndALostConnectionOverTcp) {
    rig::Rig r = rig::make(rig::Kind::Tcp, 200);
    automation::put(r.c, "raiseerror", false);
    automation::put(r.c, "TraceEnabled", true);
    r.slave->setFault(Fault::Silent, 1);
    EXPECT_FALSE(readTwo(r.c));
    // The slave closes the connection instead of answering: the line opens it again and
    // sends the request once more.
    r.slave->setFault(Fault::Close, 1);
    EXPECT_TRUE(readTwo(r.c));
    const std::vector<TraceItem> got = readAllTrace(r.c);
    EXPECT_EQ(outcomes(got), (std::vector<int>{kRequest, kTimeout, kRequest, kLinkLost, kRequest, kAnswer}));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1].detail, 200);
    EXPECT_TRUE(got[1].bytes.empty());
    EXPECT_TRUE(got[3].bytes.empty());
    EXPECT_EQ(got[3].direction, 1);
}

TEST(Trace, OffRecordsNothingAndOnAgainGoesOnWithTheNextNumber) {
    rig::Rig r = rig::make(rig::Kind::Tcp);
    EXPECT_FALSE(automation::get(r.c, "TraceEnabled").toBool());
    EXPECT_TRUE(readTwo(r.c));
    EXPECT_EQ(automation::get(r.c, "TraceLast").toInt64(), 0);
    EXPECT_EQ(automation::get(r.c, "TraceLast").valueKind(), Variant::Kind::Int64);
    std::int64_t missed = -1;
    EXPECT_TRUE(readTrace(r.c, 0, &missed).empty());
    EXPECT_EQ(missed, 0);

    automation::put(r.c, "TraceEnabled", true);
    EXPECT_TRUE(automation::get(r.c, "TraceEnabled").toBool());
    EXPECT_TRUE(readTwo(r.c));
    EXPECT_EQ(automation::get(r.c, "TraceLast").toInt64(), 2);

    automation::put(r.c, "TraceEnabled", false);
    EXPECT_TRUE(readTwo(r.c));
    EXPECT_EQ(automation::get(r.c, "TraceLast").toInt64(), 2);
    EXPECT_EQ(readAllTrace(r.c).size(), 2u);  // switched off, the ring is kept

    automation::put(r.c, "TraceEnabled", true);
    EXPECT_TRUE(readTwo(r.c));
    const std::vector<TraceItem> got = readAllTrace(r.c);
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(readTrace(r.c, 4).empty());
    EXPECT_TRUE(readTrace(r.c, 1000).empty());
    EXPECT_EQ(readTrace(r.c, 3).size(), 1u);
}

TEST(Trace, AReaderThatFellBehindIsToldHowManyItMissed) {
    rig::Rig r = rig::make(rig::Kind::Tcp);
    automation::put(r.c, "TraceEnabled", true);
    // Two entries a read: more than the ring holds.
    constexpr int kReads = static_cast<int>(kCapacity / 2) + 116;
    for (int i = 0; i < kReads; ++i) ASSERT_TRUE(readTwo(r.c)) << i;
    const std::int64_t last = automation::get(r.c, "TraceLast").toInt64();
    ASSERT_EQ(last, 2 * kReads);

    std::int64_t missed = -1;
    std::vector<TraceItem> first = readTrace(r.c, 0, &missed);
    EXPECT_EQ(missed, last - kCapacity);
    ASSERT_EQ(first.size(), 4096u);  // at most this many a call
    EXPECT_EQ(first.front().sequence, last - kCapacity + 1);

    // Fallen behind again, from further on: only what was overwritten since counts.
    first = readTrace(r.c, 10, &missed);
    EXPECT_EQ(missed, last - kCapacity - 10);
    EXPECT_EQ(first.front().sequence, last - kCapacity + 1);

    // The rest comes whole, oldest first, with nothing more missed.
    std::int64_t more = -1;
    const std::vector<TraceItem> rest = readAllTrace(r.c, first.back().sequence, &more);
    EXPECT_EQ(more, 0);
    ASSERT_EQ(static_cast<std::int64_t>(first.size() + rest.size()), kCapacity);
    for (std::size_t i = 0; i < rest.size(); ++i)
        ASSERT_EQ(rest[i].sequence, first.back().sequence + 1 + static_cast<std::int64_t>(i));
    EXPECT_EQ(rest.back().sequence, last);
    EXPECT_EQ(rest.back().outcome, kAnswer);
}

TEST(Trace, ArgumentErrorsOfItsMembers) {
    rig::Rig r = rig::make(rig::Kind::Tcp);
    EXPECT_EQ(errorOf([&] { automation::call(r.c, "TraceRead"); }), "Invalid number of parameters");
    EXPECT_EQ(errorOf([&] { automation::call(r.c, "TraceRead", "12"); }),
              "Could not convert variant of type (OleStr) into type (Int64)");
    EXPECT_EQ(errorOf([&] { automation::call(r.c, "TraceRead", 1.5); }),
              "Could not convert variant of type (Double) into type (Int64)");
    EXPECT_EQ(errorOf([&] { automation::call(r.c, "TraceRead", Variant()); }),
              "Could not convert variant of type (Empty) into type (Int64)");
    EXPECT_EQ(errorOf([&] { automation::call(r.c, "TraceRead", -1); }), "Sequence number -1 is below 0");
    EXPECT_EQ(errorOf([&] { automation::put(r.c, "TraceLast", 5); }),
              "Method 'TraceLast' not supported by automation object");
    // Without raiseerror a bad sequence number answers False, as the other members' failures do.
    automation::put(r.c, "raiseerror", false);
    EXPECT_EQ(automation::call(r.c, "TraceRead", -1), Variant(false));
    // Both kinds of integer are taken, by value or by reference, and `missed` is optional.
    Variant after(std::int64_t{0});
    EXPECT_EQ(automation::call(r.c, "TraceRead", Variant::ref(after)).valueKind(), Variant::Kind::Array);
    EXPECT_EQ(automation::call(r.c, "TraceRead", std::int32_t{0}).elements().size(), 0u);
}
