// The one exception route: whatever leaves a handler becomes one line of the log, and
// the window goes on working.
#include <QCoreApplication>
#include <stdexcept>

#include "WindowFixture.h"
#include "app/StatusLog.h"
#include "automation/Error.h"

namespace apptest {
namespace {

using ExceptionRouteTest = WindowTest;

TEST_F(ExceptionRouteTest, HandlerThatThrowsAddsExactlyOneLine) {
    int runs = 0;
    // The route wraps the handler. The counter shows the handler ran exactly once per click
    // although it throws.
    app::route(window->CheckBox24, &QCheckBox::clicked, [&] {
        ++runs;
        throw automation::Error("Connection timed out");
    });
    QTest::mouseClick(window->CheckBox24, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(logLines(), QStringList({"Connection timed out"}));
    // The exception does not undo the click's own effect on the box.
    EXPECT_TRUE(window->CheckBox24->isChecked()) << "the click itself went through";

    // The window stays usable: the same click again, and another control.
    QTest::mouseClick(window->CheckBox24, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(window->CheckBox24->isChecked());
    EXPECT_EQ(logLines(), QStringList({"Connection timed out", "Connection timed out"}));
    // CheckBox25 has no route. The line count staying at 2 shows its click adds nothing to the
    // log.
    QTest::mouseClick(window->CheckBox25, Qt::LeftButton);
    EXPECT_TRUE(window->CheckBox25->isChecked());
    EXPECT_EQ(app::statusLineCount(window->Status), 2);
}

struct MessageCase {
    const char* name;
    const char* message;
    QStringList lines;
};

class ExceptionMessages : public WindowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ExceptionMessages, MessageBecomesTheLogText) {
    // A std::runtime_error, not an automation::Error, so the route takes its text from any
    // standard exception.
    app::route(window->CheckBox24, &QCheckBox::clicked, [] { throw std::runtime_error(GetParam().message); });
    QTest::mouseClick(window->CheckBox24, Qt::LeftButton);
    // The log has as many lines as the expected list: one empty line for an empty message, and two
    // for a message holding CR LF.
    EXPECT_EQ(app::statusLineCount(window->Status), GetParam().lines.size());
    EXPECT_EQ(logLines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ExceptionMessages,
    ::testing::Values(MessageCase{"Plain", "Illegal data address", {"Illegal data address"}},
                      MessageCase{"Empty", "", {""}},
                      MessageCase{"CrLf", "first line\r\nsecond line", {"first line", "second line"}},
                      MessageCase{
                          "Utf8", "'ą' is not a valid integer value", {"'ą' is not a valid integer value"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExceptionRouteTest, EmptyMessageAddsAnEmptyLineAndCrLfTwo) {
    app::route(window->CheckBox24, &QCheckBox::toggled, [] { throw automation::Error(""); });
    app::route(window->CheckBox25, &QCheckBox::toggled, [] { throw automation::Error("a\r\nb"); });
    window->CheckBox24->setChecked(true);
    // An empty message still counts as one line, though the plain text stays empty.
    EXPECT_EQ(app::statusLineCount(window->Status), 1);
    EXPECT_EQ(window->Status->toPlainText(), "");
    window->CheckBox25->setChecked(true);
    // CR LF splits "a\r\nb" into two more lines, giving 1 + 2 = 3.
    EXPECT_EQ(app::statusLineCount(window->Status), 3);
    EXPECT_EQ(logLines(), QStringList({"", "a", "b"}));
}

TEST_F(ExceptionRouteTest, SomethingThatIsNoStandardExceptionIsReportedToo) {
    app::route(window->CheckBox24, &QCheckBox::toggled, [] { throw 42; });
    window->CheckBox24->setChecked(true);
    // Anything thrown that is no standard exception gets this fixed text.
    EXPECT_EQ(logLines(), QStringList({"Unknown exception"}));
}

TEST_F(ExceptionRouteTest, TimerThatFailsEveryTickAddsALinePerTickAndKeepsRunning) {
    QTimer timer;
    timer.setInterval(5);
    int ticks = 0;
    // The route leaves the timer running after each throw, so ticks keep coming at about 5 ms.
    app::route(&timer, &QTimer::timeout, [&] {
        ++ticks;
        throw automation::Error("Invalid variant operation");
    });
    timer.start();
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }, 5000));
    // The timer is stopped before counting, so ticks and log lines cannot drift apart between the
    // two reads.
    timer.stop();
    EXPECT_EQ(app::statusLineCount(window->Status), ticks);
    for (const QString& line : logLines()) EXPECT_EQ(line, "Invalid variant operation");
}

// An object whose event handling throws outside any route: the application object
// catches it.
class Thrower : public QObject {
  public:
    bool event(QEvent* e) override {
        // Only QEvent::User throws; every other event goes to the base class.
        if (e->type() == QEvent::User) throw automation::Error("raised in an event");
        return QObject::event(e);
    }
};

TEST_F(ExceptionRouteTest, ApplicationObjectCatchesWhatEscapesAnEvent) {
    // The catch shown here belongs to KrvApplication, so the test first makes sure that is the
    // running application.
    ASSERT_NE(dynamic_cast<app::KrvApplication*>(QCoreApplication::instance()), nullptr);
    Thrower thrower;
    QEvent sent(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &sent);
    EXPECT_EQ(logLines(), QStringList({"raised in an event"}));
    // A posted event is owned by Qt's queue, which deletes it after delivery. The delivery goes
    // through the same catch as the sent event and adds a second line.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_EQ(logLines(), QStringList({"raised in an event", "raised in an event"}));
}

TEST_F(ExceptionRouteTest, FailureInsideAPumpingHandlerIsLoggedAndTheHandlerGoesOn) {
    bool finished = false;
    app::route(window->CheckBox25, &QCheckBox::toggled, [] { throw automation::Error("inner"); });
    app::route(window->CheckBox24, &QCheckBox::toggled, [&] {
        // The inner toggle is queued, so it fires only while the outer handler pumps events below.
        QTimer::singleShot(0, window->CheckBox25, [this] { window->CheckBox25->toggle(); });
        // Up to 100 rounds, ending as soon as the inner failure has reached the log while the
        // outer handler is still running.
        for (int i = 0; i < 100 && app::statusLineCount(window->Status) == 0; ++i) {
            QCoreApplication::processEvents();
            QTest::qSleep(1);
        }
        finished = true;
        throw automation::Error("outer");
    });
    window->CheckBox24->toggle();
    EXPECT_TRUE(finished);
    // The inner line comes first because it is logged while the outer handler is still pumping.
    // The outer one is logged when that handler ends.
    EXPECT_EQ(logLines(), QStringList({"inner", "outer"}));
}

TEST_F(ExceptionRouteTest, WithoutAWindowAFailureEndsOnTheErrorStream) {
    // The fixture's window is destroyed first, so no window is left to take the failure.
    window.reset();
    testing::internal::CaptureStderr();
    app::handleException(nullptr, std::make_exception_ptr(automation::Error("no window")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no window"), std::string::npos);
}

TEST_F(ExceptionRouteTest, FormCreateInstallsTheLatestWindowsOnError) {
    app::ProgramState other;
    {
        TMDIChild second(other);
        app::handleException(nullptr, std::make_exception_ptr(automation::Error("to the second")));
        // Constructing the second window made it the target, and the first window got nothing.
        EXPECT_EQ(second.Status->toPlainText(), "to the second");
        EXPECT_TRUE(window->Status->toPlainText().isEmpty());
    }
    // The second window is gone and cleared only its own handler: nothing dangles.
    testing::internal::CaptureStderr();
    app::handleException(nullptr, std::make_exception_ptr(automation::Error("after")));
    // The captured text is discarded. It only keeps the "after" message out of the test output,
    // and the final check shows it did not reach the first window either.
    testing::internal::GetCapturedStderr();
    // Calling FormCreate again makes the first window the target once more.
    window->FormCreate();
    app::handleException(nullptr, std::make_exception_ptr(automation::Error("back")));
    EXPECT_EQ(logLines(), QStringList({"back"}));
}

}  // namespace
}  // namespace apptest
