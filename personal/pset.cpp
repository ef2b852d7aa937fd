// Property sets: named groups of one-letter-keyed values kept per user on a
// line "_PS_<name>: " + key,value,tab... of ".preference".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/host/atomic_file.h"
#include "foundation/host/text.h"
#include "foundation/host/file_read.h"
#include "foundation/host/text_lines.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

// "_PS_" + name + ": "
std::string LineHead(const PSET *set) { return std::string("_PS_") + set->name + ": "; }

// The set's file line, empty when no item has a value. Tabs, CR and LF
// inside a value become spaces.
std::string SetLine(const PSET *set) {
    // Each item with a value becomes its key letter, the value and a tab, so keys 'a'="x" and
    // 'b'="yz" give "_PS_<name>: ax\tbyz\t" plus a line feed; the last tab is kept.
    std::string line;
    for (int i = 0; i < set->count; ++i) {
        const PSET_ITEM &it = set->items[i];
        if (!it.value || !*it.value) continue;
        line.push_back(it.key);
        for (const char *p = it.value; *p; ++p) line.push_back((*p == '\t' || *p == '\r' || *p == '\n') ? ' ' : *p);
        line.push_back('\t');
    }
    if (line.empty()) return line;
    return LineHead(set) + line + "\n";
}

// Adds an item holding its own NUL-terminated copy of value; on any allocation failure the set is
// left as it was and false is returned.
bool Append(PSET *set, char key, std::string_view value) {
    char *copy = static_cast<char *>(malloc(value.size() + 1));
    if (!copy) return false;
    memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    auto *items = static_cast<PSET_ITEM *>(realloc(set->items, sizeof(PSET_ITEM) * (set->count + 1)));
    if (!items) {
        free(copy);
        return false;
    }
    set->items = items;
    set->items[set->count++] = PSET_ITEM{key, copy};
    return true;
}

}  // namespace

extern "C" {

// Frees every value and the item array; name and path stay, so a later save would remove the set's
// line.
void PSET_Close(PSET *set) {
    if (!set) return;
    for (int i = 0; i < set->count; ++i) free(set->items[i].value);
    free(set->items);
    set->items = nullptr;
    set->count = 0;
}

// Clears set before parsing, so it must not hold items that are still owned. Bad arguments give
// -1; an unreadable file gives 0 with an empty set whose name and path are set, so a later save
// can create the line.
int PSET_FileParse(PSET *set, const char *path, const char *name) {
    if (!set) return -1;
    memset(set, 0, sizeof *set);
    if (!path || !*path || !name || !*name) return -1;
    tw::CopyText(set->name, sizeof set->name, name);
    tw::CopyText(set->path, sizeof set->path, path);

    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kPreferenceCap, &buf, &len) != 0 || !buf) return 0;
    std::unique_ptr<char, tw::FreeDeleter> owner(buf);
    // The head ends in ": ", so set "a" never matches a "_PS_ab: " line.
    std::string head = LineHead(set);
    std::string_view rest(buf, static_cast<size_t>(len));
    while (!rest.empty()) {
        std::string_view line = tw::NextLine(rest);
        if (!line.starts_with(head)) continue;
        line.remove_prefix(head.size());
        // The line's text ends at a NUL, as a preference line read as a C
        // string does; so a NUL right after a key leaves a key without a
        // value, which ends the line below.
        line = line.substr(0, line.find('\0'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty()) {
            size_t tab = line.find('\t');
            std::string_view piece = line.substr(0, tab);
            // An empty piece, as between two adjacent tabs, also stops the line here.
            if (piece.size() < 2) break;  // a key without a value ends the line
            // An allocation failure keeps the items read so far.
            if (!Append(set, piece[0], piece.substr(1))) break;
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        // Only the first line carrying this set's head is read; later ones are ignored.
        break;
    }
    return 0;
}

int PSET_Init(PSET *set, const char *name) {
    if (!set) return -1;
    memset(set, 0, sizeof *set);
    if (!name || !*name) return -1;
    char path[TW_PATH_MAX + 16];
    // The file is the ".preference" of the session's user address.
    if (!tw::UserFilePath(session.user_addr, tw::layout::kPreference, path, sizeof path)) return -1;
    return PSET_FileParse(set, path, name);
}

// The pointer stays owned by the set and lasts only until that item is changed, cleared or the set
// is closed.
const char *PSET_GetValue(const PSET *set, char key) {
    if (!set) return nullptr;
    for (int i = 0; i < set->count; ++i)
        if (set->items[i].key == key) return set->items[i].value;
    return nullptr;
}

// Changes memory only; the first item with key is the one replaced or removed.
int PSET_SetValue(PSET *set, char key, const char *value) {
    if (!set) return -1;
    for (int i = 0; i < set->count; ++i) {
        PSET_ITEM &it = set->items[i];
        if (it.key != key) continue;
        if (!value || !*value) {
            // Cleared: the item goes, so that no empty value is kept.
            free(it.value);
            memmove(&set->items[i], &set->items[i + 1], sizeof(PSET_ITEM) * (set->count - i - 1));
            --set->count;
            return 0;
        }
        // The new copy is made before the old value is freed, so a failed copy keeps the old
        // value.
        char *copy = strdup(value);
        if (!copy) return -1;
        free(it.value);
        it.value = copy;
        return 0;
    }
    // Clearing a key that is absent is a no-op that succeeds.
    if (!value || !*value) return 0;
    return Append(set, key, value) ? 0 : -1;
}

// Rereads the file so that lines written by others since parsing are kept.
int PSET_Save(const PSET *set) {
    if (!set || !set->path[0] || !set->name[0]) return -1;
    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(set->path, tw::layout::kPreferenceCap, &buf, &len) != 0) buf = nullptr;
    std::unique_ptr<char, tw::FreeDeleter> owner(buf);

    std::string head = LineHead(set);
    std::string mine = SetLine(set);
    std::string text;
    bool replaced = false;
    std::string_view rest(buf ? buf : "", buf ? static_cast<size_t>(len) : 0);
    while (!rest.empty()) {
        std::string_view line = tw::NextLine(rest);
        // Only the first matching line is replaced; an empty SetLine result drops it, and any
        // later duplicates are copied through.
        if (!replaced && line.starts_with(head)) {
            text += mine;
            replaced = true;
            continue;
        }
        text.append(line);
        text.push_back('\n');
    }
    // A set with no line yet goes at the end; when the file could not be read, the new file holds
    // only this line.
    if (!replaced) text += mine;

    tw::AtomicFile out(set->path, 0600);
    if (!out.ok() || !out.write(text.data(), text.size())) {
        LOG_FileLine(TW_ErrorLog(), "PSET_Save(): file %s open failed(%s)", out.temp_path(), strerror(errno));
        return -1;
    }
    if (out.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "save_pref(): rename %s to %s failed. %s", out.temp_path(), set->path,
                     strerror(errno));
        return -1;
    }
    return 0;
}

// The value is changed in memory even when the save then fails.
int PSET_SaveValue(PSET *set, char key, const char *value) {
    if (PSET_SetValue(set, key, value) != 0) return -1;
    return PSET_Save(set) == 0 ? 0 : -1;
}

}  // extern "C"
