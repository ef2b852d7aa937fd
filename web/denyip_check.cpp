// The deny-IP check run at the start of every CGI request: the system's
// rule list "etc/denyip.list" (through the file cache) merged with the
// request domain's "denyip.list", run for the client address; a refused
// client gets the page "denyip.dat" and the process ends.
//
// The address is the one the rest of the web layer uses (TW_ClientAddr):
// a forwarding header counts only when a configured trusted proxy sent it,
// so a client cannot step round its rule by sending one of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

// The standard page variables, when the page helpers are linked in.
extern "C" void form_setdefault(OML_HANDLE *h) __attribute__((weak));

namespace {

constexpr size_t kAddressMax = 256;

// A caller's address text: hex digits, ".", ":", "," and blanks only.
bool AddressTextOk(const char *a) {
    return a && *a && strspn(a, "0123456789abcdefABCDEF.:, ") == strlen(a) && strlen(a) < kAddressMax;
}

// The system list without its last rule, then the domain's rules, when
// both have rules; otherwise the one that has. Takes both lists over.
AccessRule *Merge(AccessRule *sys, int ns, AccessRule *dom, int nd) {
    if (ns <= 0 || nd <= 0) {
        AccessRule *keep = ns > 0 ? sys : dom;
        free(ns > 0 ? dom : sys);
        return keep;
    }
    size_t head = static_cast<size_t>(ns - 1);
    auto *merged = static_cast<AccessRule *>(calloc(head + static_cast<size_t>(nd) + 1, sizeof(AccessRule)));
    if (merged) {
        memcpy(merged, sys, head * sizeof(AccessRule));
        memcpy(merged + head, dom, static_cast<size_t>(nd) * sizeof(AccessRule));
    }
    free(sys);
    free(dom);
    return merged;
}

// MAR_CheckByType with the address it checked in checked ("" when none).
int CheckClient(const char *address, int flags, char *comment, int *index, char (&checked)[kAddressMax]) {
    if (comment) comment[0] = '\0';
    if (index) *index = -1;
    checked[0] = '\0';
    if (AddressTextOk(address))
        tw::CopyText(checked, address);
    else if (TW_ClientAddrText(checked, sizeof checked) == 0)
        return 1;

    AccessRule *sys = nullptr, *dom = nullptr;
    int ns = 0, nd = 0;
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kSystemDenyIpList) > 0) ns = MAR_FileLoad(path, &sys, 1);
    if (tw::DomainFilePath(session.my_domain, tw::layout::kDenyIpList, path, sizeof path))
        nd = MAR_FileLoad(path, &dom, 0);
    AccessRule *rules = Merge(sys, ns, dom, nd);

    int at = -1;
    int allowed = MAR_RuleRun(rules, checked, flags, &at);
    if (at >= 0) {
        if (comment) tw::CopyText(comment, MAR_TEXT_SIZE, rules[at].comment);
        if (index) *index = at;
    }
    free(rules);
    return allowed;
}

[[noreturn]] void Refuse(const char *checked, const char *comment, int index) {
    char page[TW_PATH_MAX];
    OML_HANDLE *h = nullptr;
    int n = snprintf(page, sizeof page, "%s/%s", session.form_dir, tw::layout::kDenyIpPage);
    if (n < 0 || static_cast<size_t>(n) >= sizeof page ||
        OML_Init(page, OML_MODE_FILE | OML_MODE_HEADER, &h, nullptr) != 0) {
        OML_HeaderPrint(OML_HEADER_HTML);
        LOG_FileLine(TW_ErrorLog(), "open %s error", page);
        fputs("Missing system file!", stdout);
        fflush(stdout);
        exit(0);
    }
    if (form_setdefault) form_setdefault(h);
    OML_StrSet(h, "$msg", comment);
    OML_Execute(h, stdout);
    OML_Close(h);
    fflush(stdout);
    LOG_FileLine(TW_ErrorLog(), "IP %s is denied by rule (%d)", checked[0] ? checked : "unknown", index + 1);
    exit(9);
}

}  // namespace

extern "C" {

int MAR_CheckByType(const char *address, int flags, char *comment, int *index) {
    char checked[kAddressMax];
    return CheckClient(address, flags, comment, index, checked);
}

int denyip_check(const char *address) {
    int flags = ProgTypeGet() == DENYIP_PROG_TYPE_ON_DEMAND ? MAR_FLAG_ON_DEMAND : 0;
    char comment[MAR_TEXT_SIZE];
    char checked[kAddressMax];
    int index = -1;
    if (CheckClient(address, flags, comment, &index, checked)) return 1;
    Refuse(checked, comment, index);
}

}  // extern "C"
