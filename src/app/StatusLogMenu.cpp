/*
 * Builds the status log's right-click menu and the windows it opens. The constructor switches the
 * log to a custom context menu. Each request then builds a fresh menu from the box's standard
 * entries plus the added actions, runs it and deletes it. The traffic, register and trend windows
 * are created on first use as children of the main window and placed beside it once; guarded
 * pointers let later opens reuse them. Recording ties the StationRecord to StationCycles'
 * completed signal only while a record runs, and reports from the record and the windows go to the
 * log through report.
 */
#include "StatusLogMenu.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "Csv.h"
#include "SaveText.h"
#include "Shell.h"
#include "StationCycles.h"
#include "StatusLog.h"
#include "TrafficWindow.h"
#include "TrendWindow.h"
#include "explorer/ExplorerWindow.h"
#include "station/Shown.h"

namespace app {

// The menu is a QObject child of the log, so it is deleted with the box; record_ takes the
// captions the main window shows at construction and sends its messages to the log.
StatusLogMenu::StatusLogMenu(QPlainTextEdit* log, const automation::Variant& link, StationCycles& cycles,
                             QWidget* window)
    : QObject(log),
      log_(log),
      link_(link),
      cycles_(cycles),
      window_(window),
      record_(station::shownCaptions(*window), [this](const QString& text) { report(text); }) {
    setObjectName(QStringLiteral("StatusLogMenu"));
    // With a custom policy the box emits customContextMenuRequested instead of showing its own
    // menu, and popUp runs inside guarded with the log.
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded(log_, [&] { popUp(pos); }); });
}

QMenu* StatusLogMenu::createMenu(const QPoint& pos) {
    // Qt hands the caller a new menu already holding the box's standard entries; the added actions
    // follow a separator.
    QMenu* menu = log_->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* traffic = menu->addAction(tr("Traffic…"));
    traffic->setObjectName(QStringLiteral("TrafficAction"));
    QAction* registers = menu->addAction(tr("Registers…"));
    registers->setObjectName(QStringLiteral("RegistersAction"));
    QAction* trend = menu->addAction(tr("Trend…"));
    trend->setObjectName(QStringLiteral("TrendAction"));
    // Ticked while recording; the entry then names the file and stops the record.
    QAction* record = menu->addAction(
        record_.recording() ? tr("Stop recording to %1").arg(QFileInfo(record_.path()).fileName())
                            : tr("Record to file…"));
    record->setObjectName(QStringLiteral("RecordAction"));
    record->setCheckable(true);
    record->setChecked(record_.recording());
    QAction* save = menu->addAction(tr("Save log as…"));
    save->setObjectName(QStringLiteral("SaveLogAction"));
    route(traffic, &QAction::triggered, [this] { showTraffic(); });
    route(registers, &QAction::triggered, [this] { showExplorer(); });
    route(trend, &QAction::triggered, [this] { showTrend(); });
    // One action both starts and stops: recording() is read when the action fires, so it matches
    // the label built for this pop-up.
    route(record, &QAction::triggered, [this] { record_.recording() ? stopRecording() : chooseRecord(); });
    route(save, &QAction::triggered, [this] { saveLog(); });
    return menu;
}

void StatusLogMenu::popUp(const QPoint& pos) {
    // The menu is deleted when exec returns, together with its actions and their connections, so
    // each pop-up is rebuilt with the current recording state.
    const std::unique_ptr<QMenu> menu(createMenu(pos));
    // For a scroll area the requested position is in viewport coordinates, so it is mapped from
    // the viewport to the screen; exec blocks until the menu closes.
    menu->exec(log_->viewport()->mapToGlobal(pos));
}

void StatusLogMenu::report(const QString& text) {
    appendStatusEntry(log_, text);
}

