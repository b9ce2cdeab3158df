// The limit prompts and writes against the recording fake: prompts in order, the
// writes with their argument kinds, the four variables and every failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LimitPanel.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "support/RecordingComponent.h"

using automation::InvokeKind;
using automation::Variant;
using limitstest::Prompt;
using limitstest::ScriptedPrompts;
using limitstest::Window;
using testsupport::RecordingComponent;
using J = std::vector<std::string>;
using P = std::vector<Prompt>;

namespace {

const Prompt kTemperature{"Temperatura", "Górna granica"};
const Prompt kConductance{"Konduktancja", "Górna granica"};
const Prompt kPhUpper{"Odczyn pH", "Górna granica"};
const Prompt kPhLower{"Odczyn pH", "Dolna granica"};

// A window with a link: instance #1 in ModbusLink, journal cleared.
struct Linked : Window {
    explicit Linked(RecordingComponent& fake) {
        ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");
        fake.clear();
    }
};

// PresetSingleRegister fails for one register.
void refuseRegister(RecordingComponent& fake, std::int32_t reg, const std::string& message) {
    fake.on("PresetSingleRegister", [reg, message](int, InvokeKind, std::vector<Variant>& args) -> Variant {
        if (args.size() > 1 && args[1].toInt32() == reg) throw automation::ComponentError(message, 0);
        return {};
    });
}

}  // namespace

TEST(Limits, TemperatureWrites407) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"450"});
    w.run(limits::Edit2Click);
    EXPECT_EQ(prompts.asked, P{kTemperature});
    EXPECT_EQ(fake.journal(), J{"#1 PresetSingleRegister(1, 407, &450)"});
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, 450);
    EXPECT_TRUE(w.log.isEmpty());  // a successful write adds nothing

    // Slave address and register by value, the entered value by reference; all 32-bit.
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, InvokeKind::Method);
    EXPECT_EQ(calls[0].byRef, (std::vector<bool>{false, false, true}));
    for (const Variant& a : calls[0].args) EXPECT_EQ(a.kind(), Variant::Kind::Integer);
}

TEST(Limits, ConductanceWrites406) {
    RecordingComponent fake;
    Linked w(fake);
    w.Edit26.setText("17");
    ScriptedPrompts prompts({"1200"});
    w.run(limits::Edit4Click);
    EXPECT_EQ(prompts.asked, P{kConductance});
    EXPECT_EQ(fake.journal(), J{"#1 PresetSingleRegister(17, 406, &1200)"});
    EXPECT_EQ(w.values.NewConductanceUpperLimit, 1200);
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, 0);
}

TEST(Limits, PhAsksBothThenWritesUpperBeforeLower) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(prompts.asked, (P{kPhUpper, kPhLower}));
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"}));
    EXPECT_EQ(w.values.NewPhUpperLimit, 85);
    EXPECT_EQ(w.values.NewPhLowerLimit, 65);
    EXPECT_TRUE(w.log.isEmpty());
}

TEST(Limits, LowerPhAboveUpperIsWrittenAsEntered) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"60", "90"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(1, 405, &60)", "#1 PresetSingleRegister(1, 404, &90)"}));
}

TEST(Limits, Ph80ThenCancelWritesNothing) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"80", ""});  // "Cancel" gives the empty text
    w.run(limits::Edit3Click);
    EXPECT_EQ(prompts.asked, (P{kPhUpper, kPhLower}));
    EXPECT_EQ(fake.journal(), J{});
    EXPECT_EQ(w.log, QStringList{"'' is not a valid integer value"});
    EXPECT_EQ(w.values.NewPhUpperLimit, 80);  // kept, not written
    EXPECT_EQ(w.values.NewPhLowerLimit, 0);
}

TEST(Limits, CancellingTheFirstPhPromptSkipsTheSecond) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"", "65"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(prompts.asked, P{kPhUpper});
    EXPECT_EQ(fake.journal(), J{});
    EXPECT_EQ(w.log, QStringList{"'' is not a valid integer value"});
}

class BadEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(BadEntry, NothingWrittenAndTheVariableKept) {
    const QString text = QString::fromUtf8(GetParam());
    const QString message = "'" + text + "' is not a valid integer value";
    using Handler = void (*)(limits::LimitContext&);
    struct Case {
        Handler handler;
        std::int32_t limits::LimitValues::*variable;
        std::size_t prompts;
    };
    for (const Case& c : {Case{limits::Edit2Click, &limits::LimitValues::NewTemperatureUpperLimit, 1},
                          Case{limits::Edit4Click, &limits::LimitValues::NewConductanceUpperLimit, 1},
                          Case{limits::Edit3Click, &limits::LimitValues::NewPhUpperLimit, 1}}) {
        RecordingComponent fake;
        Linked w(fake);
        w.values.*c.variable = 123;
        ScriptedPrompts prompts({text, "70"});
        w.run(c.handler);
        EXPECT_EQ(prompts.asked.size(), c.prompts);
        EXPECT_EQ(fake.journal(), J{});
        EXPECT_EQ(w.log, QStringList{message});
        EXPECT_EQ(w.values.*c.variable, 123);
    }
    // A bad second pH entry keeps the first one, unwritten.
    RecordingComponent fake;
    Linked w(fake);
    w.values.NewPhLowerLimit = 55;
    ScriptedPrompts prompts({"82", text});
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(), J{});
    EXPECT_EQ(w.log, QStringList{message});
    EXPECT_EQ(w.values.NewPhUpperLimit, 82);
    EXPECT_EQ(w.values.NewPhLowerLimit, 55);
}

INSTANTIATE_TEST_SUITE_P(Texts, BadEntry,
                         ::testing::Values("7.5", "7,5", "75 ", " ", "abc", "0x", "2147483648", "-2147483649",
                                           "$1FFFFFFFF", "+-5", "٧٥"));

