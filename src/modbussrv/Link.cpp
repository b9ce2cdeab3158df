#include "Link.h"

#include <modbus.h>

namespace modbussrv {

Failure failureOf(int code) {
    return {code, modbus_strerror(code)};
}

Failure Link::couldNotOpen(int code, const std::string& reason) const {
    return {code, name_ + " could not open: " + reason};
}

}  // namespace modbussrv
