// Reading and writing ".userinfo" (invariants in uinfo_format.h). Values of
// single-line fields have CR and LF replaced so that no value can start a
// line of its own (I2); on reading, a longer line is cut at kLinePiece bytes
// and the rest of it is discarded (I3).
#include "accounts/uinfo_file.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "accounts/uinfo_format.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::accounts {

namespace {

// Text and Memo fields are both malloc'd strings and differ only in how the writer flattens line
// breaks (spaces versus tabs that the parser turns back into LF). Int and Long fields are parsed
// with atoi or strtol, and the writer leaves them out when they are zero.
enum class Kind { Text, Memo, Int, Long };

// One row of the table, tying a line key to a UserInfo member by byte offset. The key carries its
// ": ", so "UHOME_TEL: " never matches a "UHOME_TEL2: " line.
struct Field {
    const char *key;  // with its ": "
    Kind kind;
    size_t offset;    // into UserInfo
};

#define TEXT(key, member) {key, Kind::Text, offsetof(UserInfo, member)}
// custom is an array of char pointers, so slot n lies n pointers past its start; for example,
// UCUSTOM3 uses offsetof(custom) + 2 * sizeof(char *).
#define CUSTOM(key, n) {key, Kind::Text, offsetof(UserInfo, custom) + (n) * sizeof(char *)}

// In the order the writer emits them.
const Field kFields[] = {
    TEXT("UID: ", uid),
    TEXT("UNAME: ", name),
    TEXT("UGENDER: ", gender),
    TEXT("UEMAIL: ", email),
    TEXT("UOCC: ", occ),
    TEXT("UCOUNTRY: ", country),
    TEXT("UCITY: ", city),
    {"UEDU: ", Kind::Int, offsetof(UserInfo, edu)},
    TEXT("UBLOOD: ", blood),
    TEXT("UURL: ", url),
    TEXT("UPHOTO: ", photo),
    TEXT("UADDRESS: ", address),
    TEXT("UCOMPANY: ", company),
    TEXT("UHOME_TEL: ", home_tel),
    TEXT("UOFFICE_TEL: ", office_tel),
    TEXT("UFAX: ", fax),
    TEXT("UBIRTHDAY: ", birthday),
    {"UPUB: ", Kind::Int, offsetof(UserInfo, pub)},
    {"UPIEID: ", Kind::Long, offsetof(UserInfo, pieid)},
    {"UICQID: ", Kind::Long, offsetof(UserInfo, icqid)},
    TEXT("UPID: ", pid),
    TEXT("UCELLPHONE: ", cellphone),
    TEXT("UMSNO: ", msno),
    TEXT("ULNAME: ", lname),
    TEXT("UHOME_ZIP: ", home_zip),
    TEXT("UHOME_PREFECTURE: ", home_prefecture),
    TEXT("UHOME_CITY: ", home_city),
    TEXT("UHOME_TEL2: ", home_tel2),
    TEXT("UHOME_FAX: ", home_fax),
    TEXT("UCOMPANY_ZIP: ", company_zip),
    TEXT("UCOMPANY_PREFECTURE: ", company_prefecture),
    TEXT("UCOMPANY_CITY: ", company_city),
    TEXT("UCOMPANY_TEL2: ", company_tel2),
    TEXT("UCOMPANY_URL: ", company_url),
    TEXT("UCOMPANY_EMAIL: ", company_email),
    TEXT("UCOMPANY_ADDR: ", company_addr),
    {"UMEMO: ", Kind::Memo, offsetof(UserInfo, memo)},
    TEXT("UPAGER: ", pager),
    CUSTOM("UCUSTOM1: ", 0),
    CUSTOM("UCUSTOM2: ", 1),
    CUSTOM("UCUSTOM3: ", 2),
    CUSTOM("UCUSTOM4: ", 3),
    CUSTOM("UCUSTOM5: ", 4),
    CUSTOM("UCUSTOM6: ", 5),
    CUSTOM("UCUSTOM7: ", 6),
    CUSTOM("UCUSTOM8: ", 7),
};

#undef TEXT
#undef CUSTOM

// The table holds no type, so the caller must pick T to match f.kind: int for Int, long for Long,
// char * for Text and Memo.
template <class T>
T &Member(UserInfo *ui, const Field &f) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(ui) + f.offset);
}
template <class T>
const T &Member(const UserInfo &ui, const Field &f) {
    return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(&ui) + f.offset);
}

// A repeated key frees the earlier string before storing the new one, so the last line for a key
// wins and nothing leaks. Non-numeric text gives 0.
void SetValue(UserInfo *ui, const Field &f, const char *value) {
    switch (f.kind) {
    case Kind::Int: Member<int>(ui, f) = atoi(value); break;
    case Kind::Long: Member<long>(ui, f) = strtol(value, nullptr, 10); break;
    case Kind::Text:
    case Kind::Memo: {
        char *&slot = Member<char *>(ui, f);
        free(slot);
        slot = strdup(value);
        break;
    }
    }
}

