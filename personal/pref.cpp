// The preference record: defaults from the configuration, loading
// ".preference" (lines "Key: value") and writing it back in a fixed order.
// One key table names every key, its field, how it is read and written and
// when the writer emits it; the loader and the writer both walk it.
//
// Invariants of ".preference" (cited by the tests' checkers):
//   I1  Every line is "Key: value" ending in a line feed; no value holds a
//       CR or LF, so no value can start a line of its own.
//   I2  save_pref2 replaces the file whole (temporary file, fsync, rename):
//       a reader or a crash sees the old file or the new one, never a mix,
//       and a failed save (0) leaves the old file and no temporary file.
//   I3  Lines that begin with "_" belong to other modules: a save keeps
//       them, unchanged and in order, after its own keys.
#include <cerrno>
#include <cstddef>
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

static_assert(sizeof(PreferenceRecord) == 880, "preference record is 880 bytes");
static_assert(offsetof(PreferenceRecord, reply_name) == 4);
static_assert(offsetof(PreferenceRecord, reply_sign) == 196);
static_assert(offsetof(PreferenceRecord, language) == 216);
static_assert(offsetof(PreferenceRecord, charset_8bit) == 296);
static_assert(offsetof(PreferenceRecord, ml_height) == 380);

namespace {

enum class Kind {
    Int,         // a number
    Text,        // a fixed-width text field
    Language,    // text; written without its "#n" / "_n" suffixes
    EditorSize,  // "<width>x<height>" into editor_width and editor_height
    Pop3c,       // a number; a stored value above 2 loads as 0
};

// When the writer emits a key.
enum class Emit {
    Always,
    Positive,       // only when the field is above 0
    NonZero,        // only when the field is not 0
    NotConfigured,  // only when the field differs from the configured keep time
    Never,          // an older name, read but not written
};

struct PrefKey {
    const char *key;
    Kind kind;
    Emit emit;
    size_t offset;
    size_t width;  // text fields only
};

#define PK_INT(k, f) {k, Kind::Int, Emit::Always, offsetof(PreferenceRecord, f), 0}
#define PK_TEXT(k, f) {k, Kind::Text, Emit::Always, offsetof(PreferenceRecord, f), sizeof(PreferenceRecord::f)}

// Every key of ".preference", in the order the writer emits them; the
// loader walks the same table. "UFullName" and "UDISPLEN" are older names
// of "ReplyName" and "Displen".
constexpr PrefKey kKeys[] = {
    PK_INT("Displen", displen),
    PK_INT("QuotedReply", quoted_reply),
    PK_INT("IAResult", ia_result),
    PK_INT("UseSign", use_sign),
    PK_INT("UseVcard", use_vcard),
    {"POP3CLogon", Kind::Pop3c, Emit::Always, offsetof(PreferenceRecord, pop3c_logon), 0},
    PK_INT("PurgeLogout", purge_logout),
    PK_INT("RmJScript", rm_jscript),
    PK_INT("MobileForceText", mobile_force_text),
    PK_INT("MobilePageLine", mobile_page_line),
    PK_INT("SaveSent", save_sent),
    {"EditorSize", Kind::EditorSize, Emit::Positive, offsetof(PreferenceRecord, editor_width), 0},
    {"Language", Kind::Language, Emit::Always, offsetof(PreferenceRecord, language),
     sizeof(PreferenceRecord::language)},
    PK_TEXT("ReplyName", reply_name),
    PK_TEXT("ReplySign", reply_sign),
    PK_TEXT("ReplyTo", reply_to),
    PK_INT("LoginPage", login_page),
    PK_INT("DelBack", del_back),
    PK_INT("MailType", mail_type),
    {"CookieTimeout", Kind::Int, Emit::NotConfigured, offsetof(PreferenceRecord, cookie_timeout), 0},
    PK_INT("NewMailInterval", new_mail_interval),
    {"AVMode", Kind::Int, Emit::NonZero, offsetof(PreferenceRecord, av_mode), 0},
    PK_INT("InnerRFC822", inner_rfc822),
    PK_INT("MailOptions", mail_options),
    PK_INT("ReadingMode", reading_mode),
    PK_INT("HeaderType", header_type),
    PK_INT("SMWidth", sm_width),
    PK_INT("MLHeight", ml_height),
    {"UFullName", Kind::Text, Emit::Never, offsetof(PreferenceRecord, reply_name),
     sizeof(PreferenceRecord::reply_name)},
    {"UDISPLEN", Kind::Int, Emit::Never, offsetof(PreferenceRecord, displen), 0},
};

#undef PK_INT
#undef PK_TEXT

int32_t &IntAt(PreferenceRecord *rec, size_t off) {
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(rec) + off);
}
int32_t IntAt(const PreferenceRecord &rec, size_t off) {
    return *reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(&rec) + off);
}
// A text field up to its first zero byte or its full width.
std::string_view TextAt(const PreferenceRecord &rec, const PrefKey &k) {
    const char *field = reinterpret_cast<const char *>(&rec) + k.offset;
    return {field, strnlen(field, k.width)};
}

