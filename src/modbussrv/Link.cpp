/*
 * Builds the failure a link returns when it cannot open, prefixed with its name.
 */
#include "Link.h"

#include <modbus.h>

namespace modbussrv {

Failure Link::couldNotOpen(int code, const std::string& reason) const {
    return {code, name_ + " could not open: " + reason};
}

}  // namespace modbussrv
