/*
 * Parses a typed list of address ranges in one pass: each comma-separated entry is trimmed, its
 * address read by inet_pton as IPv4 and then as IPv6, and an optional prefix checked against that
 * family's bit count. The first bad entry ends the parse with its fault and its text.
 */
#include "AddressRanges.h"

#include <arpa/inet.h>

namespace wire {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A prefix length as typed: decimal digits, no sign, no leading zero, at most `max`.
bool prefixLength(std::string_view digits, int max, int& value) {
    // A length over three digits is refused before any arithmetic, so value cannot overflow; "0"
    // alone passes, "08" does not.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

}  // namespace

AddressRanges parseAddressRanges(std::string_view text) {
    AddressRanges result;
    if (text.empty()) return result;
    if (text.find_first_not_of(" ,") == std::string_view::npos) {
        result.fault = AddressRanges::Fault::NoAddress;
        return result;
    }
    // The bound is inclusive, so a text ending in a comma still yields a last, empty entry, which
    // inet_pton refuses as NotARange; after the final entry begin is size + 1 and the loop ends.
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find(',', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        const std::size_t slash = entry.find('/');
        const std::string address(entry.substr(0, slash));
        AddressRange range;
        int bits = 0;
        if (::inet_pton(AF_INET, address.c_str(), range.address.data()) == 1) {
            bits = 32;
        } else if (::inet_pton(AF_INET6, address.c_str(), range.address.data()) == 1) {
            range.v6 = true;
            bits = 128;
        } else {
            result.fault = AddressRanges::Fault::NotARange;
            result.entry = std::string(entry);
            return result;
        }
        range.prefix = bits;
        if (slash != std::string_view::npos && !prefixLength(entry.substr(slash + 1), bits, range.prefix)) {
            result.fault = AddressRanges::Fault::BadPrefix;
            result.entry = std::string(entry);
            result.maxPrefix = bits;
            return result;
        }
        result.ranges.push_back(range);
    }
    return result;
}

}  // namespace wire
