// Writing the preference snapshot kept in each session record (the format
// is described in user_session_snapshot.cpp, which reads it): long reply
// texts are cut, in a fixed order, so that the line always fits.
#include <cstdio>
#include <cstring>
#include <string>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace {

// Longest line whose Base64 (4 characters per 3 bytes) still leaves, after
// the nine flags, room for a terminating zero in 256 bytes.
constexpr size_t kMaxLine = (255 - 9) / 4 * 3;
constexpr size_t kSnapshot = 256;

char Flag012(int v) { return v == 2 ? '2' : v == 1 ? '1' : '0'; }
char FlagBool(int v) { return v ? '1' : '0'; }

// A text field of the line: tabs, CR and LF would shift or end fields.
std::string FieldText(const char *text, size_t width) {
    std::string s(text, strnlen(text, width));
    for (char &c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// Cuts up to n bytes off the end of s without splitting a UTF-8 sequence;
// returns the bytes removed.
size_t CutTail(std::string &s, size_t n) {
    if (n >= s.size()) {
        size_t all = s.size();
        s.clear();
        return all;
    }
    size_t keep = s.size() - n;
    while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
    size_t removed = s.size() - keep;
    s.resize(keep);
    return removed;
}

std::string BuildLine(const std::string &sign, const std::string &name, const std::string &to,
                      const std::string &lang, const PreferenceRecord &p) {
    char nums[256];
    snprintf(nums, sizeof nums, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", p.displen, p.editor_width,
             p.editor_height, p.cookie_timeout, p.new_mail_interval, p.inner_rfc822, p.mail_options,
             p.mobile_page_line, p.reading_mode, p.header_type, p.sm_width, p.ml_height);
    return sign + "\t" + name + "\t" + to + "\t" + lang + "\t" + nums;
}

}  // namespace

extern "C" void MUSER_SessSnapshotEncode(const PreferenceRecord *pref, char out[256]) {
    memset(out, 0, kSnapshot);
    if (!pref) return;
    const PreferenceRecord &p = *pref;
    out[0] = Flag012(p.quoted_reply);
    out[1] = Flag012(p.use_sign);
    out[2] = FlagBool(p.use_vcard);
    out[3] = FlagBool(p.ia_result);
    out[4] = FlagBool(p.save_sent);
    out[5] = FlagBool(p.rm_jscript);
    out[6] = FlagBool(p.del_back);
    out[7] = (p.mail_type >= 1 && p.mail_type <= 3) ? static_cast<char>('0' + p.mail_type) : '0';
    out[8] = FlagBool(p.mobile_force_text);

    std::string sign = FieldText(p.reply_sign, sizeof p.reply_sign);
    std::string name = FieldText(p.reply_name, sizeof p.reply_name);
    std::string to = FieldText(p.reply_to, sizeof p.reply_to);
    std::string lang = FieldText(p.language, sizeof p.language);
    char suffix[32] = "";
    // The option bits are stated even when 0, so that reading the snapshot
    // never brings back a default bit the session was made without.
    if (p.lang_options > 0 || (p.lang_options == 0 && !lang.empty()))
        snprintf(suffix, sizeof suffix, "_%d", p.lang_options);
    lang += suffix;
    if (p.scheme > 0) {
        snprintf(suffix, sizeof suffix, "#%d", p.scheme);
        lang += suffix;
    }

    // Long reply texts give way, in this order, so that the numbers after
    // them (the session time-out among them) always survive whole.
    std::string line = BuildLine(sign, name, to, lang, p);
    for (std::string *text : {&to, &name, &sign}) {
        if (line.size() <= kMaxLine) break;
        CutTail(*text, line.size() - kMaxLine);
        line = BuildLine(sign, name, to, lang, p);
    }
    // Only absurd numbers can still overflow: drop whole trailing fields.
    if (line.size() > kMaxLine) {
        size_t tab = line.rfind('\t', kMaxLine);
        line.resize(tab == std::string::npos ? 0 : tab);
    }
    MTX_Base64Enc(line.data(), line.size(), out + 9, kSnapshot - 9);
}

