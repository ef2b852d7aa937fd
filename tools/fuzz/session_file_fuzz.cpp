// libFuzzer target: arbitrary bytes as a user's session file ".sessions"
// (a two-byte "V2" mark, then 348-byte records).
//
// The file is also read here by offset, independently of the store, and
// the store's answers are held against that reading:
//   - the listing gives every used record of a marked file, in order, and
//     refuses an unmarked file holding records;
//   - a get by a record's key gives the first used record with that key
//     head, byte for byte; a check finds the first record with that head
//     (invalidated or not) and removes only a file without the mark;
//   - none of these reads changes the file.
// Then the write paths: a clear keeps a subsequence of the records with
// the cleared one marked invalid, and a creation puts a record first whose
// key checks at once, keeping a subsequence of the rest. Both leave a
// marked file of whole records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_accounts.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

namespace {

constexpr size_t kRec = MUSER_SESS_RECORD_SIZE;
constexpr size_t kHead = sizeof(WebSessionRecord::key_prefix);

struct Parsed {
    bool marked = false;
    std::vector<std::string> recs;  // each record's 348 bytes
};

Parsed Parse(const std::string &bytes) {
    Parsed p;
    p.marked = bytes.size() >= 2 && bytes[0] == 'V' && bytes[1] == '2';
    for (size_t off = 2; off + kRec <= bytes.size(); off += kRec) p.recs.push_back(bytes.substr(off, kRec));
    return p;
}

int32_t Field32(const std::string &rec, size_t off) {
    return static_cast<int32_t>(fuzzhome::Le32(reinterpret_cast<const uint8_t *>(rec.data() + off)));
}
int32_t LastAccess(const std::string &rec) { return Field32(rec, offsetof(WebSessionRecord, last_access)); }
int32_t State(const std::string &rec) { return Field32(rec, offsetof(WebSessionRecord, state)); }

// A record as the store hands it out: the stored bytes, the two padding
// bytes zero.
std::string Decoded(std::string rec) {
    rec.replace(offsetof(WebSessionRecord, pad), sizeof(WebSessionRecord::pad), sizeof(WebSessionRecord::pad), '\0');
    return rec;
}

// True when every record of `part` appears in `whole` in the same order
// (padding aside: rewrites store it zero);
// `skip_state_of` (when not npos) names the record of `part` whose state
// word may differ.
bool Subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole,
                 size_t skip_state_of = std::string::npos) {
    size_t at = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        std::string want = Decoded(part[i]);
        bool found = false;
        while (at < whole.size() && !found) {
            std::string have = Decoded(whole[at++]);
            if (i == skip_state_of) {
                const size_t s = offsetof(WebSessionRecord, state);
                have.replace(s, 4, want, s, 4);
            }
            found = have == want;
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzhome::HomeFile(".sessions");
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));
    const Parsed file = Parse(input);
    // A check loads the snapshot of the record it finds into the process's
    // preferences; each input starts from the defaults.
    pref_setdefault();

    MUSER_SessInfo *list = nullptr;
    int count = -1;
    const int list_rc = MUSER_SessList(fuzzhome::kUser, &list, &count);
    if (file.recs.empty() || file.marked) {
        FUZZ_CHECK(list_rc == MUSER_SESS_OK);
        int n = 0;
        for (const std::string &r : file.recs) {
            if (LastAccess(r) == 0) continue;
            FUZZ_CHECK(n < count && list[n].last_access == LastAccess(r) && list[n].invalidated == (State(r) & 1));
            ++n;
        }
        FUZZ_CHECK(n == count && (count > 0) == (list != nullptr));
    } else {
        FUZZ_CHECK(list_rc == MUSER_SESS_BADVERSION && count == 0 && !list);
    }
    free(list);

    // Keys made from the heads the file holds (the first few records).
    std::vector<std::string> keys;
    for (size_t i = 0; i < file.recs.size() && i < 6; ++i) keys.push_back(file.recs[i].substr(0, kHead) + "fuzz");
    keys.push_back("$0badc0de.fuzz");
    for (const std::string &key : keys) {
        if (key[0] == '\0') {  // an empty key is refused before any file is read
            WebSessionRecord got;
            FUZZ_CHECK(MUSER_SessGet(fuzzhome::kUser, key.c_str(), &got) == MUSER_SESS_BADARG);
            FUZZ_CHECK(MUSER_SessCheck(fuzzhome::kUser, key.c_str(), 0) == MUSER_SESS_BADARG);
            continue;
        }
        const bool whole_head = strnlen(key.c_str(), kHead) == kHead;
        int first_used = -1, first_any = -1;
        for (size_t i = 0; i < file.recs.size() && whole_head; ++i) {
            if (file.recs[i].compare(0, kHead, key, 0, kHead) != 0) continue;
            if (first_any < 0) first_any = static_cast<int>(i);
            if (first_used < 0 && LastAccess(file.recs[i]) != 0) first_used = static_cast<int>(i);
        }
        WebSessionRecord got;
        const int get_rc = MUSER_SessGet(fuzzhome::kUser, key.c_str(), &got);
        FUZZ_CHECK(get_rc == (first_used >= 0 ? MUSER_SESS_OK : MUSER_SESS_NOTFOUND));
        if (get_rc == MUSER_SESS_OK) FUZZ_CHECK(memcmp(&got, Decoded(file.recs[first_used]).data(), kRec) == 0);
        FUZZ_CHECK(twtest::ReadFile(path) == input);

        const int check_rc = MUSER_SessCheck(fuzzhome::kUser, key.c_str(), 0);
        if (input.empty()) {
            FUZZ_CHECK(check_rc == MUSER_SESS_NOTFOUND);
        } else if (!file.marked) {
            FUZZ_CHECK(check_rc == MUSER_SESS_BADVERSION && !twtest::Exists(path));
            FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));
            continue;
        } else if (first_any < 0) {
            FUZZ_CHECK(check_rc == MUSER_SESS_NOTFOUND);
        } else if (State(file.recs[first_any]) & 1) {
            FUZZ_CHECK(check_rc == MUSER_SESS_INVALID);
        } else {
            FUZZ_CHECK(check_rc == MUSER_SESS_OK || check_rc == MUSER_SESS_EXPIRED);
        }
        FUZZ_CHECK(twtest::ReadFile(path) == input);
    }

    // A clear of the first used record: on a marked file the rest is kept
    // in order (or purged), the cleared record marked invalid.
    int target = -1;
    for (size_t i = 0; i < file.recs.size() && target < 0; ++i)
        if (LastAccess(file.recs[i]) != 0 && strnlen(file.recs[i].c_str(), kHead) == kHead) target = static_cast<int>(i);
    std::vector<std::string> before = file.recs;
    if (target >= 0) {
        const std::string key = file.recs[target].substr(0, kHead) + "fuzz";
        const int clear_rc = MUSER_SessClear(fuzzhome::kUser, key.c_str());
        const Parsed after = Parse(twtest::ReadFile(path));
        if (!file.marked) {
            FUZZ_CHECK(clear_rc == MUSER_SESS_NOTFOUND && twtest::ReadFile(path) == input);
        } else {
            FUZZ_CHECK(clear_rc == MUSER_SESS_OK && after.marked);
            FUZZ_CHECK((twtest::ReadFile(path).size() - 2) % kRec == 0);
            // The cleared record is the first of its head that is in use.
            size_t cleared = std::string::npos;
            for (size_t i = 0; i < after.recs.size() && cleared == std::string::npos; ++i)
                if (after.recs[i].compare(0, kHead, key, 0, kHead) == 0 && LastAccess(after.recs[i]) != 0)
                    cleared = i;
            FUZZ_CHECK(cleared != std::string::npos && (State(after.recs[cleared]) & 1));
            FUZZ_CHECK(Subsequence(after.recs, file.recs, cleared));
            before = after.recs;
        }
    }
    if (!file.marked) before.clear();

    // A creation that keeps the other sessions (its time-out from the
    // defaults, not from a snapshot a check loaded above).
    pref_setdefault();
    const char *made = MUSER_SessCreate(fuzzhome::kUser, MUSER_SESS_MULTI);
    FUZZ_CHECK(made != nullptr);
    const std::string key = made;
    const std::string now_bytes = twtest::ReadFile(path);
    const Parsed created = Parse(now_bytes);
    FUZZ_CHECK(created.marked && (now_bytes.size() - 2) % kRec == 0 && !created.recs.empty());
    FUZZ_CHECK(created.recs[0].compare(0, kHead, key, 0, kHead) == 0 && LastAccess(created.recs[0]) != 0);
    FUZZ_CHECK(Subsequence(std::vector<std::string>(created.recs.begin() + 1, created.recs.end()), before));
    FUZZ_CHECK(MUSER_SessCheck(fuzzhome::kUser, key.c_str(), 0) == MUSER_SESS_OK);
    WebSessionRecord got;
    FUZZ_CHECK(MUSER_SessGet(fuzzhome::kUser, key.c_str(), &got) == MUSER_SESS_OK);
    FUZZ_CHECK(memcmp(&got, Decoded(created.recs[0]).data(), kRec) == 0);
    return 0;
}
