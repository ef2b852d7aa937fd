// Test support implementation (see tw_test.h).
#include "tw_test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A weak declaration is null when no definition is linked in, hence the check in the destructor.
extern "C" int CloseIni(void) __attribute__((weak));

namespace twtest {

TempRoot::TempRoot() {
    // mkdtemp replaces the X's and creates the directory with mode 0700.
    char tmpl[] = "/tmp/tw.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir_ = tmpl;
    Start();
}

TempRoot::TempRoot(InSandbox) {
    char tmpl[] = "/tmp/tw.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    sandbox_ = tmpl;
    dir_ = sandbox_ + "/root";
    MakeDirs(dir_);
    MakeDirs(sandbox_ + "/outside");
    Start();
}

void TempRoot::Start() {
    unsigned int r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) abort();
    // Always in 0x10000000..0x6FFFFFFF: r modulo 0x60000000, plus 0x10000000, so the key is
    // positive and nonzero.
    key_ = 0x10000000 + static_cast<int>(r % 0x60000000u);
    // The environment is set before TW_RootReload so the library reads the new root and key.
    setenv("TARNWICK_ROOT", dir_.c_str(), 1);
    setenv("TARNWICK_SHM_KEY", std::to_string(key_).c_str(), 1);
    TW_RootReload();
    MakeDirs(path("etc"));
    MakeDirs(path("log"));
    MakeDirs(path("usr"));
}

TempRoot::~TempRoot() {
    // CloseIni runs before the segment and the tree go away.
    if (CloseIni) CloseIni();
    RemoveShm(key_);
    // When a sandbox exists, removing it takes the root and "outside" with it.
    RemoveTree(sandbox_.empty() ? dir_ : sandbox_);
}

void TempRoot::WriteConf(const std::string &text) const { WriteFile(path("etc/tarnwick.conf"), text); }

void WriteFile(const std::string &path, const std::string &content, int mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    // A failed ASSERT returns from this function only; the caller carries on.
    ASSERT_GE(fd, 0) << path;
    // A single write; a short write counts as a failure.
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

std::string ReadFile(const std::string &path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    // A missing or unreadable file gives "", the same as an empty one.
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

bool Exists(const std::string &path) {
    struct stat st;
    // lstat, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Makes each prefix ending at a slash, then the whole path. "/tmp/a/b" gives "/tmp",
        // "/tmp/a" and "/tmp/a/b". i > 0 skips the leading slash, and mkdir errors, including
        // existing directories, are ignored.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            cur = path.substr(0, i);
            ::mkdir(cur.c_str(), 0755);
        }
    }
}

static int RemoveEntry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

void RemoveTree(const std::string &path) {
    // FTW_DEPTH removes contents before their directory. FTW_PHYS removes links without following
    // them. The walk stops at the first failed remove.
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

LockCounts LocksOn(dev_t dev, ino_t ino) {
    LockCounts out;
    FILE *f = fopen("/proc/locks", "r");
    if (!f) return out;
    char want[64];
    // The device as /proc/locks shows it: two-digit hex major and minor, then the decimal inode.
    snprintf(want, sizeof want, "%02x:%02x:%lu", major(dev), minor(dev), static_cast<unsigned long>(ino));
    char line[512];
    while (fgets(line, sizeof line, f)) {
        // "N: [->] CLASS ADVISORY|MANDATORY READ|WRITE PID MAJ:MIN:INO START END"
        char *save = nullptr;
        char *tok[9] = {};
        int n = 0;
        // At most nine tokens are kept, which covers the fields up to MAJ:MIN:INO on either line
        // form.
        for (char *t = strtok_r(line, " \n", &save); t && n < 9; t = strtok_r(nullptr, " \n", &save)) tok[n++] = t;
        // A waiting request carries "->" after its index, which shifts every later field by one.
        bool blocked = n > 1 && strcmp(tok[1], "->") == 0;
        int base = blocked ? 2 : 1;
        // tok[base + 4] is MAJ:MIN:INO and tok[base + 2] is READ or WRITE.
        if (n < base + 5 || strcmp(tok[base + 4], want) != 0) continue;
        if (blocked)
            ++out.waiting;
        else if (strcmp(tok[base + 2], "READ") == 0)
            ++out.read;
        else
            ++out.write;
    }
    fclose(f);
    return out;
}

bool WaitFor(const std::function<bool()> &cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polls every 100 microseconds.
        usleep(100);
    }
    return true;
}

bool WaitForLockWaiter(dev_t dev, ino_t ino) {
    return WaitFor([&] { return LocksOn(dev, ino).waiting > 0; });
}

void RemoveShm(int key) {
    // Size 0 and no flags only look up an existing segment.
    int id = shmget(key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

std::string CapturedStdout(const std::function<void()> &fn) {
    // Output already buffered is flushed to the real standard output before the switch.
    fflush(stdout);
    FILE *tmp = tmpfile();
    if (!tmp) return {};
    int saved = dup(1);
    // Descriptor 1 itself is redirected, so both stdio and direct writes land in the temporary
    // file.
    dup2(fileno(tmp), 1);
    fn();
    // fn's buffered stdio output must reach the file before descriptor 1 is restored.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}

}  // namespace twtest
