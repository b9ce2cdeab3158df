/*
 * Carries every call the shell makes on a component instance: creation by ProgID, conversion of
 * arguments into the kinds the component expects, property writes of one kind each, and reads
 * whose answer is kept as a Variant or converted to a 32-bit integer or to text. Each helper only
 * converts and then passes on to automation::put or automation::get by member name, so every call
 * on ModbusLink or TcpServer reaches the component through those two.
 */
#include "ComponentCalls.h"

#include "automation/IntegerText.h"
#include "automation/ObjectFactory.h"

namespace modbus {

automation::Variant createInstance() {
    return automation::createObject(kProgId);
}

automation::Variant textArg(const QString& text) {
    return automation::Variant(text.toStdString());
}

QString textOf(const automation::Variant& value) {
    return QString::fromStdString(value.toText());
}

std::int32_t integerFromText(const QString& text) {
    return automation::integerFromText(text.toStdString());
}

std::int32_t slaveId(const QString& edit26Text) {
    return integerFromText(edit26Text);
}

QString decimalText(std::int64_t value) {
    // Only the characters writeDecimal reports as written become the QString, so the buffer needs
    // no terminator; e.g. -42 fills 3 of them and gives "-42".
    char digits[automation::kMaxDecimalChars];
    return QString(
        QLatin1StringView(digits, static_cast<qsizetype>(automation::writeDecimal(value, digits))));
}

void writeInteger(const automation::Variant& object, std::string_view name, std::int32_t value) {
    automation::put(object, name, integerArg(value));
}

void writeText(const automation::Variant& object, std::string_view name, const QString& value) {
    automation::put(object, name, textArg(value));
}

void writeFlag(const automation::Variant& object, std::string_view name, bool value) {
    automation::put(object, name, flagArg(value));
}

automation::Variant read(const automation::Variant& object, std::string_view name) {
    return automation::get(object, name);
}

std::int32_t readInteger(const automation::Variant& object, std::string_view name) {
    return read(object, name).toInt32();
}

QString readText(const automation::Variant& object, std::string_view name) {
    return textOf(read(object, name));
}

// "connect" is read as a member that answers without arguments, and the link counts as open only
// when that answer equals True.
bool connectLink(const automation::Variant& link) {
    return read(link, "connect").equalsTrue();
}

}  // namespace modbus
