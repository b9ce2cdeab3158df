// The polling cycle and the view against the recording fake, on stand-alone controls
// of the offscreen platform.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "StationFixture.h"
#include "automation/Error.h"
#include "automation/ObjectFactory.h"
#include "station/Station.h"

using automation::InvokeKind;
using automation::Variant;
using namespace stationtest;

namespace {

class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

const std::vector<std::string> kFirstCycle = {
    "#1 ReadOutputRegisters(&1, 400, 17, &Empty, 3)", "#1 ReadOutputStatus(&1, 0, 16, &Empty)",
    "#1 ReadInputRegisters(&1, 100, 10, &Empty)",     "#1 ReadInputStatus(&1, 0, 8, &Empty)",
    "#1 ReadInputRegisters(&1, 101, 1, &Empty)",      "#1 ReadInputRegisters(&1, 102, 1, &Empty)",
};

int countOf(const std::vector<std::string>& journal, const std::string& part) {
    int n = 0;
    for (const auto& line : journal) n += line.find(part) != std::string::npos;
    return n;
}

}  // namespace

class Cycle : public ::testing::Test {
  protected:
    void SetUp() override {
        script(fake, data);
        ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1");
        w.window.show();
        w.window.installEventFilter(&painter);
        for (QWidget* child : w.window.findChildren<QWidget*>()) child->installEventFilter(&painter);
        QCoreApplication::processEvents();
        painter.paints = 0;
    }

    void tick() {
        routed(log, [&] { station::Timer1Timer(ctx); });
    }
    // The ticks of `timer`, as the window runs Timer1's: from the event queue, so that
    // the timer ticks on inside a cycle it started (Qt delivers no timer event inside
    // the handler of its own).
    void connectTicks(QTimer& timer) {
        QObject::connect(
            &timer, &QTimer::timeout, &timer, [this] { tick(); }, Qt::QueuedConnection);
    }

    AppFirst appFirst;
    testsupport::RecordingComponent fake;
    SlaveData data = distinctData();
    Variant ModbusLink;
    station::ResultArrays results;
    station::StationSnapshot snapshot;
    StandaloneView w;
    station::PollingContext ctx{w.Edit26, ModbusLink, results, snapshot, w.view(), &w.window};
    PaintCounter painter;
    std::vector<std::string> log;
};

TEST_F(Cycle, SixReadsWithTheirArgumentsInOrder) {
    tick();
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(fake.journal(), kFirstCycle);

    // The next cycle passes each result array as it was left, by reference.
    fake.clear();
    tick();
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].args.size(), 5u);
    EXPECT_EQ(calls[0].args[3], results.OutputRegisters);
    EXPECT_EQ(calls[2].args[3], results.InputRegisters);
    EXPECT_EQ(calls[5].args[3], results.MsrRegister);
    for (const auto& c : calls) {
        EXPECT_EQ(c.byRef, (std::vector<bool>{true, false, false, true, false}).size() == c.args.size()
                               ? (std::vector<bool>{true, false, false, true, false})
                               : (std::vector<bool>{true, false, false, true}))
            << c.name;
        EXPECT_EQ(c.args[1].kind(), Variant::Kind::Integer);
        EXPECT_EQ(c.args[2].kind(), Variant::Kind::Integer);
    }
}

TEST_F(Cycle, SlaveIdIsOneVariableByReference) {
    // The component leaves 9 in the slave address during read 2: reads 3 to 6 pass it.
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        a[0].assign(Variant(9));
        a[3].assign(Variant(data.coils));
        return Variant();
    });
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(fake.journal(), (std::vector<std::string>{
                                  "#1 ReadOutputRegisters(&1, 400, 17, &Empty, 3)",
                                  "#1 ReadOutputStatus(&1, 0, 16, &Empty)",
                                  "#1 ReadInputRegisters(&9, 100, 10, &Empty)",
                                  "#1 ReadInputStatus(&9, 0, 8, &Empty)",
                                  "#1 ReadInputRegisters(&9, 101, 1, &Empty)",
                                  "#1 ReadInputRegisters(&9, 102, 1, &Empty)",
                              }));
    EXPECT_EQ(w.Edit26->text(), "1");  // the box is not written back

    // Each cycle takes the box's text afresh; a leading blank is accepted, and so is
    // the hexadecimal form of the integer rule.
    for (auto [text, shown] :
         std::vector<std::pair<const char*, const char*>>{{"  12", "&12"}, {"$1F", "&31"}}) {
        fake.clear();
        w.Edit26->setText(text);
        tick();
        ASSERT_EQ(fake.calls().size(), 6u) << text;
        EXPECT_EQ(fake.journal()[0].substr(0, 29), std::string("#1 ReadOutputRegisters(") + shown + ", 4")
            << text;
    }
}

