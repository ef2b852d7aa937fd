// User-ID rules: which IDs are acceptable (MUSER_ValidIDChk) and the
// normalised lower-case form of an ID (MUSER_IDNormalize and the buffered
// MUSER_IDNormalizedGet).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex.h>
#include <string>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

constexpr const char *kDefaultPattern = "^([a-z]|[A-Z])([a-z]|[A-Z]|[0-9]|_)*$";
constexpr size_t kMaxIDChecked = 255;

// Space ! " # % & ( ) * + , / : ; < > ? [ \ ] ^ ` { | }
bool ForbiddenNameChar(unsigned char c) {
    return (c >= 32 && c <= 35) || c == 37 || c == 38 || (c >= 40 && c <= 44) || c == 47 || (c >= 58 && c <= 60) ||
           c == 62 || c == 63 || (c >= 91 && c <= 94) || c == 96 || (c >= 123 && c <= 125);
}

bool MatchesIDPattern(const std::string &name) {
    char conf[TW_PATH_MAX];
    const char *pattern = nullptr;
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) > 0) pattern = file_env(conf, "USERID_PATTERN");
    if (!pattern || !*pattern) pattern = kDefaultPattern;
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool ok = regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

}  // namespace

extern "C" int MUSER_ValidIDChk(const char *uid) {
    if (!uid || !*uid) return -1;
    std::string name(uid, strnlen(uid, kMaxIDChecked));
    // The ID must be safe to name directories with, whatever the name rules
    // below accept: the whole ID when it names a domain, the name alone when
    // it is bare (so no configured domain is needed to judge it).
    bool bare = strchr(uid, '@') == nullptr;
    if (bare ? !tw::UserNameOk(name) : TW_UserIDCheck(uid) != 0) return -1;
    name.resize(std::min(name.size(), name.find('@')));
    for (unsigned char c : name)
        if (ForbiddenNameChar(c)) return -1;
    return MatchesIDPattern(name) ? 0 : -1;
}

extern "C" int MUSER_IDNormalize(const char *uid, const char *domain, char *out, int size) {
    if (!uid || !out || size < 1) return -1;
    std::string id(uid);
    const char *dom = (domain && *domain) ? domain : (GINI ? GINI->MYDOMAIN : "");
    std::string result;
    if (isMultiDomain()) {
        result = id.find('@') != std::string::npos ? id : id + "@" + dom;
    } else {
        result = id.substr(0, id.find('@'));
    }
    // Copies are bounded by size - 1 bytes, so at most size - 2 characters.
    size_t keep = size >= 2 ? static_cast<size_t>(size - 2) : 0;
    if (result.size() > keep) result.resize(keep);
    memcpy(out, result.c_str(), result.size() + 1);
    MSTR_ToLower(out, nullptr);
    return 0;
}

extern "C" char *MUSER_IDNormalizedGet(const char *uid, const char *domain) {
    static char buffer[512];
    if (!uid || !*uid) return nullptr;
    if (MUSER_IDNormalize(uid, domain, buffer, sizeof buffer) != 0) return nullptr;
    return buffer;
}
