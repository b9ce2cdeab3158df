// The trend window on the real window polling krv-sim: a point per complete cycle, a
// break after a failed one, the limit lines after a write through the dialog, the
// readout under the cursor, hiding a curve, pausing, the PNG export, and nothing
// followed while closed.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <map>

#include "../limits/DialogDriver.h"
#include "SimWindowFixture.h"
#include "app/StationCycles.h"
#include "app/StatusLog.h"
#include "app/TrendWindow.h"

namespace apptest {
namespace {

using app::TrendWindow;

constexpr std::array kAllCurves{TrendWindow::Ph,
                                TrendWindow::PhLowerLimit,
                                TrendWindow::PhUpperLimit,
                                TrendWindow::Temperature,
                                TrendWindow::TemperatureUpperLimit,
                                TrendWindow::Conductance,
                                TrendWindow::ConductanceUpperLimit,
                                TrendWindow::Volume};

class TrendTest : public SimWindowTest {
  protected:
    TrendWindow* openTrend() {
        menu()->showTrend();
        return menu()->trendWindow();
    }
    static QPointF lastPoint(const app::TrendCurve& curve) {
        const QLineSeries* piece = curve.pieces().back();
        return piece->at(piece->count() - 1);
    }
    // The view's text of `edit` as a number, scaled as the trend draws it.
    double shown(const char* edit, double scale = 1.0) const {
        return window->findChild<QLineEdit*>(QLatin1String(edit))->text().toDouble() * scale;
    }
};

TEST_F(TrendTest, APointPerCompleteCycleAndABreakAfterAFailedOne) {
    TrendWindow* trend = openTrend();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_FALSE(trend->isModal());
    EXPECT_EQ(trend->windowTitle(), "Trend");
    startPolling();
    ASSERT_TRUE(runCompleteCycles(5));
    const int before = completeCycles();
    failCycles(2);
    const qint64 failedFrom = [&] {
        for (const Tick& t : ticks)
            if (t.lines > 0) return t.endedAtMs;
        return qint64(0);
    }();
    ASSERT_TRUE(runCompleteCycles(4));
    window->Timer1->stop();

    for (TrendWindow::Curve c : kAllCurves) {
        const app::TrendCurve& curve = trend->curve(c);
        EXPECT_EQ(curve.pointCount(), completeCycles()) << "curve " << c;
        ASSERT_EQ(curve.pieces().size(), 2u) << "curve " << c;
        // The points before the failure, then those after it: no line joins the two.
        EXPECT_EQ(curve.pieces()[0]->count(), before) << "curve " << c;
        EXPECT_LT(curve.pieces()[0]->at(before - 1).x(), static_cast<qreal>(failedFrom));
        EXPECT_GT(curve.pieces()[1]->at(0).x(), static_cast<qreal>(failedFrom));
    }
    // The last point of each curve is what the view shows now, in the curve's unit.
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::Ph)).y(), shown("Edit3", 0.1));
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::Temperature)).y(), shown("Edit2", 0.1));
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::Conductance)).y(), shown("Edit4"));
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::Volume)).y(), shown("Edit6"));
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::PhLowerLimit)).y(), shown("Edit12", 0.1));
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::ConductanceUpperLimit)).y(), shown("Edit14"));
    // Each curve is named by its caption in the window, on an axis of its own unit.
    EXPECT_EQ(trend->curve(TrendWindow::Ph).legendSeries()->name(), "Odczyn pH");
    EXPECT_EQ(trend->curve(TrendWindow::TemperatureUpperLimit).legendSeries()->name(), "Górna granica T");
    EXPECT_EQ(trend->curve(TrendWindow::Temperature).axis()->titleText(), "Temperatura °C");
    EXPECT_EQ(trend->curve(TrendWindow::Ph).axis()->labelFormat(), "%.1f");
    EXPECT_EQ(trend->curve(TrendWindow::PhUpperLimit).axis(), trend->curve(TrendWindow::Ph).axis());
    EXPECT_NE(trend->curve(TrendWindow::Conductance).axis(), trend->curve(TrendWindow::Volume).axis());
    // The volume counts up from 0 in this delivery: its axis starts there, not below.
    EXPECT_EQ(trend->curve(TrendWindow::Volume).pieces().front()->at(0).y(), 0.0);
    EXPECT_EQ(trend->curve(TrendWindow::Volume).axis()->min(), 0.0);
    EXPECT_GE(trend->curve(TrendWindow::Volume).axis()->max(),
              lastPoint(trend->curve(TrendWindow::Volume)).y());
}

