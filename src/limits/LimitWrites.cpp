#include "LimitWrites.h"

namespace limits {

// Not built yet: the handlers do nothing.
void Edit2Click(LimitContext&) {}
void Edit3Click(LimitContext&) {}
void Edit4Click(LimitContext&) {}

}  // namespace limits