void StatusLogMenu::placeBeside(QWidget* window) {
    // On the screen that holds the main window and within its bounds: to the right of the
    // main window where there is room, else as far right as it fits; no larger than the
    // screen. The window's frame is taken to be the main window's.
    const QRect main = window_->frameGeometry();
    const QScreen* screen = window_->screen();
    // Without a screen there is nothing to fit against: the window simply goes 8 pixels right of
    // the main frame.
    if (!screen) {
        window->move(main.topRight() + QPoint(8, 0));
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect inner = window_->geometry();
    // The margins are the main window's decorations, found as the gap between its frame and its
    // client geometry.
    const QMargins frame(inner.left() - main.left(), inner.top() - main.top(), main.right() - inner.right(),
                         main.bottom() - inner.bottom());
    const QSize most = room.size().shrunkBy(frame);
    // The client size is capped so the framed window fits the screen, but never below the window's
    // minimum size.
    window->resize(window->size().boundedTo(most).expandedTo(window->minimumSize()));
    const QSize outer = window->size().grownBy(frame);
    // Example: main frame right edge 999 on a 1920-wide screen gives x 1008; an outer width of
    // 1000 would end at 2008, past 1920, so x becomes 920.
    int x = main.right() + 1 + 8;
    if (x + outer.width() > room.right() + 1) x = room.right() + 1 - outer.width();
    int y = main.top();
    if (y + outer.height() > room.bottom() + 1) y = room.bottom() + 1 - outer.height();
    // Where the window is larger than the screen, clamping to the screen's left and top keeps the
    // title bar reachable.
    window->move(std::max(x, room.left()), std::max(y, room.top()));
}

void StatusLogMenu::showTraffic() {
    // The guarded pointer turns null if the window is deleted, and a new one is then built and
    // placed.
    if (!traffic_) {
        traffic_ = new TrafficWindow(
            link_, [this](const QString& text) { report(text); }, window_);
        traffic_->followCycles(cycles_);
        placeBeside(traffic_);
    }
    traffic_->open();
}

TrafficWindow* StatusLogMenu::trafficWindow() const {
    return traffic_;
}

void StatusLogMenu::showExplorer() {
    if (!explorer_) {
        explorer::Host host;
        // The host callbacks give the explorer the program's file dialog, text writer and CSV
        // formatting.
        host.askFileToSave = [](QWidget* parent, const QString& caption, const QString& filter,
                                const QString& suffix) {
            return SaveText::askForFile(parent, caption, filter, SaveText::Use::Replace, suffix);
        };
        host.writeText = [](const QString& path, const QString& text, QString* error) {
            return SaveText::write(path, text, error);
        };
        host.csvRecord = [](const QStringList& fields) { return csv::record(fields); };
        explorer_ = new explorer::ExplorerWindow(link_, std::move(host), window_);
        placeBeside(explorer_);
    }
    explorer_->open();
}

explorer::ExplorerWindow* StatusLogMenu::explorerWindow() const {
    return explorer_;
}

void StatusLogMenu::showTrend() {
    if (!trend_) {
        trend_ = new TrendWindow(
            cycles_, *window_, [this](const QString& text) { report(text); }, window_);
        placeBeside(trend_);
    }
    trend_->open();
}

TrendWindow* StatusLogMenu::trendWindow() const {
    return trend_;
}

void StatusLogMenu::chooseRecord() {
    const QString path = SaveText::askForFile(window_, tr("Record the station's values to"),
                                              tr("CSV files (*.csv);;All files (*)"), SaveText::Use::Append);
    // An empty path from the dialog starts no record.
    if (!path.isEmpty()) startRecording(path);
}

void StatusLogMenu::startRecording(const QString& path) {
    // A valid connection tests true, so a second start while one is held does not connect twice.
    if (!record_.start(path) || recordRows_) return;
    // Followed only while a record is on; a record that fails stops itself and writes no more.
    recordRows_ =
        connect(&cycles_, &StationCycles::completed, this,
                [this](const station::StationSnapshot& snapshot, const station::ResultArrays& results,
                       const station::CycleStamp& stamp) {
                    // A record that failed stops itself while the connection is still held; this
                    // check skips its rows.
                    if (!record_.recording()) return;
                    // The row's time is the cycle's: every value in it was read within
                    // one polling interval before it.
                    guarded(log_, [&] { record_.write(stamp.at, station::shownTexts(snapshot, results)); });
                });
}

void StatusLogMenu::stopRecording() {
    record_.stop();
    // Resetting the handle lets the next startRecording connect again.
    disconnect(recordRows_);
    recordRows_ = {};
}

void StatusLogMenu::saveLog() {
    // A line a line of the log, each ended by a line feed.
    const QString text = statusLineCount(log_) == 0 ? QString() : log_->toPlainText() + QLatin1Char('\n');
    SaveText::save(window_, tr("Save the status log"), text, [this](const QString& text) { report(text); });
}

}  // namespace app
