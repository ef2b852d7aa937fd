// The `tarnwick` admin command run as a program in a private root: help and
// exit codes, a whole scripted session (domain, user, 1,000 deliveries,
// listings in every order, folders, sessions, verify with repairs), hostile
// user IDs, and passwords that only ever come from standard input.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tw_test.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the command with args, feeding `input` on standard input.
Result Tarnwick(const twtest::TempRoot &root, std::vector<std::string> args, const std::string &input = "") {
    // Input, output and errors all go through files in the root rather than pipes, so the parent
    // need not drain the child's output while it runs, and a large listing cannot block it. Each
    // call reuses and truncates the same three paths.
    const std::string in = root.path("cli.in"), out = root.path("cli.out"), err = root.path("cli.err");
    twtest::WriteFile(in, input);
    pid_t pid = fork();
    if (pid == 0) {
        // The files are opened in the order 0, 1, 2, so dup2(fds[i], i) makes them the child's
        // standard input, output and error.
        int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int i = 0; i < 3; ++i) dup2(fds[i], i);
        // argv[0] is the program path itself; the strings come from the by-value args copy, whose
        // data() gives the non-const char* that execv wants.
        std::vector<char *> argv{const_cast<char *>(TARNWICK_CLI)};
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TARNWICK_CLI, argv.data());
        // Reached only if execv failed; _exit leaves the forked copy of the test process without
        // running its exit handlers, and 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    Result r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A run killed by a signal is reported as 128 plus the signal, as a shell does (signal 11
    // gives 139), so it never looks like the 0, 1 or 2 the tests expect.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Read only after waitpid, so the child has finished writing both files.
    r.out = twtest::ReadFile(out);
    r.err = twtest::ReadFile(err);
    return r;
}

