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
    QLineEdit* Edit26;  // slave address
    automation::Variant& ModbusLink;
    LimitValues& values;
    QWidget* window = nullptr;  // the input dialog is a transient of this window (may be null)
};

// Each prompts through limits::InputBox (InputBox.h, where tests answer it), converts
// the answer into its variable, then writes register 404..407 with PresetSingleRegister.
void Edit2Click(LimitContext& ctx);  // temperature
void Edit3Click(LimitContext& ctx);  // pH
void Edit4Click(LimitContext& ctx);  // conductance

}  // namespace limits