struct GoodEntry {
    const char* text;
    const char* sent;
    std::int32_t stored;
};

class AcceptedEntry : public ::testing::TestWithParam<GoodEntry> {};

TEST_P(AcceptedEntry, PassedOnUnchangedAsA32BitInteger) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({GetParam().text});
    w.run(limits::Edit2Click);
    EXPECT_EQ(fake.journal(), J{std::string("#1 PresetSingleRegister(1, 407, &") + GetParam().sent + ")"});
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, GetParam().stored);
    EXPECT_TRUE(w.log.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Texts, AcceptedEntry,
                         ::testing::Values(GoodEntry{"  75", "75", 75}, GoodEntry{"-5", "-5", -5},
                                           GoodEntry{"+12", "12", 12}, GoodEntry{"70000", "70000", 70000},
                                           GoodEntry{"$FF", "255", 255}, GoodEntry{"0x1F4", "500", 500},
                                           GoodEntry{"0xFFFFFFFF", "-1", -1},
                                           GoodEntry{"-2147483648", "-2147483648", INT32_MIN}));

TEST(Limits, RefusedUpperWriteSkipsTheLower) {
    RecordingComponent fake;
    Linked w(fake);
    refuseRegister(fake, 405, "Illegal data value.");
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(), J{"#1 PresetSingleRegister(1, 405, &85)"});
    EXPECT_EQ(w.log, QStringList{"Illegal data value"});
    EXPECT_EQ(w.values.NewPhLowerLimit, 65);
}

TEST(Limits, RefusedLowerWriteLeavesTheUpperWritten) {
    RecordingComponent fake;
    Linked w(fake);
    refuseRegister(fake, 404, "Connection timed out");
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"}));
    EXPECT_EQ(w.log, QStringList{"Connection timed out"});
}

TEST(Limits, BadSlaveAddressFailsAfterThePrompts) {
    for (const char* slave : {"", "abc", "1 ", "1.0"}) {
        RecordingComponent fake;
        Linked w(fake);
        w.Edit26.setText(slave);
        ScriptedPrompts prompts({"85", "65", "400", "900"});
        w.run(limits::Edit3Click);
        w.run(limits::Edit2Click);
        w.run(limits::Edit4Click);
        EXPECT_EQ(prompts.asked, (P{kPhUpper, kPhLower, kTemperature, kConductance}));
        EXPECT_EQ(fake.journal(), J{});
        const QString message = QString("'%1' is not a valid integer value").arg(slave);
        EXPECT_EQ(w.log, (QStringList{message, message, message}));
        EXPECT_EQ(w.values.NewPhUpperLimit, 85);
        EXPECT_EQ(w.values.NewPhLowerLimit, 65);
        EXPECT_EQ(w.values.NewTemperatureUpperLimit, 400);
        EXPECT_EQ(w.values.NewConductanceUpperLimit, 900);
    }
}

TEST(Limits, SlaveAddressIsTakenAfreshBeforeEachWrite) {
    RecordingComponent fake;
    Linked w(fake);
    w.Edit26.setText(" $A");
    // The first write changes the slave box (as a click handled meanwhile could).
    fake.on("PresetSingleRegister", [&w](int, InvokeKind, std::vector<Variant>&) {
        w.Edit26.setText("11");
        return Variant();
    });
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(10, 405, &85)", "#1 PresetSingleRegister(11, 404, &65)"}));
}

TEST(Limits, ClickBeforeAnyLinkPromptsFirst) {
    RecordingComponent fake;
    Window w;  // ModbusLink empty
    ScriptedPrompts prompts({"85", "65", "400", "900"});
    w.run(limits::Edit3Click);
    w.run(limits::Edit2Click);
    w.run(limits::Edit4Click);
    EXPECT_EQ(prompts.asked, (P{kPhUpper, kPhLower, kTemperature, kConductance}));
    EXPECT_EQ(w.log, (QStringList{"Invalid variant operation", "Invalid variant operation",
                                  "Invalid variant operation"}));
    EXPECT_EQ(w.values.NewPhUpperLimit, 85);
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, 400);
    EXPECT_EQ(fake.objectsCreated(), 0);
}

TEST(Limits, WhatTheComponentLeavesInTheReferenceIsNotTakenBack) {
    RecordingComponent fake;
    Linked w(fake);
    fake.on("PresetSingleRegister", [](int, InvokeKind, std::vector<Variant>& args) {
        args[2].assign(Variant("overwritten"));
        return Variant();
    });
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::Edit3Click);
    EXPECT_TRUE(w.log.isEmpty());
    EXPECT_EQ(w.values.NewPhUpperLimit, 85);
    EXPECT_EQ(w.values.NewPhLowerLimit, 65);
}

TEST(Limits, UnknownMemberIsReported) {
    RecordingComponent fake;
    Linked w(fake);
    fake.reject("PresetSingleRegister");
    ScriptedPrompts prompts({"400"});
    w.run(limits::Edit2Click);
    EXPECT_EQ(w.log, QStringList{"Method 'PresetSingleRegister' not supported by automation object"});
}

TEST(Limits, EachClickIsIndependent) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({"", "400", "x", "900", "85", "65"});
    w.run(limits::Edit2Click);  // cancelled
    w.run(limits::Edit2Click);
    w.run(limits::Edit4Click);  // bad entry
    w.run(limits::Edit4Click);
    w.run(limits::Edit3Click);
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(1, 407, &400)", "#1 PresetSingleRegister(1, 406, &900)",
                 "#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"}));
    EXPECT_EQ(w.log, (QStringList{"'' is not a valid integer value", "'x' is not a valid integer value"}));
}
