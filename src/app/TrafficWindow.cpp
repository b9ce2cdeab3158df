#include "TrafficWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "SaveText.h"
#include "Shell.h"

namespace app {

namespace {

std::int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the newest `cap` rows of `rows`.
void keepNewest(std::deque<TrafficRow>& rows, std::size_t cap) {
    if (rows.size() > cap) rows.erase(rows.begin(), rows.begin() + static_cast<long>(rows.size() - cap));
}

}  // namespace

// ---------------------------------------------------------------------------------

int TrafficRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TrafficRow& r = row(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Time:
                return r.time;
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
            return TrafficWindow::tr("Time (ms)");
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
    keepNewest(rows, cap);
    if (rows.empty()) return;
    const std::size_t total = rows_.size() + rows.size();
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

void TrafficRows::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// ---------------------------------------------------------------------------------

bool TrafficWindow::RowFilter::filterAcceptsRow(int row, const QModelIndex&) const {
    const TrafficRow& r = static_cast<const TrafficRows*>(sourceModel())->row(row);
    // A row of missed frames belongs to every view: something is missing from each.
    if (r.originNumber == kMissedRow) return true;
    switch (filter) {
        case AllFrames:
            return true;
        case ErrorsOnly:
            return r.error;
        case ProgramOnly:
            return r.originNumber == 0;
        case GatewayOnly:
            return r.originNumber > 0;
        case ExplorerOnly:
            return r.originNumber == traffic::kExplorerOrigin;
    }
    return true;
}

void TrafficWindow::RowFilter::setFilter(Filter f) {
    filter = f;
    invalidateFilter();
}

TrafficWindow::TrafficWindow(const automation::Variant& link, std::function<void(const QString&)> report,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), reader_(link), report_(std::move(report)) {
    setObjectName(QStringLiteral("TrafficWindow"));
    setWindowTitle(tr("Traffic"));

    pause_ = new QPushButton(tr("Pause"), this);
    pause_->setObjectName(QStringLiteral("TrafficPause"));
    pause_->setCheckable(true);
    clear_ = new QPushButton(tr("Clear"), this);
    clear_->setObjectName(QStringLiteral("TrafficClear"));
    save_ = new QPushButton(tr("Save as…"), this);
    save_->setObjectName(QStringLiteral("TrafficSave"));
    filterBox_ = new QComboBox(this);
    filterBox_->setObjectName(QStringLiteral("TrafficFilter"));
    // In the order of Filter.
    filterBox_->addItems(
        {tr("All frames"), tr("Errors only"), tr("Program only"), tr("Gateway only"), tr("Registers only")});
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("TrafficNote"));

    filtered_.setSourceModel(&rows_);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("TrafficTable"));
    table_->setModel(&filtered_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows of one height, so ten thousand of them cost no measuring.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths for the usual contents: a client with an IPv4 peer, a request's bytes in
    // full (a longer frame is cut at the right), the meaning taking the rest.
    const QFontMetrics text = fontMetrics();
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const int pad = text.horizontalAdvance(QStringLiteral("00"));
    table_->setColumnWidth(TrafficRows::Time, text.horizontalAdvance(QStringLiteral("000000.0")) + pad);
    traffic::TraceEntry sample;
    sample.direction = 1;
    sample.origin = 9;
    sample.peer = "127.0.0.1:40312";
    table_->setColumnWidth(TrafficRows::Direction,
                           text.horizontalAdvance(traffic::FrameMeaning::direction(sample)) + pad);
    table_->setColumnWidth(TrafficRows::Origin,
                           text.horizontalAdvance(traffic::FrameMeaning::origin(sample)) + pad);
    table_->setColumnWidth(TrafficRows::Bytes,
                           fixed.horizontalAdvance(QString(12 * 3, QLatin1Char('0'))) + pad);

    auto* controls = new QHBoxLayout;
    controls->addWidget(pause_);
    controls->addWidget(clear_);
    controls->addWidget(save_);
    controls->addWidget(filterBox_);
    controls->addWidget(note_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(table_);
    resize(1100, 420);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("TrafficTimer"));
    timer_->setInterval(kTrafficReadIntervalMs);

    route(timer_, &QTimer::timeout, [this] { readNow(); });
    route(clear_, &QPushButton::clicked, [this] { clear(); });
    route(save_, &QPushButton::clicked, [this] { saveAs(); });
    route(pause_, &QPushButton::toggled, [this] { setPaused(pause_->isChecked()); });
    route(filterBox_, &QComboBox::currentIndexChanged,
          [this] { setFilter(static_cast<Filter>(filterBox_->currentIndex())); });
}

TrafficWindow::~TrafficWindow() {
    stopReading();
}

void TrafficWindow::open() {
    if (!everOpened_) {
        openedAt_ = steadyMicros();
        everOpened_ = true;
    }
    if (!timer_->isActive()) {
        reader_.start();
        timer_->start();
    }
    show();
    raise();
    activateWindow();
}

void TrafficWindow::stopReading() {
    timer_->stop();
    reader_.stop();
}

void TrafficWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window only hides: its rows stay for the next "Traffic…".
    stopReading();
    event->accept();
}

