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
    QComboBox* comPort;        // the serial port's number
    QLineEdit* slaveAddress;   // only its enabled flag is used here
    QCheckBox* gatewaySwitch;  // the gateway beside the serial link
    QLineEdit* host;           // the TCP/IP link's host, the gateway's address
    QLineEdit* port;           // the TCP/IP link's port, the gateway's port
    QTimer* pollingTimer;
    automation::Variant& ModbusLink;
    automation::Variant& TcpServer;
    std::function<void(const QString&)> appendStatus;  // one status log entry
};

// A fresh component instance on the serial line of comPort, connected, the outcome
// in the status log and, when gatewaySwitch is ticked, the gateway started beside it
// (the window's SetChannel).
void openSerialLink(LinkContext& ctx);
// Opens the serial link, locks the port and slave boxes and switches polling on when
// the link is open ("Start").
void startSerialPolling(LinkContext& ctx);
// Switches polling off and closes the link, then unlocks the port and slave boxes
// ("Stop").
void stopPolling(LinkContext& ctx);
// A fresh component instance on the TCP/IP client link to host and port,
// connected, the outcome in the status log (the window's SetTCPIPChannel).
void openTcpLink(LinkContext& ctx);
// Opens the TCP/IP link and switches polling on when it is open ("TCP Server").
void startTcpPolling(LinkContext& ctx);

}  // namespace linkcontrol
