// The timing and checking driver of the peer comparison. Each job is run as
// a whole process on each side (fork, exec, wait), the sides taking turns
// within every round so that background load falls on both alike; a job's
// figure is the median of its rounds.
//
//   peer_run check DIR JOB...            outputs compared, by Message-ID
//   peer_run time DIR ROUNDS JOB...      "job\tTarnwick ms\tDovecot ms\tratio"
//                                        and the per-process-parse figure
//   peer_run time-no-parse DIR ROUNDS JOB...   the same without that figure
//   peer_run peer DIR FILE               Dovecot's side once, FILE on stdin
//   peer_run trim DIR N                  both sides back to their first N
//                                        messages (Dovecot: trim.imap)
//
// DIR holds: tw.env (Tarnwick's environment, one NAME=value a line),
// dv.env (Dovecot's imap settings as its configuration process hands them
// over, plus USER and HOME), dvparse.env (USER and HOME only), tw.argv and
// dv.argv / dvparse.argv (one argument a line), and per job: JOB.tw-in
// (standard input of Tarnwick's side, /dev/null when missing), JOB.imap and
// JOB.check.imap (the IMAP commands of Dovecot's side).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string g_errlog = "/dev/null";  // standard error of the jobs

bool Exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

struct Side {
    std::vector<std::string> argv, env;
};

