/*
 * Builds the register explorer window: a table of request rows, each edited through widgets in its
 * cells, above a grid of the values those rows read. Rows live in rows_ and are mirrored by the
 * request table; edits flow from the widgets through readRequestRow into setRow, and back to the
 * widgets through syncRequestRow. A poll timer sends due reads to a Worker, and a drain timer
 * collects its answers while calls are out. Each row's generation tags its reads, so answers for a
 * row that has since changed or gone are dropped.
 */
#include "ExplorerWindow.h"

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
#include "ScanDialog.h"

namespace explorer {

using namespace cells;

namespace {

// The request table's columns.
enum RequestColumn {
    // The columns in this order must match the header labels set in the constructor.
    CUnit,
    CFunction,
    CAddress,
    CCount,
    CFormat,
    COrder,
    CInterval,
    CLastRead,
    CLastError,
    // CCount_ is the number of columns and sizes the table.
    CCount_
};

// The poll timer ticks this often; each row's own interval decides whether a tick reads it.
constexpr int kPollTickMs = 20;
// While calls are out, the worker's answers are collected every 5 ms.
constexpr int kDrainMs = 5;

// The format combo lists formats in this order, and both readRequestRow and syncRequestRow convert
// indices through this array, so all three must agree.
constexpr Format kFormats[] = {Format::Unsigned16, Format::Signed16, Format::Hex16,   Format::Binary16,
                               Format::Int32,      Format::UInt32,   Format::Float32, Format::Int64,
                               Format::Double,     Format::Text};
// readRequestRow maps a combo index through this array, while syncRequestRow uses the enum's value
// as the index, so the orders must be listed in their enum order.
constexpr Order kOrders[] = {Order::ABCD, Order::CDAB, Order::BADC, Order::DCBA};

// An interval of 0 shows as "once"; readRequestRow reads any text that is not a positive number
// back as 0.
QString intervalText(int ms) {
    return ms == 0 ? ExplorerWindow::tr("once") : QString::number(ms);
}

}  // namespace

// linkObject looks into link_ on every send, so the window notices a link that opens or closes
// after it is built.
ExplorerWindow::ExplorerWindow(const automation::Variant& link, Host host, QWidget* parent)
    : QWidget(parent, Qt::Window), link_(link), host_(std::move(host)) {
    setObjectName(QStringLiteral("ExplorerWindow"));
    setWindowTitle(tr("Registers"));

    add_ = new QPushButton(tr("Add row"), this);
    add_->setObjectName(QStringLiteral("ExplorerAdd"));
    remove_ = new QPushButton(tr("Remove row"), this);
    remove_->setObjectName(QStringLiteral("ExplorerRemove"));
    read_ = new QPushButton(tr("Read"), this);
    read_->setObjectName(QStringLiteral("ExplorerRead"));
    write_ = new QPushButton(tr("Write…"), this);
    write_->setObjectName(QStringLiteral("ExplorerWrite"));
    scan_ = new QPushButton(tr("Scan bus…"), this);
    scan_->setObjectName(QStringLiteral("ExplorerScan"));
    save_ = new QPushButton(tr("Save rows…"), this);
    save_->setObjectName(QStringLiteral("ExplorerSave"));
    load_ = new QPushButton(tr("Load rows…"), this);
    load_->setObjectName(QStringLiteral("ExplorerLoad"));
    export_ = new QPushButton(tr("Export CSV…"), this);
    export_->setObjectName(QStringLiteral("ExplorerExport"));
    oneBased_ = new QCheckBox(tr("1-based addresses (4xxxx/3xxxx)"), this);
    oneBased_->setObjectName(QStringLiteral("ExplorerOneBased"));
    allowWrites_ = new QCheckBox(tr("Allow writes"), this);
    allowWrites_->setObjectName(QStringLiteral("ExplorerAllowWrites"));
    timeout_ = new QSpinBox(this);
    timeout_->setObjectName(QStringLiteral("ExplorerTimeout"));
    // The time-out runs from 10 ms to 60 s; both boxes start at the current timeoutMs_ and
    // attempts_.
    timeout_->setRange(10, 60000);
    timeout_->setValue(timeoutMs_);
    timeout_->setSuffix(tr(" ms"));
    timeout_->setPrefix(tr("Time-out "));
    attemptsBox_ = new QSpinBox(this);
    attemptsBox_->setObjectName(QStringLiteral("ExplorerAttempts"));
    attemptsBox_->setRange(1, 10);
    attemptsBox_->setValue(attempts_);
    attemptsBox_->setPrefix(tr("Attempts "));
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("ExplorerNote"));
    note_->setWordWrap(true);

