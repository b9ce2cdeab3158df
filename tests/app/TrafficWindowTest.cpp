// The status log's context menu, saving the log, and the traffic window on the real
// main window, reading the trace of the recording fake.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTime>
#include <QTimer>
#include <cstdlib>

#include "WindowFixture.h"
#include "app/SaveText.h"
#include "app/StatusLog.h"
#include "app/StatusLogMenu.h"
#include "app/TrafficWindow.h"
#include "automation/Dispatch.h"
#include "support/RecordingComponent.h"

namespace apptest {
namespace {

using testsupport::ScriptedTraceEntry;

// Read holding registers 400 x17 of unit 1, and its answer, as on an RTU line.
const std::vector<int> kRequest{0x01, 0x03, 0x01, 0x90, 0x00, 0x11, 0x85, 0xD3};
// The answer frame recorded after a request in several tests; with outcome 2 and detail 2 the
// window is expected to read it as "exception 2: illegal data address".
const std::vector<int> kException{0x01, 0x83, 0x02, 0xC0, 0xF1};

// Reads a saved file back as UTF-8 so that non-ASCII log lines compare exactly; a file that cannot
// be opened yields a marker text, so the comparison fails and shows that marker rather than some
// other text.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

// Main window tests whose link is served by a RecordingComponent: each test records trace entries
// on a link object by its number, then reads rows and journal lines back through the traffic
// window.
class TrafficTest : public WindowTest {
  protected:
    // The base fixture runs first, so the window and program state exist before the component's
    // trace is scripted; from then on entries reach the window only through record().
    void SetUp() override {
        WindowTest::SetUp();
        component.scriptTrace();
    }
    // The save chooser is process-wide and the tests set it to lambdas that capture a local path
    // by reference, so it is emptied before the window goes away; a later save cannot reach a path
    // whose test has ended.
    void TearDown() override {
        app::setSaveFileChooser({});
        WindowTest::TearDown();
    }

    // The menu object is looked up as a child of the status log widget, so every call reaches the
    // same instance and the one traffic window it owns.
    app::StatusLogMenu* menu() { return window->Status->findChild<app::StatusLogMenu*>(); }
    // showTraffic creates or raises the window; the pointer comes from the menu afterwards, so a
    // second call returns the same object.
    app::TrafficWindow* openTraffic() {
        menu()->showTraffic();
        return menu()->trafficWindow();
    }
    // What "TCP Server" does to the link: a fresh object in ModbusLink.
    void openLink() { window->SetTCPIPChannel(); }

    // Exact match against the component's journal, where each call on a link object appears as a
    // line such as "#1 TraceEnabled = True".
    bool journalHas(const std::string& line) const {
        for (const std::string& l : component.journal())
            if (l == line) return true;
        return false;
    }
    // rfind with position 0 only looks for the prefix at the start, so this counts lines that
    // begin with it, e.g. every "#1 TraceRead(" call whatever its arguments.
    int journalCount(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : component.journal())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // A frame of the program `atMicros` after the traffic window opened.
    ScriptedTraceEntry frame(app::TrafficWindow* traffic, std::int64_t atMicros, int outcome,
                             std::vector<int> bytes, int detail = 0) {
        // Times are relative to the window's opening, so the expected time of day can be worked
        // out again in showsTime from the same offset.
        ScriptedTraceEntry e;
        e.timeMicros = traffic->openedAtMicros() + atMicros;
        // Only outcome 0 is recorded as direction 0; every other outcome, including the time-out
        // (3) with no bytes, gets direction 1.
        e.direction = outcome == 0 ? 0 : 1;
        e.bytes = std::move(bytes);
        e.outcome = outcome;
        e.detail = detail;
        return e;
    }

