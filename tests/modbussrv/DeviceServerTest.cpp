// A COM port mapped to a serial device server (MODBUSSRV_COM5=tcp://...): the component
// against krv-sim --rtu-tcp, directly and through a relay that delivers the answers in
// pieces and joined with other frames as a device server's packing does; the texts of
// the connect errors; a connection that drops.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ComponentRig.h"
#include "Harness.h"  // krv-sim as a child process (tests/sim)
#include "modbussrv/DescriptorLink.h"
#include "modbussrv/Link.h"
#include "support/LoopbackListeners.h"
#include "support/PymodbusDeviceServer.h"
#include "support/SegmentRelay.h"
#include "support/TraceEntries.h"
#include "wire/UniqueFd.h"

namespace {

using automation::Variant;
using Bytes = std::vector<std::uint8_t>;
using testsupport::SegmentRelay;
using namespace std::chrono_literals;

constexpr int kCom = 5;
// Long enough that a loaded machine does not turn the simulator's answers into silence.
constexpr int kTimeoutMs = 1000;

void mapCom(const std::string& device) {
    ::setenv(("MODBUSSRV_COM" + std::to_string(kCom)).c_str(), device.c_str(), 1);
}

std::string tcpDevice(int port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

Variant connected(int timeoutMs = kTimeoutMs) {
    Variant c = rig::newComponent();
    rig::configureSerial(c, kCom, timeoutMs, 0);
    automation::get(c, "connect");
    return c;
}

std::vector<int> values(const Variant& v) {
    std::vector<int> out;
    for (const Variant& e : v.elements()) out.push_back(e.toInt32());
    return out;
}

struct Table {
    const char* member;
    int addr, count;
};
// What the window reads of a station.
const Table kTables[] = {{"ReadOutputRegisters", 400, 17},
                         {"ReadInputRegisters", 100, 10},
                         {"ReadOutputStatus", 0, 16},
                         {"ReadInputStatus", 0, 8}};

class DeviceServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same frozen station twice: over RTU on TCP, and over Modbus TCP as the reference.
        const std::vector<std::string> station{"--freeze", "--seed", "11",        "--volume", "123456789",
                                               "--time",   "615",    "--station", "4321"};
        std::vector<std::string> rtu{"--rtu-tcp", "127.0.0.1:0"}, tcp{"--tcp", "127.0.0.1:0"};
        rtu.insert(rtu.end(), station.begin(), station.end());
        tcp.insert(tcp.end(), station.begin(), station.end());
        sim = std::make_unique<simtest::Sim>(rtu);
        twin = std::make_unique<simtest::Sim>(tcp);
        ASSERT_TRUE(sim->ready()) << sim->errors();
        ASSERT_TRUE(twin->ready()) << twin->errors();
        simPort = std::stoi(sim->port());
        reference = rig::newComponent();
        rig::configureTcp(reference, "127.0.0.1", twin->port(), kTimeoutMs, 0);
        automation::get(reference, "connect");
    }
    void TearDown() override { ::unsetenv(("MODBUSSRV_COM" + std::to_string(kCom)).c_str()); }

    std::unique_ptr<simtest::Sim> sim, twin;
    int simPort = 0;
    Variant reference;
};

TEST_F(DeviceServer, ReadsEveryValueAndWritesALimit) {
    mapCom(tcpDevice(simPort));
    Variant c = connected();
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.member);
        const std::vector<int> got = values(rig::read(c, t.member, 1, t.addr, t.count));
        ASSERT_EQ(got.size(), static_cast<std::size_t>(t.count));
        EXPECT_EQ(got, values(rig::read(reference, t.member, 1, t.addr, t.count)));
    }
    // What the test started the station with, as the window shows it.
    const std::vector<int> inputs = values(rig::read(c, "ReadInputRegisters", 1, 101, 2));
    EXPECT_EQ(inputs[0] + 65536 * inputs[1], 123456789);
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 411, 1)), std::vector<int>{4321});
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 416, 1)), std::vector<int>{615});

    // The four limit writes reach the station.
    const std::vector<int> limits{61, 88, 250, 333};
    ASSERT_NE(values(rig::read(c, "ReadOutputRegisters", 1, 404, 4)), limits);
    for (int i = 0; i < 4; ++i) {
        Variant value(limits[static_cast<std::size_t>(i)]);
        automation::call(c, "PresetSingleRegister", 1, 404 + i, Variant::ref(value));
    }
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 404, 4)), limits);
}

