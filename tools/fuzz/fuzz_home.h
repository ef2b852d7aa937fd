// What the fuzz targets over a user's stored files share, on top of the
// private root of fuzz_support.h: a loaded configuration, the domain
// "example.test", the account "alice" (home and password record) and the
// home of "bob", who has no password record; made once per process. The
// configuration segment is marked for removal as soon as it is attached,
// so a run that crashes leaves none behind.
//
// Also alice's address-book directory, the split of a two-file input, the
// checked whole-file write the targets put their input with, and the
// little-endian reading of their independent decoders.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tools/fuzz/fuzz_support.h"

namespace fuzzhome {

constexpr const char kUser[] = "alice@example.test";
constexpr const char kOther[] = "bob@example.test";

// Writes the file whole (created with mode); false on any failure.
inline bool WriteBytes(const std::string &path, const void *data, size_t size, mode_t mode = 0600) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

inline bool WriteText(const std::string &path, const std::string &text) {
    return WriteBytes(path, text.data(), text.size());
}

// The configuration, the domain and the two homes; alice's home.
inline const std::string &Setup() {
    static std::string home;
    if (!home.empty()) return home;
    const twtest::TempRoot &root = fuzz::Root();
    unsetenv("REMOTE_ADDR");
    unsetenv("HTTP_X_FORWARDED_FOR");
    if (!WriteText(root.path("etc/tarnwick.conf"),
                   "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nCOOKIEDOMAIN=.example.test\n"
                   "DEFAULT_LANGUAGE=en\nDEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\n"
                   "COOKIE_KEEPTIME=3600\nMAX_FOLDER=100\n"
                   "PREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n") ||
        !WriteText(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\n"))
        abort();
    if (StartIni() < 0 || !GINI) abort();
    int id = shmget(TW_ShmKey(), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    session_init();
    char out[TW_PATH_MAX];
    if (MakeDomainDir("example.test", nullptr) != 0 || MakeUserHome(kOther, out) != 0 ||
        MakeUserHome(kUser, out) != 0)
        abort();
    PasswordRecord pw;
    memset(&pw, 0, sizeof pw);
    strcpy(pw.crypted, "$1$abcdefgh$0123456789abcdefghijkl");
    pw.level = 3;
    if (UpdatePass2(kUser, &pw) != 0) abort();
    home = out;
    return home;
}

// A file of alice's home.
inline std::string HomeFile(const char *name) { return Setup() + "/" + name; }

// The directory of alice's own address book (kind 1), made when missing.
inline const std::string &BookDir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    Setup();
    char buf[TW_PATH_MAX];
    if (ADB_get_dir(kUser, 1, buf, sizeof buf) != 0) abort();
    mkdir(buf, 0700);
    dir = buf;
    return dir;
}

// The input of a target over two files: a 2-byte little-endian length n,
// the first file's n bytes (n cut to what is there), then the second file.
// False when the input is too short for the length.
inline bool SplitPair(const uint8_t *data, size_t size, std::string &first, std::string &second) {
    if (size < 2) return false;
    size_t n = static_cast<size_t>(data[0] | data[1] << 8);
    if (n > size - 2) n = size - 2;
    first.assign(reinterpret_cast<const char *>(data + 2), n);
    second.assign(reinterpret_cast<const char *>(data + 2 + n), size - 2 - n);
    return true;
}

inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace fuzzhome
