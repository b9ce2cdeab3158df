/*
 * Pairs a code with the libmodbus text for it.
 */
#include "Failure.h"

#include <modbus.h>

namespace modbussrv {

Failure failureOf(int code) {
    return {code, modbus_strerror(code)};
}

}  // namespace modbussrv
