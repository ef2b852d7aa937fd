// Browser detection: classifies a user agent into the browser mask (family,
// engine and version bits) and publishes it to templates as "$IF_BWR_*"
// conditions. The version patterns are compiled once per process.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

// Agents are cut to this many characters before any matching.
constexpr size_t kAgentMax = 511;

// The version patterns, in the order the detection uses them.
constexpr const char *kPatterns[] = {
    "\\/[A-Za-z]*([^\\.]*)\\.([0-9]*)",
    "(firefox|firebird|phoenix)\\/([^\\.]*)\\.([0-9]*)",
    "compatible;[ \t\n\r]*\\w*[ \t\n\r|\\/][A-Za-z]*([^\\.]*)\\.([0-9]*)",
    "netscape\\/([^\\.]*)\\.([0-9]*)",
    "safari\\/([^\\.]*)",
    "[A-Za-z]+\\/([0-9]+)",
};
// The Compiled arrays are sized by this count, and Apply addresses patterns by their index in
// kPatterns, so that order must be kept.
constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

// ok[i] records whether pattern i compiled; Apply skips any pattern that did not.
struct Compiled {
    regex_t re[kPatternCount];
    bool ok[kPatternCount] = {};
};

// The first call compiles every pattern, and the result is kept for the rest of the process
// without being freed.
Compiled *Patterns() {
    static Compiled *compiled = nullptr;
    if (!compiled) {
        compiled = new Compiled;
        for (int i = 0; i < kPatternCount; ++i)
            compiled->ok[i] = regcomp(&compiled->re[i], kPatterns[i], REG_EXTENDED | REG_ICASE) == 0;
    }
    return compiled;
}

