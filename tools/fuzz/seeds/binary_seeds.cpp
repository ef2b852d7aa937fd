// Seed writer of the fuzz targets over the binary user files: each file is
// made by the library itself in a private root (the same set-up as the
// targets), then copied into tools/fuzz/corpus/<name>/ (the target <name>_fuzz) in its
// input form, with a few damaged variants of each (a torn tail, a lost mark
// or header, an offset past the end) next to the sound ones.
//
//   binary_seeds <corpus dir>      (built and run by tools/fuzz/make-binary-seeds)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_accounts.h"
#include "tarnwick_domains.h"
#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

namespace {

// Corpus directory from the command line, set by main before any writer runs; every seed lands
// under it in a subdirectory named for its target.
std::string g_out;

// Writes one seed as g_out/target/name with mode 0644; the mkdir result is ignored so an existing
// target directory is reused, and a failed write aborts the whole run.
void Put(const char *target, const char *name, const std::string &bytes) {
    const std::string dir = g_out + "/" + target;
    mkdir(dir.c_str(), 0755);
    if (!fuzzhome::WriteBytes(dir + "/" + name, bytes.data(), bytes.size(), 0644)) abort();
}

// Bytes of a file in the fuzz user's home, as the library wrote it.
std::string Home(const char *name) { return twtest::ReadFile(fuzzhome::HomeFile(name)); }

// Drops the last n bytes, or everything when n is at least the size: a 25-byte string cut by 10
// keeps 15 bytes, a 5-byte one cut by 10 gives an empty string.
std::string Cut(const std::string &s, size_t n) { return s.substr(0, s.size() > n ? s.size() - n : 0); }

// The record is zeroed first so every field not set below, padding included, is zero in the
// written file; the library then writes it, and the variants are made from that output.
void Passwd() {
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.crypted, "$1$abcdefgh$0123456789abcdefghijkl");
    rec.extra_quota = 500;
    rec.level = 3;
    rec.flags = USER_FLAG_MUST_CHANGE;
    FUZZ_CHECK(UpdatePass2(fuzzhome::kUser, &rec) == 0);
    const std::string sound = Home(".passwd");
    Put("passwd_file", "sound", sound);
    Put("passwd_file", "short", Cut(sound, 10));
    std::string full = sound;
    // Overwrites the first PASSWD_CRYPTED_SIZE bytes of the file with 'x', leaving no zero byte
    // among them.
    memset(full.data(), 'x', PASSWD_CRYPTED_SIZE);  // a hash without its end
    Put("passwd_file", "hash-fills-field", full);
    Put("passwd_file", "empty-hash", std::string(PASSWD_RECORD_SIZE, '\0'));
}

void Token() {
    // One byte past MTKN_TOKEN_LEN for the terminating zero that MTKN_Gen is given room for.
    char token[MTKN_TOKEN_LEN + 1];
    FUZZ_CHECK(MTKN_Gen(fuzzhome::kUser, "fuzz text", token, sizeof token) == MTKN_OK);
    FUZZ_CHECK(MTKN_Save(fuzzhome::kUser, token) == MTKN_OK);
    const std::string t = Home(".token");
    Put("token_file", "token-of-fuzz-text", t);
    Put("token_file", "token-and-newline", t + "\n");
    Put("token_file", "zero-first", std::string(1, '\0') + t);
}

void Sessions() {
    // Removed first so the file holds only the sessions made here; pref_setdefault makes their
    // time-outs come from the defaults.
    unlink(fuzzhome::HomeFile(".sessions").c_str());
    pref_setdefault();
    FUZZ_CHECK(MUSER_SessCreate(fuzzhome::kUser, MUSER_SESS_MULTI));
    const std::string one = Home(".sessions");
    // The key of the second of three sessions is kept so that one can be cleared, giving a file of
    // three records with the middle one cleared.
    const std::string key = MUSER_SessCreate(fuzzhome::kUser, MUSER_SESS_MULTI);
    FUZZ_CHECK(MUSER_SessCreate(fuzzhome::kUser, MUSER_SESS_MULTI));
    FUZZ_CHECK(MUSER_SessClear(fuzzhome::kUser, key.c_str()) == MUSER_SESS_OK);
    const std::string three = Home(".sessions");
    Put("session_file", "one", one);
    Put("session_file", "three-one-cleared", three);
    Put("session_file", "torn-tail", Cut(three, 100));
    // Same records, but the two-byte mark replaced by "V1".
    Put("session_file", "no-mark", "V1" + three.substr(2));
    std::string unused = three;
    // The offset of 2 skips the mark, so the four zero bytes land on last_access of the first
    // record.
    memset(unused.data() + 2 + offsetof(WebSessionRecord, last_access), 0, 4);
    Put("session_file", "first-unused", unused);
}

