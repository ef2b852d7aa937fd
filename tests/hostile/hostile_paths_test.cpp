// Names from outside (user IDs, folder and board names, session and URL
// keys, job identifiers, template names, domain names) that try to leave
// the root. One table of names, run through every entry point of a family;
// each call must refuse, and afterwards nothing outside the root may have
// changed or appeared (the sandbox's "outside" tree is pictured before and
// after).
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostile_fixture.h"
#include "tarnwick_cgi.h"
#include "tarnwick_domains.h"
#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

namespace {

using hostile::HostileTest;

TEST_F(HostileTest, UserIDsAreRefusedByEveryStore) {
    const auto before = Outside();
    for (const std::string &e : Escapes()) {
        SCOPED_TRACE(testing::PrintToString(e));
        const char *uid = e.c_str();
        MBX_HANDLE h;
        EXPECT_NE(MBX_Open(&h, uid, "@", MBX_FLAG_WRITE), 0);
        EXPECT_NE(default_folders_create(uid), 0);
        EXPECT_LE(folder_add(uid, "", "Projects"), 0);
        ADB_INDEX entry;
        memset(&entry, 0, sizeof entry);
        strcpy(entry.name, "victim");
        EXPECT_NE(ADB_AdBookAdd(uid, 0, &entry), 0);
        EXPECT_NE(GADB_addGroup(uid, 0, "friends", "bob@example.test"), 1);
        EXPECT_NE(addSignature(uid, 1, "title", "text"), 1);
        PreferenceRecord pref;
        memset(&pref, 0, sizeof pref);
        EXPECT_NE(save_pref2(uid, &pref), 1);
        EXPECT_NE(MTKN_Save(uid, "12345678901"), 0);
        EXPECT_EQ(MUSER_SessCreate(uid, 0), nullptr);
        // A name that is one plain path component ("-victim",
        // "%2e%2e%2f...": nothing decodes it) is an account name like any
        // other; every other name must be refused.
        if (Climbs(e)) {
            EXPECT_NE(user_create(uid, "password", nullptr, 0, 1, nullptr), 0);
            EXPECT_NE(user_remove(uid), 1);
        } else if (user_create(uid, "password", nullptr, 0, 1, nullptr) == 0) {
            EXPECT_EQ(std::string(user_home(uid)).rfind(root.dir() + "/", 0), 0u);
            EXPECT_EQ(user_remove(uid), 1);
        }
    }
    EXPECT_OUTSIDE_UNCHANGED(before);
}

TEST_F(HostileTest, FolderAndBoardNamesStayInsideTheHome) {
    const auto before = Outside();
    char ids[1][32];
    strcpy(ids[0], msgid);
    for (const std::string &e : Escapes()) {
        SCOPED_TRACE(testing::PrintToString(e));
        const char *name = e.c_str();
        MBX_HANDLE h;
        EXPECT_NE(MBX_Open(&h, "alice", name, MBX_FLAG_WRITE), 0);
        EXPECT_NE(MBX_BoardOpen(&h, name, MBX_FLAG_WRITE), 0);
        FolderRecord *rec = folder_get("alice", name);
        EXPECT_EQ(rec, nullptr);
        free(rec);
        EXPECT_EQ(folder_del("alice", name), 0);
        // (An empty destination asks for a deletion, not a move.)
        if (!e.empty()) {
            EXPECT_NE(MSGS_Move("alice", "@", name, ids, 1), 0);
        }
        EXPECT_NE(MSGS_Move("alice", name, "@.trash", ids, 1), 0);
        // A title is shown text, never a path: whatever it holds, the new
        // folder's files are named by the store.
        folder_add("alice", "", name);
    }
    // The message never left the inbox.
    MBX_HANDLE h;
    ASSERT_EQ(MBX_Open(&h, "alice", "@", MBX_FLAG_RDONLY), 0);
    MIDX_REC rec;
    EXPECT_EQ(MBX_IdxGet(&h, msgid, &rec), 0);
    MBX_Close(&h);
    EXPECT_OUTSIDE_UNCHANGED(before);
}

TEST_F(HostileTest, SessionKeysTokensAndUrlKeysNameNoFile) {
    const char *real = MUSER_SessCreate("alice", 0);
    ASSERT_NE(real, nullptr);
    const std::string real_key = real;
    const auto before = Outside();
    for (const std::string &e : Escapes()) {
        SCOPED_TRACE(testing::PrintToString(e));
        const char *key = e.c_str();
        EXPECT_NE(MUSER_SessCheck("alice", key, 0), 0);
        MUSER_SessClear("alice", key);
        WebSessionRecord out;
        EXPECT_NE(MUSER_SessGet("alice", key, &out), 0);
        EXPECT_NE(MTKN_KeyChk("alice", key, "text"), 0);
        EXPECT_EQ(TW_XimkeyValid(key), 0);
        char *stored = GetXimkey(key);
        EXPECT_EQ(stored, nullptr);
        TouchXimkey(key);
        if (!e.empty()) {
            EXPECT_EQ(ClearXimkey(key), -1);
        }
        // A carried URL key that names no key file is replaced by a new one.
        char id[TW_XIMKEY_LEN + 1] = {};
        strncpy(id, key, TW_XIMKEY_LEN);
        if (SaveXimkey(id, real_key.c_str(), "") == 0) {
            EXPECT_EQ(TW_XimkeyValid(id), 1) << id;
            ClearXimkey(id);
        }
    }
    // The real session survived every hostile clear.
    EXPECT_EQ(MUSER_SessCheck("alice", real_key.c_str(), 0), 0);
    EXPECT_OUTSIDE_UNCHANGED(before);
}

TEST_F(HostileTest, JobIdentifiersNameNoFile) {
    const auto before = Outside();
    for (const std::string &e : Escapes()) {
        SCOPED_TRACE(testing::PrintToString(e));
        EXPECT_EQ(MCGI_JobIDCheck(e.c_str()), 0);
        EXPECT_EQ(MCGI_JobResume(e.c_str(), "alice"), -1);
    }
    EXPECT_OUTSIDE_UNCHANGED(before);
}

TEST_F(HostileTest, TemplateNamesStayInTheFormDirectory) {
    // A template that would be shown if a name could climb out, and the
    // form directory's own page, which opens.
    twtest::WriteFile(root.sandbox() + "/outside/victim.dat", "outside template\n");
    twtest::MakeDirs(root.path("httpd/form/en/np"));
    twtest::WriteFile(root.path("httpd/form/en/main.dat"), "page\n");
    OML_HANDLE *page = nullptr;
    ASSERT_EQ(MCGI_OMLInit("main.dat", OML_MODE_FILE, &page, nullptr, 0), 0);
    OML_Close(page);
    const auto before = Outside();
    for (std::string e : Escapes()) {
        SCOPED_TRACE(testing::PrintToString(e));
        OML_HANDLE *h = nullptr;
        EXPECT_NE(MCGI_OMLInit(e.c_str(), OML_MODE_FILE, &h, nullptr, 0), 0);
        if (h) OML_Close(h);
        e += ".dat";
        h = nullptr;
        EXPECT_NE(MCGI_OMLInit(e.c_str(), OML_MODE_FILE, &h, nullptr, 0), 0);
        if (h) OML_Close(h);
    }
    EXPECT_OUTSIDE_UNCHANGED(before);
}

TEST_F(HostileTest, DomainNamesAreRefusedByTheDomainStores) {
    const auto before = Outside();
    for (const std::string &e : Escapes(63)) {
        SCOPED_TRACE(testing::PrintToString(e));
        EXPECT_NE(DeleteDomain(e.c_str()), 0);
        if (Climbs(e)) {
            EXPECT_NE(AddDomainAdm(e.c_str(), "alice", 1), 0);
        }
        DomainRecord dom;
        memset(&dom, 0, sizeof dom);
        strncpy(dom.domain, e.c_str(), sizeof dom.domain - 1);
        HostRecord host;
        memset(&host, 0, sizeof host);
        strncpy(host.host, e.c_str(), sizeof host.host - 1);
        strncpy(host.domain, e.c_str(), sizeof host.domain - 1);
        DomainInfo info;
        memset(&info, 0, sizeof info);
        strncpy(info.domain, e.c_str(), sizeof info.domain - 1);
        EXPECT_NE(AddNewDomain(&dom, &host, &info), 0);
    }
    EXPECT_OUTSIDE_UNCHANGED(before);
}

}  // namespace
