// What a gateway lets its clients do, on the real component with a real libmodbus RTU
// slave on a pseudo-terminal: the addresses it admits, a read-only gateway, the number of
// clients, and the events of clients coming, going and refused.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>

#include "GatewayTestUtil.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/ClientFilter.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/ModbusTestSlave.h"

using namespace gwtest;
using automation::Variant;
using testsupport::ModbusTestSlave;

namespace {

constexpr int kComPort = 33;  // MODBUSSRV_COM33 names the pseudo-terminal

sockaddr_storage addressOf(const char* text, std::uint16_t port = 40000) {
    // Zeroed, so every byte the chosen family does not set stays zero.
    sockaddr_storage ss{};
    if (std::string(text).find(':') == std::string::npos) {
        // sockaddr_storage is large and aligned enough for either family, so it can be viewed as
        // sockaddr_in here or as sockaddr_in6 below.
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, text, &a->sin_addr);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &a->sin6_addr);
    }
    return ss;
}

// One event record as the policy tests read it. In the tests below, kind is 3 for a client coming
// in, 4 for going out and 5 for refused. A refused client has number 0. The peer text begins
// "address:".
struct EventSeen {
    int kind;
    int client;
    std::string peer, text;
};

// Reads every event from sequence 0 on. Of each record's fields only indices 2 to 5 are used:
// kind, client, peer and text.
std::vector<EventSeen> eventsOf(const Variant& component) {
    std::vector<EventSeen> out;
    const Variant events = automation::get(component, "EventRead", 0);
    for (const Variant& e : events.elements()) {
        const auto& f = e.elements();
        out.push_back({f[2].toInt32(), f[3].toInt32(), f[4].toText(), f[5].toText()});
    }
    return out;
}

// Holding registers 0 to 19 of the slave hold 1000 plus their address, so a read of register 3
// answers 1003 (0x03EB).
class GatewayPolicy : public ::testing::Test {
  protected:
    // The environment variable must name the slave's pseudo-terminal before the component is
    // configured for port 33 and connects. The gateway is created but not started, so each test
    // can set its policy first.
    void SetUp() override {
        slave = ModbusTestSlave::rtu();
        for (int a = 0; a < 20; ++a) slave->setHoldingRegister(a, std::uint16_t(1000 + a));
        ::setenv(("MODBUSSRV_COM" + std::to_string(kComPort)).c_str(), slave->devicePath().c_str(), 1);
        modbussrv::registerComponent();
        component = automation::createObject("ModbusSrv.ModbusSrv.1");
        testsupport::configureSerial(component, kComPort, 300, 0);
        ASSERT_TRUE(automation::get(component, "connect").equalsTrue());
        gateway = automation::get(component, "CreateTCPServer");
        automation::put(gateway, "ServerAddress", "127.0.0.1");
        // Port "0" lets the system pick a free port; start() reads the one actually bound back
        // from ServerPort.
        automation::put(gateway, "ServerPort", "0");
    }

    // Starts the gateway, then keeps its activity record, whose client count the MaxClients test
    // polls.
    std::uint16_t start() {
        automation::call(gateway, "StartServer");
        activity = modbussrv::activityOf(gateway.toDispatch());
        return static_cast<std::uint16_t>(std::stoi(automation::get(gateway, "ServerPort").toText()));
    }

    std::unique_ptr<ModbusTestSlave> slave;
    Variant component, gateway;
    std::shared_ptr<const modbussrv::GatewayActivity> activity;
};

}  // namespace

