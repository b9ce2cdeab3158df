#pragma once
// The program's side of the Modbus component: it is reached only by ProgID and by
// member names, never through a header of the component itself.
#include <QString>
#include <cstdint>

#include "automation/Dispatch.h"
#include "automation/Variant.h"

namespace modbus {

inline constexpr const char* kProgId = "ModbusSrv.ModbusSrv.1";

// A fresh component instance (what ModbusLink holds).
automation::Variant createInstance();

// A control's text as the automation text value it is passed as.
automation::Variant textArg(const QString& text);
QString textOf(const automation::Variant& value);  // the answer as text

// SlaveId: the text of the "Slave" box as an integer, by the program's one rule.
std::int32_t slaveId(const QString& edit26Text);
// Any number typed into the window, by the same rule.
std::int32_t integerFromText(const QString& text);

}  // namespace modbus
