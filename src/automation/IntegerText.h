#pragma once
// The program's one rule for taking an integer from a text, and the decimal text of
// an integer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace automation {

// Optional leading spaces; then an optional sign and decimal digits within the 32-bit
// signed range, or one of the prefixes "$", "x", "X", "0x", "0X" and hexadecimal digits
// whose value fits 32 bits (taken as a bit pattern). Nothing may follow.
std::optional<std::int32_t> parseInteger(std::string_view text);

// As parseInteger, failing with "'<text>' is not a valid integer value".
std::int32_t integerFromText(std::string_view text);

// Digits with a leading "-" when negative, no leading zeros, no grouping.
std::string decimalText(std::int64_t value);

// The same text written into `out`, for callers that compare it before keeping it:
// answers its length, at most kMaxDecimalChars.
inline constexpr std::size_t kMaxDecimalChars = 20;
std::size_t writeDecimal(std::int64_t value, char (&out)[kMaxDecimalChars]);

}  // namespace automation
