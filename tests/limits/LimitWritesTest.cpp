// The limit prompts and writes against the recording fake: prompts in order, the
// writes with their argument kinds, the four variables and every failure.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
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

// The caption and prompt pairs the handlers ask with; the pH handler asks upper first, then lower.
const Prompt kTemperature{"Temperatura", "Górna granica"};
const Prompt kConductance{"Konduktancja", "Górna granica"};
const Prompt kPhUpper{"Odczyn pH", "Górna granica"};
const Prompt kPhLower{"Odczyn pH", "Dolna granica"};

// A window with a link: instance #1 in ModbusLink, journal cleared.
struct Linked : Window {
    // createObject makes instance #1 in the recording fake. Clearing the journal afterwards keeps
    // creation calls out of the expected journals.
    explicit Linked(RecordingComponent& fake) {
        ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");
        fake.clear();
    }
};

// PresetSingleRegister fails for one register.
void refuseRegister(RecordingComponent& fake, std::int32_t reg, const std::string& message) {
    // The second argument is the register number; the size check keeps a short argument list from
    // being indexed. Other registers succeed with an empty result.
    fake.on("PresetSingleRegister", [reg, message](int, InvokeKind, std::vector<Variant>& args) -> Variant {
        if (args.size() > 1 && args[1].toInt32() == reg) throw automation::ComponentError(message, 0);
        return {};
    });
}

using Handler = void (*)(limits::LimitContext&);
// The three handlers under the names the cases use for clicking each button.
constexpr Handler kClickTemperature = limits::writeTemperatureUpperLimit;
constexpr Handler kClickPh = limits::writePhLimits;
constexpr Handler kClickConductance = limits::writeConductanceUpperLimit;

// PresetSingleRegister refused for one register.
struct Refusal {
    // Matched against the second argument of PresetSingleRegister.
    std::int32_t reg;
    // The text thrown; in RefusedUpperWriteSkipsTheLower the expected log shows "Illegal data
    // value." without its final full stop.
    std::string message;
};

