// The gateway against lines scripted in the test: members, binding, framing, the line's
// outcomes, broadcasts, hostile and vanishing clients, the client limit and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <stop_token>
#include <thread>

#include "GatewayTestUtil.h"
#include "automation/Error.h"
#include "wire/UniqueFd.h"

using namespace gwtest;
using automation::Variant;

// ---- members and binding ----

TEST(Gateway, MembersResolveRegardlessOfCase) {
    auto line = std::make_shared<FakeLine>();
    Variant gw(modbussrv::createGateway(line));
    automation::put(gw, "serveraddress", "127.0.0.1");
    automation::put(gw, "SERVERPORT", "1502");
    EXPECT_EQ(automation::get(gw, "ServerAddress").toText(), "127.0.0.1");
    EXPECT_EQ(automation::get(gw, "serverport").toText(), "1502");
    EXPECT_EQ(errorOf([&] { automation::call(gw, "StopServer"); }),
              "Method 'StopServer' not supported by automation object");
}

TEST(Gateway, PortMustBeDigits) {
    auto line = std::make_shared<FakeLine>();
    // Each entry must be refused by StartServer with the same message, quoting the text exactly as
    // it was put. The entries cover empty text, letters, inner, leading and trailing spaces, a
    // sign, values above 65535 and a hex prefix. "0" is not among them, because startGateway uses
    // it to ask for a free port.
    for (const char* port :
         {"", "abc", "50 2", " 502", "502 ", "+502", "-1", "65536", "999999", "0x1F6", "http"}) {
        // Each value gets a gateway of its own, so no earlier put or failed start can affect the
        // next round.
        Variant gw(modbussrv::createGateway(line));
        automation::put(gw, "ServerAddress", "127.0.0.1");
        automation::put(gw, "ServerPort", port);
        std::string error = errorOf([&] { automation::call(gw, "StartServer"); });
        // The streamed port names the failing entry in the test output.
        EXPECT_EQ(error, std::string("Invalid TCP port '") + port + "': digits 0 to 65535 expected") << port;
    }
}

TEST(Gateway, PortInUseIsReported) {
    auto line = std::make_shared<FakeLine>();
    Started first = startGateway(line);
    // The second gateway asks for the same address and the port the first one already listens on.
    // The system's refusal is expected to come back as its own error text.
    Variant second(modbussrv::createGateway(line));
    automation::put(second, "ServerAddress", "127.0.0.1");
    automation::put(second, "ServerPort", std::to_string(first.port));
    EXPECT_EQ(errorOf([&] { automation::call(second, "StartServer"); }), "Address already in use");
}

TEST(Gateway, AddressNotOfThisMachineIsReported) {
    auto line = std::make_shared<FakeLine>();
    // The empty address is expected to fail in the same way as an address this machine does not
    // have. Port "0" keeps the port out of the question, so only the address can cause the
    // failure.
    for (const char* address : {"192.0.2.1", ""}) {
        Variant gw(modbussrv::createGateway(line));
        automation::put(gw, "ServerAddress", address);
        automation::put(gw, "ServerPort", "0");
        EXPECT_EQ(errorOf([&] { automation::call(gw, "StartServer"); }), "Cannot assign requested address")
            << "'" << address << "'";
    }
}

// Port 502 from an unprivileged process, as a technician's account would try it.
TEST(GatewayDeathTest, PrivilegedPortWithoutPrivilegeIsReported) {
    // Falls back to 1024 when the file is missing or cannot be parsed, the usual first
    // unprivileged port on Linux.
    int unprivilegedStart = 1024;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r")) {
        if (std::fscanf(f, "%d", &unprivilegedStart) != 1) unprivilegedStart = 1024;
        std::fclose(f);
    }
    // Where the system lets every user bind 502, no refusal can be shown, so the test skips
    // instead of failing.
    if (unprivilegedStart <= 502) GTEST_SKIP() << "this system lets everyone bind port 502";
    // The threadsafe style starts the death-test child by re-running the test binary, not by
    // forking a process that may already hold other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process. A root child first drops to an unprivileged uid and gid,
    // exiting with 2 if it cannot. The error is printed in brackets so the regex can match it on
    // stderr. The exit code is 0 only for exactly "Permission denied".
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            auto line = std::make_shared<FakeLine>();
            Variant gw(modbussrv::createGateway(line));
            automation::put(gw, "ServerAddress", "127.0.0.1");
            automation::put(gw, "ServerPort", "502");
            std::string error = errorOf([&] { automation::call(gw, "StartServer"); });
            std::fprintf(stderr, "[%s]\n", error.c_str());
            std::_Exit(error == "Permission denied" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[Permission denied\\]");
}

TEST(Gateway, BindsTheAddressAsTypedAndNoWildcard) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line, "127.0.0.1");
    RawClient there(s.port, "127.0.0.1");
    EXPECT_TRUE(there.connected());
    // Every 127/8 address is this machine, but the gateway listens on 127.0.0.1 only.
    RawClient elsewhere(s.port, "127.0.0.2");
    EXPECT_FALSE(elsewhere.connected());
}

