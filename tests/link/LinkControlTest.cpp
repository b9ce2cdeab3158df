// "Start", "Stop", the gateway switch and "TCP Server" against the recording fake:
// the exact calls (names, values, argument kinds), the log lines, the enabled flags,
// the timer and what is left in ModbusLink and TcpServer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LinkPanel.h"
#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "support/RecordingComponent.h"

using automation::InvokeKind;
using automation::Variant;
using linktest::Panel;
using testsupport::RecordingComponent;
using J = std::vector<std::string>;

namespace {

// Joins two journals by appending b to a copy of a, so an expected journal can be written as a sum
// of set-up pieces and loose lines, as in serialSetup(1, "3") + J{"#1 connect?"}.
J operator+(J a, const J& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Prefix the recording fake puts before each journal line to name the instance the call went to,
// counted from 1 in creation order; obj(3) gives "#3 ".
std::string obj(int n) {
    return "#" + std::to_string(n) + " ";
}

// The serial set-up of one instance up to and including "retries".
J serialSetup(int n, const std::string& port) {
    // Start always passes "Com1" and 1 to OpenConnection, whatever port was typed. Only the
    // comport write carries the converted port text.
    const std::string o = obj(n);
    // Twelve lines in the order Start issues them. StartRefused counts positions in this list from
    // 1, so the order must not change.
    return {o + "OpenConnection(\"Com1\", 1)",
            o + "comport = " + port,
            o + "baudrate = 9600",
            o + "parity = 2",
            o + "FlowControl = 0",
            o + "SilentInterval = 20",
            o + "TimeOut = 1000",
            o + "TransmissionMode = 0",
            o + "ByteSize = 8",
            o + "StopBits = 0",
            o + "raiseerror = True",
            o + "retries = 3"};
}

// The TCP/IP set-up of one instance up to and including "RaiseError".
J tcpSetup(int n, const std::string& host, const std::string& port) {
    // TCP/IP counterpart: OpenConnection takes the host and 2. Host and TcpPort are written quoted
    // because both go out as text, and the port is never converted.
    const std::string o = obj(n);
    return {o + "OpenConnection(\"" + host + "\", 2)", o + "Host = \"" + host + "\"",
            o + "TcpPort = \"" + port + "\"", o + "TimeOut = 1000", o + "RaiseError = True"};
}

// The panel's default host as std::string, so it can be concatenated into expected journal lines.
const std::string kHost = linktest::kDefaultHost.toStdString();

// Waits until a fifth of the running timer's interval has passed and answers the time
// left to its next tick. No event is handled meanwhile, so the tick does not come and
// the time left only falls; a restart puts it back to the whole interval, give or take
// the 5 % of a coarse timer.
int remainingAfterAFifth(const QTimer& timer) {
    // Busy-waits with short sleeps instead of running the event loop. With the default interval of
    // 1000 ms, it returns once 800 ms or less is left.
    while (timer.remainingTime() > timer.interval() * 4 / 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Callers compare the remaining time after Start with this value. A restart would put it back
    // near the whole interval, above the value, and fail the EXPECT_LE.
    return timer.remainingTime();
}

// "connect" answers True on its first `trues` calls, then `otherwise`.
void connectAnswers(RecordingComponent& fake, int trues, Variant otherwise) {
    // The counter lives on the heap because the handler outlives this function and has to keep
    // counting across calls.
    auto count = std::make_shared<int>(0);
    fake.on("connect", [count, trues, otherwise](int, InvokeKind, std::vector<Variant>&) {
        // With trues = 1, the first call makes the count 1 and answers True. The second makes it 2
        // and answers `otherwise`, and so does every call after it.
        return ++*count <= trues ? Variant(true) : otherwise;
    });
}

}  // namespace

// ---------------------------------------------------------------- Start

TEST(Start, Port3GivesCom1ToOpenConnectionAnd3ToComport) {
    RecordingComponent fake;
    // Every read of connect answers True, so both connect checks of Start pass.
    fake.answer("connect", true);
    Panel p;
    p.setPort("3");
    p.start();

    // After the set-up comes the first connect check, then comport is read back for the log line.
    // The second connect check then decides whether the timer starts.
    EXPECT_EQ(fake.journal(), (serialSetup(1, "3") + J{"#1 connect?", "#1 comport?", "#1 connect?"}));
    EXPECT_EQ(p.log, QStringList{"Com3 port opened."});
    EXPECT_TRUE(p.controlsDisabled());
    EXPECT_TRUE(p.timerRuns());
    // Start does not set an interval of its own, so the 1000 ms the panel came with stays.
    EXPECT_EQ(p.Timer1.interval(), 1000);  // the window's interval is kept
    // The panel still holds its one instance after Start.
    EXPECT_EQ(fake.objectsAlive(), 1);
    // The gateway box is unticked, so no TCP server is created.
    EXPECT_TRUE(p.TcpServer.isEmpty());

    // Kinds as the component sees them: text, then 32-bit integers, the flag a Boolean.
    const auto calls = fake.calls();
    // calls() gives the same calls as the journal, in the same order, with their invoke kinds and
    // arguments.
    ASSERT_GE(calls.size(), 12u);
    EXPECT_EQ(calls[0].kind, InvokeKind::Method);
    EXPECT_EQ(calls[0].args[0].kind(), Variant::Kind::Text);
    EXPECT_EQ(calls[0].args[1].kind(), Variant::Kind::Integer);
    // Indices 1 to 11 are the eleven property writes, from comport to retries. Index 10 is
    // raiseerror, the only Boolean among them.
    for (std::size_t i = 1; i <= 11; ++i) {
        EXPECT_EQ(calls[i].kind, InvokeKind::Put) << calls[i].name;
        EXPECT_EQ(calls[i].args.back().kind(), i == 10 ? Variant::Kind::Boolean : Variant::Kind::Integer)
            << calls[i].name;
        // No written value is passed by reference.
        EXPECT_FALSE(calls[i].byRef.back());
    }
    // Index 12 is the first connect check, read as a property.
    EXPECT_EQ(calls[12].kind, InvokeKind::Get);
}

// One typed port text, the value expected at comport and the log line that follows.
struct PortCase {
    const char* text;
    const char* written;
    const char* line;
};

class StartPortText : public ::testing::TestWithParam<PortCase> {};

TEST_P(StartPortText, SelectsThePortTheConversionYields) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    // setPort puts the text into the port box that Start converts.
    p.setPort(GetParam().text);
    p.start();
    EXPECT_EQ(fake.journal(),
              (serialSetup(1, GetParam().written) + J{"#1 connect?", "#1 comport?", "#1 connect?"}));
    EXPECT_EQ(p.log, QStringList{GetParam().line});
}

// Leading blanks, a '+' sign and leading zeros are accepted. '$', "0x" and 'x' mark hexadecimal,
// so "$A" gives 10 and "x1f" gives 31. "$FFFFFFFF" wraps to -1 as a 32-bit integer, and negative
// ports are written and logged unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, StartPortText,
    ::testing::Values(PortCase{"   3", "3", "Com3 port opened."}, PortCase{"$A", "10", "Com10 port opened."},
                      PortCase{"0x10", "16", "Com16 port opened."},
                      PortCase{"x1f", "31", "Com31 port opened."}, PortCase{"+7", "7", "Com7 port opened."},
                      PortCase{"012", "12", "Com12 port opened."}, PortCase{"-2", "-2", "Com-2 port opened."},
                      PortCase{"$FFFFFFFF", "-1", "Com-1 port opened."}));

