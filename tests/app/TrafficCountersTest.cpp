// The traffic window on the real window polling krv-sim through the real component: the
// counters pane against the component's counters and the simulator's faults, the time
// of the last complete cycle, and each frame's time of day against its cycle's time (the
// time of the record's row).
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "SimWindowFixture.h"
#include "app/StationCycles.h"
#include "app/TrafficWindow.h"
#include "traffic/LineCounters.h"

namespace apptest {
namespace {

class TrafficCounters : public SimWindowTest {
  protected:
    app::TrafficWindow* openTraffic() {
        menu()->showTraffic();
        return menu()->trafficWindow();
    }
    QStringList countersRow(app::TrafficWindow* traffic, int r) {
        QStringList cells;
        for (int c = 0; c < traffic->countersTable()->columnCount(); ++c) {
            const QTableWidgetItem* item = traffic->countersTable()->item(r, c);
            cells << (item ? item->text() : QString());
        }
        return cells;
    }
};

TEST_F(TrafficCounters, PaneShowsTheComponentsCountersOfAFaultyRunAndResets) {
    std::vector<QDateTime> stamps;
    QObject::connect(window->stationCycles(), &app::StationCycles::completed, window.get(),
                     [&](const station::StationSnapshot&, const station::ResultArrays&,
                         const station::CycleStamp& stamp) { stamps.push_back(stamp.at); });
    app::TrafficWindow* traffic = openTraffic();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));
    failCycles(2);
    ASSERT_TRUE(runCompleteCycles(2));
    window->Timer1->stop();
    traffic->readNow();

    const traffic::LineCounters& counters = traffic->counters();
    ASSERT_EQ(counters.rows.size(), 2u) << "the program and the sum";
    const traffic::CounterRow& program = counters.rows[0];
    EXPECT_EQ(program.origin, 0);
    EXPECT_GT(program.answers, 0);
    EXPECT_GE(program.exceptions[4], 2) << "exception 4 in each failed cycle";
    EXPECT_EQ(program.exceptionCount(), program.exceptions[4]);
    EXPECT_EQ(program.requests, program.answers + program.exceptionCount()) << "each request answered";
    EXPECT_EQ(program.timed, program.requests);

    // The pane: a row for the program and one for the sum, as the component counts.
    ASSERT_EQ(traffic->countersTable()->rowCount(), 2);
    const QStringList shown = countersRow(traffic, 0);
    EXPECT_EQ(shown.mid(0, 6), QStringList({"program", QString::number(program.requests),
                                            QString::number(program.answers), "0", "0", "0"}));
    EXPECT_EQ(shown[6], QStringLiteral("%1 (4: %1)").arg(program.exceptions[4]));
    EXPECT_EQ(shown[10], traffic::CounterTexts::answerTimes(program));
    EXPECT_EQ(countersRow(traffic, 1)[0], "all");
    // The last complete cycle, and how long ago.
    ASSERT_FALSE(stamps.empty());
    EXPECT_TRUE(traffic->countersNote()->text().contains(
        QStringLiteral("last complete polling cycle %1, ")
            .arg(stamps.back().toString(QStringLiteral("HH:mm:ss")))))
        << traffic->countersNote()->text().toStdString();

    // Each complete cycle's frames (those after the tick before it) lie within one polling
    // interval before its time, the time of its record row; 2 ms for the clocks read apart.
    const app::TrafficRows* rows = traffic->allRows();
    ASSERT_GT(rows->rowCount(), 0);
    // A cycle may have completed before the ticks were counted (the one "TCP Server" starts).
    ASSERT_GE(stamps.size(), static_cast<std::size_t>(completeCycles()));
    std::size_t cycle = stamps.size() - static_cast<std::size_t>(completeCycles());
    for (std::size_t t = 0; t < ticks.size() && cycle < stamps.size(); ++t) {
        if (ticks[t].lines != 0) continue;
        const QDateTime stamp = stamps[cycle++];
        if (t == 0) continue;
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(ticks[t - 1].endedAtMs);
        int frames = 0;
        for (int r = 0; r < rows->rowCount(); ++r) {
            const QDateTime at = rows->row(r).at;
            if (at <= after.addMSecs(1) || at > stamp.addMSecs(2)) continue;
            ++frames;
            EXPECT_GE(at.msecsTo(stamp), -2) << "cycle " << cycle;
            EXPECT_LE(at.msecsTo(stamp), kTickMs + 2)
                << "cycle " << cycle << ": " << rows->row(r).meaning.toStdString();
        }
        EXPECT_GT(frames, 0) << "cycle " << cycle;
    }
    EXPECT_GE(cycle, 4u);

    // "Reset": the counters start again.
    traffic->resetButton()->click();
    traffic->readCounters();
    ASSERT_EQ(traffic->counters().rows.size(), 1u);
    EXPECT_EQ(traffic->counters().rows[0].requests, 0);
    EXPECT_EQ(countersRow(traffic, 0).mid(0, 2), QStringList({"all", "0"}));
}

}  // namespace
}  // namespace apptest
