/*
 * Runs the traffic window. A timer ticking every kTrafficReadIntervalMs calls readNow, which reads
 * a batch from the TraceReader and turns each entry into a TrafficRow through the FrameReader. It
 * marks requests whose answers failed, then appends the rows to the TrafficRows model or holds
 * them while paused. A RowFilter proxy picks the rows the table shows and the saved text carries,
 * per the filter box. Each read also refreshes the counters pane from the component's counters and
 * from the time of the last complete StationCycles cycle. Reading starts only with open; closing
 * or destroying the window stops the timer and the reader.
 */
#include "TrafficWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <exception>

#include "SaveText.h"
#include "Shell.h"
#include "StationCycles.h"

namespace app {

namespace {

// Steady-clock microseconds: monotonic and unaffected by changes to the wall clock, used only for
// the opening time.
std::int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The filters of the traffic window: each its label and the rows it shows, in the
// order of the filter box (and of TrafficWindow::Filter, which the compiler holds to it).
struct FilterRow {
    TrafficWindow::Filter filter;
    const char* label;  // translated in the window's context
    bool (*shows)(const TrafficRow& row);
};
// Each entry's position must equal its Filter value: the filter box's index and RowFilter both
// index this array by that value.
constexpr FilterRow kFilters[] = {
    {TrafficWindow::AllFrames, QT_TRANSLATE_NOOP("app::TrafficWindow", "All frames"),
     [](const TrafficRow&) { return true; }},
    {TrafficWindow::ErrorsOnly, QT_TRANSLATE_NOOP("app::TrafficWindow", "Errors only"),
     [](const TrafficRow& r) { return r.error || r.failedRequest; }},
    {TrafficWindow::ProgramOnly, QT_TRANSLATE_NOOP("app::TrafficWindow", "Program only"),
     [](const TrafficRow& r) { return r.originNumber == 0; }},
    {TrafficWindow::GatewayOnly, QT_TRANSLATE_NOOP("app::TrafficWindow", "Gateway only"),
     [](const TrafficRow& r) { return r.originNumber > 0; }},
    {TrafficWindow::ExplorerOnly, QT_TRANSLATE_NOOP("app::TrafficWindow", "Registers only"),
     [](const TrafficRow& r) { return r.originNumber == traffic::kExplorerOrigin; }},
};
// Checked at compile time: an entry whose filter differs from its index stops the build, so the
// enum and the table cannot drift apart.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFilters); ++i)
        if (kFilters[i].filter != static_cast<TrafficWindow::Filter>(i)) return false;
    return true;
}());

}  // namespace

// ---------------------------------------------------------------------------------

bool TrafficWindow::RowFilter::filterAcceptsRow(int row, const QModelIndex&) const {
    // The row number is a source row, so it indexes TrafficRows directly.
    const TrafficRow& r = static_cast<const TrafficRows*>(sourceModel())->row(row);
    // A row of missed frames belongs to every view: something is missing from each.
    if (r.originNumber == kMissedRow) return true;
    // The filter must hold one of the enum's values, since it indexes kFilters unchecked.
    return kFilters[filter].shows(r);
}

void TrafficWindow::RowFilter::setFilter(Filter f) {
    filter = f;
    // Makes the proxy run filterAcceptsRow again over every source row.
    invalidateFilter();
}

