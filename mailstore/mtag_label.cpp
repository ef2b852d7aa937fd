// Labels on an open tag handle: add (with a chosen or a given ID), update,
// delete, get one, get all. IDs are one more than the highest present, so a
// removed label's ID comes back only when it was the highest.
#include "tag_format.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using mtag::Which;

// The caller's label as stored: its ID, character set, name and
// description cut to their fields and terminated, the rest zero.
MTAG_LABEL Stored(uint32_t id, const MTAG_LABEL &in) {
    MTAG_LABEL out;
    memset(&out, 0, sizeof out);
    out.id = id;
    out.charset = in.charset;
    memcpy(out.name, in.name, strnlen(in.name, mtag::kNameMax));
    memcpy(out.desc, in.desc, strnlen(in.desc, mtag::kDescMax));
    return out;
}

int Find(const MTAG_HANDLE *h, uint32_t id) {
    for (int i = 0; i < h->item_count; ++i)
        if (h->items[i].id == id) return i;
    return -1;
}

bool Usable(const MTAG_LABEL *label) { return label && label->name[0]; }

}  // namespace

extern "C" int MTAG_LblAddEx(MTAG_HANDLE *h, uint32_t id, const MTAG_LABEL *label) {
    if (!h || !Usable(label) || id == 0) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kItems)) return rc;
    if (Find(h, id) >= 0) return MTAG_EEXIST;
    MTAG_LABEL rec = Stored(id, *label);
    return mtag::Append(h, Which::kItems, &rec);
}

extern "C" int MTAG_LblAdd(MTAG_HANDLE *h, uint32_t *id, const MTAG_LABEL *label) {
    if (!h || !Usable(label)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kItems)) return rc;
    uint32_t high = 0;
    for (int i = 0; i < h->item_count; ++i)
        if (h->items[i].id > high) high = h->items[i].id;
    if (high == UINT32_MAX) return MTAG_EFULL;
    int rc = MTAG_LblAddEx(h, high + 1, label);
    if (rc == MTAG_OK && id) *id = high + 1;
    return rc;
}

extern "C" int MTAG_LblUpd(MTAG_HANDLE *h, uint32_t id, const MTAG_LABEL *label) {
    if (!h || !Usable(label)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kItems)) return rc;
    int at = Find(h, id);
    if (at < 0) return MTAG_ENOTFOUND;
    std::vector<MTAG_LABEL> next(h->items, h->items + h->item_count);
    next[at] = Stored(id, *label);
    return mtag::Rewrite(h, Which::kItems, next.data(), h->item_count);
}

extern "C" int MTAG_LblDel(MTAG_HANDLE *h, uint32_t id) {
    if (!h) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kItems)) return rc;
    int at = Find(h, id);
    if (at < 0) return MTAG_ENOTFOUND;
    // The last label takes the removed one's place (order is not kept).
    std::vector<MTAG_LABEL> next(h->items, h->items + h->item_count);
    next[at] = next.back();
    next.pop_back();
    return mtag::Rewrite(h, Which::kItems, next.data(), static_cast<int>(next.size()));
}

extern "C" int MTAG_LblGet(MTAG_HANDLE *h, uint32_t id, MTAG_LABEL *label) {
    if (!h) return MTAG_EARG;
    if (h->item_mode & MTAG_MODE_NONE) return MTAG_ENOTOPEN;
    int at = Find(h, id);
    if (at < 0) return MTAG_ENOTFOUND;
    if (label) *label = h->items[at];
    return MTAG_OK;
}

extern "C" int MTAG_LblGetAll(MTAG_HANDLE *h, MTAG_LABEL **list, int *count) {
    if (!h || !list || !count) return MTAG_EARG;
    *list = nullptr;
    *count = 0;
    if (h->item_mode & MTAG_MODE_NONE) return MTAG_ENOTOPEN;
    if (h->item_count == 0) return MTAG_OK;
    size_t bytes = static_cast<size_t>(h->item_count) * sizeof(MTAG_LABEL);
    *list = static_cast<MTAG_LABEL *>(malloc(bytes));
    if (!*list) return MTAG_ENOMEM;
    memcpy(*list, h->items, bytes);
    *count = h->item_count;
    return MTAG_OK;
}
