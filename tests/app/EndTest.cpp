// The end of the program, driven through the real run: closing the window ends the
// loop, the window goes with Timer1, then the program-wide values are released in
// their order, nothing is closed, and the exit code is 0.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "support/RecordingComponent.h"

namespace apptest {
namespace {

using Journal = std::vector<std::string>;

// An object that notes when its last reference goes.
class ReleaseProbe : public automation::Dispatch {
  public:
    // The probe holds the journal by reference, so the journal must outlive every Variant that
    // still shares the probe. Each test here declares its journal before the window, the state or
    // the run, so the journal is destroyed last.
    ReleaseProbe(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    // This runs when the last shared reference goes. The "released" entries it writes are what the
    // tests compare to fix the order in which values are let go.
    ~ReleaseProbe() override { journal_.push_back(name_ + " released"); }
    automation::Variant invoke(std::string_view name, automation::InvokeKind,
                               std::vector<automation::Variant>&) override {
        // Any call made during shutdown would add an entry of its own here, and the exact count of
        // ten in the first test would fail.
        journal_.push_back(name_ + " called " + std::string(name));
        return {};
    }

  private:
    Journal& journal_;
    std::string name_;
};

// The probe sits in a shared_ptr, so copies of the Variant share one probe, and only the drop of
// the last copy writes "released".
automation::Variant probe(Journal& journal, const char* name) {
    return automation::Variant(std::make_shared<ReleaseProbe>(journal, name));
}

// Notes the destruction of the window and of its timer in the journal.
void watchWindow(TMDIChild& window, Journal& journal) {
    // Both lambdas capture the journal by reference. A window destroyed after its journal would
    // write into freed memory.
    QObject::connect(window.Timer1, &QObject::destroyed,
                     [&journal] { journal.push_back("Timer1 destroyed"); });
    QObject::connect(&window, &QObject::destroyed, [&journal] { journal.push_back("window destroyed"); });
}

void closeSoon(TMDIChild& window) {
    // The window is the timer's context, so the close is dropped if the window is already gone.
    // With a zero delay the close runs only once the event loop is going, after the hook has
    // returned.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
}

TEST(End, WindowGoesFirstThenTheValuesInTheirOrder) {
    Journal journal;
    const int code = app::runApplication(*qApp, [&](TMDIChild& window, app::ProgramState& state) {
        watchWindow(window, journal);
        EXPECT_TRUE(app::mainLoopRunning() == false) << "the loop starts after this hook";
        // This check runs from a queued timer, so it sees the loop from inside, in contrast to the
        // check just above it.
        QTimer::singleShot(0, &window, [] { EXPECT_TRUE(app::mainLoopRunning()); });
        // Each result array holds what a read delivers: an array (here of one probe).
        state.results.OutputRegisters = std::vector<automation::Variant>{probe(journal, "OutputRegisters")};
        state.results.OutputStatus = std::vector<automation::Variant>{probe(journal, "OutputStatus")};
        state.results.InputRegisters = std::vector<automation::Variant>{probe(journal, "InputRegisters")};
        state.results.InputStatus = std::vector<automation::Variant>{probe(journal, "InputStatus")};
        state.results.LsrRegister = std::vector<automation::Variant>{probe(journal, "LsrRegister")};
        state.results.MsrRegister = std::vector<automation::Variant>{probe(journal, "MsrRegister")};
        state.TcpServer = probe(journal, "TcpServer");
        state.ModbusLink = probe(journal, "ModbusLink");
        // These plain numbers give the shutdown ordinary values to drop besides the probes. They
        // add no journal entries.
        state.snapshot.Volume = 1234;
        state.limits.NewPhUpperLimit = 85;
        // A running timer at close shows that its ticks make no calls on the probes while the
        // window is torn down.
        window.Timer1->start();  // the timer runs when the window closes
        closeSoon(window);
    });
    EXPECT_EQ(code, 0);
    // Ten entries: two for the window and its timer, and one for each of the eight probes.
    ASSERT_EQ(journal.size(), 10u);
    // The window and its timer first, in whichever order Qt takes them ...
    EXPECT_TRUE(
        (Journal(journal.begin(), journal.begin() + 2) == Journal{"Timer1 destroyed", "window destroyed"}) ||
        (Journal(journal.begin(), journal.begin() + 2) == Journal{"window destroyed", "Timer1 destroyed"}));
    // ... then the values, with nothing called on any of them.
    EXPECT_EQ(Journal(journal.begin() + 2, journal.end()),
              (Journal{"InputStatus released", "MsrRegister released", "LsrRegister released",
                       "InputRegisters released", "OutputStatus released", "OutputRegisters released",
                       "TcpServer released", "ModbusLink released"}));
}

// The component numbers the objects it makes: #1 is the instance and #2 the gateway it created.
// The journal is expected to show the gateway released first.
TEST(End, NothingIsClosedTheGatewayGoesBeforeTheInstance) {
    testsupport::RecordingComponent component;
    Journal windowJournal;
    std::vector<std::string> atClose;
    const int code = app::runApplication(*qApp, [&](TMDIChild& window, app::ProgramState& state) {
        watchWindow(window, windowJournal);
        state.ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");    // #1
        state.TcpServer = automation::get(state.ModbusLink, "CreateTCPServer");  // #2
        // Entries made while creating the two objects are discarded, so the checks below see only
        // what happens at the end.
        component.clear();
        window.Timer1->start();
        // This snapshot is taken when the window is destroyed. An empty one means nothing was
        // called or released before the window went, so the values are let go after it.
        QObject::connect(&window, &QObject::destroyed, [&] { atClose = component.journal(); });
        closeSoon(window);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(atClose.empty()) << "nothing is called on the component while the window closes";
    EXPECT_EQ(component.journal(), (std::vector<std::string>{"#2 released", "#1 released"}));
    EXPECT_EQ(component.objectsAlive(), 0);
    EXPECT_EQ(windowJournal.size(), 2u);
}

TEST(End, ClosingWhileAHandlerPumpsLetsTheHandlerFinishFirst) {
    Journal journal;
    // The QPointer turns null when the window is deleted, which proves the run freed the window
    // rather than only hiding it.
    QPointer<TMDIChild> seen;
    const int code = app::runApplication(*qApp, [&](TMDIChild& window, app::ProgramState& state) {
        seen = &window;
        watchWindow(window, journal);
        state.ModbusLink = probe(journal, "ModbusLink");
        app::route(window.CheckBox24, &QCheckBox::toggled, [&] {
            journal.push_back("handler begins");
            closeSoon(window);
            // A cycle that hands control to the event loop, as polling does between reads.
            for (int i = 0; i < 2000 && window.isVisible(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QTest::qSleep(1);
            }
            journal.push_back(window.isVisible() ? "still shown" : "closed inside the handler");
            // The extra rounds let any deferred deletion run while the handler is still on the
            // stack. The window is still used afterwards, so it must still exist.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            window.AppendStatus(QStringLiteral("the handler's last line"));
            journal.push_back("handler ends");
        });
        QTimer::singleShot(0, &window, [&window] { window.CheckBox24->toggle(); });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seen.isNull());
    // There are six entries: the handler's three, the window and its timer at indices 3 and 4 (so
    // both come after "handler ends"), then the link.
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_EQ(journal[0], "handler begins");
    EXPECT_EQ(journal[1], "closed inside the handler");
    EXPECT_EQ(journal[2], "handler ends");
    EXPECT_EQ(journal[5], "ModbusLink released");
}

TEST(End, ClosingWhileAModalDialogIsOpenEndsTheProgram) {
    Journal journal;
    const int code = app::runApplication(*qApp, [&](TMDIChild& window, app::ProgramState&) {
        watchWindow(window, journal);
        app::route(window.CheckBox24, &QCheckBox::toggled, [&] {
            // The dialog lives on the handler's stack and is parented to the window. The expected
            // result of 0 means the close ended the modal loop with the dialog rejected.
            QDialog dialog(&window);
            closeSoon(window);
            const int result = dialog.exec();
            journal.push_back("dialog ended with " + std::to_string(result));
        });
        QTimer::singleShot(0, &window, [&window] { window.CheckBox24->toggle(); });
    });
    EXPECT_EQ(code, 0);
    // There are three entries: the dialog's, then the window and its timer. No probe is set, so
    // nothing is released.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0], "dialog ended with 0");
}

TEST(End, FormCloseFreesTheWindow) {
    app::ProgramState state;
    TMDIChild window(state);
    // Starting from caHide makes the change to caFree visible.
    TMDIChild::TCloseAction action = TMDIChild::caHide;
    window.FormClose(action);
    EXPECT_EQ(action, TMDIChild::caFree);
}

// Outside the program's run (as in a test) closing the window only hides it, and
// leaves later event loops working.
TEST(End, ClosingOutsideTheRunOnlyHides) {
    app::ProgramState state;
    TMDIChild window(state);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(app::mainLoopRunning());
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    QEventLoop loop;
    bool timerFired = false;
    // The 20 ms timer quits the loop with 0. The 5000 ms one exits with 2, so a broken loop fails
    // the test instead of hanging it.
    QTimer::singleShot(20, &loop, [&] {
        timerFired = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(2); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_TRUE(timerFired);
}

TEST(End, ReleaseTakesTheValuesInTheirOrderAndLeavesThemEmpty) {
    Journal journal;
    app::ProgramState state;
    state.ModbusLink = probe(journal, "ModbusLink");
    state.TcpServer = probe(journal, "TcpServer");
    // Here the results hold probes directly, not arrays of them.
    state.results.OutputRegisters = probe(journal, "OutputRegisters");
    state.results.InputStatus = probe(journal, "InputStatus");
    state.results.MsrRegister = probe(journal, "MsrRegister");
    state.release();
    // The order is the result arrays first, then the gateway, then the link: the same relative
    // order as in the first test.
    EXPECT_EQ(journal, (Journal{"InputStatus released", "MsrRegister released", "OutputRegisters released",
                                "TcpServer released", "ModbusLink released"}));
    EXPECT_TRUE(state.ModbusLink.isEmpty());
    EXPECT_TRUE(state.results.InputStatus.isEmpty());
    // The fields are already empty after the first call, so nothing is left to release and the
    // journal stays at five.
    state.release();  // a second time changes nothing
    EXPECT_EQ(journal.size(), 5u);
}

}  // namespace
}  // namespace apptest
