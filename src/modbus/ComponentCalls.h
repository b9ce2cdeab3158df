#pragma once
// The program's side of the Modbus component: it is reached only by ProgID and by
// member names, never through a header of the component itself.
//
// ModbusLink (the current instance) and TcpServer (the gateway it made) are plain
// automation::Variant values owned by the shell; the helpers below make the calls on
// them with the argument kinds the component expects: text as text, integers as
// 32-bit Integer, flags as Boolean.
#include <QString>
#include <cstdint>
#include <string_view>

#include "automation/Dispatch.h"
#include "automation/Variant.h"
#include "wire/ComponentContract.h"

namespace modbus {

inline constexpr const char* kProgId = contract::kProgId;

// A fresh component instance (what ModbusLink holds).
automation::Variant createInstance();

// A control's text as the automation text value it is passed as.
automation::Variant textArg(const QString& text);
QString textOf(const automation::Variant& value);  // the answer as text

// An integer always travels as a 32-bit Integer, a flag as a Boolean.
inline automation::Variant integerArg(std::int32_t value) {
    return automation::Variant(value);
}
inline automation::Variant flagArg(bool value) {
    return automation::Variant(value);
}

// SlaveId: the text of the "Slave" box as an integer, by the program's one rule.
std::int32_t slaveId(const QString& edit26Text);
// Any number typed into the window, by the same rule.
std::int32_t integerFromText(const QString& text);
// The decimal text of an integer ("-" when negative, no leading zeros, no grouping).
QString decimalText(std::int64_t value);

// Property writes of one kind each.
void writeInteger(const automation::Variant& object, std::string_view name, std::int32_t value);
void writeText(const automation::Variant& object, std::string_view name, const QString& value);
void writeFlag(const automation::Variant& object, std::string_view name, bool value);

// A call that answers (method-or-property-read) without arguments.
automation::Variant read(const automation::Variant& object, std::string_view name);
// The answer converted to a 32-bit integer or to text (conversion errors raised).
std::int32_t readInteger(const automation::Variant& object, std::string_view name);
QString readText(const automation::Variant& object, std::string_view name);

// "connect": opens the link; true only when the answer equals True as a number (-1).
bool connectLink(const automation::Variant& link);

}  // namespace modbus