TEST_F(Cycle, EveryControlShowsItsRegister) {
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    std::map<std::string, std::string> want = {
        {"Edit1", "1000"},
        {"Edit10", "1002"},
        {"Edit11", "1003"},
        {"Edit12", "1004"},
        {"Edit13", "1005"},
        {"Edit14", "1006"},
        {"Edit15", "1007"},
        {"Edit16", "1008"},
        {"Edit17", "1009"},
        {"Edit18", "1010"},
        {"Edit19", "1011"},
        {"Edit20", "1012"},
        {"Edit21", "1013"},
        {"Edit22", "1015"},
        {"Edit23", "1016"},
        {"Edit7", "2000"},
        {"Edit6", "14342"},
        {"Edit3", "2003"},
        {"Edit4", "2004"},
        {"Edit2", "2005"},
        {"Edit5", "2006"},
        {"Edit8", "2007"},
        {"Edit9", "0000011111011000"},  // 2008
        {"Edit31", "2009"},
        {"Edit28", "12345"},
        {"Edit27", "2"},
        {"Edit26", "1"},
    };
    for (const auto& [name, text] : want) EXPECT_EQ(w.edits.at(name)->text().toStdString(), text) << name;
}

TEST_F(Cycle, VolumeFromTheBlockReadRawWordsFromTheirOwnReads) {
    // Reads 5 and 6 see other values than read 3 did (the volume counted on).
    fake.on("ReadInputRegisters", [&](int, InvokeKind, std::vector<Variant>& a) {
        std::int32_t first = a[1].toInt32();
        if (first == 100) a[3].assign(Variant(data.inputRegs));
        if (first == 101) a[3].assign(Variant(std::vector<Variant>{Variant(777)}));
        if (first == 102) a[3].assign(Variant(std::vector<Variant>{Variant(888)}));
        return Variant();
    });
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(w.edit(6)->text(), "14342");
    EXPECT_EQ(w.edit(28)->text(), "777");
    EXPECT_EQ(w.edit(27)->text(), "888");
}

TEST_F(Cycle, EachCoilAndInputTicksItsBox) {
    const std::map<int, int> coilBox = {{7, 1}, {6, 2},  {5, 3},   {4, 4},   {3, 5},  {2, 6},  {1, 7},
                                        {0, 8}, {15, 9}, {11, 10}, {10, 11}, {9, 12}, {8, 13}, {12, 14}};
    w.box(24)->setChecked(true);  // shows nothing: keeps whatever the user gives it
    for (int coil = 0; coil < 16; ++coil) {
        data.coils.assign(16, Variant(false));
        data.coils[coil] = Variant(true);
        tick();
        ASSERT_TRUE(log.empty()) << log.front();
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
            bool want = coilBox.count(coil) && coilBox.at(coil) == n;
            EXPECT_EQ(w.box(n)->isChecked(), want) << "coil " << coil << ", CheckBox" << n;
        }
    }
    data.coils.assign(16, Variant(false));
    for (int input = 0; input < 8; ++input) {
        data.inputs.assign(8, Variant(false));
        data.inputs[input] = Variant(true);
        tick();
        for (int n = 16; n <= 23; ++n) EXPECT_EQ(w.box(n)->isChecked(), n == 16 + input) << "input " << input;
    }
    EXPECT_TRUE(w.box(24)->isChecked());
    EXPECT_FALSE(w.box(25)->isChecked());
}