void History() {
    // The address is set only for the logins below and removed again at the end, so later writers
    // do not see it.
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    unlink(fuzzhome::HomeFile("userlogin.log").c_str());
    // Seven logins with a mix of codes, appended to a log removed just before.
    for (signed char code : {1, 64, 1, 3, 64, 64, 4}) FUZZ_CHECK(userlog_login(fuzzhome::kUser, code, "192.0.2.7") == 0);
    const std::string h = Home("userlogin.log");
    Put("login_history", "mixed", h);
    // Both shorter variants are fixed-length prefixes of the same log, 1600 and 1000 bytes.
    Put("login_history", "successes-only", h.substr(0, 1600));
    Put("login_history", "short", h.substr(0, 1000));
    unsetenv("REMOTE_ADDR");
}

void Folders() {
    unlink(fuzzhome::HomeFile(".FOLDER").c_str());
    // The defaults are written into an empty table first, so the "defaults" seed is exactly what
    // default_folders_create makes.
    FUZZ_CHECK(default_folders_create(fuzzhome::kUser) == 0);
    const std::string defaults = Home(".FOLDER");
    FUZZ_CHECK(folder_add(fuzzhome::kUser, "", "Projects") > 0);
    const std::string one = Home(".FOLDER");
    FolderRecord *recs = nullptr;
    int n = 0;
    recs = folder_mem_load(fuzzhome::kUser, &n);
    // Six records after one added folder, so the new folder is record index 5 and the defaults
    // fill indices 0 to 4, the split used for the out-of-order seed.
    FUZZ_CHECK(recs && n == 6);
    // The field is read up to its size at most, as it need not end in a zero byte.
    const std::string parent(recs[5].xdir, strnlen(recs[5].xdir, sizeof recs[5].xdir));
    folder_mem_unload(recs);
    FUZZ_CHECK(folder_add(fuzzhome::kUser, parent.c_str(), "Child") > 0);
    const std::string tree = Home(".FOLDER");
    Put("folder_table", "defaults", defaults);
    Put("folder_table", "nested", tree);
    Put("folder_table", "torn-tail", Cut(tree, 40));
    // Parent links that loop: the child names itself.
    std::string loop = tree;
    // 6 * FOLDER_REC_SIZE is the start of record index 6, the folder added under "Projects"; its
    // first 32 bytes are copied over its bytes 32 to 63.
    memcpy(loop.data() + 6 * FOLDER_REC_SIZE + 32, loop.data() + 6 * FOLDER_REC_SIZE, 32);
    Put("folder_table", "parent-loop", loop);
    // The user folder before the defaults.
    Put("folder_table", "out-of-order", one.substr(5 * FOLDER_REC_SIZE) + defaults);
}

// Two files as one input (the form fuzzhome::SplitPair reads).
std::string PairInput(const std::string &items, const std::string &marks) {
    // Items length in two bytes, low byte first: 300 bytes (0x012C) gives 0x2C then 0x01, followed
    // by the items file and then the marks file.
    std::string out(2, '\0');
    out[0] = static_cast<char>(items.size() & 0xFF);
    out[1] = static_cast<char>(items.size() >> 8);
    return out + items + marks;
}

