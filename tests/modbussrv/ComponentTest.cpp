#include <gtest/gtest.h>

#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "modbussrv/Register.h"
#include "support/ModbusTestSlave.h"

using automation::Variant;
using testsupport::ModbusTestSlave;

namespace {

Variant tcpComponent(int port, int timeoutMs = 150) {
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    automation::call(c, "OpenConnection", "127.0.0.1", 2);
    automation::put(c, "Host", "127.0.0.1");
    automation::put(c, "TcpPort", std::to_string(port));
    automation::put(c, "TimeOut", timeoutMs);
    automation::put(c, "RaiseError", true);
    return c;
}

TEST(ComponentTcp, ReadsHoldingRegisters) {
    auto slave = ModbusTestSlave::tcp();
    slave->setHoldingRegister(400, 1234);
    slave->setHoldingRegister(401, 65535);
    Variant c = tcpComponent(slave->port());
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    Variant id(1), result;
    automation::call(c, "ReadOutputRegisters", Variant::ref(id), 400, 2, Variant::ref(result), 3);
    ASSERT_EQ(result.elements().size(), 2u);
    EXPECT_EQ(result.element(0).toInt32(), 1234);
    EXPECT_EQ(result.element(1).toInt32(), 65535);
}

}  // namespace

namespace {

TEST(ComponentRtu, ReadsOverPseudoTerminal) {
    auto slave = ModbusTestSlave::rtu();
    slave->setHoldingRegister(400, 42);
    setenv("MODBUSSRV_COM7", slave->devicePath().c_str(), 1);
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    automation::call(c, "OpenConnection", "Com1", 1);
    automation::put(c, "comport", 7);
    automation::put(c, "baudrate", 9600);
    automation::put(c, "parity", 2);
    automation::put(c, "TimeOut", 150);
    automation::put(c, "raiseerror", true);
    EXPECT_TRUE(automation::get(c, "connect").equalsTrue());
    Variant id(1), result;
    automation::call(c, "ReadOutputRegisters", Variant::ref(id), 400, 1, Variant::ref(result), 3);
    EXPECT_EQ(result.element(0).toInt32(), 42);
    automation::call(c, "PresetSingleRegister", 1, 401, Variant(-2));
    EXPECT_EQ(slave->holdingRegister(401), 65534);
}

}  // namespace
