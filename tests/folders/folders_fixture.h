// Shared fixture of the folder tests: a private root with a default domain,
// one existing account, translations of the default folders' keys, and
// helpers that build a ".FOLDER" from records and read the error log.
#pragma once

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "folder_table_check.h"
#include "tarnwick_accounts.h"
#include "tarnwick_folders.h"
#include "tw_test.h"

namespace foldertest {

constexpr const char *kUser = "alice";

// A record as a test writes it.
inline FolderRecord Rec(const char *xdir, const char *parent, const char *title, unsigned kind = 0,
                        const char *caption = "") {
    FolderRecord r;
    memset(&r, 0, sizeof r);
    strncpy(r.xdir, xdir, sizeof r.xdir - 1);
    strncpy(r.parent, parent, sizeof r.parent - 1);
    strncpy(r.title, title, sizeof r.title - 1);
    strncpy(r.caption, caption, sizeof r.caption - 1);
    r.kind = static_cast<uint8_t>(kind);
    return r;
}

// The five default records as stored (keys, kind 0x04, options).
inline std::vector<FolderRecord> StoredDefaults() {
    std::vector<FolderRecord> v = {
        Rec("@", "", "FOLDER1", 4, "FOLDER1_TITLE"), Rec("@.sent", "", "FOLDER3", 4, "FOLDER3_TITLE"),
        Rec("@.draft", "", "FOLDER5", 4, "FOLDER5_TITLE"), Rec("@.trash", "", "FOLDER2", 4, "FOLDER2_TITLE"),
        Rec("@.spam", "", "FOLDER6", 4, "FOLDER6_TITLE")};
    v[0].pop3_opt = v[0].flag = 1;
    for (size_t i = 1; i < v.size(); ++i) v[i].pop3_opt = v[i].flag = 2;
    return v;
}

inline std::string Bytes(const std::vector<FolderRecord> &recs) {
    return std::string(reinterpret_cast<const char *>(recs.data()), recs.size() * sizeof(FolderRecord));
}

class FoldersTest : public twtest::RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\nDEFAULT_LANGUAGE=en\n");
        twtest::WriteFile(root.path("etc/message.en"),
                          "FOLDER1=Inbox\nFOLDER1_TITLE=Incoming mail\nFOLDER2=Trash\nFOLDER2_TITLE=Deleted mail\n"
                          "FOLDER3=Sent\nFOLDER3_TITLE=Sent mail\nFOLDER4=Backup\nFOLDER4_TITLE=Backup copies\n"
                          "FOLDER5=Draft\nFOLDER5_TITLE=Drafts\nFOLDER6=Spam\nFOLDER6_TITLE=Junk mail\n");
        ASSERT_EQ(StartIni(), 1);
        ASSERT_EQ(MakeDomainDir("localdomain", nullptr), 0);
        ASSERT_EQ(MakeUserHome(kUser, nullptr), 0);
        ASSERT_EQ(CreatePass(kUser, "secret", 0, 1), 0);
    }

    std::string Home() const { return user_home(kUser); }
    std::string Table() const { return Home() + "/.FOLDER"; }
    // Writes the table and an empty index file for each of its folders.
    void WriteTable(const std::vector<FolderRecord> &recs) const {
        twtest::WriteFile(Table(), Bytes(recs), 0600);
        for (const FolderRecord &r : recs)
            if (r.xdir[0]) twtest::WriteFile(Home() + "/" + std::string(r.xdir) + ".DIR", "", 0600);
    }
    std::vector<twtest::FolderEntry> Stored() const { return twtest::DecodeFolderTable(twtest::ReadFile(Table())); }
    std::string ErrorLog() const { return twtest::ReadFile(root.path("log/error.log")); }
    ino_t Inode() const {
        struct stat st;
        return ::stat(Table().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // The stored x-names in file order.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto &e : Stored()) out.push_back(e.xdir);
        return out;
    }
};

}  // namespace foldertest
