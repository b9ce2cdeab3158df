#include "StatusLogMenu.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <memory>

#include "SaveText.h"
#include "Shell.h"
#include "StatusLog.h"
#include "TrafficWindow.h"

namespace app {

StatusLogMenu::StatusLogMenu(QPlainTextEdit* log, const automation::Variant& link, QWidget* window)
    : QObject(log), log_(log), link_(link), window_(window) {
    setObjectName(QStringLiteral("StatusLogMenu"));
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded(log_, [&] { popUp(pos); }); });
}

QMenu* StatusLogMenu::createMenu(const QPoint& pos) {
    QMenu* menu = log_->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* traffic = menu->addAction(tr("Traffic…"));
    traffic->setObjectName(QStringLiteral("TrafficAction"));
    QAction* save = menu->addAction(tr("Save log as…"));
    save->setObjectName(QStringLiteral("SaveLogAction"));
    route(traffic, &QAction::triggered, [this] { showTraffic(); });
    route(save, &QAction::triggered, [this] { saveLog(); });
    return menu;
}

void StatusLogMenu::popUp(const QPoint& pos) {
    const std::unique_ptr<QMenu> menu(createMenu(pos));
    menu->exec(log_->viewport()->mapToGlobal(pos));
}

void StatusLogMenu::showTraffic() {
    if (!traffic_) {
        traffic_ = new TrafficWindow(
            link_, [log = log_](const QString& text) { appendStatusEntry(log, text); }, window_);
        // First beside the main window, so neither hides the other.
        traffic_->move(window_->frameGeometry().topRight() + QPoint(8, 0));
    }
    traffic_->open();
}

TrafficWindow* StatusLogMenu::trafficWindow() const {
    return traffic_;
}

void StatusLogMenu::saveLog() {
    // A line a line of the log, each ended by a line feed.
    const QString text = statusLineCount(log_) == 0 ? QString() : log_->toPlainText() + QLatin1Char('\n');
    SaveText::save(window_, tr("Save the status log"), text,
                   [log = log_](const QString& text) { appendStatusEntry(log, text); });
}

}  // namespace app
