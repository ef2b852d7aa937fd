// Message IDs: the record index in base-64 digits (least significant first),
// "_", and the record's name; validity of IDs and record names.
//
// A name is also the message file's name, so besides being 1-16 printable
// characters it must be a plain file name: no "/", not "." or "..".
#include <climits>
#include <cstdio>
#include <cstring>

#include "mailstore/midx_format.h"

namespace {

constexpr char kDigits[] = "@$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kMaxIdLen = 16;

int DigitValue(char c) {
    if (c == '@') return 0;
    if (c == '$') return 1;
    if (c >= '0' && c <= '9') return 2 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 12 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 38 + (c - 'a');
    return -1;
}

// 1-16 printable characters (codes 32-126).
bool PrintableText(const char *s, size_t len) {
    if (len < 1 || len > kMaxIdLen) return false;
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(s[i]) < 32 || static_cast<unsigned char>(s[i]) > 126) return false;
    return true;
}

bool PlainName(const char *s, size_t len) {
    if (!PrintableText(s, len)) return false;
    if (memchr(s, '/', len)) return false;
    if ((len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.')) return false;
    return true;
}

// Decodes digits[0..len) (least significant first) into an index; false when
// a character is outside the alphabet or the value does not fit an int.
bool DecodeDigits(const char *digits, size_t len, int *out) {
    int64_t value = 0;
    for (size_t i = len; i-- > 0;) {
        int d = DigitValue(digits[i]);
        if (d < 0) return false;
        value = value * 64 + d;
        if (value > INT_MAX) return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Splits a valid-looking ID into index (or -1) and the name part.
void Split(const char *id, size_t len, int *index, const char **name, size_t *name_len) {
    const char *us = static_cast<const char *>(memchr(id, '_', len));
    int value;
    if (us && DecodeDigits(id, static_cast<size_t>(us - id), &value)) {
        *index = value;
        *name = us + 1;
        *name_len = len - static_cast<size_t>(us - id) - 1;
    } else {
        *index = -1;
        *name = id;
        *name_len = len;
    }
}

char g_id_buf[128];

}  // namespace

namespace midx {

// One pass over the field: put, update and rebuild check every record, and
// a rebuild checks 100,000 of them.
int RecNameLen(const char (&name)[20]) {
    size_t len = 0;
    for (; len < sizeof name && name[len]; ++len) {
        const unsigned char c = static_cast<unsigned char>(name[len]);
        if (c < 32 || c > 126 || c == '/') return -1;
    }
    if (len == sizeof name || len < 1 || len > kMaxIdLen) return -1;
    if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) return -1;
    return static_cast<int>(len);
}

}  // namespace midx

extern "C" int MIDX_IsNameValid(const char *name) {
    if (!name) return 0;
    return PlainName(name, strnlen(name, kMaxIdLen + 1)) ? 1 : 0;
}

extern "C" const char *MIDX_MsgIDGen(int index, const char *name) {
    if (index < 0 || !MIDX_IsNameValid(name)) return nullptr;
    char digits[8];
    size_t n = 0;
    unsigned v = static_cast<unsigned>(index);
    do {
        digits[n++] = kDigits[v & 63];
        v >>= 6;
    } while (v != 0);
    digits[n] = '\0';
    snprintf(g_id_buf, sizeof g_id_buf, "%s_%s", digits, name);
    return g_id_buf;
}

extern "C" int MIDX_MsgIDParse(const char *msgid, int *index, char *name) {
    if (!MIDX_IsMsgIDValid(msgid)) return MIDX_EARG;
    size_t len = strlen(msgid);
    int idx;
    const char *nm;
    size_t nlen;
    Split(msgid, len, &idx, &nm, &nlen);
    if (index) *index = idx;
    if (name) {
        memcpy(name, nm, nlen);
        name[nlen] = '\0';
    }
    return 0;
}

extern "C" int MIDX_IsMsgIDValid(const char *msgid) {
    if (!msgid) return 0;
    size_t len = strnlen(msgid, kMaxIdLen + 1);
    if (!PrintableText(msgid, len)) return 0;
    int idx;
    const char *nm;
    size_t nlen;
    Split(msgid, len, &idx, &nm, &nlen);
    return PlainName(nm, nlen) ? 1 : 0;
}
