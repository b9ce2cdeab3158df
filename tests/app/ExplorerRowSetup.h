#pragma once
// A polling row of the register explorer as its window takes it.
#include "explorer/Rows.h"

namespace apptest {

inline explorer::RowSpec setup(int unit, int function, int address, int count,
                               explorer::Format format = explorer::Format::Unsigned16,
                               explorer::Order order = explorer::Order::ABCD, int intervalMs = 0) {
    explorer::RowSpec s;
    s.unit = unit;
    s.function = function;
    s.address = address;
    s.count = count;
    s.format = format;
    s.order = order;
    s.intervalMs = intervalMs;
    return s;
}

}  // namespace apptest
