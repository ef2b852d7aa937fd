// Record files, stamp names, file copies and tree removal, including the
// cases where several processes work on one file or directory at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tw_test.h"

namespace {

using twtest::RootTest;
using twtest::Child;

// A 16-byte test record; the padding is filled with a letter derived from the tag, so comparing
// whole records also catches records that were moved only in part.
struct Rec {
    uint32_t tag;
    char pad[12];
};
// The file sizes the tests expect depend on this size: 3 records give 48 bytes.
static_assert(sizeof(Rec) == 16);

Rec Make(uint32_t tag) {
    Rec r{};
    r.tag = tag;
    // The pad letter is 'a' + tag % 26, so tag 20 gives 'u'.
    memset(r.pad, static_cast<int>('a' + tag % 26), sizeof r.pad);
    return r;
}

// Gets the count once and then reads each record by index, stopping at the first read that fails.
// A missing file has a negative count and gives an empty list.
std::vector<uint32_t> Tags(const std::string &path) {
    std::vector<uint32_t> out;
    int n = MFILE_RecNum(path.c_str(), sizeof(Rec));
    for (int i = 0; i < n; ++i) {
        Rec r{};
        if (MFILE_RecGet(path.c_str(), &r, sizeof r, i) != 0) break;
        out.push_back(r.tag);
    }
    return out;
}

// Lists the entries other than "." and ".."; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> DirNames(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

class RecordsTest : public RootTest {
protected:
    std::string file = root.path("records.dat");

