#pragma once
// Limit writes: clicking the temperature, pH or conductance value prompts for new
// limits and writes them to holding registers 404 to 407.
#include <QString>
#include <cstdint>

#include "automation/Variant.h"

class QLineEdit;
class QWidget;

namespace limits {

// The values last entered, passed by reference to each write.
struct LimitValues {
    std::int32_t NewPhLowerLimit = 0;
    std::int32_t NewPhUpperLimit = 0;
    std::int32_t NewConductanceUpperLimit = 0;
    std::int32_t NewTemperatureUpperLimit = 0;
};

struct LimitContext {
    QLineEdit* slaveAddress;
    automation::Variant& ModbusLink;
    LimitValues& values;
    QWidget* window = nullptr;  // the input dialog is a transient of this window (may be null)
};

// Each prompts through limits::InputBox (InputBox.h, where tests answer it), converts
// the answer into its variable, then writes it with PresetSingleRegister to the
// holding register the view reads that limit from (the register map).
void writeTemperatureUpperLimit(LimitContext& ctx);  // clicking the temperature
void writePhLimits(LimitContext& ctx);               // clicking the pH: upper, then lower
void writeConductanceUpperLimit(LimitContext& ctx);  // clicking the conductance

}  // namespace limits