TEST_F(Cycle, InputTruthRule) {
    data.inputs = {Variant(),      Variant(0),  Variant(5),   Variant(true),
                   Variant(false), Variant(-1), Variant(0.0), Variant(std::int64_t{1} << 33)};
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    const bool want[8] = {false, false, true, true, false, true, false, true};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(w.box(16 + k)->isChecked(), want[k]) << k;
}

TEST_F(Cycle, FailingReadStopsTheCycleAndKeepsTheView) {
    tick();
    ASSERT_TRUE(log.empty());
    auto before = w.shown();
    auto supplier = snapshot.Supplier;
    painter.paints = 0;

    data.holding[0] = Variant(4242);
    data.coils.assign(16, Variant(true));
    fake.clear();
    fake.fail("ReadInputStatus", "Connection timed out.", 110);
    tick();
    EXPECT_EQ(log, (std::vector<std::string>{"Connection timed out"}));
    EXPECT_EQ(fake.calls().size(), 4u);  // reads 5 and 6 are not made
    EXPECT_EQ(w.shown(), before);
    EXPECT_EQ(snapshot.Supplier, supplier);
    EXPECT_EQ(painter.paints, 0);  // no repaint after a failed cycle
    EXPECT_FALSE(ctx.nesting.running());

    // The slave answers again: the next tick refreshes everything.
    script(fake, data);
    tick();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(w.edit(1)->text(), "4242");
    EXPECT_TRUE(w.box(1)->isChecked());
    EXPECT_GT(painter.paints, 0);
}

TEST_F(Cycle, CompleteAndFailedCyclesAreTold) {
    // Told once each: a complete cycle when the view shows it, a failed one before its
    // failure goes on to the route, whichever step failed.
    std::vector<std::string> told;
    ctx.cycleCompleted = [&](const station::PollingContext& c, const station::CycleStamp&) {
        told.push_back("completed " + w.edit(1)->text().toStdString() + " " +
                       std::to_string(c.snapshot.Supplier));
    };
    ctx.cycleFailed = [&] { told.push_back("failed, log " + std::to_string(log.size())); };
    tick();
    data.holding[0] = Variant(77);
    fake.fail("ReadInputStatus", "Connection timed out.", 110);
    tick();
    script(fake, data);
    data.inputs[3] = Variant::null();  // the view stops at that box
    tick();
    w.Edit26->setText(QStringLiteral("x"));  // no read at all
    tick();
    w.Edit26->setText(QStringLiteral("1"));
    data.inputs[3] = Variant(true);
    tick();
    EXPECT_EQ(told, (std::vector<std::string>{"completed 1000 1000", "failed, log 0", "failed, log 1",
                                              "failed, log 2", "completed 77 77"}));
    EXPECT_EQ(log.size(), 3u) << "each failure still reaches the log";
}

TEST_F(Cycle, CompleteCycleRepaintsAtOnce) {
    tick();
    ASSERT_TRUE(log.empty());
    // Painted inside the tick, with no event loop run after it.
    EXPECT_GT(painter.paints, 0);

    // Only what changed is painted; an unchanged cycle leaves nothing to paint.
    painter.paints = 0;
    tick();
    EXPECT_EQ(painter.paints, 0);
    data.holding[0] = Variant(7);
    tick();
    EXPECT_GT(painter.paints, 0);
    painter.paints = 0;
    QCoreApplication::processEvents();
    EXPECT_EQ(painter.paints, 0);  // nothing was left pending
}

TEST_F(Cycle, BadDeliveryKeepsTheLastCompleteSnapshot) {
    tick();
    ASSERT_TRUE(log.empty());
    auto before = w.shown();
    auto old = snapshot;

    struct Bad {
        const char* what;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"null holding register 416", [&] { data.holding[16] = Variant::null(); },
         "Could not convert variant of type (Null) into type (Integer)"},
        {"short coil array",
         [&] {
             fake.on("ReadOutputStatus", [](int, InvokeKind, std::vector<Variant>& a) {
                 a[3].assign(Variant(std::vector<Variant>(15, Variant(true))));
                 return Variant();
             });
         },
         "Variant array index out of bounds"},
        {"no array",
         [&] {
             fake.on("ReadOutputRegisters", [](int, InvokeKind, std::vector<Variant>& a) {
                 a[3].assign(Variant());  // the component leaves the variable empty
                 return Variant();
             });
         },
         "Invalid argument"},
    };
    for (auto& c : cases) {
        data = distinctData();
        data.inputRegs[9] = Variant(-77);  // Volume2 is decoded first: a partial store would show it
        script(fake, data);
        c.make();
        log.clear();
        tick();
        EXPECT_EQ(log, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(w.shown(), before) << c.what;
        EXPECT_EQ(snapshot.Volume2, old.Volume2) << c.what;
        EXPECT_EQ(snapshot.Volume, old.Volume) << c.what;
    }
}