    requests_ = new QTableWidget(0, CCount_, this);
    requests_->setObjectName(QStringLiteral("ExplorerRequests"));
    requests_->setHorizontalHeaderLabels({tr("Unit"), tr("Function"), tr("First address"), tr("Count"),
                                          tr("Format"), tr("Order"), tr("Interval (ms)"),
                                          tr("Last good read"), tr("Last error")});
    requests_->setSelectionBehavior(QAbstractItemView::SelectRows);
    requests_->setSelectionMode(QAbstractItemView::SingleSelection);
    requests_->horizontalHeader()->setStretchLastSection(true);
    requests_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Widths for the usual contents: the function's and the format's names in full.
    const QFontMetrics text = fontMetrics();
    // pad is seven digits' width, added to each column's widest expected text.
    const int pad = text.horizontalAdvance(QStringLiteral("0000000"));
    requests_->setColumnWidth(CUnit, text.horizontalAdvance(QStringLiteral("000")) + pad);
    requests_->setColumnWidth(CFunction, text.horizontalAdvance(functionName(3)) + 2 * pad);
    requests_->setColumnWidth(CAddress, text.horizontalAdvance(tr("First address")) + pad / 2);
    requests_->setColumnWidth(CCount, text.horizontalAdvance(QStringLiteral("0000")) + pad);
    requests_->setColumnWidth(CFormat, text.horizontalAdvance(formatName(Format::Hex16)) + pad);
    requests_->setColumnWidth(COrder, text.horizontalAdvance(QStringLiteral("ABCD")) + pad);
    requests_->setColumnWidth(CLastRead, text.horizontalAdvance(QStringLiteral("00:00:00.000")) + pad);

    values_ = new QTableWidget(0, VCount_, this);
    values_->setObjectName(QStringLiteral("ExplorerValues"));
    values_->setHorizontalHeaderLabels({tr("Row"), tr("Unit"), tr("Address"), tr("Value")});
    values_->setSelectionBehavior(QAbstractItemView::SelectRows);
    values_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The grid is never edited in place; a double click asks for a value to write instead.
    values_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    values_->verticalHeader()->hide();
    values_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed line height, one text line plus 6 pixels.
    values_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    values_->horizontalHeader()->setStretchLastSection(true);

