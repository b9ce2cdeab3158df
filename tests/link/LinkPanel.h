#pragma once
// The connection panel's controls as standalone widgets, the program-wide handles and
// a status log, wired into a LinkContext. run() calls a handler the way the window's
// wrapper does: what leaves it becomes one log line.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <functional>

#include "automation/Variant.h"
#include "link/LinkControl.h"

namespace linktest {

// A private address no test ever connects to (the fake component makes no connection).
inline const QString kDefaultHost = QStringLiteral("192.168.10.20");

struct Panel {
    QComboBox ComboBox1;
    QLineEdit Edit26{QStringLiteral("1")};
    QCheckBox CheckBox15{QStringLiteral("TCP Server")};
    QLineEdit Edit24{kDefaultHost};
    QLineEdit Edit25{QStringLiteral("502")};
    QTimer Timer1;
    automation::Variant ModbusLink;
    automation::Variant TcpServer;
    QStringList log;
    linkcontrol::LinkContext ctx{&ComboBox1, &Edit26,   &CheckBox15,
                                 &Edit24,    &Edit25,   &Timer1,
                                 ModbusLink, TcpServer, [this](const QString& line) { log << line; }};

    Panel() {
        ComboBox1.setEditable(true);
        for (int i = 1; i <= 8; ++i) ComboBox1.addItem(QString::number(i));
        ComboBox1.setCurrentIndex(0);
        Timer1.setInterval(1000);
    }

    void setPort(const QString& text) { ComboBox1.setEditText(text); }

    void run(const std::function<void(linkcontrol::LinkContext&)>& handler) {
        try {
            handler(ctx);
        } catch (const std::exception& e) {
            log << QString::fromUtf8(e.what());
        }
    }
    void start() { run(linkcontrol::startSerialPolling); }
    void stop() { run(linkcontrol::stopPolling); }
    void tcpServer() { run(linkcontrol::startTcpPolling); }

    bool controlsEnabled() const { return ComboBox1.isEnabled() && Edit26.isEnabled(); }
    bool controlsDisabled() const { return !ComboBox1.isEnabled() && !Edit26.isEnabled(); }
    bool timerRuns() const { return Timer1.isActive() && Timer1.timerId() > 0; }
};

}  // namespace linktest
