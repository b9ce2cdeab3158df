#pragma once
// The main window: the connection panel on the left, the status log and the station
// view to its right. Every control is a member named as the control (and carries that
// object name). The window has no logic of its own: each handler delegates to the
// unit of its subsystem.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <memory>

#include "limits/LimitWrites.h"
#include "link/LinkControl.h"
#include "station/Station.h"

namespace app {
struct ProgramState;
}

// An edit box that reports a click (left button pressed and released on it).
class TClickEdit : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool pressed_ = false;
};

// A bevel that draws only its top line (lowered: a shadow line over a light one).
class TBevel : public QFrame {
    Q_OBJECT
  public:
    explicit TBevel(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class TMDIChild : public QWidget {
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

    // The top-level controls.
    QPlainTextEdit* Status;
    QLabel* Label33;
    QTimer* Timer1;

    // The connection panel.
    QFrame* Panel1;
    QPushButton *Button1, *Button2, *Button3;
    QLabel *Label24, *Label25, *Label26, *Label27, *Label30, *Label31, *Label32;
    QComboBox *ComboBox1, *ComboBox2;
    QLineEdit *Edit24, *Edit25, *Edit26, *Edit29, *Edit30;
    QCheckBox* CheckBox15;
    TBevel* Bevel1;

    // The station view.
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8,
        *CheckBox9, *CheckBox10, *CheckBox11, *CheckBox12, *CheckBox13, *CheckBox14, *CheckBox16, *CheckBox17,
        *CheckBox18, *CheckBox19, *CheckBox20, *CheckBox21, *CheckBox22, *CheckBox23, *CheckBox24,
        *CheckBox25;
    QLineEdit *Edit1, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10, *Edit11, *Edit12, *Edit13, *Edit14,
        *Edit15, *Edit16, *Edit17, *Edit18, *Edit19, *Edit20, *Edit21, *Edit22, *Edit23, *Edit27, *Edit28,
        *Edit31;
    TClickEdit *Edit2, *Edit3, *Edit4;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10,
        *Label11, *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18, *Label19, *Label20,
        *Label21, *Label22, *Label23, *Label28, *Label29, *Label34;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createPanel();
    void createStationView();
    void fitLabels();
    void setUpTabOrder();
    void setUpHints();
    void connectHandlers();

    app::ProgramState& state_;
    std::unique_ptr<linkcontrol::LinkContext> link_;
    std::unique_ptr<station::PollingContext> polling_;
    std::unique_ptr<limits::LimitContext> limits_;
};
