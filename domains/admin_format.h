// The stored records of administrators and function privileges, byte for
// byte, and where their files are. Offsets are pinned here; integers are
// little-endian, so the files read the same on any host.
//
// Files:
//   M1  An administrator file holds whole 200-byte records; an interrupted
//       append leaves a partial tail that readers never count (size / 200)
//       and the next writer cuts off under its exclusive lock. A removal
//       renames a new file over the old one.
//   M2  The FCL file follows the same rules with 280-byte records; the
//       allowed word is stored as zero and never read from the file.
//   M3  A VDL file is text, one domain per line; an append writes one whole
//       line under the exclusive lock, a removal renames a new file over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "domains/domain_format.h"
#include "foundation/host/le_bytes.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"

namespace tw::domains {

struct AdminRecLayout {
    uint8_t address[MAA_ADDR_SIZE];
    uint8_t level[4];
    uint8_t added[4];
    uint8_t reserved[64];
};
static_assert(sizeof(AdminRecLayout) == MAA_ADMIN_REC_SIZE);
static_assert(offsetof(AdminRecLayout, level) == 128);
static_assert(offsetof(AdminRecLayout, added) == 132);

struct FclRecLayout {
    uint8_t id[MAA_FCL_ID_SIZE];
    uint8_t flags[MAA_LEVEL_BITS];
    uint8_t allowed[4];
    uint8_t reserved[4];
};
static_assert(sizeof(FclRecLayout) == MAA_FCL_REC_SIZE);
static_assert(offsetof(FclRecLayout, flags) == 256);
static_assert(offsetof(FclRecLayout, allowed) == 272);

static_assert(sizeof(MAA_ADMIN_REC) == MAA_ADMIN_REC_SIZE);
static_assert(offsetof(MAA_ADMIN_REC, level) == offsetof(AdminRecLayout, level));
static_assert(sizeof(MAA_FCL_REC) == MAA_FCL_REC_SIZE);
static_assert(offsetof(MAA_FCL_REC, flags) == offsetof(FclRecLayout, flags));
static_assert(offsetof(MAA_FCL_REC, allowed) == offsetof(FclRecLayout, allowed));

inline void EncodeAdminRec(const MAA_ADMIN_REC &r, uint8_t *out) {
    memset(out, 0, MAA_ADMIN_REC_SIZE);
    PutText(out + offsetof(AdminRecLayout, address), r.address);
    StoreLE32(out + offsetof(AdminRecLayout, level), r.level);
    PutI32(out + offsetof(AdminRecLayout, added), r.added);
}
inline void DecodeAdminRec(const uint8_t *in, MAA_ADMIN_REC &r) {
    memset(&r, 0, sizeof r);
    GetText(r.address, in + offsetof(AdminRecLayout, address));
    r.level = LoadLE32(in + offsetof(AdminRecLayout, level));
    r.added = GetI32(in + offsetof(AdminRecLayout, added));
}

// The stored level mask of an administrator record.
inline uint32_t AdminLevelOf(const uint8_t *rec) { return LoadLE32(rec + offsetof(AdminRecLayout, level)); }

inline void EncodeFclRec(const MAA_FCL_REC &r, uint8_t *out) {
    memset(out, 0, MAA_FCL_REC_SIZE);
    PutText(out + offsetof(FclRecLayout, id), r.id);
    memcpy(out + offsetof(FclRecLayout, flags), r.flags, MAA_LEVEL_BITS);
}
inline void DecodeFclRec(const uint8_t *in, MAA_FCL_REC &r) {
    memset(&r, 0, sizeof r);
    GetText(r.id, in + offsetof(FclRecLayout, id));
    memcpy(r.flags, in + offsetof(FclRecLayout, flags), MAA_LEVEL_BITS);
}

// The stored ID of an FCL record (NUL-terminated within its field).
inline bool FclIdIs(const uint8_t *rec, const char *id) {
    return strncmp(reinterpret_cast<const char *>(rec), id, MAA_FCL_ID_SIZE) == 0;
}

// ---- paths (admin_env.cpp) ------------------------------------------------
// The administrator file of domain: the one set file, else the domain
// directory + "/" + the file name. False when the domain is refused.
bool AdminFilePath(const char *domain, char (&out)[TW_PATH_MAX]);
bool FclFilePath(char (&out)[TW_PATH_MAX]);
// The VDL directory + "/" + admin, for an admin ID that TW_UserIDCheck
// accepts (it cannot leave the directory).
bool VdlFilePath(const char *admin, char (&out)[TW_PATH_MAX]);
// Appends one line to root "/log/maa.log".
void MaaLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- addresses (admin_file.cpp) ----------------------------------------------
// An administrator address as stored: the address itself, or a bare user ID
// with "@" and the context's my_domain (MYDOMAIN when that is empty); its
// domain part points into out. False when it does not fit the record.
bool AdminAddress(const char *address, char (&out)[MAA_ADDR_SIZE], const char **domain);

}  // namespace tw::domains