TEST_F(Cycle, BadSlaveTextMakesNoRead) {
    tick();
    auto before = w.shown();
    for (const char* text : {"abc", "", "12 ", "1.5", "+", "0x", "99999999999"}) {
        fake.clear();
        log.clear();
        w.Edit26->setText(text);
        tick();
        EXPECT_EQ(log, std::vector<std::string>{"'" + std::string(text) + "' is not a valid integer value"});
        EXPECT_TRUE(fake.journal().empty()) << text;
        EXPECT_EQ(w.shown(), before) << text;
        EXPECT_FALSE(ctx.nesting.running());
    }
}

TEST_F(Cycle, UnchangedCycleKeepsSelectionAndRaisesNothing) {
    data.coils[5] = Variant(true);
    tick();
    ASSERT_TRUE(log.empty());
    QLineEdit* status = w.edit(7);  // read-only
    status->setFocus();
    status->setSelection(1, 2);
    ASSERT_EQ(status->selectedText(), "00");
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto& [name, e] : w.edits) spies.push_back(std::make_unique<QSignalSpy>(e, &QLineEdit::textChanged));
    for (auto& [name, b] : w.boxes) spies.push_back(std::make_unique<QSignalSpy>(b, &QCheckBox::toggled));

    tick();
    tick();
    ASSERT_TRUE(log.empty());
    EXPECT_EQ(status->selectedText(), "00");
    EXPECT_EQ(status->selectionStart(), 1);
    for (auto& spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();

    // A changed value is written, and only that one.
    data.inputRegs[0] = Variant(1000);
    tick();
    EXPECT_EQ(status->text(), "1000");
    int changes = 0;
    for (auto& spy : spies) changes += spy->count();
    EXPECT_EQ(changes, 1);
}

TEST_F(Cycle, CheckBoxEventOnlyOnAChange) {
    int clicks = 0;
    QObject::connect(w.box(3), &QCheckBox::toggled, [&] {
        ++clicks;
        station::CheckBox3Click();
    });
    QSignalSpy screw(w.box(8), &QCheckBox::toggled);
    data.coils[5] = Variant(true);
    tick();
    EXPECT_EQ(clicks, 1);
    tick();
    EXPECT_EQ(clicks, 1);
    data.coils[5] = Variant(false);
    tick();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(w.box(3)->isChecked());

    // The user ticks "Ślimak" while coil 0 is off: the next cycle takes the tick away.
    w.box(8)->click();
    EXPECT_TRUE(w.box(8)->isChecked());
    tick();
    EXPECT_FALSE(w.box(8)->isChecked());
    EXPECT_EQ(screw.count(), 2);
}

