// The explorer window's actions: writes behind "Allow writes" and a confirmation, the rows' file, the CSV
// export and the scanner.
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

void ExplorerWindow::setOneBased(bool oneBased) {
    oneBased_->setChecked(oneBased);
}

void ExplorerWindow::setAllowWrites(bool allow) {
    allowWrites_->setChecked(allow);
}

bool ExplorerWindow::writesAllowed() const {
    return allowWrites_->isChecked();
}

// Bit rows are named by their function alone; a format of one register needs no word order, while
// a wider one adds its order's name after the format's.
QString ExplorerWindow::describeRow(const RowSpec& setup) const {
    if (isBits(setup.function)) return functionName(setup.function);
    if (registersOf(setup.format) == 1) return formatName(setup.format);
    return QStringLiteral("%1, %2").arg(formatName(setup.format), orderName(setup.order));
}

// Checks, encodes and confirms one write to value `index` of row `r`, then queues it on the
// worker. Every refusal leaves its reason in lastWrite_ and the note and returns false. True means
// only that the request was queued; the outcome arrives later in answered, which matches it
// through writeTag_.
bool ExplorerWindow::writeValue(int r, int index, const QString& text) {
    auto refuse = [this](const QString& why) {
        lastWrite_ = tr("Not written: %1").arg(why);
        say(lastWrite_);
        return false;
    };
    if (!writesAllowed()) return refuse(tr("writes are off; tick \"Allow writes\" first"));
    const Row& row = rows_[static_cast<std::size_t>(r)];
    const RowSpec& setup = row.setup;
    // Rows of function 2 or 4 are refused, so only coils (1) and registers (3) get past here.
    if (setup.function == 2 || setup.function == 4)
        return refuse(tr("%1 are read only").arg(functionName(setup.function)));
    if (index < 0 || index >= valueCount(row)) return refuse(tr("no such value"));
    // Value `index` sits itemsPerValue items past the one before it: with 2 per value, value 3 of
    // a row at 100 is at 106.
    const int address = setup.address + index * itemsPerValue(setup);
    Request q;
    q.unit = setup.unit;
    q.address = address;
    q.timeoutMs = timeoutMs_;
    q.attempts = attempts_;
    QString shown = text.trimmed();
    if (setup.function == 1) {
        // One coil, or several from this one on, as 0 and 1 split by blanks.
        const QStringList bits = shown.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (bits.isEmpty()) return refuse(tr("no value"));
        // Addresses end at 65535, so three bits from 65534 would need 65536 and 65537 (65534 + 3 >
        // 65536) and are refused.
        if (address + bits.size() > 65536)
            return refuse(tr("%1 coils do not fit past address %2").arg(bits.size()).arg(address));
        for (const QString& b : bits) {
            if (b != QLatin1String("0") && b != QLatin1String("1"))
                return refuse(tr("value %1 is not a coil's 0 or 1").arg(b));
            q.values.push_back(b == QLatin1String("1") ? 1 : 0);
        }
        q.kind = bits.size() == 1 ? Request::Kind::WriteCoil : Request::Kind::WriteCoils;
    } else {
        // A text may run over the registers after this one; any other value takes its own.
        const int room =
            setup.format == Format::Text ? std::min(123, 65536 - address) : registersOf(setup.format);
        // room caps how many registers the encoding may take: a text gets up to 123 but never past
        // 65535 (from 65500 only 36 remain), any other format exactly its own size.
        const Encoded encoded = parseValue(setup.format, setup.order, text, room);
        if (!encoded.error.isEmpty()) return refuse(encoded.error);
        for (std::uint16_t v : encoded.registers) q.values.push_back(v);
        // The question echoes a text's untrimmed input, since that is what was encoded and its
        // blanks belong to the value.
        if (setup.format == Format::Text) shown = text;
        q.kind = q.values.size() == 1 ? Request::Kind::WriteRegister : Request::Kind::WriteRegisters;
    }
    const QString question = tr("Write %1 (%2) to unit %3, address %4?")
                                 .arg(shown, describeRow(setup))
                                 .arg(setup.unit)
                                 .arg(addressText(setup.function, address, oneBased_->isChecked()));
    if (!confirm(this, question)) return refuse(tr("cancelled"));
    // The box may have been unticked while the question was open.
    if (!writesAllowed()) return refuse(tr("writes are off; tick \"Allow writes\" first"));
    // The tag comes from the counter that also gives row generations, so tags do not repeat;
    // writeTag_ keeps only the latest write, and answered ignores the answers of earlier ones.
    q.tag = writeTag_ = nextTag_++;
    // send has already put its reason in the note; lastWrite_ takes it from there.
    if (!send(q)) {
        lastWrite_ = note_->text();
        return false;
    }
    lastWrite_ = tr("Writing…");
    say(lastWrite_);
    return true;
}

