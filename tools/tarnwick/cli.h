// Shared pieces of the `tarnwick` admin command: the subcommand table, exit
// codes, messages on standard error, the one-line secret read from standard
// input, user-ID checks that say "refused", and the progress line.
#pragma once

#include <cstdio>
#include <string>

namespace twcli {

// Exit codes of every subcommand.
constexpr int kOk = 0;
constexpr int kFail = 1;   // the work failed (message on standard error)
constexpr int kUsage = 2;  // bad arguments (usage on standard error)

// One subcommand: its name, one line for the overview, its usage text and
// its entry (argv[0] is the subcommand's name).
struct Command {
    const char *name;
    const char *summary;
    const char *usage;
    int (*run)(int argc, char **argv);
};

// The subcommands, one family per file.
extern const Command kInitCommand, kConfigCommand, kDomainCommand, kUserCommand, kDeliverCommand, kLsCommand,
    kFoldersCommand, kSessionsCommand, kVerifyCommand;

// Prints "tarnwick <what>: <message>" on standard error; returns kFail.
int Fail(const char *what, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the usage of cmd on standard error; returns kUsage.
int Usage(const Command &cmd);

// Attaches the shared configuration (loading tarnwick.conf when needed);
// false, with a message, when it cannot or no configuration is loaded.
bool Attach(const char *what);

// false, with "user ID refused" on standard error, when uid must not name a
// home (a path-unsafe or overlong ID); callers then exit with kFail.
bool UserIDAccepted(const char *what, const char *uid);
// UserIDAccepted, then the account must exist: false with "no such user".
bool UserExists(const char *what, const char *uid);

// One line of standard input without its line end (a password, a key):
// false on end of input or an empty line.
bool ReadSecretLine(std::string &out);

// Parses a non-negative decimal number: false for anything else.
bool ParseCount(const char *text, int *out);

// Progress of long work on standard error: a line every `step` items and a
// closing line with the total.
class Progress {
public:
    Progress(const char *what, const char *unit, int step) : what_(what), unit_(unit), step_(step) {}
    void Tick() {
        if (++done_ % step_ == 0) fprintf(stderr, "tarnwick %s: %d %s\n", what_, done_, unit_);
    }
    void Finish() const {
        if (done_ % step_ != 0 || done_ == 0) fprintf(stderr, "tarnwick %s: %d %s\n", what_, done_, unit_);
    }
    int done() const { return done_; }

private:
    const char *what_;
    const char *unit_;
    int step_;
    int done_ = 0;
};

}  // namespace twcli
