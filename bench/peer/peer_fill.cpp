// Fills both sides of the peer comparison with the same generated folder:
// the Tarnwick inbox of a user through the library's delivery call, and a
// Maildir written file by file the way a delivery agent leaves it (name with
// arrival time and size, ":2,S" for read messages). Writes also the message
// of the delivery job (number n) to a file.
//
// usage: peer_fill USER N MAILDIR DELIVERY_FILE [--tarnwick-only|--maildir-only]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/peer/peer_corpus.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

bool WriteFile(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Arrival times one second apart keep the Maildir's arrival order the
// generation order.
std::string MaildirName(int64_t i, const peer::Message &m) {
    char name[96];
    snprintf(name, sizeof name, "%lld.M%lldP1.peer,S=%zu:2,%s", 1500000000LL + static_cast<long long>(i),
             static_cast<long long>(i), m.text.size(), m.seen ? "S" : "");
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: peer_fill USER N MAILDIR DELIVERY_FILE [--tarnwick-only|--maildir-only]\n");
        return 2;
    }
    const char *user = argv[1];
    long long n = atoll(argv[2]);
    std::string maildir = argv[3];
    const char *only = argc > 5 ? argv[5] : "";
    bool tarnwick = strcmp(only, "--maildir-only") != 0, dovecot = strcmp(only, "--tarnwick-only") != 0;
    if (n < peer::kPageSize) return fprintf(stderr, "peer_fill: N below %d\n", peer::kPageSize), 2;

    MBX_HANDLE h;
    if (tarnwick) {
        if (StartIni() < 0 || !GINI->loaded) return fprintf(stderr, "peer_fill: no configuration\n"), 1;
        if (int rc = MBX_Open(&h, user, "@", MBX_FLAG_WRITE); rc < 0)
            return fprintf(stderr, "peer_fill: cannot open the inbox of %s (%d)\n", user, rc), 1;
    }
    if (dovecot) {
        for (const char *sub : {"", "/cur", "/new", "/tmp"})
            if (mkdir((maildir + sub).c_str(), 0700) < 0 && errno != EEXIST)
                return fprintf(stderr, "peer_fill: cannot make %s%s\n", maildir.c_str(), sub), 1;
    }
    for (long long i = 0; i < n; ++i) {
        peer::Message m = peer::Generate(i, n);
        if (tarnwick) {
            int rc = MBX_Deliver(&h, m.text.data(), m.text.size(), m.sender.c_str(), m.subject.c_str(), m.seen,
                                 static_cast<int32_t>(m.date), nullptr);
            if (rc < 0) return fprintf(stderr, "peer_fill: delivery %lld failed (%d)\n", i, rc), 1;
        }
        if (dovecot && !WriteFile(maildir + "/cur/" + MaildirName(i, m), m.text))
            return fprintf(stderr, "peer_fill: cannot write message %lld to %s\n", i, maildir.c_str()), 1;
        if (i % 10000 == 9999) fprintf(stderr, "peer_fill: %lld of %lld\n", i + 1, n);
    }
    if (tarnwick) MBX_Close(&h);
    return WriteFile(argv[4], peer::Generate(n, n).text) ? 0 : 1;
}
