// Opening, closing and reopening the links: "connect" and its texts, the settings it
// checks, the lock on a serial device, recovery of a broken link, release.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ComponentRig.h"
#include "wire/UniqueFd.h"

using automation::Variant;
using rig::Kind;
using testsupport::ModbusTestSlave;

namespace {

// Reads "connect" and returns the text that rig::errorOf gives for it, so a test can compare the
// whole message of a refused link.
std::string connectError(const Variant& c) {
    return rig::errorOf([&] { automation::get(c, "connect"); });
}

// A loopback TCP port with nobody listening.
int closedPort() {
    // The socket is bound but never listens, so a connect to its port is refused; it is only used
    // to learn a free port number.
    const wire::UniqueFd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the value-initialisation, so the system picks the port and
    // getsockname below reads it back in network order.
    bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    // At most 200 tries 10 ms apart, about two seconds, with one last check after the loop.
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Both link kinds: the first "connect" opens the link and answers a Boolean True; a second one on
// a link that is already open also answers True.
TEST(Connect, AnswersTrueAndTrueAgainWhenOpen) {
    for (Kind kind : {Kind::Tcp, Kind::Rtu}) {
        rig::Rig r = rig::make(kind);
        Variant first = automation::get(r.c, "connect");
        EXPECT_TRUE(first.equalsTrue()) << rig::name(kind);
        EXPECT_EQ(first.valueKind(), Variant::Kind::Boolean);
        EXPECT_TRUE(automation::get(r.c, "connect").equalsTrue());
    }
}

// Writing a property only stores it, so a bad value such as parity 9 or TcpPort "http" is read
// back as written, text staying text.
TEST(Connect, SettingsAreStoredAsWrittenAndReadBack) {
    Variant c = rig::newComponent();
    // In any order, with values that "connect" would refuse: none fails on its own.
    automation::put(c, "parity", 9);
    automation::put(c, "comport", 3);
    automation::put(c, "StopBits", 1);
    automation::put(c, "Host", "10.1.1.5");
    automation::put(c, "TcpPort", "http");
    automation::put(c, "TimeOut", -4);
    EXPECT_EQ(automation::get(c, "comport").toInt32(), 3);
    EXPECT_EQ(automation::get(c, "parity").toInt32(), 9);
    EXPECT_EQ(automation::get(c, "Host").toText(), "10.1.1.5");
    EXPECT_EQ(automation::get(c, "TcpPort").toText(), "http");
    EXPECT_EQ(automation::get(c, "TimeOut").toInt32(), -4);
}

// Values a fresh component reports before anything is written.
TEST(Connect, DefaultsBeforeAnyWrite) {
    Variant c = rig::newComponent();
    EXPECT_EQ(automation::get(c, "TimeOut").toInt32(), 1000);
    EXPECT_EQ(automation::get(c, "retries").toInt32(), 0);
    EXPECT_EQ(automation::get(c, "SilentInterval").toInt32(), 0);
    EXPECT_FALSE(automation::get(c, "raiseerror").toBool());
    EXPECT_EQ(automation::get(c, "baudrate").toInt32(), 9600);
    EXPECT_EQ(automation::get(c, "parity").toInt32(), 0);
    EXPECT_EQ(automation::get(c, "ByteSize").toInt32(), 8);
    EXPECT_EQ(automation::get(c, "StopBits").toInt32(), 0);
}

TEST(Connect, SerialSettingsAreCheckedWhenTheLinkOpens) {
    auto slave = ModbusTestSlave::rtu();
    const int port = rig::mapPort(slave->devicePath());
    // Every serial message begins with the Com number, the device path in brackets and "could not
    // open: ", followed by the reason.
    const std::string name = "Com" + std::to_string(port) + " (" + slave->devicePath() + ") could not open: ";
    struct Case {
        const char* property;
        int value;
        const char* reason;
    };
    const Case cases[] = {
        {"parity", 3, "parity 3 is not supported (0 none, 1 odd, 2 even)"},
        {"StopBits", 1, "StopBits 1 (one and a half) is not supported"},
        {"StopBits", 3, "StopBits 3 is not supported (0 one, 2 two)"},
        {"ByteSize", 9, "ByteSize 9 is not supported (5 to 8 data bits)"},
        {"baudrate", 12345, "baudrate 12345 is not supported"},
        {"FlowControl", 1, "FlowControl 1 is not supported (0 none)"},
        {"TransmissionMode", 1, "TransmissionMode 1 is not supported (0 RTU)"},
        {"TimeOut", 0, "TimeOut 0 ms is not valid (at least 1)"},
        {"retries", -1, "retries -1 is not valid (0 to 100)"},
        {"SilentInterval", -5, "SilentInterval -5 ms is not valid (0 or more)"},
    };
    // A fresh component for each case, configured as a working serial link, so the single bad
    // setting is the only reason "connect" fails.
    for (const Case& k : cases) {
        Variant c = rig::newComponent();
        rig::configureSerial(c, port, 100, 0);
        automation::put(c, k.property, k.value);
        EXPECT_EQ(connectError(c), name + k.reason);
        // Without raised errors "connect" answers False.
        automation::put(c, "raiseerror", false);
        // With errors not raised, "connect" still answers a Boolean, but False.
        Variant answer = automation::get(c, "connect");
        EXPECT_FALSE(answer.equalsTrue());
        EXPECT_EQ(answer.valueKind(), Variant::Kind::Boolean);
    }
    // Two stop bits and odd parity are fine (a pseudo-terminal gets no parity at all).
    Variant c = rig::newComponent();
    rig::configureSerial(c, port, 100, 0);
    automation::put(c, "StopBits", 2);
    automation::put(c, "parity", 1);
    // StopBits 2 with parity 1 passes the checks and opens the line.
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
}

TEST(Connect, SerialTextsNameWhatAndWhy) {
    Variant c = rig::newComponent();
    rig::configureSerial(c, 0, 100, 0);
    // Com0 is refused before any device is looked up, so the message names no path.
    EXPECT_EQ(connectError(c), "Com0 could not open: port numbers start at 1");

    // The environment variable names the device behind Com9; the missing file gives the system's
    // "No such file or directory" text.
    setenv("MODBUSSRV_COM9", "/nonexistent/ttyX", 1);
    rig::configureSerial(c, 9, 100, 0);
    EXPECT_EQ(connectError(c), "Com9 (/nonexistent/ttyX) could not open: No such file or directory");
    // A failed open keeps the configured comport.
    EXPECT_EQ(automation::get(c, "comport").toInt32(), 9);
    // Unset here rather than at the end, so Com9 points nowhere for later tests.
    unsetenv("MODBUSSRV_COM9");

    automation::put(c, "raiseerror", false);
    EXPECT_FALSE(automation::get(c, "connect").equalsTrue());
}

TEST(Connect, TcpTextsNameWhatAndWhy) {
    struct Case {
        std::string host, port, text;
    };
    // A port that refuses connections, giving the "Connection refused" case.
    const int closed = closedPort();
    const Case cases[] = {
        {"127.0.0.1", std::to_string(closed),
         "TCPIP: 127.0.0.1:" + std::to_string(closed) + " could not open: Connection refused"},
        {"", "502", "TCPIP: :502 could not open: no host given"},
        {"127.0.0.1", "http",
         "TCPIP: 127.0.0.1:http could not open: the port 'http' is not a number from 1 to 65535"},
        {"127.0.0.1", "", "TCPIP: 127.0.0.1: could not open: the port '' is not a number from 1 to 65535"},
        {"127.0.0.1", " 502",
         "TCPIP: 127.0.0.1: 502 could not open: the port ' 502' is not a number from 1 to 65535"},
        {"127.0.0.1", "70000",
         "TCPIP: 127.0.0.1:70000 could not open: the port '70000' is not a number from 1 to 65535"},
        {"127.0.0.1", "0", "TCPIP: 127.0.0.1:0 could not open: the port '0' is not a number from 1 to 65535"},
        {"::1", std::to_string(closed),
         "TCPIP: [::1]:" + std::to_string(closed) + " could not open: Connection refused"},
    };
    // Host and port are checked when the link opens: an empty host, or a port that is not plain
    // decimal from 1 to 65535 ("http", "", " 502", "70000", "0"), is refused before any connect;
    // an IPv6 host is shown in brackets.
    for (const Case& k : cases) {
        Variant c = rig::newComponent();
        rig::configureTcp(c, k.host, k.port, 200, 0);
        EXPECT_EQ(connectError(c), k.text);
        // The host is read back as written even after the failure.
        EXPECT_EQ(automation::get(c, "Host").toText(), k.host);
        automation::put(c, "raiseerror", false);
        EXPECT_FALSE(automation::get(c, "connect").equalsTrue());
    }
}

TEST(Connect, OpenConnectionTextIsTheHostOfATcpLink) {
    auto slave = ModbusTestSlave::tcp();
    Variant c = rig::newComponent();
    // Connection type 2 stores its first argument as the host of a TCP link; the port still comes
    // from TcpPort.
    automation::call(c, "OpenConnection", "127.0.0.1", 2);
    automation::put(c, "TcpPort", std::to_string(slave->port()));
    automation::put(c, "raiseerror", true);
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    EXPECT_EQ(automation::get(c, "Host").toText(), "127.0.0.1");

    Variant d = rig::newComponent();
    automation::call(d, "OpenConnection", "x", 3);
    automation::put(d, "raiseerror", true);
    // Only types 1 and 2 are accepted; type 3 fails when the link opens, with this text.
    EXPECT_EQ(connectError(d), "Connection type 3 is not supported (1 serial, 2 TCP/IP)");
}

TEST(SerialLock, RefusesASecondMasterOnTheSameDevice) {
    rig::Rig r = rig::make(Kind::Rtu);
    // A second component for the same serial device as the first.
    Variant second = r.another();
    // While the first holds the device, the second is refused with the busy reason.
    EXPECT_EQ(connectError(second),
              "Com" + std::to_string(r.port) + " (" + r.slave->devicePath() +
                  ") could not open: Device or resource busy (another program holds the port)");
    // The first keeps its line.
    r.slave->setHoldingRegister(400, 3);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 3);
    // Closed, the lock goes with it: the second connects.
    automation::call(r.c, "CloseConnection");
    // CloseConnection on the first releases the device, so the second opens it and reads the same
    // register.
    EXPECT_TRUE(automation::get(second, "connect").equalsTrue());
    EXPECT_EQ(rig::read(second, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 3);
}

TEST(SerialLock, ASecondConnectOnTheSamePseudoTerminalWorksAfterRelease) {
    rig::Rig r = rig::make(Kind::Rtu);
    r.slave->setHoldingRegister(400, 11);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 11);
    for (int round = 0; round < 3; ++round) {
        // A new instance replaces the old one, which is released without "CloseConnection".
        r.c = Variant();
        r.c = r.another();
        EXPECT_TRUE(automation::get(r.c, "connect").equalsTrue()) << round;
        EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 11);
    }
}