    // Each tag is appended by its own MFILE_RecAdd call, one record at a time.
    void Fill(std::initializer_list<uint32_t> tags) {
        for (uint32_t t : tags) {
            Rec r = Make(t);
            ASSERT_EQ(MFILE_RecAdd(file.c_str(), &r, 1, sizeof r), 0);
        }
    }
};

TEST_F(RecordsTest, AddGetPutCount) {
    // A file that does not exist gives a negative count, not zero.
    EXPECT_LT(MFILE_RecNum(file.c_str(), sizeof(Rec)), 0) << "missing file";
    Rec batch[3] = {Make(1), Make(2), Make(3)};
    ASSERT_EQ(MFILE_RecAdd(file.c_str(), batch, 3, sizeof(Rec)), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 48);

    Rec r = Make(20);
    ASSERT_EQ(MFILE_RecPut(file.c_str(), &r, sizeof r, 1), 0);
    EXPECT_EQ(Tags(file), (std::vector<uint32_t>{1, 20, 3}));
    Rec got{};
    ASSERT_EQ(MFILE_RecGet(file.c_str(), &got, sizeof got, 1), 0);
    EXPECT_EQ(memcmp(&got, &r, sizeof r), 0);

    // Out of range or invalid arguments: refused, file unchanged.
    EXPECT_LT(MFILE_RecGet(file.c_str(), &got, sizeof got, 3), 0);
    EXPECT_LT(MFILE_RecGet(file.c_str(), &got, sizeof got, -1), 0);
    // Index 3 equals the record count, so the put would append; it has to be refused instead.
    EXPECT_LT(MFILE_RecPut(file.c_str(), &r, sizeof r, 3), 0) << "put past the end must not append";
    EXPECT_LT(MFILE_RecPut(file.c_str(), &r, 0, 0), 0);
    EXPECT_LT(MFILE_RecAdd(file.c_str(), &r, 0, sizeof r), 0);
    // A put on a missing file fails and must not create the file.
    EXPECT_LT(MFILE_RecPut(root.path("nofile").c_str(), &r, sizeof r, 0), 0);
    EXPECT_FALSE(twtest::Exists(root.path("nofile")));
    EXPECT_EQ(Tags(file), (std::vector<uint32_t>{1, 20, 3}));
}

TEST_F(RecordsTest, AddRealignsAfterTornTail) {
    Fill({1, 2});
    // Half a record left by an interrupted writer.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "xxxxxxx", 7), 7);
    close(fd);
    // After the 7 stray bytes the file is 39 bytes long; 39 / 16 gives 2 whole records, and the
    // partial tail is not counted.
    EXPECT_EQ(MFILE_RecNum(file.c_str(), sizeof(Rec)), 2);
    Fill({3});
    EXPECT_EQ(Tags(file), (std::vector<uint32_t>{1, 2, 3}));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A size of 48 means the 7 stray bytes were cut off and record 3 starts at byte 32.
    EXPECT_EQ(st.st_size, 48);
}

TEST_F(RecordsTest, DeleteMovesLaterRecordsUp) {
    struct Case {
        int index;
        std::vector<uint32_t> after;
    } cases[] = {
        {0, {2, 3, 4, 5}},
        {2, {1, 2, 4, 5}},
        {4, {1, 2, 3, 4}},
    };
    // The cases delete the first, a middle and the last record of five.
    for (const Case &c : cases) {
        unlink(file.c_str());
        Fill({1, 2, 3, 4, 5});
        // The file is created with mode 0600, so changing it to 0640 makes it visible whether the
        // rewrite keeps the existing mode.
        chmod(file.c_str(), 0640);
        ASSERT_EQ(MFILE_RecDel(file.c_str(), sizeof(Rec), c.index, 0, 0), 0) << c.index;
        EXPECT_EQ(Tags(file), c.after) << "deleting " << c.index;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "rewrite keeps the permissions";
        // after[3] is the last of the four remaining records; comparing the whole record, pad
        // included, shows that the full 16 bytes moved.
        Rec r{}, want = Make(c.after[3]);
        ASSERT_EQ(MFILE_RecGet(file.c_str(), &r, sizeof r, 3), 0);
        EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << "whole record moved";
    }
    // After the last case four records remain, so index 4 is past the end.
    EXPECT_LT(MFILE_RecDel(file.c_str(), sizeof(Rec), 4, 0, 0), 0);
    EXPECT_LT(MFILE_RecDel(file.c_str(), sizeof(Rec), -1, 0, 0), 0);
    EXPECT_EQ(Tags(file).size(), 4u);
    // No temporary file is left beside the target.
    for (const std::string &n : DirNames(root.dir())) EXPECT_EQ(n.find("records.dat."), std::string::npos) << n;
}

// A deletion replaces the file by rename while another process appends: the
// appender must notice it locked a replaced file and write to the new one.
TEST_F(RecordsTest, AppendsSurviveConcurrentDeletes) {
    Fill({0, 0, 0, 0, 0});
    // If every append and every delete takes effect exactly once, 5 + 300 - 200 = 105 records
    // remain.
    constexpr int kAdds = 300, kDels = 200;
    std::string path = file;
    Child adder([path] {
        // An open that saw the file replaced too many times in a row gives
        // up with EAGAIN before writing anything; the append is tried again.
        for (int i = 0; i < kAdds; ++i) {
            Rec r = Make(1000 + i);
            int tries = 0;
            // Only EAGAIN is retried, and at most 10 tries are made for each record; any other
            // error ends the child with 1.
            while (MFILE_RecAdd(path.c_str(), &r, 1, sizeof r) != 0)
                if (errno != EAGAIN || ++tries == 10) return 1;
        }
        return 0;
    });
    Child deleter([path] {
        // Deletes from the front; waits when the appender has fallen behind.
        for (int done = 0; done < kDels; ++done) {
            int n = 0;
            // Waits until the file has at least one record. A negative count also ends the wait
            // and is rejected on the next line; a wait that times out returns 2.
            if (!twtest::WaitFor([&] { return (n = MFILE_RecNum(path.c_str(), sizeof(Rec))) != 0; })) return 2;
            if (n < 0 || MFILE_RecDel(path.c_str(), sizeof(Rec), 0, 0, 0) != 0) return 1;
        }
        return 0;
    });
    ASSERT_EQ(adder.Wait(), 0);
    ASSERT_EQ(deleter.Wait(), 0) << "2: the file stayed empty";
    std::vector<uint32_t> tags = Tags(file);
    EXPECT_EQ(tags.size(), 5u + kAdds - kDels) << "an append went to a replaced file";
    // What is left is the tail of the appended sequence, in order.
    for (size_t i = 1; i < tags.size(); ++i) EXPECT_EQ(tags[i], tags[i - 1] + 1);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), 1000u + kAdds - 1);
}

// ---------------------------------------------------------------- names

