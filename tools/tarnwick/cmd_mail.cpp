// `tarnwick deliver`, `ls` and `folders`: mail into a mailbox from standard
// input as a local delivery agent hands it over, a mailbox listed in each
// order, and a user's folder table.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick_accounts.h"
#include "tarnwick_folders.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"
#include "tools/tarnwick/cli.h"
#include "tools/tarnwick/listing.h"

namespace twcli {
namespace {

// Larger input is refused rather than held in memory.
constexpr size_t kInputCap = 64u << 20;

// The folder argument: an x-name ("@", "@.sent", "@.01") or a folder path
// ("/Inbox/Projects"); it must be in the user's folder table.
bool ResolveFolder(const char *what, const char *uid, const char *arg, std::string &xname) {
    // Without a folder argument the inbox x-name "@" is used.
    const char *x = arg ? arg : "@";
    if (x[0] == '/') {
        // A path is turned into an x-name through the folder table; null means the table has no
        // folder at that path.
        x = folder_getxname(uid, arg);
        // The comma expression prints the message and then yields false.
        if (!x) return Fail(what, "no such folder: %s", arg), false;
    }
    // The x-name is checked before lookup, so a malformed name never reaches folder_get; the
    // record only proves the folder exists and is freed at once.
    FolderRecord *rec = MBX_IsMboxNameValid(x) ? folder_get(uid, x) : nullptr;
    if (!rec) return Fail(what, "no such folder: %s", x), false;
    free(rec);
    xname = x;
    return true;
}

// Shown text of a stored field: control bytes of a hostile message become
// "?" so that a listing cannot drive the terminal.
std::string Printable(const char *text) {
    std::string out = text ? text : "";
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

bool ReadAll(std::string &out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        // The cap is checked before appending, so memory never holds more than 64 MiB: exactly 64
        // MiB is accepted, one byte more fails with the rest of the input unread.
        if (out.size() + n > kInputCap) return false;
        out.append(buf, n);
    }
    // fread returning 0 ends the loop on both end of input and a read error; ferror tells them
    // apart.
    return !ferror(stdin);
}

// The value of a header of the message's header block (first line only,
// trimmed); empty when absent.
std::string Header(std::string_view msg, std::string_view name) {
    size_t pos = 0;
    while (pos < msg.size()) {
        size_t end = msg.find('\n', pos);
        if (end == std::string_view::npos) end = msg.size();
        std::string_view line = msg.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line ends the header block, so body lines are never matched as headers.
        if (line.empty()) break;
        // The name must be followed directly by ":", ignoring case: "from: x" matches "From", but
        // "From-X:" and "Subject :" do not; only the first line of the first match is returned,
        // and continuation lines are ignored.
        if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view v = line.substr(name.size() + 1);
            while (!v.empty() && isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
            while (!v.empty() && isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
            return std::string(v);
        }
        pos = end + 1;
    }
    return std::string();
}

// "Date:" in the usual form ("Mon, 2 Jan 2006 15:04:05 +0100", the weekday
// optional) as Unix time; 0 (now) when absent or not understood.
int32_t DateOf(std::string_view msg) {
    std::string text = Header(msg, "Date");
    if (text.empty()) return 0;
    const char *p = text.c_str();
    // Everything up to the first comma is skipped, which drops an optional weekday.
    if (const char *comma = strchr(p, ',')) p = comma + 1;
    struct tm tm {};
    const char *rest = strptime(p, " %d %b %Y %H:%M:%S", &tm);
    if (!rest) return 0;
    long offset = 0;
    int hh = 0, mm = 0;
    char sign = 0;
    // The zone must be numeric: "+0100" gives an offset of 3600, so "15:04:05 +0100" becomes
    // 14:04:05 UTC; a named zone such as "GMT" leaves the offset at 0.
    if (sscanf(rest, " %c%2d%2d", &sign, &hh, &mm) == 3 && (sign == '+' || sign == '-'))
        offset = (sign == '-' ? -1 : 1) * (hh * 3600L + mm * 60L);
    // timegm reads the parsed fields as UTC, and subtracting the zone offset gives the true
    // instant.
    time_t t = timegm(&tm) - offset;
    // Times that are not positive or do not fit in 32 bits fall back to 0, the same as an absent
    // date.
    return t > 0 && t < INT32_MAX ? static_cast<int32_t>(t) : 0;
}

// Splits an mbox stream at its "From " separator lines (dropped).
std::vector<std::string_view> SplitMbox(std::string_view all) {
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos, pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string_view::npos ? all.size() : end + 1;
        // Any line beginning "From " splits, including one inside a body; text before the first
        // separator is dropped.
        if (all.compare(pos, 5, "From ") == 0) {
            if (start != std::string_view::npos) out.push_back(all.substr(start, pos - start));
            // The message begins after the separator line, so the separator itself is never
            // stored.
            start = end;
        }
        pos = end;
    }
    // The last message runs to the end of input; input with no separator yields no messages at
    // all.
    if (start != std::string_view::npos) out.push_back(all.substr(start));
    return out;
}

constexpr char kDeliver[] = "deliver";

int Deliver(int argc, char **argv) {
    bool mbox = false;
    std::vector<const char *> pos;
    for (int i = 1; i < argc; ++i) {
        // --mbox may come anywhere; a lone "-" is taken as a positional argument, since its second
        // byte is the terminator.
        if (!strcmp(argv[i], "--mbox")) mbox = true;
        else if (argv[i][0] == '-' && argv[i][1]) return Usage(kDeliverCommand);
        else pos.push_back(argv[i]);
    }
    if (pos.empty() || pos.size() > 2) return Usage(kDeliverCommand);
    if (!Attach(kDeliver) || !UserExists(kDeliver, pos[0])) return kFail;
    const char *uid = pos[0];
    std::string xname;
    if (!ResolveFolder(kDeliver, uid, pos.size() == 2 ? pos[1] : nullptr, xname)) return kFail;
    std::string input;
    // Standard input is read only after the user and folder are checked, so a bad argument fails
    // without consuming it.
    if (!ReadAll(input)) return Fail(kDeliver, "cannot read standard input (or over %zu bytes)", kInputCap);
    std::vector<std::string_view> messages;
    if (mbox) {
        messages = SplitMbox(input);
        // Non-empty input without a "From " line is refused here; empty input falls through to the
        // empty-message check below.
        if (messages.empty() && !input.empty()) return Fail(kDeliver, "standard input is not an mbox stream");
    } else {
        messages.push_back(input);
    }
    if (messages.empty() || (messages.size() == 1 && messages[0].empty())) return Fail(kDeliver, "empty message");

    MBX_HANDLE h;
    // The mailbox is opened once and holds every message of an mbox stream.
    if (int rc = MBX_Open(&h, uid, xname.c_str(), MBX_FLAG_WRITE); rc < 0)
        return Fail(kDeliver, "cannot open %s of %s (%d)", xname.c_str(), uid, rc);
    Progress progress(kDeliver, "messages delivered", 100);
    int rc = 0;
    for (std::string_view msg : messages) {
        std::string from = Header(msg, "From"), subject = Header(msg, "Subject");
        char msgid[32];
        // Sender, subject and date are taken again from each message's own headers; a missing date
        // passes 0.
        rc = MBX_Deliver(&h, msg.data(), msg.size(), from.c_str(), subject.c_str(), 0, DateOf(msg), msgid);
        // Delivery stops at the first failure; the messages before it stay delivered.
        if (rc < 0) break;
        // Only single-message mode prints the new ID; mbox mode reports through the progress lines
        // instead.
        if (!mbox) puts(msgid);
        progress.Tick();
    }
    MBX_Close(&h);
    // Finish prints the closing total unless Tick already printed it at a multiple of 100, and
    // also prints it when nothing was delivered.
    if (mbox) progress.Finish();
    if (rc < 0)
        return Fail(kDeliver, "delivery to %s of %s failed (%d) after %d messages", xname.c_str(), uid, rc,
                    progress.done());
    return kOk;
}

constexpr char kLs[] = "ls";

int Ls(int argc, char **argv) {
    Order order = Order::kDate;
    int page = 0, page_size = 50;
    std::vector<const char *> pos;
    for (int i = 1; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        // An option whose value fails to parse falls through to the later branches and, since it
        // begins with "-", is a usage error: "--page 0" and "--sort bogus" both end in Usage.
        if (!strcmp(argv[i], "--sort") && value && ParseOrder(value, &order)) ++i;
        else if (!strcmp(argv[i], "--page") && value && ParseCount(value, &page) && page > 0) ++i;
        else if (!strcmp(argv[i], "--page-size") && value && ParseCount(value, &page_size) && page_size > 0) ++i;
        else if (argv[i][0] != '-') pos.push_back(argv[i]);
        else return Usage(kLsCommand);
    }
    if (pos.empty() || pos.size() > 2) return Usage(kLsCommand);
    const char *uid = pos[0];
    std::string xname;
    if (!Attach(kLs) || !UserExists(kLs, uid) || !ResolveFolder(kLs, uid, pos.size() == 2 ? pos[1] : nullptr, xname))
        return kFail;
    MBX_HANDLE h;
    if (int rc = MBX_Open(&h, uid, xname.c_str(), MBX_FLAG_RDONLY); rc < 0)
        return Fail(kLs, "cannot open %s of %s (%d)", xname.c_str(), uid, rc);
    std::vector<MIDX_REC> recs;
    int total = 0;
    // page stays 0 unless --page was given, and that is the case printed below as a plain message
    // count.
    int rc = SortedPage(&h, order, page, page_size, recs, &total);
    // The handle is closed before the result is checked, so it is closed on both paths.
    MBX_Close(&h);
    if (rc < 0) return Fail(kLs, "cannot read the index of %s of %s (%d)", xname.c_str(), uid, rc);
    // Ceiling division: 120 messages at 50 per page give 3 pages.
    int pages = (total + page_size - 1) / page_size;
    if (page > 0) printf("# page %d of %d, %d messages\n", page, pages, total);
    else printf("# %d messages\n", total);
    for (const MIDX_REC &r : recs) {
        char id[32], when[32];
        // The stored date is widened to time_t for gmtime_r, so the column is always shown in UTC.
        time_t t = r.date;
        struct tm tm;
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime_r(&t, &tm));
        // Sender and subject pass through Printable, so a hostile header cannot inject control
        // bytes or extra tab columns.
        printf("%s\t%s\t%d\t%s\t%s\n", MBX_MsgIDGen(&r, id, sizeof id), when, r.size,
               Printable(MBX_DeliveryKeyGet(&r, 1)).c_str(), Printable(MBX_DeliveryKeyGet(&r, 2)).c_str());
    }
    return kOk;
}

constexpr char kFolders[] = "folders";

int Folders(int argc, char **argv) {
    if (argc != 2) return Usage(kFoldersCommand);
    const char *uid = argv[1];
    if (!Attach(kFolders) || !UserExists(kFolders, uid)) return kFail;
    int count = 0;
    // A null result means the table could not be loaded; a loaded table is released with
    // folder_unload_all after the loop.
    FolderRecord *recs = folder_load_all(uid, &count, 0);
    if (!recs) return Fail(kFolders, "cannot load the folder table of %s", uid);
    for (int i = 0; i < count; ++i) {
        const FolderRecord &f = recs[i];
        // Entries with an empty x-name are skipped and never opened.
        if (!f.xdir[0]) continue;
        MBX_HANDLE h;
        MIDX_INFO info{};
        // Each folder is opened read-only for its counts; a failure to open or read shows as "-"
        // instead of stopping the listing.
        bool open = MBX_Open(&h, uid, f.xdir, MBX_FLAG_RDONLY) == 0;
        bool known = open && MBX_InfoGet(&h, &info) == 0;
        // The handle is closed only when the open succeeded.
        if (open) MBX_Close(&h);
        // The folder path may carry user-chosen bytes, so it is printed only through Printable.
        const char *path = folder_fullpath(uid, f.xdir);
        if (known)
            printf("%s\t%s\t%d\t%d\n", f.xdir, Printable(path).c_str(), info.count, info.size);
        else
            printf("%s\t%s\t-\t-\n", f.xdir, Printable(path).c_str());
    }
    folder_unload_all(recs);
    return kOk;
}

}  // namespace

