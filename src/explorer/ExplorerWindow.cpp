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
#include "ScanDialog.h"

namespace explorer {

namespace {

// The request table's columns.
enum RequestColumn {
    CUnit,
    CFunction,
    CAddress,
    CCount,
    CFormat,
    COrder,
    CInterval,
    CLastRead,
    CLastError,
    CCount_
};
// The value grid's columns.
enum ValueColumn { VRow, VUnit, VAddress, VValue, VCount_ };

constexpr int kPollTickMs = 20;
constexpr int kDrainMs = 5;
constexpr int kRowRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

constexpr Format kFormats[] = {Format::Unsigned16, Format::Signed16, Format::Hex16,   Format::Binary16,
                               Format::Int32,      Format::UInt32,   Format::Float32, Format::Int64,
                               Format::Double,     Format::Text};
constexpr Order kOrders[] = {Order::ABCD, Order::CDAB, Order::BADC, Order::DCBA};

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QTableWidgetItem* fixedItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

void setCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        table->setItem(row, column, fixedItem(text));
    } else if (item->text() != text) {
        item->setText(text);
    }
}

QString intervalText(int ms) {
    return ms == 0 ? ExplorerWindow::tr("once") : QString::number(ms);
}

}  // namespace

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
    values_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    values_->verticalHeader()->hide();
    values_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
    timer_->setInterval(kPollTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        const int current = requests_->currentRow();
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
    connect(oneBased_, &QCheckBox::toggled, this, [this] { layoutValues(); });
    connect(timeout_, &QSpinBox::valueChanged, this, [this](int v) { timeoutMs_ = v; });
    connect(attemptsBox_, &QSpinBox::valueChanged, this, [this](int v) { attempts_ = v; });
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString path =
            host_.askFileToSave(this, tr("Save the explorer's rows"),
                                tr("Register rows (*.txt);;All files (*)"), QStringLiteral("txt"));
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
    if (!timer_->isActive()) timer_->start();
    show();
    raise();
    activateWindow();
}

void ExplorerWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window only hides and stops polling; its rows stay for the next time.
    timer_->stop();
    if (scanDialog_) scanDialog_->stop();
    setAllowWrites(false);
    event->accept();
}

void ExplorerWindow::say(const QString& text) {
    if (note_->text() != text) note_->setText(text);
}

automation::DispatchPtr ExplorerWindow::linkObject() const {
    const automation::Variant& held = link_.deref();
    if (held.valueKind() != automation::Variant::Kind::Dispatch) return nullptr;
    return held.toDispatch();
}

void ExplorerWindow::setCallTimeout(int ms, int attempts) {
    timeout_->setValue(ms);
    attemptsBox_->setValue(attempts);
}

// ---------------------------------------------------------------------------------
// The rows

int ExplorerWindow::addRow(const RowSpec& spec) {
    Row row;
    row.spec = spec;
    row.generation = nextTag_++;
    rows_.push_back(row);
    const int r = rowCount() - 1;
    requests_->insertRow(r);
    buildRequestRow(r);
    syncRequestRow(r);
    layoutValues();
    requests_->setCurrentCell(r, CUnit);
    return r;
}

void ExplorerWindow::setRow(int r, const RowSpec& spec) {
    Row& row = rows_[static_cast<std::size_t>(r)];
    if (row.spec == spec) return;
    row = Row{};
    row.spec = spec;
    row.generation = nextTag_++;
    syncRequestRow(r);
    layoutValues();
}

void ExplorerWindow::removeRow(int r) {
    const std::uint64_t generation = rows_[static_cast<std::size_t>(r)].generation;
    worker_->discard([generation](const Request& q) { return q.tag == generation; });
    rows_.erase(rows_.begin() + r);
    requests_->removeRow(r);
    layoutValues();
}

void ExplorerWindow::setRows(const std::vector<RowSpec>& rows) {
    while (rowCount() > 0) removeRow(rowCount() - 1);
    for (const RowSpec& spec : rows) addRow(spec);
}

void ExplorerWindow::readRow(int r) {
    Row& row = rows_[static_cast<std::size_t>(r)];
    row.readOnce = false;
    row.lastSentMs = 0;
    poll();
}

