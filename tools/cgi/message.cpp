// message.cgi: one message: its sender, subject and date, its text rendered
// by the library's message renderer, the move and delete forms, and on
// request ("reply=1") the text quoted for a reply. Opening a message marks
// it seen.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_pages.h"
#include "tarnwick_web.h"
#include "tools/cgi/site.h"

namespace {

// The message text after its header block (the whole text when it has no
// blank line ending a header block).
std::string_view BodyOf(std::string_view msg) {
    for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
        size_t at = msg.find(end);
        if (at != std::string_view::npos) return msg.substr(at + end.size());
    }
    return msg;
}

struct Text {
    std::string body;
    int flags;
};

int WriteText(OML_HANDLE *, FILE *out, void *arg) {
    const Text *t = static_cast<const Text *>(arg);
    show_text_to(out, t->body.c_str(), t->flags);
    return 0;
}

}  // namespace

int main() {
    twsite::EnterPage("message");
    const std::string folder = twsite::RequestFolder("folder");
    const std::string id = twsite::Var("id");
    if (folder.empty()) return twsite::SendError("There is no such folder.");
    if (!MIDX_IsMsgIDValid(id.c_str())) return twsite::SendError("There is no such message.");

    MBX_HANDLE mbx;
    if (MBX_Open(&mbx, session.user_addr, folder.c_str(), MBX_FLAG_WRITE) < 0)
        return twsite::SendError("The folder cannot be opened.");
    MIDX_REC rec;
    char *data = nullptr;
    int len = 0;
    if (MBX_IdxGet(&mbx, id.c_str(), &rec) != 0 || MBX_MsgGet(&mbx, id.c_str(), &data, &len) != 0) {
        MBX_Close(&mbx);
        free(data);
        return twsite::SendError("There is no such message.");
    }
    MBX_DeliverySeenSet(&mbx, id.c_str(), 1);  // a record without the delivery layout has no seen bit
    MBX_Close(&mbx);
    // The message bytes end at the first NUL for the renderer.
    std::string msg(data ? data : "", data ? strnlen(data, static_cast<size_t>(len)) : 0);
    free(data);

    const bool reply = twsite::Var("reply") == "1";
    Text body{std::string(BodyOf(msg)), SHOW_TEXT_READ};
    Text quote{body.body, SHOW_TEXT_REPLY};
    const char *from = MBX_DeliveryKeyGet(&rec, 1);
    const char *subject = MBX_DeliveryKeyGet(&rec, 2);
    const std::string options = twsite::FolderOptions("", folder);
    char *title = folder_title(session.user_addr, folder.c_str(), nullptr);

    OML_HANDLE *h = twsite::OpenPage("message.dat");
    OML_StrSet(h, "$folder", folder.c_str());
    OML_StrSet(h, "$folder_q", twsite::UrlEscape(folder).c_str());
    OML_StrSet(h, "$folder_title", title ? title : folder.c_str());
    OML_StrSet(h, "$msgid", id.c_str());
    OML_StrSet(h, "$msgid_q", twsite::UrlEscape(id).c_str());
    OML_StrSet(h, "$from", from && *from ? from : "(unknown sender)");
    OML_StrSet(h, "$subject", subject && *subject ? subject : "(no subject)");
    OML_StrSet(h, "$date", twsite::DateText(rec.date).c_str());
    OML_StrSet(h, "$size", twsite::SizeText(rec.size).c_str());
    OML_RawSet(h, "$folder_options", options.c_str());
    OML_FPSet(h, "$BODY_FP", WriteText, &body);
    OML_VarbAppend(h, "$if_reply", OML_TYPE_COND, reply ? 1 : 2);
    if (reply) OML_FPSet(h, "$QUOTE_FP", WriteText, &quote);
    return twsite::SendPage(h);
}