TEST(Gateway, ServesOnAnIpv6Address) {
    auto line = std::make_shared<FakeLine>();
    Variant gw(modbussrv::createGateway(line));
    automation::put(gw, "ServerAddress", "::1");
    automation::put(gw, "ServerPort", "0");
    std::string error = errorOf([&] { automation::call(gw, "StartServer"); });
    // These two texts mean the host has no usable IPv6 loopback. The test is skipped for them, and
    // any other error fails it at the next assertion.
    if (error == "Cannot assign requested address" || error == "Address family not supported by protocol") {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(error, "");
    // The port was put as "0". Reading ServerPort back after the start gives the port actually
    // chosen.
    int port = std::stoi(automation::get(gw, "ServerPort").toText());
    // RawClient speaks IPv4 only, so the IPv6 connection is made by hand. UniqueFd closes it on
    // every exit path.
    wire::UniqueFd owner(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = owner.get();
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(std::uint16_t(port));
    sa.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Transaction id 0x0606, unit 3, one register at address 1. The reply is 7 header bytes, the
    // function code, a byte count and 2 data bytes: 11 bytes in all.
    Bytes req = frame(0x0606, 3, readRequest(1, 1));
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::uint8_t rsp[32];
    pollfd p{fd, POLLIN, 0};
    // Waits at most 3 s for the reply, so a gateway that never answers fails the test instead of
    // hanging it.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    ASSERT_EQ(::recv(fd, rsp, sizeof rsp, 0), 11);
    EXPECT_EQ(rsp[0], 0x06);
    EXPECT_EQ(rsp[1], 0x06);
    // Bytes 9 and 10 hold the register, high byte first. fakeValue(3, 1) is 3*7919 + 31 = 23788.
    EXPECT_EQ((rsp[9] << 8) | rsp[10], fakeValue(3, 1));
    // Nothing was added on IPv4.
    RawClient v4(std::uint16_t(port), "127.0.0.1");
    EXPECT_FALSE(v4.connected());
}

TEST(Gateway, StartingAgainWithTheSameSettingsKeepsServing) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line, "127.0.0.1", "0");
    // The client connects before the second StartServer and must still be served after it, so a
    // repeated start with unchanged settings keeps existing connections.
    RawClient client(s.port);
    automation::call(s.gateway, "StartServer");
    auto reply = client.ask(1, 1, readRequest(0, 1));
    ASSERT_TRUE(reply);
    // For one register, the PDU is the function code, the byte count and two data bytes.
    EXPECT_EQ(reply->pdu.size(), 4u);
}

// ---- transactions ----

TEST(Gateway, ReadGoesToTheUnitAndBackWithTheClientsTransactionId) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    auto reply = client.ask(0xBEEF, 17, readRequest(400, 3));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0xBEEF);
    EXPECT_EQ(reply->protocol, 0);
    EXPECT_EQ(reply->unit, 17);
    // The length counts the unit byte, the function code, the byte count, and 3 registers of 2
    // bytes: 1 + 2 + 6 = 9.
    EXPECT_EQ(reply->length, 1 + 2 + 6);
    Bytes expected{0x03, 6};
    for (std::uint16_t a = 400; a < 403; ++a) {
        expected.push_back(std::uint8_t(fakeValue(17, a) >> 8));
        expected.push_back(std::uint8_t(fakeValue(17, a)));
    }
    EXPECT_EQ(reply->pdu, expected);
    // Exactly one call reached the line. It carried the client's unit and the PDU unchanged, with
    // the TCP header removed.
    auto calls = line->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].unit, 17);
    EXPECT_EQ(calls[0].pdu, readRequest(400, 3));
}

TEST(Gateway, LibmodbusClientReadsAndWrites) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    // The libmodbus context defaults to unit 3. readAndCheck also sets unit 3, and 125 is the most
    // registers one read may ask for.
    ModbusClient client(s.port, 3);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readAndCheck(3, 100, 125), "");
    // FakeLine stores the write in its written_ map. value() then answers 0x1234 for unit 3,
    // address 404, in place of fakeValue.
    ASSERT_EQ(modbus_write_register(client.ctx(), 404, 0x1234), 1) << modbus_strerror(errno);
    EXPECT_EQ(line->value(3, 404), 0x1234);
    std::uint16_t regs[2];
    // The slave's exception comes back as it is.
    ASSERT_EQ(modbus_write_bit(client.ctx(), 1, 1), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    // FakeLine's 0x04 reads also consult written_, so the input register at 404 shows the value
    // just written.
    ASSERT_EQ(modbus_read_input_registers(client.ctx(), 404, 2, regs), 2);
    EXPECT_EQ(regs[0], 0x1234);
}

