// Prompting through the conversation item (_pam_prompt, _pam_vprompt) and
// asking for the user name (pam_get_user).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpam/mpam_internal.h"

extern "C" {

int _pam_vprompt(MPAM_HANDLE *handle, int style, char **response, const char *fmt, va_list ap) {
    if (response) *response = nullptr;
    const void *item = nullptr;
    if (pam_get_item(handle, PAM_CONV, &item) != PAM_SUCCESS || !item) return PAM_SYSTEM_ERR;
    const auto *conv = static_cast<const struct pam_conv *>(item);
    if (!conv->conv || !fmt) return PAM_SYSTEM_ERR;

    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    struct pam_message msg = {style, text};
    const struct pam_message *msgs = &msg;
    struct pam_response *resp = nullptr;
    int rc = conv->conv(1, &msgs, &resp, conv->appdata_ptr);
    if (resp) {
        if (response)
            *response = resp->resp;
        else if (resp->resp) {
            mpam::Wipe(resp->resp, strlen(resp->resp));
            free(resp->resp);
        }
        free(resp);
    }
    return rc;
}

int _pam_prompt(MPAM_HANDLE *handle, int style, char **response, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = _pam_vprompt(handle, style, response, fmt, ap);
    va_end(ap);
    return rc;
}

int pam_get_user(MPAM_HANDLE *handle, const char **user, const char *prompt) {
    if (!handle || !user) return PAM_SYSTEM_ERR;
    const void *value = nullptr;
    if (pam_get_item(handle, PAM_USER, &value) == PAM_SUCCESS && value) {
        *user = static_cast<const char *>(value);
        return PAM_SUCCESS;
    }
    if (!prompt) {
        const void *item = nullptr;
        prompt = pam_get_item(handle, PAM_USER_PROMPT, &item) == PAM_SUCCESS && item
                     ? static_cast<const char *>(item)
                     : "Login:";
    }
    char *answer = nullptr;
    int rc = _pam_prompt(handle, PAM_PROMPT_ECHO_ON, &answer, "%s", prompt);
    if (rc != PAM_SUCCESS) {
        free(answer);
        return rc;
    }
    // A conversation that answers nothing has not given a user.
    if (!answer) return PAM_CONV_ERR;
    rc = pam_set_item(handle, PAM_USER, answer);
    free(answer);
    if (rc != PAM_SUCCESS) return rc;
    rc = pam_get_item(handle, PAM_USER, &value);
    if (rc == PAM_SUCCESS) *user = static_cast<const char *>(value);
    return rc;
}

}  // extern "C"
