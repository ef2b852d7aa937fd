// A minimal CGI program for the harness tests: prints the HTML header and
// one "name=value" line per request variable named on the command line
// (all values of each), and exits with the request's "status" variable.
#include <cstdio>

#include "tarnwick_foundation.h"

int main(int argc, char **argv) {
    OML_HeaderPrint(OML_HEADER_HTML);
    for (int i = 1; i < argc; ++i)
        for (int n = 0; const char *v = MCGI_VarStrGet(argv[i], n); ++n) printf("%s=%s\n", argv[i], v);
    return MCGI_VarIntGet("status", 0);
}
