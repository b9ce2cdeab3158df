#pragma once
// The application shell: the program-wide state, the one exception route, the
// application object and the run from start to end.
#include <QApplication>
#include <QObject>
#include <exception>
#include <functional>

#include "automation/Variant.h"
#include "limits/LimitWrites.h"
#include "station/Station.h"

class TMDIChild;

namespace app {

// Everything the program keeps from start to end, in one place. Empty, zero and false
// at start; released by release() (and at the latest by the destructor) in the order
// InputStatus, MsrRegister, LsrRegister, InputRegisters, OutputStatus, OutputRegisters,
// TcpServer, ModbusLink. Releasing closes nothing: what an object does when its last
// reference goes is its own concern.
struct ProgramState {
    automation::Variant ModbusLink;
    automation::Variant TcpServer;
    station::ResultArrays results;
    station::StationSnapshot snapshot;
    limits::LimitValues limits;

    ProgramState() = default;
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;
    ~ProgramState() { release(); }

    void release();
};

// The application-wide exception handler: one slot, set by the main window's
// FormCreate. `owner` identifies who installed it, so a window being destroyed clears
// only its own.
using ExceptionHandler = std::function<void(QObject* sender, const std::exception& error)>;
void setExceptionHandler(ExceptionHandler handler, const void* owner);
void clearExceptionHandler(const void* owner);

// Hands the exception `error` (raised by `sender`'s event) to the installed handler.
// Never throws: a failure of the handler itself, or no handler, ends on stderr.
void handleException(QObject* sender, std::exception_ptr error) noexcept;

// Runs a handler; whatever leaves it goes to handleException.
void guarded(QObject* sender, const std::function<void()>& handler) noexcept;

// The one way the program connects a handler to a signal: whatever the handler
// raises goes to the exception handler, and the signal's sender keeps working. The
// connection lives as long as the sender; the signal's arguments are not passed on.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection route(Sender* sender, Signal signal, Handler handler) {
    return QObject::connect(sender, signal, sender,
                            [sender, handler = std::move(handler)] { guarded(sender, handler); });
}

// The application object: a failure that escapes an event handler without going
// through route() is caught here and goes the same way. Uses the fonts and the
// widget style of the program; closing the main window is what ends the event loop.
class KrvApplication : public QApplication {
  public:
    KrvApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Whether runApplication's event loop runs: only then does closing the main window end
// it. (A window closed outside the run, as in a test, is only hidden.)
bool mainLoopRunning();

// Called once the main window exists and shows, before the event loop runs (tests
// use it to act on the running program).
using StartHook = std::function<void(TMDIChild& window, ProgramState& state)>;

// The whole run: creates the program-wide state and the main window, runs the event
// loop until the window is closed, then destroys the window (with Timer1), releases
// the state in its order, and answers the exit code, 0.
int runApplication(QApplication& application, const StartHook& started = {});

}  // namespace app