void ExplorerWindow::buildRequestRow(int r) {
    auto* unit = new QSpinBox;
    unit->setRange(1, 255);
    auto* function = new QComboBox;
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
        if (syncing_) return;
        for (int i = 0; i < rowCount(); ++i)
            if (requests_->cellWidget(i, CUnit) == unit) readRequestRow(i);
    };
    connect(unit, &QSpinBox::valueChanged, this, changed);
    connect(function, &QComboBox::currentIndexChanged, this, changed);
    connect(address, &QSpinBox::valueChanged, this, changed);
    connect(count, &QSpinBox::valueChanged, this, changed);
    connect(format, &QComboBox::currentIndexChanged, this, changed);
    connect(order, &QComboBox::currentIndexChanged, this, changed);
    connect(interval, &QLineEdit::editingFinished, this, changed);
}

void ExplorerWindow::syncRequestRow(int r) {
    const RowSpec& s = rows_[static_cast<std::size_t>(r)].spec;
    syncing_ = true;
    static_cast<QSpinBox*>(requests_->cellWidget(r, CUnit))->setValue(s.unit);
    static_cast<QComboBox*>(requests_->cellWidget(r, CFunction))->setCurrentIndex(s.function - 1);
    static_cast<QSpinBox*>(requests_->cellWidget(r, CAddress))->setValue(s.address);
    static_cast<QSpinBox*>(requests_->cellWidget(r, CCount))->setValue(s.count);
    static_cast<QComboBox*>(requests_->cellWidget(r, CFormat))
        ->setCurrentIndex(static_cast<int>(std::find(std::begin(kFormats), std::end(kFormats), s.format) -
                                           std::begin(kFormats)));
    static_cast<QComboBox*>(requests_->cellWidget(r, COrder))->setCurrentIndex(static_cast<int>(s.order));
    auto* interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval));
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
    s.format =
        kFormats[std::max(0, static_cast<QComboBox*>(requests_->cellWidget(r, CFormat))->currentIndex())];
    s.order = kOrders[std::max(0, static_cast<QComboBox*>(requests_->cellWidget(r, COrder))->currentIndex())];
    const QString interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval))->text().trimmed();
    bool ok = false;
    const int ms = interval.toInt(&ok);
    if (ok && ms > 0) {
        s.intervalMs = ms;
    } else {
        // Anything but a number of milliseconds reads once.
        s.intervalMs = 0;
    }
    setRow(r, s);
    syncRequestRow(r);
}

void ExplorerWindow::showRowState(int r) {
    const Row& row = rows_[static_cast<std::size_t>(r)];
    setCell(requests_, r, CLastRead,
            row.lastGood.isValid() ? row.lastGood.toString(QStringLiteral("HH:mm:ss.zzz")) : QString());
    const QString problem = rowProblem(row.spec);
    setCell(requests_, r, CLastError, problem.isEmpty() ? row.lastError : problem);
    const int effective = effectiveIntervalMs(r);
    auto* interval = static_cast<QLineEdit*>(requests_->cellWidget(r, CInterval));
    const QString hint =
        row.spec.intervalMs != 0 && effective > row.spec.intervalMs
            ? tr("Polls every %1 ms: the least this line carries beside the station").arg(effective)
            : tr("\"once\", or every so many milliseconds");
    if (interval->toolTip() != hint) interval->setToolTip(hint);
}

// ---------------------------------------------------------------------------------
// The values

int ExplorerWindow::valueCount(const Row& row) const {
    if (!rowProblem(row.spec).isEmpty()) return 0;
    return row.spec.count / itemsPerValue(row.spec);
}

QString ExplorerWindow::addressOf(const Row& row, int index) const {
    return addressText(row.spec.function, row.spec.address + index * itemsPerValue(row.spec),
                       oneBased_->isChecked());
}

