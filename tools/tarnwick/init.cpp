// `tarnwick init`: lays out a working installation root: the directories,
// "etc/tarnwick.conf", the site settings, the language list, the message
// file and the page templates of one language, and the default domain in the
// domain table. Files that exist are kept, so init can be run again over a
// root in use. The demo and the scripted tests lay out their roots with it.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "foundation/host/atomic_file.h"
#include "foundation/storage_layout.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "init";

struct Settings {
    char domain[DOMAIN_NAME_SIZE] = "example.com";
    char host[DOMAIN_NAME_SIZE] = "";
    std::string lang = "en";
    bool sync = true;
};

// Texts of the default folders and of the pages below, in English.
constexpr char kMessages[] =
    "FOLDER1=Inbox\nFOLDER1_TITLE=Incoming mail\n"
    "FOLDER2=Trash\nFOLDER2_TITLE=Deleted mail\n"
    "FOLDER3=Sent\nFOLDER3_TITLE=Sent mail\n"
    "FOLDER4=Backup\nFOLDER4_TITLE=Backup copies\n"
    "FOLDER5=Draft\nFOLDER5_TITLE=Drafts\n"
    "FOLDER6=Spam\nFOLDER6_TITLE=Junk mail\n";

struct Template {
    const char *name;
    const char *text;
};

constexpr Template kTemplates[] = {
    {"login.dat",
     "<html><head><title>Sign in to $domain</title></head><body>\n"
     "<p>$ERRORMSG</p>\n"
     "<form method=\"post\" action=\"/cgi-bin/login.cgi\">\n"
     "<input type=\"hidden\" name=\"job_id\" value=\"$job_id\">\n"
     "<input type=\"hidden\" name=\"pre_cmd\" value=\"$pre_cmd\">\n"
     "User <input name=\"USERID\" value=\"$id\"> Password <input type=\"password\" name=\"PASSWD\">\n"
     "<input type=\"submit\" value=\"Sign in\"></form></body></html>\n"},
    {"system_error.dat", "<html><body><p>System error: $action</p></body></html>\n"},
    {"denyip.dat", "<html><body><p>Access from your address is not allowed. $msg</p></body></html>\n"},
    {"level_error.dat", "<html><body><p>Your account may not use this function.</p></body></html>\n"},
};

// Makes the root itself (its parent must exist).
bool MakeRoot() {
    if (mkdir(TW_Root(), 0755) == 0 || errno == EEXIST) return true;
    Fail(kWhat, "cannot make the root %s: %s", TW_Root(), strerror(errno));
    return false;
}

// Makes root-relative directory rel and the ones before it (mode 0755).
bool MakeDirTree(const std::string &rel) {
    std::string path = TW_Root();
    size_t from = 0;
    while (from <= rel.size()) {
        size_t slash = rel.find('/', from);
        if (slash == std::string::npos) slash = rel.size();
        path += '/';
        path.append(rel, from, slash - from);
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            Fail(kWhat, "cannot make %s: %s", path.c_str(), strerror(errno));
            return false;
        }
        from = slash + 1;
    }
    return true;
}

// Writes a root-relative file unless it exists.
bool WriteNew(const std::string &rel, const std::string &text, mode_t mode) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, rel.c_str()) < 0) return Fail(kWhat, "path too long: %s", rel.c_str()), false;
    struct stat st;
    if (stat(path, &st) == 0) {
        printf("kept %s\n", rel.c_str());
        return true;
    }
    tw::AtomicFile file(path, mode);
    file.write(text.data(), text.size());
    if (file.commit() != 0) return Fail(kWhat, "cannot write %s: %s", path, strerror(errno)), false;
    printf("wrote %s\n", rel.c_str());
    return true;
}

std::string SystemConf(const Settings &s) {
    std::string d = s.domain;
    return "MYHOSTNAME = " + std::string(s.host) + "\nMYDOMAIN = " + d + "\nCOOKIEDOMAIN = " + d +
           "\nDEFAULT_LANGUAGE = " + s.lang +
           "\nDEFAULT_CHARSET_WEB = UTF-8\n"
           "MAX_FOLDER = 50\nCOOKIE_KEEPTIME = 3600\n"
           // Preference defaults of a new user: 20 messages a page, sent mail
           // kept, quoted replies, scripts removed, a 550x300 editor, new
           // mail looked for every 5 minutes. Without this line every
           // preference load would log a format error.
           "PREFERENCE_DEFAULT = 20,1,0,1,0,0,1,550x300,0,0,0,5,0,0\n"
           "LEVELS = {1,100,10,5} {3,200,20,10,15}\n"
           "LOGIN_CHECK_TIME = 10\nLOGIN_RETRY_TIMES = 3\nLOGIN_LOCK_TIME = 15\n";
}

