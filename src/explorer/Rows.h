#pragma once
// A request of the register explorer (one row of its table), the rows' file, and how often
// a row may poll beside the station's cycle.
#include <QString>
#include <cstdint>
#include <vector>

#include "ValueFormat.h"

namespace explorer {

struct RowSpec {
    int unit = 1;
    int function = 3;  // 1 coils, 2 discrete inputs, 3 holding registers, 4 input registers
    int address = 0;   // protocol address (0-based)
    int count = 1;     // coils, inputs or registers
    Format format = Format::Unsigned16;
    Order order = Order::ABCD;
    int intervalMs = 0;  // 0: once
    bool operator==(const RowSpec&) const = default;
};

bool isBits(int function);
// How many registers a value of the row takes (1 for bits).
int itemsPerValue(const RowSpec& row);
// "" when the row can be sent; else why not ("count 3 is not a multiple of 2 registers").
QString rowProblem(const RowSpec& row);
// The function's name: "coils", "discrete inputs", "holding registers", "input registers".
QString functionName(int function);

// The rows' file: a comment line, then one line a row of seven fields split by blanks:
//   unit function address count format order interval
// e.g. "1 3 100 2 float32 CDAB 1000" or "17 1 0 16 u16 ABCD once".
QString rowsText(const std::vector<RowSpec>& rows);
struct ParsedRows {
    std::vector<RowSpec> rows;
    QString error;  // names the line: "line 3: unknown format 'flt'"
};
ParsedRows parseRows(const QString& text);
// The format's word in the file ("u16", "s16", "hex16", "bin16", "i32", "u32", "float32",
// "i64", "double", "text").
QString formatToken(Format format);

// The bound of the poll interval. A serial line at the slowest the program opens it (9600
// baud, 11 bits a character) carries a read of `count` items in this many microseconds:
// request and answer, the 3.5 characters of silence after each and the 20 ms of silence
// the program keeps before each request.
std::int64_t serialReadMicros(int function, int count);
// The explorer keeps at most this share of the line's time, the rest for the station's
// cycle and the gateway's clients.
inline constexpr double kExplorerLineShare = 0.5;
// No row polls faster than this, on any line.
inline constexpr int kLeastPollMs = 100;
// The least interval of every polling row, from the cost of one read of each (its last
// measured call time, or serialReadMicros before the first answer): within any interval
// every polling row reads once, and together they keep the line no more than
// kExplorerLineShare of the time.
int leastPollMs(const std::vector<std::int64_t>& readCostsMicros);

}  // namespace explorer