const Command kDeliverCommand = {
    "deliver", "deliver mail from standard input into a mailbox",
    "usage: tarnwick deliver USER [FOLDER] [--mbox] < message\n"
    "\n"
    "Delivers the message on standard input into FOLDER (an x-name such as \"@\"\n"
    "or \"@.sent\", or a path such as \"/Inbox\"; default the inbox) and prints its\n"
    "message ID. Sender, subject and date come from its From:, Subject: and Date:\n"
    "headers. With --mbox, standard input holds many messages, each after a\n"
    "\"From \" line (dropped); a progress line goes to standard error every 100.\n"
    "Exit status: 0 delivered, 1 refused ID, no such user or folder, failed\n"
    "delivery (the messages before it stay delivered), 2 usage.\n",
    Deliver,
};

const Command kLsCommand = {
    "ls", "list a mailbox in date, size, sender or subject order",
    "usage: tarnwick ls USER [FOLDER] [--sort date|size|from|subject] [--page N] [--page-size N]\n"
    "\n"
    "Lists FOLDER (default the inbox): a line \"# N messages\" (with --page:\n"
    "\"# page N of P, T messages\"), then one line per message: message ID, date\n"
    "(UTC), size, sender, subject, separated by tabs. Orders: date newest first\n"
    "(default); size largest first; from by the sender's local part and subject\n"
    "without Re:/Fwd: tags, A to Z ignoring case (first 16 characters).\n"
    "--page shows page N (from 1) of --page-size messages (default 50).\n"
    "Exit status: 0 listed, 1 refused ID, no such user or folder, unreadable\n"
    "index, 2 usage.\n",
    Ls,
};

const Command kFoldersCommand = {
    "folders", "show a user's folders",
    "usage: tarnwick folders USER\n"
    "\n"
    "One line per folder in tree order: x-name, path, messages, bytes, separated\n"
    "by tabs (\"-\" when the index cannot be read). A damaged folder table is\n"
    "repaired first.\n"
    "Exit status: 0 listed, 1 refused ID, no such user, unreadable table, 2 usage.\n",
    Folders,
};

}  // namespace twcli