int Run(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(arg, "--no-sync")) {
            s.sync = false;
        } else if (!strcmp(arg, "--domain") && value) {
            if (TW_DomainNameNormalize(value, s.domain) != 0) return Fail(kWhat, "domain name refused: %s", value);
            ++i;
        } else if (!strcmp(arg, "--host") && value) {
            if (TW_DomainNameNormalize(value, s.host) != 0) return Fail(kWhat, "host name refused: %s", value);
            ++i;
        } else if (!strcmp(arg, "--lang") && value) {
            if (TW_LanguageCheck(value) != 0) return Fail(kWhat, "language code refused: %s", value);
            s.lang = value;
            ++i;
        } else {
            return Usage(kInitCommand);
        }
    }
    if (!*s.host) snprintf(s.host, sizeof s.host, "mail.%.58s", s.domain);

    const std::string form = std::string(tw::layout::kFormDir) + "/" + s.lang;
    if (!MakeRoot()) return kFail;
    for (const char *dir : {"etc", "log", tw::layout::kUsrDir, tw::layout::kUrlKeyDir, tw::layout::kJobDir,
                                  tw::layout::kPublicDir, form.c_str()})
        if (!MakeDirTree(dir)) return kFail;
    if (!WriteNew(tw::layout::kSystemConf, SystemConf(s), 0644) ||
        !WriteNew(tw::layout::kSiteConf, s.sync ? "" : "MAIL_SYNC=0\n", 0644) ||
        !WriteNew(tw::layout::kLangConf, s.lang + "\tus-ascii\tutf-8\t0\t0\t0\n", 0644) ||
        !WriteNew(tw::layout::kMessagePrefix + s.lang, kMessages, 0644))
        return kFail;
    for (const Template &t : kTemplates)
        if (!WriteNew(form + "/" + t.name, t.text, 0644)) return kFail;

    // The segment may hold an older configuration of this key: load the
    // one just laid out.
    if (!Attach(kWhat)) return kFail;
    if (ReloadIni() != 1) return Fail(kWhat, "cannot load %s into the configuration segment", tw::layout::kSystemConf);
    DomainRecord rec{};
    HostRecord host{};
    DomainInfo info{};
    // A kept tarnwick.conf may name anything: the names are checked again.
    if (TW_DomainNameNormalize(GINI->MYDOMAIN, rec.domain) != 0 ||
        TW_DomainNameNormalize(GINI->MYHOSTNAME, rec.host) != 0)
        return Fail(kWhat, "MYDOMAIN or MYHOSTNAME of %s is not a domain name", tw::layout::kSystemConf);
    memcpy(host.host, rec.host, sizeof host.host);
    memcpy(host.domain, rec.domain, sizeof host.domain);
    memcpy(info.domain, rec.domain, sizeof info.domain);
    int rc = AddNewDomain(&rec, &host, &info);
    if (rc != 0 && rc != 4) return Fail(kWhat, "cannot add the default domain %s (%d)", rec.domain, rc);
    printf("%s domain %s\n", rc == 4 ? "kept" : "added", rec.domain);
    printf("root %s ready\n", TW_Root());
    return kOk;
}

}  // namespace

const Command kInitCommand = {
    "init", "lay out an installation root",
    "usage: tarnwick init [--domain DOMAIN] [--host HOST] [--lang LANG] [--no-sync]\n"
    "\n"
    "Lays out $TARNWICK_ROOT: directories, etc/tarnwick.conf (MYDOMAIN DOMAIN,\n"
    "default example.com; MYHOSTNAME HOST, default mail.DOMAIN), etc/roduva.conf,\n"
    "etc/lang.conf, the message file and page templates of LANG (default en),\n"
    "and DOMAIN in the domain table. Existing files are kept. --no-sync writes\n"
    "MAIL_SYNC=0 (deliveries not flushed to disk: tests and benchmarks only).\n"
    "Exit status: 0 laid out, 1 failure, 2 usage.\n",
    Run,
};

}  // namespace twcli
