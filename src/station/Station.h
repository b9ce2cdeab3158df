#pragma once
// The polling cycle: six reads through the component, decoded into the snapshot and
// shown by the view.
#include <functional>

#include "RegisterMap.h"
#include "View.h"
#include "automation/Variant.h"

class QLineEdit;
class QWidget;

namespace station {

struct PollingContext {
    QLineEdit* Edit26;  // slave address
    automation::Variant& ModbusLink;
    ResultArrays& results;
    StationSnapshot& snapshot;
    StationView view;
    QWidget* window;            // its pending repaint is carried out at once after a complete cycle
    bool cycleRunning = false;  // a tick that falls due while a cycle pumps is skipped
    // Told at the end of each complete cycle, once the view shows it, and of each cycle
    // that failed, before its failure goes on to the exception route. Neither may throw.
    std::function<void(const PollingContext&)> cycleCompleted{};
    std::function<void()> cycleFailed{};
};

void Timer1Timer(PollingContext& ctx);
void Polling(PollingContext& ctx);

}  // namespace station
