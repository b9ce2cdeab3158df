#include "LinkControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <exception>

#include "automation/Error.h"
#include "modbus/ComponentCalls.h"
#include "wire/ComponentContract.h"

namespace linkcontrol {

namespace {

using automation::Variant;

constexpr std::int32_t kTcpTimeOut = 1000;

// Whether the timer really runs: Qt 6.4 reports a timer whose start the system refused
// (a negative interval, no event dispatcher) as active, with timer id 0.
bool timerRuns(const QTimer* timer) {
    return timer->isActive() && timer->timerId() > 0;
}

// Switches the polling timer on; a running timer is left as it runs (its next tick
// keeps its time).
void switchTimerOn(QTimer* timer) {
    if (timerRuns(timer)) return;
    timer->start();
    if (!timerRuns(timer)) {
        timer->stop();  // no half-started timer is left behind
        throw automation::Error("Not enough timers available");
    }
}

// Empties `slot` when the scope is left by an exception: a gateway that could not be
// created leaves no gateway behind, not the one held before.
class EmptiedOnFailure {
  public:
    explicit EmptiedOnFailure(Variant& slot) : slot_(slot), pending_(std::uncaught_exceptions()) {}
    ~EmptiedOnFailure() {
        if (std::uncaught_exceptions() > pending_) slot_ = Variant();
    }
    EmptiedOnFailure(const EmptiedOnFailure&) = delete;
    EmptiedOnFailure& operator=(const EmptiedOnFailure&) = delete;

  private:
    Variant& slot_;
    int pending_;
};

// The gateway beside the serial link: a new gateway object in TcpServer, bound to the
// address and port typed in the panel, as text.
void startGateway(LinkContext& ctx) {
    {
        EmptiedOnFailure guard(ctx.TcpServer);
        ctx.TcpServer = modbus::read(ctx.ModbusLink, "CreateTCPServer");
    }
    modbus::writeText(ctx.TcpServer, "ServerAddress", ctx.host->text());
    modbus::writeText(ctx.TcpServer, "ServerPort", ctx.port->text());
    automation::call(ctx.TcpServer, "StartServer");
}

}  // namespace

void openSerialLink(LinkContext& ctx) {
    // A fresh instance; the one held before is released here, unclosed. When the
    // creation fails, ModbusLink keeps the previous instance.
    ctx.ModbusLink = modbus::createInstance();
    // The text is always "Com1": the port opened is the one written to "comport".
    automation::call(ctx.ModbusLink, "OpenConnection", modbus::textArg(QStringLiteral("Com1")),
                     modbus::integerArg(1));
    modbus::writeInteger(ctx.ModbusLink, "comport", modbus::integerFromText(ctx.comPort->currentText()));
    const contract::SerialStart start;
    contract::forEachSerialSetting(start, [&](const char* name, std::int32_t value) {
        modbus::writeInteger(ctx.ModbusLink, name, value);
    });
    modbus::writeFlag(ctx.ModbusLink, "raiseerror", true);
    modbus::writeInteger(ctx.ModbusLink, "retries", start.retries);

    if (modbus::connectLink(ctx.ModbusLink)) {
        const std::int32_t port = modbus::readInteger(ctx.ModbusLink, "comport");
        ctx.appendStatus(QStringLiteral("Com") + modbus::decimalText(port) + QStringLiteral(" port opened."));
        // The switch is read at this moment, not when polling started.
        if (ctx.gatewaySwitch->isChecked()) startGateway(ctx);
    } else {
        const std::int32_t port = modbus::readInteger(ctx.ModbusLink, "comport");
        ctx.appendStatus(QStringLiteral("Com") + modbus::decimalText(port) +
                         QStringLiteral(" could not open. Click Stop button."));
    }
}

void startSerialPolling(LinkContext& ctx) {
    openSerialLink(ctx);
    ctx.comPort->setEnabled(false);
    ctx.slaveAddress->setEnabled(false);
    // Polling starts only when the link says it is open; a failed "Start" never
    // switches the timer off.
    if (modbus::connectLink(ctx.ModbusLink)) switchTimerOn(ctx.pollingTimer);
}

void stopPolling(LinkContext& ctx) {
    ctx.pollingTimer->stop();
    ctx.appendStatus(QStringLiteral("Com port closed."));
    automation::call(ctx.ModbusLink, "CloseConnection");
    // Reached only when the close succeeded. The gateway in TcpServer is left alone.
    ctx.comPort->setEnabled(true);
    ctx.slaveAddress->setEnabled(true);
}

void openTcpLink(LinkContext& ctx) {
    ctx.ModbusLink = modbus::createInstance();
    const QString host = ctx.host->text();
    automation::call(ctx.ModbusLink, "OpenConnection", modbus::textArg(host), modbus::integerArg(2));
    // Host and port reach the component as typed; it checks them when it connects.
    modbus::writeText(ctx.ModbusLink, "Host", host);
    modbus::writeText(ctx.ModbusLink, "TcpPort", ctx.port->text());
    modbus::writeInteger(ctx.ModbusLink, "TimeOut", kTcpTimeOut);
    modbus::writeFlag(ctx.ModbusLink, "RaiseError", true);

    // The line shows the host as the component answers it.
    if (modbus::connectLink(ctx.ModbusLink)) {
        ctx.appendStatus(QStringLiteral("TCPIP: ") + modbus::readText(ctx.ModbusLink, "Host") +
                         QStringLiteral(" opened."));
    } else {
        ctx.appendStatus(QStringLiteral("TCPIP: ") + modbus::readText(ctx.ModbusLink, "Host") +
                         QStringLiteral(" could not open."));
    }
}

void startTcpPolling(LinkContext& ctx) {
    openTcpLink(ctx);
    // Nothing is disabled: the slave address stays editable while polling over TCP/IP.
    if (modbus::connectLink(ctx.ModbusLink)) switchTimerOn(ctx.pollingTimer);
}

}  // namespace linkcontrol
