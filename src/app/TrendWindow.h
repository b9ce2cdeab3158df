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

class QChart;
class QChartView;
class QDateTimeAxis;
class QImage;
class QLabel;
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

// One curve: a line in pieces, a new piece after each break, each piece a series of the
// chart. The legend shows the curve by an empty series of its own, which stays while
// pieces come and go.
class TrendCurve {
  public:
    TrendCurve(QChart* chart, const QString& name, const QPen& pen, QDateTimeAxis* time, QValueAxis* axis);

    void append(qint64 atMs, double value);
    // The next point starts a new piece.
    void breakLine() { broken_ = true; }
    // Drops the points before `atMs`, and the pieces left empty.
    void dropBefore(qint64 atMs);
    void setVisible(bool visible);
    bool isVisible() const { return visible_; }

    int pointCount() const;
    const std::vector<QLineSeries*>& pieces() const { return pieces_; }
    QLineSeries* legendSeries() const { return legend_; }
    QValueAxis* axis() const { return axis_; }

  private:
    QChart* chart_;
    QDateTimeAxis* time_;
    QValueAxis* axis_;
    QLineSeries* legend_;
    QPen pen_;
    std::vector<QLineSeries*> pieces_;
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

    // One complete cycle's point, at `atMs` after the epoch.
    void add(qint64 atMs, const station::StationSnapshot& snapshot);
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
    void fitAxes();

    std::function<void(const QString&)> report_;
    StationCycles& cycles_;
    QMetaObject::Connection completed_, failed_, stale_;
    bool paused_ = false;
    bool breakPending_ = true;
    qint64 lastAtMs_ = 0;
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
