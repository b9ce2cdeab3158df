// The line's discipline on a line in memory, where time is exact and costs nothing:
// late answers never cross into a later transaction, replies of the wrong shape are
// damaged replies, and replies of functions whose length is unknown are read by silence.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "automation/Dispatch.h"
#include "modbussrv/Gateway.h"
#include "modbussrv/Line.h"
#include "support/MemoryLink.h"
#include "wire/UniqueFd.h"

using modbussrv::Line;
using modbussrv::Outcome;
using testsupport::Arrival;
using testsupport::Bytes;
using testsupport::Micros;
using testsupport::rtuFrame;
using testsupport::Wire;

namespace {

constexpr Micros kMs = 1000;
constexpr int kTimeoutMs = 1000;
const modbussrv::Timing kProgram{kTimeoutMs, 3, 20};  // as the window sets them

Bytes readInputs(int addr, int count) {
    return {4, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0,
            static_cast<std::uint8_t>(count)};
}

unsigned addressOf(const Bytes& rtuRequest) {
    return unsigned(rtuRequest[2]) << 8 | rtuRequest[3];
}

struct Rig {
    std::shared_ptr<Wire> wire;
    std::shared_ptr<Line> line = std::make_shared<Line>();
};

Rig openRig(testsupport::Script script, modbussrv::Timing timing = kProgram) {
    Rig r{std::make_shared<Wire>(std::move(script))};
    modbussrv::Failure why;
    EXPECT_TRUE(r.line->open(std::make_unique<testsupport::MemoryLink>(r.wire), timing, why));
    return r;
}

// ---- late answers ----

// Each register the slave reads out carries its address in the low byte and, in the
// high byte, the number of the request on the line that it answers: a value that
// crossed into another transaction shows in either.
std::uint16_t tagged(unsigned addr, int index) {
    return static_cast<std::uint16_t>((index & 0xFF) << 8 | (addr & 0xFF));
}

// How late the slave answers the index-th request (for address `addr`): a delay, or
// nothing (never).
using Lateness = std::function<std::optional<Micros>(int index, unsigned addr)>;

// A slave of tagged registers, queued or not (see registerSlave).
testsupport::Script lateSlave(Lateness lateness, bool queued = true) {
    return testsupport::registerSlave(
        [lateness](const Bytes& req, int index) { return lateness(index, addressOf(req)); }, tagged, queued);
}

struct LateCase {
    const char* name;
    std::vector<int> reads;  // the address of each transaction, one register each
    Micros pause;            // between transactions
    int retries;
    // The slave answers in turn; a slave that is always late is not queued, or its
    // answers would fall ever further behind, beyond twice TimeOut.
    bool queued;
    // Which requests are late (the others are answered after 40 ms); `late` is the delay.
    std::function<std::optional<Micros>(int index, Micros late)> delay;
    std::string outcomes;  // one letter a transaction: o answered, f failed
};

std::optional<Micros> onTime(int, Micros) {
    return 40 * kMs;
}

const LateCase kLateCases[] = {
    {"ReadBeforeASameShapeReadIsLate",
     {101, 102},
     300 * kMs,
     3,
     true,
     [](int i, Micros late) { return i == 0 ? late : onTime(i, late); },
     "oo"},
    {"FirstOfTwoIdenticalRequestsIsLate",
     {101, 101},
     0,
     3,
     true,
     [](int i, Micros late) { return i == 0 ? late : onTime(i, late); },
     "oo"},
    {"LateReplyAfterTheLastRetry",
     {101, 102},
     0,
     3,
     true,
     [](int i, Micros late) -> std::optional<Micros> {
         if (i < 3) return std::nullopt;
         return i == 3 ? late : 40 * kMs;
     },
     "fo"},
    {"LateReplyWithNoPauseToTheNextTransaction",
     {101, 102, 103},
     0,
     3,
     true,
     [](int i, Micros late) { return i == 0 ? late : onTime(i, late); },
     "ooo"},
    {"EveryRequestAnsweredLate",
     {101, 102, 103, 104, 105, 106},
     0,
     3,
     false,
     [](int, Micros late) { return late; },
     "oooooo"},
    {"LateWithoutRetries",
     {101, 102, 101, 102},
     0,
     0,
     true,
     [](int i, Micros late) { return i == 0 ? late : onTime(i, late); },
     "fooo"},
    {"EveryRequestLateWithoutRetries",
     {101, 102, 103},
     0,
     0,
     false,
     [](int, Micros late) { return late; },
     "fff"},
};

class LateAnswers : public ::testing::TestWithParam<std::tuple<LateCase, double>> {};

TEST_P(LateAnswers, EachAnswerCarriesItsOwnRegisterOrTheTransactionFails) {
    const auto& [c, factor] = GetParam();
    const Micros late = static_cast<Micros>(factor * kTimeoutMs * kMs);
    Rig r = openRig(lateSlave([&](int i, unsigned) { return c.delay(i, late); }, c.queued),
                    {kTimeoutMs, c.retries, 20});
    std::string outcomes;
    for (int addr : c.reads) {
        const std::size_t first = r.wire->requests().size();
        Outcome out = r.line->exchange({}, 1, readInputs(addr, 1));
        const std::size_t last = r.wire->requests().size();
        if (out.kind == Outcome::Kind::Reply) {
            outcomes += 'o';
            ASSERT_EQ(out.pdu.size(), 4u);
            EXPECT_EQ(out.pdu[3], addr & 0xFF) << "register " << addr << " got another register's value";
            // The answer is to one of this transaction's own requests.
            EXPECT_GE(out.pdu[2], first) << "register " << addr << " got an earlier request's answer";
            EXPECT_LT(out.pdu[2], last);
        } else {
            outcomes += 'f';
            EXPECT_EQ(out.kind, Outcome::Kind::NoAnswer);
        }
        r.wire->advance(c.pause);
    }
    EXPECT_EQ(outcomes, c.outcomes);
}

INSTANTIATE_TEST_SUITE_P(Line, LateAnswers,
                         ::testing::Combine(::testing::ValuesIn(kLateCases),
                                            ::testing::Values(1.05, 1.5, 1.95)),
                         [](const auto& info) {
                             const double f = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(static_cast<int>(f * 100)) + "Percent";
                         });

// When the next request goes out, to the microsecond.
TEST(LineHold, AHealthyLinePaysNothing) {
    Rig r = openRig(lateSlave([](int, unsigned) { return 40 * kMs; }));
    for (int addr : {101, 102, 103})
        ASSERT_EQ(r.line->exchange({}, 1, readInputs(addr, 1)).kind, Outcome::Kind::Reply);
    auto sent = r.wire->requests();
    ASSERT_EQ(sent.size(), 3u);
    // The answer's arrival, then SilentInterval: nothing more.
    EXPECT_EQ(sent[1].at - sent[0].at, 60 * kMs);
    EXPECT_EQ(sent[2].at - sent[1].at, 60 * kMs);
}

TEST(LineHold, EndsWhenTheOutstandingAnswerHasCome) {
    Rig r = openRig(lateSlave([](int i, unsigned) { return i == 0 ? 1500 * kMs : 40 * kMs; }));
    ASSERT_EQ(r.line->exchange({}, 1, readInputs(101, 1)).kind, Outcome::Kind::Reply);
    ASSERT_EQ(r.line->exchange({}, 1, readInputs(102, 1)).kind, Outcome::Kind::Reply);
    auto sent = r.wire->requests();
    ASSERT_EQ(sent.size(), 3u);
    const Micros t0 = sent[0].at;
    EXPECT_EQ(sent[1].at - t0, 1000 * kMs);  // the retry, at the time-out
    // The late answer at 1500 ms is the transaction's; the retry's answer follows at
    // 1540 ms and ends the hold; then SilentInterval since it.
    EXPECT_EQ(sent[2].at - t0, 1560 * kMs);
}

TEST(LineHold, ADeadSlaveIsHeldForOnceThenNeverAgain) {
    Rig r = openRig([](const Bytes&, int, Micros) { return std::vector<Arrival>{}; });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.line->exchange({}, 1, readInputs(101, 1)).kind, Outcome::Kind::NoAnswer);
    auto sent = r.wire->requests();
    ASSERT_EQ(sent.size(), 6u);  // four attempts, then one each while it is dead
    std::vector<Micros> at;
    for (const auto& s : sent) at.push_back((s.at - sent[0].at) / kMs);
    // Any of the four may still be answered up to twice TimeOut after the last of them.
    EXPECT_EQ(at, (std::vector<Micros>{0, 1000, 2000, 3000, 5000, 6000}));
}