void Tags() {
    MTAG_LABEL label;
    memset(&label, 0, sizeof label);
    uint32_t a = 0, b = 0;
    strcpy(label.name, "work");
    // The new label IDs come back through a and b and are used for the marks below.
    FUZZ_CHECK(MLBL_Create(fuzzhome::kUser, &a, &label) == MTAG_OK);
    strcpy(label.name, "home");
    FUZZ_CHECK(MLBL_Create(fuzzhome::kUser, &b, &label) == MTAG_OK);
    // Message m1 gets both labels and m2 only the first, so the marks file holds three marks over
    // two labels.
    FUZZ_CHECK(MRES_Mark(fuzzhome::kUser, a, MTAG_TYPE_MESSAGE, "inbox\tm1") == MTAG_OK);
    FUZZ_CHECK(MRES_Mark(fuzzhome::kUser, b, MTAG_TYPE_MESSAGE, "inbox\tm1") == MTAG_OK);
    FUZZ_CHECK(MRES_Mark(fuzzhome::kUser, a, MTAG_TYPE_MESSAGE, "@.sent\tm2") == MTAG_OK);
    const std::string items = Home(".tag_item"), marks = Home(".tag_info");
    Put("tag_store", "two-labels-three-marks", PairInput(items, marks));
    Put("tag_store", "torn-append", PairInput(Cut(items, 1000), Cut(marks, 10)));
    Put("tag_store", "short-headers", PairInput(items.substr(0, 100), marks.substr(0, 100)));
    std::string high = items;
    // The four bytes just after the items header are set to 0xFF.
    memset(high.data() + MTAG_HDR_SIZE, 0xFF, 4);  // the highest possible ID
    Put("tag_store", "highest-id", PairInput(high, marks));
}

void Signatures() {
    // Removed first so slots 1 and 2 are the only ones in the file, with slot 1 as default.
    unlink(fuzzhome::HomeFile(".signature").c_str());
    FUZZ_CHECK(addSignature(fuzzhome::kUser, 1, "Work", "--\nAlice, Example Ltd") == 1);
    FUZZ_CHECK(addSignature(fuzzhome::kUser, 2, "Short", "A.") == 1);
    FUZZ_CHECK(setDefaultSignature(fuzzhome::kUser, 1) == 1);
    const std::string s = Home(".signature");
    Put("signature_file", "two-slots", s);
    Put("signature_file", "torn-text", Cut(s, 1));
    Put("signature_file", "cut-directory", s.substr(0, 2000));
    std::string past = s;
    // Single-byte changes at fixed offsets of the library's own output; the sound file is left as
    // written.
    past[8] = '\x7f';  // first end far past the file
    Put("signature_file", "end-past-file", past);
    std::string nul = s;
    nul[4097 + 3] = '\0';  // a zero byte inside the first text
    Put("signature_file", "zero-inside-text", nul);
}

void Groups() {
    // Both groups go into one book; the seeds come from its groupinfo file.
    FUZZ_CHECK(GADB_addGroup(fuzzhome::kUser, 1, "team", "bob@example.test\ncarol@example.test\n") == 1);
    FUZZ_CHECK(GADB_addGroup(fuzzhome::kUser, 1, "family", "dave@example.test\n") == 1);
    const std::string g = twtest::ReadFile(fuzzhome::BookDir() + "/groupinfo");
    Put("group_file", "two-groups", g);
    Put("group_file", "torn-text", Cut(g, 5));
    std::string count = g;
    count[0] = '\x09';  // more headers than the file holds
    Put("group_file", "count-too-high", count);
    std::string nul = g;
    // 4 + 2 * 140 is offset 284.
    nul[4 + 2 * 140] = '\0';  // the first text begins with a zero byte
    Put("group_file", "text-starts-with-nul", nul);
}

void UserDb() {
    char dir[TW_PATH_MAX];
    // MakeDomainDir fills in a path; cutting at its last slash keeps the parent, where USER.DB is
    // looked for.
    FUZZ_CHECK(MakeDomainDir("example.test", dir) == 0);
    *strrchr(dir, '/') = '\0';
    const std::string path = std::string(dir) + "/USER.DB";
    unlink(path.c_str());
    UserInfo ui;
    memset(&ui, 0, sizeof ui);
    ui.name = const_cast<char *>("Bob");
    FUZZ_CHECK(uinfo_store(fuzzhome::kOther, &ui) == 0);
    memset(&ui, 0, sizeof ui);
    ui.name = const_cast<char *>("Alice");
    // Bob is stored first, so Alice gets index 2, checked here.
    FUZZ_CHECK(uinfo_store(fuzzhome::kUser, &ui) == 0 && ui.index == 2);
    const std::string db = twtest::ReadFile(path);
    // Each seed is one leading byte then the database; 2 is the index checked above for Alice,
    // while 1 and 0 name other entries or none.
    Put("user_db", "alice-second", std::string(1, '\x02') + db);
    Put("user_db", "alice-last-torn", std::string(1, '\x02') + Cut(db, 100));
    Put("user_db", "recorded-entry-is-bob", std::string(1, '\x01') + db);
    Put("user_db", "no-entry-recorded", std::string(1, '\x00') + db);
}

