#pragma once
// The addresses a gateway admits: a list of address ranges, "127.0.0.1/32,10.0.0.0/8,::1",
// each an IPv4 or IPv6 address with an optional prefix length (a whole address without
// one), as wire/AddressRanges.h reads them. An IPv4 range also admits the same client seen
// on an IPv6 socket (::ffff:a.b.c.d). The empty text admits everyone; a text with no
// address in it (blanks, commas) is refused, so that none admits everyone by mistake.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Failure.h"

struct sockaddr;

namespace modbussrv {

class ClientFilter {
  public:
    // The filter of `text`, or nothing with `why` saying what is wrong in it.
    static std::optional<ClientFilter> parse(std::string_view text, Failure& why);

    bool admits(const sockaddr* peer) const;
    bool admitsAll() const { return ranges_.empty(); }

  private:
    struct Range {
        bool v6 = false;
        std::array<std::uint8_t, 16> address{};
        int prefix = 0;  // leading bits that must match
    };
    static bool matches(const Range& range, bool v6, const std::uint8_t* address);

    std::vector<Range> ranges_;
};

}  // namespace modbussrv
