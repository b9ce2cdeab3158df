#pragma once
// The component: a Dispatch whose members are the operations of the Modbus
// component interface, over one Line. Reached by the program only through its ProgID.
#include "automation/Variant.h"

namespace modbussrv {

automation::DispatchPtr createComponent();

}  // namespace modbussrv