// One run of clicks: the window, the component and the answers as set up, then every
// prompt asked, every call made, the log and all four variables afterwards.
struct ClickCase {
    std::string name = {};
    std::vector<Handler> clicks = {};
    QStringList answers = {};
    // The text put in the slave address box, Edit26.
    QString slave = QStringLiteral("1");
    // An unlinked window leaves ModbusLink as an empty Variant.
    bool linked = true;  // instance #1 in ModbusLink; otherwise ModbusLink empty
    std::optional<Refusal> refused = std::nullopt;
    bool memberUnknown = false;  // PresetSingleRegister not supported
    // Expected outcomes: every prompt asked, every journal line, the log and the four limit
    // variables.
    P prompts = {};
    J journal = {};
    QStringList log = {};
    limits::LimitValues values = {};
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

// The message an empty answer produces, which is what a cancelled prompt gives.
const QString kNotAnInteger = QStringLiteral("'' is not a valid integer value");

// Every entry is converted and stored before the slave address is read. So each of the three
// clicks prompts, keeps its values, then logs one message for the bad address and writes nothing.
ClickCase badSlave(const std::string& name, const QString& slave) {
    const QString message = QString("'%1' is not a valid integer value").arg(slave);
    return {.name = "BadSlaveAddress" + name + "FailsAfterThePrompts",
            .clicks = {kClickPh, kClickTemperature, kClickConductance},
            .answers = {"85", "65", "400", "900"},
            .slave = slave,
            .prompts = {kPhUpper, kPhLower, kTemperature, kConductance},
            .journal = {},
            .log = {message, message, message},
            .values = {.NewPhLowerLimit = 65,
                       .NewPhUpperLimit = 85,
                       .NewConductanceUpperLimit = 900,
                       .NewTemperatureUpperLimit = 400}};
}

// The journal shows register 407 for temperature, 406 for conductance, 405 for pH upper and 404
// for pH lower, with "&" marking the by-reference value. A refused upper write stops before the
// lower one. A refused lower write leaves the upper already written. An empty link still prompts
// first and then logs "Invalid variant operation" for each click.
const std::vector<ClickCase> kClickCases = {
    {.name = "TemperatureWrites407",
     .clicks = {kClickTemperature},
     .answers = {"450"},
     .prompts = {kTemperature},
     .journal = {"#1 PresetSingleRegister(1, 407, &450)"},
     .log = {},  // a successful write adds nothing
     .values = {.NewTemperatureUpperLimit = 450}},
    {.name = "ConductanceWrites406",
     .clicks = {kClickConductance},
     .answers = {"1200"},
     .slave = "17",
     .prompts = {kConductance},
     .journal = {"#1 PresetSingleRegister(17, 406, &1200)"},
     .values = {.NewConductanceUpperLimit = 1200}},
    {.name = "PhAsksBothThenWritesUpperBeforeLower",
     .clicks = {kClickPh},
     .answers = {"85", "65"},
     .prompts = {kPhUpper, kPhLower},
     .journal = {"#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"},
     .values = {.NewPhLowerLimit = 65, .NewPhUpperLimit = 85}},
    {.name = "LowerPhAboveUpperIsWrittenAsEntered",
     .clicks = {kClickPh},
     .answers = {"60", "90"},
     .prompts = {kPhUpper, kPhLower},
     .journal = {"#1 PresetSingleRegister(1, 405, &60)", "#1 PresetSingleRegister(1, 404, &90)"},
     .values = {.NewPhLowerLimit = 90, .NewPhUpperLimit = 60}},
    {.name = "Ph80ThenCancelWritesNothing",
     .clicks = {kClickPh},
     .answers = {"80", ""},  // "Cancel" gives the empty text
     .prompts = {kPhUpper, kPhLower},
     .journal = {},
     .log = {kNotAnInteger},
     .values = {.NewPhLowerLimit = 0, .NewPhUpperLimit = 80}},  // the upper kept, not written
    {.name = "CancellingTheFirstPhPromptSkipsTheSecond",
     .clicks = {kClickPh},
     .answers = {"", "65"},
     .prompts = {kPhUpper},
     .journal = {},
     .log = {kNotAnInteger}},
    {.name = "RefusedUpperWriteSkipsTheLower",
     .clicks = {kClickPh},
     .answers = {"85", "65"},
     .refused = Refusal{405, "Illegal data value."},
     .prompts = {kPhUpper, kPhLower},
     .journal = {"#1 PresetSingleRegister(1, 405, &85)"},
     .log = {"Illegal data value"},
     .values = {.NewPhLowerLimit = 65, .NewPhUpperLimit = 85}},
    {.name = "RefusedLowerWriteLeavesTheUpperWritten",
     .clicks = {kClickPh},
     .answers = {"85", "65"},
     .refused = Refusal{404, "Connection timed out"},
     .prompts = {kPhUpper, kPhLower},
     .journal = {"#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"},
     .log = {"Connection timed out"},
     .values = {.NewPhLowerLimit = 65, .NewPhUpperLimit = 85}},
    badSlave("Empty", ""),
    badSlave("Letters", "abc"),
    badSlave("TrailingBlank", "1 "),
    badSlave("Decimal", "1.0"),
    {.name = "ClickBeforeAnyLinkPromptsFirst",
     .clicks = {kClickPh, kClickTemperature, kClickConductance},
     .answers = {"85", "65", "400", "900"},
     .linked = false,
     .prompts = {kPhUpper, kPhLower, kTemperature, kConductance},
     .journal = {},
     .log = {"Invalid variant operation", "Invalid variant operation", "Invalid variant operation"},
     .values = {.NewPhLowerLimit = 65,
                .NewPhUpperLimit = 85,
                .NewConductanceUpperLimit = 900,
                .NewTemperatureUpperLimit = 400}},
    {.name = "UnknownMemberIsReported",
     .clicks = {kClickTemperature},
     .answers = {"400"},
     .memberUnknown = true,
     .prompts = {kTemperature},
     .journal = {"#1 PresetSingleRegister(1, 407, &400)"},
     .log = {"Method 'PresetSingleRegister' not supported by automation object"},
     .values = {.NewTemperatureUpperLimit = 400}},
    {.name = "EachClickIsIndependent",
     .clicks = {kClickTemperature, kClickTemperature, kClickConductance, kClickConductance, kClickPh},
     .answers = {"", "400", "x", "900", "85", "65"},  // cancelled, accepted, bad entry, accepted, ...
     .prompts = {kTemperature, kTemperature, kConductance, kConductance, kPhUpper, kPhLower},
     .journal = {"#1 PresetSingleRegister(1, 407, &400)", "#1 PresetSingleRegister(1, 406, &900)",
                 "#1 PresetSingleRegister(1, 405, &85)", "#1 PresetSingleRegister(1, 404, &65)"},
     .log = {kNotAnInteger, "'x' is not a valid integer value"},
     .values = {.NewPhLowerLimit = 65,
                .NewPhUpperLimit = 85,
                .NewConductanceUpperLimit = 900,
                .NewTemperatureUpperLimit = 400}},
};

}  // namespace

class Clicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(Clicks, PromptsWritesLogAndVariables) {
    const ClickCase& c = GetParam();
    RecordingComponent fake;
    Window w;
    // Clearing after linking keeps creation out of the journal; unlinked cases never create an
    // object.
    if (c.linked) {
        w.ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");
        fake.clear();
    }
    // Taken after setup so the final check covers only the clicks.
    const int created = fake.objectsCreated();
    w.Edit26.setText(c.slave);
    // Refusals and the rejected member are installed before any click so the first write already
    // meets them.
    if (c.refused) refuseRegister(fake, c.refused->reg, c.refused->message);
    if (c.memberUnknown) fake.reject("PresetSingleRegister");
    // Once the script runs out, the seam answers a text no conversion accepts, so a case with too
    // few answers fails instead of hanging.
    ScriptedPrompts prompts(c.answers);

    // w.run catches each handler's exception and logs its message, so a failing click does not
    // stop the clicks after it.
    for (Handler click : c.clicks) w.run(click);

    EXPECT_EQ(prompts.asked, c.prompts);
    EXPECT_EQ(fake.journal(), c.journal);
    EXPECT_EQ(w.log, c.log);
    EXPECT_EQ(w.values.NewPhLowerLimit, c.values.NewPhLowerLimit);
    EXPECT_EQ(w.values.NewPhUpperLimit, c.values.NewPhUpperLimit);
    EXPECT_EQ(w.values.NewConductanceUpperLimit, c.values.NewConductanceUpperLimit);
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, c.values.NewTemperatureUpperLimit);
    EXPECT_EQ(fake.objectsCreated(), created);  // a click never creates an instance

    // Slave address and register by value, the entered value by reference; all 32-bit.
    const auto calls = fake.calls();
    // Refused writes also appear in the journal, so calls and journal lines match one for one;
    // ASSERT keeps the loop from checking a mismatched list.
    ASSERT_EQ(calls.size(), c.journal.size());
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, InvokeKind::Method);
        EXPECT_EQ(call.byRef, (std::vector<bool>{false, false, true}));
        for (const Variant& a : call.args) EXPECT_EQ(a.kind(), Variant::Kind::Integer);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, Clicks, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return info.param.name; });

class BadEntry : public ::testing::TestWithParam<const char*> {};