bool ValidStamp(const std::string &name) {
    // A valid stamp is exactly 10 characters, all letters or digits.
    if (name.size() != 10) return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Makes n names in dir the way message creation does: stamp, exclusive
// create, retry on EEXIST. Writes the names to `list`; exit code 2 when a
// retry was ever needed.
int MakeFiles(const std::string &dir, int n, const std::string &list) {
    std::string names;
    int retries = 0;
    for (int i = 0; i < n; ++i) {
        char name[16];
        for (;;) {
            if (MFILE_StampName(dir.c_str(), "", 10, name) != 0) return 1;
            // O_EXCL makes the create fail with EEXIST if the stamp names a file that already
            // exists, so a duplicate name cannot go unnoticed.
            int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
            if (fd >= 0) {
                close(fd);
                break;
            }
            if (errno != EEXIST) return 1;
            ++retries;
        }
        names += name;
        names += '\n';
    }
    twtest::WriteFile(list, names);
    // Exit code 2 tells the parent that some name had to be retried, even though all the files
    // were created.
    return retries ? 2 : 0;
}

TEST_F(RootTest, StampNamesUniqueAcrossProcesses) {
    std::string dir = root.path("bucket");
    twtest::MakeDirs(dir);
    constexpr int kEach = 1500;
    std::string la = root.path("a.list"), lb = root.path("b.list");
    Child a([&] { return MakeFiles(dir, kEach, la); });
    Child b([&] { return MakeFiles(dir, kEach, lb); });
    EXPECT_EQ(a.Wait(), 0) << "process a met a name already taken";
    EXPECT_EQ(b.Wait(), 0) << "process b met a name already taken";
    std::vector<std::string> files = DirNames(dir);
    // 3000 entries means no create was lost to a collision between the two processes.
    EXPECT_EQ(files.size(), 2u * kEach);
    for (const std::string &f : files) EXPECT_TRUE(ValidStamp(f)) << f;
    // Within one process the names grow (they sort by creation).
    std::string text = twtest::ReadFile(la);
    std::string prev;
    // Splits the list at newlines; prev starts out empty, so the first name always compares
    // greater than it.
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string name = text.substr(pos, nl - pos);
        EXPECT_LT(prev, name);
        prev = name;
    }
}

TEST_F(RootTest, StampNamesDifferAcrossDirectoriesAndSkipExisting) {
    std::string d1 = root.path("b1"), d2 = root.path("b2");
    twtest::MakeDirs(d1);
    twtest::MakeDirs(d2);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        char n1[32], n2[32];
        ASSERT_EQ(MFILE_StampName(d1.c_str(), "", 10, n1), 0);
        ASSERT_EQ(MFILE_StampName(d2.c_str(), "", 10, n2), 0);
        EXPECT_TRUE(seen.insert(n1).second) << n1;
        EXPECT_TRUE(seen.insert(n2).second) << n2;
    }
    // A forked child continues with its own process id, not the parent's counter.
    std::string parent_next;
    {
        char n[32];
        ASSERT_EQ(MFILE_StampName(d1.c_str(), "", 10, n), 0);
        parent_next = n;
    }
    std::string child_list = root.path("child.list");
    ASSERT_EQ(twtest::RunInChild([&] {
                  char n[32];
                  if (MFILE_StampName(d1.c_str(), "", 10, n) != 0) return 1;
                  twtest::WriteFile(child_list, n);
                  return 0;
              }),
              0);
    // The child's name must not repeat any of the 400 names handed out earlier.
    EXPECT_EQ(seen.count(twtest::ReadFile(child_list)), 0u);
    EXPECT_NE(twtest::ReadFile(child_list), parent_next);

    // Prefix, and an existing file is never handed out.
    char n[32];
    // With a prefix, the result is "m." followed by 10 stamp characters.
    ASSERT_EQ(MFILE_StampName(d1.c_str(), "m.", 10, n), 0);
    EXPECT_EQ(strncmp(n, "m.", 2), 0);
    EXPECT_TRUE(ValidStamp(n + 2)) << n;
    // The name that is returned must not exist yet.
    EXPECT_FALSE(twtest::Exists(d1 + "/" + n));
}

TEST_F(RootTest, StampNameRefusals) {
    char n[32];
    std::string file = root.path("plain");
    twtest::WriteFile(file, "x");
    struct {
        const char *dir;
        const char *prefix;
        int len;
    } cases[] = {
        {"/nonexistent-dir-for-test", "", 10},
        {file.c_str(), "", 10},          // not a directory
        {root.dir().c_str(), "", 8},     // only 10-character names exist
        {root.dir().c_str(), "a/b", 10}, // a prefix must not leave the directory
    };
    for (const auto &c : cases) {
        // The buffer is filled with junk first, so the test shows that a refusal empties it.
        strcpy(n, "junk");
        EXPECT_EQ(MFILE_StampName(c.dir, c.prefix, c.len, n), -1) << c.dir << " " << c.prefix;
        EXPECT_STREQ(n, "");
    }
}

