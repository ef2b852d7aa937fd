// MNET_IPFRuleMatch: does a dotted IPv4 address match an address rule list?
//
// The list is split at commas and blanks. A token is one of
//   10.0.0.1                 one address
//   10.0.0.0/8               a CIDR block (prefix 0-32)
//   192.168.*  192.168.1.*   leading octets, then "*" for the rest ("*" alone: every address)
//   10.0.0.1-10.0.0.20       an inclusive range of two full addresses
// Octets are decimal 0-255 without signs or leading zeros ("010" is refused
// as it might be read as octal elsewhere). Anything else is a broken token
// and matches nothing; the other tokens of the list still count.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarnwick_foundation.h"

namespace {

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
std::optional<uint32_t> Address(std::string_view s) {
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

bool TokenMatches(uint32_t addr, std::string_view tok) {
    if (size_t dash = tok.find('-'); dash != std::string_view::npos) {
        auto lo = Address(tok.substr(0, dash));
        auto hi = Address(tok.substr(dash + 1));
        return lo && hi && *lo <= addr && addr <= *hi;
    }
    if (size_t slash = tok.find('/'); slash != std::string_view::npos) {
        auto net = Address(tok.substr(0, slash));
        std::string_view len = tok.substr(slash + 1);
        auto bits = Octet(len);
        if (!net || !bits || !len.empty() || *bits > 32) return false;
        uint32_t mask = *bits == 0 ? 0 : ~uint32_t{0} << (32 - *bits);
        return (addr & mask) == (*net & mask);
    }
    if (tok.ends_with('*')) {
        // Full octets each followed by a dot, then the star.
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
        if (octets == 0) return true;
        return addr >> (8 * (4 - octets)) == prefix;
    }
    auto one = Address(tok);
    return one && *one == addr;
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
        if (end > start && TokenMatches(*addr, rest.substr(start, end - start))) return 1;
        rest.remove_prefix(end);
    }
    return 0;
}
