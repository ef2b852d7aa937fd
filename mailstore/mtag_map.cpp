// Marks on an open tag handle: add, delete one, the bulk deletions (by a
// list, by label, by resource, by resource prefix), the renames that follow
// a message to its new name, and the lookups.
#include "tag_format.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mtag::Which;

// The length is bounded by kResMax because Load and Entry both leave the byte at kResMax zero, so
// a stored name never runs past its field.
std::string_view ResOf(const MTAG_MAP &m) { return {m.res, strnlen(m.res, mtag::kResMax)}; }

// The record is zeroed first so the bytes after the name are zero and match a record read back
// from the file. A name longer than kResMax is cut.
MTAG_MAP Entry(uint32_t tag, uint32_t type, std::string_view res) {
    MTAG_MAP m;
    memset(&m, 0, sizeof m);
    m.tag = tag;
    m.type = type;
    memcpy(m.res, res.data(), res.size() < mtag::kResMax ? res.size() : mtag::kResMax);
    return m;
}

// The caller's slots as texts (each cut at 511 bytes).
std::vector<std::string_view> Slots(const char (*res)[MTAG_RES_SIZE], int count) {
    std::vector<std::string_view> out;
    // A null array or a count below 1 gives an empty list, which matches nothing.
    for (int i = 0; res && i < count; ++i) out.emplace_back(res[i], strnlen(res[i], mtag::kResMax));
    return out;
}

bool In(const std::vector<std::string_view> &list, std::string_view s) {
    for (auto v : list)
        if (v == s) return true;
    return false;
}

// Looks at every mark of the type, whatever its tag; the renames below use it to refuse a name the
// type already has.
bool TypeHas(const MTAG_HANDLE *h, uint32_t type, std::string_view res) {
    for (int i = 0; i < h->map_count; ++i)
        if (h->maps[i].type == type && ResOf(h->maps[i]) == res) return true;
    return false;
}

// Keeps the marks that do not match, in order, and rewrites the file when
// any matched. The number removed, or -1 with *rc set when the rewrite
// failed.
int RemoveWhere(MTAG_HANDLE *h, const std::function<bool(const MTAG_MAP &)> &match, int *rc) {
    std::vector<MTAG_MAP> kept;
    for (int i = 0; i < h->map_count; ++i)
        if (!match(h->maps[i])) kept.push_back(h->maps[i]);
    int removed = h->map_count - static_cast<int>(kept.size());
    *rc = MTAG_OK;
    // With no match the file is not rewritten and the handle's array stays as it was.
    if (removed == 0) return 0;
    *rc = mtag::Rewrite(h, Which::kMarks, kept.data(), static_cast<int>(kept.size()));
    return *rc == MTAG_OK ? removed : -1;
}

// A name with exactly two tabs without the tabs after the first; empty for
// any other name.
std::string Reduced(std::string_view name) {
    size_t tabs = 0;
    std::string out;
    for (char c : name) {
        // The first tab is kept and each later one dropped: "a\tb\tc" gives "a\tbc" with tabs at
        // 2, while "a\tb" counts one tab and gives an empty string.
        if (c == '\t' && tabs++ > 0) continue;
        out.push_back(c);
    }
    return tabs == 2 ? out : std::string();
}

// Copies the matching marks into one malloc'd array that the caller frees. With no hit, the
// outputs stay as LookupStart set them, null and 0.
int Lookup(MTAG_HANDLE *h, const std::function<bool(const MTAG_MAP &)> &match, MTAG_MAP **list, int *count) {
    std::vector<MTAG_MAP> hits;
    for (int i = 0; i < h->map_count; ++i)
        if (match(h->maps[i])) hits.push_back(h->maps[i]);
    if (hits.empty()) return MTAG_OK;
    *list = static_cast<MTAG_MAP *>(malloc(hits.size() * sizeof(MTAG_MAP)));
    if (!*list) return MTAG_ENOMEM;
    memcpy(*list, hits.data(), hits.size() * sizeof(MTAG_MAP));
    *count = static_cast<int>(hits.size());
    return MTAG_OK;
}

// The outputs are reset before the mode check, so on MTAG_ENOTOPEN the caller still sees null and
// 0.
int LookupStart(MTAG_HANDLE *h, MTAG_MAP **list, int *count) {
    if (!h || !list || !count) return MTAG_EARG;
    *list = nullptr;
    *count = 0;
    return (h->map_mode & MTAG_MODE_NONE) ? MTAG_ENOTOPEN : MTAG_OK;
}

}  // namespace

