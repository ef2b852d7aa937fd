// Item, data and environment API: pam_strerror, items (copies, refused
// indexes, setting from the stored value), module data with cleanups, the
// environment list, prompting and pam_get_user, and the MPAM wrappers.
#include <climits>
#include <cstring>
#include <string>

#include "mpam_test_util.h"

using mpamtest::Block;
using mpamtest::Handle;
using mpamtest::MpamTest;

namespace {

// Each test gets a live handle from a one-block configuration whose only chain line is pam_permit.
// Handle holds it; ModuleDataAndCleanups releases it to close the handle itself.
class ApiTest : public MpamTest {
protected:
    void SetUp() override { h = Init(Block({"pam auth requisite 1 pam_permit"})); }
    Handle h;
};

// A conversation that answers with `answer` (or nothing) and `rc`, and
// remembers what it was asked.
struct Conversation {
    // Copied into each response with strdup; a null answer still yields a response, but its resp
    // field is null.
    const char *answer = nullptr;
    // When false, no response is allocated and *resp is left as the caller passed it.
    bool respond = true;
    // Returned to the caller whether or not a response was filled in, so a failing code can come
    // with a valid answer.
    int rc = 0;
    // style and prompt record the last accepted message; tests reset the whole struct so stale
    // values cannot pass a check.
    int style = 0;
    std::string prompt;
    // Counts every call, including rejected multi-message ones; stays 0 when pam_get_user answers
    // without asking.
    int calls = 0;
};

// Pam_conv callback that reads its Conversation from appdata and answers exactly one message,
// allocating the response with calloc and strdup so that free can release it, as done with answer
// later.
int Converse(int num, const struct pam_message **msg, struct pam_response **resp, void *data) {
    auto *c = static_cast<Conversation *>(data);
    ++c->calls;
    // Any count other than one is refused before anything is recorded, so style and prompt keep
    // their earlier values.
    if (num != 1) return PAM_CONV_ERR;
    c->style = msg[0]->msg_style;
    c->prompt = msg[0]->msg;
    if (c->respond) {
        *resp = static_cast<struct pam_response *>(calloc(1, sizeof(struct pam_response)));
        (*resp)->resp = c->answer ? strdup(c->answer) : nullptr;
    }
    return c->rc;
}

}  // namespace

// Codes past the end of the message table, such as 30, and negative codes come back as "#" plus
// the decimal value. INT_MIN shows that the most negative int is printed in full.
TEST(MpamApi, StrError) {
    struct Case {
        int code;
        const char *text;
    } cases[] = {{0, "success"},
                 {1, "failed to load module"},
                 {9, "authentication error"},
                 {17, "user accound has expired"},
                 {24, "module data not found"},
                 {29, "unknown authentication domain"},
                 {30, "#30"},
                 {-1, "#-1"},
                 {INT_MIN, "#-2147483648"}};
    // A null handle is accepted; the streamed code labels a failing case.
    for (const auto &c : cases) EXPECT_STREQ(pam_strerror(nullptr, c.code), c.text) << c.code;
}

TEST_F(ApiTest, ItemsAreOwnCopies) {
    char user[] = "alice";
    ASSERT_EQ(pam_set_item(h.get(), PAM_USER, user), 0);
    // Changing the caller's buffer after the set shows that the handle stored its own copy.
    user[0] = 'X';
    const void *value = nullptr;
    ASSERT_EQ(pam_get_item(h.get(), PAM_USER, &value), 0);
    EXPECT_STREQ(static_cast<const char *>(value), "alice");

    // Setting an item from its own stored value keeps the value.
    ASSERT_EQ(pam_set_item(h.get(), PAM_USER, value), 0);
    ASSERT_EQ(pam_get_item(h.get(), PAM_USER, &value), 0);
    EXPECT_STREQ(static_cast<const char *>(value), "alice");
    ASSERT_EQ(pam_set_item(h.get(), PAM_USER, "bob"), 0);
    ASSERT_EQ(pam_get_item(h.get(), PAM_USER, &value), 0);
    EXPECT_STREQ(static_cast<const char *>(value), "bob");
    // Setting a null value clears the item, and reading it back still succeeds.
    ASSERT_EQ(pam_set_item(h.get(), PAM_USER, nullptr), 0);
    ASSERT_EQ(pam_get_item(h.get(), PAM_USER, &value), 0);
    EXPECT_EQ(value, nullptr);

    Conversation conv_data;
    struct pam_conv conv = {Converse, &conv_data};
    ASSERT_EQ(pam_set_item(h.get(), PAM_CONV, &conv), 0);
    // Clearing the caller's struct after the set leaves the stored copy intact, and the returned
    // pointer is not &conv.
    conv.conv = nullptr;
    ASSERT_EQ(pam_get_item(h.get(), PAM_CONV, &value), 0);
    EXPECT_NE(value, &conv);
    EXPECT_EQ(static_cast<const struct pam_conv *>(value)->conv, Converse);
    EXPECT_EQ(static_cast<const struct pam_conv *>(value)->appdata_ptr, &conv_data);

    struct pam_repository repo = {nullptr, &conv_data, 12};
    ASSERT_EQ(pam_set_item(h.get(), PAM_REPOSITORY, &repo), 0);
    ASSERT_EQ(pam_get_item(h.get(), PAM_REPOSITORY, &value), 0);
    // A bytewise compare checks that every field of the stored copy, including the 12, is kept.
    EXPECT_EQ(memcmp(value, &repo, sizeof repo), 0);

    // The MPAM user and password wrappers write the same item table, as the pam_get_item read of
    // MPAM_ITEM_PASSWD shows.
    ASSERT_EQ(MPAM_SetUserID(h.get(), "carol"), 0);
    ASSERT_EQ(MPAM_SetPasswd(h.get(), "pw"), 0);
    const char *text = nullptr;
    ASSERT_EQ(MPAM_GetUserID(h.get(), &text), 0);
    EXPECT_STREQ(text, "carol");
    ASSERT_EQ(MPAM_GetPasswd(h.get(), &text), 0);
    EXPECT_STREQ(text, "pw");
    ASSERT_EQ(pam_get_item(h.get(), MPAM_ITEM_PASSWD, &value), 0);
    EXPECT_STREQ(static_cast<const char *>(value), "pw");
}

