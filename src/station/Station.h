#pragma once
// The polling cycle: six reads through the component, decoded into the snapshot and
// shown by the view.
//
// Between its reads a cycle pumps the message loop (the Parts' seven pumps), so clicks
// are handled mid-cycle and a dialog, a menu or a file chooser can open inside a pump.
// Such a modal loop runs until it is closed, with the interrupted cycle's frames below
// it. Polling goes on behind it: a tick that falls due in a modal loop opened inside a
// cycle's pump starts a nested cycle (at most kMostNestedCycles deep), which decodes
// and shows its own reads. The interrupted cycle, whose arrays the nested one has
// overwritten, then ends undecoded: it shows nothing and tells nothing. A tick that
// falls due in a plain pump of a cycle (no modal loop opened since the cycle began) is
// skipped, as before: cycles never nest but for a modal loop.
//
// A cycle that completes tells its followers (the record, the trend) only when its
// reads all lie within one polling interval before its time; one that took longer
// (it waited in a dialog that no tick came through) still shows what it read, but is
// told as stale: no record row, no trend point.
#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "RegisterMap.h"
#include "View.h"
#include "automation/Variant.h"

class QLineEdit;
class QTimer;
class QWidget;

namespace station {

// How deep cycles may nest, the outermost one counted: a modal loop inside a pump of
// a nested cycle (a menu entry that opens a file chooser) lets one more cycle in.
inline constexpr int kMostNestedCycles = 4;

// When a cycle completed: the steady clock orders and measures, the wall clock labels.
struct CycleStamp {
    std::int64_t steadyMs = 0;  // std::chrono::steady_clock, in milliseconds
    QDateTime at;               // the wall clock, local time
};

// The cycles under way, the outermost first: for each, the depth of the event loops
// when it began. Kept by the RAII guard of Station.cpp, an exception included.
struct CycleNesting {
    std::vector<int> loopLevels;
    // Reads started by every cycle so far: a cycle whose count moved during one of its
    // pumps shares its arrays with a nested cycle.
    std::uint64_t readsStarted = 0;

    bool running() const { return !loopLevels.empty(); }
    int depth() const { return static_cast<int>(loopLevels.size()); }
};

struct PollingContext {
    QLineEdit* slaveAddress;
    automation::Variant& ModbusLink;
    ResultArrays& results;
    StationSnapshot& snapshot;
    StationView view;
    QWidget* window;  // its pending repaint is carried out at once after a complete cycle
    // The polling timer, whose interval bounds how long a told cycle may take to read;
    // without one, 1000 ms.
    const QTimer* timer = nullptr;
    CycleNesting nesting{};
    // Told at the end of each complete cycle whose reads all lie within one interval
    // before `stamp`, once the view shows it; of each cycle that failed, before its
    // failure goes on to the exception route; and of each complete cycle that took
    // longer (the view shows it, but it makes no row and no point). None may throw.
    std::function<void(const PollingContext&, const CycleStamp& stamp)> cycleCompleted{};
    std::function<void()> cycleFailed{};
    std::function<void()> cycleStale{};
};

// What became of a cycle that ran to its end without failing.
enum class CycleEnd {
    Fresh,    // decoded and shown, its reads within one interval
    Stale,    // decoded and shown, its reads spread over more than one interval
    Overrun,  // a nested cycle read during its pumps: nothing decoded, nothing shown
};

// The tick: a cycle, unless one is under way that it may not nest in.
void Timer1Timer(PollingContext& ctx);
// One cycle (the window's Polling).
void Polling(PollingContext& ctx);
// One cycle, answering how it ended and when.
CycleEnd runCycle(PollingContext& ctx, CycleStamp* stamp = nullptr);

// Whether a tick now would start a cycle: none is under way, or a modal loop has been
// opened inside the innermost one and the depth allows one more.
bool mayStartCycle(const PollingContext& ctx);

// The steady clock in milliseconds.
std::int64_t steadyNowMs();

}  // namespace station
