// Test support: a private installation root and shared-memory key per test,
// file helpers, and the record locks the kernel lists for a file (forked
// children and handshakes are in child.h).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "child.h"
#include "tarnwick_foundation.h"

namespace twtest {

// A fresh root under /tmp (short, so fixed path buffers hold it), with
// "etc", "log" and "usr", and a random shared-memory key. The environment
// points at both while the object lives; its destructor detaches and
// removes the segment and deletes the tree.
class TempRoot {
public:
    TempRoot();
    // In a sandbox: the root is "<sandbox>/root" beside "<sandbox>/outside",
    // so a test can watch what lies just outside the root (tree_snapshot.h).
    struct InSandbox {};
    explicit TempRoot(InSandbox);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // The sandbox around the root; empty for a root made alone.
    const std::string &sandbox() const { return sandbox_; }
    int shm_key() const { return key_; }
    // root + "/" + rel
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    // Writes etc/tarnwick.conf.
    void WriteConf(const std::string &text) const;

private:
    void Start();
    std::string dir_;
    std::string sandbox_;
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
// Everything fn writes to standard output (through stdio or the descriptor).
std::string CapturedStdout(const std::function<void()> &fn);
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);

// The kernel's record locks on one file as /proc/locks lists them: locks
// held for reading and for writing, and requests waiting for one.
struct LockCounts {
    int read = 0;
    int write = 0;
    int waiting = 0;
};
LockCounts LocksOn(dev_t dev, ino_t ino);
// Polls cond until it holds; false when it still does not after ten
// seconds. For states no handshake can announce, such as a process blocked
// in a lock wait.
bool WaitFor(const std::function<bool()> &cond);
// Waits until some process waits for a lock on that file.
bool WaitForLockWaiter(dev_t dev, ino_t ino);

// Removes the System V segment with this key, if any.
void RemoveShm(int key);

}  // namespace twtest
