// What every page program of the web interface does the same way: entering
// as a logged-in user, the request's folder, sort and page, opening and
// sending templates, rows rendered from row templates, redirects through the
// URL table, and the error page. The programs themselves stay a screen
// long; every store and check is the library's.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick_foundation.h"

namespace twsite {

// Runs the session check of the program (MCGI_Entry); without a valid
// session the library sends the login page and ends the process.
void EnterPage(const char *program);

// True when the request came as a POST.
bool IsPost();

// The request variable, or "" when absent.
std::string Var(const char *name, int index = 0);

// xname when it names a folder of the user's table; "" otherwise.
std::string KnownFolder(const std::string &xname);

// The folder named by the request variable `name` ("@" when absent) when it
// is a folder of the user's table; "" otherwise.
std::string RequestFolder(const char *name);

// Opens a page template of the user's form directory with the standard page
// variables; a missing template sends "Missing System File." and ends the
// process.
OML_HANDLE *OpenPage(const char *name);
// Renders the page (with its header) to standard output and closes it; the
// program's exit status (0, or 1 when rendering failed).
int SendPage(OML_HANDLE *h);

// Renders the row template `name` once for every call of fill that answers
// true, and returns the rows one after another, for a page to show as a
// raw variable. Values set by fill are escaped by the template engine.
std::string RenderRows(const char *name, const std::function<bool(OML_HANDLE *)> &fill);

// <option> rows (folder_option.dat) of the user's folders, `selected`
// marked, `skip` left out ("" for none).
std::string FolderOptions(const std::string &selected, const std::string &skip);

// Sends a redirect (303) through entry `url_id` of the URL table with the
// given text variables (names with their "$"); the exit status.
int Redirect(const char *url_id, const std::vector<std::pair<const char *, std::string>> &vars);

// The error page (error.dat) with a message text; exit status 0 (the page
// is the answer).
int SendError(const char *message);

// The path of another page program of this directory: the directory of
// SCRIPT_NAME and `page` ("/cgi-bin/mailbox.cgi"); `page` alone without it.
std::string PageURL(const char *page);

// Percent-encoded copy for a URL query value.
std::string UrlEscape(const std::string &text);

// "12 KB" style size of a message.
std::string SizeText(long bytes);
// "2026-12-13 09:15" (UTC) of a record's date.
std::string DateText(long when);

}  // namespace twsite
