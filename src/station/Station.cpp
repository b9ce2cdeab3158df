#include "Station.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include "Decode.h"
#include "RegisterMap.h"
#include "automation/Dispatch.h"
#include "modbus/ComponentCalls.h"

namespace station {

namespace {

// Handles every message waiting for the user-interface thread (input, paint,
// timer), then returns.
void pump() {
    QCoreApplication::processEvents();
}

// Marks a cycle as running for its whole length, an exception included.
class CycleGuard {
  public:
    explicit CycleGuard(bool& running) : running_(running) { running_ = true; }
    ~CycleGuard() { running_ = false; }
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

  private:
    bool& running_;
};

// Carries out at once the repaint pending for the window: the controls the update
// has just changed are painted now, not when the event loop next runs. An unchanged
// cycle leaves nothing pending and paints nothing (QWidget::repaint would paint the
// whole window every second).
void repaintPending(QWidget* window) {
    QCoreApplication::sendPostedEvents(window->window(), QEvent::UpdateRequest);
}

}  // namespace

void Timer1Timer(PollingContext& ctx) {
    // Qt never delivers a timer's tick inside its own handler, but switching Timer1
    // off and on during a pump ("Stop" then "Start") lets one fall due there: it is
    // skipped, so cycles never nest.
    if (ctx.cycleRunning) return;
    try {
        CycleGuard guard(ctx.cycleRunning);
        Polling(ctx);
    } catch (...) {
        // Only told: the failure itself goes on unchanged.
        if (ctx.cycleFailed) ctx.cycleFailed();
        throw;
    }
    if (ctx.window) repaintPending(ctx.window);
    if (ctx.cycleCompleted) ctx.cycleCompleted(ctx);
}

void Polling(PollingContext& ctx) {
    using automation::Variant;
    // Once per cycle; the one variable goes by reference to every read, so a value
    // the component leaves in it is what the next read passes.
    Variant SlaveId(modbus::slaveId(ctx.Edit26->text()));
    pump();
    for (const regmap::Read& read : regmap::kReads) {
        // ModbusLink is read at each call: a "Start" handled in a pump replaces it.
        Variant& array = ctx.results.*read.array;
        if (read.withFifthArgument) {
            automation::call(ctx.ModbusLink, read.operation, Variant::ref(SlaveId), read.first, read.count,
                             Variant::ref(array), regmap::kOutputRegistersFifth);
        } else {
            automation::call(ctx.ModbusLink, read.operation, Variant::ref(SlaveId), read.first, read.count,
                             Variant::ref(array));
        }
        pump();
    }
    // Decoded into a temporary and stored whole: a bad element leaves the snapshot
    // of the last complete cycle.
    ctx.snapshot = decode(ctx.results);
    UpdatePar(ctx);
}

}  // namespace station