    // Reads each column's display text, so the comparisons see exactly what the table shows.
    static QStringList row(const QAbstractItemModel* rows, int r) {
        QStringList cells;
        for (int c = 0; c < rows->columnCount(); ++c) cells << rows->index(r, c).data().toString();
        return cells;
    }
    // The cells of a row after its time.
    static QStringList rest(const QAbstractItemModel* rows, int r) { return row(rows, r).mid(1); }
    // Whether a row shows the time of day of `atMicros` after the window opened: within
    // 2 ms, since the wall clock and the steady clock are read apart.
    static bool showsTime(app::TrafficWindow* traffic, const QAbstractItemModel* rows, int r,
                          std::int64_t atMicros) {
        // The Time cell is parsed back with milliseconds; a cell in any other form parses as
        // invalid and makes the check false.
        const QString cell = rows->index(r, app::TrafficRows::Time).data().toString();
        const QTime shown = QTime::fromString(cell, QStringLiteral("HH:mm:ss.zzz"));
        const QTime expected = traffic::FrameMeaning::wallTime(traffic->openedAtMicros() + atMicros).time();
        // Allows 2 ms either way: e.g. a frame at 12,345 µs expects the time of day 12.345 ms
        // after the opening, and 12 or 14 ms past that still passes.
        return shown.isValid() && std::abs(shown.msecsTo(expected)) <= 2;
    }
    // Meaning column of every row in order, used to check both contents and ordering under
    // filters.
    static QStringList meanings(const QAbstractItemModel* rows) {
        QStringList texts;
        for (int r = 0; r < rows->rowCount(); ++r)
            texts << rows->index(r, app::TrafficRows::Meaning).data().toString();
        return texts;
    }

    // A fresh component for each test, so journals, link object numbers and counts of live objects
    // start over.
    testsupport::RecordingComponent component;
};

// Separators become "---" so an expected list can show where the program's own entries begin.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return texts;
}

// The program's menu must be Qt's standard text-box menu followed by a separator and its five own
// entries, in that order.
TEST_F(TrafficTest, ContextMenuKeepsTheStandardEntriesAndAddsItsOwn) {
    // The expected list is built from the widget's own standard menu, so it follows whatever
    // entries and texts Qt gives it here.
    const std::unique_ptr<QMenu> standard(window->Status->createStandardContextMenu());
    QStringList expected = actionTexts(standard.get());
    // Makes sure the standard entries are really there before they are used to check the program's
    // menu.
    ASSERT_TRUE(expected.filter(QStringLiteral("&Copy")).size() == 1) << expected.join(" | ").toStdString();
    ASSERT_TRUE(expected.filter(QStringLiteral("Select All")).size() == 1)
        << expected.join(" | ").toStdString();
    expected << QStringLiteral("---") << QStringLiteral("Traffic…") << QStringLiteral("Registers…")
             << QStringLiteral("Trend…") << QStringLiteral("Record to file…")
             << QStringLiteral("Save log as…");

    // A right click on the log pops the menu up; it is read while it shows, then closed.
    QStringList shown;
    // The popup runs its own event loop inside sendEvent; a zero timer fires within that loop
    // while the menu shows, reads its entries and closes it, which lets sendEvent return.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<QMenu*>(w); popup && popup->isVisible()) {
                shown = actionTexts(popup);
                popup->close();
            }
    });
    const QPoint pos(10, 10);
    // The event carries the local point and its global position, mapped from the viewport that
    // receives mouse events for a text edit.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, window->Status->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(window->Status->viewport(), &event);
    EXPECT_EQ(shown, expected);
}

