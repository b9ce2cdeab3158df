#pragma once
// What the explorer window's parts share of its tables: the value grid's columns, the
// roles its cells carry, and cells written only when their text changes.
#include <QDateTime>
#include <QTableWidget>

namespace explorer::cells {

// The value grid's columns.
enum ValueColumn { VRow, VUnit, VAddress, VValue, VCount_ };
// A value cell's row of the request table and index within it.
inline constexpr int kRowRole = Qt::UserRole;
inline constexpr int kIndexRole = Qt::UserRole + 1;

inline qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

inline QTableWidgetItem* fixedItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

inline void setCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        table->setItem(row, column, fixedItem(text));
    } else if (item->text() != text) {
        item->setText(text);
    }
}

}  // namespace explorer::cells