TEST(Start, LineShowsThePortTheComponentReadsBack) {
    RecordingComponent fake;
    fake.answer("connect", true);
    // Reads of comport answer the text "7", and writes answer empty. So the port written, 3,
    // differs from the port read back.
    fake.on("comport", [](int, InvokeKind kind, std::vector<Variant>&) {
        return kind == InvokeKind::Get ? Variant(std::string("7")) : Variant();
    });
    Panel p;
    p.setPort("3");
    p.start();
    // The log line is built from the value read back, not from the text typed.
    EXPECT_EQ(p.log, QStringList{"Com7 port opened."});
}

class StartBadPort : public ::testing::TestWithParam<const char*> {};

TEST_P(StartBadPort, FailsAfterOpenConnectionWritingNothing) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    // Creates an instance before Start, so it becomes #1 and its release by Start shows in the
    // journal.
    p.ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");  // an earlier instance: #1
    p.Timer1.start();
    // Forgets what has been recorded so far; the journal then starts with what Start does.
    fake.clear();
    p.setPort(GetParam());
    p.start();

    // Start releases the old instance, creates #2 and calls OpenConnection before it converts the
    // port text. The conversion fails, so no property is written.
    EXPECT_EQ(fake.journal(), (J{"#1 released", "#2 OpenConnection(\"Com1\", 1)"}));
    // The log gets the conversion error quoting the text as typed, and nothing else.
    EXPECT_EQ(p.log, QStringList{QString("'%1' is not a valid integer value").arg(GetParam())});
    EXPECT_TRUE(p.controlsEnabled());
    EXPECT_TRUE(p.timerRuns());         // unchanged
    // #1 is gone and #2 stays in ModbusLink, although it is never set up.
    EXPECT_EQ(fake.objectsAlive(), 1);  // the new instance stays in ModbusLink
    EXPECT_FALSE(p.ModbusLink.isEmpty());
}

// Rejected are an empty text, blanks only, a trailing blank, letters, a decimal point, a sign
// before '$', 2147483648 (one past the 32-bit maximum), "0x" with no digits, and "$100000000",
// which needs 33 bits.
INSTANTIATE_TEST_SUITE_P(Texts, StartBadPort,
                         ::testing::Values("", " ", "3 ", "COM3", "1.5", "+$3", "2147483648", "0x",
                                           "$100000000"));

struct ConnectAnswer {
    const char* name;
    Variant answer;
    bool open;
};

class StartConnectAnswer : public ::testing::TestWithParam<ConnectAnswer> {};

