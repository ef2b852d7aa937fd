// Saved requests ("jobs"): the request set written to a private file under
// a random identifier when a request is interrupted by the login page, and
// resumed (once) after the login by the same browser and, when one was
// known, the same user. A job file holds the user, the browser binding and
// the variables, percent-encoded, one per line:
//   "TWJOB 2" / "owner=<user>" / "bind=<binding>" / "<name>=<value>" ...
// Files of the first format ("TWJOB 1", no binding line) are still read;
// having no binding, they are dropped on resume. Secrets ("PASSWD",
// "TOKEN", "CaptAns") are never written. Identifiers are masked in logs.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi/cgi_request.h"
#include "cgi/oml_internal.h"
#include "foundation/host/clock.h"
#include "foundation/host/file_read.h"
#include "foundation/host/secret_text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace {

constexpr std::string_view kMagic = "TWJOB 2";
constexpr std::string_view kMagicUnbound = "TWJOB 1";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kBindingLen = 32;
constexpr int64_t kJobLifetime = 24 * 60 * 60;

bool IsSecret(std::string_view name) { return name == "PASSWD" || name == "TOKEN" || name == "CaptAns"; }

bool IsAlnum(char c) { return c != '\0' && strchr(kAlphabet, c) != nullptr; }

bool AllAlnum(std::string_view text) {
    for (char c : text)
        if (!IsAlnum(c)) return false;
    return true;
}

// The identifier for a log line.
std::string Masked(const char *id) {
    char masked[MCGI_JOB_ID_LEN + 1];
    tw::MaskSecret(id, masked, sizeof masked);
    return masked;
}

// root/tmp/jobs, created (0700) when missing.
bool JobDir(char *out, size_t size) {
    char tmp[TW_PATH_MAX];
    if (TW_Path(tmp, sizeof tmp, tw::layout::kTmpDir) < 0 || TW_Path(out, size, tw::layout::kJobDir) < 0) return false;
    if (mkdir(tmp, 0755) != 0 && errno != EEXIST) return false;
    return mkdir(out, 0700) == 0 || errno == EEXIST;
}

bool JobPath(const char *id, char *out, size_t size) {
    char dir[TW_PATH_MAX];
    if (!JobDir(dir, sizeof dir)) return false;
    int n = snprintf(out, size, "%s/%s", dir, id);
    return n > 0 && static_cast<size_t>(n) < size;
}

// len letters and digits from kernel randomness, drawn without bias (bytes
// of 248 and above are dropped).
bool RandomAlnum(char *out, int len) {
    int filled = 0;
    while (filled < len) {
        unsigned char bytes[32];
        if (TW_Random(bytes, sizeof bytes) != 0) return false;
        for (unsigned char b : bytes) {
            if (b >= 248 || filled == len) continue;
            out[filled++] = kAlphabet[b % 62];
        }
    }
    out[len] = '\0';
    return true;
}

// The browser's binding when its cookie holds a well-formed one, so that
// several interrupted requests of one browser stay resumable; else a fresh
// value, which the caller sends as the cookie.
bool Binding(std::string &binding, bool &fresh) {
    if (tw::cgi::RequestCookie(MCGI_JOB_COOKIE, binding) && binding.size() == kBindingLen && AllAlnum(binding)) {
        fresh = false;
        return true;
    }
    char value[kBindingLen + 1];
    if (!RandomAlnum(value, kBindingLen)) return false;
    binding = value;
    fresh = true;
    return true;
}

// Removes job files (and leftover temporary files of their rewrite) last
// written more than a day ago.
void RemoveOldJobs(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return;
    const int64_t cutoff = tw::Now() - kJobLifetime;
    while (const dirent *e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() < MCGI_JOB_ID_LEN || !AllAlnum(name.substr(0, MCGI_JOB_ID_LEN)) ||
            (name.size() > MCGI_JOB_ID_LEN && !name.substr(MCGI_JOB_ID_LEN).starts_with(".tmp")))
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_mtime < cutoff)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

struct Job {
    std::string owner, binding;
    std::deque<tw::cgi::Var> vars;
};

bool ParseJob(std::string_view text, Job &job) {
    size_t eol = text.find('\n');
    std::string_view magic = text.substr(0, eol);
    if (magic != kMagic && magic != kMagicUnbound) return false;
    // Header lines in order, then the variables.
    std::string_view header[] = {"owner", "bind"};
    size_t headers = magic == kMagic ? 2 : 1, seen = 0;
    while (eol != std::string_view::npos) {
        text = text.substr(eol + 1);
        eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        std::string name, value;
        if (!tw::cgi::PercentDecode(line.substr(0, eq), false, name) ||
            !tw::cgi::PercentDecode(line.substr(eq + 1), false, value))
            return false;
        if (seen < headers) {
            if (name != header[seen]) return false;
            (seen == 0 ? job.owner : job.binding) = std::move(value);
            ++seen;
        } else if (!name.empty() && !IsSecret(name) && !tw::cgi::IsEnvName(name)) {
            job.vars.push_back(tw::cgi::Var{std::move(name), std::move(value)});
        }
    }
    return seen == headers;
}

