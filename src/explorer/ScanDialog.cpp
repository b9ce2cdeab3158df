/*
 * Walks units from..to of the bus one probe at a time through the owning explorer. start resets
 * the results, takes a new tag and calls next. next either ends the scan or hands one probe to
 * explorer_.sendProbe and sets waiting_. The probe's answer arrives in answered, which lists the
 * unit if it answered, advances unit_ and calls next again, so at most one probe of a scan is
 * outstanding. stop only sets stopAsked_ while a probe is under way, and the next answer then ends
 * the scan. end re-enables the buttons and records finished_ and the elapsed time.
 */
#include "ScanDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ExplorerWindow.h"
#include "Rows.h"

namespace explorer {

namespace {

std::uint64_t nextScan() {
    // Apart from the rows' and the writes' tags, which count up from 1.
    static std::uint64_t scan = std::uint64_t{1} << 62;
    return ++scan;
}

}  // namespace

ScanDialog::ScanDialog(ExplorerWindow& explorer) : QDialog(&explorer), explorer_(explorer) {
    setObjectName(QStringLiteral("ScanDialog"));
    setWindowTitle(tr("Scan the bus"));
    setModal(false);
    from_ = new QSpinBox(this);
    from_->setObjectName(QStringLiteral("ScanFrom"));
    from_->setRange(1, 255);
    from_->setValue(1);
    to_ = new QSpinBox(this);
    to_->setObjectName(QStringLiteral("ScanTo"));
    to_->setRange(1, 255);
    to_->setValue(247);
    function_ = new QComboBox(this);
    function_->setObjectName(QStringLiteral("ScanFunction"));
    for (int f = 1; f <= 4; ++f) function_->addItem(QStringLiteral("%1 %2").arg(f).arg(functionName(f)));
    // Items are added for functions 1 to 4 in order, so index = function − 1. Index 2 is holding
    // registers.
    function_->setCurrentIndex(2);
    address_ = new QSpinBox(this);
    address_->setObjectName(QStringLiteral("ScanAddress"));
    address_->setRange(0, 65535);
    timeout_ = new QSpinBox(this);
    timeout_->setObjectName(QStringLiteral("ScanTimeout"));
    timeout_->setRange(10, 60000);
    timeout_->setValue(100);
    timeout_->setSuffix(tr(" ms"));
    start_ = new QPushButton(tr("Scan"), this);
    start_->setObjectName(QStringLiteral("ScanStart"));
    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("ScanStop"));
    stop_->setEnabled(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ScanProgress"));
    // An empty bar until the first scan. start sets the range to the number of units.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    results_ = new QTableWidget(0, 3, this);
    results_->setObjectName(QStringLiteral("ScanResults"));
    results_->setHorizontalHeaderLabels({tr("Unit"), tr("Answer"), tr("Answer time (ms)")});
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->verticalHeader()->hide();
    results_->horizontalHeader()->setStretchLastSection(true);
    results_->setColumnWidth(0, 60);
    results_->setColumnWidth(1, 240);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("ScanNote"));
    note_->setWordWrap(true);