TEST_F(TrendTest, TheLimitLinesFollowALimitWrittenThroughTheDialog) {
    TrendWindow* trend = openTrend();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));
    const double oldLimit = lastPoint(trend->curve(TrendWindow::TemperatureUpperLimit)).y();
    EXPECT_DOUBLE_EQ(oldLimit, shown("Edit15", 0.1));
    {
        limitstest::TypedAnswers answers({QStringLiteral("412")});
        QTest::mouseClick(window->Edit2, Qt::LeftButton);  // returns when the prompt is closed
    }
    ASSERT_TRUE(waitUntil([&] { return window->Edit15->text() == "412"; }));
    ASSERT_TRUE(runCompleteCycles(2));
    {
        limitstest::TypedAnswers answers({QStringLiteral("95"), QStringLiteral("55")});  // upper, then lower
        QTest::mouseClick(window->Edit3, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return window->Edit13->text() == "95"; }));
    ASSERT_TRUE(runCompleteCycles(2));

    const app::TrendCurve& limit = trend->curve(TrendWindow::TemperatureUpperLimit);
    EXPECT_DOUBLE_EQ(limit.pieces().front()->at(0).y(), oldLimit) << "the line keeps the limit it had";
    EXPECT_DOUBLE_EQ(lastPoint(limit).y(), 41.2);
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::PhLowerLimit)).y(), 5.5);
    EXPECT_DOUBLE_EQ(lastPoint(trend->curve(TrendWindow::PhUpperLimit)).y(), 9.5);
    // The axis holds the new limit.
    const QValueAxis* axis = limit.axis();
    EXPECT_LE(axis->min(), 41.2);
    EXPECT_GE(axis->max(), 41.2);
}

TEST_F(TrendTest, TheReadoutShowsTheValuesUnderTheCursor) {
    TrendWindow* trend = openTrend();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(4));
    window->Timer1->stop();
    QApplication::processEvents();

    // The cursor over the third point of pH.
    const QLineSeries* ph = trend->curve(TrendWindow::Ph).pieces().front();
    const QPointF point = ph->at(2);
    const QPointF inChart =
        trend->chart()->mapToPosition(point, trend->curve(TrendWindow::Ph).legendSeries());
    const QPoint inView = trend->chartView()->mapFromScene(trend->chart()->mapToScene(inChart));
    const QSize size = trend->size();
    QTest::mouseMove(trend->chartView()->viewport(), inView);
    QApplication::processEvents();
    const QString text = trend->readout()->text();
    EXPECT_EQ(trend->size(), size) << "a long readout wraps; the window keeps its size";
    // The cursor stands on a whole pixel: the readout names the point nearest to the
    // time of that pixel, which is this point or, where points lie closer than a pixel
    // apart, one within the pixel's width of time.
    const QPointF atPixel =
        trend->chart()->mapToValue(trend->chart()->mapFromScene(trend->chartView()->mapToScene(inView)),
                                   trend->curve(TrendWindow::Ph).legendSeries());
    const double msPerPixel =
        (trend->timeAxis()->max().toMSecsSinceEpoch() - trend->timeAxis()->min().toMSecsSinceEpoch()) /
        trend->chart()->plotArea().width();
    EXPECT_LE(std::abs(atPixel.x() - point.x()), msPerPixel);
    EXPECT_EQ(text, trend->readoutAt(static_cast<qint64>(atPixel.x())));
    // What it names: the time of a point and every shown curve's value there.
    const int index = [&] {
        int best = 0;
        for (int i = 0; i < ph->count(); ++i)
            if (std::abs(ph->at(i).x() - atPixel.x()) < std::abs(ph->at(best).x() - atPixel.x())) best = i;
        return best;
    }();
    const QString time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ph->at(index).x())).toString("HH:mm:ss");
    EXPECT_TRUE(text.startsWith(time)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Odczyn pH ") + QString::number(ph->at(index).y(), 'f', 1)))
        << text.toStdString();
    const double temperature = trend->curve(TrendWindow::Temperature).pieces().front()->at(index).y();
    EXPECT_TRUE(text.contains(QStringLiteral("Temperatura ") + QString::number(temperature, 'f', 1) + " °C"))
        << text.toStdString();
    EXPECT_EQ(trend->readoutAt(static_cast<qint64>(point.x())).left(8),
              QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x())).toString("HH:mm:ss"))
        << "at the point's own time, the point itself";
}

