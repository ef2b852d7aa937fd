// twindex: a folder's mail index file.
//   twindex <index> fill <n>        put n sample messages
//   twindex <index> list [page]     one page of 10, newest first
//   twindex <index> info            counters of the index
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

int Usage() {
    fputs("usage: twindex <index> fill <n> | list [page] | info\n", stderr);
    return 2;
}

// Each record is zeroed first so unused fields and string tails are zero. Dates step back one hour
// per remaining message from now: with n = 3 the records get now-3h, now-2h and now-1h, so the
// last record put is the newest. The loop stops at the first failed put, and the records already
// put stay in the index.
int Fill(MIDX_HANDLE *h, int n) {
    time_t now = time(nullptr);
    for (int i = 0; i < n; ++i) {
        MIDX_REC rec;
        memset(&rec, 0, sizeof rec);
        rec.date = static_cast<int32_t>(now - 3600L * (n - i));
        rec.size = 1000 + 37 * i;
        rec.bucket = static_cast<uint8_t>(i % 16);
        snprintf(rec.name, sizeof rec.name, "msg%05d", i);
        snprintf(reinterpret_cast<char *>(rec.data), sizeof rec.data, "Sample message %d", i);
        if (MIDX_RecPut(h, &rec) < 0) {
            fprintf(stderr, "twindex: put %d failed\n", i);
            return 1;
        }
    }
    printf("put %d messages\n", n);
    return 0;
}

int List(MIDX_HANDLE *h, int page) {
    MIDX_REC *list = nullptr;
    int count = 0, pages = 0, total = 0;
    // The call allocates the array of at most 10 records and fills count, pages and total; the
    // array is released below with free, so it must come from malloc.
    if (MIDX_RecListGetByPage(h, page, 10, MIDX_SORT_NEWEST, &list, &count, &pages, &total) < 0) {
        fputs("twindex: cannot list\n", stderr);
        return 1;
    }
    printf("page %d of %d (%d messages)\n", page, pages, total);
    for (int i = 0; i < count; ++i) {
        char when[32];
        time_t t = list[i].date;
        strftime(when, sizeof when, "%Y-%m-%d %H:%M", localtime(&t));
        // The message ID shown is generated from the record's index and name.
        printf("  %-24s %s %7d bytes  %s\n", MIDX_MsgIDGen(list[i].index, list[i].name), when, list[i].size,
               reinterpret_cast<const char *>(list[i].data));
    }
    free(list);
    return 0;
}

int Info(MIDX_HANDLE *h) {
    MIDX_INFO info;
    // A shared lock is enough, since the counters are only read.
    if (MIDX_InfoGet(h, &info, MFILE_LOCK_SH) < 0) {
        fputs("twindex: cannot read the index\n", stderr);
        return 1;
    }
    printf("messages=%d\nsize=%d\nblocks=%d\nverify=%s\n", info.count, info.size, MIDX_BlkNumGet(h),
           MIDX_Verify(h) == 0 ? "consistent" : "inconsistent");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const char *cmd = argv[2];
    MIDX_HANDLE h;
    MIDX_HandleClear(&h);
    // Only "fill" opens the index for writing; every other command opens it read-only, so an
    // unknown command still needs an openable index before Usage is printed.
    bool write = !strcmp(cmd, "fill");
    if (MIDX_Open(&h, argv[1], write ? MIDX_MODE_WRITE : MIDX_MODE_RDONLY) < 0) {
        fprintf(stderr, "twindex: cannot open %s\n", argv[1]);
        return 1;
    }
    int rc;
    // "list" takes an optional page that defaults to 1, and atoi gives 0 for text that is not a
    // number. "fill" needs its count, and "info" takes no further argument.
    if (write && argc == 4)
        rc = Fill(&h, atoi(argv[3]));
    else if (!strcmp(cmd, "list") && argc <= 4)
        rc = List(&h, argc == 4 ? atoi(argv[3]) : 1);
    else if (!strcmp(cmd, "info") && argc == 3)
        rc = Info(&h);
    else
        rc = Usage();
    // The handle is closed on every path after a successful open, including the Usage path.
    MIDX_Close(&h);
    return rc;
}
