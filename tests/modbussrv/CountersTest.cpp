// The line's counters on their own: each outcome and drop reason in its counter, clients
// that have gone merged into the earlier clients, a bounded table however many clients
// come and go (or stay), and the median of the answer times.
#include <gtest/gtest.h>

#include <algorithm>

#include "modbussrv/Counters.h"

namespace {

using modbussrv::Counters;
using modbussrv::DropReason;
using modbussrv::TraceOrigin;
using modbussrv::TraceOutcome;

const Counters::Row* rowOf(const std::vector<Counters::Row>& rows, std::int32_t origin) {
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const Counters::Row& r) { return r.origin.client == origin; });
    return found == rows.end() ? nullptr : &*found;
}

TEST(LineCounters, EachOutcomeAndReasonInItsCounter) {
    Counters counters;
    const TraceOrigin program{};
    const TraceOrigin explorer{TraceOrigin::kExplorer, {}};
    counters.count(program, TraceOutcome::Request, 0);
    counters.count(program, TraceOutcome::Answer, 0);
    counters.count(program, TraceOutcome::Request, 0);
    counters.count(program, TraceOutcome::Exception, 2);
    counters.count(program, TraceOutcome::Request, 0);
    counters.count(program, TraceOutcome::Exception, 0x42);  // a code without a name of its own
    counters.count(program, TraceOutcome::Timeout, 1000);
    counters.count(program, TraceOutcome::CrcError, 0);
    counters.count(program, TraceOutcome::WrongShape, 0);
    counters.count(program, TraceOutcome::LinkLost, 0);
    for (DropReason r : {DropReason::Late, DropReason::Repeat, DropReason::Echo, DropReason::OtherUnit,
                         DropReason::OtherMaster, DropReason::Noise, DropReason::Stale})
        counters.count(program, TraceOutcome::Dropped, static_cast<std::int32_t>(r));
    counters.count(explorer, TraceOutcome::Request, 0);

    std::vector<Counters::Row> rows;
    counters.read(rows, false);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].origin.client, 0) << "the program first";
    EXPECT_EQ(rows[1].origin.client, TraceOrigin::kExplorer);
    EXPECT_EQ(rows[2].origin.client, Counters::kAllOrigins);
    const modbussrv::OriginCounts& c = rows[0].counts;
    EXPECT_EQ(c.requests, 3);
    EXPECT_EQ(c.answers, 1);
    EXPECT_EQ(c.exceptions[2], 1);
    EXPECT_EQ(c.exceptions[0], 1);
    EXPECT_EQ(c.timeouts, 1);
    EXPECT_EQ(c.crcErrors, 1);
    EXPECT_EQ(c.wrongShapes, 1);
    EXPECT_EQ(c.linkLost, 1);
    EXPECT_EQ(c.late, 1);
    EXPECT_EQ(c.repeats, 1);
    EXPECT_EQ(c.echoes, 1);
    EXPECT_EQ(c.others, 4);
    EXPECT_EQ(c.timed, 3);
    EXPECT_EQ(rows[2].counts.requests, 4);
}

// Any number of short-lived clients: their counts stay, in one row, and the table keeps
// its size; clients that never say they have gone give their places to newer ones.
TEST(LineCounters, ClientsThatHaveGoneAreMergedAndTheTableStaysBounded) {
    Counters counters;
    for (std::int32_t client = 1; client <= 10000; ++client) {
        const TraceOrigin origin{client, {}};
        counters.count(origin, TraceOutcome::Request, 0);
        counters.count(origin, client % 2 ? TraceOutcome::Answer : TraceOutcome::Timeout, 1000);
        counters.clientGone(client);
    }
    std::vector<Counters::Row> rows;
    counters.read(rows, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].origin.client, Counters::kEarlierClients);
    EXPECT_EQ(rows[0].counts.requests, 10000);
    EXPECT_EQ(rows[0].counts.answers, 5000);
    EXPECT_EQ(rows[0].counts.timeouts, 5000);

    // Live clients beyond the table's places: the one unseen longest is merged.
    for (std::int32_t client = 20001; client <= 20000 + 3 * static_cast<std::int32_t>(Counters::kSlots);
         ++client)
        counters.count({client, {}}, TraceOutcome::Request, 0);
    counters.read(rows, false);
    EXPECT_EQ(rows.size(), Counters::kSlots + 2);
    EXPECT_EQ(rowOf(rows, Counters::kEarlierClients)->counts.requests, 10000 + 2 * Counters::kSlots);
    EXPECT_EQ(rowOf(rows, Counters::kAllOrigins)->counts.requests, 10000 + 3 * Counters::kSlots);
    EXPECT_EQ(rowOf(rows, 20001), nullptr);
    EXPECT_NE(rowOf(rows, 20000 + 3 * static_cast<std::int32_t>(Counters::kSlots)), nullptr);

    // Reset: nothing is left but the empty sum.
    counters.read(rows, true);
    counters.read(rows, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].counts.empty());
}

TEST(LineCounters, MedianToAQuarterOctaveWithinTheLeastAndTheMost) {
    modbussrv::OriginCounts c;
    for (std::int64_t t : {9000, 10000, 11000, 50000, 400000}) c.addTime(t);
    EXPECT_EQ(c.leastMicros, 9000);
    EXPECT_EQ(c.mostMicros, 400000);
    EXPECT_NEAR(static_cast<double>(c.medianMicros()), 11000.0, 11000 * 0.125);
    modbussrv::OriginCounts one;
    one.addTime(12345);
    EXPECT_EQ(one.medianMicros(), 12345);
}

}  // namespace
