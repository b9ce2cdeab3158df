#include "Decode.h"

#include "RegisterMap.h"
#include "automation/Rounding.h"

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

StationSnapshot decode(const ResultArrays& results) {
    StationSnapshot s;
    const automation::Variant& volume = results.*regmap::kVolumeArray;
    std::int32_t low = volume.element(regmap::kVolumeLowElement).toInt32();
    std::int32_t high = volume.element(regmap::kVolumeHighElement).toInt32();
    s.Volume = composeVolume(low, high);
    for (const auto& f : regmap::kIntegerFields) s.*f.field = (results.*f.array).element(f.element).toInt32();
    const automation::Variant& coils = results.OutputStatus;
    for (const auto& f : regmap::kFlags) s.*f.field = coils.element(f.coil).toBool();
    return s;
}

QString binary16(std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    QString text(16, QLatin1Char('0'));
    for (int bit = 0; bit < 16; ++bit) {
        if (bits & (1u << bit)) text[15 - bit] = QLatin1Char('1');
    }
    return text;
}

}  // namespace station
