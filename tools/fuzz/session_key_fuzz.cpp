// libFuzzer target: session keys and URL-key files.
//
// Oracles:
// - a key text that parses gives a user, host and language that, made
//   into a new key, parse back to the same three; a key made again from it
//   keeps its ten-character head;
// - a URL-key file of any content reads back as that content (up to the
//   read limit and its first NUL), its key check answers one of its four
//   results, saving a new key over it keeps the id only when the stored key
//   names the same user, the file then holds exactly the new text, and
//   clearing it removes it.
//
// Input: byte 0 even: the rest is a key text; odd: the rest is the content
// of a URL-key file.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr char kId[] = "Fz.:09az";
constexpr char kUser[] = "fuzzuser";
constexpr char kNewKey[] = "$0123ABCD.fuzzuser:mail.example.com:en";

std::string IdPath(const char *id) { return fuzz::Root().path(std::string(tw::layout::kUrlKeyDir) + "/" + id); }

void KeyText(const std::string &key) {
    char user[512], host[128], lang[16];
    if (MUSER_SessKeyParse(key.c_str(), user, host, lang) != 1) return;
    FUZZ_CHECK(key[0] == '$');
    const std::string u = user, h = host, l = lang;
    if (const char *made = MUSER_SessKeyGen(u.c_str(), h.c_str(), l.c_str())) {
        char user2[512], host2[128], lang2[16];
        FUZZ_CHECK(MUSER_SessKeyParse(made, user2, host2, lang2) == 1);
        FUZZ_CHECK(u == user2 && h == host2 && l == lang2);
    }
    if (const char *again = MUSER_SessKeyReGen(key.c_str())) {
        const size_t dot = key.find('.');
        FUZZ_CHECK(dot <= 10 && key.compare(0, dot + 1, again, dot + 1) == 0);
    }
}

// The user named by the key of a URL-key text, "" when none.
std::string StoredUser(std::string_view text) {
    const size_t sep = text.find(";zelpref=");
    if (!text.starts_with("key=") || sep == std::string_view::npos) return "";
    std::string key(text.substr(4, std::min<size_t>(sep - 4, 255)));
    key = key.substr(0, key.find('\0'));
    char user[512];
    return MUSER_SessKeyParse(key.c_str(), user, nullptr, nullptr) == 1 ? user : "";
}

void UrlKeyFile(const std::string &content) {
    if (content.size() >= tw::layout::kUrlKeyCap) return;  // larger files are refused unread
    twtest::MakeDirs(fuzz::Root().path(tw::layout::kUrlKeyDir));
    twtest::WriteFile(IdPath(kId), content, 0600);
    const char *read = GetXimkey(kId);
    FUZZ_CHECK(read != nullptr);
    const std::string shown = content.substr(0, std::min<size_t>(content.find('\0'), 2048));
    FUZZ_CHECK(shown == read);
    const int check = ximkey_chk(kId, 0);
    FUZZ_CHECK(check >= 0 && check <= 3);

    char id[TW_XIMKEY_LEN + 1];
    strcpy(id, kId);
    FUZZ_CHECK(SaveXimkey(id, kNewKey, "p") == 0 && TW_XimkeyValid(id));
    const bool kept = strcmp(id, kId) == 0;
    FUZZ_CHECK(kept == (StoredUser(content) == kUser));
    FUZZ_CHECK(twtest::ReadFile(IdPath(id)) == std::string("key=") + kNewKey + ";zelpref=p");
    FUZZ_CHECK(ClearXimkey(id) == 0 && !twtest::Exists(IdPath(id)));
    if (!kept) FUZZ_CHECK(ClearXimkey(kId) == 0 && !twtest::Exists(IdPath(kId)));
}

void Setup() {
    fuzz::Root().WriteConf("MYHOSTNAME=mail.example.com\nMYDOMAIN=example.com\n");
    FUZZ_CHECK(StartIni() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0) KeyText(text.substr(0, text.find('\0')));
    else UrlKeyFile(text);
    return 0;
}