// Only True and -1 count as open, whether -1 comes as a 32-bit or 64-bit integer or as a double.
// 0, 1, False, empty, null and the text "True" do not.
TEST_P(StartConnectAnswer, OnlyMinusOneCountsAsOpen) {
    RecordingComponent fake;
    fake.answer("connect", GetParam().answer);
    Panel p;
    p.setPort("4");
    p.start();
    EXPECT_EQ(fake.journal(), (serialSetup(1, "4") + J{"#1 connect?", "#1 comport?", "#1 connect?"}));
    EXPECT_EQ(p.log,
              QStringList{GetParam().open ? "Com4 port opened." : "Com4 could not open. Click Stop button."});
    // Start disables the controls whether the port opened or not, so Stop is needed either way.
    EXPECT_TRUE(p.controlsDisabled());
    // The timer is started only when connect counts as open.
    EXPECT_EQ(p.timerRuns(), GetParam().open);
}

// The last argument builds each test's name from the case's name field.
INSTANTIATE_TEST_SUITE_P(Answers, StartConnectAnswer,
                         ::testing::Values(ConnectAnswer{"True", Variant(true), true},
                                           ConnectAnswer{"MinusOne", Variant(-1), true},
                                           ConnectAnswer{"MinusOneInt64", Variant(std::int64_t{-1}), true},
                                           ConnectAnswer{"MinusOneDouble", Variant(-1.0), true},
                                           ConnectAnswer{"False", Variant(false), false},
                                           ConnectAnswer{"Zero", Variant(0), false},
                                           ConnectAnswer{"One", Variant(1), false},
                                           ConnectAnswer{"Empty", Variant(), false},
                                           ConnectAnswer{"Null", Variant::null(), false},
                                           ConnectAnswer{"TextTrue", Variant("True"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start with a running timer on a port that does not open.
TEST(Start, FailedConnectKeepsARunningTimerOn) {
    RecordingComponent fake;
    fake.answer("connect", false);
    Panel p;
    p.Timer1.start();
    // Lets a fifth of the interval pass, so a restart would show as more time left.
    const int remaining = remainingAfterAFifth(p.Timer1);
    p.start();
    EXPECT_EQ(p.log, QStringList{"Com1 could not open. Click Stop button."});
    EXPECT_TRUE(p.timerRuns());
    // The time left can only have fallen, so the failed Start did not restart the timer.
    EXPECT_LE(p.Timer1.remainingTime(), remaining);  // not restarted
    EXPECT_TRUE(p.controlsDisabled());
}

// The first connect check passes and the second fails. The "opened" line is written, but the timer
// is left as it was.
TEST(Start, SecondConnectNotTrueLeavesOnlyTheOpenedLine) {
    for (bool timerWasOn : {false, true}) {
        SCOPED_TRACE(timerWasOn);
        RecordingComponent fake;
        // The first read of connect answers True and every later one False.
        connectAnswers(fake, 1, Variant(false));
        Panel p;
        if (timerWasOn) p.Timer1.start();
        p.start();
        EXPECT_EQ(p.log, QStringList{"Com1 port opened."});
        EXPECT_TRUE(p.controlsDisabled());
        EXPECT_EQ(p.timerRuns(), timerWasOn);
    }
}

// A successful Start leaves a timer that is already running alone.
TEST(Start, ARunningTimerIsNotRestarted) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.Timer1.start();
    const int remaining = remainingAfterAFifth(p.Timer1);
    p.start();
    EXPECT_TRUE(p.timerRuns());
    EXPECT_LE(p.Timer1.remainingTime(), remaining);  // its next tick keeps its time
}

TEST(Start, TimerRefusedByTheSystemIsReported) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    // QTimer refuses a negative interval, so starting the timer fails.
    p.Timer1.setInterval(-1);  // the system refuses this timer
    p.start();
    // Start notices that the timer did not start and adds its own line after the "opened" line.
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Not enough timers available"}));
    EXPECT_FALSE(p.Timer1.isActive());
    EXPECT_TRUE(p.controlsDisabled());
}

// The first Start and Stop leave a closed instance #1 in ModbusLink.
TEST(Start, CreationFailureKeepsThePreviousInstance) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.start();
    ASSERT_EQ(p.log, QStringList{"Com1 port opened."});
    p.stop();
    fake.clear();
    const automation::DispatchPtr before = p.ModbusLink.toDispatch();

    // The log shows this message without its trailing period and line break.
    fake.failCreation("Class not registered.\r\n");
    p.start();
    // With an empty message, the log line names the error code instead.
    fake.failCreation("", automation::kCodeClassNotRegistered);
    p.start();

    // Start creates the new instance before it releases the old one, so a failed creation leaves
    // #1 untouched and calls nothing.
    EXPECT_EQ(fake.journal(), (J{}));  // nothing called, nothing released
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Com port closed.", "Class not registered",
                                  "OLE error 80040154"}));
    EXPECT_EQ(p.ModbusLink.toDispatch(), before);
    EXPECT_TRUE(p.controlsEnabled());
    EXPECT_FALSE(p.Timer1.isActive());
}