TEST(Recovery, TcpReconnectsAfterTheSlaveClosedTheConnection) {
    rig::Rig r = rig::make(Kind::Tcp);
    r.slave->setHoldingRegister(400, 5);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 5);
    // One read, one connection.
    EXPECT_EQ(r.slave->connections(), 1);

    r.slave->dropConnections();
    // Waits until the slave sees the drop, so the next read really meets a broken link.
    ASSERT_TRUE(eventually([&] { return r.slave->openConnections() == 0; }));
    // The next transaction finds the link broken and reopens it.
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 5);
    // The read reconnected once: two connections in all.
    EXPECT_EQ(r.slave->connections(), 2);

    // Closed on receipt of the request: reopened at once and the request sent again.
    r.slave->setFault(testsupport::Fault::Close, 1);
    // The fault closes the connection on the first request; the link reopens and sends it again,
    // so connections go to 3 and requests to 4, two of them for this read.
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 5);
    EXPECT_EQ(r.slave->connections(), 3);
    EXPECT_EQ(r.slave->requests(), 4);

    // Closed again on the new connection too: one reopening per transaction, then the
    // transaction fails, and the next one starts afresh.
    r.slave->setFault(testsupport::Fault::Close, 2);
    // With the fault on two requests, the read reopens once (connection 4), is closed again and
    // fails with the reset text.
    EXPECT_EQ(rig::readError(r.c), "Connection reset by peer");
    EXPECT_EQ(r.slave->connections(), 4);
    // The failure does not leave the link given up: the next read opens connection 5 and succeeds.
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 5);
    EXPECT_EQ(r.slave->connections(), 5);
}

