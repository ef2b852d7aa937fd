// Process-wide program registers and the installation's shape: the
// program type (read by the deny-IP rules), the old program-name calls
// (kept as no-ops; the working register is MAUTH_ProgNameSet/Get), and the
// single-server, multi-domain answers.
#include "tarnwick_foundation.h"

namespace {
int g_prog_type = 0;
}

extern "C" {

void ProgTypeSet(int type) { g_prog_type = type; }
int ProgTypeGet(void) { return g_prog_type; }

int prog_name_set(const char * /*name*/) { return 0; }
int prog_name_reset(void) { return 0; }
void prog_name_get(void) {}

char *GetUserHomeSrv(void) {
    static char none[1];
    none[0] = '\0';
    return none;
}
int isMultiDomain(void) { return 1; }
int isMultiServer(void) { return 0; }

}  // extern "C"