// An answer of unit 2 with the layout of `answer` (a read of registers) and other values.
Bytes otherUnitsAnswer(const Bytes& answer) {
    Bytes f(answer.begin(), answer.end() - 2);
    f[0] = 2;
    for (std::size_t i = 3; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ 0x5A);
    return testsupport::withCrc(f);
}

Bytes part(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST_F(DeviceServer, PiecesAndJoinedFramesNeverDamageOrCrossAValue) {
    SegmentRelay relay(simPort);
    mapCom(tcpDevice(relay.port()));
    Variant c = connected();
    // Two reads of the same layout and other values: an answer taken for the other
    // read's would show.
    const std::vector<int> limits = values(rig::read(reference, "ReadOutputRegisters", 1, 404, 4));
    const std::vector<int> hours = values(rig::read(reference, "ReadOutputRegisters", 1, 400, 4));
    ASSERT_NE(limits, hours);

    using Piece = SegmentRelay::Piece;
    struct Case {
        const char* name;
        SegmentRelay::Shaper shaper;
        std::size_t segments;  // segments sent for one answer of a read of 4 registers (13 bytes)
    };
    const Case cases[] = {
        {"whole",
         [](const Bytes& a) {
             return std::vector<Piece>{{a, 0ms}};
         },
         1},
        {"byte by byte, 2 ms apart",
         [](const Bytes& a) {
             std::vector<Piece> p;
             for (std::uint8_t b : a) p.push_back({{b}, 2ms});
             return p;
         },
         13},
        {"after unit and function, 8 ms",
         [](const Bytes& a) {
             return std::vector<Piece>{{part(a, 0, 2), 0ms}, {part(a, 2, a.size()), 8ms}};
         },
         2},
        {"before the CRC, 8 ms",
         [](const Bytes& a) {
             return std::vector<Piece>{{part(a, 0, a.size() - 2), 0ms},
                                       {part(a, a.size() - 2, a.size()), 8ms}};
         },
         2},
        {"inside the CRC, 5 ms",
         [](const Bytes& a) {
             return std::vector<Piece>{{part(a, 0, a.size() - 1), 0ms},
                                       {part(a, a.size() - 1, a.size()), 5ms}};
         },
         2},
        {"another unit's answer joined in front",
         [](const Bytes& a) {
             Bytes joined = otherUnitsAnswer(a);
             joined.insert(joined.end(), a.begin(), a.end());
             return std::vector<Piece>{{joined, 0ms}};
         },
         1},
        {"another unit's answer joined in front, split across it",
         [](const Bytes& a) {
             Bytes joined = otherUnitsAnswer(a);
             joined.insert(joined.end(), a.begin(), a.end());
             return std::vector<Piece>{{part(joined, 0, 9), 0ms},
                                       {part(joined, 9, 17), 4ms},
                                       {part(joined, 17, joined.size()), 4ms}};
         },
         3},
        {"the answer twice in one segment",
         [](const Bytes& a) {
             Bytes twice = a;
             twice.insert(twice.end(), a.begin(), a.end());
             return std::vector<Piece>{{twice, 0ms}};
         },
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        relay.shape(k.shaper);
        const std::size_t before = relay.sentSegments().size();
        constexpr int kRounds = 3;
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 404, 4)), limits);
            EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 400, 4)), hours);
        }
        // The relay did deliver the answers so.
        EXPECT_EQ(relay.sentSegments().size() - before, 2 * kRounds * k.segments);
    }
    EXPECT_EQ(relay.connections(), 1);
}

TEST_F(DeviceServer, ADroppedConnectionFailsTheReadAndTheNextOneReopens) {
    SegmentRelay relay(simPort);
    mapCom(tcpDevice(relay.port()));
    Variant c = connected();
    const std::vector<int> limits = values(rig::read(reference, "ReadOutputRegisters", 1, 404, 4));
    ASSERT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 404, 4)), limits);

    relay.drop();
    const std::string lost = rig::readError(c, 1, 404, 4);
    EXPECT_NE(lost, "<no error>");
    // Nothing listens meanwhile: the reopening says so.
    EXPECT_EQ(rig::readError(c, 1, 404, 4),
              "Com5 (" + tcpDevice(relay.port()) + ") could not open: the connection to 127.0.0.1:" +
                  std::to_string(relay.port()) + " was refused (nothing listens there)");
    relay.restore();
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 404, 4)), limits);
    EXPECT_EQ(relay.connections(), 2);
}