TEST(ClientFilter, RangesAdmitTheirAddressesOnly) {
    struct Case {
        const char* ranges;
        const char* peer;
        bool admitted;
    } cases[] = {
        {"", "192.0.2.1", true},
        {"127.0.0.1/32", "127.0.0.1", true},
        {"127.0.0.1/32", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.1.0.0/16", "10.1.255.7", true},
        {"10.1.0.0/16", "10.2.0.1", false},
        {"10.1.2.3/8", "10.200.0.1", true},  // the bits past the prefix do not count
        {"192.168.1.128/25", "192.168.1.200", true},
        {"192.168.1.128/25", "192.168.1.100", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},
        {"::1", "::1", true},
        {"::1/128", "::2", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"127.0.0.1/32", "::ffff:127.0.0.1", true},  // an IPv4 client on an IPv6 socket
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
        {"::/0", "::ffff:127.0.0.1", false},
        {" 10.0.0.1 , ::1 ", "::1", true},
        {"10.0.0.1,10.0.0.2", "10.0.0.2", true},
        {"10.0.0.0/0,::/0", "::1", true},                    // a prefix length of 0 is written "0"
        {"127.0.0.1/32,10.1.0.0/16,::1", "10.1.2.3", true},  // the good list
        {"127.0.0.1/32,10.1.0.0/16,::1", "127.0.0.2", false},
    };
    // ASSERT stops at the first range that fails to parse and prints the filter's reason, so an
    // admit check never runs on a null filter.
    for (const Case& c : cases) {
        modbussrv::Failure why;
        auto filter = modbussrv::ClientFilter::parse(c.ranges, why);
        ASSERT_TRUE(filter) << c.ranges << ": " << why.text;
        const sockaddr_storage peer = addressOf(c.peer);
        EXPECT_EQ(filter->admits(reinterpret_cast<const sockaddr*>(&peer)), c.admitted)
            << c.ranges << " / " << c.peer;
    }
}

TEST(ClientFilter, MalformedRangesAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* ranges;
        const char* error;
    } cases[] = {
        {"localhost", "'localhost' is not an address range"},
        {"10.0.0.1/33", "'10.0.0.1/33': the prefix length is 0 to 32"},
        {"::1/129", "'::1/129': the prefix length is 0 to 128"},
        {"10.0.0.0/", "'10.0.0.0/': the prefix length is 0 to 32"},
        {"10.0.0.0/+8", "'10.0.0.0/+8': the prefix length"},
        {"10.0.0.0/8,", "'' is not an address range"},
        {"10.0.0.0/8,,::1", "'' is not an address range"},
        {"10.0.0.256", "'10.0.0.256' is not an address range"},
        {"[::1]", "'[::1]' is not an address range"},
        // No address at all: blanks would admit everyone as the empty text does.
        {" ", "' ' holds no address"},
        {",", "',' holds no address"},
        {" , ,", "' , ,' holds no address"},
        // Exactly an address and a prefix length: no leading zero, nothing else.
        {"1.2.3.4/08", "'1.2.3.4/08': the prefix length is 0 to 32, in decimal without a leading zero"},
        {"1.2.3.4/00", "'1.2.3.4/00': the prefix length is 0 to 32"},
        {"::1/0128", "'::1/0128': the prefix length is 0 to 128"},
        {"1.2.3.4/33", "'1.2.3.4/33': the prefix length is 0 to 32"},
        {"1.2.3.4/8/8", "'1.2.3.4/8/8': the prefix length is 0 to 32"},
        {"1.2.3.4/ 8", "'1.2.3.4/ 8': the prefix length is 0 to 32"},
        {"1.2.3.4 /8", "'1.2.3.4 /8' is not an address range"},
        {"10.0.0.1/-0", "'10.0.0.1/-0': the prefix length"},
        {"10.0.0.1/0x8", "'10.0.0.1/0x8': the prefix length"},
        {"1.2.3", "'1.2.3' is not an address range"},
        {"01.2.3.4", "'01.2.3.4' is not an address range"},
        {"fe80::1%lo", "'fe80::1%lo' is not an address range"},
    };
    for (const Case& c : cases) {
        modbussrv::Failure why;
        EXPECT_FALSE(modbussrv::ClientFilter::parse(c.ranges, why)) << c.ranges;
        EXPECT_EQ(why.text.rfind(c.error, 0), 0u) << c.ranges << ": " << why.text;
    }
}

