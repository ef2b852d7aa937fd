// Configuration language: line reader, word helpers, block parser codes,
// block selection by program name (built-in texts), chain-line grammar
// and errors, chain files, alias lookup, and memory exhaustion while
// reading.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "mpam_test_util.h"

using mpamtest::Block;
using mpamtest::Handle;
using mpamtest::MpamTest;

namespace {

// Lines from one reader pass, each paired with the line number the reader reported for it.
struct ReadResult {
    std::vector<std::string> lines;
    std::vector<int> numbers;
};

// Calls mpam_readmem until it returns null; each call advances pos and sets line and len. Each
// length must equal strlen, and a normal end leaves len at 0, unlike the -1 that a memory failure
// leaves.
ReadResult ReadAllMem(const std::string &text) {
    ReadResult out;
    const char *pos = text.c_str();
    int line = 0, len = 0;
    while (char *l = mpam_readmem(&pos, &line, &len)) {
        EXPECT_EQ(len, static_cast<int>(strlen(l)));
        out.lines.push_back(l);
        out.numbers.push_back(line);
        free(l);
    }
    EXPECT_EQ(len, 0);
    return out;
}

// Runs the same text through mpam_readline on an fmemopen stream, so both readers are checked
// against one table. If fmemopen fails, the empty result makes the comparisons fail.
ReadResult ReadAllFile(const std::string &text) {
    ReadResult out;
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!fp) return out;
    int line = 0, len = 0;
    while (char *l = mpam_readline(fp, &line, &len)) {
        out.lines.push_back(l);
        out.numbers.push_back(line);
        free(l);
    }
    fclose(fp);
    return out;
}

// "type facility control level module ds options" of every entry.
std::string Describe(MPAM_HANDLE *h) {
    std::string out;
    // Follows next from the head of the chain. The type, facility and control fields index the
    // name tables, the module name is added only for MPAM_MT_PAM entries, and a missing data
    // source prints "-".
    for (MPAM_CHAIN *e = h->chain; e; e = e->next) {
        if (!out.empty()) out += ";";
        out += std::string(mpam_mt_name[e->type]) + " " + mpam_ft_name[e->facility] + " " +
               mpam_cf_name[e->control] + " " + std::to_string(e->level);
        if (e->type == MPAM_MT_PAM) out += std::string(" ") + static_cast<MPAM_PAM_MODULE *>(e->module)->name;
        out += std::string(" ") + (e->data_source ? e->data_source->name : "-");
        for (int i = 0; i < e->argc; ++i) out += std::string(" [") + e->argv[i] + "]";
    }
    return out;
}

}  // namespace

// Runs of spaces, tabs, \v and \f become one space, and trailing blanks and \r go. '#' drops the
// rest of a line, and a backslash before the line feed joins lines, giving one space when blanks
// surround the join and none otherwise ("ab"). The number reported counts the line feeds read
// through the end of the returned line, so a last line with no line feed keeps the earlier count
// ("</a> " gives 0), and a join reports its last physical line.
TEST(MpamLineReader, CommentsBlanksContinuationsAndLineNumbers) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
        std::vector<int> numbers;
    } cases[] = {
        {"a  b\t\tc \r\n", {"a b c"}, {1}},
        {"  # comment only\n\n\tx # rest dropped\n", {"x"}, {3}},
        {"a \\\n  b\n", {"a b"}, {2}},
        {"a\\\nb\n", {"ab"}, {2}},
        {"a\\\n  b\n", {"a b"}, {2}},
        {"a \\\nb", {"a b"}, {1}},
        {"first\nlast without line feed", {"first", "last without line feed"}, {1, 1}},
        {"\\\n\\\n", {}, {}},
        {"# comment at the end", {}, {}},
        {"x\v\fy\n\n\n z\n", {"x y", "z"}, {1, 4}},
        {"</a> ", {"</a>"}, {0}},
    };
    // Both readers must give the same lines and numbers.
    for (const auto &c : cases) {
        ReadResult mem = ReadAllMem(c.text);
        EXPECT_EQ(mem.lines, c.lines) << c.text;
        EXPECT_EQ(mem.numbers, c.numbers) << c.text;
        ReadResult file = ReadAllFile(c.text);
        EXPECT_EQ(file.lines, c.lines) << c.text;
        EXPECT_EQ(file.numbers, c.numbers) << c.text;
    }
}

