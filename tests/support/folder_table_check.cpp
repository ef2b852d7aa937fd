// Folder table checker (see folder_table_check.h).
#include "folder_table_check.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <sys/stat.h>

#include "tarnwick_foundation.h"
#include "tw_test.h"

namespace twtest {
namespace {

// Bytes per stored folder record; every offset below lies within one record.
constexpr size_t kRec = 292;

// A fixed-width text field ends at its first NUL, or takes all width bytes when it is full.
std::string Text(const std::string &rec, size_t off, size_t width) {
    std::string s = rec.substr(off, width);
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

unsigned Byte(const std::string &rec, size_t off) { return static_cast<uint8_t>(rec[off]); }

struct Expected {
    const char *xdir, *title, *caption;
};
constexpr Expected kDefaults[5] = {{"@", "FOLDER1", "FOLDER1_TITLE"},
                                   {"@.sent", "FOLDER3", "FOLDER3_TITLE"},
                                   {"@.draft", "FOLDER5", "FOLDER5_TITLE"},
                                   {"@.trash", "FOLDER2", "FOLDER2_TITLE"},
                                   {"@.spam", "FOLDER6", "FOLDER6_TITLE"}};

}  // namespace

std::vector<FolderEntry> DecodeFolderTable(const std::string &bytes) {
    std::vector<FolderEntry> out;
    // Only whole records are decoded. For 600 bytes that is two records (bytes 0..583); the 16
    // trailing bytes are dropped.
    for (size_t off = 0; off + kRec <= bytes.size(); off += kRec) {
        std::string rec = bytes.substr(off, kRec);
        FolderEntry e;
        e.xdir = Text(rec, 0, 32);
        e.parent = Text(rec, 32, 32);
        e.title = Text(rec, 64, 40);
        e.mark = Byte(rec, 104);
        e.kind = Byte(rec, 105);
        e.quota_flags = Byte(rec, 106);
        // Little-endian 32-bit value from bytes 128..131.
        e.next_xindex = Byte(rec, 128) | Byte(rec, 129) << 8 | Byte(rec, 130) << 16 | Byte(rec, 131) << 24;
        e.caption = Text(rec, 144, 80);
        e.pop3_opt = Byte(rec, 228);
        e.flag = Byte(rec, 230);
        e.pwd_flag = Byte(rec, 232);
        e.charset = Byte(rec, 233);
        out.push_back(e);
    }
    return out;
}

std::string FolderTableProblems(const std::string &home) {
    std::string bytes = ReadFile(home + "/.FOLDER");
    std::string bad;
    // F1 is judged on the raw size: 600 bytes fails, 584 passes.
    if (bytes.empty() || bytes.size() % kRec != 0) bad += "F1: " + std::to_string(bytes.size()) + " bytes\n";
    std::vector<FolderEntry> recs = DecodeFolderTable(bytes);
    // Defaults are matched by position. A short table reports each missing default on its own
    // line.
    for (size_t i = 0; i < 5; ++i) {
        const Expected &d = kDefaults[i];
        if (i >= recs.size()) {
            bad += "F2: no record " + std::to_string(i) + "\n";
            continue;
        }
        const FolderEntry &r = recs[i];
        // A default needs exactly 0x04 as kind and zero quota flags, besides the stored x-name,
        // title and caption.
        if (r.xdir != d.xdir || r.title != d.title || r.caption != d.caption || r.kind != 0x04 || r.quota_flags != 0)
            bad += "F2: record " + std::to_string(i) + " is " + r.xdir + "/" + r.title + ", not " + d.xdir + "\n";
    }
    // Only bit 0x04 of the sixth record's kind is tested.
    if (recs.size() > 5 && (recs[5].kind & 0x04)) bad += "F3: record 5 marked default\n";
    std::set<std::string> seen;
    // Every record, defaults included, needs a unique non-empty x-name. An empty name is not
    // looked up as an index file.
    for (const FolderEntry &r : recs) {
        if (r.xdir.empty())
            bad += "F4: empty x-name\n";
        else if (!seen.insert(r.xdir).second)
            bad += "F4: x-name " + r.xdir + " repeated\n";
        struct stat st;
        if (!r.xdir.empty() && ::stat((home + "/" + r.xdir + ".DIR").c_str(), &st) != 0)
            bad += "index of " + r.xdir + " missing\n";
    }
    return bad;
}

std::string FolderTableProblemsOf(const char *uid) { return FolderTableProblems(user_home(uid)); }

// Five zero-filled records in default order, each with its x-name, title and caption at their
// offsets and kind 0x04.
std::string OutOfOrderFolderTable() {
    std::string bytes;
    for (size_t i = 0; i < 5; ++i) {
        std::string rec(kRec, '\0');
        const Expected &d = kDefaults[i];
        rec.replace(0, strlen(d.xdir), d.xdir);
        // Record 1 gets "Sent" where F2 expects its stored key.
        const char *title = i == 1 ? "Sent" : d.title;
        rec.replace(64, strlen(title), title);
        rec.replace(144, strlen(d.caption), d.caption);
        rec[105] = 0x04;
        // pop3_opt and flag are 1 in the first record and 2 in the rest.
        rec[228] = rec[230] = i == 0 ? 1 : 2;
        bytes += rec;
    }
    return bytes;
}

}  // namespace twtest