// No fake is registered here, so creating the component fails.
TEST(Start, UnregisteredProgIdIsAnInvalidClassString) {
    Panel p;
    p.start();
    EXPECT_EQ(p.log, QStringList{"Invalid class string"});
    // With no earlier instance, ModbusLink stays empty.
    EXPECT_TRUE(p.ModbusLink.isEmpty());
    EXPECT_TRUE(p.controlsEnabled());
}

// A refused call of the set-up: the journal stops there, nothing else changes.
struct RefusedCall {
    // Name of the member that fails or is unknown to the fake.
    const char* name;
    std::size_t callsMade;  // journal lines up to and including the refused call
};

class StartRefused : public ::testing::TestWithParam<RefusedCall> {};

// Each parameter runs twice: once with the member unknown to the component, and once with the call
// raising an error.
TEST_P(StartRefused, SkipsTheRestAndLeavesControlsAndTimer) {
    for (bool unknownMember : {false, true}) {
        SCOPED_TRACE(unknownMember);
        RecordingComponent fake;
        fake.answer("connect", true);
        if (unknownMember) {
            fake.reject(GetParam().name);
        } else {
            // The log shows this text without its trailing ". ".
            fake.fail(GetParam().name, "Illegal data value. ");
        }
        Panel p;
        // The gateway box is ticked, to show that a failed set-up creates no gateway.
        p.CheckBox15.setChecked(true);
        p.setPort("3");
        p.start();

        const J full = serialSetup(1, "3") + J{"#1 connect?"};
        // The journal ends at the refused call, so no later step runs.
        EXPECT_EQ(fake.journal(), J(full.begin(), full.begin() + GetParam().callsMade));
        const QString message =
            unknownMember ? QString("Method '%1' not supported by automation object").arg(GetParam().name)
                          : QString("Illegal data value");
        EXPECT_EQ(p.log, QStringList{message});
        EXPECT_TRUE(p.controlsEnabled());
        // Nothing is disabled and no timer starts, because Start gives up before the open check.
        EXPECT_FALSE(p.Timer1.isActive());
        EXPECT_TRUE(p.TcpServer.isEmpty());
    }
}

// The counts are positions in serialSetup plus one: OpenConnection is 1, retries 12, and the first
// connect check 13.
INSTANTIATE_TEST_SUITE_P(Calls, StartRefused,
                         ::testing::Values(RefusedCall{"OpenConnection", 1}, RefusedCall{"comport", 2},
                                           RefusedCall{"baudrate", 3}, RefusedCall{"parity", 4},
                                           RefusedCall{"FlowControl", 5}, RefusedCall{"SilentInterval", 6},
                                           RefusedCall{"TimeOut", 7}, RefusedCall{"TransmissionMode", 8},
                                           RefusedCall{"ByteSize", 9}, RefusedCall{"StopBits", 10},
                                           RefusedCall{"raiseerror", 11}, RefusedCall{"retries", 12},
                                           RefusedCall{"connect", 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Start, ReadingThePortBackFails) {
    struct Case {
        // A plain function pointer, which the capture-free lambdas below convert to.
        Variant (*answer)();
        const char* message;
    };
    // A thrown component error with code 5, a text that is not a number, and a null value.
    const Case cases[] = {
        {[]() -> Variant { throw automation::ComponentError("Port read failed.", 5); }, "Port read failed"},
        {[]() { return Variant("three"); }, "Could not convert variant of type (OleStr) into type (Integer)"},
        {[]() { return Variant::null(); }, "Could not convert variant of type (Null) into type (Integer)"},
    };
    // comport is read back before the connect answer is acted on, so the read fails the same way
    // whether the port opened or not.
    for (bool open : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            RecordingComponent fake;
            fake.answer("connect", open);
            // c is captured by reference; the handler is only called inside this iteration.
            fake.on("comport", [&c](int, InvokeKind kind, std::vector<Variant>&) {
                return kind == InvokeKind::Get ? c.answer() : Variant();
            });
            Panel p;
            p.CheckBox15.setChecked(true);
            p.start();
            // The journal stops at the failed read, with no second connect check and no gateway
            // calls.
            EXPECT_EQ(fake.journal(), (serialSetup(1, "1") + J{"#1 connect?", "#1 comport?"}));
            EXPECT_EQ(p.log, QStringList{c.message});
            // The failure returns the controls and timer to their idle state, although connect
            // answered True.
            EXPECT_TRUE(p.controlsEnabled());
            EXPECT_FALSE(p.Timer1.isActive());
        }
    }
}

TEST(Start, TwoStartsInARow) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.CheckBox15.setChecked(true);
    // After the comport read, Start reads CreateTCPServer, which makes #2. It writes the address
    // and port 502 to #2 and calls StartServer before the second connect check.
    p.start();  // instance #1 with gateway #2
    p.CheckBox15.setChecked(false);
    p.setPort("2");
    // Start releases #1 without closing it. With the box unticked, gateway #2 is left as it was.
    p.start();  // instance #3, no gateway: #2 stays

    EXPECT_EQ(fake.journal(),
              (serialSetup(1, "1") +
               J{"#1 connect?", "#1 comport?", "#1 CreateTCPServer?", "#2 ServerAddress = \"" + kHost + "\"",
                 "#2 ServerPort = \"502\"", "#2 StartServer()", "#1 connect?", "#1 released"} +
               serialSetup(3, "2") + J{"#3 connect?", "#3 comport?", "#3 connect?"}));
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Com2 port opened."}));
    // #3 and the first Start's gateway #2 are alive; #1 is gone.
    EXPECT_EQ(fake.objectsAlive(), 2);  // the second instance and the first's gateway
    EXPECT_FALSE(p.TcpServer.isEmpty());
    EXPECT_TRUE(p.controlsDisabled());
    EXPECT_TRUE(p.timerRuns());
}

