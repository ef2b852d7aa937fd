// The response header kind of a page for the user's language: the two
// handset mark-ups for language codes beginning with "imw" and "wdz".
// Internal to the web layer; defined in page_vars.cpp.
#pragma once

namespace tw::web {

// OML_HEADER_HANDSET1, OML_HEADER_HANDSET2, or 0 (the default kind).
int PageHeaderKind(const char *language);

}  // namespace tw::web