QString ExplorerWindow::valueText(const Row& row, int index) const {
    if (row.items.empty()) return {};
    const int per = itemsPerValue(row.spec);
    if (isBits(row.spec.function)) return QString::number(row.items[static_cast<std::size_t>(index)]);
    std::vector<std::uint16_t> regs;
    for (int i = 0; i < per; ++i)
        regs.push_back(static_cast<std::uint16_t>(row.items[static_cast<std::size_t>(index * per + i)]));
    return formatValue(row.spec.format, row.spec.order, regs.data());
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

void ExplorerWindow::layoutValues() {
    int lines = 0;
    for (const Row& row : rows_) lines += valueCount(row);
    values_->setRowCount(lines);
    int line = 0;
    for (int r = 0; r < rowCount(); ++r) {
        const Row& row = rows_[static_cast<std::size_t>(r)];
        for (int i = 0; i < valueCount(row); ++i, ++line) {
            setCell(values_, line, VRow, QString::number(r + 1));
            setCell(values_, line, VUnit, QString::number(row.spec.unit));
            setCell(values_, line, VAddress, addressOf(row, i));
            setCell(values_, line, VValue, valueText(row, i));
            for (int c = 0; c < VCount_; ++c) {
                values_->item(line, c)->setData(kRowRole, r);
                values_->item(line, c)->setData(kIndexRole, i);
            }
        }
    }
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
    std::vector<std::int64_t> costs;
    for (const Row& row : rows_) {
        if (row.spec.intervalMs == 0 || !rowProblem(row.spec).isEmpty()) continue;
        costs.push_back(row.costMicros > 0 ? row.costMicros
                                           : serialReadMicros(row.spec.function, row.spec.count));
    }
    return leastPollMs(costs);
}

int ExplorerWindow::effectiveIntervalMs(int r) const {
    const RowSpec& spec = rows_[static_cast<std::size_t>(r)].spec;
    if (spec.intervalMs == 0) return 0;
    return std::max(spec.intervalMs, leastIntervalMs());
}

bool ExplorerWindow::send(Request request) {
    const automation::DispatchPtr object = linkObject();
    if (!object) {
        linkMissing_ = true;
        say(noLinkText());
        return false;
    }
    if (linkMissing_) {
        linkMissing_ = false;
        if (note_->text() == noLinkText()) say({});
    }
    request.link = object;
    worker_->submit(std::move(request));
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

void ExplorerWindow::poll() {
    const qint64 now = nowMs();
    const int least = leastIntervalMs();
    for (Row& row : rows_) {
        if (row.inFlight || !rowProblem(row.spec).isEmpty()) continue;
        if (row.spec.intervalMs == 0) {
            if (row.readOnce) continue;
        } else if (row.lastSentMs != 0 && now - row.lastSentMs < std::max(row.spec.intervalMs, least)) {
            continue;
        }
        Request q;
        q.kind = Request::Kind::Read;
        q.tag = row.generation;
        q.unit = row.spec.unit;
        q.function = row.spec.function;
        q.address = row.spec.address;
        q.count = row.spec.count;
        q.timeoutMs = timeoutMs_;
        q.attempts = attempts_;
        if (!send(q)) return;
        row.inFlight = true;
        row.readOnce = true;
        row.lastSentMs = now;
    }
}

void ExplorerWindow::takeAnswers() {
    for (const Answer& a : worker_->take()) answered(a);
    if (worker_->pending() == 0) drain_->stop();
}

void ExplorerWindow::answered(const Answer& a) {
    const Request& q = a.request;
    if (q.kind == Request::Kind::Probe) {
        if (scanDialog_) scanDialog_->answered(a);
        return;
    }
    if (q.kind != Request::Kind::Read) {
        if (q.tag != writeTag_) return;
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
            if (rows_[static_cast<std::size_t>(r)].spec.unit == q.unit) readRow(r);
        return;
    }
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
            row.lastError = a.error;
        }
        showValues(r);
        return;
    }
    // An answer of a row that has changed or gone since: dropped.
}

// ---------------------------------------------------------------------------------
// Writes

void ExplorerWindow::setOneBased(bool oneBased) {
    oneBased_->setChecked(oneBased);
}

void ExplorerWindow::setAllowWrites(bool allow) {
    allowWrites_->setChecked(allow);
}

bool ExplorerWindow::writesAllowed() const {
    return allowWrites_->isChecked();
}

QString ExplorerWindow::describeRow(const RowSpec& spec) const {
    if (isBits(spec.function)) return functionName(spec.function);
    if (registersOf(spec.format) == 1) return formatName(spec.format);
    return QStringLiteral("%1, %2").arg(formatName(spec.format), orderName(spec.order));
}