TEST(Gateway, PipelinedAndFragmentedFramesAreServedInOrder) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    // Three frames go out in one send, with transaction ids 0x101 to 0x103 and addresses 10, 20
    // and 30. The gateway must split them and answer in the same order.
    Bytes three;
    for (std::uint16_t t = 1; t <= 3; ++t) {
        Bytes f = frame(std::uint16_t(0x100 + t), 2, readRequest(std::uint16_t(10 * t), 1));
        three.insert(three.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(client.send(three));
    for (std::uint16_t t = 1; t <= 3; ++t) {
        auto reply = client.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tid, 0x100 + t);
        EXPECT_EQ(reply->pdu, (Bytes{0x03, 2, std::uint8_t(fakeValue(2, 10 * t) >> 8),
                                     std::uint8_t(fakeValue(2, 10 * t))}));
    }
    // One byte at a time, each taken in by the gateway before the next is sent.
    Bytes f = frame(0x77, 2, readRequest(5, 1));
    for (std::uint8_t b : f) {
        // bytesIn is the gateway's count of bytes received. Waiting for it to grow after every
        // byte makes each byte arrive in its own read instead of being merged by TCP.
        const std::uint64_t before = s.state().bytesIn;
        ASSERT_TRUE(client.send({b}));
        ASSERT_TRUE(waitUntil([&] { return s.state().bytesIn > before; }));
    }
    auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x77);
}

TEST(Gateway, SilentUnitGivesTargetFailedToRespond) {
    auto line = std::make_shared<FakeLine>();
    // Listing unit 9 as silent makes FakeLine's emulate return noAnswer for it.
    line->silent.insert(9);
    Started s = startGateway(line);
    RawClient client(s.port);
    auto reply = client.ask(5, 9, readRequest(0, 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 5);
    EXPECT_EQ(reply->unit, 9);
    // exception(0x03, ...) gives 0x83 followed by the gateway's no-response code. The transaction
    // id and unit are echoed as sent.
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayTargetNoResponse));
    // libmodbus names it.
    ModbusClient mb(s.port, 9);
    std::uint16_t regs[2];
    // Through libmodbus the same exception surfaces as errno EMBXGTAR.
    EXPECT_EQ(modbus_read_registers(mb.ctx(), 0, 2, regs), -1);
    EXPECT_EQ(errno, EMBXGTAR);
}

TEST(Gateway, UnavailableLineGivesPathUnavailable) {
    auto line = std::make_shared<FakeLine>();
    // The script replaces emulation, so every transaction reports the line as unavailable.
    line->script = [](std::uint8_t, const Bytes&) { return Outcome::unavailable(); };
    Started s = startGateway(line);
    RawClient client(s.port);
    auto reply = client.ask(6, 1, readRequest(0, 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
}

TEST(Gateway, LineThatThrowsGivesPathUnavailable) {
    auto line = std::make_shared<FakeLine>();
    // An exception from the line must become a path-unavailable answer. The next ask on the same
    // connection must still get a reply, so the throw closes neither the client nor the gateway.
    line->script = [](std::uint8_t, const Bytes&) -> Outcome { throw std::runtime_error("broken"); };
    Started s = startGateway(line);
    RawClient client(s.port);
    auto reply = client.ask(6, 1, readRequest(0, 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    EXPECT_TRUE(client.ask(7, 1, readRequest(0, 2)));
}

TEST(Gateway, LineGoneGivesPathUnavailableUntilReleased) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    ASSERT_TRUE(client.ask(1, 1, readRequest(0, 1)));
    // The weak_ptr shows whether anything else still owns the FakeLine once the test's own
    // shared_ptr is reset.
    std::weak_ptr<FakeLine> watch = line;
    line.reset();
    ASSERT_TRUE(watch.expired()) << "the gateway must not keep its line alive";
    // Transaction ids 2 to 4 each get their own reply carrying their own id, with the
    // path-unavailable exception, while the gateway stays up.
    for (std::uint16_t t = 2; t < 5; ++t) {
        auto reply = client.ask(t, 1, readRequest(0, 1));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tid, t);
        EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    }
}

TEST(Gateway, IllegalFunctionCodesAreAnsweredWithoutTheLine) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    // A PDU made only of function code 0.
    auto reply = client.ask(1, 1, {0x00});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x00, code::kIllegalFunction));
    // 0x83 has the high bit set, the mark of an exception reply, which no request may carry. The
    // answer's code is 0x83 | 0x80, still 0x83, which is exactly what exception(0x03, ...) builds.
    reply = client.ask(2, 1, {0x83, 0x00, 0x00, 0x00, 0x01});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kIllegalFunction));
    // Neither request reached the line: the gateway answered both itself.
    EXPECT_EQ(line->callCount(), 0u);
}

// ---- unit 0 ----