// ---------------------------------------------------------------- the gateway switch

TEST(Gateway, TickedStartsTheGatewayWithTheTextsAsTyped) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.CheckBox15.setChecked(true);
    p.Edit24.setText("127.0.0.1");
    // The gateway port goes out as text, blanks and hex prefix included, unlike the serial port.
    p.Edit25.setText(" 0x1F6");  // text, never converted
    p.start();

    EXPECT_EQ(fake.journal(),
              (serialSetup(1, "1") + J{"#1 connect?", "#1 comport?", "#1 CreateTCPServer?",
                                       "#2 ServerAddress = \"127.0.0.1\"", "#2 ServerPort = \" 0x1F6\"",
                                       "#2 StartServer()", "#1 connect?"}));
    EXPECT_EQ(p.log, QStringList{"Com1 port opened."});
    EXPECT_FALSE(p.TcpServer.isEmpty());
    EXPECT_TRUE(p.timerRuns());
    EXPECT_TRUE(p.controlsDisabled());
    const auto calls = fake.calls();
    // Indices: 12 is connect, 13 comport, 14 CreateTCPServer, 15 to 16 the writes and 17
    // StartServer.
    EXPECT_EQ(calls[14].kind, InvokeKind::Get);     // CreateTCPServer answers
    EXPECT_EQ(calls[17].kind, InvokeKind::Method);  // StartServer
}

TEST(Gateway, TickedWithAFailingConnectMakesNoGatewayCall) {
    // For each answer that does not count as open, the gateway is skipped and no second object is
    // created.
    for (Variant answer : {Variant(false), Variant(0), Variant(1), Variant()}) {
        RecordingComponent fake;
        fake.answer("connect", answer);
        Panel p;
        p.CheckBox15.setChecked(true);
        p.start();
        EXPECT_EQ(fake.journal(), (serialSetup(1, "1") + J{"#1 connect?", "#1 comport?", "#1 connect?"}));
        EXPECT_EQ(p.log, QStringList{"Com1 could not open. Click Stop button."});
        EXPECT_TRUE(p.TcpServer.isEmpty());
        EXPECT_EQ(fake.objectsCreated(), 1);
    }
}

TEST(Gateway, FailedConnectLeavesTheEarlierGateway) {
    RecordingComponent fake;
    // The first Start uses two connect reads, both True. The second Start's first read answers
    // False.
    connectAnswers(fake, 2, Variant(false));  // the first Start opens, the second does not
    Panel p;
    p.CheckBox15.setChecked(true);
    p.start();
    const automation::DispatchPtr gateway = p.TcpServer.toDispatch();
    fake.clear();
    p.start();
    // #3 is the new link, because #2 went to the gateway. A failed connect makes no gateway call.
    EXPECT_EQ(fake.journal(),
              (J{"#1 released"} + serialSetup(3, "1") + J{"#3 connect?", "#3 comport?", "#3 connect?"}));
    // The earlier gateway stays in TcpServer untouched.
    EXPECT_EQ(p.TcpServer.toDispatch(), gateway);
}

TEST(Gateway, ASecondGatewayReplacesTheFirstWhenItsAnswerIsStored) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.CheckBox15.setChecked(true);
    p.start();  // #1, gateway #2
    fake.clear();
    p.start();  // #3, gateway #4
    // #2 is released only after CreateTCPServer has made #4 and its answer is stored in TcpServer.
    // The new gateway is then set up as before.
    EXPECT_EQ(fake.journal(), (J{"#1 released"} + serialSetup(3, "1") +
                               J{"#3 connect?", "#3 comport?", "#3 CreateTCPServer?", "#2 released",
                                 "#4 ServerAddress = \"" + kHost + "\"", "#4 ServerPort = \"502\"",
                                 "#4 StartServer()", "#3 connect?"}));
    // #3 and #4 are alive.
    EXPECT_EQ(fake.objectsAlive(), 2);
}

TEST(Gateway, UntickingWhilePollingHasNoEffectUntilTheNextStart) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.start();
    fake.clear();
    // Toggling the box while polling makes no call, because only Start reads it.
    p.CheckBox15.setChecked(true);
    p.CheckBox15.setChecked(false);
    p.CheckBox15.setChecked(true);
    EXPECT_EQ(fake.journal(), (J{}));
    p.start();
    const J journal = fake.journal();
    // The new link is #2 here, because #1 was released and no gateway existed before.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "#2 CreateTCPServer?"), journal.end());
}