bool ExplorerWindow::writeValue(int r, int index, const QString& text) {
    auto refuse = [this](const QString& why) {
        lastWrite_ = tr("Not written: %1").arg(why);
        say(lastWrite_);
        return false;
    };
    if (!writesAllowed()) return refuse(tr("writes are off; tick \"Allow writes\" first"));
    const Row& row = rows_[static_cast<std::size_t>(r)];
    const RowSpec& spec = row.spec;
    if (spec.function == 2 || spec.function == 4)
        return refuse(tr("%1 are read only").arg(functionName(spec.function)));
    if (index < 0 || index >= valueCount(row)) return refuse(tr("no such value"));
    const int address = spec.address + index * itemsPerValue(spec);
    Request q;
    q.unit = spec.unit;
    q.address = address;
    q.timeoutMs = timeoutMs_;
    q.attempts = attempts_;
    QString shown = text.trimmed();
    if (spec.function == 1) {
        // One coil, or several from this one on, as 0 and 1 split by blanks.
        const QStringList bits = shown.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (bits.isEmpty()) return refuse(tr("no value"));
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
            spec.format == Format::Text ? std::min(123, 65536 - address) : registersOf(spec.format);
        const Encoded encoded = parseValue(spec.format, spec.order, text, room);
        if (!encoded.error.isEmpty()) return refuse(encoded.error);
        for (std::uint16_t v : encoded.registers) q.values.push_back(v);
        if (spec.format == Format::Text) shown = text;
        q.kind = q.values.size() == 1 ? Request::Kind::WriteRegister : Request::Kind::WriteRegisters;
    }
    const QString question = tr("Write %1 (%2) to unit %3, address %4?")
                                 .arg(shown, describeRow(spec))
                                 .arg(spec.unit)
                                 .arg(addressText(spec.function, address, oneBased_->isChecked()));
    if (!confirm(this, question)) return refuse(tr("cancelled"));
    // The box may have been unticked while the question was open.
    if (!writesAllowed()) return refuse(tr("writes are off; tick \"Allow writes\" first"));
    q.tag = writeTag_ = nextTag_++;
    if (!send(q)) {
        lastWrite_ = note_->text();
        return false;
    }
    lastWrite_ = tr("Writing…");
    say(lastWrite_);
    return true;
}

void ExplorerWindow::writeSelected() {
    const int line = values_->currentRow();
    if (line < 0) {
        say(tr("Select a value in the grid first."));
        return;
    }
    const int r = values_->item(line, VValue)->data(kRowRole).toInt();
    const int index = values_->item(line, VValue)->data(kIndexRole).toInt();
    if (!writesAllowed()) {
        writeValue(r, index, {});
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(r)];
    const QString prompt = tr("Value for unit %1, address %2 (%3):")
                               .arg(row.spec.unit)
                               .arg(addressOf(row, index), describeRow(row.spec));
    const std::optional<QString> text = askValue(this, prompt, valueText(row, index));
    if (text) writeValue(r, index, *text);
}

// ---------------------------------------------------------------------------------
// Files

bool ExplorerWindow::saveRows(const QString& path) {
    std::vector<RowSpec> specs;
    for (const Row& row : rows_) specs.push_back(row.spec);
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
    const ParsedRows parsed = parseRows(QString::fromUtf8(file.readAll()));
    if (!parsed.error.isEmpty()) {
        say(tr("The rows were not loaded: %1").arg(parsed.error));
        return false;
    }
    setRows(parsed.rows);
    say(tr("%n row(s) loaded from %1.", nullptr, static_cast<int>(parsed.rows.size())).arg(path));
    return true;
}

QString ExplorerWindow::valuesCsv() const {
    QString text = host_.csvRecord({tr("Unit"), tr("Function"), tr("Address"), tr("Format"), tr("Value"),
                                    tr("Last good read"), tr("Last error")});
    for (const Row& row : rows_) {
        for (int i = 0; i < valueCount(row); ++i)
            text += host_.csvRecord(
                {QString::number(row.spec.unit), QString::number(row.spec.function), addressOf(row, i),
                 describeRow(row.spec), valueText(row, i),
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

ScanDialog* ExplorerWindow::scanDialog() {
    if (!scanDialog_) scanDialog_ = new ScanDialog(*this);
    return scanDialog_;
}

}  // namespace explorer
