// Which administration functions a request may use: the allowed words of an
// FCL list computed from an administrator's level mask, his own domain, his
// VDL and the target domain, under the client-address guard; and the
// per-function answers and template conditions made from them.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "domains/admin_format.h"
#include "domains/admin_sysadm_ip.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"

namespace tw::domains {
namespace {

struct Grant {
    uint32_t level;
    const char *own_domain;
    const char *target;  // lower case
    const MAA_VDL *vdl;  // null: no VDL rule
    bool by_level;
};

bool MayUse(const MAA_FCL_REC &rec, const Grant &g) {
    for (int bit = 0; bit < MAA_LEVEL_BITS; ++bit) {
        if (!(g.level & (1u << bit))) continue;
        uint8_t f = rec.flags[bit];
        if (!(f & MAA_FCL_ENABLED)) continue;
        if ((f & MAA_FCL_OWN_DOMAIN) && strcasecmp(g.target, g.own_domain) == 0) return true;
        if ((f & MAA_FCL_VDL) && g.vdl && MAA_VDLCheck(g.vdl, g.target)) return true;
        if (f & MAA_FCL_ANY_DOMAIN) return true;
    }
    return false;
}

// Sets the allowed words; the number of functions allowed. The client
// address is checked once, before the first grant; a refusal ends the
// computation.
int Compute(MAA_FCL_LIST *list, const Grant &g) {
    int granted = 0;
    bool checked = false;
    const bool system_admin = g.by_level && (g.level & MAA_LEVEL_SYSADM);
    for (int i = 0; i < list->count; ++i) {
        MAA_FCL_REC &rec = list->recs[i];
        if (rec.allowed || !MayUse(rec, g)) continue;
        if (!checked) {
            checked = true;
            if (!SysadmIpAllows(g.target, system_admin)) return granted;
        }
        rec.allowed = 1;
        ++granted;
    }
    return granted;
}

const char *ContextDomain() { return session.my_domain[0] ? session.my_domain : (GINI ? GINI->MYDOMAIN : ""); }

}  // namespace
}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int MAU_PrivilegeSet(MAA_FCL_LIST *list, const char *address, const char *target_domain) {
    if (!list || (list->count > 0 && !list->recs)) return -1;
    int level = MAA_AdmGetLevel(address);
    if (level < 1) return 0;
    char full[MAA_ADDR_SIZE];
    const char *own = nullptr;
    if (!dm::AdminAddress(address, full, &own)) return 0;
    char target[TW_PATH_MAX];
    tw::LowerAsciiCopy(target, target_domain ? target_domain : "");
    // His VDL (named by his whole address), when he has one, adds the
    // domains it names.
    static MAA_VDL vdl;
    bool have_vdl = MAA_VDLLoad(&vdl, full) == 0;
    return dm::Compute(list, {static_cast<uint32_t>(level), own, target, have_vdl ? &vdl : nullptr, false});
}

int MAU_PrivilegeSetByLevel(MAA_FCL_LIST *list, int level, const char *target_domain) {
    if (!list || (list->count > 0 && !list->recs)) return -1;
    if (level < 1) return 0;
    char target[TW_PATH_MAX];
    tw::LowerAsciiCopy(target, target_domain ? target_domain : "");
    return dm::Compute(list, {static_cast<uint32_t>(level), dm::ContextDomain(), target, nullptr, true});
}

int MAU_FuncCheck(const MAA_FCL_LIST *list, const char *function_id) {
    if (!list || !list->recs || !function_id) return -1;
    for (int i = 0; i < list->count; ++i)
        if (strncmp(list->recs[i].id, function_id, MAA_FCL_ID_SIZE) == 0) return list->recs[i].allowed ? 1 : 0;
    return -1;
}

int MAU_PrivilegeCheck(MAA_FCL_LIST *list, const char *address, const char *target_domain,
                       const char *function_id) {
    if (!list || (list->count > 0 && !list->recs)) return -1;
    for (int i = 0; i < list->count; ++i) list->recs[i].allowed = 0;
    MAU_PrivilegeSet(list, address, target_domain);
    return MAU_FuncCheck(list, function_id);
}

int MAU_PrivilegeCheckByUID(const char *address, const char *target_domain, const char *function_id) {
    MAA_FCL_LIST list{};
    if (MAA_FCLLoad(&list) != 0) return -1;
    int answer = MAU_PrivilegeCheck(&list, address, target_domain, function_id);
    MAA_FCLClose(&list);
    return answer;
}

int MAU_FCLSetOML(const MAA_FCL_LIST *list, struct OML_HANDLE *handle) {
    if (!list || !handle || (list->count > 0 && !list->recs)) return -1;
    for (int i = 0; i < list->count; ++i) {
        char name[MAA_FCL_ID_SIZE + 4];
        snprintf(name, sizeof name, "$AF%s", list->recs[i].id);
        OML_VarbAppend(handle, name, OML_TYPE_COND, list->recs[i].allowed ? 1 : 2);
    }
    return 0;
}

}  // extern "C"
