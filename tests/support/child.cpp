// Child processes and pipe handshakes for tests (see child.h).
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace twtest {

namespace {

// Poll timeout of Receive, in milliseconds.
constexpr int kReceiveMs = 10 * 1000;

// Maps a wait status to the convention the tests check: the exit code, or 128 plus the signal
// number for a killed child (SIGKILL, 9, gives 137), and -1 for any other status.
int StatusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Child::Child(const std::function<int()> &fn) {
    fflush(nullptr);  // buffered output would otherwise be written twice
    pid_ = fork();
    // The child runs fn and leaves through _exit, so it never returns into the test. The parent
    // keeps the child's pid, or -1 when fork failed.
    if (pid_ == 0) _exit(fn());
}

// The moved-from object holds -1, so its destructor neither kills nor waits.
Child::Child(Child &&other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child &Child::operator=(Child &&other) noexcept {
    if (this != &other) {
        // A child this object already owns is killed and reaped before it takes the other's.
        Reap();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child() { Reap(); }

void Child::Reap() {
    if (pid_ <= 0) return;
    // SIGKILL goes out even to a child that has already ended; the Wait inside Kill then reaps it.
    Kill(SIGKILL);
}

int Child::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t got;
    // Retries when a signal interrupts waitpid.
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Cleared even when waitpid failed, so a second Wait returns -1.
    pid_ = -1;
    return got < 0 ? -1 : StatusCode(status);
}

bool Child::Ended() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable. si_pid is compared because WNOHANG returns 0 with info
    // still zeroed while the child runs.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

int Child::Kill(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
    return Wait();
}

int RunInChild(const std::function<int()> &fn) { return Child(fn).Wait(); }

Pipe::Pipe() {
    // O_CLOEXEC keeps both ends out of programs a child execs. A pipe that cannot be made aborts
    // the process.
    if (pipe2(fd_, O_CLOEXEC) != 0) abort();
}

Pipe::~Pipe() {
    ::close(fd_[0]);
    ::close(fd_[1]);
}

void Pipe::Send(char c) const { (void)!::write(fd_[1], &c, 1); }

void Pipe::Release(int n) const {
    // One write of n bytes lets each of n blocked readers take one byte.
    std::string bytes(static_cast<size_t>(n), '.');
    (void)!::write(fd_[1], bytes.data(), bytes.size());
}

char Pipe::Receive() const {
    struct pollfd p = {fd_[0], POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, kReceiveMs)) < 0 && errno == EINTR) {
    }
    char c = 0;
    // A timeout, a poll error or a failed read all give 0, the same value a NUL byte would.
    if (rc != 1 || ::read(fd_[0], &c, 1) != 1) return 0;
    return c;
}

}  // namespace twtest