TEST_F(TrafficTest, MenuEntriesOpenTheTrafficWindowAndSaveTheLog) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // The chooser returns a fixed path, so no file dialog opens.
    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    window->AppendStatus(QStringLiteral("Com1 port opened."));
    // Non-ASCII letters check that the saved log is written as UTF-8.
    window->AppendStatus(QStringLiteral("Błąd: zażółć gęślą jaźń"));

    // The menu is built without showing it; its actions are found by object name, so the test does
    // not depend on their texts or language.
    const std::unique_ptr<QMenu> menu(this->menu()->createMenu({0, 0}));
    QAction* traffic = menu->findChild<QAction*>(QStringLiteral("TrafficAction"));
    QAction* save = menu->findChild<QAction*>(QStringLiteral("SaveLogAction"));
    ASSERT_TRUE(traffic && save);
    traffic->trigger();
    ASSERT_NE(this->menu()->trafficWindow(), nullptr);
    EXPECT_TRUE(this->menu()->trafficWindow()->isVisible());
    save->trigger();
    // Each log line is written with a trailing newline, the last one too.
    EXPECT_EQ(readFile(path), "Com1 port opened.\nBłąd: zażółć gęślą jaźń\n");
    // A save that worked adds no line to the log, so the count stays at the two appended lines.
    EXPECT_EQ(app::statusLineCount(window->Status), 2) << "a save that worked adds no line";
}

// Closing only hides the traffic window: opening it again shows the same object, not modal, and
// the main window has a single one.
TEST_F(TrafficTest, SecondTrafficRaisesTheOneWindow) {
    app::TrafficWindow* first = openTraffic();
    first->close();
    app::TrafficWindow* second = openTraffic();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->isModal());
    EXPECT_EQ(window->findChildren<app::TrafficWindow*>().size(), 1);
}

