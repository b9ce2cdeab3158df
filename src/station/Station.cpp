#include "Station.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "Decode.h"
#include "RegisterMap.h"
#include "automation/Dispatch.h"
#include "modbus/ComponentCalls.h"

namespace station {

namespace {

constexpr std::int64_t kDefaultIntervalMs = 1000;

// Handles every message waiting for the user-interface thread (input, paint,
// timer), then returns.
void pump() {
    QCoreApplication::processEvents();
}

// The depth of the event loops running on this thread: the main loop is 1, a dialog's,
// a menu's or a file chooser's loop opened inside it 2, and so on. A pump
// (processEvents) opens none.
int loopLevel() {
    return QThread::currentThread()->loopLevel();
}

// Marks a cycle as under way for its whole length, an exception included.
class CycleGuard {
  public:
    explicit CycleGuard(CycleNesting& nesting) : nesting_(nesting) {
        nesting_.loopLevels.push_back(loopLevel());
    }
    ~CycleGuard() { nesting_.loopLevels.pop_back(); }
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

  private:
    CycleNesting& nesting_;
};

// Carries out at once the repaint pending for the window: the controls the update
// has just changed are painted now, not when the event loop next runs. An unchanged
// cycle leaves nothing pending and paints nothing (QWidget::repaint would paint the
// whole window every second).
void repaintPending(QWidget* window) {
    QCoreApplication::sendPostedEvents(window->window(), QEvent::UpdateRequest);
}

std::int64_t intervalMs(const PollingContext& ctx) {
    return ctx.timer ? ctx.timer->interval() : kDefaultIntervalMs;
}

}  // namespace

std::int64_t steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool mayStartCycle(const PollingContext& ctx) {
    const CycleNesting& n = ctx.nesting;
    if (!n.running()) return true;
    // Qt never delivers a timer's tick inside its own handler, but switching Timer1
    // off and on during a pump ("Stop" then "Start") lets one fall due there: such a
    // tick is skipped. Only a modal loop opened inside the innermost cycle's pump lets
    // a nested cycle in, so that polling goes on behind it.
    return loopLevel() > n.loopLevels.back() && n.depth() < kMostNestedCycles;
}

void Timer1Timer(PollingContext& ctx) {
    if (!mayStartCycle(ctx)) return;
    CycleStamp stamp;
    CycleEnd end;
    try {
        CycleGuard guard(ctx.nesting);
        end = runCycle(ctx, &stamp);
    } catch (...) {
        // Only told: the failure itself goes on unchanged.
        if (ctx.cycleFailed) ctx.cycleFailed();
        throw;
    }
    // An overrun cycle has shown nothing: its reads went into the nested cycle's view.
    if (end == CycleEnd::Overrun) return;
    if (ctx.window) repaintPending(ctx.window);
    if (end == CycleEnd::Fresh) {
        if (ctx.cycleCompleted) ctx.cycleCompleted(ctx, stamp);
    } else if (ctx.cycleStale) {
        ctx.cycleStale();
    }
}

void Polling(PollingContext& ctx) {
    runCycle(ctx);
}

CycleEnd runCycle(PollingContext& ctx, CycleStamp* stamp) {
    using automation::Variant;
    CycleNesting& nesting = ctx.nesting;
    // Once per cycle; the one variable goes by reference to every read, so a value
    // the component leaves in it is what the next read passes.
    Variant SlaveId(modbus::slaveId(ctx.slaveAddress->text()));
    std::uint64_t own = nesting.readsStarted;
    // Whether every read since this cycle began was its own. A nested cycle can run
    // only inside a pump, so the count is looked at after each.
    const auto overrun = [&] { return nesting.readsStarted != own; };
    pump();
    if (overrun()) return CycleEnd::Overrun;
    const std::int64_t firstRead = steadyNowMs();
    for (const regmap::Read& read : regmap::kReads) {
        // ModbusLink is read at each call: a "Start" handled in a pump replaces it.
        Variant& array = ctx.results.*read.array;
        ++nesting.readsStarted;
        ++own;
        if (read.withFifthArgument) {
            automation::call(ctx.ModbusLink, read.operation, Variant::ref(SlaveId), read.first, read.count,
                             Variant::ref(array), regmap::kOutputRegistersFifth);
        } else {
            automation::call(ctx.ModbusLink, read.operation, Variant::ref(SlaveId), read.first, read.count,
                             Variant::ref(array));
        }
        pump();
        // The arrays now hold a nested cycle's reads, shown by it already: this cycle
        // stops here, with no further read, no decoding and no view.
        if (overrun()) return CycleEnd::Overrun;
    }
    // Decoded into a temporary and stored whole: a bad element leaves the snapshot
    // of the last complete cycle.
    ctx.snapshot = decode(ctx.results);
    UpdatePar(ctx);
    const std::int64_t now = steadyNowMs();
    if (stamp) *stamp = {now, QDateTime::currentDateTime()};
    return now - firstRead <= intervalMs(ctx) ? CycleEnd::Fresh : CycleEnd::Stale;
}

}  // namespace station
