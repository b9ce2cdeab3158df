#include "LimitWrites.h"

#include <QLineEdit>

#include "InputBox.h"
#include "modbus/ComponentCalls.h"
#include "station/RegisterMap.h"

namespace limits {

namespace {

using automation::Variant;
namespace regmap = station::regmap;

const QString kUpperLimit = QStringLiteral("Górna granica");
const QString kLowerLimit = QStringLiteral("Dolna granica");

// One prompt; the answer converted by the program's integer rule into `value`, which
// keeps what it held when the conversion fails (the empty text of "Cancel" fails).
void promptInto(LimitContext& ctx, const QString& caption, const QString& prompt, std::int32_t& value) {
    const QString answer = InputBox(caption, prompt, ctx.window);
    value = modbus::integerFromText(answer);
}

// One write: the slave address taken afresh from the "Slave" box and passed by value,
// the register, and the entered value passed by reference. What the component may
// leave in the referenced value is not taken back.
void writeLimit(LimitContext& ctx, std::int32_t reg, std::int32_t value) {
    const std::int32_t slave = modbus::slaveId(ctx.slaveAddress->text());
    Variant entered = modbus::integerArg(value);
    automation::call(ctx.ModbusLink, "PresetSingleRegister", modbus::integerArg(slave),
                     modbus::integerArg(reg), Variant::ref(entered));
}

}  // namespace

void writeTemperatureUpperLimit(LimitContext& ctx) {
    promptInto(ctx, QStringLiteral("Temperatura"), kUpperLimit, ctx.values.NewTemperatureUpperLimit);
    writeLimit(ctx, regmap::kTemperatureUpperLimitRegister, ctx.values.NewTemperatureUpperLimit);
}

void writePhLimits(LimitContext& ctx) {
    // Both prompts are answered before anything is written; the upper limit goes first,
    // and a failed upper write skips the lower one.
    promptInto(ctx, QStringLiteral("Odczyn pH"), kUpperLimit, ctx.values.NewPhUpperLimit);
    promptInto(ctx, QStringLiteral("Odczyn pH"), kLowerLimit, ctx.values.NewPhLowerLimit);
    writeLimit(ctx, regmap::kPhUpperLimitRegister, ctx.values.NewPhUpperLimit);
    writeLimit(ctx, regmap::kPhLowerLimitRegister, ctx.values.NewPhLowerLimit);
}

void writeConductanceUpperLimit(LimitContext& ctx) {
    promptInto(ctx, QStringLiteral("Konduktancja"), kUpperLimit, ctx.values.NewConductanceUpperLimit);
    writeLimit(ctx, regmap::kConductanceUpperLimitRegister, ctx.values.NewConductanceUpperLimit);
}

}  // namespace limits