TEST(Gateway, BroadcastWritesAreSentAndEchoed) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    // A write of 0x1234 to register 0x0194 (404) at unit 0. FakeLine answers unit 0 with sent(),
    // and the client is expected to get its own request echoed back.
    Bytes single{0x06, 0x01, 0x94, 0x12, 0x34};
    auto reply = client.ask(0x4242, 0, single);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x4242);
    EXPECT_EQ(reply->unit, 0);
    EXPECT_EQ(reply->pdu, single);
    // Function 0x10 writes 2 registers from 404, with byte count 4 and values 0x000A and 0x0102.
    // Its echo is only the first five bytes: function, address and quantity.
    Bytes multiple{0x10, 0x01, 0x94, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02};
    reply = client.ask(0x4243, 0, multiple);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, (Bytes{0x10, 0x01, 0x94, 0x00, 0x02}));
    // Both broadcasts went to the line, unit 0 included, with their PDUs unchanged.
    auto calls = line->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].unit, 0);
    EXPECT_EQ(calls[0].pdu, single);
    EXPECT_EQ(calls[1].pdu, multiple);
}

TEST(Gateway, BroadcastReadsHaveNoPathAndAreNotSent) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient client(s.port);
    // A read addressed to unit 0 can get no answer from any slave. It is expected to get
    // path-unavailable from the gateway without being forwarded.
    auto reply = client.ask(9, 0, readRequest(400, 5));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x03, code::kGatewayPathUnavailable));
    reply = client.ask(10, 0, {0x06, 0x00, 0x01});  // a write too short to be one
    ASSERT_TRUE(reply);
    // A 0x06 request needs 4 bytes after the function code. With 2, the gateway answers 0x86 with
    // illegal data value.
    EXPECT_EQ(reply->pdu, exception(0x06, code::kIllegalDataValue));
    EXPECT_EQ(line->callCount(), 0u);
}

TEST(Gateway, BroadcastOnAClosedLineHasNoPath) {
    auto line = std::make_shared<FakeLine>();
    // Every transaction reports the line as unavailable, so the broadcast write cannot be sent.
    line->script = [](std::uint8_t, const Bytes&) { return Outcome::unavailable(); };
    Started s = startGateway(line);
    RawClient client(s.port);
    auto reply = client.ask(1, 0, {0x06, 0x00, 0x01, 0x00, 0x02});
    ASSERT_TRUE(reply);
    // The echo is replaced by 0x86 with the path-unavailable code.
    EXPECT_EQ(reply->pdu, exception(0x06, code::kGatewayPathUnavailable));
}

// ---- hostile clients ----

TEST(Gateway, BadHeadersCloseOnlyThatClient) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    // This one connection must keep being served after every bad client below is dropped.
    RawClient good(s.port);
    // Each row is a header the gateway must refuse. Protocols 1 and 0xffff are not 0. Lengths 0
    // and 1 cannot hold a unit and a function code. Lengths 255 and 65535 are too long, while 200
    // is accepted in the next test. The last row puts a valid frame before a header with protocol
    // 9.
    struct Row {
        const char* name;
        Bytes bytes;
    } rows[] = {
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"protocol 0xffff", {0, 1, 0xff, 0xff, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"length 0", {0, 1, 0, 0, 0, 0}},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}},
        {"length 255", {0, 1, 0, 0, 0, 0xff, 1}},
        {"length 65535", {0, 1, 0, 0, 0xff, 0xff, 1, 3}},
        {"good then bad", {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1, 0, 2, 0, 9, 0, 6}},
    };
    std::uint16_t tid = 1;
    for (const Row& row : rows) {
        // A new connection for each row. After it is closed, the good client asks with a rising
        // transaction id, unit 4 and address equal to that id.
        RawClient bad(s.port);
        ASSERT_TRUE(bad.send(row.bytes)) << row.name;
        EXPECT_TRUE(bad.closedByPeer()) << row.name;
        auto reply = good.ask(tid, 4, readRequest(tid, 1));
        ASSERT_TRUE(reply) << row.name;
        EXPECT_EQ(reply->tid, tid) << row.name;
        ++tid;
    }
}

TEST(Gateway, LyingLengthWaitsForItsBytesWithoutStallingOthers) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient liar(s.port);
    // The header promises 200 bytes of a function of the slave's maker (whose layout the
    // gateway does not know); 4 come.
    ASSERT_TRUE(liar.send({0, 1, 0, 0, 0, 200, 1, 0x41, 0, 0}));
    ModbusClient good(s.port);
    // Twenty reads by another client are served while the incomplete frame waits.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(good.readAndCheck(1, std::uint16_t(i), 10), "");
    EXPECT_FALSE(liar.readFrame(200));
    EXPECT_EQ(line->callCount(), 20u);
    // The rest arrives within the frame deadline: the line gets the whole PDU (and its slave
    // refuses it).
    ASSERT_TRUE(liar.send(Bytes(196, 0)));
    auto reply = liar.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 1);
    EXPECT_EQ(line->calls().back().pdu.size(), 199u);
}

