// Tarnwick's side of one job of the peer comparison, as a whole process the
// way a page request runs: attach the configuration, open the user's inbox,
// do the one thing, print it, exit.
//
//   peer_job USER date-first|date-last|subject-first|subject-last|
//                 sender-first|sender-last [--ids]
//       a page of 20 messages: date, size, sender, subject per line; with
//       --ids each message's Message-ID header instead (read from its file,
//       for the equality check only)
//   peer_job USER count      "messages N unread U"
//   peer_job USER deliver    one durable delivery of the message on stdin
//   peer_job USER trim N     removes every message after the first N in
//                            arrival order (undoes the delivery rounds)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr int kPage = 20;

// The Message-ID header of a message file; empty when there is none.
std::string MessageId(MBX_HANDLE *h, const MIDX_REC &rec) {
    char id[32];
    char *buf = nullptr;
    int len = 0;
    if (MBX_MsgGet(h, MBX_MsgIDGen(&rec, id, sizeof id), &buf, &len) < 0 || !buf) return std::string();
    std::string_view text(buf, static_cast<size_t>(len));
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos || end == pos) break;
        std::string_view line = text.substr(pos, end - pos);
        if (line.size() > 11 && strncasecmp(line.data(), "Message-ID:", 11) == 0) {
            line.remove_prefix(11);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            out = std::string(line);
            break;
        }
        pos = end + 1;
    }
    free(buf);
    return out;
}

int Page(MBX_HANDLE *h, std::string_view job, bool ids) {
    MIDX_INFO info{};
    if (MBX_InfoGet(h, &info) < 0 || info.count < kPage) return 1;
    bool last = job.ends_with("-last");
    int from = last ? info.count - kPage : 0, to = from + kPage - 1;
    MIDX_REC *list = nullptr;
    int count = 0, total = 0, rc;
    if (job.starts_with("date-"))
        rc = MBX_IdxListGet(h, from, to, MIDX_SORT_NEWEST, &list, &count);
    else
        rc = MIDX_RecListGetByKey(&h->idx, job.starts_with("sender-") ? MIDX_KEY_SENDER : MIDX_KEY_SUBJECT, from,
                                  to, &list, &count, &total);
    if (rc < 0 || count != kPage) return free(list), 1;
    for (int i = 0; i < count; ++i) {
        const MIDX_REC &r = list[i];
        if (ids)
            printf("%s\n", MessageId(h, r).c_str());
        else
            printf("%d\t%d\t%s\t%s\n", r.date, r.size, MBX_DeliveryKeyGet(&r, MIDX_KEY_SENDER),
                   MBX_DeliveryKeyGet(&r, MIDX_KEY_SUBJECT));
    }
    free(list);
    return 0;
}

// Messages and read messages from the index summary: a delivery mirrors its
// seen bit in the flag the summary counts.
int Count(MBX_HANDLE *h) {
    MIDX_INFO info{};
    if (MBX_InfoGet(h, &info) < 0) return 1;
    const int unread = info.count - info.flagcount[MBX_MailFlagIdxGet(MBX_DELIVERY_SEEN_FLAG)];
    printf("messages %d unread %d\n", info.count, unread);
    return 0;
}

// Sender, subject and date of the message come from its header, as a
// delivery agent reads them.
std::string Header(std::string_view msg, std::string_view name) {
    for (size_t pos = 0; pos < msg.size();) {
        size_t end = msg.find('\n', pos);
        if (end == std::string_view::npos || end == pos) break;
        std::string_view line = msg.substr(pos, end - pos);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            return std::string(line);
        }
        pos = end + 1;
    }
    return std::string();
}

int Deliver(MBX_HANDLE *h) {
    std::string msg;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) msg.append(buf, n);
    if (msg.empty()) return 1;
    std::string from = Header(msg, "From"), subject = Header(msg, "Subject");
    char id[32];
    if (MBX_Deliver(h, msg.data(), msg.size(), from.c_str(), subject.c_str(), 0, 0, id) < 0) return 1;
    puts(id);
    return 0;
}

int Trim(MBX_HANDLE *h, long keep) {
    MIDX_REC *list = nullptr;
    int count = 0;
    if (keep < 0 || MIDX_RecListGet(&h->idx, &list, &count, nullptr) < 0) return 1;
    int rc = 0;
    for (long i = keep; i < count && rc == 0; ++i) {
        char id[32];
        rc = MBX_MsgDel(h, MBX_MsgIDGen(&list[i], id, sizeof id)) < 0;
    }
    free(list);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return fprintf(stderr, "usage: peer_job USER JOB [--ids]\n"), 2;
    std::string_view job = argv[2];
    bool deliver = job == "deliver", trim = job == "trim" && argc > 3;
    if (StartIni() < 0 || !GINI->loaded) return fprintf(stderr, "peer_job: no configuration\n"), 1;
    MBX_HANDLE h;
    if (MBX_Open(&h, argv[1], "@", deliver || trim ? MBX_FLAG_WRITE : MBX_FLAG_RDONLY) < 0)
        return fprintf(stderr, "peer_job: cannot open the inbox of %s\n", argv[1]), 1;
    int rc = deliver ? Deliver(&h)
             : trim  ? Trim(&h, atol(argv[3]))
             : job == "count" ? Count(&h)
                              : Page(&h, job, argc > 3 && !strcmp(argv[3], "--ids"));
    MBX_Close(&h);
    if (rc) fprintf(stderr, "peer_job: %s failed\n", argv[2]);
    return rc;
}