TEST_F(TrafficTest, RowsAppearFromTheTrace) {
    // The link object must exist before the window opens, so that opening enables the trace on
    // object 1.
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    EXPECT_TRUE(component.traceEnabled(1));
    EXPECT_TRUE(journalHas("#1 TraceEnabled = True"));
    // The component accepts entries only while the trace is on; after the window closes the same
    // call returns 0.
    EXPECT_GT(component.record(1, frame(traffic, 12'345, 0, kRequest)), 0);
    component.record(1, frame(traffic, 45'678, 2, kException, 2));
    ScriptedTraceEntry gateway = frame(traffic, 1'000'000, 0, kRequest);
    gateway.origin = 1;
    gateway.peer = "127.0.0.1:40312";
    component.record(1, gateway);
    // A time-out has no bytes; its detail 1000 becomes "no answer within 1000 ms".
    component.record(1, frame(traffic, 2'100'050, 3, {}, 1000));

    // The timer reads: the rows come without anyone asking.
    const QAbstractItemModel* rows = traffic->shownRows();
    // The window reads on a 100 ms timer while it is open, so the rows appear without readNow.
    EXPECT_TRUE(traffic->readTimer()->isActive());
    EXPECT_EQ(traffic->readTimer()->interval(), 100);
    // Waits for the timer to bring in all four entries rather than calling readNow.
    ASSERT_TRUE(waitUntil([&] { return rows->rowCount() == 4; }));
    EXPECT_EQ(rest(rows, 0),
              QStringList({"sent", "program", "01 03 01 90 00 11 85 D3", "read holding registers 400 x17"}));
    EXPECT_EQ(rest(rows, 1),
              QStringList({"received", "program", "01 83 02 C0 F1", "exception 2: illegal data address"}));
    EXPECT_EQ(rest(rows, 2), QStringList({"sent", "gateway client 1 (127.0.0.1:40312)",
                                          "01 03 01 90 00 11 85 D3", "read holding registers 400 x17"}));
    // A time-out is marked as one: nothing was received.
    EXPECT_EQ(rest(rows, 3), QStringList({"time-out", "program", "", "no answer within 1000 ms"}));
    EXPECT_TRUE(showsTime(traffic, rows, 0, 12'345));
    EXPECT_TRUE(showsTime(traffic, rows, 1, 45'678));
    EXPECT_TRUE(showsTime(traffic, rows, 2, 1'000'000));
    EXPECT_TRUE(showsTime(traffic, rows, 3, 2'100'050));
    EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), "Time");
    // The tooltip has the whole frame.
    EXPECT_EQ(rows->index(1, app::TrafficRows::Meaning).data(Qt::ToolTipRole).toString(),
              "01 83 02 C0 F1\nexception 2: illegal data address");
    // Each entry is read once: a read with nothing new adds nothing.
    traffic->readNow();
    EXPECT_EQ(rows->rowCount(), 4);
}

// Only entries from after the window's opening are shown, even when the trace was already on and
// held older ones.
TEST_F(TrafficTest, EntriesFromBeforeTheWindowOpenedAreNotShown) {
    openLink();
    // The trace is switched on through the automation property before the window opens, so the
    // entry with the default time is recorded.
    automation::put(state->ModbusLink, "TraceEnabled", automation::Variant(true));
    ScriptedTraceEntry before;
    before.bytes = kRequest;
    ASSERT_EQ(component.record(1, before), 1);
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 100, 0, kRequest));
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 1);
    EXPECT_TRUE(showsTime(traffic, traffic->shownRows(), 0, 100));
}

// Pause keeps reading the trace, seen in the journal, but holds new rows back; releasing it moves
// the held rows to the table in recorded order.
TEST_F(TrafficTest, PauseHoldsTheRowsAndGoesOnReading) {
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    traffic->pauseButton()->click();
    EXPECT_TRUE(traffic->pauseButton()->isChecked());
    component.record(1, frame(traffic, 1000, 0, kRequest));
    component.record(1, frame(traffic, 2000, 2, kException, 2));
    const int readsBefore = journalCount("#1 TraceRead(");
    traffic->readNow();
    EXPECT_GT(journalCount("#1 TraceRead("), readsBefore);
    EXPECT_EQ(traffic->shownRows()->rowCount(), 0);
    EXPECT_EQ(traffic->heldRows(), 2);

    traffic->pauseButton()->click();
    EXPECT_EQ(traffic->heldRows(), 0);
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "exception 2: illegal data address"}));
}

// Six entries: program request, CRC error (4), time-out (3), gateway request (origin 2), late
// reply (6) and a register-explorer request (origin -2).
TEST_F(TrafficTest, FilterShowsErrorsOnlyTheProgramTheGatewayOrTheExplorer) {
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 1000, 0, kRequest));
    component.record(1, frame(traffic, 2000, 4, {0x01, 0x03, 0x22, 0x00}));
    component.record(1, frame(traffic, 3000, 3, {}, 1000));
    ScriptedTraceEntry gateway = frame(traffic, 4000, 0, kRequest);
    gateway.origin = 2;
    gateway.peer = "[::1]:40312";
    component.record(1, gateway);
    ScriptedTraceEntry late = frame(traffic, 5000, 6, {0x01, 0x83, 0x02, 0xC0, 0xF1});
    late.origin = 2;
    late.peer = "[::1]:40312";
    component.record(1, late);
    // The register explorer's read of input register 7 of unit 17.
    ScriptedTraceEntry explorer = frame(traffic, 6000, 0, {0x11, 0x04, 0x00, 0x07, 0x00, 0x01, 0x82, 0x9B});
    explorer.origin = -2;
    component.record(1, explorer);
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 6);
    // Origin -2 is shown as "registers".
    EXPECT_EQ(traffic->allRows()->row(5).origin, QStringLiteral("registers"));

    QComboBox* filter = traffic->filterBox();
    // Five filters: all frames, errors only, program, gateway and register explorer.
    EXPECT_EQ(filter->count(), 5);
    // Each failure comes with the request it failed.
    filter->setCurrentIndex(app::TrafficWindow::ErrorsOnly);
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "CRC error", "no answer within 1000 ms",
                           "read holding registers 400 x17", "dropped: late reply"}));
    // Program only keeps origin 0: its request, the CRC error and the time-out.
    filter->setCurrentIndex(app::TrafficWindow::ProgramOnly);
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "CRC error", "no answer within 1000 ms"}));
    // Gateway only keeps origin 2: its request and the dropped late reply.
    filter->setCurrentIndex(app::TrafficWindow::GatewayOnly);
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "dropped: late reply"}));
    filter->setCurrentIndex(app::TrafficWindow::ExplorerOnly);
    EXPECT_EQ(meanings(traffic->shownRows()), QStringList({"read input registers 7 x1"}));
    filter->setCurrentIndex(app::TrafficWindow::AllFrames);
    EXPECT_EQ(traffic->shownRows()->rowCount(), 6);

    // A request shown already, whose failure comes in a later read, joins the errors then.
    filter->setCurrentIndex(app::TrafficWindow::ErrorsOnly);
    // Under errors only a request with no failure yet stays hidden, so the count stays at 5.
    component.record(1, frame(traffic, 6000, 0, {0x01, 0x03, 0x01, 0x94, 0x00, 0x04, 0x04, 0x19}));
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 5);
    // Outcome 5 reads as "wrong shape"; its arrival in a later read brings the earlier request in
    // as well, appended after the rows already shown.
    component.record(1, frame(traffic, 7000, 5, {0x01, 0x03, 0x02, 0x00, 0x0B, 0xF9, 0x83}));
    traffic->readNow();
    EXPECT_EQ(meanings(traffic->shownRows()).mid(5),
              QStringList({"read holding registers 404 x4", "wrong shape"}));
    filter->setCurrentIndex(app::TrafficWindow::AllFrames);

    // Clear empties the table.
    traffic->clearButton()->click();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 0);
}

