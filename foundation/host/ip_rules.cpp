// MNET_IPFRuleMatch: does an IPv4 or IPv6 address match an address rule list?
//
// The list is split at commas and blanks. A token is one of
//   10.0.0.1                 one IPv4 address
//   10.0.0.0/8               an IPv4 CIDR block (prefix 0-32)
//   192.168.*  192.168.1.*   leading octets, then "*" for the rest of an IPv4 address
//   10.0.0.1-10.0.0.20       an inclusive range of two full IPv4 addresses
//   2001:db8::1              one IPv6 address
//   2001:db8::/32            an IPv6 CIDR block (prefix 0-128)
//   2001:db8::1-2001:db8::ff an inclusive range of two IPv6 addresses
//   *                        every address of either family
// An address matches only tokens of its own family. An IPv4-mapped IPv6
// address ("::ffff:192.0.2.7", as dual-stack sockets report IPv4 peers) is
// read as the IPv4 address it carries. IPv4 octets are decimal 0-255
// without signs or leading zeros ("010" is refused as it might be read as
// octal elsewhere); IPv6 text is what inet_pton accepts (no zone, no
// brackets). Anything else is a broken token and matches nothing; the other
// tokens of the list still count.
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"

namespace {

// An address of either family; IPv4 in the last four bytes, high first.
struct Ip {
    bool v6 = false;
    std::array<uint8_t, 16> b{};
};

// One decimal octet at the front of s; advances s past it.
std::optional<uint32_t> Octet(std::string_view &s) {
    size_t n = 0;
    uint32_t v = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + static_cast<uint32_t>(s[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    s.remove_prefix(n);
    return v;
}

// A whole dotted address and nothing else.
std::optional<uint32_t> Address4(std::string_view s) {
    uint32_t addr = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (s.empty() || s[0] != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        auto o = Octet(s);
        if (!o) return std::nullopt;
        addr = addr << 8 | *o;
    }
    if (!s.empty()) return std::nullopt;
    return addr;
}

Ip FromV4(uint32_t addr) {
    Ip ip;
    for (int i = 0; i < 4; ++i) ip.b[12 + i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
    return ip;
}

// A whole address of either family and nothing else.
std::optional<Ip> Address(std::string_view s) {
    if (auto v4 = Address4(s)) return FromV4(*v4);
    if (s.size() < 2 || s.size() >= INET6_ADDRSTRLEN || s.find(':') == std::string_view::npos) return std::nullopt;
    char buf[INET6_ADDRSTRLEN];
    memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    Ip ip;
    if (inet_pton(AF_INET6, buf, ip.b.data()) != 1) return std::nullopt;
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    ip.v6 = memcmp(ip.b.data(), kMapped, sizeof kMapped) != 0;
    if (!ip.v6) ip.b[10] = ip.b[11] = 0;  // mapped: the IPv4 address is already in place
    return ip;
}

// The first `bits` bits of a and b agree (within the family's width).
bool SamePrefix(const Ip &a, const Ip &b, unsigned bits) {
    unsigned start = a.v6 ? 0 : 96;  // IPv4 bits are the last 32
    for (unsigned i = 0; i < bits; ++i) {
        unsigned bit = start + i;
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((a.b[bit / 8] & mask) != (b.b[bit / 8] & mask)) return false;
    }
    return true;
}

bool TokenMatches(const Ip &addr, std::string_view tok) {
    if (tok == "*") return true;
    if (size_t dash = tok.find('-'); dash != std::string_view::npos) {
        auto lo = Address(tok.substr(0, dash));
        auto hi = Address(tw::TextFrom(tok, dash + 1));
        return lo && hi && lo->v6 == addr.v6 && hi->v6 == addr.v6 && lo->b <= addr.b && addr.b <= hi->b;
    }
    if (size_t slash = tok.find('/'); slash != std::string_view::npos) {
        auto net = Address(tok.substr(0, slash));
        std::string_view len = tw::TextFrom(tok, slash + 1);
        auto bits = Octet(len);
        if (!net || !bits || !len.empty() || *bits > (net->v6 ? 128u : 32u)) return false;
        return net->v6 == addr.v6 && SamePrefix(addr, *net, *bits);
    }
    if (tok.ends_with('*')) {
        // Full IPv4 octets each followed by a dot, then the star.
        std::string_view s = tok.substr(0, tok.size() - 1);
        uint32_t prefix = 0;
        int octets = 0;
        while (!s.empty()) {
            auto o = Octet(s);
            if (!o || octets == 3 || s.empty() || s[0] != '.') return false;
            s.remove_prefix(1);
            prefix = prefix << 8 | *o;
            ++octets;
        }
        if (addr.v6) return false;
        uint32_t v4 = static_cast<uint32_t>(addr.b[12]) << 24 | addr.b[13] << 16 | addr.b[14] << 8 | addr.b[15];
        return v4 >> (8 * (4 - octets)) == prefix;
    }
    auto one = Address(tok);
    return one && one->v6 == addr.v6 && one->b == addr.b;
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int MNET_IPFRuleMatch(const char *address, const char *rule) {
    if (!address || !rule) return 0;
    auto addr = Address(address);
    if (!addr) return 0;
    std::string_view rest(rule);
    while (!rest.empty()) {
        size_t start = 0;
        while (start < rest.size() && IsSeparator(rest[start])) ++start;
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        if (end > start && TokenMatches(*addr, tw::TextFrom(rest, start).substr(0, end - start))) return 1;
        rest.remove_prefix(end);
    }
    return 0;
}
