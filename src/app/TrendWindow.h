#pragma once
// The trend: pH, temperature, conductance and the received volume over the last hour,
// one point each complete polling cycle, with the four limits as lines at their values.
// A failed cycle breaks every line. One window for the program, opened from the status
// log's context menu; closed, it follows nothing and costs nothing.
#include <QMetaObject>
#include <QPen>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "station/RegisterMap.h"
#include "station/Station.h"

class QChart;
class QChartView;
class QDateTimeAxis;
class QImage;
class QLabel;
class QLegendMarker;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace app {

class StationCycles;

// The points kept, back from the newest one; the record holds the rest.
inline constexpr qint64 kTrendSpanMs = 60 * 60 * 1000;
// Points further apart than this (polling stopped, the window closed) are not joined:
// the line breaks as after a failed cycle.
inline constexpr qint64 kTrendBreakMs = 5000;
// The oldest points go in batches, once they are this much older than the span, and the
// time axis grows in steps of this much: the chart's layout of every point (which Qt
// Charts redoes whenever an axis moves) is then redone twice a minute, not every cycle.
inline constexpr qint64 kTrendStepMs = 30 * 1000;

// One curve: a line in pieces, a new piece after each break, each piece a series of the
// chart from a fixed pool of its own, so that a curve costs the same after an hour of
// breaks as after a minute. When every series of the pool holds a piece, the oldest
// piece goes to make room (its points leave before the span is over). The legend shows
// the curve by an empty series of its own, the one entry it ever has. The least and the
// greatest value held are kept as points come and go (monotonic queues), so no cycle
// looks at every point.
class TrendCurve {
  public:
    // Series per curve, pieces at most.
    static constexpr int kPoolSize = 32;
    // Points per piece at most: an unbroken line goes on in the next piece, from the
    // last point of the one before. Qt Charts lays out a piece's every point each time
    // it takes one, so a piece must not grow with the hour (20 pieces hold a healthy hour).
    static constexpr int kPieceLength = 180;

    TrendCurve(QChart* chart, const QString& name, const QPen& pen, QDateTimeAxis* time, QValueAxis* axis);

    // Points come in order of `x`.
    void append(qint64 x, double value);
    // The next point starts a new piece.
    void breakLine() { broken_ = true; }
    // Drops the points before `x`, and the pieces left empty.
    void dropBefore(qint64 x);
    void setVisible(bool visible);
    bool isVisible() const { return visible_; }

    int pointCount() const { return points_; }
    // The pieces holding points, the oldest first.
    const std::vector<QLineSeries*>& pieces() const { return pieces_; }
    // The series of the pool, each a series of the chart.
    const std::vector<QLineSeries*>& pool() const { return pool_; }
    QLineSeries* legendSeries() const { return legend_; }
    QValueAxis* axis() const { return axis_; }
    // The time of the oldest point held; false when none is.
    bool firstX(qint64* x) const;
    // The least and the greatest value held; false when none is.
    bool range(double* low, double* high) const;

  private:
    // The legend shows a series of the pool again when its points change or it is
    // shown: its entry is hidden again, found once.
    void hideMarker(QLineSeries* piece);

  public:
    void hideMarkers();

  private:
    void dropFirstPiece();
    // Forgets the extremes of points before `x`.
    void forgetBefore(qreal x);
    void release(QLineSeries* piece);

    QChart* chart_;
    QDateTimeAxis* time_;
    QValueAxis* axis_;
    QLineSeries* legend_;
    QPen pen_;
    std::vector<QLineSeries*> pool_;
    std::vector<QLegendMarker*> markers_;  // each series' of the pool, kept hidden
    std::vector<QLineSeries*> free_;       // of the pool, holding nothing
    std::vector<QLineSeries*> pieces_;     // of the pool, in use, the oldest first
    std::vector<bool> continues_;          // each piece's first point is the last of the one before
    std::deque<QPointF> lows_, highs_;     // candidates for the least and the greatest value
    int points_ = 0;
    bool broken_ = true;
    bool visible_ = true;
};

class TrendWindow : public QWidget {
    Q_OBJECT
  public:
    // In the order of their legend entries.
    enum Curve {
        Ph,
        PhLowerLimit,
        PhUpperLimit,
        Temperature,
        TemperatureUpperLimit,
        Conductance,
        ConductanceUpperLimit,
        Volume,
        CurveCount
    };

    // Follows `cycles` while open. The curves are named by the captions of `captions`
    // (the main window); `report` adds one line to the status log.
    TrendWindow(StationCycles& cycles, const QWidget& captions, std::function<void(const QString&)> report,
                QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Shows the window and follows the cycles; a window on show is raised.
    void open();
    bool following() const { return static_cast<bool>(completed_); }

    // One complete cycle's point. The chart orders and places points by the steady
    // clock; the wall clock labels them, as it read at the first point.
    void add(const station::CycleStamp& stamp, const station::StationSnapshot& snapshot);
    // A failed cycle: no line joins the points on either side of it.
    void breakLines();
    // Paused, the chart stands still; the points come on resume.
    void setPaused(bool paused);
    int heldPoints() const { return static_cast<int>(held_.size()); }
    void setCurveVisible(Curve curve, bool visible);

    // The chart as the window shows it.
    QImage image() const;
    // Asks for a file and writes the chart into it as PNG; a failure goes to the log.
    void exportPng();
    // What the readout under the chart says for the cursor at time `atMs`: the time of
    // the nearest point and each shown curve's value there.
    QString readoutAt(qint64 atMs) const;

    const TrendCurve& curve(Curve c) const { return *curves_[c]; }
    QChart* chart() const { return chart_; }
    QChartView* chartView() const { return view_; }
    QDateTimeAxis* timeAxis() const { return time_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* readout() const { return readout_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Point {
        qint64 atMs;
        std::array<double, CurveCount> values;
        bool breakBefore;
    };
    void stopFollowing();
    void apply(const Point& point);
    // Fits the axes to what the curves hold; `force` also when their extremes are as before.
    void fitAxes(bool force = false);

    std::function<void(const QString&)> report_;
    StationCycles& cycles_;
    QMetaObject::Connection completed_, failed_, stale_;
    bool paused_ = false;
    bool breakPending_ = true;
    qint64 lastAtMs_ = 0;
    bool anchored_ = false;
    qint64 wallOffsetMs_ = 0;                        // wall clock minus steady clock at the first point
    std::vector<std::pair<double, double>> fitted_;  // each value axis's extremes when last fitted
    std::deque<Point> held_;

    QChart* chart_;
    QChartView* view_;
    QDateTimeAxis* time_;
    std::vector<QValueAxis*> axes_;
    std::array<std::unique_ptr<TrendCurve>, CurveCount> curves_;
    QPushButton* pause_;
    QPushButton* export_;
    QLabel* readout_;
};

}  // namespace app
