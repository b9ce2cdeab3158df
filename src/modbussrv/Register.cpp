#include "Register.h"

namespace modbussrv {
// Not built yet: nothing is registered, so creating the component fails with
// "Invalid class string".
void registerComponent() {}
}  // namespace modbussrv
