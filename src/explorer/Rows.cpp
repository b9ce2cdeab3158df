/*
 * Checks, names, writes and reads back the explorer's rows, and estimates what their reads cost
 * the line. parseRows skips blank and '#' lines and checks each field against its own range. It
 * then applies rowProblem for the rules that join fields. The first bad line discards every row
 * already parsed and reports that line. rowsText writes the same seven fields with the same format
 * and order words, and "once" for 0, so its output parses back. serialReadMicros gives a row's
 * cost before its first answer. leastPollMs turns the costs of all polling rows into one shared
 * interval.
 */
#include "Rows.h"

#include <QCoreApplication>
#include <QStringList>
#include <array>
#include <cmath>

namespace explorer {

namespace {

// The context of this file's translated texts.
class RowTexts {
    Q_DECLARE_TR_FUNCTIONS(RowTexts)
};

constexpr std::array<Format, 10> kFormats{
    Format::Unsigned16, Format::Signed16, Format::Hex16, Format::Binary16, Format::Int32,
    Format::UInt32,     Format::Float32,  Format::Int64, Format::Double,   Format::Text};
constexpr std::array<Order, 4> kOrders{Order::ABCD, Order::CDAB, Order::BADC, Order::DCBA};

constexpr int kMaxBits = 2000;
constexpr int kMaxRegisters = 125;
constexpr int kMaxIntervalMs = 3600000;

// Base 10 only, so "0x10" or "1.5" fail. A value outside least..most fails too, and `out` is left
// untouched on any failure.
bool parseInt(const QString& text, int least, int most, int* out) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < least || v > most) return false;
    *out = v;
    return true;
}

}  // namespace

bool isBits(int function) {
    return function == 1 || function == 2;
}

int itemsPerValue(const RowSpec& row) {
    return isBits(row.function) ? 1 : registersOf(row.format);
}

QString rowProblem(const RowSpec& row) {
    if (row.unit < 1 || row.unit > 255) return RowTexts::tr("unit %1 is not 1 to 255").arg(row.unit);
    if (row.function < 1 || row.function > 4)
        return RowTexts::tr("function %1 is not 1 to 4").arg(row.function);
    // A bit count up to 2000 is checked against 2000, and a register count against 125.
    const int most = isBits(row.function) ? kMaxBits : kMaxRegisters;
    if (row.count < 1 || row.count > most)
        return RowTexts::tr("count %1 is not 1 to %2").arg(row.count).arg(most);
    // Count is already bounded here, so the sum cannot overflow. For example, address 65530 with
    // count 10 reaches 65540 and is reported as "addresses 65530 to 65539".
    if (row.address < 0 || row.address + row.count > 65536)
        return RowTexts::tr("addresses %1 to %2 are past 65535")
            .arg(row.address)
            .arg(row.address + row.count - 1);
    const int per = itemsPerValue(row);
    // Bits take 1 item a value, so any count passes. With a format of 2 registers, count 3 fails.
    if (row.count % per != 0)
        return RowTexts::tr("count %1 is not a multiple of the %2 registers a value takes")
            .arg(row.count)
            .arg(per);
    if (row.intervalMs < 0 || row.intervalMs > kMaxIntervalMs)
        return RowTexts::tr("interval %1 ms is not 0 to %2").arg(row.intervalMs).arg(kMaxIntervalMs);
    return {};
}

QString functionName(int function) {
    switch (function) {
        case 1:
            return RowTexts::tr("coils");
        case 2:
            return RowTexts::tr("discrete inputs");
        case 3:
            return RowTexts::tr("holding registers");
        case 4:
            return RowTexts::tr("input registers");
        default:
            return QString::number(function);
    }
}

QString formatToken(Format format) {
    switch (format) {
        case Format::Unsigned16:
            return QStringLiteral("u16");
        case Format::Signed16:
            return QStringLiteral("s16");
        case Format::Hex16:
            return QStringLiteral("hex16");
        case Format::Binary16:
            return QStringLiteral("bin16");
        case Format::Int32:
            return QStringLiteral("i32");
        case Format::UInt32:
            return QStringLiteral("u32");
        case Format::Float32:
            return QStringLiteral("float32");
        case Format::Int64:
            return QStringLiteral("i64");
        case Format::Double:
            return QStringLiteral("double");
        case Format::Text:
            return QStringLiteral("text");
    }
    // Reached only for a value outside the enumeration, and gives "".
    return {};
}

