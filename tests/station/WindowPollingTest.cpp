// The polling cycle in the real main window, against the recording fake: the link is
// opened with "TCP Server" and Timer1 drives the cycles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

#include "StationFixture.h"
#include "app/Childwin.h"
#include "app/Shell.h"
#include "automation/Error.h"

using automation::InvokeKind;
using automation::Variant;
using namespace stationtest;

namespace {

// Keeps only the read calls, leaving out connect and close lines. The tests count cycles with it:
// a full cycle makes six reads, from ReadOutputRegisters at 400 to ReadInputRegisters at 102.
std::vector<std::string> reads(const std::vector<std::string>& journal) {
    std::vector<std::string> out;
    for (const auto& line : journal)
        if (line.find(" Read") != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace

// Builds a real TMDIChild on a fresh ProgramState, with every read answered from `data` through
// `script`.
class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake is scripted and "connect" is set to succeed before the window exists, so the
        // first tick already finds answers.
        script(fake, data);
        fake.answer("connect", true);
        state = std::make_unique<app::ProgramState>();
        window = std::make_unique<TMDIChild>(*state);
        window->show();
        // Waiting for exposure lets the mouse clicks below reach a window that is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Faster ticks keep the tests short; the cycle is the same.
        window->Timer1->setInterval(kInterval);
        // The host and port the link is opened with; since the fake accepts any "connect", their
        // values only show up in the log line checked by the restart test.
        window->Edit24->setText(QStringLiteral("127.0.0.1"));
        window->Edit25->setText(QStringLiteral("1502"));
    }
    void TearDown() override {
        // The window goes first, before the state it was built from.
        window.reset();
        state.reset();
    }

    // Clicking Button3 starts Timer1. Clearing the journal drops the calls made while opening the
    // link, so a test's journal begins with its first cycle.
    void startPolling() {
        QTest::mouseClick(window->Button3, Qt::LeftButton);
        ASSERT_TRUE(window->Timer1->isActive());
        fake.clear();
    }
    QStringList logLines() const { return window->Status->toPlainText().split(QLatin1Char('\n')); }
    // Counts only lines equal to `text`, so a line with extra words is not counted.
    int logCount(const QString& text) const { return static_cast<int>(logLines().count(text)); }

    static constexpr int kInterval = 50;
    testsupport::RecordingComponent fake;
    // A member because script holds it by reference: changing it changes the answers of later
    // cycles.
    SlaveData data = distinctData();
    std::unique_ptr<app::ProgramState> state;
    std::unique_ptr<TMDIChild> window;
};

TEST_F(RealWindow, TicksFillTheViewFromTheSlave) {
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1000"), 3000);
    // The volume words at 101 and 102 give (12345 + 2*65536) / 10 = 14341.7, shown rounded.
    EXPECT_EQ(window->Edit6->text(), "14342");
    EXPECT_EQ(window->Edit9->text(), "0000011111011000");
    EXPECT_EQ(window->Edit23->text(), "1016");
    EXPECT_EQ(window->Edit27->text(), "2");
    auto r = reads(fake.journal());
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(r[0], "#1 ReadOutputRegisters(&1, 400, 17, &Empty, 3)");
    EXPECT_EQ(r[5], "#1 ReadInputRegisters(&1, 102, 1, &Empty)");
}

// With ReadInputStatus failing, each cycle makes four reads and stops at that one, logging one
// line, so the log count must equal the reads divided by four.
TEST_F(RealWindow, FailingCyclesLogOneLineEachAndTheTimerKeepsRunning) {
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1000"), 3000);
    const auto before = window->Edit7->text();
    data.inputRegs[0] = Variant(7);
    fake.fail("ReadInputStatus", "Connection timed out", 110);
    fake.clear();
    // A few failing ticks.
    QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("Connection timed out")) >= 3, 3000);
    // Stopping the timer keeps the log and the journal still between the two counts compared next.
    window->Timer1->stop();
    EXPECT_EQ(logCount(QStringLiteral("Connection timed out")),
              static_cast<int>(reads(fake.journal()).size()) / 4);  // 4 reads per failing cycle
    // The failing cycles must not write the new value 7 into the view.
    EXPECT_EQ(window->Edit7->text(), before);

    window->Timer1->start();
    // Re-scripting replaces the failing handler, so the next cycle completes and shows the 7.
    script(fake, data);
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit7->text(), QStringLiteral("7"), 3000);
}

// The stop click is queued from inside the second read, so it runs when the cycle next pumps
// events. The journal must show the close right after that read, while the cycle still finishes
// its six reads and fills Edit1.
TEST_F(RealWindow, StopClickedDuringAPump) {
    startPolling();
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        QMetaObject::invokeMethod(window->Button2, &QPushButton::click, Qt::QueuedConnection);
        a[3].assign(Variant(data.coils));
        return Variant();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!window->Timer1->isActive(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1000"), 3000);  // the cycle ran on
    auto journal = fake.journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[1], "#1 ReadOutputStatus(&1, 0, 16, &Empty)");
    EXPECT_EQ(journal[2], "#1 CloseConnection()");
    EXPECT_EQ(reads(journal).size(), 6u);
    EXPECT_EQ(logCount(QStringLiteral("Com port closed.")), 1);
}

