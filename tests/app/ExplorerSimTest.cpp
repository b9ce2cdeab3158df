// The register explorer polling krv-sim beside the station view, through the real
// component over Modbus TCP: the view goes on completing every cycle, each explorer read
// holds what it asked for, and the explorer's frames are in the traffic window under their
// own origin.
#include <QTableView>

#include "ExplorerRowSetup.h"
#include "SimWindowFixture.h"
#include "app/TrafficWindow.h"
#include "explorer/Dialogs.h"
#include "explorer/ExplorerWindow.h"
#include "explorer/ScanDialog.h"

namespace apptest {
namespace {

using explorer::ExplorerWindow;
using explorer::Format;
using explorer::Order;

class ExplorerSimTest : public SimWindowTest {
  protected:
    void TearDown() override {
        explorer::setConfirmer({});
        SimWindowTest::TearDown();
    }
};

TEST_F(ExplorerSimTest, PollsBesideTheStationViewAndEachReadHoldsWhatItAsked) {
    control("freeze on");
    // pi as a float in two orders, in holding registers the station does not derive.
    control("set hr 410 16457");  // 0x4049
    control("set hr 411 4059");   // 0x0FDB
    control("set hr 412 4059");
    control("set hr 413 16457");
    control("set ir 107 4321");
    startPolling();
    ASSERT_TRUE(runCompleteCycles(2));

    menu()->showTraffic();
    app::TrafficWindow* traffic = menu()->trafficWindow();
    menu()->showExplorer();
    ExplorerWindow* w = menu()->explorerWindow();
    w->setCallTimeout(200, 1);
    // Reads of other shapes than the station's, as fast as the bound lets them.
    w->addRow(setup(1, 3, 410, 2, Format::Float32, Order::ABCD, 10));
    w->addRow(setup(1, 3, 412, 2, Format::Float32, Order::CDAB, 10));
    w->addRow(setup(1, 4, 107, 1, Format::Unsigned16, Order::ABCD, 10));
    w->addRow(setup(1, 1, 0, 16, Format::Unsigned16, Order::ABCD, 10));
    const std::size_t before = ticks.size();
    // Every answer a row took is checked as it comes: the float rows and the input
    // register hold what was stored at their own addresses, never another request's.
    int checked = 0;
    std::vector<int> seen(4, 0);
    bool allRight = true;
    QObject::connect(w->pollTimer(), &QTimer::timeout, w, [&] {
        for (int r = 0; r < 3; ++r) {
            if (w->readsAnswered(r) == seen[static_cast<std::size_t>(r)]) continue;
            seen[static_cast<std::size_t>(r)] = w->readsAnswered(r);
            const QStringList expected{r == 2 ? QStringLiteral("4321") : QStringLiteral("3.1415927")};
            if (w->valueTexts(r) != expected || !w->lastError(r).isEmpty()) allRight = false;
            ++checked;
        }
    });
    ASSERT_TRUE(runTicks(15));
    EXPECT_TRUE(allRight) << w->valueTexts(0).join(' ').toStdString() << " | "
                          << w->valueTexts(1).join(' ').toStdString() << " | "
                          << w->lastError(0).toStdString();
    EXPECT_GE(checked, 6);
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(w->lastError(r).isEmpty()) << r << ": " << w->lastError(r).toStdString();
        EXPECT_GE(w->readsAnswered(r), 2) << r;
    }
    EXPECT_EQ(w->valueTexts(3).size(), 16);
    // The view completed every cycle meanwhile.
    for (std::size_t i = before; i < ticks.size(); ++i) EXPECT_EQ(ticks[i].lines, 0) << "tick " << i;

    // The explorer's frames, with the origin of their own, and their meaning.
    traffic->readNow();
    int explorerRows = 0, programRows = 0;
    bool floatRead = false;
    const app::TrafficRows* rows = traffic->allRows();
    for (int i = 0; i < rows->rowCount(); ++i) {
        const app::TrafficRow& r = rows->row(i);
        if (r.origin == QStringLiteral("registers")) {
            ++explorerRows;
            floatRead = floatRead || r.meaning.startsWith(QStringLiteral("read holding registers 410 x2"));
        }
        if (r.origin == QStringLiteral("program")) ++programRows;
    }
    EXPECT_GE(explorerRows, 8);
    EXPECT_GE(programRows, 12);
    EXPECT_TRUE(floatRead);
    traffic->setFilter(app::TrafficWindow::ExplorerOnly);
    EXPECT_EQ(traffic->shownRows()->rowCount(), explorerRows);
}

TEST_F(ExplorerSimTest, AWriteReachesTheStationAfterTheConfirmation) {
    control("freeze on");
    startPolling();
    menu()->showExplorer();
    ExplorerWindow* w = menu()->explorerWindow();
    w->setCallTimeout(300, 1);
    // The pH lower limit, which a master may write.
    w->addRow(setup(1, 3, 404, 1, Format::Unsigned16, Order::ABCD, 0));
    ASSERT_TRUE(waitUntil([&] { return w->readsAnswered(0) >= 1; }));
    QStringList questions;
    explorer::setConfirmer([&](QWidget*, const QString& q) {
        questions << q;
        return true;
    });
    EXPECT_FALSE(w->writeValue(0, 0, QStringLiteral("55")));  // writes are off
    EXPECT_TRUE(questions.isEmpty());
    w->setAllowWrites(true);
    ASSERT_TRUE(w->writeValue(0, 0, QStringLiteral("55")));
    ASSERT_TRUE(waitUntil([&] { return !w->lastWriteOutcome().startsWith(QStringLiteral("Writing")); }));
    EXPECT_TRUE(w->lastWriteOutcome().startsWith(QStringLiteral("Written")))
        << w->lastWriteOutcome().toStdString();
    ASSERT_TRUE(waitUntil([&] { return w->readsAnswered(0) >= 2; }));
    EXPECT_EQ(w->valueTexts(0), QStringList{QStringLiteral("55")});
    // The station's own view reads the same limit at its next cycle.
    ASSERT_TRUE(runCompleteCycles(2));
    EXPECT_EQ(state->snapshot.PhLowerLimit, 55);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("unit 1, address 404"))) << questions[0].toStdString();
    // One the station refuses is not written, in the component's words.
    w->addRow(setup(1, 3, 410, 1, Format::Unsigned16, Order::ABCD, 0));
    ASSERT_TRUE(waitUntil([&] { return w->readsAnswered(1) >= 1; }));
    ASSERT_TRUE(w->writeValue(1, 0, QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return !w->lastWriteOutcome().startsWith(QStringLiteral("Writing")); }));
    EXPECT_EQ(w->lastWriteOutcome(), QStringLiteral("Not written: Illegal data address"));
}

TEST_F(ExplorerSimTest, AScanFindsTheStationWhilePollingGoesOn) {
    startPolling();
    menu()->showExplorer();
    explorer::ScanDialog* scan = menu()->explorerWindow()->scanDialog();
    scan->setRange(1, 4);
    scan->setProbe(3, 400, 100);
    const std::size_t before = ticks.size();
    scan->start();
    ASSERT_TRUE(waitUntil([&] { return !scan->running(); }, 5000));
    EXPECT_TRUE(scan->finished()) << scan->note()->text().toStdString();
    ASSERT_FALSE(scan->found().empty());
    EXPECT_EQ(scan->found().front().unit, 1);
    EXPECT_EQ(scan->found().front().presence, 1);
    EXPECT_GT(scan->found().front().answerMicros, 0);
    EXPECT_GT(ticks.size(), before);
}

}  // namespace
}  // namespace apptest
