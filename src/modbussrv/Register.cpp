/*
 * Makes the component creatable through the automation class registry under the contract's ProgID.
 */
#include "Register.h"

#include "Component.h"
#include "automation/ObjectFactory.h"
#include "wire/ComponentContract.h"

namespace modbussrv {

void registerComponent() {
    automation::registerClass(contract::kProgId, [] { return createComponent(); });
}

}  // namespace modbussrv
