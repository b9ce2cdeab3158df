#pragma once
// Decoding of the result arrays into a StationSnapshot, and the texts the view shows.
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

#include "RegisterMap.h"

namespace station {

// The received volume from its low and high register: L + 65536 * M in 64-bit
// integers, divided by 10 in double precision, rounded half to even; the low 32 bits
// of the result. Each register goes through the 32-bit integer conversion first.
std::int32_t composeVolume(const automation::Variant& low, const automation::Variant& high);
std::int32_t composeVolume(std::int32_t low, std::int32_t high);

// Every field of a snapshot from the result arrays, in the register map's decoding
// order. Throws automation::Error ("Invalid argument", "Variant array index out of
// bounds", "Could not convert variant of type (X) into type (Y)") at the first bad
// element; nothing is returned then, so the caller's snapshot stays whole.
StationSnapshot decode(const ResultArrays& results);

// Whether the view ticks the box of a discrete input: the truth value of its element of
// the arrays the cycle has just filled. Throws as decode() does for a missing or
// unreadable element.
bool inputTicked(const ResultArrays& results, const regmap::ShownInput& input);

// The texts of the view: decimal fields take the program's decimal text; the error
// bits show bits 15..0, bit 0 rightmost.
QString binary16(std::int32_t value);
QString formatted(regmap::Format format, std::int32_t value);

// The same text held in place: the view compares it with what a box shows and makes a
// QString only when the box is to change, so an unchanged cycle allocates nothing.
class ShownText {
  public:
    ShownText(regmap::Format format, std::int32_t value);
    QStringView view() const { return {chars_.data(), size_}; }

  private:
    std::array<char16_t, 20> chars_{};  // the longest: a 64-bit decimal, or 16 binary digits
    qsizetype size_ = 0;
};

}  // namespace station
