// "Start", "TCP Server" and "Stop" with the real component against a real libmodbus
// slave (a pseudo-terminal for the serial link, loopback TCP for the client link), each
// followed by a limit write that the slave must receive; the gateway beside the serial
// link, reached by an independent libmodbus client; the component's own connect errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "../limits/LimitPanel.h"
#include "LinkPanel.h"
#include "limits/LimitWrites.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"
#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

using linktest::Panel;
using testsupport::ModbusTestSlave;

namespace {

class EndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { modbussrv::registerComponent(); }
};

// A free TCP port on 127.0.0.1 (bound to port 0, read back, released).
int freeLoopbackPort() {
    const wire::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

// The write-single-register request as the slave received it: function, register, value.
struct Write {
    int function, reg, value;
    bool operator==(const Write&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "fn " << w.function << " reg " << w.reg << " value " << w.value;
}
Write lastWrite(const ModbusTestSlave& slave, bool tcp) {
    const std::vector<std::uint8_t> f = slave.lastRequest();
    const std::size_t pdu = tcp ? 7 : 1;  // after the MBAP header, or after the RTU address
    if (f.size() < pdu + 5) return {-1, -1, -1};
    return {f[pdu], f[pdu + 1] << 8 | f[pdu + 2], f[pdu + 3] << 8 | f[pdu + 4]};
}

// The limit handlers on the panel's ModbusLink and slave box.
struct Limits {
    explicit Limits(Panel& p) : panel(p) {}
    Panel& panel;
    limits::LimitValues values;
    limits::LimitContext ctx{&panel.Edit26, panel.ModbusLink, values};
    void run(void (*handler)(limits::LimitContext&)) {
        try {
            handler(ctx);
        } catch (const std::exception& e) {
            panel.log << QString::fromUtf8(e.what());
        }
    }
};

}  // namespace

TEST_F(EndToEnd, SerialStartLimitWritesReachTheSlaveThenStop) {
    auto slave = ModbusTestSlave::rtu();
    ASSERT_EQ(::setenv("MODBUSSRV_COM3", slave->devicePath().c_str(), 1), 0);
    Panel p;
    p.setPort(" 3");
    p.start();
    ASSERT_EQ(p.log, QStringList{"Com3 port opened."});
    EXPECT_TRUE(p.timerRuns());
    EXPECT_TRUE(p.controlsDisabled());

    Limits lim(p);
    {
        limitstest::ScriptedPrompts prompts({"85", "65", "450"});
        lim.run(limits::writePhLimits);
        EXPECT_EQ(slave->holdingRegister(405), 85);
        EXPECT_EQ(slave->holdingRegister(404), 65);
        EXPECT_EQ(lastWrite(*slave, false), (Write{6, 404, 65}));
        lim.run(limits::writeTemperatureUpperLimit);
        EXPECT_EQ(slave->holdingRegister(407), 450);
        EXPECT_EQ(lastWrite(*slave, false), (Write{6, 407, 450}));
    }
    EXPECT_EQ(p.log, QStringList{"Com3 port opened."});  // successful writes add nothing
    EXPECT_EQ(slave->requests(), 3);

    p.stop();
    EXPECT_EQ(p.log, (QStringList{"Com3 port opened.", "Com port closed."}));
    EXPECT_FALSE(p.Timer1.isActive());
    EXPECT_TRUE(p.controlsEnabled());

    // A write after "Stop" goes to the closed instance: its error, nothing sent.
    limitstest::ScriptedPrompts prompts({"1200"});
    lim.run(limits::writeConductanceUpperLimit);
    EXPECT_EQ(p.log.size(), 3);
    EXPECT_EQ(slave->requests(), 3);
    EXPECT_EQ(slave->holdingRegister(406), 0);
    ::unsetenv("MODBUSSRV_COM3");
}

TEST_F(EndToEnd, GatewayBesideTheSerialLinkForwardsAWrite) {
    auto slave = ModbusTestSlave::rtu();
    ASSERT_EQ(::setenv("MODBUSSRV_COM4", slave->devicePath().c_str(), 1), 0);
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    Panel p;
    p.setPort("4");
    p.CheckBox15.setChecked(true);
    p.Edit24.setText("127.0.0.1");
    p.Edit25.setText(QString::number(port));
    p.start();
    ASSERT_EQ(p.log, QStringList{"Com4 port opened."});
    EXPECT_FALSE(p.TcpServer.isEmpty());
    EXPECT_TRUE(p.timerRuns());

    wire::ModbusContext owner(modbus_new_tcp("127.0.0.1", port));
    modbus_t* client = owner.get();
    ASSERT_NE(client, nullptr);
    modbus_set_slave(client, 1);
    modbus_set_response_timeout(client, 3, 0);
    ASSERT_TRUE(wire::connect(client)) << modbus_strerror(errno);
    EXPECT_EQ(modbus_write_register(client, 406, 1200), 1) << modbus_strerror(errno);
    EXPECT_EQ(slave->holdingRegister(406), 1200);
    EXPECT_EQ(lastWrite(*slave, false), (Write{6, 406, 1200}));

    // The program's own write goes over the same line.
    Limits lim(p);
    limitstest::ScriptedPrompts prompts({"300"});
    lim.run(limits::writeTemperatureUpperLimit);
    EXPECT_EQ(slave->holdingRegister(407), 300);

    // "Stop" leaves the gateway object alone, but its line is closed: it answers
    // "gateway path unavailable".
    p.stop();
    EXPECT_FALSE(p.TcpServer.isEmpty());
    errno = 0;
    EXPECT_EQ(modbus_write_register(client, 406, 1), -1);
    EXPECT_EQ(errno, EMBXGPATH) << modbus_strerror(errno);
    EXPECT_EQ(slave->holdingRegister(406), 1200);
    owner.reset();
    EXPECT_EQ(p.log, (QStringList{"Com4 port opened.", "Com port closed."}));
    ::unsetenv("MODBUSSRV_COM4");
}

TEST_F(EndToEnd, TcpServerLimitWriteReachesTheSlaveThenStop) {
    auto slave = ModbusTestSlave::tcp();
    Panel p;
    p.Edit24.setText("127.0.0.1");
    p.Edit25.setText(QString::number(slave->port()));
    p.tcpServer();
    ASSERT_EQ(p.log, QStringList{"TCPIP: 127.0.0.1 opened."});
    EXPECT_TRUE(p.timerRuns());
    EXPECT_TRUE(p.controlsEnabled());

    Limits lim(p);
    {
        limitstest::ScriptedPrompts prompts({"450", "-5"});
        lim.run(limits::writeTemperatureUpperLimit);
        EXPECT_EQ(slave->holdingRegister(407), 450);
        EXPECT_EQ(lastWrite(*slave, true), (Write{6, 407, 450}));
        p.Edit26.setText("0x1");  // the slave box is read afresh, by the program's rule
        lim.run(limits::writeConductanceUpperLimit);
        EXPECT_EQ(slave->holdingRegister(406), 0xFFFB);  // -5 as its 16-bit pattern
        EXPECT_EQ(lastWrite(*slave, true), (Write{6, 406, 0xFFFB}));
    }
    EXPECT_EQ(p.log, QStringList{"TCPIP: 127.0.0.1 opened."});

    p.stop();
    EXPECT_EQ(p.log.back(), "Com port closed.");
    EXPECT_FALSE(p.Timer1.isActive());
}

TEST_F(EndToEnd, ComponentRaisingOnConnectGivesItsOwnLine) {
    ASSERT_EQ(::setenv("MODBUSSRV_COM9", "/nonexistent/ttyKRV", 1), 0);
    Panel p;
    p.setPort("9");
    p.CheckBox15.setChecked(true);
    p.start();
    EXPECT_EQ(p.log, QStringList{"Com9 (/nonexistent/ttyKRV) could not open: No such file or directory"});
    EXPECT_TRUE(p.controlsEnabled());
    EXPECT_FALSE(p.Timer1.isActive());
    EXPECT_TRUE(p.TcpServer.isEmpty());
    ::unsetenv("MODBUSSRV_COM9");

    // TCP/IP: a port where nothing listens. A timer left on by an earlier link stays on.
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    p.Edit24.setText("127.0.0.1");
    p.Edit25.setText(QString::number(port));
    p.Timer1.start();
    p.tcpServer();
    ASSERT_EQ(p.log.size(), 2);
    EXPECT_EQ(p.log[1], QString("TCPIP: 127.0.0.1:%1 could not open: Connection refused").arg(port));
    EXPECT_TRUE(p.timerRuns());
    EXPECT_TRUE(p.controlsEnabled());
}