// Why a job may not be resumed by this browser and user, or null.
const char *ResumeRefusal(const Job &job, const char *user) {
    std::string cookie;
    if (job.binding.empty()) return "has no browser binding";
    if (!tw::cgi::RequestCookie(MCGI_JOB_COOKIE, cookie) ||
        !tw::SecretEqual(cookie, job.binding))
        return "was saved by another browser";
    if (!job.owner.empty() && strcasecmp(job.owner.c_str(), user ? user : "") != 0)
        return "belongs to another user";
    return nullptr;
}

}  // namespace

extern "C" int MCGI_JobIDCheck(const char *job_id) {
    return job_id && strlen(job_id) == MCGI_JOB_ID_LEN && AllAlnum(job_id) ? 1 : 0;
}

extern "C" const char *MCGI_VarSaveFile(int /*mode*/) {
    static char id[MCGI_JOB_ID_LEN + 1];
    id[0] = '\0';
    if (tw::oml::HeaderEnded()) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarSaveFile: the response header has ended; the job cookie cannot be sent");
        return nullptr;
    }
    std::string binding;
    bool fresh = false;
    if (!Binding(binding, fresh)) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarSaveFile: no random bytes for the browser binding");
        return nullptr;
    }
    std::string text(kMagic);
    text += "\nowner=";
    tw::cgi::PercentEncode(text, session.user_addr);
    text += "\nbind=";
    text += binding;
    text += '\n';
    for (const tw::cgi::Var &v : tw::cgi::RequestSet()) {
        if (IsSecret(v.name) || tw::cgi::IsEnvName(v.name)) continue;
        tw::cgi::PercentEncode(text, v.name);
        text += '=';
        tw::cgi::PercentEncode(text, v.value);
        text += '\n';
        if (text.size() > MCGI_JOB_MAX) {
            LOG_FileLine(TW_ErrorLog(), "MCGI_VarSaveFile: request too large to save (over %d bytes)", MCGI_JOB_MAX);
            return nullptr;
        }
    }
    char dir[TW_PATH_MAX], path[TW_PATH_MAX];
    if (JobDir(dir, sizeof dir)) RemoveOldJobs(dir);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!RandomAlnum(id, MCGI_JOB_ID_LEN) || !JobPath(id, path, sizeof path)) break;
        if (access(path, F_OK) == 0) continue;
        if (TW_FileRewrite(path, text.data(), text.size(), 0600) != 0) break;
        if (!fresh || MCGI_CookieSet(MCGI_JOB_COOKIE, binding.c_str(), "/", session.cookie_domain, 0) == 0)
            return id;
        unlink(path);  // a job its browser cannot prove it saved is never resumable
        id[0] = '\0';
        return nullptr;
    }
    LOG_FileLine(TW_ErrorLog(), "MCGI_VarSaveFile: cannot write a job file under %s (%s)", tw::layout::kJobDir,
                 strerror(errno));
    id[0] = '\0';
    return nullptr;
}

extern "C" int MCGI_JobResume(const char *job_id, const char *user) {
    if (!MCGI_JobIDCheck(job_id)) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_JobResume: refused a malformed job id");
        return -1;
    }
    char path[TW_PATH_MAX];
    if (!JobPath(job_id, path, sizeof path)) return -1;
    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kJobCap, &buf, &len) != 0 || len < 0) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_JobResume: no job %s", Masked(job_id).c_str());
        return -1;
    }
    Job job;
    bool parsed = ParseJob(std::string_view(buf, static_cast<size_t>(len)), job);
    free(buf);
    const char *refusal = parsed ? ResumeRefusal(job, user) : "is broken";
    // Removed before the set is replaced: a job that cannot be removed could
    // be replayed, so it is not resumed.
    if (unlink(path) != 0 && !refusal) refusal = "cannot be removed";
    if (refusal) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_JobResume: job %s %s; dropped", Masked(job_id).c_str(), refusal);
        return -1;
    }
    tw::cgi::ReplaceRequestSet(std::move(job.vars));
    return 0;
}

extern "C" int MCGI_VarLoadFile(const char *job_id) { return MCGI_JobResume(job_id, session.user_addr); }
