#pragma once
// The component's counters of its line ("LineCounters"), per origin, as the traffic
// window shows them and the service logs them.
#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "automation/Variant.h"

namespace traffic {

struct CounterRow {
    static constexpr int kExceptionCodes = 12;  // index = code; 0 any code beyond

    int origin = 0;  // as a trace entry's, or kEarlierClients, kAllOrigins
    std::string peer;
    std::int64_t requests = 0;
    std::int64_t answers = 0;
    std::int64_t timeouts = 0;
    std::int64_t crcErrors = 0;
    std::int64_t wrongShapes = 0;
    std::array<std::int64_t, kExceptionCodes> exceptions{};
    std::int64_t late = 0;
    std::int64_t repeats = 0;
    std::int64_t echoes = 0;
    std::int64_t others = 0;
    std::int64_t linkLost = 0;
    std::int64_t timed = 0;
    std::int64_t leastMicros = 0;
    std::int64_t medianMicros = 0;
    std::int64_t mostMicros = 0;

    std::int64_t exceptionCount() const;
};

struct LineCounters {
    std::int64_t sinceMicros = 0;  // steady clock
    std::vector<CounterRow> rows;  // the origins, the earlier clients, last the sum
};

// The counters of the object `line` holds; with `reset` they start again. Throws like
// any call of the component (one without counters has no such member).
LineCounters readCounters(const automation::Variant& line, bool reset = false);

class CounterTexts {
    Q_DECLARE_TR_FUNCTIONS(CounterTexts)

  public:
    // "3 (2: 2, 4: 1)": the exception replies and their codes.
    static QString exceptions(const CounterRow& row);
    // "12.3 / 15.0 / 40.2" ms, or "" when no answer was timed.
    static QString answerTimes(const CounterRow& row);
    // The counters of one row in one line, as the service logs them.
    static QString line(const CounterRow& row);
};

}  // namespace traffic
