// The automation contract of the component: names regardless of case, unknown names,
// by-reference arguments, argument counts.
#include <gtest/gtest.h>

#include "ComponentRig.h"

using automation::InvokeKind;
using automation::Variant;
using rig::Kind;

namespace {

TEST(Contract, UnknownMemberIsNotSupported) {
    Variant c = rig::newComponent();
    // An unknown method and an unknown property give the same message.
    EXPECT_EQ(rig::errorOf([&] { automation::call(c, "ReadHoldingRegisters", 1, 2, 3); }),
              "Method 'ReadHoldingRegisters' not supported by automation object");
    EXPECT_EQ(rig::errorOf([&] { automation::put(c, "Parity2", 1); }),
              "Method 'Parity2' not supported by automation object");
}

TEST(Contract, NamesResolveRegardlessOfCase) {
    rig::Rig r = rig::make(Kind::Tcp);
    r.slave->setHoldingRegister(400, 321);
    // Properties and methods are found whatever the case of their names, and what one spelling
    // writes another reads.
    automation::put(r.c, "RAISEERROR", true);
    EXPECT_TRUE(automation::get(r.c, "RaiseError").toBool());
    EXPECT_TRUE(automation::get(r.c, "CONNECT").equalsTrue());
    EXPECT_EQ(rig::read(r.c, "readoutputregisters", 1, 400, 1).element(0).toInt32(), 321);
    EXPECT_EQ(rig::read(r.c, "READINPUTSTATUS", 1, 0, 1).elements().size(), 1u);
    automation::call(r.c, "presetsingleregister", 1, 401, 7);
    EXPECT_EQ(r.slave->holdingRegister(401), 7);
    automation::put(r.c, "COMPORT", 4);
    EXPECT_EQ(automation::get(r.c, "ComPort").toInt32(), 4);
    EXPECT_EQ(automation::get(r.c, "host").toText(), "127.0.0.1");
    automation::call(r.c, "closeconnection");
    // The lower-case close takes effect.
    EXPECT_EQ(rig::readError(r.c), "The link is closed");
}

TEST(Contract, ByReferenceArgumentsReachTheCaller) {
    rig::Rig r = rig::make(Kind::Rtu);
    r.slave->setHoldingRegister(400, 12);
    r.slave->setHoldingRegister(401, 13);
    // One SlaveId variable by reference serves several reads; each result variable gets
    // a fresh array, replacing what it held.
    Variant slaveId(1), regs(std::string("old")), coils;
    // The result variable held a string; the read replaces it with an array of the two registers,
    // and the by-reference id is still 1 afterwards.
    automation::call(r.c, "ReadOutputRegisters", Variant::ref(slaveId), 400, 2, Variant::ref(regs), 3);
    automation::call(r.c, "ReadOutputStatus", Variant::ref(slaveId), 0, 3, Variant::ref(coils));
    ASSERT_EQ(regs.valueKind(), Variant::Kind::Array);
    EXPECT_EQ(regs.element(0).toInt32(), 12);
    EXPECT_EQ(regs.element(1).toInt32(), 13);
    EXPECT_EQ(coils.elements().size(), 3u);
    EXPECT_EQ(slaveId.toInt32(), 1);

    // Values by reference and in other kinds are taken through their conversions.
    Variant value(std::string("0x10"));
    // An int64 address and the string "0x10" are converted, giving register 402 the value 16; the
    // double 2.0 gives 2.
    automation::call(r.c, "PresetSingleRegister", Variant::ref(slaveId), Variant(std::int64_t{402}),
                     Variant::ref(value));
    EXPECT_EQ(r.slave->holdingRegister(402), 16);
    automation::call(r.c, "PresetSingleRegister", 1, 403, 2.0);
    EXPECT_EQ(r.slave->holdingRegister(403), 2);

    // A failed read leaves the caller's variable as it was.
    r.slave->setFault(testsupport::Fault::Exception);
    // A slave exception fails the read with its text and leaves regs holding the earlier 12.
    EXPECT_EQ(rig::errorOf([&] {
                  automation::call(r.c, "ReadOutputRegisters", Variant::ref(slaveId), 400, 2,
                                   Variant::ref(regs), 3);
              }),
              "Illegal data address");
    EXPECT_EQ(regs.element(0).toInt32(), 12);
}

TEST(Contract, TooFewArgumentsAreRefused) {
    rig::Rig r = rig::make(Kind::Tcp);
    // A call with one argument too few is refused before anything is sent: the slave counts no
    // request.
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "ReadOutputRegisters", 1, 400, 1); }),
              "Invalid number of parameters");
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 400); }),
              "Invalid number of parameters");
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "OpenConnection", "Com1"); }),
              "Invalid number of parameters");
    EXPECT_EQ(r.slave->requests(), 0);
}

TEST(Contract, ArgumentsThatAreNoNumbersFailTheirConversion) {
    rig::Rig r = rig::make(Kind::Tcp);
    // A text that is no number fails its conversion to Integer.
    EXPECT_EQ(rig::errorOf([&] { automation::put(r.c, "comport", "three"); }),
              "Could not convert variant of type (OleStr) into type (Integer)");
    // The failed put leaves the link working: the read that follows raises nothing.
    EXPECT_EQ(rig::errorOf([&] { rig::read(r.c, "ReadOutputRegisters", 1, 400, 1); }), "<no error>");
}

TEST(Contract, CreateTcpServerAnswersANewObject) {
    rig::Rig r = rig::make(Kind::Rtu);
    // Each get answers a new Dispatch object, even under the same name in another case.
    Variant a = automation::get(r.c, "CreateTCPServer");
    Variant b = automation::get(r.c, "createtcpserver");
    EXPECT_EQ(a.valueKind(), Variant::Kind::Dispatch);
    EXPECT_NE(a.toDispatch(), b.toDispatch());
}

}  // namespace