TEST_F(Cycle, BadInputStopsTheUpdateAtThatBox) {
    tick();
    ASSERT_TRUE(log.empty());
    data.holding[0] = Variant(5);
    data.coils[7] = Variant(true);
    data.inputs.assign(8, Variant(true));
    data.inputs[3] = Variant::null();
    tick();
    EXPECT_EQ(log, std::vector<std::string>{"Could not convert variant of type (Null) into type (Boolean)"});
    EXPECT_EQ(w.edit(1)->text(), "5");   // edit boxes come first
    EXPECT_TRUE(w.box(1)->isChecked());  // then the outputs
    for (int n = 16; n <= 18; ++n) EXPECT_TRUE(w.box(n)->isChecked()) << n;
    for (int n = 19; n <= 23; ++n) EXPECT_FALSE(w.box(n)->isChecked()) << n;

    log.clear();
    data.inputs = std::vector<Variant>(8, Variant(true));
    fake.on("ReadInputStatus", [](int, InvokeKind, std::vector<Variant>& a) {
        a[3].assign(Variant(std::vector<Variant>{Variant(true), Variant(true)}));
        return Variant();
    });
    tick();
    EXPECT_EQ(log, std::vector<std::string>{"Variant array index out of bounds"});
    for (int n = 19; n <= 23; ++n) EXPECT_FALSE(w.box(n)->isChecked()) << n;

    log.clear();
    fake.on("ReadInputStatus", [](int, InvokeKind, std::vector<Variant>& a) {
        a[3].assign(Variant(std::vector<Variant>(8, Variant("sometimes"))));
        return Variant();
    });
    tick();
    EXPECT_EQ(log,
              std::vector<std::string>{"Could not convert variant of type (OleStr) into type (Boolean)"});
}

TEST_F(Cycle, StopClickedDuringAPumpTakesEffectAndTheCycleGoesOn) {
    QTimer timer1;
    timer1.setInterval(1000);
    timer1.start();
    QPushButton stop("Stop", &w.window);
    QObject::connect(&stop, &QPushButton::clicked, [&] {
        timer1.stop();
        log.push_back("Com port closed.");
        automation::call(ModbusLink, "CloseConnection");
    });
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        // The operator's click waits in the queue while the read runs.
        QMetaObject::invokeMethod(&stop, &QPushButton::click, Qt::QueuedConnection);
        a[3].assign(Variant(data.coils));
        return Variant();
    });
    tick();
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(log, std::vector<std::string>{"Com port closed."});
    auto journal = fake.journal();
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_EQ(journal[2], "#1 CloseConnection()");
    EXPECT_EQ(journal[6], "#1 ReadInputRegisters(&1, 102, 1, &Empty)");
    EXPECT_EQ(w.edit(1)->text(), "1000");  // the cycle ran to its end
}

TEST_F(Cycle, TickDueDuringAPumpStartsNoNestedCycle) {
    QTimer timer1;
    int ticks = 0;
    QObject::connect(&timer1, &QTimer::timeout, [&] {
        if (++ticks > 20) {
            timer1.stop();  // bounded, should ticks nest after all
            return;
        }
        tick();
    });
    timer1.setInterval(1000);
    // "Stop" then "Start" while read 1 runs: the restarted timer is due at once and
    // every later pump (and a component that pumps itself) would deliver its tick.
    fake.on("ReadOutputRegisters", [&](int, InvokeKind, std::vector<Variant>& a) {
        timer1.stop();
        timer1.start(0);
        a[3].assign(Variant(data.holding));
        return Variant();
    });
    fake.on("ReadInputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
        a[3].assign(Variant(data.inputs));
        return Variant();
    });
    fake.on("ReadInputRegisters", [&](int, InvokeKind, std::vector<Variant>& a) {
        std::int32_t first = a[1].toInt32();
        if (first == 102) timer1.stop();  // no tick after the last read
        std::vector<Variant> out(data.inputRegs.begin() + (first - 100),
                                 data.inputRegs.begin() + (first - 100) + a[2].toInt32());
        a[3].assign(Variant(out));
        return Variant();
    });
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    EXPECT_GE(ticks, 4);                 // the nested ticks did arrive ...
    EXPECT_EQ(fake.calls().size(), 6u);  // ... and made no read
    EXPECT_EQ(countOf(fake.journal(), "ReadOutputRegisters"), 1);
    EXPECT_FALSE(ctx.nesting.running());

    // The next tick after the cycle runs normally.
    fake.clear();
    tick();
    EXPECT_EQ(fake.calls().size(), 6u);
}

