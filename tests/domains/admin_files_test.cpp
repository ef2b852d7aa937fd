// Administrator files, the migration from the old administrator list,
// virtual domain lists and the function control list.
#include <fcntl.h>
#include <unistd.h>

#include "admin_fixture.h"

namespace {

using domtest::AdminTest;
using domtest::Fcl;
using Admin = std::pair<std::string, int32_t>;

// AdmAdd returns 0 for a new address and -2 when the same address, differing only in case, is
// already stored; the first spelling is the one kept.
TEST_F(AdminTest, AdministratorLevelsAreAddedReadAndRemovedIgnoringCase) {
    EXPECT_EQ(MAA_AdmAdd("Ann@example.test", 0x3), 0);
    EXPECT_EQ(MAA_AdmAdd("bob", 0x8001), 0);  // a bare ID belongs to my_domain
    EXPECT_EQ(MAA_AdmAdd("ann@EXAMPLE.test", 0x10), -2);
    // A record holds the address from offset 0, the level word at 128, the clock the fixture pins
    // (0x60000000) at 132, and zeros from 136 on.
    std::vector<std::string> recs = Records(AdminFile("example.test"), MAA_ADMIN_REC_SIZE);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(domtest::Field(recs[0], 0, MAA_ADDR_SIZE), "Ann@example.test");
    EXPECT_EQ(domtest::Word(recs[0], 128), 3);
    EXPECT_EQ(domtest::Word(recs[0], 132), 0x60000000);
    EXPECT_EQ(recs[0].substr(136), std::string(64, '\0'));
    // The file is created with mode 0600.
    EXPECT_EQ(ModeOf(AdminFile("example.test")), 0600);

    const struct {
        const char *address;
        int level;
    } levels[] = {
        {"ann@example.test", 3}, {"ANN@Example.Test", 3}, {"bob@example.test", 0x8001}, {"bob", 0x8001},
        {"carl@example.test", 0}, {"ann@localdomain", 0},  {"ann@no-such.test", 0},       {"", -1},
    };
    // Lookups ignore case, and a bare ID is taken in my_domain. An unknown address, an address
    // missing from its domain's file, or a domain without a directory all give 0; an empty or null
    // address gives -1.
    for (const auto &l : levels) EXPECT_EQ(MAA_AdmGetLevel(l.address), l.level) << l.address;
    EXPECT_EQ(MAA_AdmGetLevel(nullptr), -1);

    // Removal ignores case like the lookup, and the next lookup sees it.
    EXPECT_EQ(MAA_AdmDel("ANN@example.TEST"), 1);
    EXPECT_EQ(MAA_AdmGetLevel("ann@example.test"), 0);
    // AdmDel returns 1 when it removed a record and 0 when none matched.
    EXPECT_EQ(MAA_AdmDel("ann@example.test"), 0);
    EXPECT_EQ(Admins("example.test"), (std::vector<Admin>{{"bob@example.test", 0x8001}}));
    EXPECT_EQ(MAA_AdmDel("bob"), -1);  // no "@"

    // For a domain without a directory both calls return -1 and log the file they could not open.
    EXPECT_EQ(MAA_AdmDel("ann@other.test"), -1);
    EXPECT_EQ(MAA_AdmAdd("ann@other.test", 1), -1);  // no domain directory
    std::string log = MaaLog();
    EXPECT_NE(log.find("MAA_AdmDel: can't open file " + AdminFile("other.test")), std::string::npos) << log;
    EXPECT_NE(log.find("MAA_AdmAdd: can't open file " + AdminFile("other.test")), std::string::npos) << log;
}

TEST_F(AdminTest, OverlongAddressesAreRefusedNotCut) {
    // The longest address a record holds (127 bytes), and one byte more.
    std::string longest = std::string(127 - strlen("@example.test"), 'a') + "@example.test";
    // Both share the domain, so the only difference is the length; the address field ends where
    // the level word starts at offset 128.
    std::string longer = "b" + longest;
    ASSERT_EQ(longest.size(), 127u);
    EXPECT_EQ(MAA_AdmAdd(longest.c_str(), 5), 0);
    // The longer address is refused whole with -1, not stored cut short.
    EXPECT_EQ(MAA_AdmAdd(longer.c_str(), 7), -1);
    EXPECT_EQ(MAA_AdmGetLevel(longest.c_str()), 5);
    // Cut to 127 bytes the longer one would read as the stored one.
    std::string cut_alike = longest + "x";
    // Lookup and delete with 128 bytes match nothing, so the stored 127-byte address is left
    // alone.
    EXPECT_EQ(MAA_AdmGetLevel(cut_alike.c_str()), 0);
    EXPECT_EQ(MAA_AdmDel(cut_alike.c_str()), 0);
    EXPECT_EQ(Admins("example.test").size(), 1u);
}

// The count and the reads cover whole records only; the 7-byte tail is neither counted nor
// returned.
TEST_F(AdminTest, AdministratorFileReadsRecordByRecord) {
    ASSERT_EQ(MAA_AdmAdd("ann@example.test", 1), 0);
    ASSERT_EQ(MAA_AdmAdd("bob@example.test", 2), 0);
    // An append cut short leaves a partial record: not a record.
    int raw = open(AdminFile("example.test").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(write(raw, "partial", 7), 7);
    close(raw);

    int count = -1;
    int fd = MAA_AdmFileOpen("example.test", &count);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(count, 2);
    MAA_ADMIN_REC rec;
    std::vector<Admin> read;
    while (MAA_AdmFileGet(fd, &rec) == 1) read.emplace_back(rec.address, static_cast<int32_t>(rec.level));
    EXPECT_EQ(read, (std::vector<Admin>{{"ann@example.test", 1}, {"bob@example.test", 2}}));
    EXPECT_EQ(MAA_AdmFileClose(fd), 0);

    // Opening the file of a domain without a directory returns -1 and logs the path.
    EXPECT_EQ(MAA_AdmFileOpen("other.test", &count), -1);
    EXPECT_NE(MaaLog().find("OpenDomainAdmFile: can't open file[" + AdminFile("other.test") + "]."),
              std::string::npos);
    // The next writer cuts the partial tail off before it appends.
    ASSERT_EQ(MAA_AdmAdd("carl@example.test", 4), 0);
    // Exactly three whole records show that the 7 bytes were cut off before the append.
    EXPECT_EQ(SizeOf(AdminFile("example.test")), 3 * MAA_ADMIN_REC_SIZE);
}

TEST_F(AdminTest, EnvSetChoosesTheFiles) {
    // EnvSet returns -2 for an unknown kind, a null value, or a path of TW_PATH_MAX bytes, which
    // leaves no room for the terminator.
    EXPECT_EQ(MAA_EnvSet(5, "x"), -2);
    EXPECT_EQ(MAA_EnvSet(MAA_ENV_ADMIN_FILE, nullptr), -2);
    EXPECT_EQ(MAA_EnvSet(MAA_ENV_FCL_FILE, std::string(TW_PATH_MAX, 'x').c_str()), -2);

    // ADMIN_FILE_NAME renames the file inside each domain directory.
    ASSERT_EQ(MAA_EnvSet(MAA_ENV_ADMIN_FILE_NAME, "admins.bin"), 0);
    ASSERT_EQ(MAA_AdmAdd("ann@example.test", 1), 0);
    EXPECT_TRUE(twtest::Exists(DomainDir("example.test") + "/admins.bin"));

    // One file for every domain.
    std::string one = root.path("etc/all_admins");
    // ADMIN_FILE puts the administrators of every domain into one file; lookups then read only
    // that file, so the address stored in the renamed per-domain file is not found.
    ASSERT_EQ(MAA_EnvSet(MAA_ENV_ADMIN_FILE, one.c_str()), 0);
    ASSERT_EQ(MAA_AdmAdd("bob@localdomain", 2), 0);
    ASSERT_EQ(MAA_AdmAdd("carl@example.test", 4), 0);
    EXPECT_EQ(Records(one, MAA_ADMIN_REC_SIZE).size(), 2u);
    EXPECT_EQ(MAA_AdmGetLevel("carl@example.test"), 4);
    EXPECT_EQ(MAA_AdmGetLevel("ann@example.test"), 0);  // in the per-domain file, not this one

    std::string fcl = root.path("etc/fcl2");
    // FCL_FILE moves the function control list; one record makes the file exactly one record long.
    ASSERT_EQ(MAA_EnvSet(MAA_ENV_FCL_FILE, fcl.c_str()), 0);
    MAA_FCL_REC r = Fcl("141", {{0, 9}});
    ASSERT_EQ(MAA_FCLAddRec(&r), 0);
    EXPECT_EQ(SizeOf(fcl), MAA_FCL_REC_SIZE);

    std::string vdl = root.path("vdl2");
    twtest::MakeDirs(vdl);
    // VDL_DIR moves the lists; each list is a file named after the administrator's address, with
    // one domain per line.
    ASSERT_EQ(MAA_EnvSet(MAA_ENV_VDL_DIR, vdl.c_str()), 0);
    ASSERT_EQ(MAA_VDLAddRec("ann@example.test", "other.test"), 0);
    EXPECT_EQ(twtest::ReadFile(vdl + "/ann@example.test"), "other.test\n");
}

// AddDomainAdm writes the old list. In these cases old level 1 becomes 4, 4 becomes 1, 3 becomes 0
// and 2 becomes 1, and the order of the old list is kept.
TEST_F(AdminTest, MigrationMovesTheOldListOnceAndMarksItselfLast) {
    ASSERT_EQ(AddDomainAdm("example.test", "ann", 1), 0);
    ASSERT_EQ(AddDomainAdm("localdomain", "root", 2), 0);
    ASSERT_EQ(AddDomainAdm("example.test", "bob", 4), 0);
    ASSERT_EQ(AddDomainAdm("example.test", "carl", 3), 0);

    // A run that moves the list returns 0.
    EXPECT_EQ(MAA_AdmFileMigrate(), 0);
    EXPECT_EQ(Admins("example.test"),
              (std::vector<Admin>{{"ann@example.test", 4}, {"bob@example.test", 1}, {"carl@example.test", 0}}));
    EXPECT_EQ(Admins("localdomain"), (std::vector<Admin>{{"root@localdomain", 1}}));

    // Done once: the main domain's file exists, nothing is added again.
    EXPECT_EQ(MAA_AdmFileMigrate(), 1);
    EXPECT_EQ(Admins("example.test").size(), 3u);

    // A run cut short before the mark goes on without duplicates.
    ASSERT_EQ(unlink(AdminFile("localdomain").c_str()), 0);
    // Removing the main domain's file, which is the mark, makes the next call migrate again and
    // return 0, yet the counts stay the same.
    EXPECT_EQ(MAA_AdmFileMigrate(), 0);
    EXPECT_EQ(Admins("example.test").size(), 3u);
    EXPECT_EQ(Admins("localdomain").size(), 1u);
}

// With no administrator in the main domain the mark is still made, as an empty file, so the second
// call returns 1.
TEST_F(AdminTest, MigrationCreatesTheMarkWithoutMainDomainAdministrators) {
    ASSERT_EQ(AddDomainAdm("example.test", "ann", 2), 0);
    EXPECT_EQ(MAA_AdmFileMigrate(), 0);
    EXPECT_TRUE(twtest::Exists(AdminFile("localdomain")));
    EXPECT_EQ(SizeOf(AdminFile("localdomain")), 0);
    EXPECT_EQ(MAA_AdmFileMigrate(), 1);
    EXPECT_EQ(Admins("example.test"), (std::vector<Admin>{{"ann@example.test", 1}}));
}

TEST_F(AdminTest, MigrationWithoutTheOldListFails) {
    // Without the old list migration returns -1, logs that path and makes no mark.
    EXPECT_EQ(MAA_AdmFileMigrate(), -1);
    EXPECT_NE(MaaLog().find("OpenDomainAdmFile: can't open file[" + AdmFile() + "]."), std::string::npos);
    EXPECT_FALSE(twtest::Exists(AdminFile("localdomain")));
}

TEST_F(AdminTest, VirtualDomainListsHoldWholeDomainsOnly) {
    const std::string file = root.path("etc/vdl/ann@example.test");
    EXPECT_EQ(MAA_VDLAddRec("ann@example.test", "one.test"), 0);
    EXPECT_EQ(MAA_VDLAddRec("ann@example.test", "two.test"), 0);
    // Adding a domain already listed returns 0 and writes no second line.
    EXPECT_EQ(MAA_VDLAddRec("ann@example.test", "one.test"), 0);  // already there
    EXPECT_EQ(twtest::ReadFile(file), "one.test\ntwo.test\n");

    const std::string long_domain = std::string(60, 'x') + ".test";  // 65 bytes
    const struct {
        const char *admin;
        const char *domain;
    } refused[] = {
        {"ann@example.test", long_domain.c_str()}, {"ann@example.test", "a.test\nb.test"},
        {"ann@example.test", ""},                  {"../ann@example.test", "x.test"},
        {"a/b@example.test", "x.test"},            {".ann@example.test", "x.test"},
    };
    // Refused: a domain too long, one with a line feed, an empty one, and administrator addresses
    // with "../", "/" or a leading dot, since the address names the list file.
    for (const auto &r : refused) EXPECT_EQ(MAA_VDLAddRec(r.admin, r.domain), -1) << r.admin << " " << r.domain;

    // A line too long for a slot is skipped, never cut to another name.
    twtest::WriteFile(file, "one.test\r\n" + long_domain + "\n\ntwo.test");
    MAA_VDL vdl;
    ASSERT_EQ(MAA_VDLLoad(&vdl, "ann@example.test"), 0);
    EXPECT_EQ(vdl.count, 2);
    EXPECT_EQ(MAA_VDLCheck(&vdl, "one.test"), 1);
    EXPECT_EQ(MAA_VDLCheck(&vdl, "two.test"), 1);
    // The first 63 bytes of the long line are not found, so the line was skipped, not cut.
    EXPECT_EQ(MAA_VDLCheck(&vdl, long_domain.substr(0, 63).c_str()), 0);
    // Checks compare case exactly.
    EXPECT_EQ(MAA_VDLCheck(&vdl, "ONE.test"), 0);

    // Adding after a last line without a line feed first ends that line, as the file content below
    // shows.
    EXPECT_EQ(MAA_VDLAddRec("ann@example.test", "three.test"), 0);  // after a last line without line feed
    // Deleting removes only the matching line; the long line and the blank line stay as they were.
    EXPECT_EQ(MAA_VDLDelRec("ann@example.test", "one.test"), 0);
    EXPECT_EQ(twtest::ReadFile(file), long_domain + "\n\ntwo.test\nthree.test\n");
    // An administrator without a list file gives -1 for both delete and load.
    EXPECT_EQ(MAA_VDLDelRec("nobody@example.test", "one.test"), -1);
    EXPECT_EQ(MAA_VDLLoad(&vdl, "nobody@example.test"), -1);

    // At most 256 domains are loaded.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "d" + std::to_string(i) + ".test\n";
    twtest::WriteFile(file, many);
    // Only the first MAA_VDL_MAX (256) lines load: d0 to d255.
    ASSERT_EQ(MAA_VDLLoad(&vdl, "ann@example.test"), 0);
    EXPECT_EQ(vdl.count, MAA_VDL_MAX);
    EXPECT_EQ(MAA_VDLCheck(&vdl, "d255.test"), 1);
    EXPECT_EQ(MAA_VDLCheck(&vdl, "d256.test"), 0);
}

TEST_F(AdminTest, FunctionControlListChangesRecordByRecord) {
    MAA_FCL_LIST list{};
    // Load returns -1 for a null list and -2 while the file does not exist.
    EXPECT_EQ(MAA_FCLLoad(nullptr), -1);
    EXPECT_EQ(MAA_FCLLoad(&list), -2);  // no file yet

    MAA_FCL_REC a = Fcl("141", {{0, 9}, {3, 1}}), b = Fcl("241", {{1, 3}}), c = Fcl("1411", {{0, 1}});
    // allowed is worked out after loading, not stored: the word at offset 272 stays 0.
    a.allowed = 1;  // never stored
    ASSERT_EQ(MAA_FCLAddRec(&a), 0);
    ASSERT_EQ(MAA_FCLAddRec(&b), 0);
    ASSERT_EQ(MAA_FCLAddRec(&c), 0);
    std::vector<std::string> raw = Records(root.path("etc/fcl"), MAA_FCL_REC_SIZE);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(domtest::Field(raw[0], 0, MAA_FCL_ID_SIZE), "141");
    // Flag bytes start at offset 256, one per bit: flags[0] at 256, flags[3] at 259.
    EXPECT_EQ(raw[0][256], 9);
    EXPECT_EQ(raw[0][259], 1);
    EXPECT_EQ(domtest::Word(raw[0], 272), 0);

    MAA_FCL_REC got;
    ASSERT_EQ(MAA_FCLGetRec("241", &got), 0);
    EXPECT_EQ(got.flags[1], 3);
    // "14" is a prefix of "141" yet does not match.
    EXPECT_EQ(MAA_FCLGetRec("14", &got), -1);  // IDs are compared whole

    b.flags[1] = 5;
    // UpdateRec replaces the record with the same ID; an unknown ID gives -1, and so does removing
    // one.
    EXPECT_EQ(MAA_FCLUpdateRec(&b), 0);
    MAA_FCL_REC absent = Fcl("999", {});
    EXPECT_EQ(MAA_FCLUpdateRec(&absent), -1);
    EXPECT_EQ(MAA_FCLRemoveRec("999"), -1);
    EXPECT_EQ(MAA_FCLRemoveRec("1411"), 0);

    // Load keeps file order and starts every allowed at 0.
    ASSERT_EQ(MAA_FCLLoad(&list), 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.recs[1].id, "241");
    EXPECT_EQ(list.recs[1].flags[1], 5);
    EXPECT_EQ(list.recs[0].allowed, 0);

    // Filter: every record whose flag byte for the bit is enabled.
    MAA_FCLFilter(&list, 3);
    // After filtering on bit 3, 141 (flag byte 1) is allowed and 241 (flag byte 0) is not;
    // FuncCheck gives 1, 0, or -1 for an ID not in the list.
    EXPECT_EQ(MAU_FuncCheck(&list, "141"), 1);
    EXPECT_EQ(MAU_FuncCheck(&list, "241"), 0);
    EXPECT_EQ(MAU_FuncCheck(&list, "1411"), -1);
    MAA_FCLFilter(&list, 16);  // no such level bit
    MAA_FCLClose(&list);
    // Close frees the records and sets the pointer to null.
    EXPECT_EQ(list.recs, nullptr);
}

}  // namespace