// Two 5000-character words check that the line buffer grows and the blank run between them still
// collapses to one space.
TEST(MpamLineReader, LongLineGrowsTheBuffer) {
    std::string word(5000, 'w');
    ReadResult r = ReadAllMem(word + "  " + word + "\n");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], word + " " + word);
}

TEST(MpamWords, Helpers) {
    const char *line = "pam \"a b\" c";
    // wordlen stops at the first blank, giving 3 here. match_word ignores case but needs the whole
    // word, so the prefix "pa" and the longer "pamx" fail.
    EXPECT_EQ(wordlen(line), 3);
    EXPECT_EQ(match_word(line, "PAM"), 1);
    EXPECT_EQ(match_word(line, "pa"), 0);
    EXPECT_EQ(match_word(line, "pamx"), 0);
    const char *second = next_word(line);
    // dup_word drops the quotes and keeps the inner blank; next_word returns "" after the last
    // word, and "\"\"" yields an empty word.
    char *w = dup_word(second);
    EXPECT_STREQ(w, "a b");
    free(w);
    EXPECT_STREQ(next_word(second), "c");
    EXPECT_STREQ(next_word("last"), "");
    w = dup_word("\"\" x");
    EXPECT_STREQ(w, "");
    free(w);
    char text[] = "  both ends  ";
    EXPECT_STREQ(trim(text), "both ends");
    // just_filename keeps what follows the last '/', and just_name drops the text after the last
    // dot, turning "pam_x.so.1" into "pam_x.so".
    EXPECT_STREQ(just_filename("/webmail/pam_modules/pam_x.so"), "pam_x.so");
    EXPECT_STREQ(just_filename("plain"), "plain");
    char name[] = "pam_x.so.1";
    EXPECT_STREQ(just_name(name), "pam_x.so");
}