TEST_F(Cycle, FailedCycleReleasesTheGuard) {
    QTimer timer1;
    QObject::connect(&timer1, &QTimer::timeout, [&] { tick(); });
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>&) -> Variant {
        timer1.start(0);  // due during the next pump, but the read fails first
        throw automation::ComponentError("Illegal data address", 2);
    });
    tick();
    timer1.stop();
    EXPECT_EQ(log, std::vector<std::string>{"Illegal data address"});
    EXPECT_FALSE(ctx.nesting.running());
    script(fake, data);
    fake.clear();
    tick();
    EXPECT_EQ(fake.calls().size(), 6u);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Cycle, EmptyLinkFailsWithoutARead) {
    ModbusLink = Variant();
    tick();
    EXPECT_EQ(log, std::vector<std::string>{"Invalid variant operation"});
    EXPECT_EQ(w.edit(1)->text(), "");
}

TEST_F(Cycle, ReadsGoToTheComponentHeldAtEachCall) {
    // "Start" handled in a pump replaces the instance: the remaining reads go to the new one.
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        a[3].assign(Variant(data.coils));
        QTimer::singleShot(0, [&] { ModbusLink = automation::createObject("ModbusSrv.ModbusSrv.1"); });
        return Variant();
    });
    tick();
    ASSERT_TRUE(log.empty()) << log.front();
    auto journal = fake.journal();
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_EQ(journal[1], "#1 ReadOutputStatus(&1, 0, 16, &Empty)");
    EXPECT_EQ(journal[2], "#1 released");
    EXPECT_EQ(journal[3], "#2 ReadInputRegisters(&1, 100, 10, &Empty)");
}

// ---------------------------------------------------------------------------------
// Polling behind a modal loop opened inside a pump: a dialog, a menu, a file chooser
// each runs a loop of its own (QEventLoop) until it is closed.

namespace {

// Opens a modal loop from the event queue, as a click handled in the next pump would,
// and keeps it open until `done` holds or `ms` have passed.
void openModalLoopInTheNextPump(std::function<bool()> done, int ms, int* loopsOpened = nullptr) {
    QTimer::singleShot(0, [done = std::move(done), ms, loopsOpened] {
        if (loopsOpened) ++*loopsOpened;
        QEventLoop loop;
        QTimer check;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done() || clock.elapsed() > ms) loop.quit();
        });
        check.start(1);
        loop.exec();
    });
}

}  // namespace

TEST_F(Cycle, ATickInAModalLoopOpenedInAPumpRunsANestedCycleAndTheOuterEndsUndecoded) {
    std::vector<std::string> told;
    ctx.cycleCompleted = [&](const station::PollingContext&, const station::CycleStamp&) {
        told.push_back("completed " + w.edit(1)->text().toStdString());
    };
    ctx.cycleFailed = [&] { told.push_back("failed"); };
    ctx.cycleStale = [&] { told.push_back("stale"); };
    QTimer timer1;
    timer1.setInterval(5);
    connectTicks(timer1);
    int depthSeen = 0;
    bool first = true;
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        depthSeen = std::max(depthSeen, ctx.nesting.depth());
        a[3].assign(Variant(data.coils));
        if (first) {
            first = false;
            // The slave moves on while the dialog is open; the dialog closes after
            // three cycles have shown behind it.
            data.holding[0] = Variant(77);
            timer1.start();
            openModalLoopInTheNextPump([&] { return told.size() >= 3; }, 5000);
        }
        return Variant();
    });
    tick();
    timer1.stop();
    ASSERT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(depthSeen, 2);
    ASSERT_EQ(told.size(), 3u);
    for (const std::string& t : told) EXPECT_EQ(t, "completed 77") << "each nested cycle shows its own reads";
    // Two reads of the interrupted cycle, three nested cycles of six, and nothing more:
    // the interrupted cycle ends at the pump that held the dialog.
    const auto journal = fake.journal();
    EXPECT_EQ(journal.size(), 2u + 3u * 6u);
    EXPECT_EQ(countOf(journal, "ReadOutputRegisters"), 4);
    EXPECT_EQ(countOf(journal, "ReadInputRegisters(&1, 102"), 3);
    EXPECT_FALSE(ctx.nesting.running());
    EXPECT_EQ(w.edit(1)->text(), "77");

    // The next tick runs as any other.
    fake.clear();
    told.clear();
    tick();
    EXPECT_EQ(fake.calls().size(), 6u);
    EXPECT_EQ(told, std::vector<std::string>{"completed 77"});
}

