// Service levels: a user's level (the level byte of the password record)
// and the privilege mask and size limits of each level from the
// configuration's level table, with the page that ends a request lacking a
// privilege.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

// The level's record, or null for a level outside 0..5 (a negative level
// is as invalid as one above 5) or before the configuration is attached.
const LevelRecord *LevelOf(int level) {
    if (level < 0 || level > USER_LEVEL_MAX || !GINI) return nullptr;
    return &GINI->levels[level];
}

// One size limit of the level; 0 for an invalid level.
int LimitOf(int level, int32_t LevelRecord::*field) {
    const LevelRecord *l = LevelOf(level);
    return l ? l->*field : 0;
}

}  // namespace

extern "C" {

int ReadUserLevel(const char *uid) {
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    if (ReadPass(uid, &rec) != 0) return 1;
    return rec.level;
}

int level_priv_check(int level, int mask) {
    const LevelRecord *l = LevelOf(level);
    return (l && (l->priv & mask) != 0) ? 1 : 0;
}

int level_user_check(int level, int mask) {
    if (level_priv_check(level, mask)) return 1;
    level_error();
}

void level_error(void) {
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    char path[TW_PATH_MAX];
    char *page = nullptr;
    int len = 0;
    int n = snprintf(path, sizeof path, "%s/%s", session.form_dir, tw::layout::kLevelErrorPage);
    if (n > 0 && static_cast<size_t>(n) < sizeof path && MSHM_FileRead(path, &page, &len, 0) == 0 && len > 0) {
        fwrite(page, 1, static_cast<size_t>(len), stdout);
        fflush(stdout);
        exit(0);
    }
    fputs("You don't have enough permission\n", stdout);
    fflush(stdout);
    exit(1);
}

int level_priv_quota(int level) { return LimitOf(level, &LevelRecord::quota); }
int level_priv_mailsize(int level) { return LimitOf(level, &LevelRecord::mailsize); }
int level_priv_out_mailsize(int level) { return LimitOf(level, &LevelRecord::out_mailsize); }
int level_priv_attachsize(int level) { return LimitOf(level, &LevelRecord::attachsize); }

}  // extern "C"
