// A curve of the trend: its points in pieces from a pool, so that neither drawing nor
// memory grows with the hours of a visit.
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <limits>

#include "TrendWindow.h"

namespace app {

// Adds to the chart one empty legend series and kPoolSize pieces, all sharing one name, pen and
// pair of axes. Each piece's legend marker is looked up once here, so it can be hidden later
// without searching the legend.
TrendCurve::TrendCurve(QChart* chart, const QString& name, const QPen& pen, QDateTimeAxis* time,
                       QValueAxis* axis)
    : chart_(chart), time_(time), axis_(axis), legend_(new QLineSeries), pen_(pen) {
    legend_->setName(name);
    legend_->setPen(pen_);
    chart_->addSeries(legend_);
    legend_->attachAxis(time_);
    legend_->attachAxis(axis_);
    for (int k = 0; k < kPoolSize; ++k) {
        auto* piece = new QLineSeries;
        piece->setName(name);
        piece->setPen(pen_);
        chart_->addSeries(piece);
        piece->attachAxis(time_);
        piece->attachAxis(axis_);
        pool_.push_back(piece);
        const QList<QLegendMarker*> own = chart_->legend()->markers(piece);
        markers_.push_back(own.isEmpty() ? nullptr : own.front());
    }
    hideMarkers();
    // Filled in reverse so that free_.back(), which append takes first, is pool_.front().
    free_.assign(pool_.rbegin(), pool_.rend());
}

void TrendCurve::hideMarker(QLineSeries* piece) {
    // `piece` must belong to pool_, because its index there is also its index in markers_.
    const auto at = std::find(pool_.begin(), pool_.end(), piece) - pool_.begin();
    if (QLegendMarker* marker = markers_[static_cast<std::size_t>(at)]; marker && marker->isVisible())
        marker->setVisible(false);
}

void TrendCurve::hideMarkers() {
    for (QLegendMarker* marker : markers_)
        if (marker && marker->isVisible()) marker->setVisible(false);
}

void TrendCurve::append(qint64 x, double value) {
    const bool full = !pieces_.empty() && pieces_.back()->count() >= kPieceLength;
    // A new piece starts after a break, on the first point, or when the last piece already holds
    // kPieceLength points.
    if (broken_ || pieces_.empty() || full) {
        // The pool is spent: the oldest piece makes room.
        if (free_.empty()) {
            dropFirstPiece();
            // After the oldest piece goes, extremes older than the new oldest point are forgotten.
            // With no piece left, x itself is used.
            qint64 first = x;
            firstX(&first);
            forgetBefore(static_cast<qreal>(first));
        }
        const bool continues = !broken_ && !pieces_.empty();
        QLineSeries* piece = free_.back();
        free_.pop_back();
        // An unbroken line repeats the previous piece's last point so the pieces join. That copy
        // is not counted in points_, because only the line below increments it.
        if (continues) piece->append(pieces_.back()->at(pieces_.back()->count() - 1));
        pieces_.push_back(piece);
        continues_.push_back(continues);
        broken_ = false;
    }
    const QPointF point(static_cast<qreal>(x), value);
    pieces_.back()->append(point);
    if (pieces_.back()->count() == 1) hideMarker(pieces_.back());
    ++points_;
    while (!lows_.empty() && lows_.back().y() >= value) lows_.pop_back();
    lows_.push_back(point);
    while (!highs_.empty() && highs_.back().y() <= value) highs_.pop_back();
    highs_.push_back(point);
}

void TrendCurve::release(QLineSeries* piece) {
    points_ -= piece->count();
    piece->clear();
    hideMarker(piece);
    free_.push_back(piece);
}

void TrendCurve::dropBefore(qint64 x) {
    const qreal before = static_cast<qreal>(x);
    while (!pieces_.empty()) {
        QLineSeries* first = pieces_.front();
        int n = 0;
        while (n < first->count() && first->at(n).x() < before) ++n;
        // The first piece still holds a point at or after x, so only its older points go and
        // nothing later is looked at.
        if (n < first->count()) {
            if (n > 0) {
                first->removePoints(0, n);
                points_ -= n;
            }
            break;
        }
        dropFirstPiece();
    }
    forgetBefore(before);
}

void TrendCurve::dropFirstPiece() {
    release(pieces_.front());
    pieces_.erase(pieces_.begin());
    continues_.erase(continues_.begin());
    // The next piece's first point was counted with the one gone: now it is its own.
    if (!continues_.empty() && continues_.front()) {
        continues_.front() = false;
        ++points_;
    }
}

void TrendCurve::forgetBefore(qreal x) {
    while (!lows_.empty() && lows_.front().x() < x) lows_.pop_front();
    while (!highs_.empty() && highs_.front().x() < x) highs_.pop_front();
    // With no piece left, every extreme goes, even those at or after x.
    if (pieces_.empty()) {
        lows_.clear();
        highs_.clear();
    }
}

bool TrendCurve::firstX(qint64* x) const {
    if (pieces_.empty()) return false;
    *x = static_cast<qint64>(pieces_.front()->at(0).x());
    return true;
}

bool TrendCurve::range(double* low, double* high) const {
    // lows_ and highs_ are filled and emptied together, so checking one is enough.
    if (lows_.empty()) return false;
    *low = lows_.front().y();
    *high = highs_.front().y();
    return true;
}

void TrendCurve::setVisible(bool visible) {
    visible_ = visible;
    // Every series of the pool is set, including free ones, so a piece taken later already
    // matches.
    for (QLineSeries* piece : pool_) piece->setVisible(visible);
    hideMarkers();
    // The legend keeps the entry, paler, to bring the curve back.
    QPen pen = pen_;
    QColor colour = pen.color();
    colour.setAlphaF(visible ? 1.0 : 0.25);
    pen.setColor(colour);
    legend_->setPen(pen);
    for (QLegendMarker* marker : chart_->legend()->markers(legend_))
        marker->setLabelBrush(visible ? QBrush(Qt::black) : QBrush(Qt::gray));
}

}  // namespace app
