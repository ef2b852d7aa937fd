// The client address of a request. A forwarding header is believed only
// when the connecting peer is one of the trusted proxies named by
// "TRUSTED_PROXY" in etc/roduva.conf (empty by default: never).
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

// A plain dotted IPv4 address and nothing else; 0.0.0.0 and
// 255.255.255.255 name no client.
bool ParseStrict(std::string_view text, uint32_t &out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 15) return false;
    char buf[16];
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1) return false;
    if (a.s_addr == 0 || a.s_addr == 0xFFFFFFFFu) return false;
    out = a.s_addr;
    return true;
}

std::string Dotted(uint32_t addr) {
    char buf[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

bool IsTrustedProxy(uint32_t addr, const char *rules) {
    return rules && *rules && MNET_IPFRuleMatch(Dotted(addr).c_str(), rules) != 0;
}

}  // namespace

extern "C" uint32_t TW_ClientAddr(uint32_t *relay) {
    if (relay) *relay = 0;
    uint32_t peer = 0;
    const char *remote = getenv("REMOTE_ADDR");
    if (!remote || !ParseStrict(remote, peer)) return 0;

    const char *forwarded = getenv("HTTP_X_FORWARDED_FOR");
    if (!forwarded || !*forwarded) return peer;
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) < 0) return peer;
    const char *rules = file_env(conf, TW_TRUSTED_PROXY_KEY);
    if (!IsTrustedProxy(peer, rules)) return peer;

    // Walk the chain from the right: every hop added by a trusted proxy is
    // skipped; the first other address is the client. Anything unparsable
    // ends the walk with the peer itself.
    std::string_view chain(forwarded);
    uint32_t client = 0;
    while (!chain.empty()) {
        size_t comma = chain.rfind(',');
        std::string_view item = comma == std::string_view::npos ? chain : chain.substr(comma + 1);
        chain = comma == std::string_view::npos ? std::string_view() : chain.substr(0, comma);
        uint32_t addr = 0;
        if (!ParseStrict(item, addr)) return peer;
        client = addr;
        if (!IsTrustedProxy(addr, rules)) break;
    }
    if (client == 0) return peer;
    if (relay) *relay = peer;
    return client;
}