TrafficWindow::TrafficWindow(const automation::Variant& link, std::function<void(const QString&)> report,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), link_(link), reader_(link), report_(std::move(report)) {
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
    // Items are added in kFilters order, so the box's index is the Filter value.
    for (const FilterRow& f : kFilters) filterBox_->addItem(tr(f.label));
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
    // One fixed height for every row: the font's height plus 4 pixels.
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths for the usual contents: a client with an IPv4 peer, a request's bytes in
    // full (a longer frame is cut at the right), the meaning taking the rest.
    const QFontMetrics text = fontMetrics();
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Each column gets two digits' width of padding beyond its sample text.
    const int pad = text.horizontalAdvance(QStringLiteral("00"));
    table_->setColumnWidth(TrafficRows::Time, text.horizontalAdvance(QStringLiteral("00:00:00.000")) + pad);
    // A sample gateway entry with an IPv4 peer gives the width of the usual direction and origin
    // texts.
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
    // The counters, per origin and in all, under the frames.
    const QStringList columns{tr("Origin"),
                              tr("Requests"),
                              tr("Answers"),
                              tr("Time-outs"),
                              tr("CRC errors"),
                              tr("Wrong shapes"),
                              tr("Exceptions"),
                              tr("Late dropped"),
                              tr("Repeats, echoes"),
                              tr("Others"),
                              tr("Answer ms (least/median/most)")};
    counters_ = new QTableWidget(0, static_cast<int>(columns.size()), this);
    counters_->setObjectName(QStringLiteral("TrafficCounters"));
    counters_->setHorizontalHeaderLabels(columns);
    counters_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    counters_->setSelectionMode(QAbstractItemView::NoSelection);
    counters_->verticalHeader()->hide();
    counters_->setWordWrap(false);
    counters_->horizontalHeader()->setStretchLastSection(true);
    counters_->setColumnWidth(0, text.horizontalAdvance(traffic::FrameMeaning::origin(sample)) + pad);
    // Every column but the first and the last takes the wider of its header and six digits; the
    // last stretches.
    for (int c = 1; c < counters_->columnCount() - 1; ++c)
        counters_->setColumnWidth(c, std::max(text.horizontalAdvance(columns[c]),
                                              text.horizontalAdvance(QStringLiteral("000000"))) +
                                         pad);
    // Column 6, "Exceptions", is then widened to fit a total followed by two parenthesised counts.
    counters_->setColumnWidth(6, text.horizontalAdvance(QStringLiteral("000 (2: 000, 4: 000)")) + pad);
    reset_ = new QPushButton(tr("Reset"), this);
    reset_->setObjectName(QStringLiteral("TrafficCountersReset"));
    countersNote_ = new QLabel(this);
    countersNote_->setObjectName(QStringLiteral("TrafficCountersNote"));
    auto* countersBar = new QHBoxLayout;
    countersBar->addWidget(reset_);
    countersBar->addWidget(countersNote_, 1);
    auto* countersPane = new QWidget(this);
    auto* countersLayout = new QVBoxLayout(countersPane);
    countersLayout->setContentsMargins(0, 0, 0, 0);
    countersLayout->addLayout(countersBar);
    countersLayout->addWidget(counters_);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(countersPane);
    // The frames get three parts of the height and the counters one.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(split);
    resize(1100, 560);

    // The timer is created stopped; open starts it.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("TrafficTimer"));
    timer_->setInterval(kTrafficReadIntervalMs);

    route(timer_, &QTimer::timeout, [this] { readNow(); });
    route(clear_, &QPushButton::clicked, [this] { clear(); });
    // "Reset" reads the counters again, asking the component to reset them.
    route(reset_, &QPushButton::clicked, [this] { readCounters(true); });
    route(save_, &QPushButton::clicked, [this] { saveAs(); });
    // The lambda reads the button's checked state rather than the signal's argument.
    route(pause_, &QPushButton::toggled, [this] { setPaused(pause_->isChecked()); });
    route(filterBox_, &QComboBox::currentIndexChanged,
          [this] { setFilter(static_cast<Filter>(filterBox_->currentIndex())); });
}

TrafficWindow::~TrafficWindow() {
    // Stops the timer and the reader before the members are destroyed.
    stopReading();
}

void TrafficWindow::open() {
    // The opening time is taken only at the first open; later opens keep it.
    if (!everOpened_) {
        openedAt_ = steadyMicros();
        everOpened_ = true;
    }
    // A second open while reading leaves the reader running; it restarts only after a close has
    // stopped it.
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
    // Accepting lets the window hide; the reader stops, and the rows and counters stay in place.
    event->accept();
}

TrafficRow TrafficWindow::rowOf(const traffic::TraceEntry& entry) {
    traffic::FrameReader::Texts t = frames_.read(entry);
    TrafficRow row;
    // The row keeps wall-clock time, while the entry's sequence and origin are kept for the
    // filters and for markFailed.
    row.at = traffic::FrameMeaning::wallTime(entry.timeMicros);
    row.direction = std::move(t.direction);
    row.origin = std::move(t.origin);
    row.bytes = std::move(t.bytes);
    row.meaning = std::move(t.meaning);
    row.detail = std::move(t.detail);
    row.sequence = entry.sequence;
    row.originNumber = entry.origin;
    row.error = t.error;
    return row;
}

