#include "TrendWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <limits>

#include "SaveText.h"
#include "Shell.h"
#include "StationCycles.h"
#include "station/Shown.h"

namespace app {

namespace {

using station::StationSnapshot;

enum Axis { PhAxis, TemperatureAxis, ConductanceAxis, VolumeAxis, AxisCount };

struct AxisKind {
    std::int32_t StationSnapshot::*captionField;  // the axis is titled by this value's caption
    const char* unit;                             // after the caption, or nothing
    Qt::Alignment side;
    int decimals;
    double leastSpan;  // a steady value still gets an axis this tall
    QRgb colour;
};

// In the order of Axis.
const std::array<AxisKind, AxisCount> kAxes{{
    {&StationSnapshot::Ph, nullptr, Qt::AlignLeft, 1, 1.0, 0x1f5fa8},
    {&StationSnapshot::Temperature, "°C", Qt::AlignLeft, 1, 2.0, 0xc0282d},
    {&StationSnapshot::Conductance, nullptr, Qt::AlignRight, 0, 10.0, 0x238b2e},
    {&StationSnapshot::Volume, nullptr, Qt::AlignRight, 0, 10.0, 0x505050},
}};

struct CurveKind {
    std::int32_t StationSnapshot::*field;
    double scale;  // from the field's value to the axis's unit
    Axis axis;
    bool limit;  // drawn dashed, as a limit
};

// In the order of TrendWindow::Curve. pH and temperature are held in tenths; the
// conductance and the volume are drawn as the view shows them.
const std::array<CurveKind, TrendWindow::CurveCount> kCurves{{
    {&StationSnapshot::Ph, 0.1, PhAxis, false},
    {&StationSnapshot::PhLowerLimit, 0.1, PhAxis, true},
    {&StationSnapshot::PhUpperLimit, 0.1, PhAxis, true},
    {&StationSnapshot::Temperature, 0.1, TemperatureAxis, false},
    {&StationSnapshot::TemperatureUpperLimit, 0.1, TemperatureAxis, true},
    {&StationSnapshot::Conductance, 1.0, ConductanceAxis, false},
    {&StationSnapshot::ConductanceUpperLimit, 1.0, ConductanceAxis, true},
    {&StationSnapshot::Volume, 1.0, VolumeAxis, false},
}};

QString withUnit(const QString& text, const char* unit) {
    return unit ? text + QLatin1Char(' ') + QString::fromUtf8(unit) : text;
}

QPen penOf(const CurveKind& kind) {
    QPen pen{QColor(kAxes[kind.axis].colour)};
    pen.setWidth(kind.limit ? 1 : 2);
    if (kind.limit) pen.setStyle(Qt::DashLine);
    return pen;
}

}  // namespace

// ---------------------------------------------------------------------------------

TrendWindow::TrendWindow(StationCycles& cycles, const QWidget& captions,
                         std::function<void(const QString&)> report, QWidget* parent)
    : QWidget(parent, Qt::Window), report_(std::move(report)), cycles_(cycles) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(tr("Trend"));

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    time_ = new QDateTimeAxis;
    time_->setFormat(QStringLiteral("HH:mm:ss"));
    time_->setTickCount(7);
    chart_->addAxis(time_, Qt::AlignBottom);
    for (const AxisKind& kind : kAxes) {
        auto* axis = new QValueAxis;
        axis->setTitleText(withUnit(station::captionOf(captions, kind.captionField), kind.unit));
        axis->setLabelFormat(QStringLiteral("%.") + QString::number(kind.decimals) + QStringLiteral("f"));
        const QColor colour(kind.colour);
        axis->setLinePenColor(colour);
        axis->setLabelsColor(colour);
        axis->setTitleBrush(colour);
        axis->setRange(0, kind.leastSpan);
        chart_->addAxis(axis, kind.side);
        axes_.push_back(axis);
    }
    for (int c = 0; c < CurveCount; ++c) {
        const CurveKind& kind = kCurves[static_cast<std::size_t>(c)];
        curves_[c] = std::make_unique<TrendCurve>(chart_, station::captionOf(captions, kind.field),
                                                  penOf(kind), time_, axes_[kind.axis]);
        for (QLegendMarker* marker : chart_->legend()->markers(curves_[c]->legendSeries())) {
            route(marker, &QLegendMarker::clicked,
                  [this, c] { setCurveVisible(static_cast<Curve>(c), !curves_[c]->isVisible()); });
        }
    }
    fitted_.assign(axes_.size(), {0.0, -1.0});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    time_->setRange(QDateTime::fromMSecsSinceEpoch(now), QDateTime::fromMSecsSinceEpoch(now + 60'000));

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("TrendChart"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->viewport()->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);

    pause_ = new QPushButton(tr("Pause"), this);
    pause_->setObjectName(QStringLiteral("TrendPause"));
    pause_->setCheckable(true);
    export_ = new QPushButton(tr("Export PNG…"), this);
    export_->setObjectName(QStringLiteral("TrendExport"));
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("TrendReadout"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The readout of eight values wraps within the window instead of widening it.
    readout_->setWordWrap(true);
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* controls = new QHBoxLayout;
    controls->addWidget(pause_);
    controls->addWidget(export_);
    controls->addWidget(readout_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(view_, 1);
    resize(1000, 560);

    route(pause_, &QPushButton::toggled, [this] { setPaused(pause_->isChecked()); });
    route(export_, &QPushButton::clicked, [this] { exportPng(); });
}

TrendWindow::~TrendWindow() {
    stopFollowing();
}

void TrendWindow::open() {
    if (!following()) {
        completed_ = connect(
            &cycles_, &StationCycles::completed, this,
            [this](const station::StationSnapshot& snapshot, const station::ResultArrays&,
                   const station::CycleStamp& stamp) { guarded(this, [&] { add(stamp, snapshot); }); });
        failed_ = connect(&cycles_, &StationCycles::failed, this,
                          [this] { guarded(this, [this] { breakLines(); }); });
        stale_ = connect(&cycles_, &StationCycles::stale, this,
                         [this] { guarded(this, [this] { breakLines(); }); });
    }
    show();
    raise();
    activateWindow();
    // Shown, the legend shows every series' entry: only the curves' own stay.
    for (const auto& curve : curves_) curve->hideMarkers();
}

void TrendWindow::stopFollowing() {
    disconnect(completed_);
    disconnect(failed_);
    disconnect(stale_);
    completed_ = {};
    failed_ = {};
    stale_ = {};
    // What happened meanwhile is not known: no line is drawn across it.
    breakPending_ = true;
}

void TrendWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window only hides: its points stay for the next "Trend…".
    stopFollowing();
    event->accept();
}

void TrendWindow::add(const station::CycleStamp& stamp, const station::StationSnapshot& snapshot) {
    if (!anchored_) {
        anchored_ = true;
        wallOffsetMs_ = stamp.at.toMSecsSinceEpoch() - stamp.steadyMs;
    }
    const qint64 atMs = stamp.steadyMs + wallOffsetMs_;
    Point point{atMs, {}, breakPending_ || atMs - lastAtMs_ > kTrendBreakMs};
    for (std::size_t c = 0; c < kCurves.size(); ++c)
        point.values[c] = snapshot.*kCurves[c].field * kCurves[c].scale;
    breakPending_ = false;
    lastAtMs_ = atMs;
    if (paused_) {
        held_.push_back(point);
        // What the span would drop on resume is not held meanwhile.
        while (held_.front().atMs < atMs - kTrendSpanMs) {
            const bool broken = held_.front().breakBefore;
            held_.pop_front();
            held_.front().breakBefore = held_.front().breakBefore || broken;
        }
        return;
    }
    apply(point);
    fitAxes();
}

void TrendWindow::breakLines() {
    breakPending_ = true;
}

void TrendWindow::apply(const Point& point) {
    qint64 first = point.atMs;
    curves_[Ph]->firstX(&first);
    // The oldest points go a step's worth at a time.
    const bool trim = point.atMs - first > kTrendSpanMs + kTrendStepMs;
    for (std::size_t c = 0; c < curves_.size(); ++c) {
        TrendCurve& curve = *curves_[c];
        if (point.breakBefore) curve.breakLine();
        curve.append(point.atMs, point.values[c]);
        if (trim) curve.dropBefore(point.atMs - kTrendSpanMs);
    }
}

void TrendWindow::setPaused(bool paused) {
    if (pause_->isChecked() != paused) pause_->setChecked(paused);
    paused_ = paused;
    if (paused_) return;
    for (const Point& point : held_) apply(point);
    held_.clear();
    fitAxes();
}

void TrendWindow::setCurveVisible(Curve c, bool visible) {
    curves_[c]->setVisible(visible);
    fitAxes(true);
}

void TrendWindow::fitAxes(bool force) {
    qint64 first = 0;
    if (!curves_[Ph]->firstX(&first)) return;
    // The time axis from the oldest point to the newest, each end on a step: it moves
    // only when the points pass its end or a step's worth of the oldest have gone.
    qint64 start = time_->min().toMSecsSinceEpoch();
    if (force || first < start || first - start >= kTrendStepMs) start = first;
    const qint64 end =
        start + std::max<qint64>(60'000, (lastAtMs_ - start) / kTrendStepMs * kTrendStepMs + kTrendStepMs);
    if (force || time_->min().toMSecsSinceEpoch() != start || time_->max().toMSecsSinceEpoch() != end)
        time_->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));

    for (std::size_t a = 0; a < axes_.size(); ++a) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (std::size_t c = 0; c < curves_.size(); ++c) {
            double l = 0, h = 0;
            if (kCurves[c].axis != static_cast<Axis>(a) || !curves_[c]->isVisible() ||
                !curves_[c]->range(&l, &h))
                continue;
            low = std::min(low, l);
            high = std::max(high, h);
        }
        if (low > high) continue;
        const double span = std::max(high - low, kAxes[a].leastSpan);
        // Fitted again only when a value leaves the axis, or the values have shrunk to
        // less than half of it: the chart lays out every point of the axis anew.
        const double shown = axes_[a]->max() - axes_[a]->min();
        const bool fits = low >= axes_[a]->min() && high <= axes_[a]->max() && span * 1.1 * 2 >= shown;
        if (!force && (fitted_[a] == std::make_pair(low, high) || fits)) continue;
        fitted_[a] = {low, high};
        const double middle = (low + high) / 2;
        double bottom = middle - span * 0.55;
        double top = middle + span * 0.55;
        // Values none of which is below zero (a volume, a conductance) get no negative
        // part of the axis.
        if (low >= 0 && bottom < 0) {
            top -= bottom;
            bottom = 0;
        }
        axes_[a]->setRange(bottom, top);
        axes_[a]->applyNiceNumbers();
    }
}

QImage TrendWindow::image() const {
    // The time axis tells the time of day alone: the picture carries the date and the time it
    // was taken, as the chart's title while it is taken, and in the PNG's "Creation Time".
    const QDateTime now = QDateTime::currentDateTime();
    const QString title = chart_->title();
    chart_->setTitle(tr("Trend, %1").arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    if (QGraphicsLayout* layout = chart_->layout()) layout->activate();
    QImage picture = view_->grab().toImage();
    chart_->setTitle(title);
    if (QGraphicsLayout* layout = chart_->layout()) layout->activate();
    picture.setText(QStringLiteral("Creation Time"), now.toString(Qt::ISODate));
    return picture;
}

void TrendWindow::exportPng() {
    SaveText::saveImage(this, tr("Export the trend as PNG"), image(), report_);
}

QString TrendWindow::readoutAt(qint64 atMs) const {
    // Every curve has a point at the same times, in the same pieces: the nearest time of
    // the first curve is everyone's.
    const auto& pieces = curves_[Ph]->pieces();
    std::size_t bestPiece = 0;
    int bestIndex = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const QLineSeries* piece = pieces[p];
        // The first point at or after atMs, and the one before it.
        int lo = 0, hi = piece->count();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (piece->at(mid).x() < static_cast<qreal>(atMs))
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int i : {lo - 1, lo}) {
            if (i < 0 || i >= piece->count()) continue;
            const qint64 distance = std::abs(static_cast<qint64>(piece->at(i).x()) - atMs);
            if (distance < bestDistance) {
                bestDistance = distance;
                bestPiece = p;
                bestIndex = i;
            }
        }
    }
    if (bestIndex < 0) return {};
    const qint64 at = static_cast<qint64>(pieces[bestPiece]->at(bestIndex).x());
    QStringList parts{QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("HH:mm:ss"))};
    for (std::size_t c = 0; c < curves_.size(); ++c) {
        if (!curves_[c]->isVisible()) continue;
        const CurveKind& kind = kCurves[c];
        const AxisKind& axis = kAxes[kind.axis];
        const double value = curves_[c]->pieces()[bestPiece]->at(bestIndex).y();
        parts << withUnit(curves_[c]->legendSeries()->name() + QLatin1Char(' ') +
                              QString::number(value, 'f', axis.decimals),
                          axis.unit);
    }
    return parts.join(QStringLiteral("   "));
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const QPointF scene = view_->mapToScene(move->position().toPoint());
        const QPointF inChart = chart_->mapFromScene(scene);
        if (chart_->plotArea().contains(inChart)) {
            const QPointF value = chart_->mapToValue(inChart, curves_[Ph]->legendSeries());
            readout_->setText(readoutAt(static_cast<qint64>(value.x())));
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace app