TEST_F(GatewayPolicy, AllowedAddressIsServedAndAnotherIsClosedAtAccept) {
    automation::put(gateway, "AllowedClients", "127.0.0.1/32");
    const std::uint16_t port = start();

    RawClient allowed(port, "127.0.0.1", "127.0.0.1");
    ASSERT_TRUE(allowed.connected());
    auto reply = allowed.ask(1, 1, readRequest(3, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, (Bytes{0x03, 2, 0x03, 0xEB}));  // 1003

    // The slave's request count is taken before the refused client sends, to show its request
    // never reached the line.
    const int before = slave->requests();
    RawClient other(port, "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(other.connected());  // the system accepts; the gateway closes it at once
    other.send(frame(2, 1, readRequest(3, 1)));
    EXPECT_TRUE(other.closedByPeer());
    EXPECT_EQ(slave->requests(), before);

    // Events are polled for instead of read at once; the refusal is logged by the gateway, not by
    // this thread.
    ASSERT_TRUE(waitUntil([&] { return eventsOf(component).size() >= 2; }));
    const auto events = eventsOf(component);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 3);  // in
    EXPECT_EQ(events[0].client, 1);
    EXPECT_EQ(events[0].peer.rfind("127.0.0.1:", 0), 0u) << events[0].peer;
    EXPECT_EQ(events[1].kind, 5);  // refused
    EXPECT_EQ(events[1].client, 0);
    EXPECT_EQ(events[1].peer.rfind("127.0.0.2:", 0), 0u) << events[1].peer;
    EXPECT_EQ(events[1].text, "not an allowed address");
}

TEST_F(GatewayPolicy, AllowedClientsThatCannotBeReadAreRefusedAndKeepTheOldList) {
    automation::put(gateway, "AllowedClients", "127.0.0.2");
    EXPECT_EQ(
        errorOf([&] { automation::put(gateway, "AllowedClients", "127.0.0.0/40"); }),
        "AllowedClients: '127.0.0.0/40': the prefix length is 0 to 32, in decimal without a leading zero");
    EXPECT_EQ(automation::get(gateway, "AllowedClients").toText(), "127.0.0.2");
    const std::uint16_t port = start();
    RawClient refused(port);
    EXPECT_TRUE(refused.closedByPeer());
}

TEST_F(GatewayPolicy, AllowedClientsWithoutAnAddressOrWithAMalformedRangeAreRefused) {
    // No caller opens the gateway by mistake: the list stays as it was, and so does whom it admits.
    automation::put(gateway, "AllowedClients", "127.0.0.2/32");
    for (const char* bad : {" ", ",", "1.2.3.4/08", "1.2.3.4/33", "::1/129", "127.0.0.1/32, "}) {
        EXPECT_EQ(
            errorOf([&] { automation::put(gateway, "AllowedClients", bad); }).rfind("AllowedClients: '", 0),
            0u)
            << "'" << bad << "'";
        EXPECT_EQ(automation::get(gateway, "AllowedClients").toText(), "127.0.0.2/32") << "'" << bad << "'";
    }
    const std::uint16_t port = start();
    RawClient refused(port, "127.0.0.1", "127.0.0.1");
    EXPECT_TRUE(refused.closedByPeer());
    RawClient admitted(port, "127.0.0.1", "127.0.0.2");
    EXPECT_TRUE(admitted.ask(1, 1, readRequest(0, 1)));
    // A good list is taken; the empty text admits everyone again.
    automation::put(gateway, "AllowedClients", "127.0.0.1/32,10.1.0.0/16,::1");
    EXPECT_EQ(automation::get(gateway, "AllowedClients").toText(), "127.0.0.1/32,10.1.0.0/16,::1");
    automation::put(gateway, "AllowedClients", "");
    RawClient anyone(start(), "127.0.0.1", "127.0.0.3");
    EXPECT_TRUE(anyone.ask(1, 1, readRequest(0, 1)));
}

// The writes include diagnostics 0x08 and maker function 0x41, so the refusal is checked beyond
// the plain write functions. Each one must come back as an illegal-function exception carrying the
// request's own function code and transaction id.
TEST_F(GatewayPolicy, ReadOnlyRefusesEveryWriteUnsentAndLetsReadsThrough) {
    automation::put(gateway, "ReadOnly", true);
    const std::uint16_t port = start();
    RawClient client(port);
    const int before = slave->requests();
    const Bytes writes[] = {
        {0x05, 0, 1, 0xFF, 0},                    // write single coil
        {0x06, 0, 4, 0x12, 0x34},                 // write single register
        {0x0F, 0, 0, 0, 8, 1, 0xFF},              // write multiple coils
        {0x10, 0, 4, 0, 1, 2, 0x12, 0x34},        // write multiple registers
        {0x16, 0, 4, 0xFF, 0xFF, 0, 0},           // mask write register
        {0x17, 0, 0, 0, 1, 0, 4, 0, 1, 2, 0, 1},  // read/write multiple registers
        {0x08, 0, 1, 0, 0},                       // diagnostics: restart communications
        {0x41, 1, 2},                             // a function of the slave's maker
    };
    std::uint16_t tid = 1;
    for (const Bytes& w : writes) {
        auto reply = client.ask(tid, 1, w);
        ASSERT_TRUE(reply) << int(w[0]);
        EXPECT_EQ(reply->tid, tid);
        EXPECT_EQ(reply->pdu, exception(w[0], code::kIllegalFunction)) << int(w[0]);
        ++tid;
    }
    // Broadcast writes are refused the same way.
    auto reply = client.ask(tid++, 0, {0x06, 0, 4, 0x12, 0x34});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, exception(0x06, code::kIllegalFunction));
    EXPECT_EQ(slave->requests(), before);  // nothing went on the line
    // Register 4 still holds its SetUp value, 1000 + 4.
    EXPECT_EQ(slave->holdingRegister(4), 1004);

    reply = client.ask(tid++, 1, readRequest(4, 2));
    ASSERT_TRUE(reply);
    // Registers 4 and 5 hold 1004 (0x03EC) and 1005 (0x03ED).
    EXPECT_EQ(reply->pdu, (Bytes{0x03, 4, 0x03, 0xEC, 0x03, 0xED}));
    // Function 0x04 reads input registers. Only the function byte is checked, since SetUp sets no
    // input registers.
    reply = client.ask(tid++, 1, readRequest(4, 1, 0x04));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu[0], 0x04);
    // Exactly the two reads reached the slave.
    EXPECT_EQ(slave->requests(), before + 2);
}