extern "C" int MTAG_MapAdd(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char *res) {
    char slot[MTAG_RES_SIZE];
    // ResSlot rejects a null or empty name and cuts it to kResMax, so two names that share their
    // first kResMax bytes count as the same mark.
    if (!h || !mtag::ResSlot(res, slot)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    // A mark is a duplicate only when tag, type and name all match; the same name under another
    // tag is added.
    for (int i = 0; i < h->map_count; ++i)
        if (h->maps[i].tag == tag && h->maps[i].type == type && ResOf(h->maps[i]) == slot) return MTAG_EEXIST;
    MTAG_MAP m = Entry(tag, type, slot);
    return mtag::Append(h, Which::kMarks, &m);
}

extern "C" int MTAG_MapDel(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char *res) {
    char slot[MTAG_RES_SIZE];
    if (!h || !mtag::ResSlot(res, slot)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    for (int i = 0; i < h->map_count; ++i) {
        // Only the first matching mark is removed. The last mark takes its place, so order is not
        // kept.
        if (h->maps[i].tag != tag || h->maps[i].type != type || ResOf(h->maps[i]) != slot) continue;
        std::vector<MTAG_MAP> next(h->maps, h->maps + h->map_count);
        next[i] = next.back();
        next.pop_back();
        return mtag::Rewrite(h, Which::kMarks, next.data(), static_cast<int>(next.size()));
    }
    return MTAG_ENOTFOUND;
}

extern "C" int MTAG_MapDelArr(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE],
                              int count) {
    if (!h) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    auto list = Slots(res, count);
    int rc;
    // Finding nothing is not an error here: rc is MTAG_OK whether or not any mark went, unlike the
    // single-key deletions below.
    RemoveWhere(h, [&](const MTAG_MAP &m) { return m.tag == tag && m.type == type && In(list, ResOf(m)); }, &rc);
    return rc;
}

extern "C" int MTAG_MapDelByTag(MTAG_HANDLE *h, uint32_t tag) {
    if (!h) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    int rc;
    int n = RemoveWhere(h, [&](const MTAG_MAP &m) { return m.tag == tag; }, &rc);
    // A rewrite failure is reported first; otherwise, removing no mark gives MTAG_ENOTFOUND.
    return rc != MTAG_OK ? rc : n == 0 ? MTAG_ENOTFOUND : MTAG_OK;
}

extern "C" int MTAG_MapDelByRes(MTAG_HANDLE *h, uint32_t type, const char *res) {
    char slot[MTAG_RES_SIZE];
    if (!h || !mtag::ResSlot(res, slot)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    int rc;
    int n = RemoveWhere(h, [&](const MTAG_MAP &m) { return m.type == type && ResOf(m) == slot; }, &rc);
    return rc != MTAG_OK ? rc : n == 0 ? MTAG_ENOTFOUND : MTAG_OK;
}

extern "C" int MTAG_MapDelByResPref(MTAG_HANDLE *h, uint32_t type, const char *prefix) {
    char slot[MTAG_RES_SIZE];
    // ResSlot refuses an empty prefix, so this never clears a whole type. The prefix is cut to
    // kResMax, and an exact match also counts as starting with it.
    if (!h || !mtag::ResSlot(prefix, slot)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    std::string_view pre(slot);
    int rc;
    int n = RemoveWhere(h, [&](const MTAG_MAP &m) { return m.type == type && ResOf(m).starts_with(pre); }, &rc);
    return rc != MTAG_OK ? rc : n == 0 ? MTAG_ENOTFOUND : MTAG_OK;
}

extern "C" int MTAG_MapDelByResArr(MTAG_HANDLE *h, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count) {
    if (!h) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    auto list = Slots(res, count);
    int rc;
    RemoveWhere(h, [&](const MTAG_MAP &m) { return m.type == type && In(list, ResOf(m)); }, &rc);
    return rc;
}

extern "C" int MTAG_MapUpdByRes(MTAG_HANDLE *h, uint32_t type, const char *old_res, const char *new_res,
                                int prefix_mode) {
    char from[MTAG_RES_SIZE], to[MTAG_RES_SIZE];
    if (!h || !mtag::ResSlot(old_res, from) || !mtag::ResSlot(new_res, to)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    // The call is refused before anything changes when a mark of the type already carries the
    // exact new name.
    if (TypeHas(h, type, to)) return MTAG_EEXIST;
    // In prefix mode both names are reduced. From "box\t5\tf" and to "new\t5\tf" give "box\t5f"
    // and "new\t5f", so a mark "box\t5f.1" becomes "new\t5f.1". A name without exactly two tabs
    // gives an empty prefix and turns prefix matching off.
    std::string from_pre = prefix_mode ? Reduced(from) : std::string();
    std::string to_pre = prefix_mode ? Reduced(to) : std::string();
    std::vector<MTAG_MAP> next(h->maps, h->maps + h->map_count);
    bool changed = false;
    for (auto &m : next) {
        if (m.type != type) continue;
        std::string_view res = ResOf(m);
        // The exact name is checked first, so a mark equal to from is renamed whole even when it
        // also starts with the reduced prefix.
        if (res == from) {
            m = Entry(m.tag, m.type, to);
        } else if (!from_pre.empty() && !to_pre.empty() && res.starts_with(from_pre)) {
            m = Entry(m.tag, m.type, to_pre + std::string(res.substr(from_pre.size())));
        } else {
            continue;
        }
        changed = true;
    }
    // The count is unchanged, so the handle's map_count is passed; with no change there is no
    // rewrite.
    return changed ? mtag::Rewrite(h, Which::kMarks, next.data(), h->map_count) : MTAG_OK;
}

extern "C" int MTAG_MapUpdByResPref(MTAG_HANDLE *h, uint32_t type, const char *old_prefix, const char *new_prefix) {
    char from[MTAG_RES_SIZE], to[MTAG_RES_SIZE];
    if (!h || !mtag::ResSlot(old_prefix, from) || !mtag::ResSlot(new_prefix, to)) return MTAG_EARG;
    if (int rc = mtag::NeedWrite(h, Which::kMarks)) return rc;
    std::string_view pre(from);
    std::vector<MTAG_MAP> next(h->maps, h->maps + h->map_count);
    bool changed = false;
    for (auto &m : next) {
        std::string_view res = ResOf(m);
        if (m.type != type || !res.starts_with(pre)) continue;
        // The new name is the new prefix plus the rest after the old one, cut to kResMax by Entry:
        // prefix "a\t" to "b\t" turns "a\tx" into "b\tx".
        MTAG_MAP renamed = Entry(m.tag, m.type, std::string(to) + std::string(res.substr(pre.size())));
        // Each new name is checked against the marks as they were before this call. Returning here
        // leaves the file and the array untouched, since only the copy next was changed.
        if (TypeHas(h, type, ResOf(renamed))) return MTAG_EEXIST;
        m = renamed;
        changed = true;
    }
    return changed ? mtag::Rewrite(h, Which::kMarks, next.data(), h->map_count) : MTAG_OK;
}

extern "C" int MTAG_MapGetByTag(MTAG_HANDLE *h, uint32_t tag, MTAG_MAP **list, int *count) {
    if (int rc = LookupStart(h, list, count)) return rc;
    return Lookup(h, [&](const MTAG_MAP &m) { return m.tag == tag; }, list, count);
}

// Matches marks that have both this tag and this type.
extern "C" int MTAG_MapGetByMix(MTAG_HANDLE *h, uint32_t tag, uint32_t type, MTAG_MAP **list, int *count) {
    if (int rc = LookupStart(h, list, count)) return rc;
    return Lookup(h, [&](const MTAG_MAP &m) { return m.tag == tag && m.type == type; }, list, count);
}

extern "C" int MTAG_MapGetByRes(MTAG_HANDLE *h, uint32_t type, const char *res, MTAG_MAP **list, int *count) {
    if (int rc = LookupStart(h, list, count)) return rc;
    char slot[MTAG_RES_SIZE];
    // The name is checked after LookupStart, so an empty name still leaves null and 0 in the
    // outputs.
    if (!mtag::ResSlot(res, slot)) return MTAG_EARG;
    return Lookup(h, [&](const MTAG_MAP &m) { return m.type == type && ResOf(m) == slot; }, list, count);
}

extern "C" int MTAG_MapGetAll(MTAG_HANDLE *h, MTAG_MAP **list, int *count) {
    if (int rc = LookupStart(h, list, count)) return rc;
    // Every mark, copied in file order.
    return Lookup(h, [](const MTAG_MAP &) { return true; }, list, count);
}