// The file is tab-separated with a header line; each row is the shown cells, with the current date
// put before the time of day.
TEST_F(TrafficTest, SaveAsWritesTheRowsShown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.txt"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 12'345, 0, kRequest));
    component.record(1, frame(traffic, 45'678, 2, kException, 2));
    component.record(1, frame(traffic, 50'000, 0, kRequest));
    component.record(1, frame(traffic, 60'000, 1, {0x01, 0x03, 0x02, 0x00, 0x0B, 0xF9, 0x83}));
    traffic->readNow();
    // The file carries the date with each row's time of day.
    auto stamps = [&](int count) {
        QStringList dates;
        for (int r = 0; r < count; ++r)
            dates << QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd ")) +
                         traffic->shownRows()->index(r, 0).data().toString();
        return dates;
    };
    traffic->saveButton()->click();
    QStringList dates = stamps(4);
    EXPECT_EQ(readFile(path),
              "Time\tDirection\tOrigin\tBytes\tMeaning\n" + dates[0] +
                  "\tsent\tprogram\t01 03 01 90 00 11 85 D3\tread holding registers 400 x17\n" + dates[1] +
                  "\treceived\tprogram\t01 83 02 C0 F1\texception 2: illegal data address\n" + dates[2] +
                  "\tsent\tprogram\t01 03 01 90 00 11 85 D3\tread holding registers 400 x17\n" + dates[3] +
                  "\treceived\tprogram\t01 03 02 00 0B F9 83\t1 values: 400: 11\n");
    // With errors only, the answer with outcome 1 and its request drop out, so the file holds the
    // request and the exception.
    traffic->setFilter(app::TrafficWindow::ErrorsOnly);
    traffic->saveAs();
    dates = stamps(2);
    EXPECT_EQ(readFile(path),
              "Time\tDirection\tOrigin\tBytes\tMeaning\n" + dates[0] +
                  "\tsent\tprogram\t01 03 01 90 00 11 85 D3\tread holding registers 400 x17\n" + dates[1] +
                  "\treceived\tprogram\t01 83 02 C0 F1\texception 2: illegal data address\n");
    // Neither save adds a status line; the one line present is the link's own.
    EXPECT_EQ(app::statusLineCount(window->Status), 1) << "only the link's own line";
}

// Closing stops the timer and switches the trace off, but keeps the rows.
TEST_F(TrafficTest, ClosingStopsTheReadingAndSwitchesTheTraceOff) {
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 1000, 0, kRequest));
    traffic->readNow();
    traffic->close();
    EXPECT_FALSE(traffic->isVisible());
    EXPECT_FALSE(traffic->readTimer()->isActive());
    EXPECT_FALSE(component.traceEnabled(1));
    EXPECT_TRUE(journalHas("#1 TraceEnabled = False"));
    // With the trace off the component takes no more entries.
    EXPECT_EQ(component.record(1, frame(traffic, 2000, 0, kRequest)), 0) << "nothing is recorded any more";
    EXPECT_EQ(traffic->shownRows()->rowCount(), 1) << "the rows stay";

    // Opened again, it reads on where it stopped.
    openTraffic();
    EXPECT_TRUE(traffic->readTimer()->isActive());
    EXPECT_TRUE(component.traceEnabled(1));
    component.record(1, frame(traffic, 3000, 2, kException, 2));
    traffic->readNow();
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "exception 2: illegal data address"}));
}

// When the program replaces the link object, the window follows the new one; when the link ends,
// the rows stay and no object is kept alive.
TEST_F(TrafficTest, ANewLinkObjectIsFollowedAndAnEndedLinkEmptiesNothing) {
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 1000, 0, kRequest));
    traffic->readNow();

    openLink();  // the program makes object 2 and lets object 1 go
    // Only object 2 is alive, so the window holds no reference that keeps object 1.
    EXPECT_EQ(component.objectsAlive(), 1);
    traffic->readNow();
    EXPECT_TRUE(component.traceEnabled(2));
    // Its whole life is after the window opened: read from its first entry.
    EXPECT_TRUE(journalHas("#2 TraceRead(0L, &Empty)?"));
    component.record(2, frame(traffic, 2000, 0, kRequest));
    component.record(2, frame(traffic, 3000, 3, {}, 1000));
    traffic->readNow();
    EXPECT_EQ(meanings(traffic->shownRows()),
              QStringList({"read holding registers 400 x17", "read holding registers 400 x17",
                           "no answer within 1000 ms"}));

    // An empty Variant in place of the link ends it; the next read keeps the three rows.
    state->ModbusLink = automation::Variant();  // the link ends
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 3);
    traffic->close();
    // After closing no link object is alive, so the window held none.
    EXPECT_EQ(component.objectsAlive(), 0) << "the window holds no link alive";
}

