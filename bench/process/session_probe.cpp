// A minimal program of the system: set up the process context and leave.
#include "tarnwick_foundation.h"

int main() {
    session_init();
    return session.proto[0] == 'h' ? 0 : 1;
}