    auto* controls = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{add_, remove_, read_, write_, scan_, save_, load_, export_})
        controls->addWidget(w);
    controls->addStretch(1);
    auto* switches = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{oneBased_, allowWrites_, timeout_, attemptsBox_})
        switches->addWidget(w);
    switches->addWidget(note_, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(requests_);
    split->addWidget(values_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(switches);
    layout->addWidget(split, 1);
    resize(1100, 640);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("ExplorerTimer"));
    // The poll timer is only started by open.
    timer_->setInterval(kPollTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        const int current = requests_->currentRow();
        // A new row copies the selected row's setup, or starts from a default RowSpec when none is
        // selected.
        addRow(current >= 0 ? rowSpec(current) : RowSpec{});
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (requests_->currentRow() >= 0) removeRow(requests_->currentRow());
    });
    connect(read_, &QPushButton::clicked, this, [this] {
        if (requests_->currentRow() >= 0) readRow(requests_->currentRow());
    });
    connect(write_, &QPushButton::clicked, this, [this] { writeSelected(); });
    connect(values_, &QTableWidget::cellDoubleClicked, this, [this] { writeSelected(); });
    connect(scan_, &QPushButton::clicked, this, [this] { scanDialog()->open(); });
    // Switching to 1-based rebuilds the grid, since every address text changes.
    connect(oneBased_, &QCheckBox::toggled, this, [this] { layoutValues(); });
    // The time-out and attempts go into each request built later; requests already queued keep
    // their own.
    connect(timeout_, &QSpinBox::valueChanged, this, [this](int v) { timeoutMs_ = v; });
    connect(attemptsBox_, &QSpinBox::valueChanged, this, [this](int v) { attempts_ = v; });
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString path =
            host_.askFileToSave(this, tr("Save the explorer's rows"),
                                tr("Register rows (*.txt);;All files (*)"), QStringLiteral("txt"));
        // An empty path means the operator cancelled.
        if (!path.isEmpty()) saveRows(path);
    });
    connect(load_, &QPushButton::clicked, this, [this] {
        const QString path =
            askFileToOpen(this, tr("Load the explorer's rows"), tr("Register rows (*.txt);;All files (*)"));
        if (!path.isEmpty()) loadRows(path);
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = host_.askFileToSave(
            this, tr("Export the values"), tr("CSV files (*.csv);;All files (*)"), QStringLiteral("csv"));
        if (!path.isEmpty()) exportCsv(path);
    });

    // While calls are out, their answers are taken this often.
    drain_ = new QTimer(this);
    drain_->setObjectName(QStringLiteral("ExplorerAnswers"));
    drain_->setInterval(kDrainMs);
    connect(drain_, &QTimer::timeout, this, [this] { takeAnswers(); });
    worker_ = std::make_unique<Worker>();
}

ExplorerWindow::~ExplorerWindow() {
    // The call under way ends (within its time-out) before anything it answers to goes.
    worker_.reset();
}

void ExplorerWindow::open() {
    // Writes are never armed by an earlier visit.
    setAllowWrites(false);
    // Reopening keeps the rows and their timing; the timer only restarts if it was stopped.
    if (!timer_->isActive()) timer_->start();
    show();
    raise();
    activateWindow();
}

void ExplorerWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window only hides and stops polling; its rows stay for the next time.
    timer_->stop();
    if (scanDialog_) scanDialog_->stop();
    // Writes are disarmed on close as well as on open.
    setAllowWrites(false);
    event->accept();
}

// Unchanged text is not set again, and send compares the note with noLinkText to decide whether to
// clear it.
void ExplorerWindow::say(const QString& text) {
    if (note_->text() != text) note_->setText(text);
}

// nullptr unless the link currently holds a dispatch object.
automation::DispatchPtr ExplorerWindow::linkObject() const {
    const automation::Variant& held = link_.deref();
    if (held.valueKind() != automation::Variant::Kind::Dispatch) return nullptr;
    return held.toDispatch();
}

// Goes through the spin boxes so their valueChanged handlers update timeoutMs_ and attempts_;
// QSpinBox clamps values outside its range.
void ExplorerWindow::setCallTimeout(int ms, int attempts) {
    timeout_->setValue(ms);
    attemptsBox_->setValue(attempts);
}

// ---------------------------------------------------------------------------------
// The rows

int ExplorerWindow::addRow(const RowSpec& setup) {
    // The new row takes a fresh generation from nextTag_, the counter write tags also use, so no
    // earlier answer can match it.
    Row row;
    row.setup = setup;
    row.generation = nextTag_++;
    rows_.push_back(row);
    // The row is appended last, its widgets are built and filled, the grid is laid out again and
    // the new row is selected.
    const int r = rowCount() - 1;
    requests_->insertRow(r);
    buildRequestRow(r);
    syncRequestRow(r);
    layoutValues();
    requests_->setCurrentCell(r, CUnit);
    return r;
}

