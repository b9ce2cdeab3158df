#pragma once
// Link control: "Start", "Stop" and the TCP/IP client link ("TCP Server" button).
#include <QString>
#include <functional>

#include "automation/Variant.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimer;

namespace linkcontrol {

// What link control reads and writes of the window and of the program-wide state.
struct LinkContext {
    QComboBox* ComboBox1;   // serial port number
    QLineEdit* Edit26;      // slave address (only its enabled flag is used here)
    QCheckBox* CheckBox15;  // gateway switch
    QLineEdit* Edit24;      // host / gateway address
    QLineEdit* Edit25;      // TCP port / gateway port
    QTimer* Timer1;         // polling timer
    automation::Variant& ModbusLink;
    automation::Variant& TcpServer;
    std::function<void(const QString&)> appendStatus;  // one status log entry
};

void SetChannel(LinkContext& ctx);
void Button1Click(LinkContext& ctx);  // "Start"
void Button2Click(LinkContext& ctx);  // "Stop"
void SetTCPIPChannel(LinkContext& ctx);
void Button3Click(LinkContext& ctx);  // "TCP Server"

}  // namespace linkcontrol