struct GatewayFailure {
    const char* name;
    // callsAfterConnect is how many lines of the gateway tail below appear, up to and including
    // the failing call.
    bool gatewayKept;  // TcpServer holds the new gateway afterwards
    std::size_t callsAfterConnect;
};

class GatewayFails : public ::testing::TestWithParam<GatewayFailure> {};

TEST_P(GatewayFails, PortOpenedThenTheErrorControlsEnabledTimerKept) {
    for (bool timerWasOn : {false, true}) {
        SCOPED_TRACE(timerWasOn);
        RecordingComponent fake;
        fake.answer("connect", true);
        Panel p;
        // A gateway from an earlier Start: #1 with gateway #2.
        p.CheckBox15.setChecked(true);
        p.start();
        p.stop();
        if (timerWasOn) p.Timer1.start();
        p.log.clear();
        fake.clear();

        // The named gateway call fails with this text.
        fake.fail(GetParam().name, "Address already in use");
        p.start();

        const J tail = {"#3 CreateTCPServer?", "#2 released", "#4 ServerAddress = \"" + kHost + "\"",
                        "#4 ServerPort = \"502\"", "#4 StartServer()"};
        J expected = J{"#1 released"} + serialSetup(3, "1") + J{"#3 connect?", "#3 comport?"};
        if (GetParam().gatewayKept) {
            expected = expected + J(tail.begin(), tail.begin() + GetParam().callsAfterConnect);
        } else {
            // When CreateTCPServer fails, TcpServer is cleared. The old gateway is released and no
            // new one is stored.
            expected = expected + J{"#3 CreateTCPServer?", "#2 released"};  // the old one goes, none comes
        }
        EXPECT_EQ(fake.journal(), expected);
        // The port has already opened when the gateway fails, so the "opened" line comes before
        // the error.
        EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Address already in use"}));
        EXPECT_EQ(p.TcpServer.isEmpty(), !GetParam().gatewayKept);
        // Start re-enables the controls, and the timer stays as it was, because the failure comes
        // before the second connect check.
        EXPECT_TRUE(p.controlsEnabled());
        EXPECT_EQ(p.timerRuns(), timerWasOn);
        // The link #3 is alive, plus #4 when the new gateway was stored.
        EXPECT_EQ(fake.objectsAlive(), GetParam().gatewayKept ? 2 : 1);
    }
}

// For example, ServerAddress at 3 covers CreateTCPServer, the release of #2 and the failing write.
INSTANTIATE_TEST_SUITE_P(Calls, GatewayFails,
                         ::testing::Values(GatewayFailure{"CreateTCPServer", false, 0},
                                           GatewayFailure{"ServerAddress", true, 3},
                                           GatewayFailure{"ServerPort", true, 4},
                                           GatewayFailure{"StartServer", true, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gateway, CreateTCPServerAnsweringNoObjectFailsAtTheFirstWrite) {
    RecordingComponent fake;
    fake.answer("connect", true);
    // CreateTCPServer answers an empty value instead of an object.
    fake.answer("CreateTCPServer", Variant());
    Panel p;
    p.CheckBox15.setChecked(true);
    p.start();
    // The address write to that empty value fails with a variant error.
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Invalid variant operation"}));
    EXPECT_TRUE(p.TcpServer.isEmpty());
    EXPECT_TRUE(p.controlsEnabled());
}

// ---------------------------------------------------------------- Stop

TEST(Stop, BeforeAnyStart) {
    RecordingComponent fake;
    Panel p;
    p.Timer1.start();
    p.stop();
    // Stop logs its line before it calls CloseConnection. The call on the empty ModbusLink then
    // adds the variant error.
    EXPECT_EQ(p.log, (QStringList{"Com port closed.", "Invalid variant operation"}));
    // The timer stops and the controls are enabled even though the close failed, because there was
    // nothing to record.
    EXPECT_FALSE(p.Timer1.isActive());
    EXPECT_TRUE(p.controlsEnabled());
    EXPECT_EQ(fake.journal(), (J{}));
}

TEST(Stop, AfterStartClosesAndEnablesLeavingTheGateway) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.CheckBox15.setChecked(true);
    p.start();
    fake.clear();
    p.stop();
    // Stop neither releases the instance nor touches the gateway.
    p.stop();  // the second close goes to the instance already closed
    EXPECT_EQ(fake.journal(), (J{"#1 CloseConnection()", "#1 CloseConnection()"}));
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Com port closed.", "Com port closed."}));
    EXPECT_FALSE(p.Timer1.isActive());
    EXPECT_TRUE(p.controlsEnabled());
    // The closed instance stays in ModbusLink, and gateway #2 stays in TcpServer, still started.
    EXPECT_FALSE(p.ModbusLink.isEmpty());  // the closed instance is kept
    EXPECT_FALSE(p.TcpServer.isEmpty());
    EXPECT_EQ(fake.objectsAlive(), 2);
}

TEST(Stop, FailedCloseKeepsTheControlsDisabled) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.start();
    // CloseConnection now raises an error on every call.
    fake.fail("CloseConnection", "Input/output error");
    p.stop();
    EXPECT_EQ(p.log, (QStringList{"Com1 port opened.", "Com port closed.", "Input/output error"}));
    EXPECT_FALSE(p.Timer1.isActive());
    // The timer is stopped, but the controls are enabled only after a close that succeeds.
    EXPECT_TRUE(p.controlsDisabled());

    // A later Stop whose close succeeds enables them again.
    fake.on("CloseConnection", [](int, InvokeKind, std::vector<Variant>&) { return Variant(); });
    p.stop();
    EXPECT_TRUE(p.controlsEnabled());
}

