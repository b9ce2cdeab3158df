// The gateway's clients against a scripted line: the deadline of a request that a client
// has begun, which clients give their place to a newcomer, requests refused before the
// line, and the reason of every client that goes or is refused. The hostile clients are
// real sockets that send real bytes. (A client that vanishes, ended by keepalive, is the
// service's process test: it takes the kernel's 30 s.)
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "GatewayTestUtil.h"
#include "modbussrv/Events.h"

using namespace gwtest;
using automation::Variant;
using modbussrv::Event;
using modbussrv::EventKind;
using modbussrv::EventReason;
using modbussrv::Events;
using std::chrono::milliseconds;

namespace {

// The frame deadline of the tests of the deadline itself, shorter than the service's 2 s.
constexpr int kDeadlineMs = 600;
// The deadline of the tests of eviction: the newcomers come long before it passes, even on a
// loaded machine.
constexpr int kLongDeadlineMs = 3000;

struct Gateway {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    Started s;

    // Started with `maxClients` places and a frame deadline of `deadlineMs`; what the line
    // does is set before, so that its threads see it from their start.
    void start(int maxClients = 32, int deadlineMs = kDeadlineMs) {
        s.gateway = Variant(modbussrv::createGateway(line, events));
        automation::put(s.gateway, "ServerAddress", "127.0.0.1");
        automation::put(s.gateway, "ServerPort", "0");
        automation::put(s.gateway, "MaxClients", maxClients);
        automation::put(s.gateway, "FrameTimeOut", deadlineMs);
        automation::call(s.gateway, "StartServer");
        s.port = static_cast<std::uint16_t>(std::stoi(automation::get(s.gateway, "ServerPort").toText()));
        s.activity = modbussrv::activityOf(s.gateway.toDispatch());
    }

    std::vector<Event> all() const {
        std::vector<Event> out;
        events->read(0, out);
        return out;
    }
    // How many events of `kind` with `reason` there are.
    std::size_t count(EventKind kind, EventReason reason) const {
        std::size_t n = 0;
        for (const Event& e : all()) n += e.kind == kind && e.reason == reason;
        return n;
    }
};

// A client with a frame of its own begun: the first `n` bytes of a read request.
std::unique_ptr<RawClient> partial(std::uint16_t port, std::size_t n) {
    auto c = std::make_unique<RawClient>(port);
    Bytes f = frame(1, 1, readRequest(0, 1));
    f.resize(n);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->send(f));
    return c;
}

// A newcomer that asks for one register and checks what comes back: the client, kept
// connected, or null when it was not served; `took` how long it took from its connect.
std::unique_ptr<RawClient> newcomer(std::uint16_t port, milliseconds* took = nullptr) {
    const auto began = Clock::now();
    auto c = std::make_unique<RawClient>(port);
    if (!c->connected()) return nullptr;
    auto reply = c->ask(0x4242, 1, readRequest(7, 1));
    if (!reply || reply->tid != 0x4242 ||
        reply->pdu != (Bytes{0x03, 2, std::uint8_t(fakeValue(1, 7) >> 8), std::uint8_t(fakeValue(1, 7))}))
        return nullptr;
    if (took) *took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
    return c;
}

// Clients that each send the next byte of a read request every `everyMs`, from a thread of
// their own, until they are stopped (a send to a client that the gateway closed just fails).
class Slowloris {
  public:
    Slowloris(std::uint16_t port, int clients, int everyMs) {
        for (int i = 0; i < clients; ++i) clients_.push_back(std::make_unique<RawClient>(port));
        thread_ = std::jthread([this, everyMs](std::stop_token stop) {
            const Bytes f = frame(1, 1, readRequest(0, 1));
            for (std::size_t at = 0; !stop.stop_requested(); at = (at + 1) % f.size()) {
                for (auto& c : clients_) c->send({f[at]});
                sent_.fetch_add(1);
                std::this_thread::sleep_for(milliseconds(everyMs));
            }
        });
    }
    // Rounds of one byte each sent so far.
    int rounds() const { return sent_.load(); }
    ~Slowloris() {
        thread_.request_stop();
        thread_.join();
    }

  private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::atomic<int> sent_{0};
    std::jthread thread_;
};

}  // namespace

// ---- the frame deadline ----

