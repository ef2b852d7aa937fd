// MFILE_ConfParse / MFILE_ConfParse2: fill a key table from a file of
// key-equals-value lines (the same line rules as file_env; the first
// matching line of a key wins). Text values are cut to their field, integer
// values are read as decimal numbers clamped to 32 bits; a key missing from
// the file, or an integer value without digits, leaves its field alone.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/host/file_read.h"
#include "foundation/host/key_lines.h"
#include "foundation/host/text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

// Leading sign and decimal digits, clamped to 32 bits; false without digits.
bool StoreInt(int32_t *dest, std::string_view value) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    int64_t v = 0;
    size_t first = i;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        v = v * 10 + (value[i] - '0');
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (i == first) return false;
    if (negative) v = -v;
    *dest = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
    return true;
}

bool TableValid(const MFILE_CONF_ENTRY *table) {
    for (const MFILE_CONF_ENTRY *row = table; row->key; ++row) {
        if (!row->dest || !*row->key) return false;
        if (row->kind == MFILE_CONF_TEXT && row->size < 1) return false;
        if (row->kind != MFILE_CONF_TEXT && row->kind != MFILE_CONF_INT) return false;
    }
    return true;
}

}  // namespace

extern "C" int MFILE_ConfParse2(MFILE_CONF_ENTRY *table, const char *path, int /*flags*/) {
    if (!table || !path || !TableValid(table)) return -1;
    char *raw = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kConfigCap, &raw, &len) != 0 || len < 0) return -1;
    std::unique_ptr<char, tw::FreeDeleter> owner(raw);
    std::string_view text(raw, static_cast<size_t>(len));

    for (MFILE_CONF_ENTRY *row = table; row->key; ++row) {
        std::string_view value = tw::FindKeyValue(text, row->key);
        if (value.empty()) continue;
        if (row->kind == MFILE_CONF_TEXT)
            tw::CopyText(static_cast<char *>(row->dest), static_cast<size_t>(row->size), value);
        else
            StoreInt(static_cast<int32_t *>(row->dest), value);
    }
    return 0;
}

extern "C" int MFILE_ConfParse(MFILE_CONF_ENTRY *table, const char *path) {
    return MFILE_ConfParse2(table, path, 0);
}
