/*
 * Tarnwick page helpers: the small text functions of list, search and
 * settings pages (page selector, search-hit snippet, shortened texts, names
 * made safe for URLs and files, content identifiers, the system error
 * page) and the rendering of message text for reading and for replies.
 *
 * Texts returned in a "process-wide buffer" are overwritten by the next
 * call of the same function. All functions are plain C; none of them
 * throws.
 */
#ifndef TARNWICK_PAGES_H
#define TARNWICK_PAGES_H

#include <stdio.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * Text functions for pages
 * ---------------------------------------------------------------------- */

/* Writes the page selector of a list of page_count pages to standard
 * output: nothing below 2 pages; links "[1 <a href=url&PAGE=2>2</a> ...]"
 * up to 10 pages; a drop-down list up to 100; a number field above. The
 * url is written with the bytes that could end an attribute or a script
 * string (blanks, controls, quotes, "<", ">", backslash, "`", 8-bit)
 * percent-encoded, and "&" as "&amp;" inside the links. */
void print_title(const char *url, int current_page, int page_count);

/* A copy of text (process-wide buffer, at most 511 bytes) fit for a URL
 * value or a file name: each of + < > % " \ / ? & ' space # and every
 * control byte becomes "_", a numeric character reference ("&#123;",
 * "&#x7B;") stays whole, a byte of 0x80 or above keeps the next byte with
 * it when that byte is 0x40 or above (a double-byte character). Never "."
 * or "..": those become "_" and "__". Null gives "". */
char *safe_cgistr(const char *text);

/* Shortens text for a list column. An empty or null text gives the
 * language text "MSG8"; with bit value 1 of Preference.lang_options the
 * result of text_wrap_real, otherwise text itself. */
const char *text_wrap(const char *text, int width, int dots);
/* text when it is no longer than width (0 to 255); otherwise its first
 * width - dots bytes (dots clamped to 0 .. width), never splitting a
 * character of the user's web character set, then dots "." characters, in
 * a process-wide buffer. */
const char *text_wrap_real(const char *text, int width, int dots);

/* A one-line search-hit snippet of at most out_size - 1 bytes into out: the
 * line of text_start .. text_end that holds match (match_len bytes), HTML-
 * escaped, the match wrapped in "<font color=red>" and "</font>", cut on
 * whole characters, entities and tags. charset is a scanning option
 * (MLG_OPT_*); showmatch uses MLG_OPT_DBCS. The snippet's length; -1 with
 * an empty out when match_len is below 1, the match lies outside the text
 * or out_size is not larger than match_len. */
int showmatch(char *out, int out_size, const char *match, int match_len, const char *text_start,
              const char *text_end);
int showmatch2(char *out, int out_size, const char *match, int match_len, const char *text_start,
               const char *text_end, int charset);

/* The bare file name of a URL or path (process-wide buffer): the name after
 * the last "/" or backslash ("index.html" when that is empty, "." or
 * ".."); with a "?" the name up to the last "?" followed by ".html".
 * Double-byte characters of the web character set are kept whole; control
 * bytes become "_". Null or empty gives "". */
const char *purename(const char *url);

/* A content identifier for the file at path (process-wide buffer): the
 * time, the file's inode number (upper-case hexadecimal, "%lX$%X") and the
 * context's login address. Null when the file's status cannot be read. */
const char *gen_cid(const char *path);

/* The system error page: a "Content-Type: text/html" header, then the
 * template system_error.dat of the form directory with "$user" and
 * "$action" replaced by the HTML-escaped arguments, and exit status 0;
 * without the template "Missing System Files.\n" and exit status 1. */
void error_system(const char *user, const char *action) __attribute__((noreturn));

/* ------------------------------------------------------------------------
 * Message text rendering
 * ---------------------------------------------------------------------- */

/* Flags of show_text (combined by OR). */
#define SHOW_TEXT_READ 0x02      /* reading view: line breaks, quote colours, links */
#define SHOW_TEXT_REPLY 0x04     /* reply quote ("> "), signature cut (without READ) */
#define SHOW_TEXT_SPACES 0x08    /* spaces copied as they are, no "&nbsp;" */
#define SHOW_TEXT_AMP 0x10       /* "&amp;quot;", "&amp;lt;", "&amp;gt;" */
#define SHOW_TEXT_SCRIPT 0x20    /* backslash before apostrophes and backslashes */

/* Marker bytes callers put into a text. */
#define SHOW_MARK_HIGHLIGHT_ON '\001'
#define SHOW_MARK_TERM_ON '\002'
#define SHOW_MARK_TERM_OFF '\003'
#define SHOW_MARK_HIGHLIGHT_OFF '\004'

/* Key of "etc/roduva.conf" holding the news-search address (the prefix of
 * every news-search link, ending in a query parameter), and its default. */
#define TW_NEWS_SEARCH_URL_KEY "NEWS_SEARCH_URL"
#define TW_NEWS_SEARCH_URL_DEFAULT "https://news.google.com/search?q="

/* A filter the text passes through before it is rendered: (text, length,
 * 0) gives the text to render; null renders nothing. The program that
 * installs it owns what it returns. */
typedef char *(*SHOW_FILTER_FUNC)(const char *text, int len, int flag);

/* When 0, show_text writes nothing (initially 10,485,760). */
extern int IMODE_remainder_show_size;
/* Null, or the filter above. */
extern SHOW_FILTER_FUNC show_filter;
/* The bytes that continue a terminal escape sequence ("[0123456789;,"). */
extern const char *str_ansicode;

/* Renders a message text (flags SHOW_TEXT_*) and writes it to standard
 * output. Null or empty texts write nothing. */
void show_text(const char *text, int flags);
/* The same rendering written to out (a page template's callback stream). */
void show_text_to(FILE *out, const char *text, int flags);
/* Colours of news-search links ("red") and highlights ("darkgreen"). */
void mark_init(void);
/* Sets both colours (a null one returns to its default). The texts are
 * referenced, not copied: they must outlive the rendering. */
void mark_setup(const char *term_color, const char *highlight_color);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_PAGES_H */
