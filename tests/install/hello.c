/* A C program outside the tree: reads the root, loads nothing, and calls
 * into sessions, the index and accounts so that their C++ parts are linked. */
#include <stdio.h>
#include <string.h>

#include <tarnwick_accounts.h>
#include <tarnwick_foundation.h>
#include <tarnwick_mailstore.h>
#include <tarnwick_web.h>

int main(void) {
    MIDX_HANDLE h;
    MIDX_HandleClear(&h);
    if (MIDX_Open(&h, "", MIDX_MODE_WRITE) != -2) return 1;
    if (TW_UserIDCheck("../x") == 0) return 2;
    char line[256];
    snprintf(line, sizeof line, "root=%s", TW_Root());
    puts(line);
    return user_exist("nobody-here") == 0 ? 0 : 3;
}
