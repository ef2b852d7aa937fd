// Loading the search-module configuration ("key = value" lines, keys may
// repeat) and deciding which mailboxes the full-text search module indexes.
// Line ends may be LF or CR LF: every trailing CR, LF and blank is stripped.
#include "mailstore/search_conf.h"

#include <cstdlib>
#include <cstring>

#include "foundation/host/file_read.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kLineBuf = 1034;  // a longer line is read in pieces
constexpr size_t kGrow = 32;

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Append(msrch::List &list, std::string_view key, std::string_view value) {
    if (list.used == list.capacity) {
        size_t cap = list.capacity + kGrow;
        auto *bigger = static_cast<msrch::Entry *>(realloc(list.entries, cap * sizeof(msrch::Entry)));
        if (!bigger) return false;
        list.entries = bigger;
        list.capacity = cap;
    }
    msrch::Entry &e = list.entries[list.used++];
    memset(&e, 0, sizeof e);
    tw::CopyText(e.key, key.substr(0, sizeof e.key - 1));
    tw::CopyText(e.value, value.substr(0, sizeof e.value - 1));
    return true;
}

void ParseLine(msrch::List &list, std::string_view line) {
    if (line.empty() || line[0] == '\n' || line[0] == '\r') return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || Blank(line.back()))) line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && Blank(key.back())) key.remove_suffix(1);
    while (!value.empty() && Blank(value.front())) value.remove_prefix(1);
    if (key.empty()) return;
    Append(list, key, value);  // an entry that cannot be stored is dropped
}

// The process-wide list of etc/search_module.conf, read once per root: a
// process that moves to another root (TW_RootReload) reads that root's file.
msrch::List g_list;
char g_loaded_from[TW_PATH_MAX];

bool Loaded() {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kSearchModuleConf) < 0) return false;
    if (g_loaded_from[0] && strcmp(g_loaded_from, path) == 0) return true;
    g_loaded_from[0] = '\0';
    if (msrch::Load(g_list, path) != 0) return false;
    memcpy(g_loaded_from, path, sizeof path);
    return true;
}

bool MailIndexingOn() {
    size_t cur = 0;
    const msrch::Entry *e = msrch::Find(g_list, "Enable", &cur);
    if (!e || atoi(e->value) == 0) return false;
    for (cur = 0; (e = msrch::Find(g_list, "Type", &cur));)
        if (MSTR_fnmatch(e->value, "mail", 1) == 0) return true;
    return false;
}

}  // namespace

namespace msrch {

void Reset(List &list) {
    free(list.entries);
    list = List{};
}

int Load(List &list, const char *path) {
    if (!path || !*path) return -2;
    Reset(list);
    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kConfigCap, &buf, &len) != 0) return -1;
    std::string_view rest(buf, static_cast<size_t>(len));
    while (!rest.empty()) {
        // One read of the line buffer: up to and with the line feed, at most
        // kLineBuf - 1 bytes.
        size_t nl = rest.find('\n');
        size_t n = nl == std::string_view::npos ? rest.size() : nl + 1;
        if (n > kLineBuf - 1) n = kLineBuf - 1;
        ParseLine(list, rest.substr(0, n));
        rest.remove_prefix(n);
    }
    free(buf);
    return 0;
}

const Entry *Find(const List &list, const char *key, size_t *cursor) {
    if (!key) return nullptr;
    for (size_t i = cursor ? *cursor : 0; i < list.used; ++i) {
        const Entry &e = list.entries[i];
        if ((e.flags & kRemoved) || strcmp(e.key, key) != 0) continue;
        if (cursor) *cursor = i + 1;
        return &e;
    }
    return nullptr;
}

int MboxSelected(const char *mbox) {
    if (!Loaded() || !mbox || !*mbox || !MailIndexingOn()) return 0;
    int answer = 1;
    const Entry *e;
    size_t cur = 0;
    while ((e = Find(g_list, "MBox", &cur))) {
        if (MSTR_fnmatch(e->value, mbox, 0) == 0) return 1;
        answer = 0;
    }
    cur = 0;
    while ((e = Find(g_list, "EMBox", &cur))) {
        if (MSTR_fnmatch(e->value, mbox, 0) == 0) return 0;
        answer = 1;
    }
    return answer;
}

int MoveNeedsQueue(const char *src, const char *dest) {
    if (!src || !*src || !dest || !*dest) return 0;
    return !MboxSelected(src) && MboxSelected(dest) ? 1 : 0;
}

}  // namespace msrch