// The lower-cased agent (at most 511 characters); null agent: the request's.
std::string LowerAgent(const char *agent) {
    // A null agent falls back to the request's session.user_agent.
    if (!agent) agent = session.user_agent;
    std::string s(agent, strnlen(agent, kAgentMax));
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Has(const std::string &s, const char *needle) { return s.find(needle) != std::string::npos; }

// The order of the tests decides the family. Firefox and Safari agents also contain "mozilla", so
// they are tested first. An agent with "mozilla" and "compatible; msie" fails the Netscape test
// and lands on MSIE. An empty agent gives 0.
int Family(const std::string &s) {
    if (s.empty()) return 0;
    if (Has(s, "firefox") || Has(s, "firebird") || Has(s, "phoenix")) return MCGI_BWR_FF;
    if (Has(s, "safari") || Has(s, "applewebkit")) return MCGI_BWR_SAFARI;
    if (Has(s, "mozilla") && !Has(s, "spoofer") && !Has(s, "compatible") && !Has(s, "opera") && !Has(s, "webtv") &&
        !Has(s, "hotjava"))
        return MCGI_BWR_NETSCAPE;
    if (Has(s, "msie") || Has(s, "microsoft internet explorer")) return MCGI_BWR_MSIE;
    if (Has(s, "opera")) return MCGI_BWR_OPERA;
    return MCGI_BWR_OTHER;
}

// Group g of a match as a base-10 number; a group that is empty, absent or
// starts at the very beginning of the text gives nothing.
bool GroupNumber(const std::string &s, const regmatch_t *m, int g, int *out) {
    // rm_so <= 0 rejects both an unmatched group (-1) and a group starting at offset 0.
    if (m[g].rm_so <= 0 || m[g].rm_eo < m[g].rm_so) return false;
    std::string part = s.substr(static_cast<size_t>(m[g].rm_so), static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
    *out = static_cast<int>(strtol(part.c_str(), nullptr, 10));
    return true;
}

// Applies pattern i, its major and minor in groups gmaj and gmin (0: none).
bool Apply(const std::string &s, int i, int gmaj, int gmin, int *major, int *minor) {
    Compiled *c = Patterns();
    if (!c->ok[i]) return false;
    regmatch_t m[4];
    // There are four slots: the whole match plus up to three groups.
    if (regexec(&c->re[i], s.c_str(), 4, m, 0) != 0) return false;
    bool found = GroupNumber(s, m, gmaj, major);
    // The minor is read only when gmin is nonzero, and the result depends on the major alone.
    if (gmin) GroupNumber(s, m, gmin, minor);
    return found;
}

void AppendPair(OML_HANDLE *h, const char *part, bool set) {
    std::string name = std::string("$IF_BWR_") + part;
    // Each part yields a pair of conditions: $IF_BWR_<part> is 1 when the bit is set and 2
    // otherwise, and $IF_BWR_N_<part> takes the opposite value.
    OML_VarbAppend(h, name.c_str(), OML_TYPE_COND, set ? 1 : 2);
    name = std::string("$IF_BWR_N_") + part;
    OML_VarbAppend(h, name.c_str(), OML_TYPE_COND, set ? 2 : 1);
}

struct Named {
    int bit;
    const char *part;
};
constexpr Named kFamilyNames[] = {{MCGI_BWR_MSIE, "MSIE"},
                                  {MCGI_BWR_FF, "FF"},
                                  {MCGI_BWR_OPERA, "OPERA"},
                                  {MCGI_BWR_SAFARI, "SAFARI"},
                                  {MCGI_BWR_NETSCAPE, "NETSCAPE"}};
constexpr Named kDetailNames[] = {
    {MCGI_BWR_MSIE55, "55_MSIE"},  {MCGI_BWR_MSIE6, "6_MSIE"},     {MCGI_BWR_MSIE7, "7_MSIE"},
    {MCGI_BWR_MSIE8, "8_MSIE"},    {MCGI_BWR_FF10, "10_FF"},       {MCGI_BWR_FF15, "15_FF"},
    {MCGI_BWR_FF20, "20_FF"},      {MCGI_BWR_FF30, "30_FF"},       {MCGI_BWR_OPERA9, "9_OPERA"},
    {MCGI_BWR_SAFARI2, "2_SAFARI"}, {MCGI_BWR_SAFARI3, "3_SAFARI"}, {MCGI_BWR_GECKO, "GECKO"}};

// For MSIE, 5.5 gives MSIE55 because minor > 4, and any major above 7 gives the MSIE8 bit.
// Safari's major here is the build divided by 100. Firefox needs an exact major and minor pair.
int VersionBits(int family, int major, int minor) {
    switch (family) {
    case MCGI_BWR_MSIE:
        if (major == 5 && minor > 4) return MCGI_BWR_MSIE55;
        if (major == 6) return MCGI_BWR_MSIE6;
        if (major == 7) return MCGI_BWR_MSIE7;
        if (major > 7) return MCGI_BWR_MSIE8;
        return 0;
    case MCGI_BWR_OPERA:
        return major == 9 ? MCGI_BWR_OPERA9 : 0;
    case MCGI_BWR_FF:
        if (major == 1 && minor == 0) return MCGI_BWR_FF10;
        if (major == 1 && minor == 5) return MCGI_BWR_FF15;
        if (major == 2 && minor == 0) return MCGI_BWR_FF20;
        if (major == 3 && minor == 0) return MCGI_BWR_FF30;
        return 0;
    case MCGI_BWR_SAFARI:
        if (major == 4) return MCGI_BWR_SAFARI2;
        if (major == 5) return MCGI_BWR_SAFARI3;
        return 0;
    default:
        return 0;
    }
}

}  // namespace

extern "C" int MCGI_GetBrowserType(const char *user_agent, OML_HANDLE *h) {
    int family = Family(LowerAgent(user_agent));
    if (h)
        for (const Named &n : kFamilyNames) AppendPair(h, n.part, family & n.bit);
    return family;
}

extern "C" int MCGI_GetBrowserTypeDetail(const char *user_agent, OML_HANDLE *h, int *major_out, int *minor_out) {
    std::string s = LowerAgent(user_agent);
    // The family conditions are appended to h before the detail conditions.
    int family = MCGI_GetBrowserType(user_agent, h);
    int mask = family;
    if (Has(s, "gecko")) mask |= MCGI_BWR_GECKO;

    int major = -1, minor = 0;
    // Pattern 0 is tried on any non-empty agent; a matching family-specific pattern below then
    // overwrites its numbers. If nothing matches, major stays -1, and VersionBits then sets no
    // version bit.
    bool first = !s.empty() && Apply(s, 0, 1, 2, &major, &minor);
    if (family == MCGI_BWR_FF) {
        Apply(s, 1, 2, 3, &major, &minor);
    } else if (family == MCGI_BWR_MSIE && Has(s, "compatible")) {
        Apply(s, 2, 1, 2, &major, &minor);
    } else if (family == MCGI_BWR_NETSCAPE && (mask & MCGI_BWR_GECKO) && Has(s, "netscape")) {
        Apply(s, 3, 1, 2, &major, &minor);
    } else if (family == MCGI_BWR_SAFARI) {
        int build = 0;
        // For "safari/525.13", the build is 525, giving major 5 and minor 25, which is SAFARI3.
        if (Apply(s, 4, 1, 0, &build, nullptr)) {
            major = build / 100;
            minor = build % 100;
        }
    } else if (!first && !s.empty()) {
        // The generic "name/number" pattern is a fallback used only when pattern 0 failed, and it
        // resets the minor to 0.
        if (Apply(s, 5, 1, 0, &major, nullptr)) minor = 0;
    }
    mask |= VersionBits(family, major, minor);

    if (h)
        for (const Named &n : kDetailNames) AppendPair(h, n.part, mask & n.bit);
    if (major_out) *major_out = major;
    if (minor_out) *minor_out = minor;
    // The mask combines the family bit, the Gecko bit and at most one version bit.
    return mask;
}

extern "C" int MCGI_IsBrowserTypeEx(int mask, int bits) { return (mask & bits) != 0; }

extern "C" int MCGI_IsBrowserType(int bits) {
    // The request's own agent is used, and no template conditions are appended.
    return MCGI_IsBrowserTypeEx(MCGI_GetBrowserTypeDetail(nullptr, nullptr, nullptr, nullptr), bits);
}