// ---- an independent peer ----

// pymodbus's RTU framer on a TCP server, the slave behind COM 5: every table read with
// the values it was started with, and a limit written with function 6 reaches its table.
TEST(DeviceServerPeer, APymodbusRtuSlaveIsReadAndWrittenThroughCom5) {
    using Slave = testsupport::PymodbusDeviceServer;
    Slave slave;
    ASSERT_TRUE(slave.ready()) << slave.errors();
    mapCom("tcp://127.0.0.1:" + slave.port());
    Variant c = connected();
    struct Case {
        const char* member;
        int (*value)(int);
        int addr, count;
        bool bits;
    };
    const Case cases[] = {
        {"ReadOutputRegisters", Slave::holding, 400, 17, false},  // what the window reads
        {"ReadOutputRegisters", Slave::holding, 0, 125, false},   // the longest read
        {"ReadInputRegisters", Slave::input, 100, 10, false},
        {"ReadOutputStatus", Slave::coil, 0, 16, true},
        {"ReadInputStatus", Slave::discrete, 3, 21, true},  // not on a byte's boundary
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.member) + " " + std::to_string(k.addr));
        std::vector<int> expected;
        // A bit comes back as a boolean of automation: true is -1.
        for (int a = k.addr; a < k.addr + k.count; ++a) expected.push_back(k.bits ? -k.value(a) : k.value(a));
        EXPECT_EQ(values(rig::read(c, k.member, 1, k.addr, k.count)), expected);
    }
    Variant limit(333);
    automation::call(c, "PresetSingleRegister", 1, 404, Variant::ref(limit));
    EXPECT_TRUE(slave.waitForWrite(404, 333)) << slave.errors();
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 403, 3)),
              (std::vector<int>{Slave::holding(403), 333, Slave::holding(405)}));
}

// ---- connect errors ----

std::string connectError(int timeoutMs = 300) {
    Variant c = rig::newComponent();
    rig::configureSerial(c, kCom, timeoutMs, 0);
    return rig::errorOf([&] { automation::get(c, "connect"); });
}

TEST(DeviceServerConnect, RefusedAndTimedOutConnectionsHaveTheirOwnTexts) {
    const testsupport::RefusingPort closed;
    mapCom(tcpDevice(closed.port()));
    const std::string at = "127.0.0.1:" + std::to_string(closed.port());
    EXPECT_EQ(connectError(), "Com5 (tcp://" + at + ") could not open: the connection to " + at +
                                  " was refused (nothing listens there)");

    // A listener that accepts nothing, its backlog full: the next connection is never taken.
    const testsupport::FullListener listener;
    ASSERT_TRUE(listener.full()) << "the backlog never filled";
    const std::string full = "127.0.0.1:" + std::to_string(listener.port());
    mapCom("tcp://" + full);
    EXPECT_EQ(connectError(300),
              "Com5 (tcp://" + full + ") could not open: no connection to " + full + " within 300 ms");
}

TEST(DeviceServerConnect, AnAddressThatIsNotOneIsNamed) {
    struct Case {
        const char* device;
        const char* reason;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1", "'tcp://127.0.0.1' is not tcp://HOST:PORT (no port)"},
        {"tcp://127.0.0.1:", "'tcp://127.0.0.1:' is not tcp://HOST:PORT (no port)"},
        {"tcp://:4001", "'tcp://:4001' is not tcp://HOST:PORT (no host)"},
        {"tcp://::1:4001",
         "'tcp://::1:4001' is not tcp://HOST:PORT (an IPv6 address goes in brackets: tcp://[::1]:4001)"},
        {"tcp://127.0.0.1:0",
         "'tcp://127.0.0.1:0' is not tcp://HOST:PORT (the port '0' is not a number from 1 to 65535)"},
        {"tcp://127.0.0.1:http",
         "'tcp://127.0.0.1:http' is not tcp://HOST:PORT (the port 'http' is not a number from 1 to 65535)"},
    };
    for (const Case& k : cases) {
        mapCom(k.device);
        EXPECT_EQ(connectError(), std::string("Com5 (") + k.device + ") could not open: " + k.reason);
    }
}

// ---- a device server on IPv6 ----

// A socket bound to [::1] on a free port, never listening; none where the machine has no ::1.
wire::UniqueFd boundToIPv6Loopback(int& port) {
    wire::UniqueFd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    port = ntohs(a.sin6_port);
    return s;
}

