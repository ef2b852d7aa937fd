// URL keys: for browsers without cookies, the cookie text
// "key=<session key>;zelpref=<pref>" is kept in "sessions/<id>", and the
// 8-character id travels in the URL as "ximkey". An id from a request is
// checked (length and alphabet) before it names a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/host/file_read.h"
#include "foundation/host/io.h"
#include "foundation/host/secret_text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace {

constexpr char kAlphabet[] = ".:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kStoredMax = 255;
constexpr size_t kReadMax = 2048;

char g_read[kReadMax + 1];

// "sessions" under the root, made 0700 when missing.
bool SessionsDir(char *out, size_t size) {
    if (TW_Path(out, size, tw::layout::kUrlKeyDir) < 0) return false;
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return false;
    return true;
}

bool IdPath(const char *id, char *out, size_t size) {
    char dir[TW_PATH_MAX];
    if (!TW_XimkeyValid(id) || !SessionsDir(dir, sizeof dir)) return false;
    int n = snprintf(out, size, "%s/%s", dir, id);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The path for a log line, its id masked.
std::string LoggedPath(const char *id) {
    char dir[TW_PATH_MAX] = "";
    TW_Path(dir, sizeof dir, tw::layout::kUrlKeyDir);
    char masked[TW_XIMKEY_LEN + 1];
    tw::MaskSecret(id, masked, sizeof masked);
    return std::string(dir) + "/" + masked;
}

struct Stored {
    std::string key, pref;
};

// The key and pref kept in a URL-key file; both empty when the text is
// not of the form "key=...;zelpref=...".
Stored ParseStored(std::string_view text) {
    Stored s;
    size_t sep = text.find(";zelpref=");
    if (!text.starts_with("key=") || sep == std::string_view::npos || sep < 4) return s;
    s.key = text.substr(4, std::min(sep - 4, kStoredMax));
    s.pref = text.substr(sep + 9, kStoredMax);
    return s;
}

std::string UserOf(const char *key) {
    char user[512];
    if (!key || !MUSER_SessKeyParse(key, user, nullptr, nullptr)) return "";
    return user;
}

std::string Content(const std::string &key, const std::string &pref) { return "key=" + key + ";zelpref=" + pref; }

// A new id whose file did not exist, created (0600) with content.
int CreateNew(char *id, const std::string &content) {
    for (int tries = 0; tries < 64; ++tries) {
        genKeyB64(id, TW_XIMKEY_LEN);
        char path[TW_PATH_MAX + 16];
        if (!IdPath(id, path, sizeof path)) break;
        tw::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) continue;
        bool created = static_cast<bool>(fd);
        if (!created || !tw::WriteAll(fd.get(), content.data(), content.size()) || fd.close() != 0) {
            LOG_FileLine(TW_ErrorLog(), "saveXimkey open file %s(%s)", LoggedPath(id).c_str(), strerror(errno));
            if (created) unlink(path);
            id[0] = '\0';
            return -1;
        }
        return 0;
    }
    id[0] = '\0';
    return -1;
}

}  // namespace

extern "C" {

void genKeyB64(char *out, int n) {
    if (!out || n < 0) return;
    unsigned char bytes[64];
    int made = 0;
    while (made < n) {
        int chunk = n - made < static_cast<int>(sizeof bytes) ? n - made : static_cast<int>(sizeof bytes);
        if (TW_Random(bytes, static_cast<size_t>(chunk)) != 0) {
            out[0] = '\0';
            return;
        }
        for (int i = 0; i < chunk; ++i) out[made + i] = kAlphabet[bytes[i] & 63];
        made += chunk;
    }
    out[n] = '\0';
}

int TW_XimkeyValid(const char *id) {
    if (!id || strnlen(id, TW_XIMKEY_LEN + 1) != TW_XIMKEY_LEN) return 0;
    for (int i = 0; i < TW_XIMKEY_LEN; ++i)
        if (!strchr(kAlphabet, id[i]) || id[i] == '\0') return 0;
    return 1;
}

int SaveXimkey(char *id, const char *key, const char *pref) {
    if (!id) return -1;
    if (id[0]) {
        char path[TW_PATH_MAX + 16];
        char *text = nullptr;
        int len = 0;
        if (IdPath(id, path, sizeof path) && tw::ReadFileCapped(path, tw::layout::kUrlKeyCap, &text, &len) == 0 && text) {
            std::unique_ptr<char, tw::FreeDeleter> owner(text);
            Stored old = ParseStored(std::string_view(text, static_cast<size_t>(len)));
            // A carried id is only reused for the user it already names, so
            // that nobody can plant an id and wait for a victim's login.
            std::string owner_now = key ? UserOf(key) : std::string();
            if (!key || (!owner_now.empty() && owner_now == UserOf(old.key.c_str()))) {
                std::string content = Content(key ? key : old.key, pref ? pref : old.pref);
                if (TW_FileRewrite(path, content.data(), content.size(), 0600) != 0) {
                    LOG_FileLine(TW_ErrorLog(), "saveXimkey open file %s(%s)", LoggedPath(id).c_str(),
                                 strerror(errno));
                    return -1;
                }
                return 0;
            }
        }
        id[0] = '\0';
    }
    return CreateNew(id, Content(key ? key : "", pref ? pref : ""));
}

char *GetXimkey(const char *id) {
    char path[TW_PATH_MAX + 16];
    if (!IdPath(id, path, sizeof path)) return nullptr;
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOG_FileLine(TW_ErrorLog(), "getXimkey open file %s(%s)", LoggedPath(id).c_str(), strerror(errno));
        return nullptr;
    }
    ssize_t got = tw::PReadFull(fd.get(), g_read, kReadMax, 0);
    if (got < 0) return nullptr;
    g_read[got] = '\0';
    utimes(path, nullptr);
    return g_read;
}

void TouchXimkey(const char *id) {
    char path[TW_PATH_MAX + 16];
    if (IdPath(id, path, sizeof path)) utimes(path, nullptr);
}

int ClearXimkey(const char *path) {
    if (!path || !*path) return -1;
    // Only a URL-key file goes: the id alone, or "<sessions dir>/<id>".
    const char *id = path;
    if (const char *slash = strrchr(path, '/')) {
        char dir[TW_PATH_MAX];
        if (TW_Path(dir, sizeof dir, tw::layout::kUrlKeyDir) < 0) return -1;
        size_t dlen = strlen(dir);
        if (static_cast<size_t>(slash - path) != dlen || strncmp(path, dir, dlen) != 0) return -1;
        id = slash + 1;
    }
    char file[TW_PATH_MAX + 16];
    if (!IdPath(id, file, sizeof file)) return -1;
    // A file already gone is what was asked for.
    if (unlink(file) != 0 && errno != ENOENT) {
        LOG_FileLine(TW_ErrorLog(), "clearXimkey unlink file %s(%s)", LoggedPath(id).c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

}  // extern "C"
