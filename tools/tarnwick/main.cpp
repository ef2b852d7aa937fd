// tarnwick: the administration command of an installation. Picks the
// subcommand, answers --help for the command and for each subcommand, and
// otherwise hands the arguments to the subcommand's file.
#include <cstdio>
#include <cstring>

#include "tools/tarnwick/cli.h"

namespace {

using twcli::Command;

const Command *const kCommands[] = {
    &twcli::kInitCommand,    &twcli::kConfigCommand,   &twcli::kDomainCommand,
    &twcli::kUserCommand,    &twcli::kDeliverCommand,  &twcli::kLsCommand,
    &twcli::kFoldersCommand, &twcli::kSessionsCommand, &twcli::kVerifyCommand,
};

void Overview(FILE *out) {
    fputs("usage: tarnwick COMMAND [ARGS...]\n"
          "       tarnwick COMMAND --help\n"
          "\n"
          "Administers the installation under $TARNWICK_ROOT (default /webmail).\n"
          "\n"
          "commands:\n",
          out);
    for (const Command *cmd : kCommands) fprintf(out, "  %-9s %s\n", cmd->name, cmd->summary);
    fputs("\n"
          "Passwords and session keys are read from standard input, one line.\n"
          "Exit status: 0 success, 1 failure (message on standard error),\n"
          "2 usage error (usage on standard error).\n",
          out);
}

bool IsHelp(const char *arg) { return !strcmp(arg, "--help") || !strcmp(arg, "-h"); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        Overview(stderr);
        return twcli::kUsage;
    }
    if (IsHelp(argv[1])) {
        Overview(stdout);
        return twcli::kOk;
    }
    for (const Command *cmd : kCommands) {
        if (strcmp(argv[1], cmd->name) != 0) continue;
        // --help anywhere after the subcommand (but never as the value read
        // from standard input) prints its usage and does nothing else.
        for (int i = 2; i < argc; ++i) {
            if (IsHelp(argv[i])) {
                fputs(cmd->usage, stdout);
                return twcli::kOk;
            }
        }
        return cmd->run(argc - 1, argv + 1);
    }
    fprintf(stderr, "tarnwick: unknown command '%s'\n", argv[1]);
    Overview(stderr);
    return twcli::kUsage;
}