TrafficRow TrafficWindow::rowOf(const traffic::TraceEntry& entry) {
    using traffic::FrameMeaning;
    framing_ = traffic::framingOf(entry, framing_);
    const auto request = lastRequest_.find(entry.origin);
    TrafficRow row;
    row.time = FrameMeaning::milliseconds(entry.timeMicros - openedAt_);
    row.direction = FrameMeaning::direction(entry);
    row.origin = FrameMeaning::origin(entry);
    row.bytes = FrameMeaning::hex(entry.bytes);
    row.meaning =
        FrameMeaning::meaning(entry, framing_, request == lastRequest_.end() ? nullptr : &request->second);
    row.originNumber = entry.origin;
    row.error = traffic::isError(entry);
    if (static_cast<traffic::Outcome>(entry.outcome) == traffic::Outcome::Request)
        lastRequest_[entry.origin] = entry;
    return row;
}

void TrafficWindow::readNow() {
    traffic::TraceReader::Batch batch = reader_.read();
    if (batch.newObject) lastRequest_.clear();
    const QString failure =
        reader_.failure().empty()
            ? QString()
            : tr("The component gives no trace: %1").arg(QString::fromStdString(reader_.failure()));
    if (note_->text() != failure) note_->setText(failure);

    std::deque<TrafficRow> rows;
    if (batch.missed > 0) {
        TrafficRow missed;
        if (!batch.entries.empty())
            missed.time = traffic::FrameMeaning::milliseconds(batch.entries.front().timeMicros - openedAt_);
        missed.meaning = traffic::FrameMeaning::missed(batch.missed);
        missed.originNumber = kMissedRow;
        missed.error = true;
        rows.push_back(std::move(missed));
    }
    for (const traffic::TraceEntry& entry : batch.entries) rows.push_back(rowOf(entry));
    if (rows.empty()) return;
    if (paused_) {
        // Paused, the reading goes on so nothing is missed; the rows wait.
        for (TrafficRow& r : rows) held_.push_back(std::move(r));
        keepNewest(held_, static_cast<std::size_t>(kTrafficMaxRows));
        return;
    }
    showRows(std::move(rows));
}

void TrafficWindow::showRows(std::deque<TrafficRow> rows) {
    // The view follows the newest row unless the operator has scrolled away from it.
    const QScrollBar* bar = table_->verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    rows_.append(std::move(rows));
    if (follow) table_->scrollToBottom();
}

void TrafficWindow::setPaused(bool paused) {
    if (pause_->isChecked() != paused) pause_->setChecked(paused);  // comes back here
    if (paused_ == paused) return;
    paused_ = paused;
    if (!paused_ && !held_.empty()) {
        std::deque<TrafficRow> rows;
        rows.swap(held_);
        showRows(std::move(rows));
    }
}

void TrafficWindow::setFilter(Filter filter) {
    if (filterBox_->currentIndex() != filter) filterBox_->setCurrentIndex(filter);  // comes back here
    if (filtered_.filter == filter) return;
    filtered_.setFilter(filter);
}

void TrafficWindow::clear() {
    rows_.clear();
    held_.clear();
}

QString TrafficWindow::rowsAsText() const {
    QStringList lines;
    QStringList names;
    for (int c = 0; c < TrafficRows::ColumnCount; ++c)
        names << rows_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << names.join(QLatin1Char('\t'));
    for (int r = 0; r < filtered_.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < TrafficRows::ColumnCount; ++c) cells << filtered_.index(r, c).data().toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrafficWindow::saveAs() {
    SaveText::save(this, tr("Save the traffic"), rowsAsText(), report_);
}

}  // namespace app