void AddressBook() {
    ADB_INDEX rec;
    // The id "e1" is added twice on purpose; any non-negative result is accepted, and names keep
    // their leading and trailing spaces.
    for (const char *id : {"e1", "e2", "e1"}) {
        memset(&rec, 0, sizeof rec);
        strcpy(rec.id, id);
        strcpy(rec.name, "  Padded Name ");
        strcpy(rec.email, "someone@example.test");
        strcpy(rec.category, "1");
        FUZZ_CHECK(ADB_AdBookAdd(fuzzhome::kUser, 1, &rec) >= 0);
    }
    // Category ids 1, 2 and 7, leaving a gap.
    ADB_CATEGORY cats[3] = {{1, "Friends", 0}, {2, "Work", 1}, {7, "Other", 1}};
    FUZZ_CHECK(ADB_save_category(fuzzhome::kUser, 1, cats, 3) == 0);
    const std::string index = twtest::ReadFile(fuzzhome::BookDir() + "/.AIDX");
    const std::string categories = twtest::ReadFile(fuzzhome::BookDir() + "/.CATEGORY");
    Put("address_book", "three-entries", PairInput(index, categories));
    Put("address_book", "torn-tails", PairInput(Cut(index, 100), Cut(categories, 20)));
    std::string full = index;
    // The first sizeof(ADB_INDEX) bytes of the index become 'x'.
    memset(full.data(), 'x', sizeof rec);  // no field ends
    Put("address_book", "unterminated", PairInput(full, categories));
}

void DomainTables() {
    for (const char *d : {"example.test", "corp.example", "b.example"}) {
        // Value-initialised records, so bytes past each name are zero.
        DomainRecord rec{};
        strcpy(rec.domain, d);
        // Each domain gets host "mail.<domain>", added to both tables so the two files agree.
        snprintf(rec.host, sizeof rec.host, "mail.%s", d);
        FUZZ_CHECK(DomainRecAdd(&rec) == 0);
        HostRecord host{};
        strcpy(host.host, rec.host);
        strcpy(host.domain, d);
        FUZZ_CHECK(HostRecAdd(&host) == 0);
    }
    const std::string domains = twtest::ReadFile(fuzz::Root().path("etc/DomainTable"));
    const std::string hosts = twtest::ReadFile(fuzz::Root().path("etc/HostTable"));
    Put("domain_table", "three-domains", PairInput(domains, hosts));
    Put("domain_table", "torn-tails", PairInput(Cut(domains, 50), Cut(hosts, 7)));
    // Out of order, and a name in capitals.
    std::string unsorted = domains.substr(DOMAIN_REC_SIZE) + domains.substr(0, DOMAIN_REC_SIZE);
    // After the rotation the first byte is that of the second domain written.
    unsorted[0] = 'C';
    Put("domain_table", "unsorted-capitals", PairInput(unsorted, hosts));
}

void DomainInfoFile() {
    DomainInfo info;
    memset(&info, 0, sizeof info);
    strcpy(info.domain, "example.test");
    // Every byte of admin1 is 1, so no byte of the field is zero.
    memset(info.admin1, 1, sizeof info.admin1);
    FUZZ_CHECK(DomainInfoAdd(&info) == 0);
    char path[TW_PATH_MAX];
    FUZZ_CHECK(GetDomainInfoFile("example.test", path) == 0);
    const std::string rec = twtest::ReadFile(path);
    Put("domain_info", "record", rec);
    Put("domain_info", "short", Cut(rec, 1));
    std::string name = rec;
    memset(name.data(), 'n', DOMAIN_NAME_SIZE);  // a name without its end
    Put("domain_info", "unended-name", name);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: binary_seeds <corpus dir>\n");
        return 2;
    }
    g_out = argv[1];
    // Prepares the private root before any library call; all writers then share it in this order,
    // which is why those needing a fresh file remove it first.
    fuzzhome::Setup();
    Passwd();
    Token();
    Sessions();
    History();
    Folders();
    Tags();
    Signatures();
    Groups();
    UserDb();
    AddressBook();
    DomainTables();
    DomainInfoFile();
    return 0;
}
