/*
 * Makes component instances by ProgID, turns control text into automation text values and back,
 * and reads typed numbers, the Slave box's included, by the program's shared integer-from-text
 * rule.
 */
#include "Component.h"

#include "automation/IntegerText.h"
#include "automation/ObjectFactory.h"

namespace modbus {

automation::Variant createInstance() { return automation::createObject(kProgId); }

automation::Variant textArg(const QString& text) { return automation::Variant(text.toStdString()); }

QString textOf(const automation::Variant& value) { return QString::fromStdString(value.toText()); }

std::int32_t integerFromText(const QString& text) { return automation::integerFromText(text.toStdString()); }

std::int32_t slaveId(const QString& edit26Text) { return integerFromText(edit26Text); }

}  // namespace modbus
