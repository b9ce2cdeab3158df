#include "Shell.h"

#include <QStyleFactory>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Childwin.h"

namespace app {

void ProgramState::release() {
    results.InputStatus = {};
    results.MsrRegister = {};
    results.LsrRegister = {};
    results.InputRegisters = {};
    results.OutputStatus = {};
    results.OutputRegisters = {};
    TcpServer = {};
    ModbusLink = {};
}

namespace {

struct Route {
    ExceptionHandler handler;
    const void* owner = nullptr;
};

Route& route() {
    static Route r;
    return r;
}

void report(const char* message) noexcept {
    std::fprintf(stderr, "modbuskrv: %s\n", message);
}

}  // namespace

void setExceptionHandler(ExceptionHandler handler, const void* owner) {
    route().handler = std::move(handler);
    route().owner = owner;
}

void clearExceptionHandler(const void* owner) {
    if (route().owner != owner) return;
    route().handler = nullptr;
    route().owner = nullptr;
}

void handleException(QObject* sender, std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (!route().handler) throw;
            // A copy: the handler may be replaced while it runs.
            ExceptionHandler handler = route().handler;
            handler(sender, e);
        } catch (...) {
            const std::runtime_error unknown("Unknown exception");
            if (!route().handler) throw unknown;
            ExceptionHandler handler = route().handler;
            handler(sender, unknown);
        }
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("Unknown exception");
    }
}

void guarded(QObject* sender, const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        handleException(sender, std::current_exception());
    }
}

KrvApplication::KrvApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The classic look the window was drawn for; the same on every platform plugin.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) setStyle(style);
    // FormClose ends the loop when the main window closes, whatever else is open.
    setQuitOnLastWindowClosed(false);
}

bool KrvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(receiver, std::current_exception());
        return false;
    }
}

namespace {
bool loopRuns = false;
}

bool mainLoopRunning() {
    return loopRuns;
}

int runApplication(QApplication& application, const StartHook& started) {
    ProgramState state;
    {
        auto window = std::make_unique<TMDIChild>(state);
        window->show();
        if (started) started(*window, state);
        loopRuns = true;
        application.exec();
        loopRuns = false;
        // The loop has ended: the window goes with its controls and Timer1, so no tick
        // can come; then the program-wide values, in their order.
    }
    state.release();
    return 0;
}

}  // namespace app