TEST(Gateway, RandomBytesFromOthersDoNotDisturbAClient) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    // Counts finished spray rounds, so the end of the test can show that the sprayers really ran
    // alongside the good client.
    std::atomic<int> sprays{0};
    std::vector<std::jthread> sprayers;
    for (int k = 0; k < 3; ++k) {
        sprayers.emplace_back([&, k](std::stop_token stop) {
            // A fixed seed per thread gives each sprayer its own byte sequence on every run,
            // though the timing still varies.
            std::mt19937 rng(1234 + k);
            while (!stop.stop_requested()) {
                RawClient c(s.port);
                if (!c.connected()) continue;  // the 32 are taken for a moment
                for (int burst = 0; burst < 4; ++burst) {
                    // Each burst is 1 to 600 random bytes.
                    Bytes junk(1 + rng() % 600);
                    for (auto& b : junk) b = std::uint8_t(rng());
                    // Now and then a header that passes, with a random PDU behind it.
                    if (rng() % 3 == 0 && junk.size() >= 8) {
                        // Protocol 0 and a length from 2 to 21 make the header pass, so the random
                        // bytes behind it are taken as a PDU and may reach the line.
                        junk[2] = junk[3] = 0;
                        junk[4] = 0;
                        junk[5] = std::uint8_t(2 + rng() % 20);
                    }
                    if (!c.send(junk)) break;
                }
                // Reads for up to 2 ms and drops whatever comes. The connection closes when c
                // leaves scope at the end of the loop body.
                c.readFrame(2);
                ++sprays;
            }
        });
    }
    // 300 reads vary the unit from 1 to 5 and the count from 1 to 120, each checked register by
    // register.
    ModbusClient good(s.port, 1);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(good.readAndCheck(std::uint8_t(1 + i % 5), std::uint16_t(i), 1 + i % 120), "") << i;
    sprayers.clear();  // stops and joins them
    // More than 10 finished rounds shows the sprayers were active during the good client's reads.
    EXPECT_GT(sprays.load(), 10);
    // Still serving.
    ModbusClient after(s.port, 1);
    EXPECT_EQ(after.readAndCheck(1, 0, 10), "");
}

TEST(Gateway, ClientThatNeverReadsStallsOnlyItself) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    RawClient greedy(s.port);
    // Non-blocking, so a full socket buffer makes send fail with EAGAIN instead of blocking the
    // test.
    int fl = ::fcntl(greedy.fd(), F_GETFL);
    ::fcntl(greedy.fd(), F_SETFL, fl | O_NONBLOCK);
    // Requests the gateway answers itself, at once, sent without ever reading a reply.
    Bytes batch;
    for (int i = 0; i < 1000; ++i) {
        // Unit 0 reads are answered by the gateway itself, so replies pile up without waiting for
        // the line. Each frame is 12 bytes, so the batch is 12000 bytes.
        Bytes f = frame(std::uint16_t(i), 0, readRequest(0, 1));
        batch.insert(batch.end(), f.begin(), f.end());
    }
    // 256 MiB is an upper bound: if the gateway kept reading without limit, the loop ends here
    // with stalled still false.
    constexpr std::size_t kCap = std::size_t(256) << 20;
    std::size_t sent = 0;
    bool stalled = false;
    while (sent < kCap && !stalled) {
        std::size_t at = sent % batch.size();  // a partial send goes on where it stopped
        ssize_t n = ::send(greedy.fd(), batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        // Any error other than a full buffer means the gateway closed the connection.
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "the gateway dropped the client: " << errno;
        pollfd p{greedy.fd(), POLLOUT, 0};
        // No room to send for 500 ms means the gateway has stopped draining the socket.
        stalled = ::poll(&p, 1, 500) == 0;
    }
    EXPECT_TRUE(stalled) << "the gateway should stop reading a client that takes no replies; sent " << sent;
    ModbusClient good(s.port);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(good.readAndCheck(2, std::uint16_t(i), 4), "");
}

// ---- many clients ----

TEST(Gateway, ANewcomerBeyondThirtyTwoTakesThePlaceOfTheLongestIdle) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    std::vector<std::unique_ptr<RawClient>> clients;
    // 32 clients each finish one transaction, so all 32 places are held.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port));
        auto reply = clients.back()->ask(std::uint16_t(i), 1, readRequest(std::uint16_t(i), 1));
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->tid, i);
    }
    // Every client but the first is active again: the first is the idlest.
    for (int i = 1; i < 32; ++i)
        ASSERT_TRUE(clients[std::size_t(i)]->ask(std::uint16_t(100 + i), 1, readRequest(0, 1))) << i;
    RawClient newcomer(s.port);
    auto reply = newcomer.ask(999, 1, readRequest(7, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 999);
    // Waits up to 1 s for the first, idlest client to be closed after the newcomer was served.
    EXPECT_TRUE(clients[0]->closedByPeer(1000));
    // The others keep their places.
    for (int i = 1; i < 32; ++i)
        ASSERT_TRUE(clients[std::size_t(i)]->ask(std::uint16_t(200 + i), 1, readRequest(0, 1))) << i;
}

