#pragma once
// Objects created by ProgID. A component registers its factory; tests register fakes.
#include <functional>
#include <string_view>

#include "Variant.h"

namespace automation {

using Factory = std::function<DispatchPtr()>;

// Registers (or replaces) the factory of a ProgID; matched regardless of case.
void registerClass(std::string_view progId, Factory factory);
void unregisterClass(std::string_view progId);

// A fresh object; "Invalid class string" for an unknown ProgID.
Variant createObject(std::string_view progId);

}  // namespace automation