QString rowsText(const std::vector<RowSpec>& rows) {
    QString text =
        QStringLiteral("# modbuskrv registers: unit function address count format order interval\n");
    for (const RowSpec& r : rows) {
        text += QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                    .arg(r.unit)
                    .arg(r.function)
                    .arg(r.address)
                    .arg(r.count)
                    .arg(formatToken(r.format), orderName(r.order),
                         r.intervalMs == 0 ? QStringLiteral("once") : QString::number(r.intervalMs));
    }
    return text;
}

ParsedRows parseRows(const QString& text) {
    ParsedRows parsed;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // Clears rows before returning a copy, so a bad file yields no rows at all. The line
        // number is i + 1 and counts comment and blank lines, so it matches the file.
        auto fail = [&](const QString& why) {
            parsed.rows.clear();
            parsed.error = RowTexts::tr("line %1: %2").arg(i + 1).arg(why);
            return parsed;
        };
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() != 7) return fail(RowTexts::tr("%1 fields, not 7").arg(f.size()));
        RowSpec r;
        if (!parseInt(f[0], 1, 255, &r.unit))
            return fail(RowTexts::tr("unit '%1' is not 1 to 255").arg(f[0]));
        if (!parseInt(f[1], 1, 4, &r.function))
            return fail(RowTexts::tr("function '%1' is not 1 to 4").arg(f[1]));
        if (!parseInt(f[2], 0, 65535, &r.address))
            return fail(RowTexts::tr("address '%1' is not 0 to 65535").arg(f[2]));
        // The bound here is the bit limit even for registers. A line like "1 3 0 200 u16 ABCD
        // once" passes this check but fails at rowProblem with "count 200 is not 1 to 125".
        if (!parseInt(f[3], 1, kMaxBits, &r.count))
            return fail(RowTexts::tr("count '%1' is not a number of items").arg(f[3]));
        bool known = false;
        for (Format format : kFormats)
            if (f[4].compare(formatToken(format), Qt::CaseInsensitive) == 0) r.format = format, known = true;
        if (!known) return fail(RowTexts::tr("unknown format '%1'").arg(f[4]));
        known = false;
        for (Order order : kOrders)
            if (f[5].compare(orderName(order), Qt::CaseInsensitive) == 0) r.order = order, known = true;
        if (!known) return fail(RowTexts::tr("unknown order '%1'").arg(f[5]));
        if (f[6].compare(QStringLiteral("once"), Qt::CaseInsensitive) == 0)
            r.intervalMs = 0;
        else if (!parseInt(f[6], 1, kMaxIntervalMs, &r.intervalMs))
            return fail(RowTexts::tr("interval '%1' is neither 'once' nor milliseconds").arg(f[6]));
        const QString problem = rowProblem(r);
        if (!problem.isEmpty()) return fail(problem);
        parsed.rows.push_back(r);
    }
    return parsed;
}

std::int64_t serialReadMicros(int function, int count) {
    // Each character is 11 bits at 9600 baud, about 1145.83 µs.
    constexpr double kCharMicros = 11.0 * 1e6 / 9600.0;
    const int data = isBits(function) ? (count + 7) / 8 : 2 * count;
    const int chars = 8 + 5 + data;  // request; answer: unit, function, byte count, data, CRC
    // For example, function 3 with count 2 has 4 data bytes and 17 characters. Adding 7 characters
    // of silence gives 24 × 1145.83 = 27500 µs, plus 20000 µs, for 47500 µs.
    return static_cast<std::int64_t>(std::ceil((chars + 2 * 3.5) * kCharMicros)) + 20000;
}

int leastPollMs(const std::vector<std::int64_t>& readCostsMicros) {
    std::int64_t sum = 0;
    for (std::int64_t c : readCostsMicros) sum += c;
    // For example, two rows of 47500 µs sum to 95000. Divided by the 0.5 share this is 190000 µs,
    // which gives 190 ms. One such row alone gives 95 ms, which is raised to 100. An empty list
    // also gives 100.
    const auto ms = static_cast<int>(std::ceil(static_cast<double>(sum) / kExplorerLineShare / 1000.0));
    return std::max(kLeastPollMs, ms);
}

}  // namespace explorer