TEST(LineHold, ASlaveThatAnswersLateIsNotDead) {
    // Without retries, every answer comes 1.5 TimeOut late: each transaction fails, and
    // the answer is dropped in the hold before the next request.
    Rig r = openRig(lateSlave([](int, unsigned) { return 1500 * kMs; }), {kTimeoutMs, 2, 0});
    Outcome out = r.line->exchange({}, 1, readInputs(101, 1));
    ASSERT_EQ(out.kind, Outcome::Kind::Reply);  // the first attempt's answer, during the retry
    EXPECT_EQ(out.pdu[2], 0);
    out = r.line->exchange({}, 1, readInputs(102, 1));
    ASSERT_EQ(out.kind, Outcome::Kind::Reply);
    EXPECT_EQ(out.pdu[3], 102);
    EXPECT_GE(out.pdu[2], 2);  // not the retry of the first transaction
}

TEST(LineHold, ALateFrameThatCameWhileTheLineWasIdleEndsTheHold) {
    Rig r = openRig(lateSlave([](int i, unsigned) { return i == 0 ? 1200 * kMs : 40 * kMs; }));
    ASSERT_EQ(r.line->exchange({}, 1, readInputs(101, 1)).kind, Outcome::Kind::Reply);
    r.wire->advance(900 * kMs);  // the late answer arrives meanwhile
    const Micros before = r.wire->now();
    ASSERT_EQ(r.line->exchange({}, 1, readInputs(102, 1)).kind, Outcome::Kind::Reply);
    // No hold: at most SilentInterval after the stray frame was found and dropped.
    EXPECT_LE(r.wire->requests().back().at - before, 20 * kMs);
}