// For each handler, the first answer is the bad text and the variable is preset to 123. The spare
// "70" would be consumed if a second prompt followed. The pH handler therefore must ask once,
// since a bad upper entry stops before the lower prompt.
TEST_P(BadEntry, NothingWrittenAndTheVariableKept) {
    const QString text = QString::fromUtf8(GetParam());
    const QString message = "'" + text + "' is not a valid integer value";
    using Handler = void (*)(limits::LimitContext&);
    struct Case {
        Handler handler;
        std::int32_t limits::LimitValues::*variable;
        std::size_t prompts;
    };
    for (const Case& c :
         {Case{limits::writeTemperatureUpperLimit, &limits::LimitValues::NewTemperatureUpperLimit, 1},
          Case{limits::writeConductanceUpperLimit, &limits::LimitValues::NewConductanceUpperLimit, 1},
          Case{limits::writePhLimits, &limits::LimitValues::NewPhUpperLimit, 1}}) {
        RecordingComponent fake;
        Linked w(fake);
        // The pointer-to-member lets one loop preset and check a different variable for each
        // handler.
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
    w.run(limits::writePhLimits);
    EXPECT_EQ(fake.journal(), J{});
    EXPECT_EQ(w.log, QStringList{message});
    EXPECT_EQ(w.values.NewPhUpperLimit, 82);
    EXPECT_EQ(w.values.NewPhLowerLimit, 55);
}

// Rejected: decimals with either separator, a trailing blank, a lone blank, letters, a bare hex
// prefix, and values just outside the signed 32-bit range on each side. Also a hex value wider
// than 32 bits, a doubled sign and non-ASCII digits.
INSTANTIATE_TEST_SUITE_P(Texts, BadEntry,
                         ::testing::Values("7.5", "7,5", "75 ", " ", "abc", "0x", "2147483648", "-2147483649",
                                           "$1FFFFFFFF", "+-5", "٧٥"));

// What is typed, how the journal prints the value sent, and what the variable holds afterwards.
struct GoodEntry {
    const char* text;
    const char* sent;
    std::int32_t stored;
};

class AcceptedEntry : public ::testing::TestWithParam<GoodEntry> {};

// The journal shows the converted number, not the typed text, so prefixes, signs and blanks are
// gone by the time of the write.
TEST_P(AcceptedEntry, PassedOnUnchangedAsA32BitInteger) {
    RecordingComponent fake;
    Linked w(fake);
    ScriptedPrompts prompts({GetParam().text});
    w.run(limits::writeTemperatureUpperLimit);
    EXPECT_EQ(fake.journal(), J{std::string("#1 PresetSingleRegister(1, 407, &") + GetParam().sent + ")"});
    EXPECT_EQ(w.values.NewTemperatureUpperLimit, GetParam().stored);
    EXPECT_TRUE(w.log.isEmpty());
}

// Leading blanks and a plus sign are dropped; 70000 passes beyond 16 bits. "$FF" and "0x1F4" are
// read as hex, 255 and 500. "0xFFFFFFFF" is kept as a 32-bit pattern and becomes -1. The minimum
// int32 is accepted although 2147483648 is rejected.
INSTANTIATE_TEST_SUITE_P(Texts, AcceptedEntry,
                         ::testing::Values(GoodEntry{"  75", "75", 75}, GoodEntry{"-5", "-5", -5},
                                           GoodEntry{"+12", "12", 12}, GoodEntry{"70000", "70000", 70000},
                                           GoodEntry{"$FF", "255", 255}, GoodEntry{"0x1F4", "500", 500},
                                           GoodEntry{"0xFFFFFFFF", "-1", -1},
                                           GoodEntry{"-2147483648", "-2147483648", INT32_MIN}));

// " $A" converts to slave 10. The first write's handler then sets the box to "11", and the second
// write goes to slave 11. So the box is read before each write, not once per click.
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
    w.run(limits::writePhLimits);
    EXPECT_EQ(fake.journal(),
              (J{"#1 PresetSingleRegister(10, 405, &85)", "#1 PresetSingleRegister(11, 404, &65)"}));
}

TEST(Limits, WhatTheComponentLeavesInTheReferenceIsNotTakenBack) {
    RecordingComponent fake;
    Linked w(fake);
    // The component overwrites the by-reference value with a string; the stored limits stay 85 and
    // 65 and nothing is logged, so the handler never reads the reference back.
    fake.on("PresetSingleRegister", [](int, InvokeKind, std::vector<Variant>& args) {
        args[2].assign(Variant("overwritten"));
        return Variant();
    });
    ScriptedPrompts prompts({"85", "65"});
    w.run(limits::writePhLimits);
    EXPECT_TRUE(w.log.isEmpty());
    EXPECT_EQ(w.values.NewPhUpperLimit, 85);
    EXPECT_EQ(w.values.NewPhLowerLimit, 65);
}
