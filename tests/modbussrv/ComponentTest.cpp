// The component's operations against a real libmodbus slave, over loopback TCP and over
// a pseudo-terminal: main paths, exception replies, faults of the slave, retries.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ComponentRig.h"
#include "wire/ExceptionCodes.h"

using automation::Variant;
using rig::Kind;
using testsupport::Fault;

namespace {

class Operations : public ::testing::TestWithParam<Kind> {};

TEST_P(Operations, ReadsEveryTableIntoTheCallersVariable) {
    rig::Rig r = rig::make(GetParam());
    for (int i = 0; i < 17; ++i) r.slave->setHoldingRegister(400 + i, static_cast<std::uint16_t>(1000 + i));
    r.slave->setHoldingRegister(416, 65535);
    for (int i = 0; i < 10; ++i) r.slave->setInputRegister(100 + i, static_cast<std::uint16_t>(i * 7));
    for (int i : {0, 3, 15}) r.slave->setCoil(i, true);
    for (int i : {1, 7}) r.slave->setDiscreteInput(i, true);

    Variant regs = rig::read(r.c, "ReadOutputRegisters", 1, 400, 17);
    ASSERT_EQ(regs.elements().size(), 17u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(regs.element(i).toInt32(), 1000 + i);
    EXPECT_EQ(regs.element(16).toInt32(), 65535);  // unsigned, 0 to 65535
    EXPECT_EQ(regs.element(0).valueKind(), Variant::Kind::Integer);

    Variant inputs = rig::read(r.c, "ReadInputRegisters", 1, 100, 10);
    ASSERT_EQ(inputs.elements().size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(inputs.element(i).toInt32(), i * 7);

    Variant coils = rig::read(r.c, "ReadOutputStatus", 1, 0, 16);
    ASSERT_EQ(coils.elements().size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(coils.element(i).valueKind(), Variant::Kind::Boolean);
        EXPECT_EQ(coils.element(i).toBool(), i == 0 || i == 3 || i == 15) << i;
    }

    Variant bits = rig::read(r.c, "ReadInputStatus", 1, 0, 8);
    ASSERT_EQ(bits.elements().size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bits.element(i).toBool(), i == 1 || i == 7) << i;

    // The longest reads one frame carries.
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 0, 125).elements().size(), 125u);
    EXPECT_EQ(rig::read(r.c, "ReadOutputStatus", 1, 0, 2000).elements().size(), 2000u);
}

TEST_P(Operations, PresetSingleRegisterWritesSixteenBits) {
    rig::Rig r = rig::make(GetParam());
    struct Case {
        std::int32_t value;
        std::uint16_t stored;
    };
    for (Case k : {Case{1234, 1234}, Case{-1, 65535}, Case{-32768, 32768}, Case{65535, 65535}, Case{0, 0}}) {
        Variant value(k.value);
        automation::call(r.c, "PresetSingleRegister", 1, 404, Variant::ref(value));
        EXPECT_EQ(r.slave->holdingRegister(404), k.stored) << k.value;
        EXPECT_EQ(value.toInt32(), k.value);  // the caller's variable is left as it was
    }
}

TEST_P(Operations, ExceptionRepliesComeBackWithTheirTexts) {
    rig::Rig r = rig::make(GetParam());
    // A real one: beyond the slave's table.
    EXPECT_EQ(rig::readError(r.c, 1, 9990, 20), "Illegal data address");
    struct Case {
        int code;
        const char* text;
    };
    namespace code = wire::exception;
    const Case cases[] = {{code::kIllegalFunction, "Illegal function"},
                          {code::kIllegalDataAddress, "Illegal data address"},
                          {code::kIllegalDataValue, "Illegal data value"},
                          {code::kServerDeviceFailure, "Slave device or server failure"},
                          {code::kServerDeviceBusy, "Slave device or server is busy"},
                          {code::kGatewayPathUnavailable, "Gateway path unavailable"},
                          {code::kGatewayTargetNoResponse, "Target device failed to respond"},
                          {0x20, "Exception 0x20 from the slave"}};
    r.slave->setFault(Fault::Exception);
    for (const Case& k : cases) {
        r.slave->setExceptionCode(k.code);
        EXPECT_EQ(rig::readError(r.c), k.text) << k.code;
        EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 404, 5); }), k.text);
    }
    // An exception is an answer: no retry, the slave is not taken for dead.
    const int before = r.slave->requests();
    automation::put(r.c, "retries", 3);
    rig::readError(r.c);
    EXPECT_EQ(r.slave->requests(), before + 1);
}

