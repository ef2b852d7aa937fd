// The character set of the pages a user sees, for the page helpers that
// must keep multi-byte characters whole or tell where one ends. Internal to
// the page helpers.
#pragma once

namespace tw::pages {

// The character-set value (MLC_CS_*) of the user's web character set
// (Preference.charset_web), else of the configured DEFAULT_CHARSET_WEB;
// MLC_CS_NONE when neither names a known set.
int WebCharset();

}  // namespace tw::pages
