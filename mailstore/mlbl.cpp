// A user's labels: create, modify, remove (with its marks), read one, list.
// Each call opens the tag store in the user's home, works and closes it, so
// its locks last one call.
#include "tag_format.h"

#include <cstring>

namespace {

bool SameName(const MTAG_LABEL &a, const MTAG_LABEL &b) {
    return a.charset == b.charset && strncmp(a.name, b.name, mtag::kNameMax) == 0;
}

// Another label (ID other than skip) with the label's character set and name.
bool NameTaken(const MTAG_HANDLE *h, const MTAG_LABEL &label, uint32_t skip) {
    for (int i = 0; i < h->item_count; ++i)
        if (h->items[i].id != skip && SameName(h->items[i], label)) return true;
    return false;
}

}  // namespace

extern "C" int MLBL_Create(const char *user, uint32_t *id, const MTAG_LABEL *label) {
    if (!label || !label->name[0]) return MTAG_EARG;
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_WRITE, MTAG_MODE_NONE);
    if (rc == MTAG_OK) {
        if (h.item_count >= MTAG_MAX_LABELS)
            rc = MTAG_EFULL;
        else if (NameTaken(&h, *label, 0))
            rc = MTAG_EEXIST;
        else
            rc = MTAG_LblAdd(&h, id, label);
    }
    MRES_Close(&h);
    return rc;
}

extern "C" int MLBL_Modify(const char *user, uint32_t id, const MTAG_LABEL *label) {
    if (!label || !label->name[0]) return MTAG_EARG;
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_WRITE, MTAG_MODE_NONE);
    if (rc == MTAG_OK) rc = NameTaken(&h, *label, id) ? MTAG_EEXIST : MTAG_LblUpd(&h, id, label);
    MRES_Close(&h);
    return rc;
}

extern "C" int MLBL_Remove(const char *user, uint32_t id) {
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_WRITE, MTAG_MODE_WRITE);
    if (rc == MTAG_OK && MTAG_LblGet(&h, id, nullptr) != MTAG_OK) rc = MTAG_ENOTFOUND;
    if (rc == MTAG_OK) {
        // Marks first: a crash in between leaves a label without marks,
        // never marks naming a label that is gone.
        rc = MTAG_MapDelByTag(&h, id);
        if (rc == MTAG_ENOTFOUND) rc = MTAG_OK;
    }
    if (rc == MTAG_OK) rc = MTAG_LblDel(&h, id);
    MRES_Close(&h);
    return rc;
}

extern "C" int MLBL_Edit(const char *user, uint32_t id, MTAG_LABEL *label) {
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_READ, MTAG_MODE_NONE);
    if (rc == MTAG_OK) rc = MTAG_LblGet(&h, id, label);
    MRES_Close(&h);
    return rc;
}

extern "C" int MLBL_List(const char *user, MTAG_LABEL **list, int *count) {
    if (!list || !count) return MTAG_EARG;
    *list = nullptr;
    *count = 0;
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_READ, MTAG_MODE_NONE);
    if (rc == MTAG_OK) rc = MTAG_LblGetAll(&h, list, count);
    MRES_Close(&h);
    return rc;
}
