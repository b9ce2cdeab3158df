/*
 * Parses integers in the program's one text form and writes 64-bit decimal text. integerFromText
 * wraps parseInteger with the user-facing error, and decimalText builds a string over
 * writeDecimal's stack buffer.
 */
#include "IntegerText.h"

#include <charconv>

#include "Error.h"

namespace automation {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> parseInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty()) return std::nullopt;

    std::size_t prefix = 0;
    // The one-character prefixes are checked first, so "x1F" and "$1F" both give 31, while "0x1F"
    // reaches the two-character test.
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        prefix = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        std::string_view digits = rest.substr(prefix);
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
            // The check runs after each digit, so a long run cannot overflow. "$FFFFFFFF" fits and
            // comes back as -1, while "$100000000" is refused.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is 2^31 so that "-2147483648" still parses; a positive 2147483648 is refused
        // by the range check below.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t integerFromText(std::string_view text) {
    if (auto value = parseInteger(text)) return *value;
    throw Error("'" + std::string(text) + "' is not a valid integer value");
}

std::size_t writeDecimal(std::int64_t value, char (&out)[kMaxDecimalChars]) {
    // Twenty characters hold every 64-bit value, "-9223372036854775808" included.
    return static_cast<std::size_t>(std::to_chars(out, out + kMaxDecimalChars, value).ptr - out);
}

std::string decimalText(std::int64_t value) {
    char digits[kMaxDecimalChars];
    return std::string(digits, writeDecimal(value, digits));
}

}  // namespace automation
