// prefs.cgi: the user's display and reply settings. A GET shows them; a
// POST carrying the session's crumb stores them in the user's preference
// file and in the running session (whose copy every page reads), then shows
// the page again.
#include <cstdio>
#include <cstring>
#include <string>

#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "tools/cgi/site.h"

namespace {

constexpr int kMaxPerPage = 200;

// The form's fields over rec; false (with *error) for a value out of range.
bool TakeForm(PreferenceRecord &rec, const char **error) {
    const int per_page = MCGI_VarIntGet("displen", -1);
    if (per_page < 1 || per_page > kMaxPerPage) {
        *error = "Messages per page must be a number from 1 to 200.";
        return false;
    }
    const std::string name = twsite::Var("reply_name"), to = twsite::Var("reply_to");
    if (name.size() >= sizeof rec.reply_name || to.size() >= sizeof rec.reply_to) {
        *error = "The name or the reply address is too long.";
        return false;
    }
    rec.displen = per_page;
    snprintf(rec.reply_name, sizeof rec.reply_name, "%s", name.c_str());
    snprintf(rec.reply_to, sizeof rec.reply_to, "%s", to.c_str());
    rec.quoted_reply = twsite::Var("quoted_reply") == "1" ? 1 : 0;
    rec.save_sent = twsite::Var("save_sent") == "1" ? 1 : 0;
    return true;
}

void CopyForm(const PreferenceRecord &from, PreferenceRecord &to) {
    to.displen = from.displen;
    memcpy(to.reply_name, from.reply_name, sizeof to.reply_name);
    memcpy(to.reply_to, from.reply_to, sizeof to.reply_to);
    to.quoted_reply = from.quoted_reply;
    to.save_sent = from.save_sent;
}

}  // namespace

int main() {
    twsite::EnterPage("prefs");
    const char *error = nullptr;
    if (twsite::IsPost()) {
        if (!MCGI_CrumbCheck(0)) return 1;  // the login page with the reason was sent
        // The stored file is the whole record; the session holds only part
        // of it, so the file is read, changed and written back.
        PreferenceRecord stored;
        load_pref_struct(session.user_addr, &stored);
        if (TakeForm(stored, &error)) {
            if (save_pref2(session.user_addr, &stored) != 1) {
                error = "The settings could not be saved.";
            } else {
                CopyForm(stored, Preference);
                MUSER_SessUpdate(session.user_addr, session.sess_key);
                return twsite::Redirect("prefs", {});
            }
        }
    }
    OML_HANDLE *h = twsite::OpenPage("prefs.dat");
    OML_IntSet(h, "$displen", Preference.displen);
    OML_StrSet(h, "$reply_name", Preference.reply_name);
    OML_StrSet(h, "$reply_to", Preference.reply_to);
    OML_VarbAppend(h, "$if_quoted_reply", OML_TYPE_COND, Preference.quoted_reply ? 1 : 2);
    OML_VarbAppend(h, "$if_save_sent", OML_TYPE_COND, Preference.save_sent ? 1 : 2);
    OML_VarbAppend(h, "$if_saved", OML_TYPE_COND, !error && twsite::Var("saved") == "1" ? 1 : 2);
    OML_StrSet(h, "$error", error ? error : "");
    return twsite::SendPage(h);
}
