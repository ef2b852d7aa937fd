// print_title: the page selector of long lists. Links up to 10 pages, a
// drop-down list up to 100, a number field beyond. The list's URL is the
// page program's, but it may carry request values (a folder name, a search
// text), so it is written with every byte that could end the attribute or
// the script string it stands in percent-encoded.
#include <cstdio>
#include <string>

#include "tarnwick_pages.h"

namespace {

constexpr int kLinkPages = 10;
constexpr int kListPages = 100;

// Sends the browser to the chosen page and resets the list, so that going
// back shows the current page again.
constexpr char kListScript[] =
    "<script language=\"JavaScript\">\n"
    "function Squick(sel) {\n"
    "  var page = sel.options[sel.selectedIndex].value;\n"
    "  sel.selectedIndex = 0;\n"
    "  location.href = \"%s&PAGE=\" + page;\n"
    "}\n"
    "</script>\n";

// Clamps the typed number to the pages there are.
constexpr char kFieldScript[] =
    "<script language=\"JavaScript\">\n"
    "function Squick(field) {\n"
    "  var page = parseInt(field.value, 10);\n"
    "  if (isNaN(page) || page < 1) page = 1;\n"
    "  if (page > %d) page = %d;\n"
    "  location.href = \"%s&PAGE=\" + page;\n"
    "}\n"
    "</script>\n";

bool Unsafe(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

// The URL with the bytes that could leave an attribute value or a script
// string percent-encoded; with html, "&" also becomes "&amp;".
std::string PageUrl(const char *url, bool html) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char *p = url ? url : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (Unsafe(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == '&' && html) {
            out += "&amp;";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

extern "C" void print_title(const char *url, int current_page, int page_count) {
    if (page_count < 2) return;
    if (page_count <= kLinkPages) {
        const std::string href = PageUrl(url, true);
        fputs("[", stdout);
        for (int page = 1; page <= page_count; ++page) {
            if (page == current_page)
                printf("%d ", page);
            else
                printf("<a href=%s&PAGE=%d>%d</a> ", href.c_str(), page, page);
        }
        fputs("]", stdout);
        return;
    }
    const std::string target = PageUrl(url, false);
    if (page_count <= kListPages) {
        fputs("<SELECT SIZE=1 class=\"shared\" NAME=\"PAGE\" OnChange=\"Squick(this);\" language=\"JavaScript\">",
              stdout);
        printf("<OPTION VALUE=\"%d\"> %d</OPTION>\n", current_page, current_page);
        for (int page = 1; page <= page_count; ++page)
            if (page != current_page) printf("<OPTION VALUE=\"%d\">%d</OPTION>\n", page, page);
        fputs("</select>", stdout);
        printf(kListScript, target.c_str());
        return;
    }
    printf("<input type=\"text\" name=\"PAGE\" size=\"4\" value=\"%d\" onChange=\"Squick(this);\" "
           "language=\"JavaScript\">",
           current_page);
    printf("/%d ", page_count);
    printf(kFieldScript, page_count, page_count, target.c_str());
}
