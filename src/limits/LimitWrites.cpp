#include "LimitWrites.h"

#include <QLineEdit>

#include "InputBox.h"
#include "modbus/ComponentCalls.h"

namespace limits {

namespace {

using automation::Variant;

const QString kUpperLimit = QStringLiteral("Górna granica");
const QString kLowerLimit = QStringLiteral("Dolna granica");

// Holding registers of the limits.
constexpr std::int32_t kPhLowerLimitRegister = 404;
constexpr std::int32_t kPhUpperLimitRegister = 405;
constexpr std::int32_t kConductanceUpperLimitRegister = 406;
constexpr std::int32_t kTemperatureUpperLimitRegister = 407;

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
    const std::int32_t slave = modbus::slaveId(ctx.Edit26->text());
    Variant entered = modbus::integerArg(value);
    automation::call(ctx.ModbusLink, "PresetSingleRegister", modbus::integerArg(slave),
                     modbus::integerArg(reg), Variant::ref(entered));
}

}  // namespace

void Edit2Click(LimitContext& ctx) {
    promptInto(ctx, QStringLiteral("Temperatura"), kUpperLimit, ctx.values.NewTemperatureUpperLimit);
    writeLimit(ctx, kTemperatureUpperLimitRegister, ctx.values.NewTemperatureUpperLimit);
}

void Edit3Click(LimitContext& ctx) {
    // Both prompts are answered before anything is written; the upper limit goes first,
    // and a failed upper write skips the lower one.
    promptInto(ctx, QStringLiteral("Odczyn pH"), kUpperLimit, ctx.values.NewPhUpperLimit);
    promptInto(ctx, QStringLiteral("Odczyn pH"), kLowerLimit, ctx.values.NewPhLowerLimit);
    writeLimit(ctx, kPhUpperLimitRegister, ctx.values.NewPhUpperLimit);
    writeLimit(ctx, kPhLowerLimitRegister, ctx.values.NewPhLowerLimit);
}

void Edit4Click(LimitContext& ctx) {
    promptInto(ctx, QStringLiteral("Konduktancja"), kUpperLimit, ctx.values.NewConductanceUpperLimit);
    writeLimit(ctx, kConductanceUpperLimitRegister, ctx.values.NewConductanceUpperLimit);
}

}  // namespace limits
