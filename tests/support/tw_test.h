// Test support: a private installation root and shared-memory key per test,
// file helpers, and running code in a forked child process.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "tarnwick_foundation.h"

namespace twtest {

// A fresh root under /tmp (short, so fixed path buffers hold it), with
// "etc", "log" and "usr", and a random shared-memory key. The environment
// points at both while the object lives; its destructor detaches and
// removes the segment and deletes the tree.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &dir() const { return dir_; }
    int shm_key() const { return key_; }
    // root + "/" + rel
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    // Writes etc/tarnwick.conf.
    void WriteConf(const std::string &text) const;

private:
    std::string dir_;
    int key_;
};

// Fixture giving every test its own root.
class RootTest : public ::testing::Test {
protected:
    TempRoot root;
};

void WriteFile(const std::string &path, const std::string &content, int mode = 0644);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);

// Runs fn in a forked child; returns its exit status (fn's result, or
// 128 + signal when it was killed). The child leaves with _exit.
int RunInChild(const std::function<int()> &fn);

// The kernel's record locks on one file as /proc/locks lists them: locks
// held for reading and for writing, and requests waiting for one.
struct LockCounts {
    int read = 0;
    int write = 0;
    int waiting = 0;
};
LockCounts LocksOn(dev_t dev, ino_t ino);
// Polls cond until it holds; false after ten seconds.
bool WaitFor(const std::function<bool()> &cond);
// Waits until some process waits for a lock on that file.
bool WaitForLockWaiter(dev_t dev, ino_t ino);

// Forks fn without waiting; Wait() gives its exit status (as RunInChild).
pid_t Start(const std::function<int()> &fn);
int Wait(pid_t pid);

// Removes the System V segment with this key, if any.
void RemoveShm(int key);

}  // namespace twtest