// A failure shows its request with it: the request's row, in this batch, waiting for
// the pause to end, or shown already.
void TrafficWindow::markFailed(std::deque<TrafficRow>& rows, std::int64_t request) {
    // The batch is searched first, then held_, each newest to oldest, a batch stopping at the
    // first nonzero sequence below the request. Only when neither holds it is the model asked;
    // rows still in a deque are filtered as they are appended.
    for (std::deque<TrafficRow>* batch : {&rows, &held_}) {
        for (auto r = batch->rbegin(); r != batch->rend(); ++r) {
            if (r->sequence == request) {
                r->failedRequest = true;
                return;
            }
            if (r->sequence != 0 && r->sequence < request) break;
        }
    }
    rows_.markFailedRequest(request);  // its dataChanged has the filter look at it again
}

void TrafficWindow::readNow() {
    traffic::TraceReader::Batch batch = reader_.read();
    // A new traced object discards what frames_ holds from the previous one before any entry is
    // read.
    if (batch.newObject) frames_.clear();
    const QString failure =
        reader_.failure().empty()
            ? QString()
            : tr("The component gives no trace: %1").arg(QString::fromStdString(reader_.failure()));
    // The text is set only when it changes, so an unchanged note causes no update.
    if (note_->text() != failure) note_->setText(failure);

    std::deque<TrafficRow> rows;
    // The missed-frames row comes first in the batch, stamped with the batch's first entry, or
    // left without a time when there is none; its error flag puts it in "Errors only", and
    // RowFilter accepts it in every view.
    if (batch.missed > 0) {
        TrafficRow missed;
        if (!batch.entries.empty())
            missed.at = traffic::FrameMeaning::wallTime(batch.entries.front().timeMicros);
        missed.meaning = traffic::FrameMeaning::missed(batch.missed);
        missed.originNumber = kMissedRow;
        missed.error = true;
        rows.push_back(std::move(missed));
    }
    for (const traffic::TraceEntry& entry : batch.entries) {
        const bool failure = traffic::isError(entry);
        rows.push_back(rowOf(entry));
        // The failing entry's own row is already in rows, and the request sequence from requestOf
        // is used only when positive.
        if (failure) {
            const std::int64_t request = frames_.requestOf(entry.origin);
            if (request > 0) markFailed(rows, request);
        }
    }
    // Counters are refreshed on every tick, even when no rows came or the window is paused.
    readCounters();
    if (rows.empty()) return;
    if (paused_) {
        // Paused, the reading goes on so nothing is missed; the rows wait.
        for (TrafficRow& r : rows) held_.push_back(std::move(r));
        // Held rows are capped like shown rows, so a long pause keeps only the newest 10000.
        keepNewest(held_, static_cast<std::size_t>(kTrafficMaxRows));
        return;
    }
    showRows(std::move(rows));
}

void TrafficWindow::showRows(std::deque<TrafficRow> rows) {
    // The view follows the newest row unless the operator has scrolled away from it.
    const QScrollBar* bar = table_->verticalScrollBar();
    // Taken before appending, since the append moves the scroll bar's maximum.
    const bool follow = bar->value() >= bar->maximum();
    rows_.append(std::move(rows));
    if (follow) table_->scrollToBottom();
}

void TrafficWindow::setPaused(bool paused) {
    // setChecked emits toggled, which calls back in; the inner call changes paused_, and the outer
    // one then returns at the equality check.
    if (pause_->isChecked() != paused) pause_->setChecked(paused);  // comes back here
    if (paused_ == paused) return;
    paused_ = paused;
    // Unpausing shows every held row in one append.
    if (!paused_ && !held_.empty()) {
        std::deque<TrafficRow> rows;
        rows.swap(held_);
        showRows(std::move(rows));
    }
}

void TrafficWindow::setFilter(Filter filter) {
    // Same round trip as setPaused: currentIndexChanged calls back in, and the equality check
    // keeps the proxy from filtering twice.
    if (filterBox_->currentIndex() != filter) filterBox_->setCurrentIndex(filter);  // comes back here
    if (filtered_.filter == filter) return;
    filtered_.setFilter(filter);
}

void TrafficWindow::clear() {
    // Only the rows go; the counters and what frames_ holds are kept.
    rows_.clear();
    held_.clear();
}

