// The one name check of the domain subsystem: domain and host names are
// lower-cased, then must be labels of letters, digits and "-" joined by "."
// and fit a 64-byte field with its NUL. A name that fails is refused whole;
// a cut name could be another domain's.
#pragma once

#include "tarnwick_domains.h"

namespace tw::domains {

using Name = char[DOMAIN_NAME_SIZE];

// The lower-cased name into out when it passes; false (out empty) otherwise.
bool NormalizeName(const char *name, Name &out);

}  // namespace tw::domains