TEST(Gateway, ANewcomerIsRefusedOnlyWhenEveryPlaceIsBusy) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    // Every transaction blocks at the gate. The first request holds the line and the other 31 stay
    // pending, so no place is idle.
    line->before = [&](std::uint8_t, const Bytes&) { gate.wait(); };
    Started s = startGateway(line);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port));
        ASSERT_TRUE(clients.back()->send(frame(std::uint16_t(i), 1, readRequest(std::uint16_t(i), 1))));
    }
    // One waiter means the first transaction is inside the line.
    ASSERT_TRUE(gate.waitForWaiters(1));
    EXPECT_TRUE(waitUntil([&] { return s.state().withLine == 32; }));  // every request framed
    RawClient extra(s.port);
    ASSERT_TRUE(extra.connected());         // the kernel completes the connection...
    EXPECT_TRUE(extra.closedByPeer(1000));  // ...and the gateway closes it at once
    gate.open();
    // Once the gate opens, each client gets the reply carrying its own transaction id.
    for (int i = 0; i < 32; ++i) {
        auto reply = clients[std::size_t(i)]->readFrame();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->tid, i);
    }
}

TEST(Gateway, EveryClientSocketHasKeepaliveProbes) {
    auto line = std::make_shared<FakeLine>();
    Started s = startGateway(line);
    // The accepted socket is the gateway's; its options are read from the process's own
    // descriptors, found by the peer's port.
    RawClient client(s.port);
    ASSERT_TRUE(client.ask(1, 1, readRequest(0, 1)));
    // The client's local port is the peer port of the gateway's accepted socket in this same
    // process.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ASSERT_EQ(::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &len), 0);
    int found = -1;
    // Scans descriptors 0 to 1023 for an IPv4 socket whose peer port matches. The client's own
    // descriptor is excluded because its peer is the gateway.
    for (int fd = 0; fd < 1024 && found < 0; ++fd) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        if (fd != client.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port)
            found = fd;
    }
    ASSERT_GE(found, 0);
    int keepalive = 0, idle = 0, interval = 0, count = 0;
    socklen_t size = sizeof(int);
    ASSERT_EQ(::getsockopt(found, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size), 0);
    ::getsockopt(found, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    ::getsockopt(found, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    ::getsockopt(found, IPPROTO_TCP, TCP_KEEPCNT, &count, &size);
    EXPECT_EQ(keepalive, 1);
    // A vanished client is found within a minute, not the system's two hours.
    EXPECT_LE(idle + interval * count, 60);
    EXPECT_GT(count, 0);
}

TEST(Gateway, AClientThatHalfClosesIsStillAnswered) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t unit, const Bytes&) {
        // Only unit 9 is held, so the second request, for unit 1, is not blocked by the hook
        // itself, only by the line being busy.
        if (unit == 9) gate.wait();
    };
    Started s = startGateway(line);
    RawClient client(s.port);
    // Two requests: one with the line, held at the gate, and one framed behind it.
    ASSERT_TRUE(client.send(frame(0x0101, 9, readRequest(3, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    ASSERT_TRUE(client.send(frame(0x0102, 1, readRequest(4, 1))));
    // SHUT_WR sends the end of the stream but leaves the client able to read replies.
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    // The gateway has read to the end of what the client sent: the second request too.
    EXPECT_TRUE(waitUntil([&] { return s.state().readClosed == 1; }));
    gate.open();
    auto first = client.readFrame();
    auto second = client.readFrame();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->tid, 0x0101);
    EXPECT_EQ(first->pdu,
              (Bytes{0x03, 2, std::uint8_t(fakeValue(9, 3) >> 8), std::uint8_t(fakeValue(9, 3))}));
    EXPECT_EQ(second->tid, 0x0102);
    EXPECT_EQ(second->pdu,
              (Bytes{0x03, 2, std::uint8_t(fakeValue(1, 4) >> 8), std::uint8_t(fakeValue(1, 4))}));
    // Once all is delivered, the gateway closes its side too.
    EXPECT_TRUE(client.closedByPeer(1000));
}

TEST(Gateway, ManyClientsAndDirectTransactionsAllAnsweredCorrectly) {
    auto line = std::make_shared<FakeLine>();
    line->before = [](std::uint8_t, const Bytes&) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    Started s = startGateway(line);
    // 8 clients of 150 reads and one thread of 200 direct polls: 8*150 + 200 = 1400 line calls.
    constexpr int kClients = 8, kReads = 150, kPolls = 200;
    // Slot kClients belongs to the poll thread. Each thread writes only its own slot, so no lock
    // is needed.
    std::vector<std::string> failures(kClients + 1);
    std::vector<std::jthread> threads;
    for (int k = 0; k < kClients; ++k) {
        threads.emplace_back([&, k] {
            ModbusClient c(s.port);
            if (!c.connected()) {
                failures[std::size_t(k)] = "no connection";
                return;
            }
            for (int i = 0; i < kReads; ++i) {
                std::string e =
                    c.readAndCheck(std::uint8_t(1 + k), std::uint16_t(k * 1000 + i), 1 + (i * 7) % 125);
                if (!e.empty()) {
                    failures[std::size_t(k)] = e;
                    return;
                }
            }
        });
    }
    // The window's polling, made directly on the line meanwhile.
    threads.emplace_back([&] {
        for (int i = 0; i < kPolls; ++i) {
            // A direct call for unit 200, 17 registers. It must give a 2 + 34 byte reply whose
            // first register's high byte matches fakeValue.
            Outcome r = line->exchange({}, 200, readRequest(std::uint16_t(i), 17));
            if (r.kind != Outcome::Kind::Reply || r.pdu.size() != 2 + 34 ||
                r.pdu[2] != std::uint8_t(fakeValue(200, std::uint16_t(i)) >> 8)) {
                failures[kClients] = "poll " + std::to_string(i);
                return;
            }
        }
    });
    for (auto& t : threads) t.join();
    for (int k = 0; k <= kClients; ++k) EXPECT_EQ(failures[std::size_t(k)], "") << k;
    EXPECT_EQ(line->callCount(), std::size_t(kClients * kReads + kPolls));
}

TEST(Gateway, OneClientsBacklogDoesNotCrowdOutAnother) {
    auto line = std::make_shared<FakeLine>();
    // 2 ms per call makes the 50 queued requests of the busy client take about 100 ms.
    line->before = [](std::uint8_t, const Bytes&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    Started s = startGateway(line);
    RawClient busy(s.port), other(s.port);
    Bytes fifty;
    for (int i = 0; i < 50; ++i) {
        Bytes f = frame(std::uint16_t(i), 1, readRequest(0, 1));
        fifty.insert(fifty.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(busy.send(fifty));
    // Waits until the first call has begun, so the busy client's backlog exists before the other
    // client asks.
    ASSERT_TRUE(line->waitForCalls(1));
    auto reply = other.ask(0x5555, 2, readRequest(0, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x5555);
    auto calls = line->calls();
    std::size_t at = 0;
    while (at < calls.size() && calls[at].unit != 2) ++at;
    EXPECT_LE(at, 3u) << "the other client waited behind " << at << " transactions";
    // The busy client still gets all 50 replies, in order.
    for (int i = 0; i < 50; ++i) {
        auto r = busy.readFrame();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->tid, i);
    }
}

// ---- slow transactions, vanishing clients, release ----

TEST(Gateway, SlowTransactionDoesNotStallTheNetwork) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t unit, const Bytes&) {
        if (unit == 9) gate.wait();
    };
    Started s = startGateway(line);
    RawClient slow(s.port);
    ASSERT_TRUE(slow.send(frame(1, 9, readRequest(0, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    // While the line is held: new clients are taken, bad ones closed, the gateway's own
    // answers given, and requests for the line queued.
    RawClient waiting(s.port);
    // This request for unit 1 must queue behind the held transaction.
    ASSERT_TRUE(waiting.send(frame(2, 1, readRequest(0, 1))));
    RawClient bad(s.port);
    // Protocol 7 in the header, so this client is closed even while the line is held.
    ASSERT_TRUE(bad.send({0, 1, 0, 7, 0, 6}));
    EXPECT_TRUE(bad.closedByPeer(1000));
    RawClient own(s.port);
    // A unit 0 read is answered by the gateway itself within 1 s, without the line.
    auto local = own.ask(3, 0, readRequest(0, 1), 1000);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->pdu, exception(0x03, code::kGatewayPathUnavailable));
    // The queued request gets no reply while the gate stays shut.
    EXPECT_FALSE(waiting.readFrame(100));
    gate.open();
    auto r1 = slow.readFrame();
    auto r2 = waiting.readFrame();
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r1->tid, 1);
    EXPECT_EQ(r1->unit, 9);
    EXPECT_EQ(r2->tid, 2);
    EXPECT_EQ(r2->unit, 1);
}

TEST(Gateway, ClientGoneMidTransactionLosesItsReplyAndNobodyElseGetsIt) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t unit, const Bytes&) {
        if (unit == 9) gate.wait();
    };
    Started s = startGateway(line);
    auto leaving = std::make_unique<RawClient>(s.port);
    ASSERT_TRUE(leaving->send(frame(0x1111, 9, readRequest(0, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    // A second request waits behind it; its client leaves too. A close looks like a
    // half-close to the gateway, so the request still goes to the line; its answer is
    // dropped with the connection.
    auto queued = std::make_unique<RawClient>(s.port);
    ASSERT_TRUE(queued->send(frame(0x3333, 8, readRequest(0, 1))));
    // queued reaches 1 once the unit 8 request is framed behind the held one.
    EXPECT_TRUE(waitUntil([&] { return s.state().queued == 1; }));
    leaving.reset();
    queued.reset();
    // Both closed connections are counted as read-closed.
    EXPECT_TRUE(waitUntil([&] { return s.state().readClosed == 2; }));
    // A newcomer, likely on a reused descriptor.
    RawClient newcomer(s.port);
    ASSERT_TRUE(newcomer.send(frame(0x2222, 1, readRequest(7, 1))));
    // queued reaches 2: the closed client's request still waits, with the newcomer's behind it.
    EXPECT_TRUE(waitUntil([&] { return s.state().queued == 2; }));
    gate.open();
    auto reply = newcomer.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->tid, 0x2222);
    EXPECT_EQ(reply->unit, 1);
    EXPECT_EQ(reply->pdu,
              (Bytes{0x03, 2, std::uint8_t(fakeValue(1, 7) >> 8), std::uint8_t(fakeValue(1, 7))}));
    // No second frame arrives, so neither closed client's reply went to the newcomer, even on a
    // reused descriptor.
    EXPECT_FALSE(newcomer.readFrame(200));
    auto calls = line->calls();
    // All three requests reached the line, in arrival order: units 9, 8, then 1.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].unit, 9);
    EXPECT_EQ(calls[1].unit, 8);
    EXPECT_EQ(calls[2].unit, 1);
}

TEST(Gateway, ReleaseClosesClientsAndFreesThePortAtOnce) {
    auto line = std::make_shared<FakeLine>();
    // The temporary Started is destroyed at the end of this statement, releasing its gateway. The
    // port it got is then bound again in every round.
    std::uint16_t port = startGateway(line).port;  // a free port, released again
    for (int round = 0; round < 20; ++round) {
        Started s = startGateway(line, "127.0.0.1", std::to_string(port));
        ASSERT_EQ(s.port, port);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(clients.back()->ask(std::uint16_t(i), 1, readRequest(0, 1))) << round;
        }
        s.gateway = Variant();  // the last reference
        // closedByPeer(0) polls without waiting, so each client must already be closed when the
        // release has returned.
        for (auto& c : clients) EXPECT_TRUE(c->closedByPeer(0)) << "closed before the release returned";
    }
    // After 20 start and release rounds, a plain socket can still bind the port.
    EXPECT_TRUE(canBind(port));
}

TEST(Gateway, ReleaseDuringATransactionFreesThePortAndWaitsForTheLine) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t, const Bytes&) { gate.wait(); };
    Started s = startGateway(line);
    RawClient client(s.port);
    ASSERT_TRUE(client.send(frame(1, 1, readRequest(0, 1))));
    ASSERT_TRUE(gate.waitForWaiters(1));
    std::atomic<bool> released{false};
    // The release runs on another thread because it does not return while the line is held at the
    // gate.
    std::jthread releaser([&] {
        s.gateway = Variant();
        released = true;
    });
    // While the release waits, the client is already closed and the port is already free.
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(canBind(s.port));
    // The release has not returned yet: it waits for the transaction held at the gate.
    EXPECT_FALSE(released.load());
    gate.open();
    releaser.join();
    EXPECT_TRUE(released.load());
}

TEST(Gateway, ReleaseWithQueuedRequestsSendsNoMore) {
    auto line = std::make_shared<FakeLine>();
    Gate gate;
    line->before = [&](std::uint8_t, const Bytes&) { gate.wait(); };
    Started s = startGateway(line);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port));
        // Five clients for units 1 to 5. The first is held at the gate and the other four are
        // queued.
        ASSERT_TRUE(clients.back()->send(frame(1, std::uint8_t(1 + i), readRequest(0, 1))));
    }
    ASSERT_TRUE(gate.waitForWaiters(1));
    EXPECT_TRUE(waitUntil([&] { return s.state().queued == 4; }));
    std::jthread releaser([&] { s.gateway = Variant(); });
    // The release has closed every client and dropped the queue; the line thread is
    // still held at the gate.
    EXPECT_TRUE(waitUntil([&] { return !s.state().listening && s.state().queued == 0; }));
    gate.open();
    releaser.join();
    // Only the held transaction reached the line. The four queued requests were dropped with the
    // release.
    EXPECT_EQ(line->callCount(), 1u);
}

TEST(Gateway, ReleasedBeforeStartingIsHarmless) {
    auto line = std::make_shared<FakeLine>();
    Variant gw(modbussrv::createGateway(line));
    automation::put(gw, "ServerAddress", "127.0.0.1");
    // A gateway released before it was ever started.
    gw = Variant();
    Variant failed(modbussrv::createGateway(line));
    automation::put(failed, "ServerAddress", "192.0.2.1");
    automation::put(failed, "ServerPort", "0");
    EXPECT_NE(errorOf([&] { automation::call(failed, "StartServer"); }), "");
    failed = Variant();
}
