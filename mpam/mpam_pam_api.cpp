// The functions modules call on a handle: items (pam_set_item,
// pam_get_item), named module data (pam_set_data, pam_get_data), the
// environment list (pam_putenv, pam_getenv, pam_getenvlist, _pam_findenv),
// prompting through the conversation item (_pam_prompt, _pam_vprompt,
// pam_get_user) and the texts of PAM codes (pam_strerror).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpam/mpam_internal.h"

// Items: each stored value is the handle's own copy; a replaced or cleared
// value is wiped before it is freed, since items hold passwords.

extern "C" const char *const _pam_item_name[MPAM_ITEM_COUNT] = {
    "(NO ITEM)",   "PAM_SERVICE", "PAM_USER",       "PAM_TTY",           "PAM_RHOST",
    "PAM_CONV",    "PAM_AUTHTOK", "PAM_OLDAUTHTOK", "PAM_RUSER",         "PAM_USER_PROMPT",
    "PAM_REPOSITORY", "PAM_AUTHTOK_PROMPT", "PAM_OLDAUTHTOK_PROMPT", nullptr, nullptr};

namespace {

// Overwrites len bytes with 0xD0 in a way the compiler cannot drop.
void Wipe(void *data, size_t len) {
    if (!data || len == 0) return;
    memset(data, 0xD0, len);
    // The barrier makes the stores observable, so they survive optimisation
    // even though the memory is freed right after.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

size_t ItemSize(int item, const void *value) {
    if (!value) return 0;
    if (item == PAM_CONV) return sizeof(struct pam_conv);
    if (item == PAM_REPOSITORY) return sizeof(struct pam_repository);
    return strlen(static_cast<const char *>(value)) + 1;
}

}  // namespace

extern "C" {

int pam_set_item(MPAM_HANDLE *handle, int item, const void *value) {
    if (!handle) return PAM_SYSTEM_ERR;
    if (item < 1 || item >= MPAM_ITEM_COUNT) return PAM_SYMBOL_ERR;
    // The new copy is made before the old value goes, so a value taken from
    // the slot itself stays readable while it is copied.
    void *copy = nullptr;
    if (value) {
        size_t size = ItemSize(item, value);
        copy = malloc(size);
        if (copy) memcpy(copy, value, size);
    }
    if (void *old = handle->items[item]) {
        Wipe(old, ItemSize(item, old));
        free(old);
        handle->items[item] = nullptr;
    }
    if (value && !copy) return PAM_BUF_ERR;
    handle->items[item] = copy;
    return PAM_SUCCESS;
}

int pam_get_item(MPAM_HANDLE *handle, int item, const void **value) {
    if (!handle || !value) return PAM_SYSTEM_ERR;
    if (item < 1 || item >= MPAM_ITEM_COUNT) return PAM_SYMBOL_ERR;
    *value = handle->items[item];
    return PAM_SUCCESS;
}

}  // extern "C"

// Named module data: a list of name, data pointer and cleanup function;
// new names go to the front.

namespace {

MPAM_DATA *Find(MPAM_HANDLE *handle, const char *name) {
    for (MPAM_DATA *entry = handle->data; entry; entry = entry->next)
        if (strcmp(entry->name, name) == 0) return entry;
    return nullptr;
}

}  // namespace

extern "C" {

int pam_set_data(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup) {
    if (!handle || !name) return PAM_SYSTEM_ERR;
    if (MPAM_DATA *entry = Find(handle, name)) {
        if (entry->cleanup) entry->cleanup(handle, entry->data, 0);
        entry->data = data;
        entry->cleanup = cleanup;
        return PAM_SUCCESS;
    }
    auto *entry = static_cast<MPAM_DATA *>(calloc(1, sizeof(MPAM_DATA)));
    if (!entry) return PAM_BUF_ERR;
    entry->name = tw::DupText(name);
    if (!entry->name) {
        free(entry);
        return PAM_BUF_ERR;
    }
    entry->data = data;
    entry->cleanup = cleanup;
    entry->next = handle->data;
    handle->data = entry;
    return PAM_SUCCESS;
}

int pam_get_data(MPAM_HANDLE *handle, const char *name, const void **data) {
    if (!handle || !name || !data) return PAM_SYSTEM_ERR;
    MPAM_DATA *entry = Find(handle, name);
    if (!entry) return PAM_NO_MODULE_DATA;
    *data = entry->data;
    return PAM_SUCCESS;
}

}  // extern "C"

// The environment list: own copies of "name=value" strings in a growing
// array.

extern "C" {

int _pam_findenv(MPAM_HANDLE *handle, const char *name, size_t length) {
    if (!handle || !name) return -1;
    for (int i = 0; i < handle->env_count; ++i) {
        const char *entry = handle->env[i];
        // The entry must be at least `length` long before its byte there
        // is read: a name longer than its text must not read past it.
        if (strnlen(entry, length) == length && strncmp(entry, name, length) == 0 && entry[length] == '=') return i;
    }
    return -1;
}

int pam_putenv(MPAM_HANDLE *handle, const char *namevalue) {
    if (!handle || !namevalue) return PAM_SYSTEM_ERR;
    const char *eq = strchr(namevalue, '=');
    if (!eq) return PAM_SYSTEM_ERR;
    int index = _pam_findenv(handle, namevalue, static_cast<size_t>(eq - namevalue));
    char *copy = tw::DupText(namevalue);
    if (!copy) return PAM_BUF_ERR;
    if (index >= 0) {
        free(handle->env[index]);
        handle->env[index] = copy;
        return PAM_SUCCESS;
    }
    if (handle->env_count == handle->env_capacity) {
        if (handle->env_capacity > (INT32_MAX - 1) / 2) {
            free(copy);
            return PAM_BUF_ERR;
        }
        int32_t capacity = 2 * handle->env_capacity + 1;
        auto **grown = static_cast<char **>(realloc(handle->env, static_cast<size_t>(capacity) * sizeof(char *)));
        if (!grown) {
            free(copy);
            return PAM_BUF_ERR;
        }
        handle->env = grown;
        handle->env_capacity = capacity;
    }
    handle->env[handle->env_count++] = copy;
    return PAM_SUCCESS;
}

const char *pam_getenv(MPAM_HANDLE *handle, const char *name) {
    if (!handle || !name || strchr(name, '=')) return nullptr;
    int index = _pam_findenv(handle, name, strlen(name));
    return index < 0 ? nullptr : strchr(handle->env[index], '=') + 1;
}

char **pam_getenvlist(MPAM_HANDLE *handle) {
    if (!handle) return nullptr;
    auto **list = static_cast<char **>(calloc(static_cast<size_t>(handle->env_count) + 1, sizeof(char *)));
    if (!list) return nullptr;
    for (int i = 0; i < handle->env_count; ++i) {
        list[i] = tw::DupText(handle->env[i]);
        if (!list[i]) {
            for (int j = i - 1; j >= 0; --j) free(list[j]);
            free(list);
            return nullptr;
        }
    }
    return list;
}

}  // extern "C"

// Prompting through the conversation item and asking for the user name.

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
            Wipe(resp->resp, strlen(resp->resp));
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

// The text of a PAM code ("#<code>" for an unknown one).

namespace {

const char *const kTexts[] = {"success",
                              "failed to load module",
                              "invalid symbol",
                              "error in service module",
                              "system error",
                              "memory buffer error",
                              "conversation failure",
                              "permission denied",
                              "maximum number of tries exceeded",
                              "authentication error",
                              "new authentication token required",
                              "insufficient credentials",
                              "authentication information is unavailable",
                              "unknown user",
                              "failed to retrieve user credentials",
                              "user credentials have expired",
                              "failed to set user credentials",
                              "user accound has expired",
                              "password has expired",
                              "session failure",
                              "authentication token failure",
                              "failed to recover old authentication token",
                              "authentication token lock busy",
                              "authentication token aging disabled",
                              "module data not found",
                              "ignore this module",
                              "general failure",
                              "try again",
                              "unknown module type",
                              "unknown authentication domain"};
static_assert(sizeof kTexts / sizeof kTexts[0] == PAM_DOMAIN_UNKNOWN + 1);

char g_unknown[16];

}  // namespace

extern "C" const char *pam_strerror(MPAM_HANDLE * /*handle*/, int code) {
    if (code >= 0 && code <= PAM_DOMAIN_UNKNOWN) return kTexts[code];
    snprintf(g_unknown, sizeof g_unknown, "#%d", code);
    return g_unknown;
}
