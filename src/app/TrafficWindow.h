#pragma once
// The traffic window: every frame on the line of whichever link the program holds, one
// row a frame stamped with its time of day, read from the component's trace ten times a
// second, and under them the component's counters of the line per origin. One for the
// program, opened from the status log's context menu; closing it stops the reading.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "traffic/FrameMeaning.h"
#include "traffic/FrameReader.h"
#include "traffic/LineCounters.h"
#include "traffic/TraceReader.h"

class QComboBox;
class QTableWidget;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace app {

class StationCycles;

// Like the status log, the window keeps the newest rows only; the oldest go first.
inline constexpr int kTrafficMaxRows = 10000;
// How often the trace is read, so the table is redrawn at most ten times a second
// however busy the line.
inline constexpr int kTrafficReadIntervalMs = 100;

inline constexpr int kMissedRow = -1;

struct TrafficRow {
    QDateTime at;  // local time; none for a row of missed frames read without entries
    QString direction;
    QString origin;
    QString bytes;
    QString meaning;
    QString detail;  // the tooltip: the whole frame in hex and every value
    std::int64_t sequence = 0;
    // 0 the program, n gateway client n, traffic::kExplorerOrigin the register explorer,
    // kMissedRow a row of missed frames
    int originNumber = 0;
    bool error = false;
    bool failedRequest = false;  // a request whose answer failed: shown with "Errors only"
};

// Keeps the newest `cap` rows of `rows`.
void keepNewest(std::deque<TrafficRow>& rows, std::size_t cap);

// The rows, oldest first.
class TrafficRows : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Time, Direction, Origin, Bytes, Meaning, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends rows in one go; past the cap the oldest rows go first.
    void append(std::deque<TrafficRow> rows);
    void clear();
    // Marks the request row `sequence` as one whose answer failed; false when it is not here.
    bool markFailedRequest(std::int64_t sequence);
    const TrafficRow& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }

  private:
    std::deque<TrafficRow> rows_;
};

class TrafficWindow : public QWidget {
    Q_OBJECT
  public:
    enum Filter { AllFrames, ErrorsOnly, ProgramOnly, GatewayOnly, ExplorerOnly };

    // Reads the trace of the object `link` holds (the program-wide ModbusLink, which
    // must outlive the window); `report` adds one line to the status log.
    TrafficWindow(const automation::Variant& link, std::function<void(const QString&)> report,
                  QWidget* parent = nullptr);
    ~TrafficWindow() override;

    // Shows the window and reads on; a window on show is raised.
    void open();
    // One turn of the reading, as each tick of the timer does.
    void readNow();
    // Writes the rows shown, as text, into a file the operator chooses.
    void saveAs();
    void clear();
    void setPaused(bool paused);
    void setFilter(Filter filter);
    // The counters pane tells the time of the last complete polling cycle of `cycles`.
    void followCycles(StationCycles& cycles);
    // Reads the component's counters into the pane ("Reset": `reset` them first).
    void readCounters(bool reset = false);

    // The steady clock's time, in microseconds, when the window first opened: the zero of
    // its time column.
    std::int64_t openedAtMicros() const { return openedAt_; }
    // The rows the table shows (after the filter), and all rows.
    const QAbstractItemModel* shownRows() const { return &filtered_; }
    const TrafficRows* allRows() const { return &rows_; }
    // Rows read while paused, waiting for the pause to end.
    int heldRows() const { return static_cast<int>(held_.size()); }
    // The rows shown as text: a line of column names, then a line a row, tab-separated.
    QString rowsAsText() const;

    QTableView* table() const { return table_; }
    QTimer* readTimer() const { return timer_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* saveButton() const { return save_; }
    QComboBox* filterBox() const { return filterBox_; }
    QLabel* note() const { return note_; }
    QTableWidget* countersTable() const { return counters_; }
    QPushButton* resetButton() const { return reset_; }
    QLabel* countersNote() const { return countersNote_; }
    // The counters as read last.
    const traffic::LineCounters& counters() const { return lastCounters_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class RowFilter : public QSortFilterProxyModel {
      public:
        Filter filter = AllFrames;
        void setFilter(Filter f);

      protected:
        bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    };

    TrafficRow rowOf(const traffic::TraceEntry& entry);
    void markFailed(std::deque<TrafficRow>& rows, std::int64_t request);
    void showRows(std::deque<TrafficRow> rows);
    void stopReading();
    void showCounters();

    const automation::Variant& link_;
    traffic::TraceReader reader_;
    std::function<void(const QString&)> report_;
    std::int64_t openedAt_ = 0;
    bool everOpened_ = false;
    bool paused_ = false;
    traffic::FrameReader frames_;
    std::deque<TrafficRow> held_;
    traffic::LineCounters lastCounters_;
    QString countersFailure_;
    QDateTime lastCycle_;

    TrafficRows rows_;
    RowFilter filtered_;
    QTableView* table_;
    QTimer* timer_;
    QPushButton* pause_;
    QPushButton* clear_;
    QPushButton* save_;
    QComboBox* filterBox_;
    QLabel* note_;
    QTableWidget* counters_;
    QPushButton* reset_;
    QLabel* countersNote_;
};

}  // namespace app
