#pragma once
// The status log's context menu: the standard entries of a text box, then "Traffic…"
// (the program's traffic window), "Registers…" (the register explorer on the program's
// link), "Trend…" (the chart of the station's values), the
// record of the station's values to a file, and "Save log as…" (the log as a text file).
#include <QObject>
#include <QPoint>
#include <QPointer>

#include "StationRecord.h"
#include "automation/Variant.h"

class QMenu;
class QPlainTextEdit;
class QWidget;

namespace explorer {
class ExplorerWindow;
}

namespace app {

class StationCycles;
class TrafficWindow;
class TrendWindow;

class StatusLogMenu : public QObject {
    Q_OBJECT
  public:
    // The menu of `log`, a child of it. The traffic window follows `link` (the
    // program-wide ModbusLink, which must outlive `window`); the record and the trend
    // follow `cycles`, and take their captions from `window`, whose windows they are.
    StatusLogMenu(QPlainTextEdit* log, const automation::Variant& link, StationCycles& cycles,
                  QWidget* window);

    // The menu as it pops up at `pos` (in the log's viewport); the caller owns it.
    QMenu* createMenu(const QPoint& pos);

    // "Traffic…": opens the one traffic window, or raises it.
    void showTraffic();
    // "Registers…": likewise, the register explorer.
    void showExplorer();
    // "Trend…": likewise, the trend window.
    void showTrend();
    // "Record to file…": asks for the file and records into it.
    void chooseRecord();
    // Records every complete cycle into `path` from now on (a failure goes to the log).
    void startRecording(const QString& path);
    void stopRecording();
    const StationRecord& record() const { return record_; }
    // Waits at most `ms` until the record's rows are on the disk (for tests and the end).
    bool waitUntilRecorded(int ms) { return record_.waitUntilWritten(ms); }
    // "Save log as…".
    void saveLog();

    // The traffic window and the trend window, once opened.
    TrafficWindow* trafficWindow() const;
    TrendWindow* trendWindow() const;
    explorer::ExplorerWindow* explorerWindow() const;

  private:
    void popUp(const QPoint& pos);
    void report(const QString& text);
    // Opens `window` beside the main window the first time, so neither hides the other.
    void placeBeside(QWidget* window);

    QPlainTextEdit* log_;
    const automation::Variant& link_;
    StationCycles& cycles_;
    QWidget* window_;
    StationRecord record_;
    QMetaObject::Connection recordRows_;
    QPointer<TrafficWindow> traffic_;
    QPointer<TrendWindow> trend_;
    QPointer<explorer::ExplorerWindow> explorer_;
};

}  // namespace app