TEST_F(Cycle, NestedCyclesAreBoundedInDepth) {
    // Every cycle opens a modal loop in its pump after read 1, as nested menus and
    // dialogs would: cycles nest to the bound, and no deeper.
    QTimer timer1;
    timer1.setInterval(2);
    connectTicks(timer1);
    int depthSeen = 0, loops = 0, completed = 0;
    ctx.cycleCompleted = [&](const station::PollingContext&, const station::CycleStamp&) { ++completed; };
    fake.on("ReadOutputRegisters", [&](int, InvokeKind, std::vector<Variant>& a) {
        depthSeen = std::max(depthSeen, ctx.nesting.depth());
        a[3].assign(Variant(data.holding));
        if (loops < 20) openModalLoopInTheNextPump([] { return false; }, 60, &loops);
        return Variant();
    });
    timer1.start();
    tick();
    timer1.stop();
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(depthSeen, station::kMostNestedCycles);
    EXPECT_GE(loops, station::kMostNestedCycles);
    EXPECT_GE(completed, 1) << "the innermost cycles complete";
    EXPECT_FALSE(ctx.nesting.running());
}

TEST_F(Cycle, ATickInAPlainPumpOfANestedCycleIsSkipped) {
    // Inside the modal loop a nested cycle pumps: a tick due there is skipped, as in
    // any cycle's own pump.
    QTimer timer1;
    timer1.setInterval(1);
    int depthSeen = 0;
    connectTicks(timer1);
    bool first = true;
    int nestedDone = 0;
    ctx.cycleCompleted = [&](const station::PollingContext&, const station::CycleStamp&) { ++nestedDone; };
    fake.on("ReadInputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        depthSeen = std::max(depthSeen, ctx.nesting.depth());
        a[3].assign(Variant(data.inputs));
        // The tick of 1 ms falls due during every read.
        QThread::msleep(3);
        if (first) {
            first = false;
            timer1.start();
            openModalLoopInTheNextPump([&] { return nestedDone >= 5; }, 5000);
        }
        return Variant();
    });
    tick();
    timer1.stop();
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(depthSeen, 2);
    EXPECT_GE(nestedDone, 5);
    EXPECT_EQ(fake.calls().size() % 6, 4u) << "whole nested cycles after four reads of the outer one";
}

TEST_F(Cycle, ACycleThatWaitedLongerThanAnIntervalShowsButIsToldStale) {
    QTimer timer1;  // stopped: no tick comes through the dialog
    timer1.setInterval(40);
    ctx.timer = &timer1;
    std::vector<std::string> told;
    ctx.cycleCompleted = [&](const station::PollingContext&, const station::CycleStamp&) {
        told.push_back("completed");
    };
    ctx.cycleStale = [&] { told.push_back("stale"); };
    tick();
    EXPECT_EQ(told, std::vector<std::string>{"completed"});

    told.clear();
    data.holding[0] = Variant(55);
    fake.on("ReadOutputStatus", [&](int, InvokeKind, std::vector<Variant>& a) {
        a[3].assign(Variant(data.coils));
        openModalLoopInTheNextPump([] { return false; }, 120);
        return Variant();
    });
    tick();
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(told, std::vector<std::string>{"stale"});
    EXPECT_EQ(w.edit(1)->text(), "55") << "the view shows it all the same";
    EXPECT_EQ(fake.calls().size(), 12u);
}

TEST_F(Cycle, ACompleteCycleIsStampedWhenItEnds) {
    station::CycleStamp stamp;
    ctx.cycleCompleted = [&](const station::PollingContext&, const station::CycleStamp& s) { stamp = s; };
    const std::int64_t before = station::steadyNowMs();
    const QDateTime wallBefore = QDateTime::currentDateTime();
    tick();
    EXPECT_GE(stamp.steadyMs, before);
    EXPECT_LE(stamp.steadyMs, station::steadyNowMs());
    EXPECT_GE(stamp.at, wallBefore.addMSecs(-1));
    EXPECT_LE(stamp.at, QDateTime::currentDateTime());
}