TEST_F(TrendTest, ALegendClickHidesACurveAndPauseHoldsThePoints) {
    TrendWindow* trend = openTrend();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));

    const app::TrendCurve& temperature = trend->curve(TrendWindow::Temperature);
    const QList<QLegendMarker*> markers = trend->chart()->legend()->markers(temperature.legendSeries());
    ASSERT_EQ(markers.size(), 1);
    emit markers.front()->clicked();
    EXPECT_FALSE(temperature.isVisible());
    for (const QLineSeries* piece : temperature.pieces()) EXPECT_FALSE(piece->isVisible());
    EXPECT_TRUE(markers.front()->isVisible()) << "the entry stays, to bring the curve back";
    EXPECT_FALSE(trend->readoutAt(QDateTime::currentMSecsSinceEpoch()).contains("Temperatura"));
    // Only the curves' own entries are in the legend, however many pieces.
    int shownEntries = 0;
    for (const QLegendMarker* m : trend->chart()->legend()->markers()) shownEntries += m->isVisible();
    EXPECT_EQ(shownEntries, TrendWindow::CurveCount);

    trend->pauseButton()->click();
    const int points = temperature.pointCount();
    ASSERT_TRUE(runCompleteCycles(3));
    EXPECT_EQ(temperature.pointCount(), points) << "paused, the chart stands still";
    EXPECT_GE(trend->heldPoints(), 3);
    trend->pauseButton()->click();
    EXPECT_EQ(trend->heldPoints(), 0);
    EXPECT_EQ(temperature.pointCount(), completeCycles());
    EXPECT_EQ(temperature.pieces().size(), 1u) << "a pause is no gap";

    emit markers.front()->clicked();
    EXPECT_TRUE(temperature.isVisible());
    for (const QLineSeries* piece : temperature.pieces()) EXPECT_TRUE(piece->isVisible());
    // One entry per curve, always: after showing a curve again and after gaps.
    const auto entries = [&] {
        std::map<QString, int> shown;
        for (const QLegendMarker* m : trend->chart()->legend()->markers())
            if (m->isVisible()) ++shown[m->label()];
        return shown;
    };
    std::map<QString, int> once;
    for (TrendWindow::Curve c : kAllCurves) once[trend->curve(c).legendSeries()->name()] = 1;
    EXPECT_EQ(entries(), once);
    failCycles(1);
    failCycles(1);
    EXPECT_GE(temperature.pieces().size(), 3u);
    EXPECT_EQ(entries(), once);
}