// Finds the selected grid line's request row and value index through the roles layoutValues stored
// on its cells.
void ExplorerWindow::writeSelected() {
    const int line = values_->currentRow();
    if (line < 0) {
        say(tr("Select a value in the grid first."));
        return;
    }
    const int r = values_->item(line, VValue)->data(kRowRole).toInt();
    const int index = values_->item(line, VValue)->data(kIndexRole).toInt();
    // With writes off, writeValue is still called so the refusal is reported the usual way,
    // without first asking for a value.
    if (!writesAllowed()) {
        writeValue(r, index, {});
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(r)];
    const QString prompt = tr("Value for unit %1, address %2 (%3):")
                               .arg(row.setup.unit)
                               .arg(addressOf(row, index), describeRow(row.setup));
    // The prompt is prefilled with the value as last read; cancelling writes nothing.
    const std::optional<QString> text = askValue(this, prompt, valueText(row, index));
    if (text) writeValue(r, index, *text);
}

// ---------------------------------------------------------------------------------
// Files

bool ExplorerWindow::saveRows(const QString& path) {
    // Only each row's setup is saved, not its values or read state.
    std::vector<RowSpec> specs;
    for (const Row& row : rows_) specs.push_back(row.setup);
    QString error;
    if (!host_.writeText(path, rowsText(specs), &error)) {
        say(tr("The rows were not saved: %1").arg(error));
        return false;
    }
    say(tr("Rows saved to %1.").arg(path));
    return true;
}

bool ExplorerWindow::loadRows(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(tr("The rows were not loaded: %1").arg(file.errorString()));
        return false;
    }
    // A rows' file is a few lines; anything far larger is not one.
    constexpr qint64 kMostBytes = 1 << 20;
    if (file.size() > kMostBytes) {
        say(tr("The rows were not loaded: %1 is not a rows' file").arg(path));
        return false;
    }
    // Decoded as UTF-8; on a parse error nothing is loaded and the current rows stay.
    const ParsedRows parsed = parseRows(QString::fromUtf8(file.readAll()));
    if (!parsed.error.isEmpty()) {
        say(tr("The rows were not loaded: %1").arg(parsed.error));
        return false;
    }
    // setRows replaces every row, discarding queued requests of the old ones.
    setRows(parsed.rows);
    say(tr("%n row(s) loaded from %1.", nullptr, static_cast<int>(parsed.rows.size())).arg(path));
    return true;
}

// One header record, then one record per value of every row (a row with a setup problem gives
// none); the last good read is an ISO time with milliseconds, or empty when there has been none.
QString ExplorerWindow::valuesCsv() const {
    QString text = host_.csvRecord({tr("Unit"), tr("Function"), tr("Address"), tr("Format"), tr("Value"),
                                    tr("Last good read"), tr("Last error")});
    for (const Row& row : rows_) {
        for (int i = 0; i < valueCount(row); ++i)
            text += host_.csvRecord(
                {QString::number(row.setup.unit), QString::number(row.setup.function), addressOf(row, i),
                 describeRow(row.setup), valueText(row, i),
                 row.lastGood.isValid() ? row.lastGood.toString(Qt::ISODateWithMs) : QString(),
                 row.lastError});
    }
    return text;
}

bool ExplorerWindow::exportCsv(const QString& path) {
    QString error;
    if (!host_.writeText(path, valuesCsv(), &error)) {
        say(tr("The values were not exported: %1").arg(error));
        return false;
    }
    say(tr("Values exported to %1.").arg(path));
    return true;
}

// Created on first use; later calls return that same dialog.
ScanDialog* ExplorerWindow::scanDialog() {
    if (!scanDialog_) scanDialog_ = new ScanDialog(*this);
    return scanDialog_;
}

}  // namespace explorer