TEST_P(Operations, SilentSlaveTimesOutWithRetriesThenSingleAttemptsWhileDead) {
    rig::Rig r = rig::make(GetParam(), 100, 2);
    r.slave->setFault(Fault::Silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig::readError(r.c), "Connection timed out");
    // Three attempts of the whole time-out each (a lower bound only).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 100));
    EXPECT_EQ(r.slave->requests(), 3);

    // Known dead: one attempt per transaction.
    EXPECT_EQ(rig::readError(r.c), "Connection timed out");
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 404, 5); }),
              "Connection timed out");
    EXPECT_EQ(r.slave->requests(), 5);

    // It answers again: polled at once, and its retries are back.
    r.slave->clearFault();
    automation::put(r.c, "TimeOut", 1000);
    r.slave->setHoldingRegister(400, 77);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 77);
    EXPECT_EQ(r.slave->requests(), 6);
    automation::put(r.c, "TimeOut", 100);
    r.slave->setFault(Fault::Silent);
    rig::readError(r.c);
    EXPECT_EQ(r.slave->requests(), 9);
}

TEST_P(Operations, DeadSlaveIsCountedPerAddress) {
    rig::Rig r = rig::make(GetParam(), 300, 1);
    // Unit 5 has nobody behind it; the slave at 1 keeps its retries.
    EXPECT_EQ(rig::readError(r.c, 5), "Connection timed out");
    EXPECT_EQ(rig::readError(r.c, 5), "Connection timed out");
    r.slave->setFault(Fault::Silent, 1);
    r.slave->setHoldingRegister(400, 9);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 9);  // second attempt
    EXPECT_EQ(r.slave->requests(), 2);
}

TEST_P(Operations, RetriesRecoverFromOneDamagedOrSilentReply) {
    for (Fault f : {Fault::BadCrc, Fault::Truncated, Fault::Silent, Fault::WrongSlave}) {
        rig::Rig r = rig::make(GetParam(), 300, 1);
        r.slave->setHoldingRegister(400, 4242);
        r.slave->setFault(f, 1);
        if (f == Fault::BadCrc && GetParam() == Kind::Tcp) continue;  // no CRC on TCP
        EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 4242)
            << static_cast<int>(f);
        EXPECT_EQ(r.slave->requests(), 2);
    }
}

TEST_P(Operations, DamagedRepliesAreErrors) {
    struct Case {
        Fault fault;
        const char* text;
        // Whether the slave has answered: a frame cut short or damaged is an answer,
        // badly; on a serial line a reply from another address is none (it is dropped
        // and the attempt waits out its time-out), so the slave counts as dead.
        bool answered = true;
    };
    std::vector<Case> cases = {
        {Fault::Truncated, "Connection timed out"},
        {Fault::WrongSlave, "Response not from requested slave", GetParam() == Kind::Tcp}};
    if (GetParam() == Kind::Rtu) {
        cases.push_back({Fault::BadCrc, "Invalid CRC"});
    } else {
        cases.push_back({Fault::WrongTransactionId, "Invalid data"});
        cases.push_back({Fault::WrongProtocolId, "Invalid data"});
    }
    for (const Case& k : cases) {
        rig::Rig r = rig::make(GetParam(), 300, 1);
        r.slave->setFault(k.fault);
        EXPECT_EQ(rig::readError(r.c), k.text) << static_cast<int>(k.fault);
        EXPECT_EQ(r.slave->requests(), 2);  // retried: a damaged reply is retried like a time-out
        // A slave that answers, even badly (a frame cut short included), is not dead:
        // the next transaction retries too.
        rig::readError(r.c);
        EXPECT_EQ(r.slave->requests(), k.answered ? 4 : 3) << static_cast<int>(k.fault);
        // And a good reply is taken afterwards.
        r.slave->clearFault();
        r.slave->setHoldingRegister(400, 31);
        EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 31);
    }
}

TEST_P(Operations, WriteEchoIsChecked) {
    rig::Rig r = rig::make(GetParam());
    r.slave->setFault(Fault::BadEcho);
    EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 405, 100); }),
              "Invalid data");
}

TEST_P(Operations, LateReplyIsNeverTakenForTheNextAnswer) {
    rig::Rig r = rig::make(GetParam(), 100, 0);
    r.slave->setHoldingRegister(400, 1);
    r.slave->setHoldingRegister(500, 2);
    r.slave->setDelay(250);
    r.slave->setFault(Fault::Slow, 1);
    EXPECT_EQ(rig::readError(r.c, 1, 400, 1), "Connection timed out");
    if (GetParam() == Kind::Rtu) {
        // On a serial line nothing tells one reply from another: the late one, once it
        // has come, is dropped before the next request goes out.
        for (int i = 0; i < 300 && r.slave->replies() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(r.slave->replies(), 1);
    }
    // TCP: the late reply, with the identifier of the first request, arrives while this
    // transaction waits, and is dropped.
    automation::put(r.c, "TimeOut", 1000);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 500, 1).element(0).toInt32(), 2);
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 400, 1).element(0).toInt32(), 1);
}

