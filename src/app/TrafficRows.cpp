// The traffic window's rows: a table model of the frames, the newest kept.
#include <QFontDatabase>

#include "TrafficWindow.h"

namespace app {

// Erases from the front; with 10003 rows and a cap of 10000, the oldest 3 go. A deque at or under
// the cap is left as it is.
void keepNewest(std::deque<TrafficRow>& rows, std::size_t cap) {
    if (rows.size() > cap) rows.erase(rows.begin(), rows.begin() + static_cast<long>(rows.size() - cap));
}

// A flat table: a valid parent has no child rows.
int TrafficRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficRows::data(const QModelIndex& index, int role) const {
    // An index past the last row yields an empty value instead of reading outside the deque.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TrafficRow& r = row(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Time:
                return traffic::FrameMeaning::timeOfDay(r.at);
            case Direction:
                return r.direction;
            case Origin:
                return r.origin;
            case Bytes:
                return r.bytes;
            case Meaning:
                return r.meaning;
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole && !r.detail.isEmpty()) return r.detail;
    // Byte columns use the fixed-width font so the hex digits line up from row to row.
    if (role == Qt::FontRole && index.column() == Bytes)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role == Qt::TextAlignmentRole && index.column() == Time)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TrafficRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Time:
            return TrafficWindow::tr("Time");
        case Direction:
            return TrafficWindow::tr("Direction");
        case Origin:
            return TrafficWindow::tr("Origin");
        case Bytes:
            return TrafficWindow::tr("Bytes");
        case Meaning:
            return TrafficWindow::tr("Meaning");
        default:
            return {};
    }
}

void TrafficRows::append(std::deque<TrafficRow> rows) {
    constexpr auto cap = static_cast<std::size_t>(kTrafficMaxRows);
    // The batch is trimmed first, so a batch alone larger than the cap keeps only its newest rows.
    keepNewest(rows, cap);
    if (rows.empty()) return;
    const std::size_t total = rows_.size() + rows.size();
    // Example: 9990 rows held and 20 arriving give total 10010 and excess 10, so rows 0 to 9 are
    // removed and the 20 are inserted at 9980; views see a removal, then an insertion.
    if (total > cap) {
        const auto excess = static_cast<int>(total - cap);
        beginRemoveRows({}, 0, excess - 1);
        rows_.erase(rows_.begin(), rows_.begin() + excess);
        endRemoveRows();
    }
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (TrafficRow& r : rows) rows_.push_back(std::move(r));
    endInsertRows();
}

bool TrafficRows::markFailedRequest(std::int64_t sequence) {
    // Rows are in the order of their sequence numbers; a failure follows its request closely.
    for (std::size_t i = rows_.size(); i-- > 0;) {
        if (rows_[i].sequence == sequence) {
            rows_[i].failedRequest = true;
            const int r = static_cast<int>(i);
            emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
            return true;
        }
        if (rows_[i].sequence != 0 && rows_[i].sequence < sequence) break;
    }
    return false;
}

void TrafficRows::clear() {
    // A model reset tells views to drop every row at once rather than row by row.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

}  // namespace app
