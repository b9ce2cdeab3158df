#include "Station.h"

namespace station {

// Not built yet: the handlers do nothing.
void Timer1Timer(PollingContext&) {}
void Polling(PollingContext&) {}
void UpdatePar(PollingContext&) {}
void CheckBox3Click() {}

}  // namespace station