TEST(LineHold, NoiseDoesNotEndTheHold) {
    Rig r = openRig(lateSlave([](int i, unsigned) { return i == 0 ? 1500 * kMs : 40 * kMs; }),
                    {kTimeoutMs, 0, 0});
    ASSERT_EQ(r.line->exchange({}, 1, readInputs(101, 1)).kind, Outcome::Kind::NoAnswer);
    r.wire->inject(100 * kMs, {0x55, 0x01, 0x04, 0x02});   // a burst that is no frame
    r.wire->inject(200 * kMs, rtuFrame(7, {4, 2, 0, 7}));  // a frame of another slave
    Outcome out = r.line->exchange({}, 1, readInputs(102, 1));
    ASSERT_EQ(out.kind, Outcome::Kind::Reply);
    EXPECT_EQ(out.pdu[3], 102);
    EXPECT_EQ(out.pdu[2], 1);
    EXPECT_GE(r.wire->requests()[1].at - r.wire->requests()[0].at, 1500 * kMs);
}

// ---- the shape of a reply ----

struct ShapeCase {
    const char* name;
    Bytes request;
    Bytes reply;  // the pdu, framed with a correct CRC
    std::int32_t error;
};

const ShapeCase kShapeCases[] = {
    {"ReadWithOneRegisterFewer", readInputs(101, 2), {4, 2, 0, 101}, EMBBADDATA},
    {"ReadWithOneRegisterMore", readInputs(101, 2), {4, 6, 0, 101, 0, 102, 0, 103}, EMBBADDATA},
    {"ReadWhoseCountLies", readInputs(101, 2), {4, 4, 0, 101}, ETIMEDOUT},  // it stops short
    {"CoilsWithAByteTooMany", {1, 0, 0, 0, 8}, {1, 2, 0xFF, 0}, EMBBADDATA},
    {"WriteWithADifferentEcho", {6, 0x01, 0x94, 0, 75}, {6, 0x01, 0x94, 0, 76}, EMBBADDATA},
    {"WriteEchoOfAnotherRegister", {6, 0x01, 0x94, 0, 75}, {6, 0x01, 0x95, 0, 75}, EMBBADDATA},
    {"WriteMultipleWithAnotherQuantity", {16, 0, 10, 0, 2, 4, 0, 1, 0, 2}, {16, 0, 10, 0, 1}, EMBBADDATA},
    {"AnotherFunctionsReply", readInputs(101, 1), {3, 2, 0, 101}, EMBBADDATA},
    // An exception is five bytes by its layout: with one more, its CRC is not where it should be.
    {"ExceptionWithExtraBytes", readInputs(101, 1), {0x84, 2, 0}, EMBBADCRC},
};

class ReplyShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShape, AWrongShapeIsRetriedThenFailsAndIsNeverForwarded) {
    const ShapeCase& c = GetParam();
    Rig r = openRig([&](const Bytes& req, int, Micros) {
        return std::vector<Arrival>{{30 * kMs, rtuFrame(req[0], c.reply)}};
    });
    Outcome out = r.line->exchange({}, 1, c.request);
    EXPECT_EQ(out.kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(out.failure.code, c.error) << out.failure.text;
    EXPECT_EQ(r.wire->requests().size(), 4u);  // retried: the slave answers, only badly
    // The gateway's path: no answer, so the client gets 0x0B and never these bytes.
    Outcome raw = r.line->exchange({}, 1, c.request);
    EXPECT_EQ(raw.kind, Outcome::Kind::NoAnswer);
    EXPECT_EQ(r.wire->requests().size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Line, ReplyShape, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyShape, RightShapesAreTaken) {
    struct Case {
        Bytes request, reply;
    };
    const Case cases[] = {
        {readInputs(101, 2), {4, 4, 0, 101, 0, 102}},
        {{1, 0, 0, 0, 9}, {1, 2, 0xFF, 1}},
        {{6, 0x01, 0x94, 0, 75}, {6, 0x01, 0x94, 0, 75}},
        {{16, 0, 10, 0, 2, 4, 0, 1, 0, 2}, {16, 0, 10, 0, 2}},
        {readInputs(101, 1), {0x84, 2}},
        {{0x11}, {0x11, 3, 'K', 'R', 'V'}},
    };
    for (const Case& c : cases) {
        Rig r = openRig([&](const Bytes& req, int, Micros) {
            return std::vector<Arrival>{{30 * kMs, rtuFrame(req[0], c.reply)}};
        });
        Outcome out = r.line->exchange({}, 1, c.request);
        ASSERT_EQ(out.kind, Outcome::Kind::Reply) << out.failure.text;
        EXPECT_EQ(out.pdu, c.reply);
        EXPECT_EQ(r.wire->requests().size(), 1u);
    }
}

// ---- functions whose reply length the line does not know ----

TEST(SilenceFraming, DiagnosticsAndDeviceIdentificationAreReadToTheFrameGap) {
    const Bytes echo = {8, 0, 0, 0x12, 0x34};  // diagnostics 0: return query data
    const Bytes identity = {0x2B, 0x0E, 1, 1, 0, 0, 2, 0, 3, 'K', 'R', 'V', 1, 2, '1', '0'};
    const Bytes tail = {0x2B, 0x0E, 1, 1, 0, 0, 1, 2, 3, '1', '.', '1'};
    Rig r = openRig([&](const Bytes& req, int index, Micros) -> std::vector<Arrival> {
        if (req[1] == 8) return {{20 * kMs, rtuFrame(1, Bytes(req.begin() + 1, req.end() - 2))}};
        if (index == 1) return {{25 * kMs, rtuFrame(1, identity)}};
        // A reply in two pieces with less than a frame gap between them (a USB adapter's
        // latency) is still one frame.
        Bytes whole = rtuFrame(1, tail);
        Bytes head(whole.begin(), whole.begin() + 5), rest(whole.begin() + 5, whole.end());
        return {{25 * kMs, head}, {25 * kMs + 3 * kMs, rest}};
    });
    Outcome rep = r.line->exchange({}, 1, echo);
    ASSERT_EQ(rep.kind, Outcome::Kind::Reply);
    EXPECT_EQ(rep.pdu, echo);
    rep = r.line->exchange({}, 1, {0x2B, 0x0E, 1, 0});
    ASSERT_EQ(rep.kind, Outcome::Kind::Reply);
    EXPECT_EQ(rep.pdu, identity);
    rep = r.line->exchange({}, 1, {0x2B, 0x0E, 1, 2});
    ASSERT_EQ(rep.kind, Outcome::Kind::Reply);
    EXPECT_EQ(rep.pdu, tail);
}

TEST(SilenceFraming, ADamagedReplyOfAnUnknownLengthIsRetried) {
    Rig r = openRig([&](const Bytes& req, int index, Micros) -> std::vector<Arrival> {
        Bytes f = rtuFrame(1, Bytes(req.begin() + 1, req.end() - 2));
        if (index == 0) f.back() ^= 0x55;
        return {{20 * kMs, f}};
    });
    Outcome rep = r.line->exchange({}, 1, {8, 0, 0, 0xAB, 0xCD});
    ASSERT_EQ(rep.kind, Outcome::Kind::Reply);
    EXPECT_EQ(rep.pdu, (Bytes{8, 0, 0, 0xAB, 0xCD}));
    EXPECT_EQ(r.wire->requests().size(), 2u);
}

TEST(LineUnits, NothingIsSentToUnitsASerialLineCannotCarry) {
    Rig r = openRig(lateSlave([](int, unsigned) { return 40 * kMs; }));
    for (int unit : {248, 251, 255})
        EXPECT_EQ(r.line->exchange({}, static_cast<std::uint8_t>(unit), readInputs(0, 1)).kind,
                  Outcome::Kind::Unavailable);
    EXPECT_TRUE(r.wire->requests().empty());
}

// A client scanning for units: a unit never heard on the line gets one attempt when a
// gateway client asks for it, so that each absent unit costs the others one TimeOut; a
// unit that has answered keeps its retries, and so does the program's own polling.
TEST(LineUnits, AUnitNeverHeardGetsOneAttemptForAGatewayClient) {
    Rig r = openRig([](const Bytes& req, int, Micros) -> std::vector<Arrival> {
        if (req[0] != 1 || addressOf(req) == 999) return {};  // only unit 1 is there
        return {{40 * kMs, rtuFrame(1, {4, 2, 0, 0})}};
    });
    const modbussrv::TraceOrigin client{1, {}};
    struct Step {
        const char* what;
        modbussrv::TraceOrigin origin;
        std::uint8_t unit;
        unsigned addr;
        int attempts;
    };
    const Step steps[] = {
        {"an absent unit, for a client", client, 5, 0, 1},
        {"another absent unit, for a client", client, 6, 0, 1},
        {"an absent unit, for the program", {}, 7, 0, 4},
        {"the unit there, for a client", client, 1, 0, 1},
        {"the unit there, silent this time, for a client", client, 1, 999, 4},
    };
    for (const Step& s : steps) {
        const int before = r.wire->requestCount();
        r.line->exchange({.origin = s.origin}, s.unit, readInputs(static_cast<int>(s.addr), 1));
        EXPECT_EQ(r.wire->requestCount() - before, s.attempts) << s.what;
    }
}

// ---- the gateway and the poller on one line ----

TEST(LateAnswersThroughTheGateway, NoClientEverReceivesAnotherRequestsValue) {
    // Every third request is answered 1.5 TimeOut late; the poller reads 0..1 and the
    // client 400..401, the same shape, so only the values can tell them apart.
    Rig r = openRig(lateSlave([](int i, unsigned) { return i % 3 == 0 ? 1500 * kMs : 40 * kMs; }));
    auto gateway = modbussrv::createGateway(r.line);
    automation::Variant g(gateway);
    automation::put(g, "ServerAddress", "127.0.0.1");
    automation::put(g, "ServerPort", "0");
    automation::call(g, "StartServer");
    const int port = std::stoi(automation::get(g, "ServerPort").toText());

    std::atomic<int> crossed{0}, answered{0}, failed{0};
    // The number of the request on the line that each answer the client got answers (the
    // high byte of its registers): checked against what went out once all is done.
    std::mutex tagsMutex;
    std::vector<int> clientTags;
    std::jthread client([&] {
        for (int i = 0; i < 60; ++i) {
            // One Modbus TCP request on a fresh socket each time keeps the client simple.
            wire::UniqueFd owner(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int fd = owner.get();
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<std::uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                ++failed;
                continue;
            }
            const Bytes req = {0, static_cast<std::uint8_t>(i), 0, 0, 0, 6, 1, 3, 0x01, 0x90, 0, 2};
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            Bytes got(64);
            std::size_t have = 0;
            while (have < 9 || have < 6u + got[5]) {
                const ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
            }
            if (have >= 9 && got[7] == 3 && have == 13) {
                ++answered;
                if (got[10] != 0x90 || got[12] != 0x91 || got[9] != got[11]) ++crossed;
                std::lock_guard lock(tagsMutex);
                clientTags.push_back(got[9]);
            } else {
                ++failed;
            }
        }
    });
    int pollerCrossed = 0, pollerAnswered = 0;
    std::vector<int> pollerTags;
    for (int i = 0; i < 60; ++i) {
        Outcome out = r.line->exchange({}, 1, {3, 0, 0, 0, 2});
        if (out.kind != Outcome::Kind::Reply) continue;
        ++pollerAnswered;
        if (out.pdu.size() != 6 || out.pdu[3] != 0 || out.pdu[5] != 1 || out.pdu[2] != out.pdu[4])
            ++pollerCrossed;
        pollerTags.push_back(out.pdu[2]);
    }
    client.join();
    // Each answer is to a request of its own party, and no request's answer went to two.
    const auto sent = r.wire->requests();
    ASSERT_LE(sent.size(), 256u);  // the tags are one byte
    std::set<int> seen;
    for (int tag : clientTags) {
        ASSERT_LT(static_cast<std::size_t>(tag), sent.size());
        EXPECT_EQ(addressOf(sent[static_cast<std::size_t>(tag)].bytes), 400u) << "request " << tag;
        EXPECT_TRUE(seen.insert(tag).second) << "the answer to request " << tag << " went out twice";
    }
    for (int tag : pollerTags) {
        ASSERT_LT(static_cast<std::size_t>(tag), sent.size());
        EXPECT_EQ(addressOf(sent[static_cast<std::size_t>(tag)].bytes), 0u) << "request " << tag;
        EXPECT_TRUE(seen.insert(tag).second) << "the answer to request " << tag << " went out twice";
    }
    EXPECT_EQ(crossed.load(), 0);
    EXPECT_EQ(pollerCrossed, 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(pollerAnswered, 0);
}

}  // namespace