// Each text reaches one parser outcome, checked twice: as an MPAM_PSR_* code from the parser and
// as the init code with its error-log line. The reported line is where the fault is noticed, such
// as the closing tag for a missing Program or Module, or the last line for an unclosed block. A
// text with no block is END to the parser but 132 to init, the same code as no match.
TEST(MpamParser, BlockCodes) {
    const std::string mod = "Module = pam auth requisite 1 pam_permit\n";
    struct Case {
        std::string text;
        int code;
        int mpam;
        const char *log;
    } cases[] = {
        {"<a>\n" + mod + "</a>\n", MPAM_PSR_NO_PROGRAM, 130, "[CFG_ERR]:Line 3: \"Program\" configuration not found"},
        {"<a>\nProgram = *\n</a>\n", MPAM_PSR_NO_MODULE, 131, "[CFG_ERR]:Line 3: \"Module\" configuration  not found"},
        {"<a>\nProgram = *\n<b>\n" + mod + "</b>\n", MPAM_PSR_UNCLOSED, 133, "[CFG_ERR]:Line 3: block unclosed"},
        {"<a>\nProgram = *\n" + mod, MPAM_PSR_UNCLOSED, 133, "[CFG_ERR]:Line 3: block unclosed"},
        {"# nothing open\n</a>\n", MPAM_PSR_UNOPENED, 134, "[CFG_ERR]:Line 2: block unopened"},
        {"<a>\nProgram = *\n" + mod + "</b>\n", MPAM_PSR_NOT_MATCHED, 132, "[CFG_ERR]:Line 4: block not matched"},
        {"<a\n", MPAM_PSR_NAME_INVALID, 135, "[CFG_ERR]:Line 1: block name invalid"},
        {"<a>\nProgram = *\n" + mod + "</a\n", MPAM_PSR_NAME_INVALID, 135, "[CFG_ERR]:Line 4: block name invalid"},
        {"# only a comment\n", MPAM_PSR_END, 132,
         "[CFG_ERR]:Line 1: end of file(Unknown) and program name(prog) not matched"},
        {"<a>\nProgram = *\n" + mod + "</a>", MPAM_PSR_OK, 0, nullptr},
    };
    for (const auto &c : cases) {
        PsrState *st = nullptr;
        ASSERT_EQ(MPAM_PSRInit(&st, c.text.c_str(), static_cast<int>(c.text.size())), 0);
        EXPECT_EQ(MPAM_PSRNxtBlk(st), c.code) << c.text;
        MPAM_PSRClose(st);
    }
    twtest::TempRoot root;
    for (const auto &c : cases) {
        // The error log is removed before each case, so a found line or an empty log refers to
        // this case alone.
        unlink(root.path("log/error.log").c_str());
        MPAM_HANDLE *h = nullptr;
        EXPECT_EQ(MPAM_InitByStr(&h, c.text.c_str(), "prog", static_cast<int>(c.text.size())), c.mpam) << c.text;
        std::string log = twtest::ReadFile(root.path("log/error.log"));
        if (c.log) {
            // A failed init leaves the handle null.
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(log.find(std::string(c.log) + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
            MPAM_Close(h, 0);
        }
    }
}

TEST(MpamParser, ArgumentChecks) {
    // The non-null start value shows that a failed PSRInit sets the state to null. A zero length,
    // a null text and a null out pointer each give 1, as does a null state for every other parser
    // call.
    PsrState *st = reinterpret_cast<PsrState *>(1);
    EXPECT_EQ(MPAM_PSRInit(&st, "x", 0), 1);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(MPAM_PSRInit(&st, nullptr, 1), 1);
    EXPECT_EQ(MPAM_PSRInit(nullptr, "x", 1), 1);
    EXPECT_EQ(MPAM_PSRNxtBlk(nullptr), 1);
    EXPECT_EQ(MPAM_PSRClose(nullptr), 1);
    EXPECT_EQ(MPAM_PSRFreeBlk(nullptr), 1);
    EXPECT_EQ(MPAM_PSRFreeConfLine(nullptr), 1);
}

TEST(MpamParser, BuiltInTextsReadAsBlocks) {
    struct Case {
        const char *text;
        std::vector<std::string> names;
        std::vector<std::string> programs;
    } cases[] = {
        {g_szCGI_LOGIN_PAM_CONF, {"ax_cgi_login", "cgi_mobile", "cgi_login"}, {"ax_gateway", "*.mobile", "*"}},
        {g_szCGI_SESS_PAM_CONF, {"folder_status", "cgi_session"}, {"folder_status", "*"}},
        {g_szDAEMON_LOGIN_PAM_CONF, {"daemon_login"}, {"*"}},
    };
    for (const auto &c : cases) {
        PsrState *st = nullptr;
        ASSERT_EQ(MPAM_PSRInit(&st, c.text, static_cast<int>(strlen(c.text))), 0);
        std::vector<std::string> names, programs;
        int rc;
        // Reads blocks until a code other than OK, which must be END; names and Program values
        // come back in text order.
        while ((rc = MPAM_PSRNxtBlk(st)) == MPAM_PSR_OK) {
            names.push_back(st->block->name);
            programs.push_back(st->block->programs);
        }
        EXPECT_EQ(rc, MPAM_PSR_END);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(programs, c.programs);
        MPAM_PSRClose(st);
        // Each built-in text ends with a space rather than a line feed, so its closing tag is a
        // last line with no line feed, a case the reader accepts.
        EXPECT_EQ(c.text[strlen(c.text) - 1], ' ');
    }
}

// The first block whose Program pattern matches is chosen. "ax_gateway.mobile" is not an exact
// "ax_gateway", so it falls to "*.mobile", and "folder_status.x" falls to "*". An empty chain
// string skips the chain check.
TEST_F(MpamTest, SelectsBlockByProgramName) {
    const std::string login_attack = "pam account requisite 1 pam_attack pdm_passwd";
    struct Case {
        const char *text;
        const char *program;
        const char *block;
        std::string chain;
    } cases[] = {
        {g_szCGI_LOGIN_PAM_CONF, "ax_gateway", "ax_cgi_login",
         login_attack + ";pam auth requisite 2 pam_passwd_ml pdm_passwd_ml [NOSET_COOKIE]"},
        {g_szCGI_LOGIN_PAM_CONF, "webmail.mobile", "cgi_mobile",
         login_attack + ";pam auth sufficient 2 pam_passwd pdm_passwd [SET_COOKIE]" +
             ";pam auth requisite 4 pam_token pdm_token [SET_COOKIE]"},
        {g_szCGI_LOGIN_PAM_CONF, "ax_gateway.mobile", "cgi_mobile", ""},
        {g_szCGI_LOGIN_PAM_CONF, "webmail", "cgi_login",
         login_attack + ";pam auth requisite 2 pam_passwd pdm_passwd [SET_COOKIE]"},
        {g_szCGI_SESS_PAM_CONF, "folder_status", "folder_status",
         "pam auth requisite 1 pam_session pdm_session [NO_TOUCH]"},
        {g_szCGI_SESS_PAM_CONF, "folder_status.x", "cgi_session", "pam auth requisite 1 pam_session pdm_session"},
        {g_szDAEMON_LOGIN_PAM_CONF, "popd", "daemon_login",
         "pam account requisite 1 pam_attack -;pam auth requisite 2 pam_passwd - [NO_SET_COOKIE]"},
    };
    // With this log type set, the "block matched" line is written to error.log, where 522 looks
    // for it; "Unknown" stands where a path would be for texts.
    MPAM_SetLogType(16);
    for (const auto &c : cases) {
        unlink(root.path("log/error.log").c_str());
        Handle h = Init(c.text, c.program);
        ASSERT_TRUE(h);
        if (!c.chain.empty()) {
            EXPECT_EQ(Describe(h.get()), c.chain) << c.program;
        }
        std::string matched = std::string("[LOG]:init - Unknown: block \"") + c.block + "\" matched\n";
        EXPECT_NE(ErrorLog().find(matched), std::string::npos) << c.program << ErrorLog();
    }
}

// A block may have several Program lines, and one line may hold several names. A Program line
// after a Module line ("late") selects nothing, so that init returns 132. LogFile outside any
// block and LogType inside the skipped block still take effect, as g_LogInfo shows.
TEST_F(MpamTest, ProgramLinesAndSettingsOutsideTheChosenBlock) {
    const std::string text =
        "LogFile = " + root.path("log/mpam.log") +
        "\n<skipped>\nLogType = 24\nProgram = other\nModule = pam auth requisite 1 pam_deny\n</skipped>\n"
        "<both>\nProgram = one\nProgram = two three\nModule = pam auth requisite 1 pam_permit\n"
        "Program = late\n</both>\n";
    for (const char *program : {"one", "two", "three"}) {
        Handle h = Init(text, program);
        ASSERT_TRUE(h);
        EXPECT_EQ(MPAM_Authenticate(h.get(), 0), 0);
    }
    MPAM_HANDLE *h = nullptr;
    EXPECT_EQ(MPAM_InitByStr(&h, text.c_str(), "late", static_cast<int>(text.size())), 132);
    EXPECT_EQ(g_LogInfo.type, 24);
    EXPECT_STREQ(g_LogInfo.file, root.path("log/mpam.log").c_str());
    EXPECT_NE(twtest::ReadFile(root.path("log/mpam.log")).find("[LOG]:init - Unknown: block \"both\" matched"),
              std::string::npos);
}

// MPAM_LoadChain logs with the line number it is given (7) and sets entry only on success.
// Keywords ignore case. The level must be a whole unsigned 32-bit number, so 4294967295 passes
// while -1, 4294967296 and "2x" give 129. Missing fields give 106 with an empty module name. A
// "pam" module that is not found gives 106, a failed module of another type gives 107, and a
// failed data source gives 108.
TEST_F(MpamTest, ChainLineGrammarAndErrors) {
    struct Case {
        const char *line;
        int rc;
        const char *log;
    } cases[] = {
        {"PAM AUTH Requisite 0 pam_permit", 0, "[LOG]:Line 7: chain load succeeded"},
        {"pam account optional 4294967295 pam_permit NONE", 0, nullptr},
        {"pam auth sufficient", 106, "[CFG_ERR]:Line 7: load module() error"},
        {"pan auth requisite 1 pam_permit", 126, "[CFG_ERR]:Line 7: invalid module type"},
        {"pamx auth requisite 1 pam_permit", 126, "[CFG_ERR]:Line 7: invalid module type"},
        {"pam authentication requisite 1 pam_permit", 127, "[CFG_ERR]:Line 7: invalid facility type"},
        {"pam auth maybe 1 pam_permit", 128, "[CFG_ERR]:Line 7: invalid control flag"},
        {"pam auth requisite 2x pam_permit", 129, "[CFG_ERR]:Line 7: invalid security level"},
        {"pam auth requisite -1 pam_permit", 129, nullptr},
        {"pam auth requisite 4294967296 pam_permit", 129, nullptr},
        {"pam auth requisite 1 pam_foo", 106, "[CFG_ERR]:Line 7: load module(pam_foo) error"},
        {"zel auth requisite 1 /nonexistent/zel.so", 107, "[CFG_ERR]:Line 7: load module(/nonexistent/zel.so) error"},
        {"pam auth requisite 1 pam_permit pdm_nothing", 108, "[CFG_ERR]:Line 7: load module(pdm_nothing) error"},
        {"pam auth requisite 1 pam_permit SELF", 108,
         "[SYS_ERR]:module - pam_permit: SELF tag of data source module can not use in built-in auth module"},
        // Quotes are not part of a word, whichever field it is.
        {"\"pam\" \"Auth\" \"requisite\" \"3\" \"pam_permit\" \"none\"", 0, nullptr},
        {"\"pam auth\" requisite 1 pam_permit", 126, "[CFG_ERR]:Line 7: invalid module type"},
        {"pam auth requisite \"2x\" pam_permit", 129, "[CFG_ERR]:Line 7: invalid security level"},
        {"pam auth requisite 1 pam_permit \"SELF\"", 108, "[CFG_ERR]:Line 7: load module(SELF) error"},
    };
    // A wide log type, so both the success line and the error lines checked below are written.
    MPAM_SetLogType(0x7f);
    for (const auto &c : cases) {
        unlink(root.path("log/error.log").c_str());
        MPAM_CHAIN *entry = nullptr;
        EXPECT_EQ(MPAM_LoadChain(7, c.line, &entry), c.rc) << c.line;
        EXPECT_EQ(entry != nullptr, c.rc == 0) << c.line;
        if (c.log) {
            EXPECT_NE(ErrorLog().find(std::string(c.log) + "\n"), std::string::npos) << c.line << ErrorLog();
        }
        // Called on the null entry of failing cases too.
        MPAM_FreeChain(entry);
    }
}

TEST_F(MpamTest, ChainLineFields) {
    MPAM_CHAIN *entry = nullptr;
    // Words after the data source become argv with quotes removed; an empty quoted word is kept as
    // "". "none" gives no data source.
    ASSERT_EQ(MPAM_LoadChain(1, "pam account optional 6 pam_permit none \"two words\" \"\" plain", &entry), 0);
    EXPECT_EQ(entry->type, MPAM_MT_PAM);
    EXPECT_EQ(entry->facility, MPAM_FT_ACCOUNT);
    EXPECT_EQ(entry->control, MPAM_CF_OPTIONAL);
    EXPECT_EQ(entry->level, 6u);
    EXPECT_EQ(entry->module, &_pam_permit);
    EXPECT_EQ(entry->data_source, nullptr);
    ASSERT_EQ(entry->argc, 3);
    EXPECT_STREQ(entry->argv[0], "two words");
    EXPECT_STREQ(entry->argv[1], "");
    EXPECT_STREQ(entry->argv[2], "plain");
    EXPECT_EQ(entry->next, nullptr);
    MPAM_FreeChain(entry);

    // An empty pair of quotes is an empty data-source word: no data source.
    ASSERT_EQ(MPAM_LoadChain(1, "pam auth \"Sufficient\" \"\" pam_permit \"\" opt", &entry), 0);
    EXPECT_EQ(entry->control, MPAM_CF_SUFFICIENT);
    // The empty quoted level parses as 0.
    EXPECT_EQ(entry->level, 0u);
    EXPECT_EQ(entry->data_source, nullptr);
    ASSERT_EQ(entry->argc, 1);
    EXPECT_STREQ(entry->argv[0], "opt");
    MPAM_FreeChain(entry);

    // A named data source resolves to the built-in _pdm_passwd.
    ASSERT_EQ(MPAM_LoadChain(1, "pam auth requisite 1 pam_passwd pdm_passwd", &entry), 0);
    EXPECT_EQ(entry->module, &_pam_passwd);
    EXPECT_EQ(entry->data_source, &_pdm_passwd);
    EXPECT_EQ(entry->argc, 0);
    MPAM_FreeChain(entry);
}

TEST_F(MpamTest, ChainLineNumbersComeFromTheText) {
    MPAM_SetLogType(1);
    std::string text = "<a>\n# comment\nProgram = *\n\nModule = pam auth requisite 1 pam_permit\n"
                       "Module = pam auth requisite 2x pam_permit\n</a>\n";
    MPAM_HANDLE *h = nullptr;
    EXPECT_EQ(MPAM_InitByStr(&h, text.c_str(), "x", 1), 129);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:Line 6: invalid security level\n"), std::string::npos) << ErrorLog();
}

TEST_F(MpamTest, ChainFiles) {
    std::string chain = root.path("etc/chain.conf");
    twtest::WriteFile(chain, "# chain file\npam account requisite 1 pam_permit\n\npam auth \\\n  optional 2 pam_deny\n");
    MPAM_HANDLE *h = nullptr;
    // Chain files hold bare chain lines read with the same line reader, so the comment, blank and
    // continued lines give two entries. owner closes the handle at scope end.
    ASSERT_EQ(MPAM_NativePAMInit(&h, chain.c_str()), 0);
    Handle owner(h);
    EXPECT_EQ(Describe(h), "pam account requisite 1 pam_permit -;pam auth optional 2 pam_deny -");

    // A block may name a chain file instead of listing chain lines.
    std::string text = "<c>\nProgram = *\nconfig = " + chain + "\n</c>\n";
    Handle viaBlock = Init(text);
    ASSERT_TRUE(viaBlock);
    EXPECT_EQ(Describe(viaBlock.get()), Describe(h));

    // Errors name the line of the file and end the load.
    MPAM_SetLogType(3);
    // The error names the file's own line, and the load fails with a summary line and a null
    // handle.
    twtest::WriteFile(chain, "pam auth requisite 1 pam_permit\n# two\npam auth nope 1 pam_permit\n");
    EXPECT_EQ(MPAM_NativePAMInit(&h, chain.c_str()), 128);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:Line 3: invalid control flag\n"), std::string::npos);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:init - " + chain + ": load config error\n"), std::string::npos);

    std::string missing = root.path("etc/missing.conf");
    // A missing file gives 125 with the system error text in the log.
    EXPECT_EQ(MPAM_NativePAMInit(&h, missing.c_str()), 125);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:config - " + missing + ": open file fail (No such file or directory)\n"),
              std::string::npos);
    // A path that opens but cannot be read (a directory) is no empty chain.
    std::string dir = root.path("etc");
    // A directory opens but cannot be read, and this must fail with 125 rather than give an empty
    // chain.
    EXPECT_EQ(MPAM_NativePAMInit(&h, dir.c_str()), 125);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:config - " + dir + ": open file fail (Is a directory)\n"), std::string::npos)
        << ErrorLog();
    // An empty path or a null out pointer gives 103.
    EXPECT_EQ(MPAM_NativePAMInit(&h, ""), 103);
    EXPECT_EQ(MPAM_NativePAMInit(nullptr, chain.c_str()), 103);
}