TEST(GatewayClients, ThirtyTwoPartialFramesDoNotLockOutARealClient) {
    Gateway g;
    g.start(32, kLongDeadlineMs);
    std::vector<std::unique_ptr<RawClient>> squatters;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        squatters.push_back(partial(g.s.port, 1 + i % 11));  // from one byte to all but one
        sent += 1 + i % 11;
    }
    ASSERT_TRUE(waitUntil([&] { return g.s.state().clients == 32 && g.s.state().bytesIn == sent; }));
    milliseconds took{};
    auto real = newcomer(g.s.port, &took);
    ASSERT_TRUE(real) << "a real client was refused beside 32 partial frames";
    EXPECT_LT(took.count(), kLongDeadlineMs);  // served within the frame deadline
    // Its deadline closes each of the others; one gave its place to the real client.
    for (auto& c : squatters) EXPECT_TRUE(c->closedByPeer(kLongDeadlineMs + 5000));
    EXPECT_TRUE(waitUntil([&] { return g.count(EventKind::ClientOut, EventReason::FrameDeadline) == 31; }));
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::Evicted), 1u);
    EXPECT_EQ(g.count(EventKind::ClientRefused, EventReason::Full), 0u);
    EXPECT_EQ(g.line->callCount(), 1u);
    // The real client stays, idle with nothing begun.
    EXPECT_TRUE(real->ask(2, 1, readRequest(0, 1)));
}

TEST(GatewayClients, ABegunFrameIsClosedAtItsDeadlineWithItsReason) {
    Gateway g;
    g.start();
    const auto began = Clock::now();
    auto c = partial(g.s.port, 7);  // the header and no PDU
    EXPECT_TRUE(c->closedByPeer(kDeadlineMs + 5000));
    // Not before its deadline.
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - began).count(), kDeadlineMs - 20);
    ASSERT_TRUE(waitUntil([&] { return g.all().size() == 2; }));
    const auto events = g.all();
    EXPECT_EQ(events[1].kind, EventKind::ClientOut);
    EXPECT_EQ(events[1].reason, EventReason::FrameDeadline);
    EXPECT_EQ(events[1].text, "frame deadline: its request was not whole 600 ms after its first byte");
    EXPECT_EQ(g.line->callCount(), 0u);
}

TEST(GatewayClients, SlowlorisClientsGiveTheirPlaceToANewcomerAndAreClosedAtTheirDeadline) {
    Gateway g;
    g.start(32, kLongDeadlineMs);
    // A byte every 300 ms: each is active again and again, and no frame of 12 bytes is whole
    // in time. Were its deadline moved by each byte, none would ever reach it.
    Slowloris slow(g.s.port, 32, 300);
    ASSERT_TRUE(waitUntil([&] { return g.s.state().clients == 32 && slow.rounds() >= 2; }));
    milliseconds took{};
    auto real = newcomer(g.s.port, &took);
    ASSERT_TRUE(real) << "a real client was refused beside 32 slowloris clients";
    EXPECT_LT(took.count(), kLongDeadlineMs);
    ASSERT_TRUE(waitUntil([&] { return g.count(EventKind::ClientOut, EventReason::FrameDeadline) == 31; },
                          kLongDeadlineMs + 5000));
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::Evicted), 1u);
    EXPECT_EQ(g.count(EventKind::ClientRefused, EventReason::Full), 0u);
    EXPECT_TRUE(real->ask(2, 1, readRequest(0, 1)));
}

TEST(GatewayClients, FourPlacesTakenByPartialOrSlowClientsStillServeNewcomers) {
    Gateway g;
    g.start(4, kLongDeadlineMs);
    auto a = partial(g.s.port, 1);
    auto b = partial(g.s.port, 11);
    ASSERT_TRUE(waitUntil([&] { return g.s.state().bytesIn == 12; }));  // begun before the slow ones
    Slowloris slow(g.s.port, 2, 300);
    ASSERT_TRUE(waitUntil([&] { return g.s.state().clients == 4 && slow.rounds() >= 2; }));
    // Two newcomers that stay, before any deadline has passed: each takes the place of one.
    auto first = newcomer(g.s.port);
    ASSERT_TRUE(first) << "refused with four places taken by partial and slow clients";
    auto second = newcomer(g.s.port);
    ASSERT_TRUE(second);
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::Evicted), 2u);
    EXPECT_TRUE(a->closedByPeer(0));  // the oldest begun frames went first
    EXPECT_TRUE(b->closedByPeer(0));
    // The slow ones end at their deadline; then there is room without evicting anyone.
    ASSERT_TRUE(waitUntil([&] { return g.count(EventKind::ClientOut, EventReason::FrameDeadline) == 2; },
                          kLongDeadlineMs + 5000));
    auto third = newcomer(g.s.port);
    ASSERT_TRUE(third);
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::Evicted), 2u);
    EXPECT_EQ(g.count(EventKind::ClientRefused, EventReason::Full), 0u);
}