// ---------------------------------------------------------------- TCP Server (client link)

TEST(TcpServer, DefaultPanel) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.tcpServer();
    // OpenConnection takes the host and 2. Then come the first connect check, a read of Host for
    // the log line, and the second connect check.
    EXPECT_EQ(fake.journal(), (tcpSetup(1, kHost, "502") + J{"#1 connect?", "#1 Host?", "#1 connect?"}));
    EXPECT_EQ(p.log, QStringList{"TCPIP: " + linktest::kDefaultHost + " opened."});
    EXPECT_TRUE(p.timerRuns());
    // Unlike Start, tcpServer disables nothing and creates no gateway.
    EXPECT_TRUE(p.controlsEnabled());  // nothing is disabled
    EXPECT_TRUE(p.TcpServer.isEmpty());
    const auto calls = fake.calls();
    EXPECT_EQ(calls[0].args[0].kind(), Variant::Kind::Text);
    EXPECT_EQ(calls[0].args[1].kind(), Variant::Kind::Integer);
    // Index 2 is TcpPort, sent as text. Index 3 is TimeOut, an integer, and index 4 is RaiseError,
    // a Boolean.
    EXPECT_EQ(calls[2].args[0].kind(), Variant::Kind::Text);  // TcpPort as text
    EXPECT_EQ(calls[3].args[0].kind(), Variant::Kind::Integer);
    EXPECT_EQ(calls[4].args[0].kind(), Variant::Kind::Boolean);
}

TEST(TcpServer, LineShowsTheHostAsTheComponentAnswersIt) {
    RecordingComponent fake;
    fake.answer("connect", true);
    // Reads of Host answer a name other than the one written.
    fake.on("Host", [](int, InvokeKind kind, std::vector<Variant>&) {
        return kind == InvokeKind::Get ? Variant("plc-7.local") : Variant();
    });
    Panel p;
    p.tcpServer();
    // The log line shows the host read back from the component.
    EXPECT_EQ(p.log, QStringList{"TCPIP: plc-7.local opened."});
}

TEST(TcpServer, TextsReachTheComponentAsTyped) {
    RecordingComponent fake;
    fake.answer("connect", false);
    Panel p;
    // Host and port texts are sent without trimming or checking, and the port may even be a word.
    p.Edit24.setText(" host with blanks ");
    p.Edit25.setText("http");
    p.tcpServer();
    EXPECT_EQ(fake.journal(),
              (tcpSetup(1, " host with blanks ", "http") + J{"#1 connect?", "#1 Host?", "#1 connect?"}));
    // The host is read back and placed between "TCPIP: " and " could not open.", so its blanks
    // double the spaces.
    EXPECT_EQ(p.log, QStringList{"TCPIP:  host with blanks  could not open."});
    EXPECT_FALSE(p.Timer1.isActive());
}

TEST(TcpServer, CouldNotOpenKeepsTheTimerAsItWas) {
    for (bool timerWasOn : {false, true}) {
        RecordingComponent fake;
        fake.answer("connect", false);
        Panel p;
        p.Edit24.setText("");
        if (timerWasOn) p.Timer1.start();
        p.tcpServer();
        // An empty host leaves two spaces in the line.
        EXPECT_EQ(p.log, QStringList{"TCPIP:  could not open."});
        EXPECT_EQ(p.timerRuns(), timerWasOn);
    }
}

TEST(TcpServer, SecondConnectNotTrueLeavesOnlyTheOpenedLine) {
    RecordingComponent fake;
    // The first connect check answers True and the second answers 0, which does not count as open.
    connectAnswers(fake, 1, Variant(0));
    Panel p;
    p.tcpServer();
    EXPECT_EQ(p.log, QStringList{"TCPIP: " + linktest::kDefaultHost + " opened."});
    // The "opened" line is written, but the timer is not started.
    EXPECT_FALSE(p.Timer1.isActive());
}

class TcpRefused : public ::testing::TestWithParam<RefusedCall> {};