// Stop and start are queued from the first read, so the link is closed and reopened as instance #2
// within that cycle. The rest of the cycle runs on #2, and the seventh read begins a new cycle
// only after the sixth.
TEST_F(RealWindow, StopThenStartDuringAPumpStartsNoNestedCycle) {
    startPolling();
    bool once = true;
    fake.on("ReadOutputRegisters", [&](int, InvokeKind, std::vector<Variant>& a) {
        if (once) {
            once = false;
            QMetaObject::invokeMethod(window->Button2, &QPushButton::click, Qt::QueuedConnection);
            QMetaObject::invokeMethod(window->Button3, &QPushButton::click, Qt::QueuedConnection);
        }
        a[3].assign(Variant(data.holding));
        return Variant();
    });
    fake.on("ReadInputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        // A slow read: the restarted Timer1 falls due before the next pump.
        QThread::msleep(3 * kInterval);
        a[3].assign(Variant(data.inputs));
        return Variant();
    });
    // Until the second cycle has begun.
    QTRY_VERIFY_WITH_TIMEOUT(reads(fake.journal()).size() >= 7u, 5000);
    window->Timer1->stop();
    auto r = reads(fake.journal());
    ASSERT_GE(r.size(), 7u);
    // The interrupted cycle goes on with the new instance; no cycle starts inside it.
    EXPECT_EQ(r[0], "#1 ReadOutputRegisters(&1, 400, 17, &Empty, 3)");
    EXPECT_EQ(r[1], "#2 ReadOutputStatus(&1, 0, 16, &Empty)");
    EXPECT_EQ(r[2], "#2 ReadInputRegisters(&1, 100, 10, &Empty)");
    EXPECT_EQ(r[3], "#2 ReadInputStatus(&1, 0, 8, &Empty)");
    EXPECT_EQ(r[4], "#2 ReadInputRegisters(&1, 101, 1, &Empty)");
    EXPECT_EQ(r[5], "#2 ReadInputRegisters(&1, 102, 1, &Empty)");
    EXPECT_EQ(r[6].substr(0, 25), "#2 ReadOutputRegisters(&1");
    EXPECT_EQ(logCount(QStringLiteral("Com port closed.")), 1);
    // One "opened" for startPolling and one for the restart.
    EXPECT_EQ(logCount(QStringLiteral("TCPIP: 127.0.0.1 opened.")), 2);
}

// Clicking Edit3 opens a modal QInputDialog, and the click returns only when it closes. The 10 ms
// watcher runs inside the dialog's event loop: the first time it sees the dialog it changes the
// slave, then it waits until Edit1 shows 1111 and Edit3 shows 65. The 5-second limit closes the
// dialog even if no refresh comes, so the test fails instead of hanging.
TEST_F(RealWindow, TicksRefreshTheViewBehindALimitDialog) {
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1000"), 3000);
    bool dialogSeen = false, refreshedBehind = false;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog && !dialogSeen) {
            dialogSeen = true;
            data.holding[0] = Variant(1111);  // the slave changes while the prompt is open
            data.inputRegs[3] = Variant(65);
        }
        if (dialogSeen && window->Edit1->text() == "1111" && window->Edit3->text() == "65")
            refreshedBehind = true;
        if (dialog && (refreshedBehind || clock.elapsed() > 5000)) dialog->reject();
    });
    watcher.start(10);
    QTest::mouseClick(window->Edit3, Qt::LeftButton);  // returns when the prompt is closed
    watcher.stop();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(refreshedBehind);
    EXPECT_TRUE(window->Timer1->isActive());
}

// Selecting characters 1..3 of "1000" gives "000". Two cycles with every coil set and two with
// every coil clear must leave that selection, because Edit1's value does not change. They must
// also leave CheckBox24 ticked and CheckBox25 clear, since the cycle does not drive those boxes.
TEST_F(RealWindow, UnchangedTicksKeepASelectionAndTheUndrivenBoxes) {
    startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(window->Edit1->text(), QStringLiteral("1000"), 3000);
    window->CheckBox24->setChecked(true);
    window->Edit1->setFocus();
    window->Edit1->setSelection(1, 3);
    data.coils.assign(16, Variant(true));
    const auto cycles = [&] { return reads(fake.journal()).size() / 6; };
    fake.clear();
    QTRY_VERIFY_WITH_TIMEOUT(cycles() >= 2, 3000);
    data.coils.assign(16, Variant(false));
    fake.clear();
    QTRY_VERIFY_WITH_TIMEOUT(cycles() >= 2, 3000);
    EXPECT_EQ(window->Edit1->selectedText(), "000");
    EXPECT_TRUE(window->CheckBox24->isChecked());
    EXPECT_FALSE(window->CheckBox25->isChecked());
    EXPECT_FALSE(window->CheckBox9->isChecked());
}