TEST(GatewayClients, AnyMixOfIdlePartialAndSlowClientsLeavesAPlaceForNewcomers) {
    Gateway g;
    g.start(32, kLongDeadlineMs);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<RawClient>(g.s.port));
        ASSERT_TRUE(idle.back()->ask(std::uint16_t(i), 1, readRequest(0, 1)));
    }
    std::vector<std::unique_ptr<RawClient>> begun;
    for (std::size_t i = 0; i < 11; ++i) begun.push_back(partial(g.s.port, 1 + i));
    ASSERT_TRUE(waitUntil([&] { return g.s.state().clients == 21 && g.s.state().bytesIn == 10 * 12 + 66; }));
    Slowloris slow(g.s.port, 11, 300);
    ASSERT_TRUE(waitUntil([&] { return g.s.state().clients == 32 && slow.rounds() >= 2; }));
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < 15; ++i) {
        newcomers.push_back(newcomer(g.s.port));
        ASSERT_TRUE(newcomers.back()) << i;
    }
    EXPECT_EQ(g.count(EventKind::ClientRefused, EventReason::Full), 0u);
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::Evicted), 15u);
    // Each newcomer took the place of a client with a begun frame; the clients idle with
    // nothing begun kept theirs.
    for (auto& c : idle) EXPECT_TRUE(c->ask(9, 1, readRequest(0, 1), 1000));
    for (auto& c : begun) EXPECT_TRUE(c->closedByPeer(0));
}