TEST_F(MpamTest, InitFromFile) {
    std::string conf = root.path("etc/cgi_login_pam.conf");
    twtest::WriteFile(conf, Block({"pam auth requisite 1 pam_permit"}));
    MPAM_SetLogType(0x7f);
    // Both values of the cache argument must load the file; the log names the file path where
    // texts show "Unknown".
    for (int from_cache : {0, 1}) {
        MPAM_HANDLE *h = nullptr;
        ASSERT_EQ(MPAM_Init(&h, conf.c_str(), "prog", from_cache), 0) << ErrorLog();
        EXPECT_EQ(MPAM_Authenticate(h, 0), 0);
        MPAM_Close(h, 0);
    }
    EXPECT_NE(ErrorLog().find("[LOG]:init - " + conf + ": block \"test\" matched\n"), std::string::npos);
    EXPECT_NE(ErrorLog().find("[LOG]:init - " + conf + ": success\n"), std::string::npos);

    MPAM_HANDLE *h = nullptr;
    std::string missing = root.path("etc/none.conf");
    // A missing file gives 125. An empty path, an empty program or a null program gives 103.
    EXPECT_EQ(MPAM_Init(&h, missing.c_str(), "prog", 0), 125);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:init - " + missing + ": load config error\n"), std::string::npos);
    EXPECT_EQ(MPAM_Init(&h, "", "prog", 0), 103);
    EXPECT_EQ(MPAM_Init(&h, conf.c_str(), "", 0), 103);
    EXPECT_EQ(MPAM_Init(&h, conf.c_str(), nullptr, 0), 103);
}