TEST_P(Operations, RefusedBeforeAnythingIsSent) {
    rig::Rig r = rig::make(GetParam());
    struct Case {
        const char* member;
        int unit, addr, count;
        const char* text;
    };
    std::vector<Case> cases = {
        {"ReadOutputRegisters", 1, 0, 126,
         "Count 126 is outside 1 to 125 (the most registers one frame carries)"},
        {"ReadInputRegisters", 1, 0, 0, "Count 0 is outside 1 to 125 (the most registers one frame carries)"},
        {"ReadOutputStatus", 1, 0, 2001, "Count 2001 is outside 1 to 2000 (the most bits one frame carries)"},
        {"ReadInputStatus", 1, 0, -1, "Count -1 is outside 1 to 2000 (the most bits one frame carries)"},
        {"ReadOutputRegisters", 1, 65530, 10, "Addresses 65530 to 65539 go beyond 65535"},
        {"ReadOutputRegisters", 1, -1, 1, "Address -1 is outside 0 to 65535"},
        {"ReadOutputRegisters", 1, 70000, 1, "Address 70000 is outside 0 to 65535"},
    };
    if (GetParam() == Kind::Rtu) {
        cases.push_back({"ReadOutputRegisters", 0, 400, 1,
                         "Slave address 0 is the broadcast address: nothing answers a read"});
        cases.push_back(
            {"ReadInputStatus", 0, 0, 1, "Slave address 0 is the broadcast address: nothing answers a read"});
        cases.push_back({"ReadOutputRegisters", 248, 400, 1, "Slave address 248 is outside 1 to 247"});
        cases.push_back({"ReadOutputRegisters", -1, 400, 1, "Slave address -1 is outside 1 to 247"});
    } else {
        cases.push_back({"ReadOutputRegisters", 256, 400, 1, "Unit identifier 256 is outside 0 to 255"});
    }
    for (const Case& k : cases) {
        EXPECT_EQ(rig::errorOf([&] { rig::read(r.c, k.member, k.unit, k.addr, k.count); }), k.text) << k.text;
    }
    for (int value : {65536, -32769, 100000}) {
        EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 1, 404, value); }),
                  "Value " + std::to_string(value) + " is outside -32768 to 65535");
    }
    if (GetParam() == Kind::Rtu) {
        EXPECT_EQ(rig::errorOf([&] { automation::call(r.c, "PresetSingleRegister", 300, 404, 1); }),
                  "Slave address 300 is outside 1 to 247");
    }
    EXPECT_EQ(r.slave->requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, Operations, ::testing::Values(Kind::Tcp, Kind::Rtu),
                         [](const auto& info) { return rig::name(info.param); });

TEST(Broadcast, SerialWriteToUnitZeroIsSentWithoutWaiting) {
    rig::Rig r = rig::make(Kind::Rtu, 1000, 3);
    automation::call(r.c, "PresetSingleRegister", 0, 406, 555);
    // Nothing answers a broadcast; the next transaction proves the slave took it.
    EXPECT_EQ(rig::read(r.c, "ReadOutputRegisters", 1, 406, 1).element(0).toInt32(), 555);
    EXPECT_EQ(r.slave->requests(), 2);
    EXPECT_EQ(r.slave->lastRequest()[0], 1);
}

TEST(Broadcast, TcpUnitZeroIsAnOrdinaryAddress) {
    auto slave = testsupport::ModbusTestSlave::tcp(0, 0);
    slave->setHoldingRegister(400, 8);
    Variant c = rig::newComponent();
    rig::configureTcp(c, "127.0.0.1", std::to_string(slave->port()), 100, 0);
    ASSERT_TRUE(automation::get(c, "connect").equalsTrue());
    EXPECT_EQ(rig::read(c, "ReadOutputRegisters", 0, 400, 1).element(0).toInt32(), 8);
    automation::call(c, "PresetSingleRegister", 0, 400, 9);
    EXPECT_EQ(slave->holdingRegister(400), 9);
}

TEST(Timing, SilentIntervalKeepsTheLineQuietBeforeEachRequest) {
    rig::Rig r = rig::make(Kind::Rtu, 1000, 0);
    automation::put(r.c, "SilentInterval", 60);
    rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) rig::read(r.c, "ReadOutputRegisters", 1, 400, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 60));
    EXPECT_EQ(r.slave->requests(), 4);
}

}  // namespace
