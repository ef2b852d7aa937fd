// Captcha plug-in loader: whether a service (such as the login) asks for a
// captcha, the service's settings from "captcha.conf", loading the plug-in
// "vuriveduva_<type>.so" of the configured question type (after the same
// file check as authentication modules), binding its sixteen entry points,
// and one thin call per entry point that checks the context first.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "foundation/host/library_check.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CAPT_CONTEXT) == 352, "captcha context: 352 bytes on 32-bit builds");
static_assert(offsetof(CAPT_CONTEXT, handle) == 156 && offsetof(CAPT_CONTEXT, entry) == 160);
#endif
static_assert(offsetof(CAPT_CONTEXT, mark) == 152, "the open mark keeps its offset");
static_assert(sizeof(CAPT_CONFIG) == 1052, "captcha configuration: 1,052 bytes");
static_assert(offsetof(CAPT_CONFIG, question_level) == 16 && offsetof(CAPT_CONFIG, pool_enabled) == 20 &&
              offsetof(CAPT_CONFIG, question_timeout) == 24 && offsetof(CAPT_CONFIG, ans_dir) == 28 &&
              offsetof(CAPT_CONFIG, pool_dir) == 540);

namespace {

// Status codes of the enabled checks: 0 means the captcha is asked, 4 means it is not, and 5 (from
// capt_enabled only) means each user's preference decides, which capt_state resolves.
constexpr int kEnabled = 0, kDisabled = 4, kPerUser = 5;
// Negative results shared by every public call: -2 for a refused argument or null context, -3 for
// a context that capt_open did not finish.
constexpr int kBadArg = -2, kNotOpen = -3;
constexpr size_t kMaxType = 15;

// The entry points, in the order they are bound.
enum Entry {
    // The order here must match kEntryNames, because each value is both the name's index and the
    // slot in ctx->entry that capt_open fills.
    kInit, kRelease, kNewQuiz, kFreeQuiz, kVerifyAns, kLoadQuiz, kCheckTimeOut, kGenerateQuiz,
    kRemoveQuizByPtr, kRemoveQuiz, kGetModuleType, kGetQuizNum, kGetQuizAns, kGetQuizHTML,
    kGetQuizTemplate, kGetQuizByOpt
};
// Symbol names passed to dlsym, one per Entry value, in the same order.
constexpr const char *kEntryNames[CAPT_ENTRY_COUNT] = {
    "CM_Init",          "CM_Release",         "CMQ_NewQuiz",       "CMQ_FreeQuiz",
    "CM_VerifyAns",     "CMQ_LoadQuiz",       "CMQ_CkhTimeOut",    "CM_GenerateQuiz",
    "CMQ_RemoveQuizByPtr", "CM_RemoveQuiz",   "CM_GetModuleType",  "CMQ_GetQuizNum",
    "CMQ_GetQuizAns",   "CMQ_GetQuizHTML",    "CMQ_GetQuizTemplate", "CMQ_GetQuizByOpt"};

// An empty text is refused; the cast to unsigned char keeps isalnum defined for bytes above 127.
bool AllOf(std::string_view s, bool underscore) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && !(underscore && c == '_')) return false;
    return true;
}
// Service names become parts of keys such as "SPS_login_CAPTCHA_ENABLED", so only letters, digits
// and "_" pass, and a null service is refused.
bool ServiceOk(const char *service) { return service && AllOf(service, true); }
// Codes are stricter than services: letters and digits only, no "_", and never null.
bool CodeOk(const char *code) { return code && AllOf(code, false); }
// A question type names the plug-in file: letters, digits, "_", at most 15.
bool TypeOk(const char *type) { return AllOf(type, true) && strlen(type) <= kMaxType; }

// The mark is written only after the plug-in's init succeeds, and capt_close and every failed open
// zero it.
bool IsOpen(const CAPT_CONTEXT *ctx) { return ctx->mark == CAPT_OPEN_MARK; }

// The entry point, or null when the context is not open or lacks it.
template <typename F>
F EntryOf(const CAPT_CONTEXT *ctx, Entry e) {
    // A context that is not open yields null, which the callers turn into -3; an open context
    // always has all sixteen slots bound, since capt_open refuses any missing symbol.
    if (!IsOpen(ctx)) return nullptr;
    return reinterpret_cast<F>(ctx->entry[e]);
}

