// The explorer window's values: their grid, and the polling that reads them on the worker.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Dialogs.h"
#include "ExplorerCells.h"
#include "ExplorerWindow.h"
#include "ScanDialog.h"

namespace explorer {

using namespace cells;

// A row with a setup problem shows no values; otherwise count is split into values of
// itemsPerValue items, the rest dropped: count 10 at 4 per value gives 2.
int ExplorerWindow::valueCount(const Row& row) const {
    if (!rowProblem(row.setup).isEmpty()) return 0;
    return row.setup.count / itemsPerValue(row.setup);
}

QString ExplorerWindow::addressOf(const Row& row, int index) const {
    return addressText(row.setup.function, row.setup.address + index * itemsPerValue(row.setup),
                       oneBased_->isChecked());
}

// Empty until a good read fills items. A bit row shows its item as a number; a register row
// gathers its value's registers and formats them, so value 2 at 2 per value takes items 4 and 5.
QString ExplorerWindow::valueText(const Row& row, int index) const {
    if (row.items.empty()) return {};
    const int per = itemsPerValue(row.setup);
    if (isBits(row.setup.function)) return QString::number(row.items[static_cast<std::size_t>(index)]);
    std::vector<std::uint16_t> regs;
    for (int i = 0; i < per; ++i)
        regs.push_back(static_cast<std::uint16_t>(row.items[static_cast<std::size_t>(index * per + i)]));
    return formatValue(row.setup.format, row.setup.order, regs.data());
}

QStringList ExplorerWindow::valueTexts(int r) const {
    const Row& row = rows_[static_cast<std::size_t>(r)];
    QStringList texts;
    for (int i = 0; i < valueCount(row); ++i) texts << valueText(row, i);
    return texts;
}

QStringList ExplorerWindow::addressTexts(int r) const {
    const Row& row = rows_[static_cast<std::size_t>(r)];
    QStringList texts;
    for (int i = 0; i < valueCount(row); ++i) texts << addressOf(row, i);
    return texts;
}

// Rebuilds the grid as one line per value, rows in order. setCell reuses existing items and
// rewrites only changed text, and every cell carries its request row and value index for
// writeSelected.
void ExplorerWindow::layoutValues() {
    int lines = 0;
    for (const Row& row : rows_) lines += valueCount(row);
    values_->setRowCount(lines);
    int line = 0;
    for (int r = 0; r < rowCount(); ++r) {
        const Row& row = rows_[static_cast<std::size_t>(r)];
        for (int i = 0; i < valueCount(row); ++i, ++line) {
            setCell(values_, line, VRow, QString::number(r + 1));
            setCell(values_, line, VUnit, QString::number(row.setup.unit));
            setCell(values_, line, VAddress, addressOf(row, i));
            setCell(values_, line, VValue, valueText(row, i));
            for (int c = 0; c < VCount_; ++c) {
                values_->item(line, c)->setData(kRowRole, r);
                values_->item(line, c)->setData(kIndexRole, i);
            }
        }
    }
    // Each request row's last read, error and interval hint are refreshed, since a changed set of
    // rows changes the least interval.
    for (int r = 0; r < rowCount(); ++r) showRowState(r);
}

void ExplorerWindow::showValues(int r) {
    int line = 0;
    for (int i = 0; i < r; ++i) line += valueCount(rows_[static_cast<std::size_t>(i)]);
    const Row& row = rows_[static_cast<std::size_t>(r)];
    for (int i = 0; i < valueCount(row); ++i) setCell(values_, line + i, VValue, valueText(row, i));
    showRowState(r);
}

// ---------------------------------------------------------------------------------
// Polling

int ExplorerWindow::leastIntervalMs() const {
    // A polled row costs its last measured read time, or an estimate from serialReadMicros before
    // its first answer; once-only rows and rows with a problem are left out, and leastPollMs turns
    // the costs into the shortest interval.
    std::vector<std::int64_t> costs;
    for (const Row& row : rows_) {
        if (row.setup.intervalMs == 0 || !rowProblem(row.setup).isEmpty()) continue;
        costs.push_back(row.costMicros > 0 ? row.costMicros
                                           : serialReadMicros(row.setup.function, row.setup.count));
    }
    return leastPollMs(costs);
}

// 0 means read once; otherwise the row's own interval, raised to the least the line allows.
int ExplorerWindow::effectiveIntervalMs(int r) const {
    const RowSpec& setup = rows_[static_cast<std::size_t>(r)].setup;
    if (setup.intervalMs == 0) return 0;
    return std::max(setup.intervalMs, leastIntervalMs());
}

// Needs the link to hold a dispatch object; without one the no-link text is shown and nothing is
// queued.
bool ExplorerWindow::send(Request request) {
    const automation::DispatchPtr object = linkObject();
    if (!object) {
        linkMissing_ = true;
        say(noLinkText());
        return false;
    }
    // Once the link is back, the no-link note is cleared, but only if nothing else has replaced it
    // meanwhile.
    if (linkMissing_) {
        linkMissing_ = false;
        if (note_->text() == noLinkText()) say({});
    }
    request.link = object;
    worker_->submit(std::move(request));
    // The drain timer runs while calls are out; takeAnswers stops it.
    if (!drain_->isActive()) drain_->start();
    return true;
}

QString ExplorerWindow::noLinkText() {
    return tr("No link is open: press \"Start\" or \"TCP Server\" in the main window. Nothing was sent.");
}

bool ExplorerWindow::sendProbe(Request request) {
    request.kind = Request::Kind::Probe;
    return send(std::move(request));
}

// Runs on each timer tick and from readRow. A once-row is read until it has been read once; a
// periodic row when its effective interval has passed since its last send, where lastSentMs 0
// means never sent. Each read is tagged with its row's generation.
void ExplorerWindow::poll() {
    const qint64 now = nowMs();
    const int least = leastIntervalMs();
    for (Row& row : rows_) {
        if (row.inFlight || !rowProblem(row.setup).isEmpty()) continue;
        if (row.setup.intervalMs == 0) {
            if (row.readOnce) continue;
        } else if (row.lastSentMs != 0 && now - row.lastSentMs < std::max(row.setup.intervalMs, least)) {
            continue;
        }
        Request q;
        q.kind = Request::Kind::Read;
        q.tag = row.generation;
        q.unit = row.setup.unit;
        q.function = row.setup.function;
        q.address = row.setup.address;
        q.count = row.setup.count;
        q.timeoutMs = timeoutMs_;
        q.attempts = attempts_;
        // Without a link, no further row is tried this pass and none is marked as sent, so the
        // next tick tries again.
        if (!send(q)) return;
        row.inFlight = true;
        row.readOnce = true;
        row.lastSentMs = now;
    }
}

void ExplorerWindow::takeAnswers() {
    for (const Answer& a : worker_->take()) answered(a);
    // The drain timer stops once the worker has nothing left pending.
    if (worker_->pending() == 0) drain_->stop();
}

void ExplorerWindow::answered(const Answer& a) {
    const Request& q = a.request;
    // Probe answers go to the scan dialog if one exists; otherwise they are dropped.
    if (q.kind == Request::Kind::Probe) {
        if (scanDialog_) scanDialog_->answered(a);
        return;
    }
    if (q.kind != Request::Kind::Read) {
        if (q.tag != writeTag_) return;
        // The address is shown as for function 1 after a coil write and as for function 3 after a
        // register write.
        lastWrite_ =
            a.ok ? tr("Written: unit %1, address %2.")
                       .arg(q.unit)
                       .arg(addressText(
                           q.kind == Request::Kind::WriteCoil || q.kind == Request::Kind::WriteCoils ? 1 : 3,
                           q.address, oneBased_->isChecked()))
                 : tr("Not written: %1").arg(a.error);
        say(lastWrite_);
        // What the unit holds now, in every row that shows it.
        for (int r = 0; r < rowCount(); ++r)
            if (rows_[static_cast<std::size_t>(r)].setup.unit == q.unit) readRow(r);
        return;
    }
    // Matched by generation: addRow and setRow hand out fresh generations, so an answer to an
    // earlier setup matches no row.
    for (int r = 0; r < rowCount(); ++r) {
        Row& row = rows_[static_cast<std::size_t>(r)];
        if (row.generation != q.tag) continue;
        row.inFlight = false;
        ++row.answered;
        // What the read cost the line, a silent unit's time-out included: such a row polls
        // less often, so it never crowds out the station's cycle.
        row.costMicros = a.elapsedMicros;
        if (a.ok) {
            row.items = a.values;
            row.lastGood = QDateTime::currentDateTime();
            row.lastError.clear();
        } else {
            // A failed read keeps the previous values and last good time; only the error changes.
            row.lastError = a.error;
        }
        showValues(r);
        return;
    }
    // An answer of a row that has changed or gone since: dropped.
}

// ---------------------------------------------------------------------------------
// Writes

}  // namespace explorer
