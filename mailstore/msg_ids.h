// Message ID lists of the message operations: an array of 32-byte slots,
// one ID per slot (terminated unless it fills the slot). The one-message
// forms put their ID in a single slot and call the list form.
#pragma once

#include <cstring>

namespace msg {

// One ID as a one-slot list (cut to 32 bytes).
struct OneId {
    explicit OneId(const char *msgid) {
        if (msgid) memcpy(slot[0], msgid, strnlen(msgid, 32));
    }
    char slot[1][32] = {};
};

// A slot as a terminated string.
struct Id {
    explicit Id(const char *s) {
        memcpy(text, s, 32);
        text[32] = '\0';
    }
    char text[33];
};

}  // namespace msg