TEST_F(TrafficTest, MissedEntriesShowAsOneRow) {
    // With this script only the last four of ten entries reach the window, at 7000 to 10,000 µs,
    // so 10 − 4 = 6 are counted missed.
    component.scriptTrace(4);
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    for (int i = 1; i <= 10; ++i) component.record(1, frame(traffic, i * 1000, 0, kRequest));
    traffic->readNow();
    const QAbstractItemModel* rows = traffic->shownRows();
    ASSERT_EQ(rows->rowCount(), 5);
    EXPECT_EQ(rest(rows, 0), QStringList({"", "", "", "6 frames missed"}));
    // The missed row takes the time of the first entry read after the gap, the same as row 1.
    EXPECT_TRUE(showsTime(traffic, rows, 0, 7000));
    EXPECT_TRUE(showsTime(traffic, rows, 1, 7000));
    EXPECT_TRUE(showsTime(traffic, rows, 4, 10'000));
    // The row of missed frames shows in every filter.
    traffic->setFilter(app::TrafficWindow::GatewayOnly);
    EXPECT_EQ(meanings(rows), QStringList({"6 frames missed"}));
}

// 12,000 entries in two reads: 2000 over the 10,000 cap, so the first row is entry 2001 at
// 2,001,000 µs and the last is entry 12,000 at 12,000,000 µs.
TEST_F(TrafficTest, RowsAreCappedWithTheOldestGoingFirst) {
    // The window keeps 10,000 rows, stated here and not read from the program.
    constexpr int kCap = 10000;
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    for (int i = 1; i <= 6000; ++i) component.record(1, frame(traffic, i * 1000, 0, kRequest));
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 6000);
    for (int i = 6001; i <= kCap + 2000; ++i) component.record(1, frame(traffic, i * 1000, 0, kRequest));
    traffic->readNow();
    const QAbstractItemModel* rows = traffic->shownRows();
    ASSERT_EQ(rows->rowCount(), kCap);
    EXPECT_TRUE(showsTime(traffic, rows, 0, 2'001'000));
    EXPECT_TRUE(showsTime(traffic, rows, kCap - 1, 12'000'000));
}

TEST_F(TrafficTest, ScrollsWithNewRowsUnlessScrolledUp) {
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    // The window must be shown on screen so the table has a height and its scroll bar a range.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(traffic));
    int t = 0;
    // t runs on across calls, so every frame is later than the one before; processEvents lets the
    // view update its scroll range before checks.
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) component.record(1, frame(traffic, ++t * 1000, 0, kRequest));
        traffic->readNow();
        QApplication::processEvents();
    };
    QScrollBar* bar = traffic->table()->verticalScrollBar();
    add(300);
    // 300 rows must overflow the view, or the scroll checks prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    add(50);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled half up, the operator's place is kept while rows are added.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    add(50);
    EXPECT_EQ(bar->value(), scrolled) << "the operator's place is kept";
    EXPECT_LT(bar->value(), bar->maximum());

    // Back at the bottom, the view follows new rows again.
    bar->setValue(bar->maximum());
    add(50);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A save that fails adds one status line per attempt and keeps the rows; a cancelled dialog adds
