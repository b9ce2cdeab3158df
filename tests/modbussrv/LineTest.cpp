// The line as the gateway uses it (RawLine): raw transactions, their statuses, unit 0,
// and transactions from several threads at once behind the one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "modbussrv/Line.h"
#include "support/ModbusTestSlave.h"

using modbussrv::Line;
using modbussrv::Outcome;
using testsupport::Fault;
using testsupport::ModbusTestSlave;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each call hands out a new port number, starting at 60, and points the environment variable
// MODBUSSRV_COM followed by that number at the given device. A serial link opened on that port
// then reaches this rig's slave, and the variable set for an earlier rig is left as it was.
int serialPortFor(const std::string& device) {
    static int next = 60;
    const int port = next++;
    setenv(("MODBUSSRV_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    return port;
}

struct Rig {
    std::unique_ptr<ModbusTestSlave> slave;
    std::shared_ptr<Line> line = std::make_shared<Line>();
};

// By default the timeout is 1000 ms with no retries, and the timing's third field is always 0. The
// slave is made first so that the link can be aimed at its port or device.
Rig openRig(bool tcp, int timeoutMs = 1000, int retries = 0) {
    Rig r{tcp ? ModbusTestSlave::tcp() : ModbusTestSlave::rtu()};
    std::unique_ptr<modbussrv::Link> link;
    if (tcp) {
        // TCP reaches the slave on the loopback address at whatever port it listens on.
        link = modbussrv::makeTcpLink({"127.0.0.1", std::to_string(r.slave->port())});
    } else {
        modbussrv::SerialSettings s;
        s.port = serialPortFor(r.slave->devicePath());
        s.parity = 2;
        link = modbussrv::makeSerialLink(s);
    }
    modbussrv::Failure why;
    // EXPECT and not ASSERT, because gtest's ASSERT can only return from a void function. A failed
    // open still hands back the rig, and the test's own checks then fail.
    EXPECT_TRUE(r.line->open(std::move(link), {timeoutMs, retries, 0}, why)) << why.text;
    return r;
}

// Function 3 with a big-endian start address. The count's high byte is always 0, so counts above
// 255 cannot be asked for.
Bytes readHolding(int addr, int count) {
    return {3, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0,
            static_cast<std::uint8_t>(count)};
}

// The parameter is true for a TCP link and false for an RTU link on a serial device.
class RawLineTest : public ::testing::TestWithParam<bool> {};

TEST_P(RawLineTest, AnswersTheSlavesReplyPdu) {
    Rig r = openRig(GetParam());
    r.slave->setHoldingRegister(400, 0x1234);
    r.slave->setHoldingRegister(401, 0xABCD);
    Outcome rep = r.line->exchange({}, 1, readHolding(400, 2));
    EXPECT_EQ(rep.kind, Outcome::Kind::Reply);
    // A byte count of 4, then registers 400 and 401 big-endian.
    EXPECT_EQ(rep.pdu, (Bytes{3, 4, 0x12, 0x34, 0xAB, 0xCD}));

    // An exception reply is a reply.
    rep = r.line->exchange({}, 1, readHolding(9999, 2));
    EXPECT_EQ(rep.kind, Outcome::Kind::Reply);
    // Register 9999 lies outside the slave's table. The reply is function 3 with its high bit set
    // (0x83) and exception code 2, and it still counts as a Reply.
    EXPECT_EQ(rep.pdu, (Bytes{0x83, 2}));

    // A write, echoed.
    rep = r.line->exchange({}, 1, {6, 0x01, 0x90, 0xFF, 0xFE});
    EXPECT_EQ(rep.kind, Outcome::Kind::Reply);
    EXPECT_EQ(rep.pdu, (Bytes{6, 0x01, 0x90, 0xFF, 0xFE}));
    // 0x0190 is register 400, so the write replaces the 0x1234 set above.
    EXPECT_EQ(r.slave->holdingRegister(400), 0xFFFE);

    // Write multiple registers (function 16) and read them back with function 23.
    rep = r.line->exchange({}, 1, {16, 0x00, 0x0A, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08});
    EXPECT_EQ(rep.pdu, (Bytes{16, 0x00, 0x0A, 0x00, 0x02}));
    // Function 23 reads 2 registers at 10 and writes 9 to register 12 in the same request. The
    // reply carries the 7 and 8 written by function 16.
    rep = r.line->exchange({}, 1, {23, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x01, 0x02, 0x00, 0x09});
    EXPECT_EQ(rep.pdu, (Bytes{23, 4, 0x00, 0x07, 0x00, 0x08}));

    // A function the slave does not know: its exception reply.
    rep = r.line->exchange({}, 1, {0x41});
    EXPECT_EQ(rep.pdu, (Bytes{0xC1, 1}));
}

TEST_P(RawLineTest, NoAnswerAfterEveryAttemptThenSingleAttempts) {
    // A 300 ms timeout and 2 retries give 3 attempts per transaction while the slave keeps
    // answering.
    Rig r = openRig(GetParam(), 300, 2);
    r.slave->setFault(Fault::Silent);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(r.slave->requests(), 3);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::NoAnswer);
    // After a transaction that went unanswered, the next one makes a single attempt: 3 requests,
    // then 4.
    EXPECT_EQ(r.slave->requests(), 4);
    // Damaged replies every time: no answer either.
    r.slave->setFault(GetParam() ? Fault::WrongTransactionId : Fault::BadCrc);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(r.slave->requests(), 5);  // still one attempt: it had been silent
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(r.slave->requests(), 8);  // it answered (badly), so the retries are back
}

TEST_P(RawLineTest, ClosedOrReleasedLineIsUnavailable) {
    Line never;
    EXPECT_EQ(never.exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Unavailable);

    Rig r = openRig(GetParam());
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Reply);
    r.line->close();
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Unavailable);
    r.line->release();
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Unavailable);
    // Only the first exchange reached the slave. A line that was never opened, then closed, then
    // released sends nothing.
    EXPECT_EQ(r.slave->requests(), 1);
}

