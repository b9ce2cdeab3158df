#include "Decode.h"

#include "automation/Rounding.h"
#include "modbus/ComponentCalls.h"

namespace station {

std::int32_t composeVolume(std::int32_t low, std::int32_t high) {
    // |S| < 2^48: exact in 64-bit integers and in a double.
    std::int64_t s = static_cast<std::int64_t>(low) + 65536 * static_cast<std::int64_t>(high);
    double q = static_cast<double>(s) / 10.0;
    auto rounded = static_cast<std::int64_t>(automation::roundHalfEven(q));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rounded)));
}

std::int32_t composeVolume(const automation::Variant& low, const automation::Variant& high) {
    std::int32_t l = low.toInt32();
    std::int32_t m = high.toInt32();
    return composeVolume(l, m);
}

namespace {

std::int32_t decodeInteger(const ResultArrays& results, const regmap::Source& source) {
    const automation::Variant& array = results.*source.array;
    std::int32_t value = array.element(source.element).toInt32();
    if (!source.highWord) return value;
    return composeVolume(value, array.element(*source.highWord).toInt32());
}

}  // namespace

StationSnapshot decode(const ResultArrays& results) {
    StationSnapshot s;
    for (std::size_t row : regmap::kIntegerDecodeRows) {
        const regmap::ShownInteger& shown = regmap::kShownIntegers[row];
        s.*shown.field = decodeInteger(results, shown.source);
    }
    for (std::size_t row : regmap::kFlagDecodeRows) {
        const regmap::ShownFlag& shown = regmap::kShownFlags[row];
        s.*shown.field = (results.*shown.source.array).element(shown.source.element).toBool();
    }
    return s;
}

bool inputTicked(const ResultArrays& results, const regmap::ShownInput& input) {
    return (results.*input.source.array).element(input.source.element).toBool();
}

QString binary16(std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    QString text(16, QLatin1Char('0'));
    for (int bit = 0; bit < 16; ++bit) {
        if (bits & (1u << bit)) text[15 - bit] = QLatin1Char('1');
    }
    return text;
}

QString formatted(regmap::Format format, std::int32_t value) {
    switch (format) {
        case regmap::Format::Decimal:
            return modbus::decimalText(value);
        case regmap::Format::Binary16:
            return binary16(value);
    }
    return modbus::decimalText(value);
}

}  // namespace station