// An unchanged setup keeps everything. A changed one resets the row's values, errors and poll
// state and takes a new generation, so the answer to a read still in flight is dropped and the row
// is read afresh.
void ExplorerWindow::setRow(int r, const RowSpec& setup) {
    Row& row = rows_[static_cast<std::size_t>(r)];
    if (row.setup == setup) return;
    row = Row{};
    row.setup = setup;
    row.generation = nextTag_++;
    syncRequestRow(r);
    layoutValues();
}

// Queued requests tagged with the row's generation are discarded from the worker; any of its
// answers that still arrive match no row.
void ExplorerWindow::removeRow(int r) {
    const std::uint64_t generation = rows_[static_cast<std::size_t>(r)].generation;
    worker_->discard([generation](const Request& q) { return q.tag == generation; });
    rows_.erase(rows_.begin() + r);
    requests_->removeRow(r);
    layoutValues();
}

// Rows are removed from the end so the indices of those remaining stay valid.
void ExplorerWindow::setRows(const std::vector<RowSpec>& rows) {
    while (rowCount() > 0) removeRow(rowCount() - 1);
    for (const RowSpec& setup : rows) addRow(setup);
}

// Makes the row due by clearing readOnce and lastSentMs, then polls at once; the pass also sends
// any other due row, and a row already in flight is still skipped.
void ExplorerWindow::readRow(int r) {
    Row& row = rows_[static_cast<std::size_t>(r)];
    row.readOnce = false;
    row.lastSentMs = 0;
    poll();
}

// The widgets are created without a parent; setCellWidget hands them to the table.
void ExplorerWindow::buildRequestRow(int r) {
    auto* unit = new QSpinBox;
    unit->setRange(1, 255);
    auto* function = new QComboBox;
    // Functions are listed 1 to 4, so a combo index plus one is the function number.
    for (int f = 1; f <= 4; ++f) function->addItem(QStringLiteral("%1 %2").arg(f).arg(functionName(f)));
    auto* address = new QSpinBox;
    address->setRange(0, 65535);
    auto* count = new QSpinBox;
    count->setRange(1, 2000);
    auto* format = new QComboBox;
    for (Format f : kFormats) format->addItem(formatName(f));
    auto* order = new QComboBox;
    for (Order o : kOrders) order->addItem(orderName(o));
    auto* interval = new QLineEdit;
    interval->setToolTip(tr("\"once\", or every so many milliseconds"));
    requests_->setCellWidget(r, CUnit, unit);
    requests_->setCellWidget(r, CFunction, function);
    requests_->setCellWidget(r, CAddress, address);
    requests_->setCellWidget(r, CCount, count);
    requests_->setCellWidget(r, CFormat, format);
    requests_->setCellWidget(r, COrder, order);
    requests_->setCellWidget(r, CInterval, interval);
    setCell(requests_, r, CLastRead, {});
    setCell(requests_, r, CLastError, {});
    // An edit applies to the row the widget sits in now (rows above it may have gone).
    auto changed = [this, unit] {
        // syncing_ keeps the widget updates made by syncRequestRow from feeding back into
        // readRequestRow.
        if (syncing_) return;
        // The row is found by its unit spin box, which moves with it when rows above are removed.
        for (int i = 0; i < rowCount(); ++i)
            if (requests_->cellWidget(i, CUnit) == unit) readRequestRow(i);
    };
    connect(unit, &QSpinBox::valueChanged, this, changed);
    connect(function, &QComboBox::currentIndexChanged, this, changed);
    connect(address, &QSpinBox::valueChanged, this, changed);
    connect(count, &QSpinBox::valueChanged, this, changed);
    connect(format, &QComboBox::currentIndexChanged, this, changed);
    connect(order, &QComboBox::currentIndexChanged, this, changed);
    // The interval applies on editingFinished, not on every keystroke.
    connect(interval, &QLineEdit::editingFinished, this, changed);
}