TEST(Recovery, TcpPollsASlaveThatComesBackWithoutAnyConnect) {
    rig::Rig r = rig::make(Kind::Tcp);
    r.slave->setHoldingRegister(400, 6);
    r.slave->stop();
    const std::string refused =
        "TCPIP: 127.0.0.1:" + std::to_string(r.port) + " could not open: Connection refused";
    // Each read tries to open the link again and fails with the same text, rather than giving up
    // after the first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig::readError(r.c), refused);
    r.slave->start();
    // Once the slave is back, the next read opens the link by itself, with no call to "connect".
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 6);
    EXPECT_TRUE(automation::get(r.c, "connect").equalsTrue());
}

TEST(Recovery, SerialLineReopensWhenTheDeviceHungUp) {
    // The far side of the pseudo-terminal goes away (a USB adapter unplugged): the next
    // transaction finds the line hung up, and reopening fails with the reason.
    rig::Rig r = rig::make(Kind::Rtu);
    // The path is kept before the slave is destroyed, so the expected prefix can still name it.
    const std::string device = r.slave->devicePath();
    r.slave.reset();
    const std::string text = rig::readError(r.c);
    // rfind from position 0 checks that the text starts with the prefix, whatever reason follows.
    EXPECT_EQ(text.rfind("Com" + std::to_string(r.port) + " (" + device + ") could not open: ", 0), 0u)
        << text;
    // It stays a broken link, not a closed one: each transaction tries again.
    EXPECT_NE(rig::readError(r.c), "The link is closed");
}

