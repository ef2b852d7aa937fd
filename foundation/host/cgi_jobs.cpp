// Saved requests ("jobs"): the request set written to a private file under
// a random identifier when a request is interrupted by the login page, and
// restored (once) after the login. A job file holds its owner and the
// variables, percent-encoded, one per line:
//   "TWJOB 1" / "owner=<user>" / "<name>=<value>" ...
// Secrets ("PASSWD", "TOKEN", "CaptAns") are never written.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/cgi_request.h"
#include "foundation/host/file_read.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

// ParseJob refuses any file whose first line is not exactly this text.
constexpr std::string_view kMagic = "TWJOB 1";
// Job identifiers use only these 62 characters. Since MCGI_JobIDCheck enforces the same set, an id
// cannot contain '/' or '.', and JobPath stays inside the job directory.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An exact, case-sensitive match, applied both when saving and when loading.
bool IsSecret(std::string_view name) { return name == "PASSWD" || name == "TOKEN" || name == "CaptAns"; }

const char *Owner() { return session.user_addr; }

// root/tmp/jobs, created (0700) when missing.
bool JobDir(char *out, size_t size) {
    char tmp[TW_PATH_MAX];
    // mkdir creates only one level, so the tmp directory is made before the job directory inside
    // it.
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

// A fresh identifier from kernel randomness: only letters and digits,
// drawn without bias (bytes of 248 and above are dropped).
bool NewJobID(char *id) {
    int filled = 0;
    // 248 is 4 x 62, so b % 62 is uniform over the bytes kept. For example, b = 130 gives 6, which
    // is 'G'. Once the id is full, the remaining bytes of a batch are skipped.
    while (filled < MCGI_JOB_ID_LEN) {
        unsigned char bytes[32];
        if (TW_Random(bytes, sizeof bytes) != 0) return false;
        for (unsigned char b : bytes) {
            if (b >= 248 || filled == MCGI_JOB_ID_LEN) continue;
            id[filled++] = kAlphabet[b % 62];
        }
    }
    id[MCGI_JOB_ID_LEN] = '\0';
    return true;
}

// The first non-blank line after the magic must be "owner"; a file without it is refused. Any
// other line lacking '=' or failing to decode rejects the whole file. Secrets, environment names
// and empty names are dropped silently.
bool ParseJob(std::string_view text, std::string &owner, std::deque<tw::cgi::Var> &vars) {
    size_t eol = text.find('\n');
    if (text.substr(0, eol) != kMagic) return false;
    bool have_owner = false;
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
        if (!have_owner) {
            if (name != "owner") return false;
            owner = std::move(value);
            have_owner = true;
        } else if (!name.empty() && !IsSecret(name) && !tw::cgi::IsEnvName(name)) {
            vars.push_back(tw::cgi::Var{std::move(name), std::move(value)});
        }
    }
    return have_owner;
}

}  // namespace

// Returns 1 only for exactly MCGI_JOB_ID_LEN characters, all of them from kAlphabet, and 0 for
// null.
extern "C" int MCGI_JobIDCheck(const char *job_id) {
    if (!job_id || strlen(job_id) != MCGI_JOB_ID_LEN) return 0;
    for (const char *p = job_id; *p; ++p)
        if (!strchr(kAlphabet, *p)) return 0;
    return 1;
}

extern "C" const char *MCGI_VarSaveFile(int /*mode*/) {
    // The returned id lives in this static buffer and is overwritten by the next call; the mode
    // argument is ignored.
    static char id[MCGI_JOB_ID_LEN + 1];
    std::string text(kMagic);
    text += "\nowner=";
    tw::cgi::PercentEncode(text, Owner());
    text += '\n';
    for (const tw::cgi::Var &v : tw::cgi::RequestSet()) {
        if (IsSecret(v.name) || tw::cgi::IsEnvName(v.name)) continue;
        tw::cgi::PercentEncode(text, v.name);
        text += '=';
        tw::cgi::PercentEncode(text, v.value);
        text += '\n';
    }
    char path[TW_PATH_MAX];
    // An id whose path already exists is replaced by a new one, with up to 4 tries. A failed id
    // draw, path or write ends the attempts.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!NewJobID(id) || !JobPath(id, path, sizeof path)) break;
        if (access(path, F_OK) == 0) continue;
        if (TW_FileRewrite(path, text.data(), text.size(), 0600) == 0) return id;
        break;
    }
    LOG_FileLine(TW_ErrorLog(), "MCGI_VarSaveFile: cannot write a job file under %s (%s)", tw::layout::kJobDir,
                 strerror(errno));
    // On failure the id is cleared and null is returned, so callers have nothing to put in a link.
    id[0] = '\0';
    return nullptr;
}

extern "C" int MCGI_VarLoadFile(const char *job_id) {
    if (!MCGI_JobIDCheck(job_id)) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarLoadFile: refused a malformed job id");
        return -1;
    }
    char path[TW_PATH_MAX];
    if (!JobPath(job_id, path, sizeof path)) return -1;
    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kJobCap, &buf, &len) != 0 || len < 0) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarLoadFile: no job %s", job_id);
        return -1;
    }
    std::string owner;
    std::deque<tw::cgi::Var> vars;
    bool parsed = ParseJob(std::string_view(buf, static_cast<size_t>(len)), owner, vars);
    free(buf);
    if (!parsed) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarLoadFile: broken job file %s", job_id);
        // A broken job file is deleted, so the same id fails as "no job" from then on.
        unlink(path);
        return -1;
    }
    // An empty owner is accepted for any user; otherwise the comparison ignores case.
    if (!owner.empty() && strcasecmp(owner.c_str(), Owner()) != 0) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarLoadFile: job %s belongs to another user", job_id);
        return -1;
    }
    if (unlink(path) != 0) {
        // A job that cannot be removed could be replayed: refuse it.
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarLoadFile: cannot remove job %s (%s)", job_id, strerror(errno));
        return -1;
    }
    // Reached only after the file is gone, so the restored variables replace the whole request set
    // once.
    tw::cgi::ReplaceRequestSet(std::move(vars));
    return 0;
}