// Builds the failure message: the command line as typed, its status and both streams.
std::string Describe(const std::vector<std::string> &args, const Result &r) {
    std::string s = "tarnwick";
    for (const std::string &a : args) s += " " + a;
    return s + " -> " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Splits on newlines; a final newline adds no empty line, so "a\nb\n" gives {"a", "b"} and ""
// gives an empty vector.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits on tabs with getline, so a trailing empty field is dropped: "a\tb\t" gives {"a", "b"}.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

class TarnwickCli : public twtest::RootTest {
protected:
    // A laid-out root with a second domain and one account in it.
    void Init() {
        // --no-sync is what leaves etc/roduva.conf as MAIL_SYNC=0, which the scripted session
        // checks after a second init.
        Result r = Tarnwick(root, {"init", "--no-sync"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Tarnwick(root, {"domain", "add", "example.org"}).status, 0);
        // The password goes in on standard input, ended by a newline, never as an argument.
        r = Tarnwick(root, {"user", "add", kUser}, "s3cret\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // Tests that call the library directly (user_exist, user_home, load_pref_struct) depend on
        // this step, so Init must run before them.
        ASSERT_EQ(StartIni(), 0) << "the test process attaches the segment the command loaded";
    }
    static constexpr const char *kUser = "bob@example.org";
};

TEST_F(TarnwickCli, HelpForTheCommandAndEverySubcommand) {
    Result top = Tarnwick(root, {"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.err, "");
    const char *commands[] = {"init", "config", "domain", "user", "deliver", "ls", "folders", "sessions", "verify"};
    for (const char *cmd : commands) {
        // The two-space indent and the trailing space make the match a whole entry in the command
        // list, not a word inside some other text.
        EXPECT_NE(top.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd << " missing from --help";
        // --help wins over anything else on the line, and does nothing else.
        for (std::vector<std::string> args : {std::vector<std::string>{cmd, "--help"},
                                              std::vector<std::string>{cmd, "x", "--help"}}) {
            Result r = Tarnwick(root, args);
            EXPECT_EQ(r.status, 0) << Describe(args, r);
            // rfind with position 0 succeeds only at the start, so the output must begin with this
            // command's usage line.
            EXPECT_EQ(r.out.rfind(std::string("usage: tarnwick ") + cmd, 0), 0u) << Describe(args, r);
            EXPECT_NE(r.out.find("Exit status"), std::string::npos) << Describe(args, r);
            EXPECT_EQ(r.err, "") << Describe(args, r);
        }
    }
    // This test never runs init, so no configuration file may exist after all the --help calls.
    EXPECT_FALSE(twtest::Exists(root.path("etc/tarnwick.conf"))) << "init --help laid nothing out";
}

// The configuration init writes must load and serve a new user's
// preferences without a complaint in the error log: a missing or short
// PREFERENCE_DEFAULT line logs a format error at every preference load.
TEST_F(TarnwickCli, ANewRootLoadsPreferencesWithoutErrors) {
    ASSERT_NO_FATAL_FAILURE(Init());
    PreferenceRecord pref;
    EXPECT_EQ(load_pref_struct(kUser, &pref), 0);
    EXPECT_EQ(pref.displen, 20);
    EXPECT_EQ(pref.editor_width, 550);
    EXPECT_EQ(pref.editor_height, 300);
    EXPECT_EQ(pref.new_mail_interval, 5);
    // A root with no error log at all counts as an empty log.
    const std::string log = twtest::Exists(TW_ErrorLog()) ? twtest::ReadFile(TW_ErrorLog()) : "";
    EXPECT_EQ(log, "") << "error log of a new root";
}

TEST_F(TarnwickCli, UsageErrorsExitTwoWithUsageOnStandardError) {
    // Each case is a missing argument, an unknown subcommand or option, an extra positional
    // argument or a value out of range (level 9, page 0); none needs a laid-out root.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"domain"},
        {"domain", "add"},
        {"domain", "add", "a.org", "--hots", "b"},
        {"user", "add"},
        {"user", "add", "alice", "--level", "9"},
        {"user", "suspend", "alice", "--later"},
        {"deliver"},
        {"deliver", "alice", "@", "extra"},
        {"ls", "alice", "--sort", "name"},
        {"ls", "alice", "--page", "0"},
        {"folders"},
        {"sessions", "alice", "--all"},
        {"verify", "now"},
        {"init", "--fast"},
    };
    // No Init runs here, so the status 2 shows arguments are checked before the command looks for
    // a root.
    for (const auto &args : cases) {
        Result r = Tarnwick(root, args);
        EXPECT_EQ(r.status, 2) << Describe(args, r);
        EXPECT_EQ(r.out, "") << Describe(args, r);
        EXPECT_NE(r.err.find("usage: tarnwick"), std::string::npos) << Describe(args, r);
    }
}

TEST_F(TarnwickCli, WithoutALaidOutRootCommandsFailAndSayWhy) {
    Result r = Tarnwick(root, {"ls", "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tarnwick init"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("refused"), std::string::npos) << "an unconfigured root is not a refused ID: " << r.err;
}

// The whole life of a mailbox through the command, as a script would drive it.
TEST_F(TarnwickCli, ScriptedSession) {
    ASSERT_NO_FATAL_FAILURE(Init());
    Result r = Tarnwick(root, {"domain", "list"});
    // One line per domain: the domain and its host, tab-separated; example.com comes from init,
    // and example.org was added by Init with no host, so its own name is shown.
    EXPECT_EQ(r.out, "example.com\tmail.example.com\nexample.org\texample.org\n");
    // init again over the root in use: every file kept, nothing lost.
    const std::string conf = twtest::ReadFile(root.path("etc/tarnwick.conf"));
    // A different --domain on a second init changes nothing that already exists.
    r = Tarnwick(root, {"init", "--domain", "other.net"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kept etc/tarnwick.conf"), std::string::npos) << r.out;
    EXPECT_EQ(twtest::ReadFile(root.path("etc/tarnwick.conf")), conf);
    EXPECT_EQ(twtest::ReadFile(root.path("etc/roduva.conf")), "MAIL_SYNC=0\n");
    // user_exist gives 1 for an active account; later tests show 2 for a suspended one and 0 for
    // none.
    EXPECT_EQ(user_exist(kUser), 1);

    // 1,000 messages in one mbox stream: sizes, senders, subjects and dates
    // each in a different order from the delivery order.
    constexpr int kCount = 1000;
    std::string mbox, newest;
    for (int i = 0; i < kCount; ++i) {
        // Days run 1 to 28 and hours 0 to 23; minutes are i%60 and seconds i/60, which stays below
        // 17. For i = 5 the date shows as 2026-11-08 17:05:00.
        int day = 1 + (i * 7) % 28, hour = (i * 13) % 24;
        char date[64];
        snprintf(date, sizeof date, "Mon, %d Nov 2026 %02d:%02d:%02d +0000", day, hour, i % 60, (i / 60) % 60);
        char shown[32];
        snprintf(shown, sizeof shown, "2026-11-%02d %02d:%02d:%02d", day, hour, i % 60, (i / 60) % 60);
        // The zero-padded fixed-width form sorts as text in time order, so the largest string is
        // the latest date.
        newest = std::max(newest, std::string(shown));
        // The mbox separator line that starts each message in the stream.
        mbox += "From sender" + std::to_string(i) + " Mon Nov  2 00:00:00 2026\n";
        mbox += "From: " + std::string(1, static_cast<char>((i * 11) % 26 + ((i & 1) ? 'a' : 'A'))) + "user" +
                std::to_string(i) + "@example.net\n";
        // 37 and 1000 share no factor, so each i gives a different topic number from 0 to 999.
        mbox += "Subject: Topic " + std::to_string((i * 37) % kCount) + "\n";
        mbox += std::string("Date: ") + date + "\n\n";
        // Body lengths run from 0 to 996 characters (i = 0 gives an empty line), so sizes differ
        // from the delivery order.
        mbox += std::string(static_cast<size_t>((i * 53) % 997), 'x') + "\n";
    }
    // --mbox reads the whole stream from standard input as many messages.
    r = Tarnwick(root, {"deliver", kUser, "--mbox"}, mbox);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> progress = Lines(r.err);
    // Progress goes to standard error, one line per 100 messages, so 1,000 messages give 10 lines.
    ASSERT_EQ(progress.size(), 10u) << r.err;
    EXPECT_EQ(progress.front(), "tarnwick deliver: 100 messages delivered");
    EXPECT_EQ(progress.back(), "tarnwick deliver: 1000 messages delivered");

    // Every order over the whole mailbox.
    std::vector<std::string> by_date;
    for (const char *order : {"date", "size", "from", "subject"}) {
        SCOPED_TRACE(order);
        r = Tarnwick(root, {"ls", kUser, "--sort", order});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = Lines(r.out);
        // A count line, then one row per message.
        ASSERT_EQ(lines.size(), kCount + 1u);
        EXPECT_EQ(lines[0], "# 1000 messages");
        lines.erase(lines.begin());
        std::vector<std::vector<std::string>> rows;
        for (const std::string &l : lines) rows.push_back(Fields(l));
        for (const auto &row : rows) {
            // Every row has five tab-separated fields, used below as ID, date, size, sender and
            // subject.
            ASSERT_EQ(row.size(), 5u);
        }
        // Each adjacent pair is checked: date and size run from largest to smallest, sender and
        // subject from A to Z without regard to case.
        for (size_t i = 1; i < rows.size(); ++i) {
            const auto &a = rows[i - 1], &b = rows[i];
            auto lower = [](std::string s) {
                for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                return s;
            };
            if (!strcmp(order, "date")) {
                // The date field is compared as text, which is valid only because of its
                // fixed-width form.
                EXPECT_GE(a[1], b[1]) << i;
            } else if (!strcmp(order, "size")) {
                EXPECT_GE(std::stoi(a[2]), std::stoi(b[2])) << i;
            } else if (!strcmp(order, "from")) {
                // By the sender's local part.
                EXPECT_LE(lower(a[3].substr(0, a[3].find('@'))), lower(b[3].substr(0, b[3].find('@')))) << i;
            } else {
                EXPECT_LE(lower(a[4]), lower(b[4])) << i;
            }
        }
        // Each order lists every message once.
        std::vector<std::string> ids;
        for (const auto &row : rows) ids.push_back(row[0]);
        std::sort(ids.begin(), ids.end());
        // After sorting, unique returns end only when no two IDs are equal; with 1,000 rows this
        // means each message appears exactly once.
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
        // by_date holds the rows without the count line, so index 200 is the 201st message.
        if (!strcmp(order, "date")) by_date = lines;
    }
    // Date order follows the Date: headers, not the order of delivery.
    EXPECT_EQ(Fields(by_date.front())[1], newest);

    // A page is that window of the full order.
    r = Tarnwick(root, {"ls", kUser, "@", "--page", "3", "--page-size", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> page = Lines(r.out);
    // Page 3 of 100 covers rows 200 to 299 of the date order, plus the count line. "@" and
    // "/Inbox" name the same folder, as the folder listing shows.
    ASSERT_EQ(page.size(), 101u);
    EXPECT_EQ(page[0], "# page 3 of 10, 1000 messages");
    EXPECT_TRUE(std::equal(page.begin() + 1, page.end(), by_date.begin() + 200));
    r = Tarnwick(root, {"ls", kUser, "/Inbox", "--page", "11", "--page-size", "100"});
    // 1,000 messages make 10 pages of 100, so page 11 has only its count line.
    EXPECT_EQ(r.out, "# page 11 of 10, 1000 messages\n") << "past the end: an empty page, not an error";

    r = Tarnwick(root, {"folders", kUser});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> folders = Lines(r.out);
    ASSERT_EQ(folders.size(), 5u) << r.out;
    // The inbox line starts with its two names and 1000 messages; its later fields are not
    // checked.
    EXPECT_EQ(folders[0].rfind("@\t/Inbox\t1000\t", 0), 0u) << folders[0];
    EXPECT_EQ(folders[1], "@.sent\t/Sent\t0\t0");

    // Sessions: one started, listed without its key, then ended by its key.
    r = Tarnwick(root, {"sessions", kUser, "--new"});
    ASSERT_EQ(r.status, 0) << r.err;
    // --new prints the new session's key as the first line of its output.
    std::string key = Lines(r.out).at(0);
    r = Tarnwick(root, {"sessions", kUser});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(Lines(r.out)[0], "# 1 sessions");
    EXPECT_EQ(Fields(Lines(r.out)[1]).back(), "active");
    // Even the first ten characters of the key must not appear in the listing.
    EXPECT_EQ(r.out.find(key.substr(0, 10)), std::string::npos) << "a listing shows no key";
    // The key to end a session is read from standard input, like the passwords.
    EXPECT_EQ(Tarnwick(root, {"sessions", kUser, "--end"}, key + "\n").status, 0);
    // An ended session stays in the listing, marked invalidated.
    EXPECT_EQ(Fields(Lines(Tarnwick(root, {"sessions", kUser}).out).at(1)).back(), "invalidated");
    r = Tarnwick(root, {"sessions", kUser, "--end"}, "$0badc0de.x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such session"), std::string::npos) << r.err;

    // verify: a clean root, then a damaged index header and a lost folder table.
    r = Tarnwick(root, {"verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The five indexes of the single account match the five folders listed above.
    EXPECT_EQ(r.out, "1 accounts, 5 indexes, 0 repaired, 0 failed\n");
    const std::string home = user_home(kUser);
    const std::string index = home + "/@.DIR";
    // sound keeps the original bytes so the repaired file can be compared against them.
    std::string sound = twtest::ReadFile(index), damaged = sound;
    // The first block's byte total and one flag counter disagree with its records.
    const int32_t wrong[2] = {999999, 55};
    memcpy(&damaged[12], &wrong[0], 4);
    // The flag counter sits at byte 32 + 4 * 7 = 60; the ints are copied in the machine's byte
    // order, as the file's own ints are.
    memcpy(&damaged[32 + 4 * 7], &wrong[1], 4);
    twtest::WriteFile(index, damaged, 0600);
    // The account's folder table goes too, so one verify run must handle both kinds of damage.
    ASSERT_EQ(unlink((home + "/.FOLDER").c_str()), 0);
    r = Tarnwick(root, {"verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A repaired run still exits 0 and names each repaired index on standard output before the
    // totals.
    EXPECT_EQ(r.out, "repaired " + index + "\n1 accounts, 5 indexes, 1 repaired, 0 failed\n");
    // Both damaged counters hold their sound values again; every message is
    // still listed.
    std::string now = twtest::ReadFile(index);
    // 64 bytes covers the counter at byte 60 and its 4 bytes.
    ASSERT_GE(now.size(), 64u);
    EXPECT_EQ(now.compare(12, 4, sound, 12, 4), 0) << "byte total restored";
    EXPECT_EQ(now.compare(32 + 4 * 7, 4, sound, 32 + 4 * 7, 4), 0) << "flag counter restored";
    EXPECT_EQ(Lines(Tarnwick(root, {"ls", kUser}).out).size(), kCount + 1u);
    EXPECT_TRUE(twtest::Exists(home + "/.FOLDER"));
    // verify reports progress on standard error, ending with the account count.
    EXPECT_EQ(Lines(r.err).back(), "tarnwick verify: 1 accounts verified");
}

TEST_F(TarnwickCli, HostileUserIDsAreRefusedNotReportedMissing) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // Each ID holds a path separator or "..", in the local part, the domain or alone.
    const char *ids[] = {"../../etc/passwd", "a/b@example.org", "bob@../example.org", "bob@example.org/..",
                         ".."};
    for (const char *id : ids) {
        const std::vector<std::vector<std::string>> cases = {
            {"user", "add", id}, {"user", "del", id},   {"user", "passwd", id}, {"user", "suspend", id},
            {"deliver", id},     {"ls", id},            {"folders", id},        {"sessions", id},
            {"config", "home", id},
        };
        for (const auto &args : cases) {
            // The input serves as either a password line or a message, so no command can fail only
            // for lack of input.
            Result r = Tarnwick(root, args, "pw\nFrom: x\n\nbody\n");
            EXPECT_EQ(r.status, 1) << Describe(args, r);
            EXPECT_NE(r.err.find("refused"), std::string::npos) << Describe(args, r);
            // A refused ID must not also be looked up: "no such" would mean the ID reached the
            // account lookup.
            EXPECT_EQ(r.err.find("no such"), std::string::npos) << Describe(args, r);
            EXPECT_EQ(r.out, "") << Describe(args, r);
        }
    }
    // No password file may appear in the root's etc or usr directories.
    EXPECT_FALSE(twtest::Exists(root.path("etc/.passwd")));
    EXPECT_FALSE(twtest::Exists(root.path("usr/passwd")));
    // An unknown but well-formed ID is the other answer.
    Result r = Tarnwick(root, {"ls", "carol@example.org"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such user"), std::string::npos) << r.err;
}

// Accounts: passwords from standard input only, a password change keeping
// a suspension, removal, and the errors of each.
TEST_F(TarnwickCli, AccountsTakePasswordsFromStandardInputOnly) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // Asked in a fresh process each time: this one would answer from its
    // cache of the password file.
    auto accepts = [](const char *uid, const char *pw) {
        return twtest::RunInChild([&] {
                   PasswordRecord rec{};
                   ReadPass(uid, &rec);
                   // password_compare gives 1 on a match; the child exits 0 only then.
                   return password_compare(uid, pw, rec.crypted) == 1 ? 0 : 1;
               }) == 0;
    };
    EXPECT_TRUE(accepts(kUser, "s3cret"));

    // A password given as an argument is refused as a usage error, and no account is made.
    Result r = Tarnwick(root, {"user", "add", "carol@example.org", "hunter2"});
    EXPECT_EQ(r.status, 2) << "a password argument is a usage error";
    EXPECT_EQ(user_exist("carol@example.org"), 0);
    // Empty standard input is not taken as an empty password.
    r = Tarnwick(root, {"user", "add", "carol@example.org"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no password"), std::string::npos) << r.err;
    EXPECT_EQ(user_exist("carol@example.org"), 0);
    // example.net was never added, so the domain check refuses the account.
    r = Tarnwick(root, {"user", "add", "carol@example.net"}, "pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such domain"), std::string::npos) << r.err;
    r = Tarnwick(root, {"user", "add", kUser}, "other\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_TRUE(accepts(kUser, "s3cret")) << "a refused add leaves the account alone";

    // A new password on a suspended account keeps it suspended.
    ASSERT_EQ(Tarnwick(root, {"user", "suspend", kUser}).status, 0);
    EXPECT_EQ(user_exist(kUser), 2);
    // The listing gives each account of the domain with its state, tab-separated.
    EXPECT_EQ(Tarnwick(root, {"user", "list", "example.org"}).out, std::string(kUser) + "\tsuspended\n");
    // The whole input line is the password, space included.
    r = Tarnwick(root, {"user", "passwd", kUser}, "n3w pass\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(user_exist(kUser), 2) << "suspension kept";
    ASSERT_EQ(Tarnwick(root, {"user", "suspend", kUser, "--resume"}).status, 0);
    EXPECT_EQ(user_exist(kUser), 1);
    EXPECT_TRUE(accepts(kUser, "n3w pass"));
    EXPECT_FALSE(accepts(kUser, "s3cret"));

    // Removal takes the home; a second removal is "no such user".
    const std::string home = user_home(kUser);
    ASSERT_EQ(Tarnwick(root, {"user", "del", kUser}).status, 0);
    EXPECT_FALSE(twtest::Exists(home));
    // With the only account gone, the listing prints nothing.
    EXPECT_EQ(Tarnwick(root, {"user", "list", "example.org"}).out, "");
    r = Tarnwick(root, {"user", "del", kUser});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such user"), std::string::npos) << r.err;
}

TEST_F(TarnwickCli, DomainErrors) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // Each case pairs a command with the text its error must contain; every one must exit 1.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"domain", "add", "example.org"}, "exists"},
        {{"domain", "add", "bad_name..org"}, "refused"},
        {{"domain", "add", "new.org", "--host", "example.org"}, "another domain"},
        {{"domain", "del", "nowhere.org"}, "no such domain"},
    };
    for (const auto &c : cases) {
        Result r = Tarnwick(root, c.args);
        EXPECT_EQ(r.status, 1) << Describe(c.args, r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(c.args, r);
    }
    // After the refused changes, example.org is still there and can be removed, leaving only
    // init's default domain.
    EXPECT_EQ(Tarnwick(root, {"domain", "del", "example.org"}).status, 0);
    EXPECT_EQ(Tarnwick(root, {"domain", "list"}).out, "example.com\tmail.example.com\n");
}

}  // namespace
