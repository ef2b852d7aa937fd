// Internal pieces of the client address shared by the web files: strict
// parsing of an address of either family, and the 4-byte form stored in
// session records and the login history (an IPv4 address, or the 32-bit
// key of an IPv6 client's /64 prefix).
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::web {

// One client address; v4 in network byte order.
struct ClientIp {
    bool v6 = false;
    uint32_t v4 = 0;
    uint8_t v6bytes[16] = {};
    bool operator==(const ClientIp &) const = default;
};

// A plain IPv4 or IPv6 address and nothing else (blanks around it are
// allowed). An IPv4-mapped IPv6 address is read as its IPv4 address.
// Refused: 0.0.0.0, 240.0.0.0/4 with 255.255.255.255 (never a client, and
// the range of the IPv6 keys), and "::".
bool ParseClientIp(std::string_view text, ClientIp &out);
// Address text in a fixed buffer, returned by value so that a call can
// stand in an argument list (IpText(ip).s); no heap on a request's path.
struct IpTextBuf {
    char s[46];  // INET6_ADDRSTRLEN: the longest address text
};
// The address as text (dotted, or IPv6 as inet_ntop writes it).
IpTextBuf IpText(const ClientIp &ip);

// The stored form: the IPv4 address, or for IPv6 the key of the /64
// prefix (see Ipv6PrefixKey).
uint32_t StoredForm(const ClientIp &ip);
// The key of an IPv6 /64 prefix (the first 8 bytes of the address), in
// network byte order: the top four bits set (240.0.0.0/4, a range that no
// IPv4 client has), then 28 bits of HMAC-SHA-256 of the prefix under the
// installation's secret "etc/client_key". When the secret cannot be had,
// every IPv6 client gets the key 240.0.0.0 (logged).
uint32_t Ipv6PrefixKey(const uint8_t prefix[8]);
// True when a stored address is an IPv6 key rather than an IPv4 address.
bool IsIpv6Key(uint32_t stored);
// A stored address for log lines: dotted, or "ipv6-key:xxxxxxx", "" for 0.
IpTextBuf StoredText(uint32_t stored);

}  // namespace tw::web