// Per-domain settings file when the installation has several domains and
// the domain has one, else the system's.
std::string SettingsFile(const char *domain, const char *domain_name, const char *system_rel) {
    char path[TW_PATH_MAX + 32];
    // The per-domain file is chosen only when it exists on disk; otherwise the system file is
    // used, whether or not it exists.
    if (isMultiDomain() && domain && *domain && tw::DomainFilePath(domain, domain_name, path, sizeof path) &&
        access(path, F_OK) == 0)
        return path;
    // A path that does not fit gives an empty string, which capt_config_get treats as having no
    // settings file.
    if (TW_Path(path, sizeof path, system_rel) < 0) return {};
    return path;
}

}  // namespace

extern "C" {

// The domain's configuration is read first, and the site's only when that gives no value or an
// empty one. For example, a value of "2" gives 5, "1" gives 0, and anything else, including no key
// at all, gives 4.
int capt_enabled(const char *domain, const char *service) {
    if (!ServiceOk(service)) return kBadArg;
    std::string key = std::string("SPS_") + service + "_CAPTCHA_ENABLED";
    const char *value = nullptr;
    char path[TW_PATH_MAX + 32];
    if (isMultiDomain() && domain && *domain && tw::DomainFilePath(domain, tw::layout::kDomainConf, path, sizeof path))
        value = file_env(path, key.c_str());
    // Only a positive result from TW_Path lets the site file be read here.
    if ((!value || !*value) && TW_Path(path, sizeof path, tw::layout::kSiteConf) > 0)
        value = file_env(path, key.c_str());
    if (value && strcmp(value, "1") == 0) return kEnabled;
    if (value && strcmp(value, "2") == 0) return kPerUser;
    return kDisabled;
}

// With no user the captcha is asked. Otherwise the user's preference set "SPS_<service>_Captcha"
// is read: a field 'a' beginning with '1' turns it off for that user. A parse failure gives -3.
int capt_user_enabled(const char *user, const char *service) {
    if (!ServiceOk(service)) return kBadArg;
    if (!user || !*user) return kEnabled;
    char path[TW_PATH_MAX + 32];
    if (!tw::UserFilePath(user, tw::layout::kPreference, path, sizeof path)) return kBadArg;
    std::string set_name = std::string("SPS_") + service + "_Captcha";
    PSET set;
    // The set is zeroed before parsing so that PSET_Close sees defined fields.
    memset(&set, 0, sizeof set);
    if (PSET_FileParse(&set, path, set_name.c_str()) != 0) return -3;
    const char *a = PSET_GetValue(&set, 'a');
    int rc = a && a[0] == '1' ? kDisabled : kEnabled;
    // The value in a is read before the set is closed and is not used afterwards.
    PSET_Close(&set);
    return rc;
}

// Worked case: if the site value is "2" and the user's field 'a' is "1", capt_enabled gives 5, so
// the user's setting is consulted and the result is 4.
int capt_state(const char *domain, const char *user, const char *service) {
    int rc = capt_enabled(domain, service);
    return rc == kPerUser ? capt_user_enabled(user, service) : rc;
}

int capt_config_get(const char *domain, const char *service, CAPT_CONFIG *cfg) {
    if (!ServiceOk(service) || !cfg) return kBadArg;
    // Zeroing first keeps every text field terminated. The defaults below stand wherever the file
    // lacks a key, and they also stand when there is no file, which still returns 0.
    memset(cfg, 0, sizeof *cfg);
    tw::CopyText(cfg->question_type, "tbi");
    cfg->question_level = 3;
    cfg->pool_enabled = 0;
    cfg->question_timeout = 1200;
    TW_Path(cfg->ans_dir, sizeof cfg->ans_dir, tw::layout::kTmpDir);
    TW_Path(cfg->pool_dir, sizeof cfg->pool_dir, tw::layout::kCaptchaPoolDir);

    std::string file = SettingsFile(domain, tw::layout::kCaptchaConf,
                                    (std::string("etc/") + tw::layout::kCaptchaConf).c_str());
    if (file.empty() || access(file.c_str(), F_OK) != 0) return 0;
    // The keys live as strings until MFILE_ConfParse returns, because the table holds only their
    // c_str pointers.
    std::string keys[6];
    const char *suffixes[6] = {"_QuestionType", "_QuestionLevel", "_QuestionPoolEnabled",
                               "_QuestionTimeout", "_AnsDestinationDir", "_PoolDir"};
    for (int i = 0; i < 6; ++i) keys[i] = std::string(service) + suffixes[i];
    // The service name prefixes each key, so "login" looks up "login_QuestionType" and the others.
    // Text entries are bounded by their field's size, integer entries take 4 bytes, and the
    // all-null entry ends the table.
    MFILE_CONF_ENTRY table[] = {
        {keys[0].c_str(), cfg->question_type, MFILE_CONF_TEXT, 1, sizeof cfg->question_type},
        {keys[1].c_str(), &cfg->question_level, MFILE_CONF_INT, 1, 4},
        {keys[2].c_str(), &cfg->pool_enabled, MFILE_CONF_INT, 1, 4},
        {keys[3].c_str(), &cfg->question_timeout, MFILE_CONF_INT, 1, 4},
        {keys[4].c_str(), cfg->ans_dir, MFILE_CONF_TEXT, 1, sizeof cfg->ans_dir},
        {keys[5].c_str(), cfg->pool_dir, MFILE_CONF_TEXT, 1, sizeof cfg->pool_dir},
        {nullptr, nullptr, 0, 0, 0}};
    // The parse result is ignored: any key it does not set keeps its default.
    MFILE_ConfParse(table, file.c_str());
    return 0;
}

int capt_open(CAPT_CONTEXT *ctx, const char *domain, const char *service, int flag) {
    if (!ctx || !ServiceOk(service)) return kBadArg;
    // The context is zeroed first, so every early failure leaves it unmarked, and the thin calls
    // then give -3.
    memset(ctx, 0, sizeof *ctx);
    CAPT_CONFIG cfg;
    // The service was already checked, so this call fills cfg with defaults at least.
    capt_config_get(domain, service, &cfg);

    // The type names a file: anything but a plain word is refused before
    // any path is made of it.
    if (!TypeOk(cfg.question_type)) {
        LOG_FileLine(TW_ErrorLog(), "captcha-- dlopen error: bad question type");
        return -1;
    }
    // For the default type "tbi" this gives "<library dir>/vuriveduva_tbi.so", relative to the
    // installation root.
    std::string rel = std::string(tw::layout::kCaptchaLibDir) + "/vuriveduva_" + cfg.question_type + ".so";
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, rel.c_str()) < 0) {
        LOG_FileLine(TW_ErrorLog(), "captcha-- dlopen error: path too long");
        return -1;
    }
    char resolved[PATH_MAX];
    // A non-null reason means the file was refused; the path written to resolved, not the one
    // built above, is what gets loaded.
    if (const char *reason = tw::CheckLibraryFile(path, resolved)) {
        LOG_FileLine(TW_ErrorLog(), "captcha-- dlopen error: %s: %s", path, reason);
        return -1;
    }
    // Clears any stale loader error so the checks after dlopen and dlsym see only errors from this
    // load.
    dlerror();
    void *lib = dlopen(resolved, RTLD_LAZY);
    if (!lib) {
        const char *err = dlerror();
        LOG_FileLine(TW_ErrorLog(), "captcha-- dlopen error: %s", err ? err : "unknown");
        return -1;
    }
    // Every entry point must be present; a null symbol counts as missing even if dlerror reports
    // nothing.
    for (int i = 0; i < CAPT_ENTRY_COUNT; ++i) {
        ctx->entry[i] = dlsym(lib, kEntryNames[i]);
        const char *err = dlerror();
        if (err || !ctx->entry[i]) {
            // The loader's message lives until its next call: dlclose
            // frees it.
            std::string reason = err ? err : kEntryNames[i];
            dlclose(lib);
            // Zeroing after dlclose leaves no pointers into the unloaded library.
            memset(ctx, 0, sizeof *ctx);
            LOG_FileLine(TW_ErrorLog(), "captcha-- dlsym error: %s", reason.c_str());
            return -1;
        }
    }
    // The handle is stored only once all sixteen symbols are bound.
    ctx->handle = lib;
    using InitFn = int (*)(CAPT_CONTEXT *, const char *, const CAPT_CONFIG *, int);
    auto init = reinterpret_cast<InitFn>(ctx->entry[kInit]);
    // A nonzero code from the plug-in is returned unchanged and the mark stays unset, so calls
    // through this context give -3.
    if (int rc = init(ctx, service, &cfg, flag); rc != 0) return rc;
    ctx->mark = CAPT_OPEN_MARK;
    return 0;
}