TEST_F(ApiTest, ItemIndexesOutsideTheTableAreRefused) {
    const void *value = nullptr;
    // Only indexes from 1 to MPAM_ITEM_COUNT-1 are accepted. For the refused ones, the pam_* calls
    // return PAM_SYMBOL_ERR while the MPAM wrappers return 114 and 115.
    for (int item : {0, MPAM_ITEM_COUNT, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(pam_set_item(h.get(), item, "x"), PAM_SYMBOL_ERR) << item;
        EXPECT_EQ(pam_get_item(h.get(), item, &value), PAM_SYMBOL_ERR) << item;
        EXPECT_EQ(MPAM_SetItem(h.get(), item, "x"), 114) << item;
        EXPECT_EQ(MPAM_GetItem(h.get(), item, &value), 115) << item;
    }
    // Index 14 lies inside the table, so reading it succeeds even though it was never set.
    EXPECT_EQ(pam_get_item(h.get(), 14, &value), 0);
    // A null handle gives PAM_SYSTEM_ERR from pam_* and 103 from the MPAM wrappers, and a null
    // output pointer also gives 103.
    EXPECT_EQ(pam_set_item(nullptr, PAM_USER, "x"), PAM_SYSTEM_ERR);
    EXPECT_EQ(pam_get_item(nullptr, PAM_USER, &value), PAM_SYSTEM_ERR);
    EXPECT_EQ(MPAM_SetItem(nullptr, PAM_USER, "x"), 103);
    EXPECT_EQ(MPAM_GetItem(h.get(), PAM_USER, nullptr), 103);
    // _pam_item_name is indexed by item number, and slot 0 holds a placeholder.
    EXPECT_STREQ(_pam_item_name[0], "(NO ITEM)");
    EXPECT_STREQ(_pam_item_name[12], "PAM_OLDAUTHTOK_PROMPT");
}

TEST_F(ApiTest, ModuleDataAndCleanups) {
    // Static, so the capture-less lambda can still reach it and convert to the plain function
    // pointer that pam_set_data expects.
    static std::string log;
    auto cleanup = [](MPAM_HANDLE *, void *data, int status) {
        log += std::string(static_cast<const char *>(data)) + ":" + std::to_string(status) + ";";
    };
    char first[] = "first", second[] = "second", other[] = "other";
    ASSERT_EQ(pam_set_data(h.get(), "k", first, cleanup), 0);
    ASSERT_EQ(pam_set_data(h.get(), "other", other, nullptr), 0);
    // Replacing "k" runs the old entry's cleanup at once with status 0. "other" has no cleanup, so
    // it never logs.
    ASSERT_EQ(pam_set_data(h.get(), "k", second, cleanup), 0);
    EXPECT_EQ(log, "first:0;");
    const void *data = nullptr;
    ASSERT_EQ(pam_get_data(h.get(), "k", &data), 0);
    EXPECT_EQ(data, second);
    // Names are case-sensitive. MPAM_GetData reports a missing name as 119 and an empty or null
    // name as 103.
    EXPECT_EQ(pam_get_data(h.get(), "K", &data), PAM_NO_MODULE_DATA);
    EXPECT_EQ(MPAM_GetData(h.get(), "K", &data), 119);
    EXPECT_EQ(MPAM_GetData(h.get(), "", &data), 103);
    EXPECT_EQ(MPAM_SetData(h.get(), nullptr, other, nullptr), 103);
    ASSERT_EQ(MPAM_SetData(h.get(), "new", other, nullptr), 0);
    ASSERT_EQ(MPAM_GetData(h.get(), "new", &data), 0);
    EXPECT_EQ(data, other);
    // The newest entry is first in the list.
    EXPECT_STREQ(h->data->name, "new");
    // release() stops Handle from closing again. MPAM_Close passes its status of 3 to each
    // remaining cleanup, and only "second" has one.
    MPAM_Close(h.release(), 3);
    EXPECT_EQ(log, "first:0;second:3;");
}

TEST_F(ApiTest, EnvironmentList) {
    ASSERT_EQ(pam_putenv(h.get(), "A=1"), 0);
    // The capacities 1, 3, 7 fit growing to twice the old capacity plus one whenever a new name
    // would exceed it. "A=2" replaces A in place, so B is the second entry and grows the list to
    // 3, and C is the fourth and grows it to 7.
    EXPECT_EQ(h->env_capacity, 1);
    ASSERT_EQ(pam_putenv(h.get(), "A=2"), 0);
    ASSERT_EQ(pam_putenv(h.get(), "B=3"), 0);
    EXPECT_EQ(h->env_count, 2);
    EXPECT_EQ(h->env_capacity, 3);
    ASSERT_EQ(MPAM_PutEnv(h.get(), "AB="), 0);
    // Only the first '=' splits name from value, so C holds "x=y". "AB" shares a prefix with "A",
    // so lookups must compare the whole name.
    ASSERT_EQ(pam_putenv(h.get(), "C=x=y"), 0);
    EXPECT_EQ(h->env_capacity, 7);
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {{"A", "2"}, {"B", "3"}, {"AB", ""}, {"C", "x=y"}, {"A=2", nullptr}, {"", nullptr}, {"D", nullptr}};
    for (const auto &c : cases) {
        const char *value = MPAM_GetEnv(h.get(), c.name);
        if (c.value)
            EXPECT_STREQ(value, c.value) << c.name;
        else
            EXPECT_EQ(value, nullptr) << c.name;
    }
    // The length limits how much of the name is compared: "AB" with length 2 finds index 2, while
    // length 1 compares only "A" and finds index 0.
    EXPECT_EQ(_pam_findenv(h.get(), "AB", 2), 2);
    EXPECT_EQ(_pam_findenv(h.get(), "AB", 1), 0);
    // A length beyond the name and every entry finds nothing and reads no
    // entry past its end.
    EXPECT_EQ(_pam_findenv(h.get(), "AB=", 64), -1);
    // Entries without '=' and null entries are refused; the MPAM wrapper returns 120.
    EXPECT_EQ(pam_putenv(h.get(), "noequals"), PAM_SYSTEM_ERR);
    EXPECT_EQ(pam_putenv(h.get(), nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(MPAM_PutEnv(h.get(), "noequals"), 120);
    EXPECT_EQ(pam_getenv(nullptr, "A"), nullptr);

    // The list holds heap copies in insertion order and ends with a null pointer. The caller frees
    // each string and then the array; the != check on h->env shows that freeing them cannot touch
    // the handle's own entries.
    char **list = MPAM_GetEnvList(h.get());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    for (char **p = list; *p; ++p) {
        got.push_back(*p);
        EXPECT_NE(*p, h->env[p - list]);
        free(*p);
    }
    free(list);
    EXPECT_EQ(got, (std::vector<std::string>{"A=2", "B=3", "AB=", "C=x=y"}));
    EXPECT_EQ(MPAM_GetEnvList(nullptr), nullptr);
}

TEST_F(ApiTest, PromptsAndGetUser) {
    const char *user = nullptr;
    // Without a PAM_CONV item, pam_get_user fails instead of asking.
    EXPECT_EQ(pam_get_user(h.get(), &user, nullptr), PAM_SYSTEM_ERR);  // no conversation
    EXPECT_EQ(pam_get_user(nullptr, &user, nullptr), PAM_SYSTEM_ERR);
    EXPECT_EQ(pam_get_user(h.get(), nullptr, nullptr), PAM_SYSTEM_ERR);

    Conversation c;
    struct pam_conv conv = {Converse, &c};
    ASSERT_EQ(pam_set_item(h.get(), PAM_CONV, &conv), 0);
    struct Case {
        const char *answer;
        bool respond;
        int rc;
        const char *prompt;
        const char *user_prompt;
        int result;
        const char *asked;
    } cases[] = {
        {"bob", true, 0, nullptr, nullptr, 0, "Login:"},
        {"bob", true, 0, nullptr, "Name?", 0, "Name?"},
        {"bob", true, 0, "Who %s", "Name?", 0, "Who %s"},
        {nullptr, true, 0, nullptr, nullptr, PAM_CONV_ERR, "Login:"},
        {nullptr, false, 0, nullptr, nullptr, PAM_CONV_ERR, "Login:"},
        {"bob", true, PAM_SESSION_ERR, nullptr, nullptr, PAM_SESSION_ERR, "Login:"},
    };
    // The prompt argument takes precedence over the PAM_USER_PROMPT item, which takes precedence
    // over "Login:". "Who %s" comes back verbatim, so the prompt is not expanded as a format. A
    // null answer or no response gives PAM_CONV_ERR, and the conversation's own failure code is
    // passed through.
    for (const auto &k : cases) {
        // Clearing the user each round matters: otherwise the first "bob" would be returned
        // without asking.
        pam_set_item(h.get(), PAM_USER, nullptr);
        pam_set_item(h.get(), PAM_USER_PROMPT, k.user_prompt);
        c = Conversation{};
        c.answer = k.answer;
        c.respond = k.respond;
        c.rc = k.rc;
        user = nullptr;
        EXPECT_EQ(pam_get_user(h.get(), &user, k.prompt), k.result) << k.asked;
        EXPECT_EQ(c.style, PAM_PROMPT_ECHO_ON);
        EXPECT_EQ(c.prompt, k.asked);
        if (k.result == 0)
            EXPECT_STREQ(user, "bob");
        else
            EXPECT_EQ(user, nullptr);
    }
    // A user already set is returned without asking.
    pam_set_item(h.get(), PAM_USER, "carol");
    c = Conversation{};
    EXPECT_EQ(pam_get_user(h.get(), &user, nullptr), 0);
    EXPECT_STREQ(user, "carol");
    EXPECT_EQ(c.calls, 0);

    // Prompts are cut to 511 characters.
    char *answer = nullptr;
    c = Conversation{};
    c.answer = "yes";
    // The printf-style result of 2000 characters reaches the conversation cut to 511. The
    // requested style is passed through, and the answer is a heap copy that the caller frees.
    EXPECT_EQ(_pam_prompt(h.get(), PAM_PROMPT_ECHO_OFF, &answer, "%s", std::string(2000, 'p').c_str()), 0);
    EXPECT_EQ(c.prompt.size(), 511u);
    EXPECT_EQ(c.style, PAM_PROMPT_ECHO_OFF);
    EXPECT_STREQ(answer, "yes");
    free(answer);
}

TEST_F(ApiTest, ResultRecordAndIdentity) {
    // Fixes the record's size at 100 bytes, so a layout change fails the build.
    static_assert(sizeof(MPAM_RESULT) == 100);
    uint32_t value = 9;
    // Index 7 is accepted, while 8 and negative indexes give 103.
    for (int index : {-1, 8, INT_MIN}) {
        EXPECT_EQ(MPAM_SetResultFlag(h.get(), index, 1), 103) << index;
        EXPECT_EQ(MPAM_GetResultFlag(h.get(), index, &value), 103) << index;
    }
    EXPECT_EQ(MPAM_SetResultFlag(h.get(), 7, 5), 0);
    EXPECT_EQ(MPAM_GetResultFlag(h.get(), 7, &value), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(MPAM_SetReturnValue(h.get(), -4), 0);
    int ret = 0;
    EXPECT_EQ(MPAM_GetReturnValue(h.get(), &ret), 0);
    EXPECT_EQ(ret, -4);
    MPAM_RESULT result;
    // The result-info call copies both the flags and the return value set above into the caller's
    // struct.
    ASSERT_EQ(MPAM_GetResultInfo(h.get(), &result), 0);
    EXPECT_EQ(result.flags[7], 5u);
    EXPECT_EQ(result.return_value, -4);
    EXPECT_EQ(MPAM_GetResultInfo(h.get(), nullptr), 103);
    EXPECT_EQ(MPAM_GetResultInfo(nullptr, &result), 103);

    int record = 1;
    // The pointer itself is stored and returned, not the pointed-to data, so the caller must keep
    // record alive while the handle uses it.
    EXPECT_EQ(MPAM_SetIdentInfo(h.get(), &record), 0);
    void *ident = nullptr;
    EXPECT_EQ(MPAM_GetIdentInfo(h.get(), &ident), 0);
    EXPECT_EQ(ident, &record);
    EXPECT_EQ(MPAM_SetIdentInfo(nullptr, &record), 103);
    EXPECT_EQ(MPAM_GetIdentInfo(h.get(), nullptr), 103);
}