void ExplorerWindow::syncRequestRow(int r) {
    const RowSpec& s = rows_[static_cast<std::size_t>(r)].setup;
    syncing_ = true;
    static_cast<QSpinBox*>(requests_->cellWidget(r, CUnit))->setValue(s.unit);
    // The combo index is the function number minus one.
    static_cast<QComboBox*>(requests_->cellWidget(r, CFunction))->setCurrentIndex(s.function - 1);
    static_cast<QSpinBox*>(requests_->cellWidget(r, CAddress))->setValue(s.address);
    static_cast<QSpinBox*>(requests_->cellWidget(r, CCount))->setValue(s.count);
    static_cast<QComboBox*>(requests_->cellWidget(r, CFormat))
        ->setCurrentIndex(static_cast<int>(std::find(std::begin(kFormats), std::end(kFormats), s.format) -
                                           std::begin(kFormats)));
    static_cast<QComboBox*>(requests_->cellWidget(r, COrder))->setCurrentIndex(static_cast<int>(s.order));
    auto* interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval));
    // After readRequestRow this normalizes the text: "abc" or "-5" becomes "once", and "0500"
    // becomes "500".
    if (interval->text() != intervalText(s.intervalMs)) interval->setText(intervalText(s.intervalMs));
    syncing_ = false;
    showRowState(r);
}

void ExplorerWindow::readRequestRow(int r) {
    RowSpec s;
    s.unit = static_cast<QSpinBox*>(requests_->cellWidget(r, CUnit))->value();
    s.function = static_cast<QComboBox*>(requests_->cellWidget(r, CFunction))->currentIndex() + 1;
    s.address = static_cast<QSpinBox*>(requests_->cellWidget(r, CAddress))->value();
    s.count = static_cast<QSpinBox*>(requests_->cellWidget(r, CCount))->value();
    // max(0, …) maps an unselected combo's index of -1 to the first entry.
    s.format =
        kFormats[std::max(0, static_cast<QComboBox*>(requests_->cellWidget(r, CFormat))->currentIndex())];
    s.order = kOrders[std::max(0, static_cast<QComboBox*>(requests_->cellWidget(r, COrder))->currentIndex())];
    const QString interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval))->text().trimmed();
    bool ok = false;
    const int ms = interval.toInt(&ok);
    // "250" polls every 250 ms; "0", a blank field or "once" reads once.
    if (ok && ms > 0) {
        s.intervalMs = ms;
    } else {
        // Anything but a number of milliseconds reads once.
        s.intervalMs = 0;
    }
    // setRow followed by syncRequestRow puts the normalized setup back into the widgets even when
    // setRow found nothing changed.
    setRow(r, s);
    syncRequestRow(r);
}

// A setup problem is shown in place of the last read error.
void ExplorerWindow::showRowState(int r) {
    const Row& row = rows_[static_cast<std::size_t>(r)];
    setCell(requests_, r, CLastRead,
            row.lastGood.isValid() ? row.lastGood.toString(QStringLiteral("HH:mm:ss.zzz")) : QString());
    const QString problem = rowProblem(row.setup);
    setCell(requests_, r, CLastError, problem.isEmpty() ? row.lastError : problem);
    const int effective = effectiveIntervalMs(r);
    auto* interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval));
    // The tooltip names the effective interval when the line's least interval raises it above the
    // row's own: a row of 100 ms beside a least of 250 ms shows "Polls every 250 ms".
    const QString hint =
        row.setup.intervalMs != 0 && effective > row.setup.intervalMs
            ? tr("Polls every %1 ms: the least this line carries beside the station").arg(effective)
            : tr("\"once\", or every so many milliseconds");
    if (interval->toolTip() != hint) interval->setToolTip(hint);
}

// ---------------------------------------------------------------------------------
// The values

}  // namespace explorer
