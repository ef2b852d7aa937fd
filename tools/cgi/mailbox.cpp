// mailbox.cgi: the folder list and one page of a folder's messages, sorted
// by date, size, sender or subject, with unread messages marked and a form
// to move or delete the selected ones (action.cgi).
#include <algorithm>
#include <string>
#include <vector>

#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_web.h"
#include "tools/cgi/site.h"
#include "tools/tarnwick/listing.h"

namespace {

// The cap on the requested page number: at the largest page size of 200, page 1,000,000 starts at
// record 199,999,800, which is below 2,147,483,647.
constexpr int kMaxPage = 1000000;

// The folder list beside the messages, with each folder's message count.
std::string FolderRows(const std::string &current) {
    int count = 0;
    // The list is loaded once. Because i lives outside the lambda, each call that RenderRows makes
    // moves on to the next record whose xdir is not empty, and returning false ends the rows.
    FolderRecord *recs = folder_load_all(session.user_addr, &count, 0);
    int i = 0;
    std::string rows = twsite::RenderRows("folder_row.dat", [&](OML_HANDLE *h) {
        while (recs && i < count && !recs[i].xdir[0]) ++i;
        if (!recs || i >= count) return false;
        const FolderRecord &r = recs[i++];
        int messages = 0;
        count_mails(session.user_addr, r.xdir, &messages, nullptr, nullptr);
        OML_StrSet(h, "$xname", r.xdir);
        OML_StrSet(h, "$xname_q", twsite::UrlEscape(r.xdir).c_str());
        OML_StrSet(h, "$title", r.title);
        OML_IntSet(h, "$count", messages);
        // The level is worked out from the whole loaded list, not from this record alone.
        OML_IntSet(h, "$level", folder_level(recs, count, r.xdir));
        OML_VarbAppend(h, "$if_current", OML_TYPE_COND, current == r.xdir ? 1 : 2);
        return true;
    });
    // Freed only after RenderRows has returned, because the lambda reads recs on every call.
    if (recs) folder_unload_all(recs);
    return rows;
}

std::string MessageRows(const std::vector<MIDX_REC> &recs, const std::string &folder_q) {
    size_t i = 0;
    // Renders the page, which is already sorted, in order; i counts the rows given so far.
    return twsite::RenderRows("mailbox_row.dat", [&](OML_HANDLE *h) {
        if (i >= recs.size()) return false;
        const MIDX_REC &r = recs[i++];
        char id[32];
        MBX_MsgIDGen(&r, id, sizeof id);
        // Delivery keys 1 and 2 serve as sender and subject; a null or empty key gets the fallback
        // text.
        const char *from = MBX_DeliveryKeyGet(&r, 1);
        const char *subject = MBX_DeliveryKeyGet(&r, 2);
        OML_StrSet(h, "$msgid", id);
        OML_StrSet(h, "$msgid_q", twsite::UrlEscape(id).c_str());
        OML_StrSet(h, "$folder_q", folder_q.c_str());
        OML_StrSet(h, "$from", from && *from ? from : "(unknown sender)");
        OML_StrSet(h, "$subject", subject && *subject ? subject : "(no subject)");
        OML_StrSet(h, "$date", twsite::DateText(r.date).c_str());
        OML_StrSet(h, "$size", twsite::SizeText(r.size).c_str());
        OML_VarbAppend(h, "$if_unread", OML_TYPE_COND, MBX_DeliverySeenGet(&r) == 0 ? 1 : 2);
        return true;
    });
}

}  // namespace

int main() {
    twsite::EnterPage("mailbox");
    const std::string folder = twsite::RequestFolder("folder");
    if (folder.empty()) return twsite::SendError("There is no such folder.");
    std::string sort = twsite::Var("sort");
    twcli::Order order = twcli::Order::kDate;
    // An empty sort, or one that ParseOrder rejects, becomes "date", so the page and its links
    // never carry an unknown order.
    if (sort.empty() || !twcli::ParseOrder(sort.c_str(), &order)) sort = "date";
    // At least 1, so the page count below never divides by zero; at most 200, the same limit that
    // prefs.cgi accepts.
    const int page_size = std::clamp(Preference.displen, 1, 200);
    // Bounded so that the first record's position stays within 32 bits.
    int page = std::clamp(MCGI_VarIntGet("page", 1), 1, kMaxPage);

    MBX_HANDLE mbx;
    if (MBX_Open(&mbx, session.user_addr, folder.c_str(), MBX_FLAG_RDONLY) < 0)
        return twsite::SendError("The folder cannot be opened.");
    std::vector<MIDX_REC> recs;
    int total = 0;
    int rc = twcli::SortedPage(&mbx, order, page, page_size, recs, &total);
    // Ceiling division with a floor of one page: 45 messages at 20 a page give (45+19)/20 = 3
    // pages, and an empty folder still has page 1.
    const int pages = std::max(1, (total + page_size - 1) / page_size);
    // With 3 pages, a request for page 7 is fetched again as page 3, which refills recs and total.
    if (rc == 0 && page > pages) {  // a page beyond the end shows the last one
        page = pages;
        rc = twcli::SortedPage(&mbx, order, page, page_size, recs, &total);
    }
    MBX_Close(&mbx);
    if (rc < 0) return twsite::SendError("The folder cannot be read.");

    const std::string folder_q = twsite::UrlEscape(folder);
    char *title_text = folder_title(session.user_addr, folder.c_str(), nullptr);
    const std::string title = title_text ? title_text : folder;
    const std::string folders = FolderRows(folder), rows = MessageRows(recs, folder_q);
    // No folder is preselected, and the folder on show is left out, so the move form never offers
    // it as a target.
    const std::string options = twsite::FolderOptions("", folder);

    OML_HANDLE *h = twsite::OpenPage("mailbox.dat");
    OML_StrSet(h, "$folder", folder.c_str());
    OML_StrSet(h, "$folder_q", folder_q.c_str());
    OML_StrSet(h, "$folder_title", title.c_str());
    OML_StrSet(h, "$sort", sort.c_str());
    OML_IntSet(h, "$page", page);
    OML_IntSet(h, "$pages", pages);
    OML_IntSet(h, "$total", total);
    // Both neighbours are always set, even page 0 or one past the last; the $if_prev and $if_next
    // conditions decide whether they are used.
    OML_IntSet(h, "$prev_page", page - 1);
    OML_IntSet(h, "$next_page", page + 1);
    OML_VarbAppend(h, "$if_prev", OML_TYPE_COND, page > 1 ? 1 : 2);
    OML_VarbAppend(h, "$if_next", OML_TYPE_COND, page < pages ? 1 : 2);
    OML_VarbAppend(h, "$if_empty", OML_TYPE_COND, recs.empty() ? 1 : 2);
    // These rows were rendered from their own templates above and are set as raw text.
    OML_RawSet(h, "$folder_rows", folders.c_str());
    OML_RawSet(h, "$message_rows", rows.c_str());
    OML_RawSet(h, "$folder_options", options.c_str());
    return twsite::SendPage(h);
}
