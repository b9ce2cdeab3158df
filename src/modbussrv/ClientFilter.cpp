/*
 * Decides which peers a gateway admits. parse reads the range text through
 * wire::parseAddressRanges and either refuses it with an EINVAL Failure or keeps its ranges,
 * turning IPv4-mapped IPv6 ranges into plain IPv4 ones. admits takes a connected peer's socket
 * address, unwraps an IPv4-mapped IPv6 peer to its four IPv4 bytes in the same way, and tries each
 * kept range in turn through matches. A filter holding no ranges admits every peer.
 */
#include "ClientFilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "wire/AddressRanges.h"

namespace modbussrv {

namespace {

// ::ffff:a.b.c.d, an IPv4 address in IPv6 form.
bool isV4Mapped(const std::uint8_t* a) {
    // The twelve bytes that come before the IPv4 address in ::ffff:a.b.c.d: ten zero bytes, then
    // two 0xFF bytes.
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, kPrefix, sizeof kPrefix) == 0;
}

}  // namespace

std::optional<ClientFilter> ClientFilter::parse(std::string_view text, Failure& why) {
    const wire::AddressRanges parsed = wire::parseAddressRanges(text);
    // refuse stores the reason in why and yields an empty optional, so each fault case below ends
    // in a single return.
    auto refuse = [&why](std::string reason) {
        why = {EINVAL, std::move(reason)};
        return std::nullopt;
    };
    switch (parsed.fault) {
        case wire::AddressRanges::Fault::None:
            break;
        case wire::AddressRanges::Fault::NoAddress:
            // Blanks would admit everyone as the empty text does: no caller opens the gateway so.
            return refuse("'" + std::string(text) +
                          "' holds no address (the empty text admits every client)");
        case wire::AddressRanges::Fault::NotARange:
            return refuse("'" + parsed.entry +
                          "' is not an address range (an IPv4 or IPv6 address, /prefix length)");
        case wire::AddressRanges::Fault::BadPrefix:
            return refuse("'" + parsed.entry + "': the prefix length is 0 to " +
                          std::to_string(parsed.maxPrefix) + ", in decimal without a leading zero");
    }
    ClientFilter filter;
    for (const wire::AddressRange& r : parsed.ranges) {
        Range range{r.v6, r.address, r.prefix};
        // An IPv4 client seen on an IPv6 socket is matched as the IPv4 client it is.
        if (range.v6 && range.prefix >= 96 && isV4Mapped(range.address.data())) {
            // The last four bytes move to the front; the bytes left behind are never compared,
            // because an IPv4 prefix is at most 32 bits.
            std::memmove(range.address.data(), range.address.data() + 12, 4);
            range.v6 = false;
            range.prefix -= 96;
        }
        filter.ranges_.push_back(range);
    }
    return filter;
}

bool ClientFilter::matches(const Range& range, bool v6, const std::uint8_t* address) {
    // A range only ever matches a peer of its own family, with mapped peers already counted as
    // IPv4.
    if (range.v6 != v6) return false;
    // The whole bytes of the prefix are compared first, then the leftover bits of the next byte
    // under a mask of its top bits; e.g. prefix 20 compares 2 bytes, then byte 2 under 0xF0.
    // Prefix 0 matches every address of the family.
    const int whole = range.prefix / 8;
    if (std::memcmp(range.address.data(), address, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = range.prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return ((range.address[static_cast<std::size_t>(whole)] ^ address[whole]) & mask) == 0;
}

bool ClientFilter::admits(const sockaddr* peer) const {
    // With no ranges every peer is admitted, whatever its address family.
    if (ranges_.empty()) return true;
    bool v6 = false;
    const std::uint8_t* address = nullptr;
    if (peer->sa_family == AF_INET) {
        address =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    } else if (peer->sa_family == AF_INET6) {
        address =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr);
        v6 = !isV4Mapped(address);
        if (!v6) address += 12;  // the IPv4 client behind the mapped address
    } else {
        // Once any range is set, a peer that is neither IPv4 nor IPv6 is refused.
        return false;
    }
    for (const Range& r : ranges_)
        if (matches(r, v6, address)) return true;
    return false;
}

}  // namespace modbussrv
