// The storage layout in one place: the name of every file the library keeps
// in a user home, in a domain directory and under the root; the size cap of
// each file that is read whole; the one checked split of a user ID into name
// and domain; and the paths of a user's and a domain's files built through
// that check. docs/foundation.md has the same files as a table.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

namespace layout {

// Files of a user home (<domain dir>/<h>/<hh>/<name>).
inline constexpr char kPasswd[] = ".passwd";          // 76-byte password record
inline constexpr char kUserInfo[] = ".userinfo";      // "KEY: value" lines
inline constexpr char kPreference[] = ".preference";  // "Key: value" lines, property sets
inline constexpr char kSessions[] = ".sessions";      // mark + 348-byte session records
inline constexpr char kCookieKey[] = ".key";          // the login cookie text
inline constexpr char kLoginHistory[] = "userlogin.log";  // 200 entries of 16 bytes

// Files of a domain directory (<root>/usr/<bucket>/<domain>).
inline constexpr char kUserDb[] = "USER.DB";          // 3,072-byte user entries
inline constexpr char kDomainConf[] = "roduva.conf";  // the domain's own settings
inline constexpr char kGroupDir[] = "grp";

// Below the root (relative paths for TW_Path).
inline constexpr char kSystemConf[] = "etc/tarnwick.conf";
inline constexpr char kSiteConf[] = "etc/roduva.conf";
inline constexpr char kLangConf[] = "etc/lang.conf";
inline constexpr char kClientKeyFile[] = "etc/client_key";  // 32-byte secret keying IPv6 client keys
inline constexpr char kLoaderLock[] = "etc/tarnwick.conf.lock";  // one loader of the segment
inline constexpr char kMessagePrefix[] = "etc/message.";         // + language code
inline constexpr char kCalMessagePrefix[] = "etc/cal_message.";  // + language code
inline constexpr char kErrorLog[] = "log/error.log";
inline constexpr char kIndexQueueLog[] = "log/index_queue.log";
inline constexpr char kUsrDir[] = "usr";
inline constexpr char kPublicDir[] = "public";
inline constexpr char kUrlKeyDir[] = "sessions";  // URL keys, one file per id
inline constexpr char kTmpDir[] = "tmp";
inline constexpr char kJobDir[] = "tmp/jobs";     // saved requests
inline constexpr char kKeyGuessDir[] = "tmp/keyguess";  // wrong session keys per client, lock-out marks
inline constexpr char kFormDir[] = "httpd/form";  // + "/" + language: templates
inline constexpr char kDownloadDir[] = "httpd/data/filedownload";
inline constexpr char kModuleDir[] = "pam_modules";
// In a language's form directory.
inline constexpr char kUrlTable[] = "ZELURL.dat";

// Caps of the files read whole into memory. A larger file is refused (the
// reader fails and says so in the error log), so that a grown or planted
// file cannot make a process allocate without bound. Files read by record
// or by block (.passwd, .key, userlogin.log, USER.DB, index files) are not
// capped: they are never held whole.
inline constexpr size_t kSessionsCap = 1 << 20;    // about 3,000 sessions
inline constexpr size_t kPreferenceCap = 1 << 20;  // preferences and property sets
inline constexpr size_t kUserInfoCap = 64 << 10;   // some 40 short fields
inline constexpr size_t kConfigCap = 1 << 20;      // key-equals-value files (MFILE_ConfParse)
inline constexpr size_t kCachedTextCap = 4 << 20;  // configuration, messages, templates via the cache
inline constexpr size_t kTemplateVarsCap = 1 << 20;  // template variable files
inline constexpr size_t kJobCap = 1 << 20;         // a saved request (MCGI_JOB_MAX: larger ones are not saved)
inline constexpr size_t kUrlKeyCap = 4 << 10;      // one URL-key file
inline constexpr size_t kFolderTableCap = 1 << 20; // a mailbox's .FOLDER

// Domains: the domain and host tables, the domain administrators (below the
// root), a domain's information record (in its domain directory), and the
// log of the administrator list.
inline constexpr char kDomainTable[] = "etc/DomainTable";  // sorted 144-byte domain records
inline constexpr char kHostTable[] = "etc/HostTable";      // sorted 128-byte host records
inline constexpr char kDomainAdm[] = "etc/DomainAdm";      // 92-byte administrator records
inline constexpr char kDomainLog[] = "log/domain.log";
inline constexpr char kDomainInfo[] = ".DomainInfo";       // one 584-byte record

// Access rules, levels and one-time tokens (accounts and web).
inline constexpr char kTokenFile[] = ".token";            // home: the user's one-time login token
inline constexpr char kDenyIpList[] = "denyip.list";      // domain: the domain's client-address rules
inline constexpr char kSystemDenyIpList[] = "etc/denyip.list";  // root: the system's client-address rules
inline constexpr char kDenyIpPage[] = "denyip.dat";       // form directory: page for a refused client
inline constexpr char kLevelErrorPage[] = "level_error.dat";  // form directory: page for a missing privilege
inline constexpr size_t kRuleFileCap = 256 << 10;         // an access-rule file (some thousands of rules)

// Folder table: the user's folder records, and the two mail-store names
// it uses when it makes the default folders.
inline constexpr char kFolderTable[] = ".FOLDER";
inline constexpr char kIndexSuffix[] = ".DIR";  // <home>/<x-name>.DIR
inline constexpr char kMsgDir[] = "MSGS";       // a user's message files

// Access check: the authentication configurations it chooses between.
inline constexpr char kCgiLoginPamConf[] = "etc/cgi_login_pam.conf";  // web login without a password
inline constexpr char kDaemonPamConf[] = "etc/daemon_pam.conf";        // every other check

// Personal data: address book, groups and signatures.
inline constexpr char kAddressDir[] = "@.address";    // a user's address book (in the home)
inline constexpr char kPublicAdbook[] = "adbook";     // public books (in the public directory)
inline constexpr char kAddressIndex[] = ".AIDX";      // 504-byte index records
inline constexpr char kCategories[] = ".CATEGORY";    // 56-byte category records
inline constexpr char kGroupInfo[] = "groupinfo";     // group headers and member texts
inline constexpr char kSignature[] = ".signature";    // 32 slots, default byte, texts (in the home)
inline constexpr char kVcardTemplate[] = "/np/vcard.dat";         // display of a card (form dir + "/" + it)
inline constexpr char kVcardAttachTemplate[] = "/np/vcard_att.dat"; // card attached to mail
inline constexpr size_t kCategoriesCap = 1 << 20;     // some 18,000 categories
inline constexpr size_t kGroupInfoCap = 16 << 20;     // 512 groups and their members
inline constexpr size_t kSignatureCap = 8 << 20;      // 32 texts of at most 128 KiB, and slack
inline constexpr size_t kAddressEntryCap = 1 << 20;   // one entry file (f_replace)
inline constexpr size_t kAddressIndexCap = 64 << 20;  // .AIDX read whole: some 130,000 entries

// Mailbox and message files (mailstore/mbx_*), beside kIndexSuffix and
// kMsgDir above.
inline constexpr char kFreeBucket[] = ".free";        // in a message directory: the current bucket
inline constexpr char kNoteSuffix[] = ".note";        // <message file>.note
inline constexpr char kQuotaCache[] = ".qcache";      // in a user home: the quota check's cache
inline constexpr char kNewsDir[] = "news";            // boards: <root>/news, <domain dir>/news
inline constexpr char kStorageMap[] = "etc/storage_map.conf";
inline constexpr char kSearchModuleConf[] = "etc/search_module.conf";

// Administrators and function privileges: each domain's administrator file
// and client-address list (in its domain directory), the function control
// list, the virtual domain lists and the global address list (below the
// root), and their log.
inline constexpr char kAdminFileName[] = "admin";        // 200-byte administrator records
inline constexpr char kSysadmIpFile[] = "sysadm.ip";     // addresses administrators may come from
inline constexpr char kFclFile[] = "etc/fcl";            // 280-byte function control records
inline constexpr char kVdlDir[] = "etc/vdl";             // one domain list per administrator
inline constexpr char kSysadmIpGlobal[] = "etc/sysadm.ip";
inline constexpr char kMaaLog[] = "log/maa.log";

// Request set-up, page variables, captcha and the login pages (web).
inline constexpr char kSiteVarFile[] = "etc/oml_var";       // root: site template variables (+ "." + language)
inline constexpr char kPageHeader[] = "main_header.dat";    // form directory: page header
inline constexpr char kPageFooter[] = "main_footer.dat";    // form directory: page footer
inline constexpr char kLoginPage[] = "login.dat";           // form directory: the login page
inline constexpr char kDomainLoginDir[] = "login";          // form root: domains' own login pages
inline constexpr char kHintFile[] = ".hint";                // home: the password hint, first line shown
inline constexpr char kLoginLog[] = "log/login.log";        // login outcomes
inline constexpr char kCaptchaConf[] = "captcha.conf";      // domain directory or etc/: captcha settings
inline constexpr char kCaptchaLibDir[] = "captcha/lib";     // captcha plug-ins "vuriveduva_<type>.so"
inline constexpr char kCaptchaLog[] = "log/captcha.log";    // checked captcha answers
inline constexpr char kCaptchaPoolDir[] = "captcha/pool";   // default question pool of the plug-ins
inline constexpr char kCgiEntryPamConf[] = "etc/cgi_entry_pam.conf";  // the session chains of CGI pages

// Password policy and history, account lifecycle and quota (accounts).
inline constexpr char kPasswdPolicy[] = "passwd_policy.conf";        // domain directory or etc/: the policy
inline constexpr char kPasswdPolicyDir[] = "etc";                    // root: the installation's policy
inline constexpr char kPasswdHistory[] = ".passwd_extend";           // home: 512-byte header + history records
inline constexpr char kDenyAccList[] = "denyacc.list";               // domain: names that cannot register
inline constexpr char kApplyDb[] = "APPLY.DB";                       // domain: 3,460-byte application records
inline constexpr char kUserRegLog[] = "log/userreg.log";             // account creations and removals
inline constexpr char kAccountLog[] = "log/account.log";             // automatic trash purges
inline constexpr char kAgentQueryDir[] = "agent/UserQuery";          // root: the agent's per-user query files
inline constexpr char kQuotaConf[] = "etc/quota.conf";               // home-relative counter files
inline constexpr char kDcQuota[] = "dc/.quota";                      // home: further usage (a number)

// Tags: a user's labels and the marks attaching them to resources (home).
inline constexpr char kTagItems[] = ".tag_item";  // 512-byte header, 2048-byte labels
inline constexpr char kTagMarks[] = ".tag_info";  // 512-byte header, 1024-byte marks

}  // namespace layout