QString TrafficWindow::rowsAsText() const {
    QStringList lines;
    QStringList names;
    for (int c = 0; c < TrafficRows::ColumnCount; ++c)
        names << rows_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << names.join(QLatin1Char('\t'));
    // Walks the proxy's rows, so the text holds what the current filter shows, in the table's
    // order.
    for (int r = 0; r < filtered_.rowCount(); ++r) {
        QStringList cells;
        // The file carries the date with the time; the meaning in full.
        const TrafficRow& row = rows_.row(filtered_.mapToSource(filtered_.index(r, 0)).row());
        for (int c = 0; c < TrafficRows::ColumnCount; ++c) {
            if (c == TrafficRows::Time)
                cells << (row.at.isValid() ? traffic::FrameMeaning::dateAndTime(row.at) : QString());
            else
                cells << filtered_.index(r, c).data().toString();
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    // Every line, the header included, ends with a line feed: two rows give three lines.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrafficWindow::followCycles(StationCycles& cycles) {
    // The window is the connection's context, so the connection ends when the window is destroyed.
    connect(&cycles, &StationCycles::completed, this,
            [this](const station::StationSnapshot&, const station::ResultArrays&,
                   const station::CycleStamp& stamp) { lastCycle_ = stamp.at; });
}

void TrafficWindow::readCounters(bool reset) {
    const automation::Variant& held = link_.deref();
    // A link that holds no dispatch object leaves the counters, the failure text and the pane as
    // they were.
    if (held.valueKind() != automation::Variant::Kind::Dispatch) return;
    try {
        lastCounters_ = traffic::readCounters(held, reset);
        countersFailure_.clear();
    } catch (const std::exception& e) {
        // A failing read empties the counters, so the pane shows no stale rows beside the failure
        // text.
        lastCounters_ = {};
        countersFailure_ = tr("The component keeps no counters: %1").arg(QString::fromStdString(e.what()));
    }
    // A gateway client without counts of its own has gone (merged into the earlier clients).
    std::vector<int> live;
    // Only gateway clients are kept: origins of 1 and up, without the merged earlier clients; they
    // are sorted before going to frames_.keepOnly.
    for (const traffic::CounterRow& r : lastCounters_.rows)
        if (r.origin >= 1 && r.origin != traffic::kEarlierClients) live.push_back(r.origin);
    std::sort(live.begin(), live.end());
    frames_.keepOnly(live);
    showCounters();
}

void TrafficWindow::showCounters() {
    using traffic::CounterTexts;
    const std::vector<traffic::CounterRow>& rows = lastCounters_.rows;
    // Setting the row count keeps the existing items, which are reused; a cell's text is set only
    // when it differs.
    counters_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const traffic::CounterRow& r = rows[static_cast<std::size_t>(i)];
        const QStringList cells{traffic::FrameMeaning::origin(r.origin, r.peer),
                                QString::number(r.requests),
                                QString::number(r.answers),
                                QString::number(r.timeouts),
                                QString::number(r.crcErrors),
                                QString::number(r.wrongShapes),
                                CounterTexts::exceptions(r),
                                QString::number(r.late),
                                QString::number(r.repeats + r.echoes),
                                QString::number(r.others),
                                CounterTexts::answerTimes(r)};
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            QTableWidgetItem* item = counters_->item(i, c);
            if (!item) {
                item = new QTableWidgetItem;
                // Every column but the origin holds numbers, aligned to the right.
                if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                counters_->setItem(i, c, item);
            }
            if (item->text() != cells[c]) item->setText(cells[c]);
        }
    }
    QStringList note;
    if (!countersFailure_.isEmpty()) {
        note << countersFailure_;
    } else if (lastCounters_.sinceMicros != 0) {
        note << tr("counted since %1")
                    .arg(traffic::FrameMeaning::wallTime(lastCounters_.sinceMicros)
                             .toString(QStringLiteral("HH:mm:ss")));
    }
    if (lastCycle_.isValid()) {
        // The age is clamped at 0, so a cycle stamped after the current time never shows a
        // negative age; %n picks the plural form from the count.
        const qint64 age = std::max<qint64>(0, lastCycle_.secsTo(QDateTime::currentDateTime()));
        note << tr("last complete polling cycle %1, %n s ago", nullptr, static_cast<int>(age))
                    .arg(lastCycle_.toString(QStringLiteral("HH:mm:ss")));
    } else {
        note << tr("no complete polling cycle yet");
    }
    const QString text = note.join(QStringLiteral(" · "));
    if (countersNote_->text() != text) countersNote_->setText(text);
}

void TrafficWindow::saveAs() {
    // Saves only the rows the current filter shows; messages from the save go to the status log
    // through report_.
    SaveText::save(this, tr("Save the traffic"), rowsAsText(), report_);
}

}  // namespace app
