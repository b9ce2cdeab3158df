// The bus scan's time: one pymodbus server serving units 1, 17 and 200 on a serial line
// of pseudo-terminals (9600 baud as the component sets it), every unit 1..247 probed once
// with "ExplorerProbe" and a time-out of 100 ms, as the explorer's scanner does. Each
// silent unit costs its time-out at least, so the baseline is 247 x 100 ms; the figure is
// the median scan's time over it (target: at most 1.2). A scan that does not find exactly
// the three units fails the program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "bench/Medians.h"
#include "modbussrv/Register.h"
#include "support/ComponentSettings.h"
#include "support/PymodbusSlave.h"

using automation::Variant;

namespace {

constexpr int kFirst = 1, kLast = 247, kTimeoutMs = 100, kRuns = 3;

}  // namespace

int main() {
    auto slave = testsupport::PymodbusSlave::rtu({1, 17, 200}, {});
    setenv("MODBUSSRV_COM90", slave->devicePath().c_str(), 1);
    modbussrv::registerComponent();
    Variant c = automation::createObject("ModbusSrv.ModbusSrv.1");
    testsupport::configureSerial(c, 90, 1000, 3);  // the station's own settings stay as they are
    if (!automation::get(c, "connect").equalsTrue()) return 1;

    std::vector<double> seconds;
    for (int run = 0; run < kRuns; ++run) {
        std::set<int> found;
        const auto start = std::chrono::steady_clock::now();
        for (int unit = kFirst; unit <= kLast; ++unit) {
            const Variant r = automation::get(c, "ExplorerProbe", unit, 3, 0, kTimeoutMs);
            if (r.element(0).toInt32() == 1) found.insert(unit);
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (found != std::set<int>{1, 17, 200}) {
            std::fprintf(stderr, "scan %d found %zu units, not 1, 17 and 200\n", run + 1, found.size());
            return 1;
        }
        std::printf("scan %d: %.3f s\n", run + 1, seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    const double baseline = (kLast - kFirst + 1) * kTimeoutMs / 1000.0;
    benchsupport::printRatio("scan of 1..247 / 247 x 100 ms", seconds[seconds.size() / 2] / baseline, 1.2);
    return 0;
}