// nothing.
TEST_F(TrafficTest, AFileThatCannotBeWrittenGivesOneStatusLine) {
    QTemporaryDir dir;
    // A folder that does not exist: no one, root included, can write there.
    const QString path = dir.filePath(QStringLiteral("missing/file.txt"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    openLink();
    app::TrafficWindow* traffic = openTraffic();
    component.record(1, frame(traffic, 1000, 0, kRequest));
    traffic->readNow();
    const int before = app::statusLineCount(window->Status);

    traffic->saveAs();
    ASSERT_EQ(app::statusLineCount(window->Status), before + 1);
    const QString line = window->Status->document()->lastBlock().text();
    // The line names the path and is followed by the reason.
    EXPECT_TRUE(line.startsWith(QStringLiteral("Could not save ") + path + QStringLiteral(": ")))
        << line.toStdString();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 1) << "the rows stay as they were";
    EXPECT_FALSE(QFile::exists(path));

    // Saving the log fails the same way, with one more line.
    menu()->saveLog();
    EXPECT_EQ(app::statusLineCount(window->Status), before + 2);
    EXPECT_TRUE(window->Status->document()->lastBlock().text().startsWith(QStringLiteral("Could not save ")));

    // Cancelling the dialog writes nothing and says nothing.
    app::setSaveFileChooser([](QWidget*, const QString&) { return QString(); });
    traffic->saveAs();
    menu()->saveLog();
    EXPECT_EQ(app::statusLineCount(window->Status), before + 2);
}

// All three trace methods are rejected, so the window shows no rows and puts the error in its own
// note instead of the status log.
TEST_F(TrafficTest, AComponentWithoutATraceLeavesANoteAndNoRows) {
    component.reject("TraceEnabled");
    component.reject("TraceLast");
    component.reject("TraceRead");
    openLink();
    const int lines = app::statusLineCount(window->Status);
    app::TrafficWindow* traffic = openTraffic();
    traffic->readNow();
    EXPECT_EQ(traffic->shownRows()->rowCount(), 0);
    // The note carries the component's message for the rejected TraceRead call.
    EXPECT_EQ(traffic->note()->text(),
              "The component gives no trace: Method 'TraceRead' not supported by automation object");
    EXPECT_EQ(app::statusLineCount(window->Status), lines) << "the status log is left alone";
}

}  // namespace
}  // namespace apptest
