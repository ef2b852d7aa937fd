// Shared set-up of the fuzz targets over a user's stored files: a private
// root made once per process (under /dev/shm when it is writable, removed
// at exit), a loaded configuration whose segment is marked for removal as
// soon as it is attached (so a crashed run leaves none behind), the domain
// "example.test", the account "alice" (home and password record) and the
// home of "bob", who has no password record. The error log is
// /dev/null: damaged inputs log a line per refusal.
//
// Also the small file helpers and the CHECK of every target: a failed
// check prints its condition and aborts, which the fuzzer reports as a
// finding with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

#define CHECK(cond)                                                                        \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

namespace fuzzhome {

constexpr const char kUser[] = "alice@example.test";
constexpr const char kOther[] = "bob@example.test";

inline std::string &RootDir() {
    static std::string dir;
    return dir;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

inline void RemoveRoot() {
    if (!RootDir().empty()) nftw(RootDir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

inline bool WriteBytes(const std::string &path, const void *data, size_t size, mode_t mode = 0600) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

inline bool WriteText(const std::string &path, const std::string &text) {
    return WriteBytes(path, text.data(), text.size());
}

// The file's bytes; "<missing>" (which no input can equal, being longer
// than the file could be read as) is told apart by `exists`.
inline std::string ReadBytes(const std::string &path, bool *exists = nullptr) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (exists) *exists = fd >= 0;
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The root, the configuration, "example.test" and the homes of alice and
// bob; once per process. Returns alice's home.
inline const std::string &Setup() {
    static std::string home;
    if (!home.empty()) return home;
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/tw-fuzz.XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    RootDir() = dir;
    atexit(RemoveRoot);
    unsigned r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) abort();
    setenv("TARNWICK_ROOT", dir.c_str(), 1);
    setenv("TARNWICK_SHM_KEY", std::to_string(0x10000000 + static_cast<int>(r % 0x60000000u)).c_str(), 1);
    unsetenv("REMOTE_ADDR");
    unsetenv("HTTP_X_FORWARDED_FOR");
    TW_RootReload();
    for (const char *sub : {"/etc", "/log", "/usr", "/tmp"})
        if (mkdir((dir + sub).c_str(), 0700) != 0) abort();
    if (symlink("/dev/null", (dir + "/log/error.log").c_str()) != 0) abort();
    if (!WriteText(dir + "/etc/tarnwick.conf",
                   "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nCOOKIEDOMAIN=.example.test\n"
                   "DEFAULT_LANGUAGE=en\nDEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\n"
                   "COOKIE_KEEPTIME=3600\nMAX_FOLDER=100\nPREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n") ||
        !WriteText(dir + "/etc/lang.conf", "en\tus-ascii\tutf-8\t0\t5\t2\n"))
        abort();
    if (StartIni() < 0 || !GINI) abort();
    // Attached: the segment may go once this process ends.
    int id = shmget(TW_ShmKey(), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    session_init();
    char out[TW_PATH_MAX];
    if (MakeDomainDir("example.test", nullptr) != 0 || MakeUserHome(kOther, out) != 0 ||
        MakeUserHome(kUser, out) != 0)
        abort();
    home = out;
    // alice is an account (a password record); bob has only a home.
    PasswordRecord pw;
    memset(&pw, 0, sizeof pw);
    strcpy(pw.crypted, "$1$abcdefgh$0123456789abcdefghijkl");
    pw.level = 3;
    if (UpdatePass2(kUser, &pw) != 0) abort();
    return home;
}

// A file of alice's home.
inline std::string HomeFile(const char *name) { return Setup() + "/" + name; }

inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace fuzzhome
