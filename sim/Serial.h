// The serial speeds the simulator can set on a line, by their number of bits per second.
#pragma once

#include <termios.h>

namespace krvsim {

// The termios speed for `baud`; throws UsageError for a speed termios has no constant for.
speed_t speedOf(int baud);

}  // namespace krvsim
