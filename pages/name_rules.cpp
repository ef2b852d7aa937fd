// The double-byte rule of the name helpers (name_rules.h).
#include "pages/name_rules.h"

namespace tw::pages {

bool DoubleByteAt(const unsigned char *p, bool (*lead_ok)(unsigned char)) {
    if (p[0] < 0x80 || (lead_ok && !lead_ok(p[0]))) return false;
    return p[1] >= 0x40 && p[1] != 0x7F;
}

}  // namespace tw::pages
