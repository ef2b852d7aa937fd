// Key lookups in key-equals-value files: file_env (any settings file, such
// as roduva.conf) and lang_env / lang_env_cal (the per-language message
// files in etc). Files come through the per-process file cache; results go
// into a ring of eight 256-byte buffers per family, so a result stays valid
// for the next seven calls of the same family.
#include <cstdio>
#include <cstring>

#include "foundation/host/key_lines.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

// The personal subsystem provides the current user's preference language.
extern "C" const char *TW_PreferenceLanguage(void) __attribute__((weak));

namespace {

constexpr int kRingSlots = 8;
constexpr size_t kValueSize = 256;

struct Ring {
    char slots[kRingSlots][kValueSize];
    int next;

    char *Take() {
        char *buf = slots[next];
        next = (next + 1) % kRingSlots;
        buf[0] = '\0';
        return buf;
    }
};

Ring g_file_ring;
Ring g_lang_ring;

// Copies the value of key in the file at path into out (empty when the
// file cannot be read or holds no such line).
void LookUp(const char *path, const char *key, char *out) {
    char *text = nullptr;
    int len = 0;
    if (MSHM_FileRead(path, &text, &len, 1) != 0 || !text || len <= 0) return;
    std::string_view value = tw::FindKeyValue(std::string_view(text, static_cast<size_t>(len)), key);
    if (!value.empty()) tw::CopyText(out, kValueSize, value);
}

const char *DefaultLanguage() { return GINI ? GINI->DEFAULT_LANGUAGE : ""; }

// The language whose message file is read: the argument as given (an empty
// one included), else the user's preference language, else the default.
// A code that could leave the etc directory falls back to the default.
const char *MessageLanguage(const char *language) {
    if (!language) {
        const char *pref = TW_PreferenceLanguage ? TW_PreferenceLanguage() : nullptr;
        language = (pref && *pref) ? pref : DefaultLanguage();
    }
    if (*language == '\0' || TW_LanguageCheck(language) == 0) return language;
    language = DefaultLanguage();
    return TW_LanguageCheck(language) == 0 ? language : nullptr;
}

}  // namespace

extern "C" char *lang_env_real(int mode, const char *language, const char *key) {
    char *out = g_lang_ring.Take();
    if (!key || !*key) return out;
    const char *lang = MessageLanguage(language);
    if (!lang) return out;
    char rel[128];
    snprintf(rel, sizeof rel, "%s%s", mode == 1 ? tw::layout::kCalMessagePrefix : tw::layout::kMessagePrefix, lang);
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, rel) < 0) return out;
    LookUp(path, key, out);
    return out;
}

extern "C" char *lang_env(const char *language, const char *key) { return lang_env_real(0, language, key); }

extern "C" char *lang_env_cal(const char *language, const char *key) { return lang_env_real(1, language, key); }

extern "C" char *file_env(const char *path, const char *key) {
    if (!path || !*path || !key || !*key) return nullptr;
    char *out = g_file_ring.Take();
    LookUp(path, key, out);
    return out;
}