// Release runs only for an open context, before the library is unloaded. The context is then
// zeroed, so a second close gives -3.
int capt_close(CAPT_CONTEXT *ctx) {
    if (!ctx) return kBadArg;
    auto release = EntryOf<int (*)(CAPT_CONTEXT *)>(ctx, kRelease);
    if (!release) return kNotOpen;
    int rc = release(ctx);
    if (ctx->handle) dlclose(ctx->handle);
    memset(ctx, 0, sizeof *ctx);
    return rc;
}

// The thin calls: a null context gives -2, a context that is not open (or
// lacks the entry point) -3, a refused code or name -2.
#define CAPT_CALL(ctx, entry, type, ...)                  \
    do {                                                  \
        if (!(ctx)) return kBadArg;                       \
        auto fn = EntryOf<type>((ctx), (entry));          \
        if (!fn) return kNotOpen;                         \
        return fn(__VA_ARGS__);                           \
    } while (0)

int capt_new_quiz(CAPT_CONTEXT *ctx, int option, void **quiz) {
    CAPT_CALL(ctx, kNewQuiz, int (*)(CAPT_CONTEXT *, int, void **), ctx, option, quiz);
}
int capt_free_quiz(CAPT_CONTEXT *ctx, void *quiz) {
    CAPT_CALL(ctx, kFreeQuiz, int (*)(CAPT_CONTEXT *, void *), ctx, quiz);
}
int capt_verify_ans(CAPT_CONTEXT *ctx, const char *code, const char *answer) {
    // The code is checked before the context, so a refused code gives -2 even when ctx is null.
    if (!CodeOk(code)) return kBadArg;
    CAPT_CALL(ctx, kVerifyAns, int (*)(CAPT_CONTEXT *, const char *, const char *), ctx, code, answer);
}
int capt_load_quiz(CAPT_CONTEXT *ctx, const char *code, void *arg) {
    if (!CodeOk(code)) return kBadArg;
    CAPT_CALL(ctx, kLoadQuiz, int (*)(CAPT_CONTEXT *, const char *, void *), ctx, code, arg);
}
int capt_check_timeout(CAPT_CONTEXT *ctx, void *arg) {
    CAPT_CALL(ctx, kCheckTimeOut, int (*)(CAPT_CONTEXT *, void *), ctx, arg);
}
int capt_generate_quiz(CAPT_CONTEXT *ctx, void *a, void *b, void *c) {
    CAPT_CALL(ctx, kGenerateQuiz, int (*)(CAPT_CONTEXT *, void *, void *, void *), ctx, a, b, c);
}
int capt_remove_quiz_by_ptr(CAPT_CONTEXT *ctx, void *quiz) {
    CAPT_CALL(ctx, kRemoveQuizByPtr, int (*)(CAPT_CONTEXT *, void *), ctx, quiz);
}
int capt_remove_quiz(CAPT_CONTEXT *ctx, const char *name) {
    // Names of quizzes to remove obey the same letters-and-digits rule as codes.
    if (!CodeOk(name)) return kBadArg;
    CAPT_CALL(ctx, kRemoveQuiz, int (*)(CAPT_CONTEXT *, const char *), ctx, name);
}
int capt_module_type(CAPT_CONTEXT *ctx, void *a, void *b) {
    // This entry point alone is not given the context, only the two caller arguments.
    CAPT_CALL(ctx, kGetModuleType, int (*)(void *, void *), a, b);
}
int capt_quiz_num(CAPT_CONTEXT *ctx, void *quiz, char *buf, int size) {
    CAPT_CALL(ctx, kGetQuizNum, int (*)(CAPT_CONTEXT *, void *, char *, int), ctx, quiz, buf, size);
}
int capt_quiz_ans(CAPT_CONTEXT *ctx, void *a, void *b, void *c) {
    CAPT_CALL(ctx, kGetQuizAns, int (*)(CAPT_CONTEXT *, void *, void *, void *), ctx, a, b, c);
}
int capt_quiz_html(CAPT_CONTEXT *ctx, void *a, void *b, void *c) {
    CAPT_CALL(ctx, kGetQuizHTML, int (*)(CAPT_CONTEXT *, void *, void *, void *), ctx, a, b, c);
}
int capt_quiz_template(CAPT_CONTEXT *ctx, void *a, void *b, void *c, void *d) {
    CAPT_CALL(ctx, kGetQuizTemplate, int (*)(CAPT_CONTEXT *, void *, void *, void *, void *), ctx, a, b, c, d);
}
int capt_quiz_by_opt(CAPT_CONTEXT *ctx, void *a, void *b, void *c, void *d) {
    CAPT_CALL(ctx, kGetQuizByOpt, int (*)(CAPT_CONTEXT *, void *, void *, void *, void *), ctx, a, b, c, d);
}

#undef CAPT_CALL

}  // extern "C"
