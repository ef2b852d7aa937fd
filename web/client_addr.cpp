// The client address of a request, IPv4 or IPv6. A forwarding header is
// believed only when the connecting peer is one of the trusted proxies
// named by "TRUSTED_PROXY" in etc/roduva.conf (empty by default: never).
// Rules always see the real address; the 4-byte stored form of an IPv6
// client is the key of its /64 prefix (client_key.cpp).
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/client_addr.h"

namespace tw::web {

bool ParseClientIp(std::string_view text, ClientIp &out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    char buf[INET6_ADDRSTRLEN];
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    ClientIp ip;
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, buf, &a4) == 1) {
        ip.v4 = a4.s_addr;
    } else if (inet_pton(AF_INET6, buf, &a6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            memcpy(&ip.v4, a6.s6_addr + 12, 4);
        } else {
            if (IN6_IS_ADDR_UNSPECIFIED(&a6)) return false;
            ip.v6 = true;
            memcpy(ip.v6bytes, a6.s6_addr, 16);
        }
    } else {
        return false;
    }
    if (!ip.v6 && (ip.v4 == 0 || IsIpv6Key(ip.v4))) return false;
    out = ip;
    return true;
}

static_assert(sizeof(IpTextBuf::s) == INET6_ADDRSTRLEN);

IpTextBuf IpText(const ClientIp &ip) {
    IpTextBuf out{};
    if (ip.v6)
        inet_ntop(AF_INET6, ip.v6bytes, out.s, sizeof out.s);
    else
        inet_ntop(AF_INET, &ip.v4, out.s, sizeof out.s);
    return out;
}

uint32_t StoredForm(const ClientIp &ip) { return ip.v6 ? Ipv6PrefixKey(ip.v6bytes) : ip.v4; }

IpTextBuf StoredText(uint32_t stored) {
    IpTextBuf out{};
    if (stored == 0) return out;
    if (IsIpv6Key(stored)) {
        snprintf(out.s, sizeof out.s, "ipv6-key:%07x", ntohl(stored) & 0x0FFFFFFFu);
        return out;
    }
    ClientIp ip;
    ip.v4 = stored;
    return IpText(ip);
}

}  // namespace tw::web

namespace {

using tw::web::ClientIp;

bool IsTrustedProxy(const ClientIp &ip, const char *rules) {
    return rules && *rules && MNET_IPFRuleMatch(tw::web::IpText(ip).s, rules) != 0;
}

// The real client address, and the peer as relay when the client came from
// the forwarding header. false when REMOTE_ADDR is absent or broken.
bool PickClient(ClientIp &client, ClientIp &relay, bool &relayed) {
    relayed = false;
    ClientIp peer;
    const char *remote = getenv("REMOTE_ADDR");
    if (!remote || !tw::web::ParseClientIp(remote, peer)) return false;
    client = peer;

    const char *forwarded = getenv("HTTP_X_FORWARDED_FOR");
    if (!forwarded || !*forwarded) return true;
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) < 0) return true;
    const char *rules = file_env(conf, TW_TRUSTED_PROXY_KEY);
    if (!IsTrustedProxy(peer, rules)) return true;

    // Walk the chain from the right: every hop added by a trusted proxy is
    // skipped; the first other address is the client. Anything unparsable
    // ends the walk with the peer itself.
    std::string_view chain(forwarded);
    ClientIp found;
    bool any = false;
    while (!chain.empty()) {
        size_t comma = chain.rfind(',');
        std::string_view item = comma == std::string_view::npos ? chain : tw::TextFrom(chain, comma + 1);
        chain = comma == std::string_view::npos ? std::string_view() : chain.substr(0, comma);
        if (!tw::web::ParseClientIp(item, found)) return true;
        any = true;
        if (!IsTrustedProxy(found, rules)) break;
    }
    if (!any) return true;
    client = found;
    relay = peer;
    relayed = true;
    return true;
}

}  // namespace

extern "C" {

uint32_t TW_ClientAddr(uint32_t *relay) {
    if (relay) *relay = 0;
    ClientIp client, peer;
    bool relayed = false;
    if (!PickClient(client, peer, relayed)) return 0;
    if (relay && relayed) *relay = tw::web::StoredForm(peer);
    return tw::web::StoredForm(client);
}

int TW_ClientAddrText(char *out, size_t size) {
    if (out && size) out[0] = '\0';
    ClientIp client, peer;
    bool relayed = false;
    if (!out || !PickClient(client, peer, relayed)) return 0;
    tw::web::IpTextBuf text = tw::web::IpText(client);
    size_t len = strlen(text.s);
    if (len >= size) return 0;
    memcpy(out, text.s, len + 1);
    return client.v6 ? 6 : 4;
}

}  // extern "C"