// The hook of the cycles fed directly: a curve's cost stays bounded whatever the breaks.
TEST_F(TrendTest, ManyGapsUseABoundedPoolAndTheAxesHoldTheValuesKept) {
    TrendWindow* trend = openTrend();
    app::StationCycles& cycles = *window->stationCycles();
    const int seriesBefore = static_cast<int>(trend->chart()->series().size());
    station::StationSnapshot snapshot;
    const station::ResultArrays results;
    const QDateTime start = QDateTime::currentDateTime();
    for (int k = 0; k < 400; ++k) {
        if (k % 3 == 2) {
            emit cycles.failed();
            continue;
        }
        snapshot.Ph = 60 + (k * 7) % 31;  // tenths: 6.0 to 9.0
        snapshot.Volume = k;
        emit cycles.completed(snapshot, results, {100'000 + k * 1000LL, start.addSecs(k)});
    }
    EXPECT_EQ(static_cast<int>(trend->chart()->series().size()), seriesBefore) << "no series made";
    const app::TrendCurve& ph = trend->curve(TrendWindow::Ph);
    EXPECT_EQ(ph.pieces().size(), static_cast<std::size_t>(app::TrendCurve::kPoolSize));
    // The newest pieces, two points each but the last, of one.
    EXPECT_EQ(ph.pointCount(), 2 * app::TrendCurve::kPoolSize - 1);
    // The least and the greatest value kept are those of the points held, and the axis shows them.
    double low = 1e9, high = -1e9, volumeLow = 1e9;
    for (const QLineSeries* piece : ph.pieces())
        for (int i = 0; i < piece->count(); ++i) {
            low = std::min(low, piece->at(i).y());
            high = std::max(high, piece->at(i).y());
        }
    for (const QLineSeries* piece : trend->curve(TrendWindow::Volume).pieces())
        for (int i = 0; i < piece->count(); ++i) volumeLow = std::min(volumeLow, piece->at(i).y());
    double kept = 0, keptHigh = 0;
    ASSERT_TRUE(ph.range(&kept, &keptHigh));
    EXPECT_DOUBLE_EQ(kept, low);
    EXPECT_DOUBLE_EQ(keptHigh, high);
    EXPECT_LE(ph.axis()->min(), low);
    EXPECT_GE(ph.axis()->max(), high);
    ASSERT_TRUE(trend->curve(TrendWindow::Volume).range(&kept, &keptHigh));
    EXPECT_DOUBLE_EQ(kept, volumeLow) << "the oldest values went with their pieces";
    EXPECT_DOUBLE_EQ(keptHigh, 399.0);
    int shown = 0;
    for (const QLegendMarker* m : trend->chart()->legend()->markers()) shown += m->isVisible();
    EXPECT_EQ(shown, TrendWindow::CurveCount);
}

TEST_F(TrendTest, PointsFollowTheSteadyClockWhenTheWallClockStepsBack) {
    TrendWindow* trend = openTrend();
    app::StationCycles& cycles = *window->stationCycles();
    station::StationSnapshot snapshot;
    const station::ResultArrays results;
    const QDateTime start = QDateTime::currentDateTime();
    // The wall clock is set back an hour after the third cycle; the steady clock goes on.
    for (int k = 0; k < 6; ++k) {
        snapshot.Ph = 70 + k;
        const QDateTime wall = start.addSecs(k < 3 ? k : k - 3600);
        emit cycles.completed(snapshot, results, {500'000 + k * 1000LL, wall});
    }
    const app::TrendCurve& ph = trend->curve(TrendWindow::Ph);
    ASSERT_EQ(ph.pieces().size(), 1u) << "one unbroken line";
    const QLineSeries* line = ph.pieces().front();
    ASSERT_EQ(line->count(), 6);
    for (int i = 1; i < line->count(); ++i) {
        EXPECT_DOUBLE_EQ(line->at(i).x() - line->at(i - 1).x(), 1000.0) << i;
        EXPECT_DOUBLE_EQ(line->at(i).y(), 7.0 + 0.1 * i);
    }
    EXPECT_TRUE(trend->readoutAt(static_cast<qint64>(line->at(4).x())).contains("Odczyn pH 7.4"));
}

TEST_F(TrendTest, PngExportWritesTheChartAtItsSize) {
    TrendWindow* trend = openTrend();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));
    const QString path = QString::fromStdString(dir.file("trend.png"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return path; });
    trend->exportButton()->click();

    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    const qreal ratio = trend->chartView()->devicePixelRatioF();
    EXPECT_EQ(image.size(), trend->chartView()->size() * ratio);
    // A chart, not a blank: the plot holds more than a few colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    EXPECT_EQ(app::statusLineCount(window->Status), 1) << "an export that worked adds no line";

    const QString nowhere = QString::fromStdString(dir.file("gone/trend.png"));
    app::setSaveFileChooser([&](QWidget*, const QString&) { return nowhere; });
    trend->exportButton()->click();
    EXPECT_TRUE(window->Status->document()->lastBlock().text().startsWith(QStringLiteral("Could not save ") +
                                                                          nowhere))
        << window->Status->toPlainText().toStdString();
}

TEST_F(TrendTest, ClosedItFollowsNothingAndReopenedItStartsANewPiece) {
    TrendWindow* trend = openTrend();
    startPolling();
    ASSERT_TRUE(runCompleteCycles(3));
    trend->close();
    EXPECT_FALSE(trend->following());
    const int points = trend->curve(TrendWindow::Ph).pointCount();
    ASSERT_TRUE(runCompleteCycles(3));
    EXPECT_EQ(trend->curve(TrendWindow::Ph).pointCount(), points);

    EXPECT_EQ(openTrend(), trend) << "one trend window";
    EXPECT_TRUE(trend->following());
    ASSERT_TRUE(runCompleteCycles(2));
    EXPECT_EQ(trend->curve(TrendWindow::Ph).pointCount(), points + 2);
    EXPECT_EQ(trend->curve(TrendWindow::Ph).pieces().size(), 2u) << "no line across the time it was closed";
    EXPECT_EQ(window->findChildren<TrendWindow*>().size(), 1);
}

}  // namespace
}  // namespace apptest
