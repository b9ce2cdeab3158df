#pragma once
// The status log's context menu: the standard entries of a text box, then "Traffic…"
// (the program's traffic window) and "Save log as…" (the log as a text file).
#include <QObject>
#include <QPoint>
#include <QPointer>

#include "automation/Variant.h"

class QMenu;
class QPlainTextEdit;
class QWidget;

namespace app {

class TrafficWindow;

class StatusLogMenu : public QObject {
    Q_OBJECT
  public:
    // The menu of `log`, a child of it. The traffic window follows `link` (the
    // program-wide ModbusLink, which must outlive `window`) and is a window of `window`.
    StatusLogMenu(QPlainTextEdit* log, const automation::Variant& link, QWidget* window);

    // The menu as it pops up at `pos` (in the log's viewport); the caller owns it.
    QMenu* createMenu(const QPoint& pos);

    // "Traffic…": opens the one traffic window, or raises it.
    void showTraffic();
    // "Save log as…".
    void saveLog();

    // The traffic window, once opened.
    TrafficWindow* trafficWindow() const;

  private:
    void popUp(const QPoint& pos);

    QPlainTextEdit* log_;
    const automation::Variant& link_;
    QWidget* window_;
    QPointer<TrafficWindow> traffic_;
};

}  // namespace app