void ApplyLine(PreferenceRecord *rec, const char *line) {
    for (const PrefKey &k : kKeys) {
        size_t klen = strlen(k.key);
        if (strncmp(line, k.key, klen) != 0 || line[klen] != ':' || line[klen + 1] != ' ') continue;
        const char *value = line + klen + 2;
        switch (k.kind) {
        case Kind::Int:
            IntAt(rec, k.offset) = static_cast<int32_t>(strtol(value, nullptr, 10));
            break;
        case Kind::Text:
        case Kind::Language:
            tw::CopyText(reinterpret_cast<char *>(rec) + k.offset, k.width, value);
            break;
        case Kind::Pop3c: {
            long v = strtol(value, nullptr, 10);
            IntAt(rec, k.offset) = (v > 2) ? 0 : static_cast<int32_t>(v);
            break;
        }
        case Kind::EditorSize: {
            // Each number read is kept: a lone width ("640") sets the width
            // and leaves the height as it was; completion puts both back to
            // their defaults when either is not positive.
            int w = 0, h = 0;
            int n = sscanf(value, "%dx%d", &w, &h);
            if (n >= 1) rec->editor_width = w;
            if (n == 2) rec->editor_height = h;
            break;
        }
        }
        return;
    }
}

// A text value as one line of the file: CR, LF and tabs become spaces, so
// a value can neither add a line nor shift the tab-separated fields of the
// session snapshot built from it.
std::string LineSafe(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

bool Emitted(const PreferenceRecord &rec, const PrefKey &k) {
    switch (k.emit) {
    case Emit::Always: return true;
    case Emit::Positive: return IntAt(rec, k.offset) > 0;
    case Emit::NonZero: return IntAt(rec, k.offset) != 0;
    case Emit::NotConfigured: return !GINI || IntAt(rec, k.offset) != GINI->COOKIE_KEEPTIME;
    case Emit::Never: return false;
    }
    return false;
}

// The value of one key as the writer puts it after "Key: ".
std::string ValueText(const PreferenceRecord &rec, const PrefKey &k) {
    switch (k.kind) {
    case Kind::Int:
    case Kind::Pop3c: return std::to_string(IntAt(rec, k.offset));
    case Kind::Text: return LineSafe(TextAt(rec, k));
    case Kind::Language: {
        char language[sizeof rec.language];
        tw::CopyText(language, sizeof language, TextAt(rec, k));
        language[strcspn(language, "#_")] = '\0';
        return LineSafe(language);
    }
    case Kind::EditorSize:
        return std::to_string(rec.editor_width) + "x" + std::to_string(rec.editor_height);
    }
    return {};
}

// The keys of the record, one "Key: value" line each.
std::string FormatKeys(const PreferenceRecord &rec) {
    std::string out;
    for (const PrefKey &k : kKeys) {
        if (!Emitted(rec, k)) continue;
        out += k.key;
        out += ": ";
        out += ValueText(rec, k);
        out += '\n';
    }
    return out;
}

// The configured default line: how many of its fifteen numbers were read.
int ParseDefaultLine(const char *text, int (&v)[15]) {
    int n = sscanf(text, "%d,%d,%d,%d,%d,%d,%d,%dx%d,%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14]);
    return n < 0 ? 0 : n;
}

void DefaultLineText(char (&line)[65]) {
    line[0] = '\0';
    if (GINI) tw::CopyText(line, sizeof line, GINI->PREFERENCE_DEFAULT);
}

// The configured default line, in its order; a line that stops early
// assigns the numbers it has and reports the format error (false).
bool ApplyDefaultLine(PreferenceRecord *rec, const char *text) {
    int v[15] = {};
    int n = ParseDefaultLine(text, v);
    int32_t *fields[15] = {&rec->displen,      &rec->save_sent,     &rec->ia_result,    &rec->quoted_reply,
                           &rec->use_sign,     &rec->use_vcard,     &rec->rm_jscript,   &rec->editor_width,
                           &rec->editor_height, &rec->pop3c_logon,  &rec->purge_logout, &rec->del_back,
                           &rec->new_mail_interval, &rec->login_page, &rec->mail_type};
    for (int i = 0; i < n; ++i) *fields[i] = v[i];
    if (n != 15) {
        LOG_FileLine(TW_ErrorLog(), "PREFERENCE_DEFAULT format error(%d/%s)", n, text);
        return false;
    }
    return true;
}

void SetDefaults(PreferenceRecord *rec, int mail_options) {
    memset(rec, 0, sizeof *rec);
    rec->reading_mode = 2;
    rec->header_type = 0;
    rec->sm_width = 142;
    rec->ml_height = 220;
    const IniRecord *ini = GINI;
    if (ini) {
        tw::CopyText(rec->language, sizeof rec->language, ini->DEFAULT_LANGUAGE);
        tw::CopyText(rec->charset_enc, sizeof rec->charset_enc, ini->DEFAULT_CHARSET_ENC);
        tw::CopyText(rec->charset_web, sizeof rec->charset_web, ini->DEFAULT_CHARSET_WEB);
        rec->charset_8bit = ini->DEFAULT_CHARSET_IS8BIT;
    }
    tw::CopyText(rec->reply_sign, sizeof rec->reply_sign, ">");
    char line[65];
    DefaultLineText(line);
    if (!ApplyDefaultLine(rec, line)) {
        rec->pop3c_logon = 0;
        rec->save_sent = 1;
        rec->editor_width = 550;
        rec->editor_height = 300;
        rec->displen = 15;
    }
    rec->cookie_timeout = ini ? ini->COOKIE_KEEPTIME : 0;
    rec->inner_rfc822 = 1;
    rec->mail_options = mail_options;
}

void Complete(PreferenceRecord *rec) {
    if (!rec->reply_name[0]) tw::CopyText(rec->reply_name, sizeof rec->reply_name, session.user_id);
    if (!rec->reply_to[0]) tw::CopyText(rec->reply_to, sizeof rec->reply_to, session.login_addr);
    if (rec->displen < 1) rec->displen = 15;
    if (rec->editor_width <= 0 || rec->editor_height <= 0) {
        char line[65];
        DefaultLineText(line);
        int v[15] = {};
        bool configured = ParseDefaultLine(line, v) == 15;
        rec->editor_width = configured ? v[7] : 550;
        rec->editor_height = configured ? v[8] : 300;
    }
    int scheme = 0, options = 0, default_options = 0;
    lang_scheme(rec->language, &scheme);
    lang_options(rec->language, &options);
    // No code left (none stored, or only "#n" / "_n"): the configured
    // language, whose own suffixes fill in only what the stored ones left 0.
    if (!rec->language[0] && GINI) {
        tw::CopyText(rec->language, sizeof rec->language, GINI->DEFAULT_LANGUAGE);
        int configured_scheme = 0, configured_options = 0;
        lang_scheme(rec->language, &configured_scheme);
        lang_options(rec->language, &configured_options);
        if (scheme == 0) scheme = configured_scheme;
        if (options == 0) options = configured_options;
    }
    rec->scheme = scheme;
    rec->lang_options = options;
    langconf_get(rec->language, rec->charset_enc, rec->charset_web, &rec->charset_8bit, &rec->lang_extra,
                 &default_options);
    if (rec->lang_options == 0) rec->lang_options = default_options;
}

// ".preference" of uid into out; false when the user cannot name a home.
bool PrefPath(const char *uid, char *out, size_t size) {
    return uid && *uid && tw::UserFilePath(uid, tw::layout::kPreference, out, size);
}

}  // namespace

extern "C" {

const char *TW_PreferenceLanguage(void) { return Preference.language; }

void pref_setdefault(void) { SetDefaults(&Preference, 2); }

void pref_setdefault2(PreferenceRecord *rec) {
    if (rec) SetDefaults(rec, 0);
}

int load_pref2(const char *uid, PreferenceRecord *rec) {
    char path[TW_PATH_MAX + 16];
    if (!rec || !PrefPath(uid, path, sizeof path)) return 0;
    FILE *fp = fopen(path, "re");
    if (!fp) return 0;
    char line[1024];
    while (fgets(line, sizeof line, fp)) {
        size_t n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        ApplyLine(rec, line);
        // The rest of an over-long line is not a line of its own.
        if (!whole && !feof(fp)) {
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
    }
    fclose(fp);
    return 0;
}

int load_pref(const char *uid) {
    pref_setdefault();
    int rc = load_pref2(uid, &Preference);
    Complete(&Preference);
    return rc;
}

int load_pref_struct(const char *uid, PreferenceRecord *rec) {
    if (!rec) return 0;
    pref_setdefault2(rec);
    int rc = load_pref2(uid, rec);
    Complete(rec);
    return rc;
}

int save_pref(const char *uid) { return save_pref2(uid, &Preference); }

int save_pref2(const char *uid, const PreferenceRecord *rec) {
    char path[TW_PATH_MAX + 16];
    if (!rec || !PrefPath(uid, path, sizeof path)) return 0;

    char *old = nullptr;
    int old_len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kPreferenceCap, &old, &old_len) != 0) old = nullptr;
    std::unique_ptr<char, tw::FreeDeleter> old_owner(old);

    tw::AtomicFile out(path, 0600);
    if (!out.ok()) {
        LOG_FileLine(TW_ErrorLog(), "save_pref(): file %s open failed. %s", out.temp_path(), strerror(errno));
        return 0;
    }

    std::string w = FormatKeys(*rec);

    // Lines of other modules (property sets and the like) stay as they are.
    if (old) {
        std::string_view rest(old, static_cast<size_t>(old_len));
        while (!rest.empty()) {
            std::string_view line = tw::NextLine(rest);
            if (!line.empty() && line[0] == '_') {
                w.append(line);
                w.push_back('\n');
            }
        }
    }
    if (!out.write(w.data(), w.size())) {
        LOG_FileLine(TW_ErrorLog(), "save_pref(): file %s open failed. %s", out.temp_path(), strerror(errno));
        return 0;
    }
    if (out.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "save_pref(): rename %s to %s failed. %s", out.temp_path(), path, strerror(errno));
        return 0;
    }
    return 1;
}

}  // extern "C"
