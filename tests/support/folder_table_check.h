// An independent reading of a user's folder table ".FOLDER" from its raw
// bytes (offsets as stored, not the library's structure), for the folder
// tests and for the crash tests of the mail store that repair the table
// while they move mail.
#pragma once

#include <string>
#include <vector>

namespace twtest {

// One stored folder record, decoded by offset.
struct FolderEntry {
    std::string xdir, parent, title, caption;
    unsigned kind = 0, quota_flags = 0, pop3_opt = 0, flag = 0, pwd_flag = 0, charset = 0, mark = 0;
    unsigned next_xindex = 0;
};

// The records of a table's bytes (a torn tail is ignored).
std::vector<FolderEntry> DecodeFolderTable(const std::string &bytes);

// What is wrong with the table in `home` (its ".FOLDER"), one line per
// fault, tagged with the invariant it breaks; empty when it is well formed:
//   F1 whole records, at least one; F2 the five default folders first, in
//   order, as stored keys; F3 the sixth record not marked default; F4 every
//   x-name non-empty and unique; and every x-name has its index file
//   "<home>/<x-name>.DIR".
std::string FolderTableProblems(const std::string &home);

// The same for a user ID (its home through user_home).
std::string FolderTableProblemsOf(const char *uid);

// The bytes of a table that needs repair: the five default folders, the
// sent folder's record carrying a translated title ("Sent") instead of its
// key. Written as ".FOLDER", the next default_folders_create (or tree-order
// load) rebuilds it, so a workload can put a repair between its other
// steps.
std::string OutOfOrderFolderTable();

}  // namespace twtest