// The memo on one line: CR LF becomes LF, then every LF a tab.
std::string MemoLine(const char *memo) {
    // One byte is for the NUL; snprintf cuts a longer memo to kMemoMax bytes before the line
    // breaks are changed, which keeps the value within I2's bound.
    char buf[kMemoMax + 1];
    snprintf(buf, sizeof buf, "%s", memo);
    MTX_Dos2Unix(buf);
    for (char *p = buf; *p; ++p)
        if (*p == '\n') *p = '\t';
    return buf;
}

// Each CR or LF becomes a space, so "a\r\nb" is written as "a  b" and cannot start a "KEY: " line
// of its own.
std::string SingleLine(const char *value) {
    std::string out(value);
    for (char &c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

// The caller passes a cleared record; lines matching no key are ignored. After trimming, a value
// loses its trailing spaces, and an empty value reads back as null, because "UNAME:" no longer
// matches "UNAME: ".
void ParseUserInfo(const char *text, size_t len, UserInfo *ui) {
    const char *end = text + len;
    for (const char *p = text; p < end;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *line_end = nl ? nl : end;
        size_t n = static_cast<size_t>(line_end - p);
        // For example, a 600-byte line keeps its first 511 bytes; p then jumps past the newline,
        // so the other 89 bytes are dropped rather than read as a line (I3).
        if (n > kLinePiece) n = kLinePiece;
        std::string line(p, n);
        p = nl ? nl + 1 : end;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();

        // INDEX is checked before the table; a malformed number gives index 0.
        if (line.compare(0, 7, "INDEX: ") == 0) {
            ui->index = atoi(line.c_str() + 7);
            continue;
        }
        for (const Field &f : kFields) {
            size_t klen = strlen(f.key);
            if (line.compare(0, klen, f.key) == 0) {
                SetValue(ui, f, line.c_str() + klen);
                break;
            }
        }
    }
    // Runs after every line is read, so the last UID or UMEMO line seen is the one lower-cased or
    // restored. Memo tabs go back to newlines, undoing MemoLine.
    if (ui->uid) MSTR_ToLower(ui->uid, nullptr);
    if (ui->memo)
        for (char *q = ui->memo; *q; ++q)
            if (*q == '\t') *q = '\n';
}

// INDEX comes first (I1), then the fields in table order. Zero numbers and null strings are
// skipped; the parser's cleared record gives them back as 0 or null.
std::string FormatUserInfo(const UserInfo &ui, int index) {
    std::string out = "INDEX: " + std::to_string(index) + "\n";
    for (const Field &f : kFields) {
        std::string value;
        switch (f.kind) {
        case Kind::Int:
            if (!Member<int>(ui, f)) continue;
            value = std::to_string(Member<int>(ui, f));
            break;
        case Kind::Long:
            if (!Member<long>(ui, f)) continue;
            value = std::to_string(Member<long>(ui, f));
            break;
        case Kind::Text:
            if (!Member<char *>(ui, f)) continue;
            value = SingleLine(Member<char *>(ui, f));
            break;
        case Kind::Memo:
            if (!Member<char *>(ui, f)) continue;
            value = MemoLine(Member<char *>(ui, f));
            break;
        }
        out += f.key;
        out += value;
        out += '\n';
    }
    return out;
}

// ui is cleared before anything can fail, so a caller may free it whatever is returned. The read
// is capped at kUserInfoCap bytes.
int ReadUserInfoFile(const char *uid, UserInfo *ui) {
    memset(ui, 0, sizeof *ui);
    char path[TW_PATH_MAX];
    if (!tw::UserFilePath(uid, tw::layout::kUserInfo, path, sizeof path)) return -1;
    char *text = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kUserInfoCap, &text, &len) != 0 || len < 0) return -1;
    ParseUserInfo(text, static_cast<size_t>(len), ui);
    free(text);
    return 0;
}

void FreeUserInfo(UserInfo *ui) {
    ForEachString(ui, [](char **s) {
        free(*s);
        *s = nullptr;
    });
}

// Returns -1 when the file cannot be read, and 0 when it has no INDEX line.
int RecordedIndex(const char *uid) {
    UserInfo ui;
    if (ReadUserInfoFile(uid, &ui) != 0) return -1;
    int index = ui.index;
    FreeUserInfo(&ui);
    return index;
}

int WriteUserInfoFile(const char *uid, const UserInfo &ui, int index) {
    char path[TW_PATH_MAX];
    if (!tw::UserFilePath(uid, tw::layout::kUserInfo, path, sizeof path)) return -1;
    // umask can only be read by setting it, so it is set and put back at once. With a mask of 022
    // the file gets 0644.
    mode_t mask = umask(0);  // the file gets the mode a plain create would
    umask(mask);
    std::string text = FormatUserInfo(ui, index);
    AtomicFile file(path, 0666 & ~mask);
    file.write(text.data(), text.size());
    // Only the result of commit decides success; on failure the old file stays in place (I4).
    if (file.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "%s %s", "uinfo_store -- fopen failed", path);
        return -1;
    }
    return 0;
}

}  // namespace tw::accounts
