#pragma once
// The main window: the connection panel on the left, the status log and the station
// view to its right. The controls, their places, captions and tab order are the form's
// (Childwin.ui); each is a public member named as the control (and carries that object
// name). The window has no logic of its own: each handler delegates to the unit of its
// subsystem.
#include <QTimer>
#include <QWidget>
#include <exception>
#include <memory>

#include "limits/LimitWrites.h"
#include "link/LinkControl.h"
#include "station/Station.h"
#include "ui_Childwin.h"

namespace app {
struct ProgramState;
class StationCycles;
class StatusLogMenu;
}  // namespace app

class TMDIChild : public QWidget, public Ui::TMDIChild {
    Q_OBJECT
  public:
    // What closing the window does; FormClose may change it.
    enum TCloseAction { caNone, caHide, caFree, caMinimize };

    // The window over the program-wide state, which must outlive it.
    explicit TMDIChild(app::ProgramState& state, QWidget* parent = nullptr);
    ~TMDIChild() override;

    // The methods of the window, each delegating to its unit.
    void SetChannel();
    void SetTCPIPChannel();
    void UpdatePar();
    void Polling();
    void OnError(QObject* sender, const std::exception& error);
    void FormClose(TCloseAction& action);
    void FormCreate();
    void Button1Click();
    void Timer1Timer();
    void Button2Click();
    void CheckBox3Click();
    void Edit2Click();
    void Edit3Click();
    void Edit4Click();
    void Button3Click();

    // Adds one entry to the status log.
    void AppendStatus(const QString& text);

    app::ProgramState& state() { return state_; }
    // The status log's context menu, which leads to the traffic, the trend and the record.
    app::StatusLogMenu* statusLogMenu() const { return logMenu_; }
    // What each polling cycle tells those who follow the station's values.
    app::StationCycles* stationCycles() const { return cycles_; }
    // The polling cycles under way now: 0 between cycles, 1 inside one, more while
    // cycles nest behind a modal loop opened inside a pump.
    int cyclesUnderWay() const { return polling_->nesting.depth(); }

    // The one control that is no widget of the form.
    QTimer* Timer1;

  signals:
    // After each tick of Timer1 that ran a cycle, once the cycle has ended (complete,
    // failed or undecoded); a skipped tick tells nothing. A tick that nests behind a
    // dialog is handled before the tick whose cycle the dialog interrupted.
    void tickHandled();

  public:
  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setUpFonts();
    void setUpComboBoxes();
    void createUnitContexts();
    void fitLabels();
    void setUpHints();
    void connectHandlers();

    app::ProgramState& state_;
    app::StationCycles* cycles_;
    app::StatusLogMenu* logMenu_;
    std::unique_ptr<linkcontrol::LinkContext> link_;
    std::unique_ptr<station::PollingContext> polling_;
    std::unique_ptr<limits::LimitContext> limits_;
};
