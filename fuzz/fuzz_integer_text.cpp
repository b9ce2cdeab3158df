// The integer-from-text rule against an independent reference: whatever the text, the
// conversion either gives the value the reference computes or fails with the one message.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "automation/Error.h"
#include "automation/IntegerText.h"

namespace {

// Skips leading spaces, takes base 16 after a '$', 'x', 'X' or "0x" prefix and base 10 otherwise
// (a sign allowed only there), and rejects empty digits, any non-digit, over 40 significant digits
// or a value outside 32 bits.
std::optional<std::int32_t> reference(const std::string& s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    std::string r = s.substr(i);
    int base = 10;
    std::size_t start = 0;
    if (r[0] == '$' || r[0] == 'x' || r[0] == 'X') {
        base = 16, start = 1;
    } else if (r.size() >= 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X')) {
        base = 16, start = 2;
    }
    std::string digits = r.substr(start);
    if (base == 10 && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits = digits.substr(1);
    if (digits.empty()) return std::nullopt;
    std::size_t significant = digits.find_first_not_of('0');
    // Leading zeros don't count, so "0000…01" passes; an all-zero string leaves significant at
    // npos.
    if (significant != std::string::npos && digits.size() - significant > 40) return std::nullopt;
    for (char c : digits) {
        bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                             : std::isdigit(static_cast<unsigned char>(c));
        if (!ok) return std::nullopt;
    }
    // Cleared so only this call's ERANGE is seen.
    errno = 0;
    if (base == 16) {
        // Hex keeps the 32-bit pattern: "$FFFFFFFF" gives -1.
        unsigned long long v = std::strtoull(r.c_str() + start, nullptr, 16);
        if (errno || v > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    // Parses r from its start, sign included: "-2147483648" gives INT32_MIN, "2147483648" fails.
    long long v = std::strtoll(r.c_str(), nullptr, 10);
    if (errno || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto expected = reference(text);
    try {
        std::int32_t got = automation::integerFromText(text);
        // A success must equal the reference's value.
        if (!expected || *expected != got) std::abort();
    } catch (const automation::Error& e) {
        if (expected) std::abort();
        // what() ends at the first NUL byte of the text, as any C string would.
        std::string message = "'" + text + "' is not a valid integer value";
        // Comparing with c_str() cuts the expected message at the same NUL.
        if (std::string(e.what()) != message.c_str()) std::abort();
    }
    return 0;
}