TEST_F(MpamTest, InitByStrArgumentsLogNothing) {
    MPAM_SetLogType(0x7f);
    MPAM_HANDLE *h = nullptr;
    const char *text = g_szCGI_LOGIN_PAM_CONF;
    // These argument errors return 103 before anything is logged, even with every log type on:
    // zero length, null text, empty program and null out pointer.
    EXPECT_EQ(MPAM_InitByStr(&h, text, "prog", 0), 103);
    EXPECT_EQ(MPAM_InitByStr(&h, nullptr, "prog", 1), 103);
    EXPECT_EQ(MPAM_InitByStr(&h, text, "", 1), 103);
    EXPECT_EQ(MPAM_InitByStr(nullptr, text, "prog", 1), 103);
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(MpamTest, AliasTrans) {
    MPAM_SetLogType(1);
    std::string text = "<a>\nProgram = web*\nconfig = /etc/a.conf\n</a>\n"
                       "<b>\nProgram = imapd\nModule = pam auth requisite 1 pam_permit\n"
                       "Module = pam auth optional 2 pam_deny\n</b>\n";
    testing::internal::CaptureStdout();
    // A block with Module lines prints each one to stdout with its line number and returns an
    // empty heap string, while a block with config returns that path. The caller frees both.
    char *config = MPAM_AliasTrans(text.c_str(), "imapd");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Line 7:pam auth requisite 1 pam_permit\nLine 8:pam auth optional 2 pam_deny\n");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config, "");
    free(config);

    config = MPAM_AliasTrans(text.c_str(), "webmail");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config, "/etc/a.conf");
    free(config);

    // An unclosed block or no matching block returns null and logs the reason, and an empty text
    // or an empty alias also gives null.
    EXPECT_EQ(MPAM_AliasTrans("<a>\n# x\n", "pop3d"), nullptr);
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:Line 2: block unclosed\n"), std::string::npos);
    EXPECT_EQ(MPAM_AliasTrans(text.c_str(), "pop3d"), nullptr);
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:Line 9: end of file(<a>?Program = web*?"), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find("and alias(pop3d) not matched\n"), std::string::npos);
    EXPECT_EQ(MPAM_AliasTrans("", "x"), nullptr);
    EXPECT_EQ(MPAM_AliasTrans(text.c_str(), ""), nullptr);
}

// Running out of memory in the middle of a configuration must fail the
// load, not end it early with a shorter chain.
TEST_F(MpamTest, OutOfMemoryWhileReadingIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not apply under the address sanitizer";
#else
    std::string chain = root.path("etc/chain.conf");
    // 64 MiB of 'x' between two valid lines makes a chain-file line that cannot be allocated under
    // the limit set below.
    const size_t big = 64u << 20;
    {
        std::string body = "pam auth requisite 1 pam_permit\n";
        body.append(big, 'x');
        body += "\npam auth requisite 1 pam_deny\n";
        twtest::WriteFile(chain, body);
    }
    // Runs in a child so the address-space limit stays out of this process; each failing step
    // returns its own non-zero code.
    int status = twtest::RunInChild([&] {
        // Texts with a line longer than the memory left to the process.
        std::string text = Block({"pam auth requisite 1 pam_permit"});
        // The long Module line goes before the closing tag, so the text's block is otherwise
        // complete.
        text.insert(text.find("</test>"), "Module = " + std::string(big, 'y') + "\n");
        struct rlimit lim;
        long pages = 0;
        FILE *fp = fopen("/proc/self/statm", "r");
        if (!fp || fscanf(fp, "%ld", &pages) != 1) return 10;
        fclose(fp);
        // The limit is the current program size (first statm field, in pages, times the page size)
        // plus 16 MiB. That leaves room for normal work but not for a copy of the 64 MiB line,
        // while text already counts in the size.
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                                      (16u << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) return 11;

        const char *pos = text.c_str();
        int len = 0;
        int line = 0;
        for (;;) {
            char *l = mpam_readmem(&pos, &line, &len);
            if (!l) break;
            free(l);
        }
        // After the failed allocation the reader stops with len at -1, which tells a memory
        // failure apart from the normal end, where len is 0.
        if (len != -1) return 12;
        MPAM_HANDLE *h = nullptr;
        // The text load must fail with MPAM_NO_MEMORY and leave no handle.
        if (MPAM_InitByStr(&h, text.c_str(), "prog", 1) != MPAM_NO_MEMORY || h) return 13;
        // Stopping at the long line would leave a chain of one entry.
        int rc = MPAM_NativePAMInit(&h, chain.c_str());
        if (h) MPAM_Close(h, 0);
        return rc == MPAM_NO_MEMORY ? 0 : 14;
    });
    EXPECT_EQ(status, 0);
#endif
}
