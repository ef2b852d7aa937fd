// "sysadm.ip": the client addresses from which administrator functions may
// be granted. The file is any text; the addresses in it are its runs of
// hexadecimal digits, "." and ":" (dotted IPv4 and IPv6 texts), and the
// client's address must equal one of them whole: a listed 10.0.0.12 does not
// let 10.0.0.1 in. A missing or empty list allows every client.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "domains/admin_format.h"
#include "domains/admin_sysadm_ip.h"
#include "foundation/storage_layout.h"

namespace tw::domains {
namespace {

bool AddressByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

bool Listed(std::string_view text, std::string_view client) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !AddressByte(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && AddressByte(text[i])) ++i;
        if (i > start && text.substr(start, i - start) == client) return true;
    }
    return false;
}

// The list's text; false when there is no list file at path.
bool ReadList(const char *path, std::string_view &text) {
    char *data = nullptr;
    int len = 0;
    if (MSHM_FileRead(path, &data, &len, 1) != 0 || !data || len < 0) return false;
    text = std::string_view(data, static_cast<size_t>(len));
    return true;
}

}  // namespace

bool SysadmIpAllows(const char *target_domain, bool system_admin) {
    char path[TW_PATH_MAX];
    std::string_view text;
    bool have = !system_admin && target_domain && *target_domain &&
                DomainFilePath(target_domain, layout::kSysadmIpFile, path, sizeof path) && ReadList(path, text);
    if (!have) have = TW_Path(path, sizeof path, layout::kSysadmIpGlobal) >= 0 && ReadList(path, text);
    if (!have || text.empty()) return true;
    const char *client = getenv("REMOTE_ADDR");
    if (!client || !*client) {
        MaaLog("sysadm.ip: no remote ip");
        return false;
    }
    if (Listed(text, client)) return true;
    MaaLog("sysadm.ip: not in allow ip(%s)", client);
    return false;
}

}  // namespace tw::domains