TEST(DeviceServerIPv6, AnAddressInBracketsIsReadAndWrittenAndItsRefusalNamed) {
    int closed = 0;
    const wire::UniqueFd holder = boundToIPv6Loopback(closed);
    if (!holder) GTEST_SKIP() << "no IPv6 loopback (::1) here";
    simtest::Sim sim(
        {"--rtu-tcp", "[::1]:0", "--freeze", "--seed", "11", "--volume", "123456789", "--station", "4321"});
    ASSERT_TRUE(sim.ready()) << sim.errors();
    mapCom("tcp://[::1]:" + sim.port());
    Variant c = connected();
    const std::vector<int> inputs = values(rig::read(c, "ReadInputRegisters", 1, 101, 2));
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0] + 65536 * inputs[1], 123456789);
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 411, 1)), std::vector<int>{4321});
    Variant limit(77);
    automation::call(c, "PresetSingleRegister", 1, 404, Variant::ref(limit));
    EXPECT_EQ(values(rig::read(c, "ReadOutputRegisters", 1, 404, 1)), std::vector<int>{77});

    const std::string at = "[::1]:" + std::to_string(closed);
    mapCom("tcp://" + at);
    EXPECT_EQ(connectError(), "Com5 (tcp://" + at + ") could not open: the connection to " + at +
                                  " was refused (nothing listens there)");
}

// ---- a device server that vanishes without a word ----

// Sets the loopback of this thread's network namespace up or down.
bool setLoopback(bool up) {
    const wire::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0) return false;
    ifr.ifr_flags = static_cast<short>(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
    return ::ioctl(fd.get(), SIOCSIFFLAGS, &ifr) == 0;
}

// What became of an idle link to a device server whose loopback went down under the
// connection: nothing of the device server comes back, as when its power is cut.
std::string vanishedDeviceServer() {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !setLoopback(true)) return "<no namespace>";
    wire::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::listen(listener.get(), 1) != 0)
        return "<no listener>";
    const int port = ntohs(a.sin_port);
    modbussrv::SerialSettings s;
    s.port = kCom;
    // Probes after 1 s of silence, and given up 1.5 s after the last word.
    auto link = modbussrv::makeDeviceServerLink(s, tcpDevice(port), {1, 1, 1, 1500});
    modbussrv::Failure why;
    if (!link->open(300, why)) return "<not opened: " + why.text + ">";
    const wire::UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A device server that answers the probes keeps an idle link past the user time-out.
    std::this_thread::sleep_for(2000ms);
    if (link->hungUp()) return "hung up while the device server answered";
    if (!setLoopback(false)) return "<the loopback stays up>";
    const auto began = std::chrono::steady_clock::now();
    while (!link->hungUp()) {
        if (std::chrono::steady_clock::now() - began > 8s) return "never found";
        std::this_thread::sleep_for(20ms);
    }
    return "found";
}

// What `run` answers in a child of its own, which may enter namespaces of its own without
// touching the test's; the answer comes through a pipe.
void inChild(const std::function<std::string()>& run, std::string& text) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(out[0]);
        const std::string answer = run();
        if (::write(out[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(out[1]);
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// In network namespaces of its own.
TEST(DeviceServerKeepalive, ADeviceServerThatVanishedIsFoundOnAnIdleLink) {
    std::string text;
    ASSERT_NO_FATAL_FAILURE(inChild(vanishedDeviceServer, text));
    if (text == "<no namespace>") GTEST_SKIP() << "no user and network namespace here";
    EXPECT_EQ(text, "found");
}

// The lookup happens in a network namespace of a child of its own, with no network at
// all: nothing leaves the machine.
TEST(DeviceServerConnect, AHostNameThatDoesNotResolveIsNamed) {
    std::string text;
    ASSERT_NO_FATAL_FAILURE(inChild(
        [] {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("<no namespace>");
            modbussrv::SerialSettings s;
            s.port = kCom;
            ::setenv(("MODBUSSRV_COM" + std::to_string(kCom)).c_str(), "tcp://station.invalid:4001", 1);
            auto link = modbussrv::makeSerialLink(s);
            modbussrv::Failure why;
            return link->open(300, why) ? std::string("<opened>") : why.text;
        },
        text));
    if (text == "<no namespace>") GTEST_SKIP() << "no user and network namespace here";
    const std::string expected =
        "Com5 (tcp://station.invalid:4001) could not open: the host name 'station.invalid' does not resolve "
        "(";
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

}  // namespace