    auto* form = new QFormLayout;
    auto* range = new QHBoxLayout;
    range->addWidget(from_);
    range->addWidget(new QLabel(tr("to"), this));
    range->addWidget(to_);
    form->addRow(tr("Units"), range);
    form->addRow(tr("Function"), function_);
    form->addRow(tr("Address"), address_);
    form->addRow(tr("Time-out"), timeout_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(progress_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(note_);
    layout->addWidget(results_, 1);
    resize(520, 440);

    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
}

void ScanDialog::open() {
    show();
    raise();
    activateWindow();
}

void ScanDialog::closeEvent(QCloseEvent* event) {
    stop();
    event->accept();
}

void ScanDialog::setRange(int from, int to) {
    from_->setValue(from);
    to_->setValue(to);
}

void ScanDialog::setProbe(int function, int address, int timeoutMs) {
    function_->setCurrentIndex(function - 1);
    address_->setValue(address);
    timeout_->setValue(timeoutMs);
}

void ScanDialog::start() {
    if (running_) return;
    // The refusal leaves the previous results and count untouched.
    if (from_->value() > to_->value()) {
        note_->setText(tr("The first unit is past the last."));
        return;
    }
    found_.clear();
    results_->setRowCount(0);
    probed_ = 0;
    unit_ = from_->value();
    last_ = to_->value();
    // The tag is taken before running_ is set, so answered accepts only this scan's probes.
    scan_ = nextScan();
    running_ = true;
    finished_ = false;
    stopAsked_ = false;
    // For example, units 1 to 247 give 247 steps. probed_ reaches that count only on a full run.
    progress_->setRange(0, last_ - unit_ + 1);
    progress_->setValue(0);
    start_->setEnabled(false);
    stop_->setEnabled(true);
    note_->setText(tr("Scanning…"));
    clock_.start();
    next();
}

void ScanDialog::stop() {
    if (!running_) return;
    stopAsked_ = true;
    // Nothing under way: it ends now; else when the probe under way answers.
    if (!waiting_) end(tr("Stopped after %n unit(s): %1 found.", nullptr, probed_).arg(found_.size()));
}

void ScanDialog::next() {
    // A stop asked while a probe was under way lands here, after that probe's answer was counted.
    if (stopAsked_) {
        end(tr("Stopped after %n unit(s): %1 found.", nullptr, probed_).arg(found_.size()));
        return;
    }
    if (unit_ > last_) {
        // For example, 12345 ms elapsed is shown as "12.3 s".
        end(tr("Finished: %n unit(s) found in %1 s.", nullptr, static_cast<int>(found_.size()))
                .arg(static_cast<double>(clock_.elapsed()) / 1000.0, 0, 'f', 1));
        return;
    }
    Request q;
    q.tag = scan_;
    q.unit = unit_;
    q.function = function_->currentIndex() + 1;
    q.address = address_->value();
    q.timeoutMs = timeout_->value();
    q.attempts = 1;
    // On failure no probe is sent and the explorer's note already says why, so the scan ends with
    // that text and waiting_ stays false.
    if (!explorer_.sendProbe(q)) {
        end(explorer_.note()->text());
        return;
    }
    waiting_ = true;
}

void ScanDialog::answered(const Answer& a) {
    // Drops answers tagged for another scan, and any answer arriving after the scan ended.
    if (a.request.tag != scan_ || !running_) return;
    waiting_ = false;
    ++probed_;
    progress_->setValue(probed_);
    if (!a.ok) {
        // A refused probe (bad arguments, the link gone) ends the scan in the component's words.
        end(tr("Stopped at unit %1: %2").arg(a.request.unit).arg(a.error));
        return;
    }
    // Any other presence is counted in probed_ and the progress bar but is not listed.
    if (a.presence == 1 || a.presence == 2) {
        Found f;
        f.unit = a.request.unit;
        f.presence = a.presence;
        f.exceptionCode = a.exceptionCode;
        f.answerMicros = a.answerMicros;
        f.answer = a.presence == 1
                       ? tr("answered")
                       : tr("exception %1: %2").arg(a.exceptionCode, 2, 16, QLatin1Char('0')).arg(a.detail);
        found_.push_back(f);
        const int row = results_->rowCount();
        results_->insertRow(row);
        results_->setItem(row, 0, new QTableWidgetItem(QString::number(f.unit)));
        results_->setItem(row, 1, new QTableWidgetItem(f.answer));
        results_->setItem(
            row, 2,
            new QTableWidgetItem(QString::number(static_cast<double>(f.answerMicros) / 1000.0, 'f', 1)));
    }
    ++unit_;
    next();
}

void ScanDialog::end(const QString& text) {
    running_ = false;
    waiting_ = false;
    // True only when every unit was probed without a stop. A refused probe or a missing link
    // leaves unit_ ≤ last_, so finished_ stays false.
    finished_ = !stopAsked_ && unit_ > last_;
    elapsedMs_ = clock_.isValid() ? clock_.elapsed() : 0;
    start_->setEnabled(true);
    stop_->setEnabled(false);
    note_->setText(text);
}

}  // namespace explorer