// Each refused call is run with the timer off and then on. The error text is logged as is, and
// everything before the refused call stays done.
TEST_P(TcpRefused, SkipsTheRestAndKeepsTheTimer) {
    for (bool timerWasOn : {false, true}) {
        RecordingComponent fake;
        fake.answer("connect", true);
        fake.fail(GetParam().name, "Connection refused");
        Panel p;
        if (timerWasOn) p.Timer1.start();
        p.tcpServer();
        const J full = tcpSetup(1, kHost, "502") + J{"#1 connect?", "#1 Host?"};
        EXPECT_EQ(fake.journal(), J(full.begin(), full.begin() + GetParam().callsMade));
        // The message has no trailing period, so it is logged unchanged.
        EXPECT_EQ(p.log, QStringList{"Connection refused"});
        EXPECT_EQ(p.timerRuns(), timerWasOn);
        EXPECT_TRUE(p.controlsEnabled());
    }
}

// Positions in tcpSetup plus one: OpenConnection is 1, RaiseError 5, and the first connect check
// 6.
INSTANTIATE_TEST_SUITE_P(Calls, TcpRefused,
                         ::testing::Values(RefusedCall{"OpenConnection", 1}, RefusedCall{"Host", 2},
                                           RefusedCall{"TcpPort", 3}, RefusedCall{"TimeOut", 4},
                                           RefusedCall{"RaiseError", 5}, RefusedCall{"connect", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpServer, ReadingTheHostFailsInsteadOfTheLine) {
    for (bool open : {true, false}) {
        RecordingComponent fake;
        fake.answer("connect", open);
        fake.on("Host", [](int, InvokeKind kind, std::vector<Variant>&) -> Variant {
            // Reading Host raises, while writing it succeeds.
            if (kind == InvokeKind::Get) throw automation::ComponentError("Host unknown.", 1);
            return {};
        });
        Panel p;
        p.tcpServer();
        EXPECT_EQ(fake.journal(),
                  (tcpSetup(1, kHost, "502") + J{"#1 connect?", "#1 Host?"}));  // no second connect
        // The log shows the error without its trailing period, in place of the opened line.
        EXPECT_EQ(p.log, QStringList{"Host unknown"});
        // The failed read ends tcpServer before the second connect check, so the timer does not
        // start.
        EXPECT_FALSE(p.Timer1.isActive());
    }
}

TEST(TcpServer, CreationFailureKeepsThePreviousInstance) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.tcpServer();
    const automation::DispatchPtr before = p.ModbusLink.toDispatch();
    fake.clear();
    fake.failCreation("Server execution failed");
    // Stops the timer, so the final check shows that the failed call did not start it.
    p.Timer1.stop();
    p.tcpServer();
    EXPECT_EQ(fake.journal(), (J{}));
    EXPECT_EQ(p.log.back(), "Server execution failed");
    EXPECT_EQ(p.ModbusLink.toDispatch(), before);
    EXPECT_FALSE(p.Timer1.isActive());
}

TEST(TcpServer, TwiceReleasesTheFirstUnclosed) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.tcpServer();
    p.tcpServer();
    EXPECT_EQ(fake.journal(),
              (tcpSetup(1, kHost, "502") + J{"#1 connect?", "#1 Host?", "#1 connect?", "#1 released"} +
               tcpSetup(2, kHost, "502") + J{"#2 connect?", "#2 Host?", "#2 connect?"}));
    EXPECT_EQ(p.log.size(), 2);
    // Only #2 is alive.
    EXPECT_EQ(fake.objectsAlive(), 1);
}

TEST(TcpServer, WhileASerialLinkPollsReplacesItKeepingControlsAndGateway) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    p.CheckBox15.setChecked(true);
    p.start();  // #1 with gateway #2
    const automation::DispatchPtr gateway = p.TcpServer.toDispatch();
    fake.clear();
    // tcpServer releases the serial link #1 and becomes #3. The gateway and the disabled controls
    // stay as Start left them.
    p.tcpServer();  // #3
    EXPECT_EQ(fake.journal(),
              (J{"#1 released"} + tcpSetup(3, kHost, "502") + J{"#3 connect?", "#3 Host?", "#3 connect?"}));
    EXPECT_TRUE(p.controlsDisabled());
    EXPECT_EQ(p.TcpServer.toDispatch(), gateway);
    EXPECT_TRUE(p.timerRuns());

    // Stop closes whatever ModbusLink holds, here the TCP/IP link #3.
    p.stop();  // closes the TCP/IP link in the same way
    EXPECT_EQ(fake.journal().back(), "#3 CloseConnection()");
    EXPECT_EQ(p.log.back(), "Com port closed.");
    EXPECT_TRUE(p.controlsEnabled());
    EXPECT_FALSE(p.Timer1.isActive());
}

TEST(TcpServer, TimerRefusedByTheSystemIsReported) {
    RecordingComponent fake;
    fake.answer("connect", true);
    Panel p;
    // QTimer refuses a negative interval, so tcpServer's timer start fails.
    p.Timer1.setInterval(-1);
    p.tcpServer();
    EXPECT_EQ(p.log,
              (QStringList{"TCPIP: " + linktest::kDefaultHost + " opened.", "Not enough timers available"}));
    EXPECT_FALSE(p.Timer1.isActive());
}
