#pragma once
// The bus scanner: probes units from..to, one at a time, one attempt each, never retried,
// through the explorer's worker. Each probe takes the line's fair lock once and holds it
// no longer than its one time-out, so the station's reads go on between the probes. The
// result lists each unit that answered (its own frame, or an exception of its own), its
// answer and its answer time.
#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>
#include <vector>

#include "Worker.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace explorer {

class ExplorerWindow;

struct Found {
    int unit = 0;
    int presence = 0;       // 1 answered, 2 answered with an exception of its own
    int exceptionCode = 0;  // of presence 2
    std::int64_t answerMicros = 0;
    QString answer;  // as the list shows it
};

class ScanDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ScanDialog(ExplorerWindow& explorer);

    void open() override;
    // Starts a scan of units `from`..`to` with the dialog's function, address and time-out.
    void start();
    void setRange(int from, int to);
    void setProbe(int function, int address, int timeoutMs);
    // Sends no further probe; the one under way ends within its time-out.
    void stop();
    bool running() const { return running_; }
    bool finished() const { return finished_; }
    // The probe's answer, from the explorer.
    void answered(const Answer& answer);

    const std::vector<Found>& found() const { return found_; }
    int probed() const { return probed_; }
    qint64 elapsedMs() const { return elapsedMs_; }

    QProgressBar* progress() const { return progress_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QTableWidget* resultTable() const { return results_; }
    QLabel* note() const { return note_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void next();
    void end(const QString& text);

    ExplorerWindow& explorer_;
    QSpinBox* from_;
    QSpinBox* to_;
    QComboBox* function_;
    QSpinBox* address_;
    QSpinBox* timeout_;
    QPushButton* start_;
    QPushButton* stop_;
    QProgressBar* progress_;
    QTableWidget* results_;
    QLabel* note_;

    bool running_ = false;
    bool finished_ = false;
    bool stopAsked_ = false;
    bool waiting_ = false;  // a probe is under way
    int unit_ = 0;          // the next unit to probe
    int last_ = 0;
    int probed_ = 0;
    std::uint64_t scan_ = 0;  // tags the probes of this scan
    std::vector<Found> found_;
    QElapsedTimer clock_;
    qint64 elapsedMs_ = 0;
};

}  // namespace explorer
