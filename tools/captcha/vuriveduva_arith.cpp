// Captcha plug-in "arith": asks for the sum of two numbers. Each quiz is a
// file "capt_<code>" in the configured answer directory holding the
// answer; the code is 20 random letters and digits. A quiz is removed at
// its first verification, right or wrong, so an answer can be tried once;
// a quiz older than the configured time-out is refused.
//
// Loaded by the captcha loader of the library, which also provides
// TW_Random (the kernel's random source) to it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

constexpr size_t kCodeLen = 20;

// The plug-in's settings (answer directory, time-out), allocated by
// CM_Init; the plug-in's area of the context holds a pointer to them.
struct State {
    char ans_dir[512];
    int32_t timeout;
};

struct Quiz {
    char code[kCodeLen + 1];
    int a, b;
};

State *StateOf(CAPT_CONTEXT *ctx) {
    State *s = nullptr;
    memcpy(&s, ctx->area, sizeof s);
    return s;
}

std::string QuizPath(const State *s, const char *code) { return std::string(s->ans_dir) + "/capt_" + code; }

bool PlainCode(const char *code) {
    if (!code || strlen(code) != kCodeLen) return false;
    for (const char *p = code; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
    return true;
}

}  // namespace

extern "C" {

int CM_Init(CAPT_CONTEXT *ctx, const char * /*service*/, const CAPT_CONFIG *cfg, int /*flag*/) {
    if (!ctx || !cfg) return -1;
    if (mkdir(cfg->ans_dir, 0700) != 0 && errno != EEXIST) return -1;
    auto *s = static_cast<State *>(calloc(1, sizeof(State)));
    if (!s) return -1;
    snprintf(s->ans_dir, sizeof s->ans_dir, "%s", cfg->ans_dir);
    s->timeout = cfg->question_timeout > 0 ? cfg->question_timeout : 1200;
    memcpy(ctx->area, &s, sizeof s);
    return 0;
}

int CM_Release(CAPT_CONTEXT *ctx) {
    if (!ctx) return -1;
    free(StateOf(ctx));
    memset(ctx->area, 0, sizeof ctx->area);
    return 0;
}

int CMQ_NewQuiz(CAPT_CONTEXT *ctx, int /*option*/, void **out) {
    State *s = ctx ? StateOf(ctx) : nullptr;
    if (!s || !out) return -1;
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kCodeLen + 2];
    if (TW_Random(random, sizeof random) != 0) return -1;
    auto *q = static_cast<Quiz *>(calloc(1, sizeof(Quiz)));
    if (!q) return -1;
    for (size_t i = 0; i < kCodeLen; ++i) q->code[i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
    q->a = 1 + random[kCodeLen] % 20;
    q->b = 1 + random[kCodeLen + 1] % 20;
    std::string path = QuizPath(s, q->code);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", q->a + q->b);
    if (fd < 0 || write(fd, text, static_cast<size_t>(n)) != n) {
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        free(q);
        return -1;
    }
    close(fd);
    *out = q;
    return 0;
}

int CMQ_FreeQuiz(CAPT_CONTEXT *, void *quiz) {
    free(quiz);
    return 0;
}

// 0 right, 1 wrong, 2 no such quiz (or already used), 3 timed out.
int CM_VerifyAns(CAPT_CONTEXT *ctx, const char *code, const char *answer) {
    State *s = ctx ? StateOf(ctx) : nullptr;
    if (!s || !PlainCode(code) || !answer) return 2;
    std::string path = QuizPath(s, code);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 2;
    // Whoever unlinks the quiz is the one verification it gets.
    bool mine = unlink(path.c_str()) == 0;
    struct stat st;
    char text[16] = {};
    ssize_t n = fstat(fd, &st) == 0 ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (!mine || n <= 0) return 2;
    if (time(nullptr) - st.st_mtime > s->timeout) return 3;
    char *end = nullptr;
    long want = strtol(text, &end, 10);
    long got = strtol(answer, &end, 10);
    if (end == answer || *end != '\0') return 1;
    return got == want ? 0 : 1;
}

int CMQ_LoadQuiz(CAPT_CONTEXT *, const char *, void *) { return -1; }
int CMQ_CkhTimeOut(CAPT_CONTEXT *, void *) { return 0; }
int CM_GenerateQuiz(CAPT_CONTEXT *, void *, void *, void *) { return -1; }
int CMQ_RemoveQuizByPtr(CAPT_CONTEXT *ctx, void *quiz) {
    State *s = ctx ? StateOf(ctx) : nullptr;
    if (!s || !quiz) return -1;
    return unlink(QuizPath(s, static_cast<Quiz *>(quiz)->code).c_str()) == 0 ? 0 : -1;
}
int CM_RemoveQuiz(CAPT_CONTEXT *ctx, const char *name) {
    State *s = ctx ? StateOf(ctx) : nullptr;
    if (!s || !PlainCode(name)) return -1;
    return unlink(QuizPath(s, name).c_str()) == 0 ? 0 : -1;
}
int CM_GetModuleType(void *, void *) { return 1; }

int CMQ_GetQuizNum(CAPT_CONTEXT *, void *quiz, char *buf, int size) {
    if (!quiz || !buf || size <= static_cast<int>(kCodeLen)) return -1;
    memcpy(buf, static_cast<Quiz *>(quiz)->code, kCodeLen + 1);
    return 0;
}

int CMQ_GetQuizAns(CAPT_CONTEXT *, void *, void *, void *) { return -1; }

// The question as text: (ctx, quiz, buffer, size as intptr_t).
int CMQ_GetQuizHTML(CAPT_CONTEXT *, void *quiz, void *buf, void *size) {
    auto n = reinterpret_cast<intptr_t>(size);
    if (!quiz || !buf || n <= 0) return -1;
    const Quiz *q = static_cast<const Quiz *>(quiz);
    snprintf(static_cast<char *>(buf), static_cast<size_t>(n), "%d + %d = ?", q->a, q->b);
    return 0;
}

int CMQ_GetQuizTemplate(CAPT_CONTEXT *, void *, void *, void *, void *) { return -1; }
int CMQ_GetQuizByOpt(CAPT_CONTEXT *, void *, void *, void *, void *) { return -1; }

}  // extern "C"