// Runs one process with stdin from the file `in` (none when empty) and its
// output read back through a pipe, as a client reads the answer (Dovecot's
// imap takes only pipes or sockets); the output goes to `out` when named.
// The wall time from fork to the end of the output and the exit, in ms, or
// -1 when the process did not exit 0.
double Run(const Side &side, const std::vector<std::string> &extra, const std::string &in, const std::string &out) {
    std::vector<char *> argv, envp;
    for (const auto &a : side.argv) argv.push_back(const_cast<char *>(a.c_str()));
    for (const auto &a : extra) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : side.env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::string input = in.empty() ? std::string() : Slurp(in);
    int pin[2], pout[2];
    if (input.size() > 65536 || pipe(pin) < 0 || pipe(pout) < 0) return -1;
    // The whole input fits in the pipe: written before the clock starts.
    if (write(pin[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
    close(pin[1]);
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        // Log lines (Dovecot's go to standard error without a log process).
        int err = open(g_errlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, 2);
        close(pin[0]);
        close(pout[0]);
        close(pout[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    std::string answer;
    char buf[65536];
    for (ssize_t n; (n = read(pout[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (!out.empty()) answer.append(buf, static_cast<size_t>(n));
    }
    close(pout[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (!out.empty()) {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f << answer;
    }
    return (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
}

// Sequence numbers of an ESEARCH PARTIAL answer ("PARTIAL (1:20 5,9:7,...)")
// in the order given.
std::vector<long> PartialSeqs(const std::string &out) {
    std::vector<long> seqs;
    size_t p = out.find("PARTIAL (");
    if (p == std::string::npos) return seqs;
    p = out.find(' ', p + 9);
    size_t end = out.find(')', p);
    std::string set = out.substr(p + 1, end - p - 1);
    std::stringstream ss(set);
    for (std::string part; std::getline(ss, part, ',');) {
        long a = 0, b = 0;
        if (sscanf(part.c_str(), "%ld:%ld", &a, &b) == 2) {
            for (long s = a; a <= b ? s <= b : s >= b; s += a <= b ? 1 : -1) seqs.push_back(s);
        } else {
            seqs.push_back(atol(part.c_str()));
        }
    }
    return seqs;
}

// The Message-IDs of Dovecot's page in sort order: the ESEARCH sequence
// order mapped through the FETCH answers.
std::vector<std::string> DovecotPage(const std::string &out) {
    std::vector<std::pair<long, std::string>> fetched;
    for (size_t p = 0; (p = out.find(" FETCH (", p)) != std::string::npos; ++p) {
        size_t ls = out.rfind("* ", p);
        long seq = atol(out.c_str() + ls + 2);
        size_t h = out.find("Message-ID:", p);
        if (h == std::string::npos) h = out.find("Message-Id:", p);
        if (h == std::string::npos) break;
        size_t v = out.find('<', h), e = out.find('>', v);
        fetched.emplace_back(seq, out.substr(v, e - v + 1));
    }
    std::vector<std::string> ids;
    for (long s : PartialSeqs(out))
        for (const auto &f : fetched)
            if (f.first == s) ids.push_back(f.second);
    return ids;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

int Check(const std::string &dir, const Side &tw, const Side &dv, const std::vector<std::string> &jobs) {
    int bad = 0;
    for (const auto &job : jobs) {
        std::string twout = dir + "/" + job + ".tw-out", dvout = dir + "/" + job + ".dv-out";
        std::vector<std::string> extra = {job};
        if (job != "count") extra.push_back("--ids");
        if (Run(tw, extra, "", twout) < 0 || Run(dv, {}, dir + "/" + job + ".check.imap", dvout) < 0) {
            printf("%s\tFAILED to run\n", job.c_str());
            ++bad;
            continue;
        }
        std::string a = Slurp(twout), b = Slurp(dvout);
        bool same;
        std::string shown;
        if (job == "count") {
            long m = -1, u = -1, dm = -2, du = -2;
            sscanf(a.c_str(), "messages %ld unread %ld", &m, &u);
            size_t p = b.find("STATUS INBOX (");
            if (p != std::string::npos) sscanf(b.c_str() + p, "STATUS INBOX (MESSAGES %ld UNSEEN %ld)", &dm, &du);
            same = m == dm && u == du;
            shown = "messages " + std::to_string(m) + "/" + std::to_string(dm) + " unread " + std::to_string(u) +
                    "/" + std::to_string(du);
        } else {
            std::vector<std::string> ta, da = DovecotPage(b);
            std::stringstream ss(a);
            for (std::string line; std::getline(ss, line);) ta.push_back(Trim(line));
            same = ta == da && ta.size() == 20;
            shown = std::to_string(ta.size()) + " and " + std::to_string(da.size()) + " messages" +
                    (ta.empty() ? "" : ", first " + ta.front());
            if (!same) {
                for (size_t i = 0; i < std::max(ta.size(), da.size()); ++i)
                    fprintf(stderr, "  %-40s %s\n", i < ta.size() ? ta[i].c_str() : "-",
                            i < da.size() ? da[i].c_str() : "-");
            }
        }
        printf("%s\t%s\t%s\n", job.c_str(), same ? "equal" : "DIFFERENT", shown.c_str());
        if (!same) ++bad;
    }
    return bad ? 1 : 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Time(const std::string &dir, int rounds, const Side &tw, const Side &dv, const Side *dvparse,
         const std::vector<std::string> &jobs) {
    const int sides = dvparse ? 3 : 2;
    struct Row {
        std::string job;
        double tw, dv, dvparse;
    };
    std::vector<Row> rows;
    for (const auto &job : jobs) {
        std::string twin = dir + "/" + job + ".tw-in", dvin = dir + "/" + job + ".imap";
        if (!Exists(twin)) twin.clear();
        if (!Exists(dvin)) dvin.clear();
        std::vector<double> t[3];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < sides; ++k) {
                int which = (k + r) % sides;  // each side takes each place in turn
                double ms = which == 0   ? Run(tw, {job}, twin, "")
                            : which == 1 ? Run(dv, {}, dvin, "")
                                         : Run(*dvparse, {}, dvin, "");
                if (ms < 0) return fprintf(stderr, "peer_run: %s failed on side %d\n", job.c_str(), which), 1;
                t[which].push_back(ms);
            }
        }
        rows.push_back({job, Median(t[0]), Median(t[1]), dvparse ? Median(t[2]) : 0});
    }
    for (const auto &r : rows)
        if (dvparse)
            printf("# %s: Dovecot with its configuration parsed in the process %.3f ms (ratio %.2f)\n", r.job.c_str(),
               r.dvparse, r.tw / r.dvparse);
    printf("job\tTarnwick ms\tDovecot ms\tratio\n");
    for (const auto &r : rows) printf("%s\t%.3f\t%.3f\t%.2f\n", r.job.c_str(), r.tw, r.dv, r.tw / r.dv);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) return fprintf(stderr, "usage: peer_run check DIR JOB... | time DIR ROUNDS JOB...\n"), 2;
    std::string mode = argv[1], dir = argv[2];
    g_errlog = dir + "/stderr.log";
    Side tw{Lines(dir + "/tw.argv"), Lines(dir + "/tw.env")};
    Side dv{Lines(dir + "/dv.argv"), Lines(dir + "/dv.env")};
    Side dvparse{Lines(dir + "/dvparse.argv"), Lines(dir + "/dvparse.env")};
    if (tw.argv.empty() || dv.argv.empty()) return fprintf(stderr, "peer_run: no argv files in %s\n", dir.c_str()), 2;
    if (mode == "peer") return Run(dv, {}, dir + "/" + argv[3], "") < 0 ? 1 : 0;
    if (mode == "trim")
        return Run(tw, {"trim", argv[3]}, "", "") < 0 || Run(dv, {}, dir + "/trim.imap", "") < 0 ? 1 : 0;
    if (mode == "check") return Check(dir, tw, dv, std::vector<std::string>(argv + 3, argv + argc));
    if ((mode == "time" || mode == "time-no-parse") && argc > 4 && atoi(argv[3]) > 0)
        return Time(dir, atoi(argv[3]), tw, dv, mode == "time" ? &dvparse : nullptr,
                    std::vector<std::string>(argv + 4, argv + argc));
    return 2;
}