TEST_F(GatewayPolicy, WritesGoThroughWhenNotReadOnly) {
    const std::uint16_t port = start();
    RawClient client(port);
    auto reply = client.ask(1, 1, {0x06, 0, 4, 0x12, 0x34});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pdu, (Bytes{0x06, 0, 4, 0x12, 0x34}));
    EXPECT_EQ(slave->holdingRegister(4), 0x1234);
}

// MaxClients is checked for the range 1 to 32 before the gateway starts. With a limit of 2, the
// client idle longest makes way for a third.
TEST_F(GatewayPolicy, MaxClientsGivesTheIdlestPlaceToANewcomer) {
    EXPECT_EQ(errorOf([&] { automation::put(gateway, "MaxClients", 0); }), "MaxClients 0 is outside 1 to 32");
    EXPECT_EQ(errorOf([&] { automation::put(gateway, "MaxClients", 33); }),
              "MaxClients 33 is outside 1 to 32");
    automation::put(gateway, "MaxClients", 2);
    const std::uint16_t port = start();
    RawClient first(port), second(port);
    ASSERT_TRUE(first.ask(1, 1, readRequest(0, 1)));
    ASSERT_TRUE(second.ask(1, 1, readRequest(0, 1)));
    // The wait makes sure both clients are counted before the third connects. The first asked
    // before the second, so it is the idlest one.
    ASSERT_TRUE(waitUntil([&] { return activity->clients.load() == 2; }));
    RawClient third(port);
    ASSERT_TRUE(third.ask(1, 1, readRequest(0, 1)));
    EXPECT_TRUE(first.closedByPeer());  // idle longest
    EXPECT_TRUE(second.ask(2, 1, readRequest(0, 1)));
    EXPECT_EQ(activity->clients.load(), 2u);

    const auto events = eventsOf(component);
    std::vector<std::pair<int, int>> kinds;  // the first two in, the first out for the third, which comes in
    for (const auto& e : events) kinds.emplace_back(e.kind, e.client);
    // The expected order is: 1 in, 2 in, then 1 out, and only then 3 in.
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {4, 1}, {3, 3}}));
    EXPECT_EQ(events[2].text, "its place went to a newcomer");
}

TEST_F(GatewayPolicy, ClientsComingAndGoingAreEventsInOrder) {
    const std::uint16_t port = start();
    {
        RawClient a(port);
        ASSERT_TRUE(a.ask(1, 1, readRequest(0, 1)));
    }
    // The wait for a's leaving keeps the following events in a fixed order.
    ASSERT_TRUE(waitUntil([&] { return eventsOf(component).size() == 2; }));
    {
        RawClient b(port);
        // The MBAP header holds transaction 1, protocol 7, length 6 and unit 1, then a read of one
        // register at 0. Modbus TCP requires protocol 0, so the gateway closes this client.
        ASSERT_TRUE(b.send({0, 1, 0, 7, 0, 6, 1, 3, 0, 0, 0, 1}));  // protocol 7
        EXPECT_TRUE(b.closedByPeer());
    }
    RawClient c(port);
    ASSERT_TRUE(c.ask(1, 1, readRequest(0, 1)));
    // Releasing the last reference to the gateway closes c, which logs its leaving with "the
    // gateway stopped".
    gateway = Variant();  // released: its last client is closed
    const auto events = eventsOf(component);
    std::vector<std::pair<int, int>> kinds;
    for (const auto& e : events) kinds.emplace_back(e.kind, e.client);
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{3, 1}, {4, 1}, {3, 2}, {4, 2}, {3, 3}, {4, 3}}));
    EXPECT_EQ(events[1].text, "closed by the client");
    EXPECT_EQ(events[3].text, "it sent what is not a Modbus TCP frame");
    EXPECT_EQ(events[5].text, "the gateway stopped");
    // Read again from a later sequence number, only the newer ones come.
    Variant missed;
    // The six events are numbered 1 to 6 (EventLast is 6). Reading from 4 returns only those after
    // it, 5 and 6, and missed counts the events lost before them, here none.
    const Variant later = automation::get(component, "EventRead", 4, Variant::ref(missed));
    EXPECT_EQ(later.elements().size(), 2u);
    EXPECT_EQ(missed.toInt64(), 0);
    EXPECT_EQ(automation::get(component, "EventLast").toInt64(), 6);
}
