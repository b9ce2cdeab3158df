#pragma once
// The register explorer: any register of any unit on the link the main window opened,
// beside the station view. A table of requests (unit, function, first address, count,
// format, order, interval), their values in a grid with their addresses, writes behind
// "Allow writes" and a confirmation, the bus scanner, the rows' file and a CSV of the
// values. Its calls run on a worker thread of its own, so the window never waits on the
// line; the component's fair lock puts each between the station's transactions.
#include <QDateTime>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Rows.h"
#include "Worker.h"
#include "automation/Variant.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace explorer {

class ScanDialog;

// What the window takes of the program that opens it.
struct Host {
    // Asks for a file to write (caption, filter, suffix added to a bare name); "" on cancel.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& suffix)>
        askFileToSave;
    // Writes `text` as UTF-8; false with the reason in `error`.
    std::function<bool(const QString& path, const QString& text, QString* error)> writeText;
    // One record of a CSV file, ended by its line break.
    std::function<QString(const QStringList& fields)> csvRecord;
};

class ExplorerWindow : public QWidget {
    Q_OBJECT
  public:
    // Works on the object `link` holds (the program-wide ModbusLink, which must outlive the
    // window).
    ExplorerWindow(const automation::Variant& link, Host host, QWidget* parent = nullptr);
    ~ExplorerWindow() override;

    // Shows the window and polls; "Allow writes" is off whenever it opens.
    void open();

    // The rows.
    int addRow(const RowSpec& setup);
    void setRow(int row, const RowSpec& setup);
    void removeRow(int row);
    void setRows(const std::vector<RowSpec>& rows);
    int rowCount() const { return static_cast<int>(rows_.size()); }
    RowSpec rowSpec(int row) const { return rows_[static_cast<std::size_t>(row)].setup; }
    // Reads a row at once (a row of "once" again), as its "Read" does.
    void readRow(int row);

    // What a row shows: its values as texts, their addresses, the time of its last good read
    // and its last error.
    QStringList valueTexts(int row) const;
    QStringList addressTexts(int row) const;
    QDateTime lastGoodRead(int row) const { return rows_[static_cast<std::size_t>(row)].lastGood; }
    QString lastError(int row) const { return rows_[static_cast<std::size_t>(row)].lastError; }
    // The interval a row polls at: its own, or the bound when that is shorter; 0 once.
    int effectiveIntervalMs(int row) const;
    int leastIntervalMs() const;
    // Reads answered, per row, since it was last set.
    int readsAnswered(int row) const { return rows_[static_cast<std::size_t>(row)].answered; }

    void setOneBased(bool oneBased);
    void setAllowWrites(bool allow);
    bool writesAllowed() const;

    // Writes `text` at value `index` of `row` (in the row's format): refused with writes off,
    // for a read-only function and for a value that does not fit, before anything is sent;
    // sent once the confirmation says yes. Answers whether the write was sent.
    bool writeValue(int row, int index, const QString& text);
    // "Write…": asks for the value of the value selected in the grid, then as writeValue.
    void writeSelected();
    // The outcome of the last write ("" before any).
    QString lastWriteOutcome() const { return lastWrite_; }

    // The rows' file and the CSV of the current values; a failure goes to the note.
    bool saveRows(const QString& path);
    bool loadRows(const QString& path);
    bool exportCsv(const QString& path);
    QString valuesCsv() const;

    // The scanner's dialog (made on the first "Scan bus…").
    ScanDialog* scanDialog();
    // Hands a probe to the worker on the link held now; false (and nothing sent) with no link.
    bool sendProbe(Request request);

    // The call time-out and the attempts of each read and write.
    void setCallTimeout(int ms, int attempts);

    QLabel* note() const { return note_; }
    QTableWidget* requestTable() const { return requests_; }
    QTableWidget* valueGrid() const { return values_; }
    QCheckBox* allowWritesBox() const { return allowWrites_; }
    QCheckBox* oneBasedBox() const { return oneBased_; }
    QPushButton* writeButton() const { return write_; }
    QTimer* pollTimer() const { return timer_; }
    // Requests handed to the worker and not yet answered.
    int pendingCalls() const { return worker_ ? worker_->pending() : 0; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Row {
        RowSpec setup;
        std::uint64_t generation = 0;  // answers of an older generation are dropped
        bool inFlight = false;
        bool readOnce = false;  // a row of "once" has been asked
        qint64 lastSentMs = 0;
        std::int64_t costMicros = 0;  // the last read's call time
        std::vector<std::int32_t> items;
        QDateTime lastGood;
        QString lastError;
        int answered = 0;
    };

    void buildRequestRow(int row);
    void syncRequestRow(int row);
    void readRequestRow(int row);
    void layoutValues();
    void showValues(int row);
    void showRowState(int row);
    void poll();
    bool send(Request request);
    static QString noLinkText();
    void takeAnswers();
    void answered(const Answer& answer);
    void say(const QString& text);
    automation::DispatchPtr linkObject() const;
    QString valueText(const Row& row, int index) const;
    int valueCount(const Row& row) const;
    QString addressOf(const Row& row, int index) const;
    QString describeRow(const RowSpec& setup) const;

    const automation::Variant& link_;
    Host host_;
    std::vector<Row> rows_;
    std::uint64_t nextTag_ = 1;
    std::uint64_t writeTag_ = 0;
    bool syncing_ = false;
    bool linkMissing_ = false;
    // Short, so that a silent unit holds the line (and the station's next read) briefly.
    int timeoutMs_ = 200;
    int attempts_ = 1;
    QString lastWrite_;

    QLabel* note_;
    QCheckBox* oneBased_;
    QCheckBox* allowWrites_;
    QSpinBox* timeout_;
    QSpinBox* attemptsBox_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* read_;
    QPushButton* write_;
    QPushButton* scan_;
    QPushButton* save_;
    QPushButton* load_;
    QPushButton* export_;
    QTableWidget* requests_;
    QTableWidget* values_;
    QTimer* timer_;
    QTimer* drain_;
    ScanDialog* scanDialog_ = nullptr;
    std::unique_ptr<Worker> worker_;  // last member: joined first
};

}  // namespace explorer