TEST(Recovery, NoReconnectionAfterCloseConnection) {
    for (Kind kind : {Kind::Tcp, Kind::Rtu}) {
        rig::Rig r = rig::make(kind);
        rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
        automation::call(r.c, "CloseConnection");
        // After CloseConnection, reads and writes fail with this text and reach no slave: requests
        // stays at 1.
        EXPECT_EQ(rig::readError(r.c), "The link is closed");
        EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 400, 1); }),
                  "The link is closed");
        EXPECT_EQ(r.slave->requests(), 1);
        if (kind == Kind::Tcp) {
            // A closed TCP link makes no new connection, and the slave sees the old one go.
            EXPECT_EQ(r.slave->connections(), 1);
            EXPECT_TRUE(eventually([&] { return r.slave->openConnections() == 0; }));
        }
        // "CloseConnection" again is harmless; "connect" opens again.
        automation::call(r.c, "CloseConnection");
        // CloseConnection a second time does not fail; "connect" opens the link again and the next
        // read is the slave's second request.
        EXPECT_TRUE(automation::get(r.c, "connect").equalsTrue());
        rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
        EXPECT_EQ(r.slave->requests(), 2);
    }
}

TEST(Recovery, NeverOpenedStaysClosed) {
    Variant c = rig::newComponent();
    automation::put(c, "raiseerror", true);
    // A component that was never connected reports the closed link, and closing it does not fail.
    EXPECT_EQ(rig::readError(c), "The link is closed");
    automation::call(c, "CloseConnection");
    // Not raised when "raiseerror" is False: the call answers False instead.
    automation::put(c, "raiseerror", false);
    Variant id(1), result;
    // ReadOutputRegisters through get, with the id and the result passed by reference.
    Variant answer =
        automation::get(c, "ReadOutputRegisters", Variant::ref(id), 400, 1, Variant::ref(result), 0);
    EXPECT_FALSE(answer.equalsTrue());
    // The failed call leaves the result variable untouched, still empty.
    EXPECT_TRUE(result.isEmpty());
}

TEST(Release, ReleasingTheLastReferenceClosesTheLink) {
    rig::Rig r = rig::make(Kind::Tcp);
    rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
    EXPECT_EQ(r.slave->openConnections(), 1);
    // Dropping the only reference closes the TCP connection; the slave notices later, so its count
    // is polled.
    r.c = Variant();
    EXPECT_TRUE(eventually([&] { return r.slave->openConnections() == 0; }));
}

TEST(PortMapping, ComponentOpensTheDeviceTheEnvironmentNames) {
    auto slave = ModbusTestSlave::rtu();
    slave->setHoldingRegister(400, 99);
    // MODBUSSRV_COM3 names the slave's device, so Com3 opens it and reads its register.
    setenv("MODBUSSRV_COM3", slave->devicePath().c_str(), 1);
    Variant c = rig::newComponent();
    rig::configureSerial(c, 3, 100, 0);
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    EXPECT_EQ(rig::read(c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 99);
    unsetenv("MODBUSSRV_COM3");
}

}  // namespace