// ---------------------------------------------------------------- copy, tree removal

TEST_F(RootTest, CopyReplacesTargetWithGivenMode) {
    std::string src = root.path("src"), dst = root.path("dst");
    std::string data(200000, '\0');
    // The pattern i * 7 includes NUL bytes, so the comparison also covers binary content across
    // the whole 200000 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    twtest::WriteFile(src, data, 0644);
    twtest::WriteFile(dst, "old contents", 0644);
    ASSERT_EQ(MFILE_Copy(src.c_str(), dst.c_str(), 0, 0600), 0);
    EXPECT_EQ(twtest::ReadFile(dst), data);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    // The target was 0644 before the copy and must end up with the given mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A missing source leaves no target behind and no temporary file.
    std::string none = root.path("none-dst");
    EXPECT_EQ(MFILE_Copy(root.path("missing").c_str(), none.c_str(), 0, 0600), -1);
    EXPECT_FALSE(twtest::Exists(none));
    EXPECT_EQ(MFILE_Copy(root.dir().c_str(), none.c_str(), 0, 0600), -1) << "a directory is no source";
    // No entry containing ".tmp" may be left in the root after the failed copies.
    for (const std::string &n : DirNames(root.dir())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(RootTest, DirRemoveStaysInsideTree) {
    std::string outside = root.path("outside");
    twtest::MakeDirs(outside + "/keep");
    twtest::WriteFile(outside + "/keep/file", "precious");
    twtest::WriteFile(outside + "/single", "precious");

    std::string tree = root.path("tree");
    twtest::MakeDirs(tree + "/a/b/c");
    twtest::WriteFile(tree + "/a/f1", "1");
    twtest::WriteFile(tree + "/a/b/c/f2", "2");
    twtest::WriteFile(tree + "/.hidden", "3");
    // Three links inside the tree: one to a directory outside, one to a file outside, and one that
    // points nowhere.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link-dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/single").c_str(), (tree + "/link-file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

    ASSERT_EQ(MFILE_DirRemove(tree.c_str()), 0);
    EXPECT_FALSE(twtest::Exists(tree));
    // The outside files are still intact, so the links were removed without being followed.
    EXPECT_EQ(twtest::ReadFile(outside + "/keep/file"), "precious");
    EXPECT_EQ(twtest::ReadFile(outside + "/single"), "precious");

    // The path itself a link: only the link goes.
    std::string link = root.path("tree-link");
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_EQ(MFILE_DirRemove(link.c_str()), 0);
    struct stat st;
    // lstat fails, so the link itself is gone, while its target directory stays unchanged.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(twtest::ReadFile(outside + "/keep/file"), "precious");

    errno = 0;
    EXPECT_EQ(MFILE_DirRemove(root.path("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RootTest, DirRemoveRefusesOverDeepTreeButRemovesTheRest) {
    std::string tree = root.path("deep");
    std::string p = tree;
    // Builds a chain of 140 nested "d" directories under the tree.
    for (int i = 0; i < 140; ++i) p += "/d";
    twtest::MakeDirs(p);
    twtest::WriteFile(tree + "/side", "x");
    errno = 0;
    EXPECT_EQ(MFILE_DirRemove(tree.c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    // Even though the removal fails with ELOOP, the file at the top level is still removed.
    EXPECT_FALSE(twtest::Exists(tree + "/side"));
}

TEST_F(RootTest, DirRemoveReportsPermissionFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    std::string tree = root.path("tree");
    twtest::MakeDirs(tree + "/locked");
    twtest::WriteFile(tree + "/locked/f", "x");
    twtest::WriteFile(tree + "/other", "x");
    // Mode 0500 on the directory blocks the removal of its file, which produces EACCES.
    chmod((tree + "/locked").c_str(), 0500);
    errno = 0;
    EXPECT_EQ(MFILE_DirRemove(tree.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(twtest::Exists(tree + "/other")) << "removal goes on past a failure";
    // The write permission is restored so the directory can be cleaned up after the test.
    chmod((tree + "/locked").c_str(), 0700);
}

}  // namespace
