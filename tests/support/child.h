// Forked child processes for tests: a Child runs one function in a real
// process and is killed and reaped if the test leaves it behind; a Pipe
// carries one-byte handshakes between the processes (the child tells that
// it reached a point, the parent lets children go, all at once if it wants).
#pragma once

#include <functional>
#include <sys/types.h>

namespace twtest {

// One forked process running fn; the child leaves with _exit(fn()), so
// keep fn's result within 0..127.
class Child {
public:
    explicit Child(const std::function<int()> &fn);
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // A child still running is killed with SIGKILL and reaped.
    ~Child();

    pid_t pid() const { return pid_; }
    // Waits for the child: fn's result, or 128 + signal when it was killed;
    // -1 when the fork failed or the child was already waited for.
    int Wait();
    // Whether the child has ended, without reaping it (Wait still works).
    bool Ended() const;
    // Sends sig and waits: the exit status as Wait gives it.
    int Kill(int sig);

private:
    void Reap();
    pid_t pid_ = -1;
};

// Runs fn in a child and waits for it: Child(fn).Wait().
int RunInChild(const std::function<int()> &fn);

// A pipe made before the fork, so both processes hold both ends.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // Writes one byte.
    void Send(char c = '.') const;
    // Writes n bytes in one go: n processes blocked in Receive wake together.
    void Release(int n) const;
    // Reads one byte; 0 when none came within ten seconds, so a missing
    // handshake fails the test instead of hanging it.
    char Receive() const;

private:
    int fd_[2] = {-1, -1};
};

}  // namespace twtest
