#include "Register.h"

#include "Component.h"
#include "automation/ObjectFactory.h"

namespace modbussrv {

void registerComponent() {
    automation::registerClass("ModbusSrv.ModbusSrv.1", [] { return createComponent(); });
}

}  // namespace modbussrv