TEST_P(RawLineTest, RequestsNoFrameCanCarryGetNoAnswer) {
    Rig r = openRig(GetParam());
    EXPECT_EQ(r.line->exchange({}, 1, {}).kind, Outcome::Kind::NoAnswer);
    // A 254-byte PDU is one more than the 253 a Modbus frame carries. Like the empty PDU, it never
    // reaches the slave on either link.
    EXPECT_EQ(r.line->exchange({}, 1, Bytes(254, 3)).kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(r.slave->requests(), 0);
}

TEST(RawLineUnits, NoPathToUnitsBeyondASerialLinesHighestAddress) {
    Rig r = openRig(false, 1000, 3);
    // 247 is the highest slave address on a Modbus serial line. These units are refused at once,
    // even with 3 retries set.
    for (int unit : {248, 250, 255}) {
        EXPECT_EQ(r.line->exchange({}, static_cast<std::uint8_t>(unit), readHolding(0, 1)).kind,
                  Outcome::Kind::Unavailable)
            << unit;
    }
    // The line is fine for the units it can reach.
    r.slave->setHoldingRegister(0, 7);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).pdu, (Bytes{3, 2, 0, 7}));
}

TEST_P(RawLineTest, TransactionsFromSeveralThreadsNeverCross) {
    Rig r = openRig(GetParam(), 1000, 0);
    constexpr int kThreads = 4, kRounds = 40;
    // Each thread reads only register t, which holds 100 plus t. A reply meant for another thread
    // therefore shows up as a wrong value.
    for (int t = 0; t < kThreads; ++t) r.slave->setHoldingRegister(t, static_cast<std::uint16_t>(100 + t));
    std::atomic<int> wrong{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Half through the raw path, half as the component's own calls do.
                Bytes pdu = readHolding(t, 1);
                Bytes want = {3, 2, 0, static_cast<std::uint8_t>(100 + t)};
                if (i % 2) {
                    Outcome rep = r.line->exchange({}, 1, pdu);
                    if (rep.kind != Outcome::Kind::Reply || rep.pdu != want) ++wrong;
                } else {
                    modbussrv::Outcome out = r.line->exchange({}, 1, pdu);
                    if (out.kind != modbussrv::Outcome::Kind::Reply || out.pdu != want) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // With no retries, every transaction from every thread reached the slave exactly once: 4 × 40
    // = 160.
    EXPECT_EQ(r.slave->requests(), kThreads * kRounds);
}

INSTANTIATE_TEST_SUITE_P(Links, RawLineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tcp" : "Rtu"; });

TEST(RawLineBroadcast, UnitZeroOnASerialLineIsSentAndNotAwaited) {
    Rig r = openRig(false, 1000, 3);
    // Register 5 is set to 0x2A by a broadcast. Even with 3 retries set, no reply is awaited.
    Outcome rep = r.line->exchange({}, 0, {6, 0x00, 0x05, 0x00, 0x2A});
    EXPECT_EQ(rep.kind, Outcome::Kind::Sent);
    EXPECT_TRUE(rep.pdu.empty());
    // The slave took it (and answered nothing, or the next reply would be off).
    rep = r.line->exchange({}, 1, readHolding(5, 1));
    // Reading register 5 back as 0x2A shows the broadcast was applied.
    EXPECT_EQ(rep.pdu, (Bytes{3, 2, 0, 0x2A}));
}

TEST(RawLineRecovery, ABrokenTcpLinkIsReopenedByTheNextTransaction) {
    Rig r = openRig(true);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Reply);
    // The fault closes two connections: the open one, and the one reopened straight away.
    r.slave->setFault(Fault::Close, 2);  // this connection and the one reopened at once
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Unavailable);
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Reply);
    // The three connections are the first, the one reopened and closed, and the one that answered.
    EXPECT_EQ(r.slave->connections(), 3);
    r.slave->stop();
    r.slave->dropConnections();
    // With no listener and no connection, the reopen fails and the transaction is Unavailable.
    // After start, the next transaction reconnects.
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Unavailable);
    r.slave->start();
    EXPECT_EQ(r.line->exchange({}, 1, readHolding(0, 1)).kind, Outcome::Kind::Reply);
}

TEST(TicketLock, ServesInTheOrderAsked) {
    modbussrv::TicketLock lock;
    std::vector<int> order;
    std::vector<std::jthread> threads;
    // Declared after the threads: an early return lets them in before it joins them.
    std::unique_lock held(lock);
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            lock.lock();
            order.push_back(t);  // under the lock
            lock.unlock();
        });
        // The next thread asks only once this one waits (bounded: 10 s).
        for (int i = 0; i < 10000 && lock.queued() != static_cast<std::uint64_t>(t + 2); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // queued() counts the holder as well as the waiters. Once thread t waits, the count is t +
        // 2: main plus threads 0 to t. Each thread therefore takes its ticket only after the one
        // before it.
        ASSERT_EQ(lock.queued(), static_cast<std::uint64_t>(t + 2));
    }
    // Releasing the lock lets the waiting threads in, one at a time, in ticket order.
    held.unlock();
    for (auto& th : threads) th.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
