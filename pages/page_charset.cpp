// The web character set of the current user, as the page helpers read it:
// the preference record's charset_web, falling back to the configured
// default when the preference names none.
#include "pages/page_charset.h"

#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace tw::pages {

int WebCharset() {
    if (Preference.charset_web[0]) return MLC_CharsetWEncToValue(Preference.charset_web);
    if (GINI) return MLC_CharsetWEncToValue(GINI->DEFAULT_CHARSET_WEB);
    return MLC_CS_NONE;
}

}  // namespace tw::pages
