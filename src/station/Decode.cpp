/*
 * Turns the cycle's result arrays into a snapshot and formats values for the view. decode() walks
 * the register map's precomputed row orders. It fetches each integer, composing the volume from
 * two words, and each flag, filling a local snapshot that is returned only if no conversion
 * throws. ShownText writes digits into its own fixed buffer, and formatted() and binary16() build
 * a QString from it.
 */
#include "Decode.h"

#include "automation/IntegerText.h"
#include "automation/Rounding.h"

namespace station {

std::int32_t composeVolume(std::int32_t low, std::int32_t high) {
    // |S| < 2^48: exact in 64-bit integers and in a double.
    std::int64_t s = static_cast<std::int64_t>(low) + 65536 * static_cast<std::int64_t>(high);
    double q = static_cast<double>(s) / 10.0;
    auto rounded = static_cast<std::int64_t>(automation::roundHalfEven(q));
    // Going through unsigned types keeps the low 32 bits, defined for negatives too. For example,
    // 2^32 + 7 becomes 7.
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
    // Only the volume's source carries a high word.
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

ShownText::ShownText(regmap::Format format, std::int32_t value) {
    switch (format) {
        case regmap::Format::Binary16: {
            const auto bits = static_cast<std::uint32_t>(value);
            // Bit 0 goes to the last character: 5 gives "0000000000000101". Bits above 15 are
            // ignored.
            for (int bit = 0; bit < 16; ++bit) chars_[15 - bit] = (bits & (1u << bit)) ? u'1' : u'0';
            size_ = 16;
            return;
        }
        case regmap::Format::Decimal:
            break;
    }
    // Decimal, and any format the switch leaves, is written as signed decimal digits.
    char digits[automation::kMaxDecimalChars];
    const std::size_t n = automation::writeDecimal(value, digits);
    static_assert(automation::kMaxDecimalChars <= std::tuple_size_v<decltype(chars_)>);
    for (std::size_t i = 0; i < n; ++i) chars_[i] = static_cast<char16_t>(digits[i]);
    size_ = static_cast<qsizetype>(n);
}

QString binary16(std::int32_t value) {
    return formatted(regmap::Format::Binary16, value);
}

QString formatted(regmap::Format format, std::int32_t value) {
    return ShownText(format, value).view().toString();
}

}  // namespace station