// The longest user name (the part before "@"): USER.DB keeps the owner of an
// entry in a 64-byte field, so a longer name would share its entry with every
// name of the same first 63 bytes.
inline constexpr size_t kUserNameMax = 63;
// The longest whole user ID, name + "@" + domain (the domain of a bare ID is
// MYDOMAIN, a 128-byte field).
inline constexpr size_t kUserIDMax = 127;
// The longest domain named alone (a directory name).
inline constexpr size_t kDomainMax = 255;

// A user ID split at its last "@" (without one the domain is MYDOMAIN),
// both parts lower-cased.
struct UserIDParts {
    char name[kUserNameMax + 1];
    char domain[kUserIDMax + 1];
};

// The name part of TW_UserIDCheck alone (a user name safe as a directory
// name), for a name checked without a domain.
bool UserNameOk(std::string_view name);

// The one checked split: false (out untouched) when TW_UserIDCheck refuses
// uid.
bool SplitUserID(const char *uid, UserIDParts *out);

// home + "/" + file for an ID TW_UserIDCheck accepts; false otherwise
// (errno ENOENT: the account cannot exist; ENAMETOOLONG: out is too small).
bool UserFilePath(const char *uid, const char *file, char *out, size_t size);

// domain directory + "/" + file for a domain TW_DomainCheck accepts; false
// otherwise.
bool DomainFilePath(const char *domain, const char *file, char *out, size_t size);

}  // namespace tw
