#pragma once
// The address ranges that admit a gateway's clients, as typed: "127.0.0.1/32,10.0.0.0/8,::1".
// Comma-separated entries, blanks around each allowed; an entry is an IPv4 or IPv6 address,
// alone (the whole address: /32 or /128) or followed by exactly "/" and a prefix length in
// decimal, without a sign or a leading zero, up to the address's bits. The component's
// "AllowedClients" and the service's --allow read them here, so both refuse the same texts.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

struct AddressRange {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4: the first four bytes
    int prefix = 0;                          // leading bits that must match
};

struct AddressRanges {
    enum class Fault {
        None,
        NoAddress,  // blanks and commas only: not one address in it
        NotARange,  // `entry` is neither an address nor an address and a prefix length
        BadPrefix,  // `entry`'s prefix length is not 0 to `maxPrefix` written plainly
    };
    std::vector<AddressRange> ranges;  // in the order typed
    Fault fault = Fault::None;
    std::string entry;  // the entry at fault, without its blanks
    int maxPrefix = 0;  // BadPrefix: 32 or 128
    explicit operator bool() const { return fault == Fault::None; }
};

// The ranges of `text`; the empty text has none and no fault (what no ranges mean is the
// caller's to say), a text of blanks and commas has the fault NoAddress.
AddressRanges parseAddressRanges(std::string_view text);

}  // namespace wire
