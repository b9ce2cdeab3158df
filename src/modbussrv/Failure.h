#pragma once
#include <cstdint>
#include <string>

namespace modbussrv {

// Why something failed: an errno or libmodbus code and the text the operator reads.
// Whatever fails in the component says why in one of these: a call that can fail
// returns whether it succeeded and fills the Failure it is given, and a transaction's
// Outcome holds one.
struct Failure {
    std::int32_t code = 0;
    std::string text;
};
Failure failureOf(int code);  // the text of libmodbus or of the system for `code`

}  // namespace modbussrv
