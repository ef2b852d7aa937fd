// The preference snapshot kept in each session record: nine flag
// characters and the Base64 of one tab-separated line of sixteen fields,
// always fitting the record's 256 bytes. This file reads it (every page
// request's check does, so it uses no heap); the writer is in
// user_session_snapshot_encode.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace {

constexpr size_t kSnapshot = 256;
constexpr int kFields = 16;

int ToInt(std::string_view s) {
    char buf[32];
    tw::CopyText(buf, sizeof buf, s);
    return static_cast<int>(strtol(buf, nullptr, 10));
}

void ApplyLanguage(PreferenceRecord *pref, std::string_view field) {
    if (pref->language[0]) return;
    tw::CopyText(pref->language, sizeof pref->language, field);
    int options = 0, scheme = 0, default_options = 0;
    int stated = lang_options(pref->language, &options);
    lang_scheme(pref->language, &scheme);
    pref->lang_options = options;
    pref->scheme = scheme;
    langconf_get(pref->language, pref->charset_enc, pref->charset_web, &pref->charset_8bit, &pref->lang_extra,
                 &default_options);
    // Bits the snapshot states (also "_0") are the session's own; only a
    // snapshot without them takes the language's defaults.
    if (!stated && pref->lang_options == 0) pref->lang_options = default_options;
}

}  // namespace

extern "C" void MUSER_SessSnapshotDecode(const char *snapshot, size_t len, PreferenceRecord *pref) {
    if (!snapshot || !pref) return;
    size_t n = strnlen(snapshot, len < kSnapshot ? len : kSnapshot);
    if (n < 5) return;
    auto flag = [&](size_t i) { return i < n ? snapshot[i] : '0'; };
    auto f012 = [](char c) { return c == '2' ? 2 : c == '1' ? 1 : 0; };
    pref->quoted_reply = f012(flag(0));
    pref->use_sign = f012(flag(1));
    pref->use_vcard = flag(2) == '1';
    pref->ia_result = flag(3) == '1';
    pref->save_sent = flag(4) == '1';
    pref->rm_jscript = flag(5) == '1';
    pref->del_back = flag(6) == '1';
    pref->mail_type = (flag(7) >= '1' && flag(7) <= '3') ? flag(7) - '0' : 0;
    pref->mobile_force_text = flag(8) == '1';

    std::string_view b64 = n > 9 ? std::string_view(snapshot + 9, n - 9) : std::string_view();
    // A snapshot that filled its field, or ends inside a Base64 group, was
    // cut by an older writer: its last field is not whole.
    bool cut = n == kSnapshot || b64.size() % 4 != 0;
    b64 = b64.substr(0, b64.size() - b64.size() % 4);
    char line[kSnapshot];
    int got = b64.empty() ? 0 : MTX_Base64Dec(b64.data(), b64.size(), line, sizeof line - 1);
    if (got < 0) got = 0;
    std::string_view rest(line, static_cast<size_t>(got));
    bool any = got > 0;
    if (cut && any) {
        size_t tab = rest.rfind('\t');
        any = tab != std::string_view::npos;
        rest = any ? rest.substr(0, tab) : std::string_view();
    }

    std::string_view fields[kFields];
    int count = 0;
    while (any && count < kFields) {
        size_t tab = rest.find('\t');
        fields[count++] = rest.substr(0, tab);
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }

    if (count > 0) tw::CopyText(pref->reply_sign, sizeof pref->reply_sign, fields[0]);
    if (count > 1) tw::CopyText(pref->reply_name, sizeof pref->reply_name, fields[1]);
    if (count > 2) tw::CopyText(pref->reply_to, sizeof pref->reply_to, fields[2]);
    if (count > 3) ApplyLanguage(pref, fields[3]);
    int32_t *ints[] = {&pref->displen,          &pref->editor_width,   &pref->editor_height, &pref->cookie_timeout,
                       &pref->new_mail_interval, &pref->inner_rfc822,   &pref->mail_options,  &pref->mobile_page_line,
                       &pref->reading_mode,     &pref->header_type,    &pref->sm_width,      &pref->ml_height};
    for (int i = 4; i < count; ++i) *ints[i - 4] = ToInt(fields[i]);
    if (count < 15) pref->sm_width = 142;
    if (count < 16) pref->ml_height = 220;
}

namespace tw::web {

int32_t SnapshotTimeout(const char *snapshot) {
    PreferenceRecord p{};
    // A non-empty language keeps the decoder away from the language table.
    p.language[0] = '-';
    MUSER_SessSnapshotDecode(snapshot, kSnapshot, &p);
    return p.cookie_timeout;
}

}  // namespace tw::web
