// A user's marks: mark and unmark resources with a label, clean the marks
// of resources that are gone, rename them when messages move, and list what
// a label marks or which labels mark a resource. The per-user calls open the
// store in the home for one call; MRES_Open and the *Eng calls work on a
// handle the caller keeps.
#include "tag_format.h"

#include <cstdlib>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

// Opens the store of user, runs op on it and closes it.
template <typename Op>
int WithStore(const char *user, int item_mode, int map_mode, Op op) {
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, item_mode, map_mode);
    if (rc == MTAG_OK) rc = op(&h);
    MRES_Close(&h);
    return rc;
}

// Runs op once the label is known to exist. The marks file is locked
// before the labels are read (MTAG_Open), so a removal of the label cannot
// slip in between and leave a mark naming it.
template <typename Op>
int WithLabel(const char *user, uint32_t tag, Op op) {
    return WithStore(user, MTAG_MODE_READ, MTAG_MODE_WRITE, [&](MTAG_HANDLE *h) {
        int rc = MTAG_LblGet(h, tag, nullptr);
        return rc == MTAG_OK ? op(h) : rc;
    });
}

template <typename T>
void ClearOut(T **list, int *count) {
    if (list) *list = nullptr;
    if (count) *count = 0;
}

}  // namespace

extern "C" int MRES_Open(MTAG_HANDLE *h, const char *user, int item_mode, int map_mode) {
    if (!h) return MTAG_EARG;
    memset(h, 0, sizeof *h);
    h->item_fd = -1;
    h->map_fd = -1;
    const char *home = user ? user_home(user) : "";
    if (!home[0]) return MTAG_EOPEN;
    return MTAG_Open(h, home, item_mode, map_mode);
}

extern "C" int MRES_Close(MTAG_HANDLE *h) { return MTAG_Close(h); }

extern "C" int MRES_Mark(const char *user, uint32_t tag, uint32_t type, const char *res) {
    return WithLabel(user, tag, [&](MTAG_HANDLE *h) { return MTAG_MapAdd(h, tag, type, res); });
}

extern "C" int MRES_MarkArr(const char *user, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE],
                            int count) {
    return WithLabel(user, tag, [&](MTAG_HANDLE *h) {
        // A name that is already marked (or empty) does not stop the others;
        // a write that failed does, and is reported.
        for (int i = 0; res && i < count; ++i) {
            int rc = MTAG_MapAdd(h, tag, type, res[i]);
            if (rc == MTAG_EWRITE || rc == MTAG_ENOMEM) return rc;
        }
        return MTAG_OK;
    });
}

extern "C" int MRES_Unmark(const char *user, uint32_t tag, uint32_t type, const char *res) {
    return WithLabel(user, tag, [&](MTAG_HANDLE *h) { return MTAG_MapDel(h, tag, type, res); });
}

extern "C" int MRES_UnmarkArr(const char *user, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE],
                              int count) {
    return WithLabel(user, tag, [&](MTAG_HANDLE *h) { return MTAG_MapDelArr(h, tag, type, res, count); });
}

extern "C" int MRES_Clean(const char *user, uint32_t type, const char *res) {
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_WRITE,
                     [&](MTAG_HANDLE *h) { return MTAG_MapDelByRes(h, type, res); });
}

extern "C" int MRES_CleanEx(const char *user, uint32_t type, const char *prefix) {
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_WRITE,
                     [&](MTAG_HANDLE *h) { return MTAG_MapDelByResPref(h, type, prefix); });
}

extern "C" int MRES_CleanArr(const char *user, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count) {
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_WRITE,
                     [&](MTAG_HANDLE *h) { return MTAG_MapDelByResArr(h, type, res, count); });
}

extern "C" int MRES_RenameEng(MTAG_HANDLE *h, uint32_t type, const char *old_res, const char *new_res) {
    return MTAG_MapUpdByRes(h, type, old_res, new_res, 0);
}

extern "C" int MRES_Rename(const char *user, uint32_t type, const char *old_res, const char *new_res) {
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_WRITE,
                     [&](MTAG_HANDLE *h) { return MRES_RenameEng(h, type, old_res, new_res); });
}

extern "C" int MRES_RenameEx(const char *user, uint32_t type, const char *old_res, const char *new_res) {
    return MRES_Rename(user, type, old_res, new_res);
}

extern "C" int MRES_PrefixRename(const char *user, uint32_t type, const char *old_res, const char *new_res) {
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_WRITE,
                     [&](MTAG_HANDLE *h) { return MTAG_MapUpdByRes(h, type, old_res, new_res, 1); });
}

extern "C" int MRES_View(const char *user, uint32_t tag, MTAG_MAP **list, int *count) {
    ClearOut(list, count);
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_READ,
                     [&](MTAG_HANDLE *h) { return MTAG_MapGetByTag(h, tag, list, count); });
}

extern "C" int MRES_ViewEx(const char *user, uint32_t tag, uint32_t type, MTAG_MAP **list, int *count) {
    ClearOut(list, count);
    return WithStore(user, MTAG_MODE_NONE, MTAG_MODE_READ,
                     [&](MTAG_HANDLE *h) { return MTAG_MapGetByMix(h, tag, type, list, count); });
}

extern "C" int MRES_QueryEng(MTAG_HANDLE *h, uint32_t type, const char *res, MTAG_LABEL **labels, int *count) {
    if (!labels || !count) return MTAG_EARG;
    *labels = nullptr;
    *count = 0;
    MTAG_MAP *marks = nullptr;
    int n = 0;
    int rc = MTAG_MapGetByRes(h, type, res, &marks, &n);
    if (rc != MTAG_OK || n == 0) return rc;
    auto *out = static_cast<MTAG_LABEL *>(malloc(static_cast<size_t>(n) * sizeof(MTAG_LABEL)));
    if (!out) {
        free(marks);
        return MTAG_ENOMEM;
    }
    // A mark whose label is gone is left out; the answer is that of the
    // last label looked up.
    int got = 0;
    for (int i = 0; i < n; ++i) {
        rc = MTAG_LblGet(h, marks[i].tag, &out[got]);
        if (rc == MTAG_OK) ++got;
    }
    free(marks);
    if (got == 0) {
        free(out);
    } else {
        *labels = out;
        *count = got;
    }
    return rc;
}

extern "C" int MRES_Query(const char *user, uint32_t type, const char *res, MTAG_LABEL **labels, int *count) {
    ClearOut(labels, count);
    return WithStore(user, MTAG_MODE_READ, MTAG_MODE_READ,
                     [&](MTAG_HANDLE *h) { return MRES_QueryEng(h, type, res, labels, count); });
}