TEST(GatewayClients, AClientWithACompleteRequestQueuedIsNotEvicted) {
    Gateway g;
    Gate gate;
    g.line->before = [&](std::uint8_t unit, const Bytes&) {
        if (unit == 9) gate.wait();
    };
    g.start(2);
    RawClient holding(g.s.port);
    ASSERT_TRUE(holding.send(frame(1, 9, readRequest(0, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    // The second has a request queued behind the first and a frame begun behind it.
    RawClient queued(g.s.port);
    Bytes two = frame(2, 1, readRequest(0, 1));
    two.push_back(0);
    ASSERT_TRUE(queued.send(two));
    ASSERT_TRUE(waitUntil([&] { return g.s.state().queued == 1; }));
    RawClient newcomer(g.s.port);
    EXPECT_TRUE(newcomer.closedByPeer(1000));
    EXPECT_EQ(g.count(EventKind::ClientRefused, EventReason::Full), 1u);
    gate.open();
    ASSERT_TRUE(holding.readFrame());
    ASSERT_TRUE(queued.readFrame());
}

TEST(GatewayClients, ADeadlinePassedWhileTheGatewayReadsNothingOfTheClientDoesNotCount) {
    // The line takes longer than the deadline while a client's read-ahead is full, with the
    // beginning of a frame at its end: the rest is in the socket, unread by the gateway.
    Gateway g;
    std::atomic<int> calls{0};
    g.line->before = [&](std::uint8_t, const Bytes&) {
        if (calls.fetch_add(1) == 0) std::this_thread::sleep_for(milliseconds(2 * kDeadlineMs));
    };
    g.start();
    RawClient client(g.s.port);
    Bytes many;
    constexpr int kRequests = 100;  // 1200 bytes: more than the read-ahead takes
    for (int i = 0; i < kRequests; ++i) {
        const Bytes f = frame(std::uint16_t(i), 1, readRequest(std::uint16_t(i), 1));
        many.insert(many.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(client.send(many));
    for (int i = 0; i < kRequests; ++i) {
        auto reply = client.readFrame();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->tid, i);
    }
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::FrameDeadline), 0u);
}

TEST(GatewayClients, APipelinedFrameBehindASlowTransactionIsNotLate) {
    // The whole of the second request comes with the first; it waits for the line, not for
    // the client, so no deadline runs for it.
    Gateway g;
    g.line->before = [&](std::uint8_t unit, const Bytes&) {
        if (unit == 9) std::this_thread::sleep_for(milliseconds(2 * kDeadlineMs));
    };
    g.start();
    RawClient client(g.s.port);
    Bytes two = frame(1, 9, readRequest(0, 1));
    const Bytes second = frame(2, 1, readRequest(0, 1));
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(client.send(two));
    auto r1 = client.readFrame();
    auto r2 = client.readFrame();
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->tid, 2);
    EXPECT_EQ(g.count(EventKind::ClientOut, EventReason::FrameDeadline), 0u);
}

TEST(GatewayClients, FrameTimeOutIsReadAndChecked) {
    auto line = std::make_shared<FakeLine>();
    Variant gw(modbussrv::createGateway(line));
    EXPECT_EQ(automation::get(gw, "FrameTimeOut").toInt32(), 2000);
    automation::put(gw, "FrameTimeOut", 250);
    EXPECT_EQ(automation::get(gw, "FrameTimeOut").toInt32(), 250);
    EXPECT_EQ(errorOf([&] { automation::put(gw, "FrameTimeOut", 99); }),
              "FrameTimeOut 99 is outside 100 to 60000 ms");
    EXPECT_EQ(errorOf([&] { automation::put(gw, "FrameTimeOut", 60001); }),
              "FrameTimeOut 60001 is outside 100 to 60000 ms");
    EXPECT_EQ(automation::get(gw, "FrameTimeOut").toInt32(), 250);
}

// ---- requests refused before the line ----

TEST(GatewayClients, MalformedReadsAreAnsweredIllegalDataValueAtOnceAndNotSent) {
    Gateway g;
    g.start();
    RawClient client(g.s.port);
    const Bytes bad[] = {
        {0x03, 0x00, 0x00},              // no quantity
        {0x03, 0x00, 0x00, 0x00},        // one byte of it
        {0x03, 0x00, 0x00, 0x00, 0x00},  // quantity 0
        {0x03, 0x00, 0x00, 0x00, 0x7E},  // quantity 126
        {0x04, 0x00, 0x00, 0x00, 0x7E},
        {0x01, 0x00, 0x00, 0x07, 0xD1},                    // 2001 coils
        {0x05, 0x00, 0x01, 0x12, 0x34},                    // a coil value neither on nor off
        {0x06, 0x00, 0x01, 0x12},                          // a register value cut short
        {0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01},  // byte count of one register for two
    };
    std::uint16_t tid = 1;
    for (const Bytes& pdu : bad) {
        auto reply = client.ask(tid, 1, pdu);
        ASSERT_TRUE(reply) << int(pdu[0]) << " " << pdu.size();
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->pdu, exception(pdu[0], code::kIllegalDataValue)) << int(pdu[0]) << " " << pdu.size();
        ++tid;
    }
    EXPECT_EQ(g.line->callCount(), 0u);
    ASSERT_TRUE(client.ask(tid, 1, readRequest(0, 125)));
    EXPECT_EQ(g.line->callCount(), 1u);
}

// ---- the reasons of clients that go and are refused ----

TEST(GatewayClients, EveryClientThatGoesOrIsRefusedHasItsReason) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t unit, const Bytes&) {
        if (unit == 9) gate.wait();
    };
    auto events = std::make_shared<Events>();
    Variant gw(modbussrv::createGateway(line, events));
    automation::put(gw, "ServerAddress", "127.0.0.1");
    automation::put(gw, "ServerPort", "0");
    automation::put(gw, "AllowedClients", "127.0.0.1");
    automation::put(gw, "MaxClients", 1);
    automation::put(gw, "FrameTimeOut", 300);
    automation::call(gw, "StartServer");
    const auto port = static_cast<std::uint16_t>(std::stoi(automation::get(gw, "ServerPort").toText()));
    {
        RawClient a(port);
        ASSERT_TRUE(a.ask(1, 1, readRequest(0, 1)));
    }  // closed by the client
    ASSERT_TRUE(waitUntil([&] { return events->last() == 2; }));
    RawClient other(port, "127.0.0.1", "127.0.0.2");  // not allowed
    ASSERT_TRUE(other.closedByPeer());
    RawClient bad(port);
    ASSERT_TRUE(bad.send({0, 1, 0, 7, 0, 6}));  // not a frame
    ASSERT_TRUE(bad.closedByPeer());
    auto late = partial(port, 3);  // frame deadline
    ASSERT_TRUE(late->closedByPeer());
    RawClient busy(port);
    ASSERT_TRUE(busy.send(frame(1, 9, readRequest(0, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    RawClient full(port);  // every place taken
    ASSERT_TRUE(full.closedByPeer());
    gate.open();
    ASSERT_TRUE(busy.readFrame());
    RawClient newcomer(port);  // the idle one gives its place
    ASSERT_TRUE(newcomer.ask(2, 1, readRequest(0, 1)));
    gw = Variant();  // the gateway stopped

    std::vector<Event> all;
    events->read(0, all);
    std::vector<std::tuple<EventKind, EventReason, std::string>> seen;
    for (const Event& e : all) seen.emplace_back(e.kind, e.reason, e.text);
    using K = EventKind;
    using R = EventReason;
    EXPECT_EQ(seen, (std::vector<std::tuple<EventKind, EventReason, std::string>>{
                        {K::ClientIn, R::None, ""},
                        {K::ClientOut, R::ClosedByClient, "closed by the client"},
                        {K::ClientRefused, R::NotAllowed, "not an allowed address"},
                        {K::ClientIn, R::None, ""},
                        {K::ClientOut, R::NotAFrame, "it sent what is not a Modbus TCP frame"},
                        {K::ClientIn, R::None, ""},
                        {K::ClientOut, R::FrameDeadline,
                         "frame deadline: its request was not whole 300 ms after its first byte"},
                        {K::ClientIn, R::None, ""},
                        {K::ClientRefused, R::Full, "every place is taken"},
                        {K::ClientOut, R::Evicted, "its place went to a newcomer"},
                        {K::ClientIn, R::None, ""},
                        {K::ClientOut, R::GatewayStopped, "the gateway stopped"},
                    }));
}
