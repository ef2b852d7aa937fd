// Searching an address book: the index fields first, then, by flag bits,
// the fields of the entry file; and f_replace, the in-place text edit of a
// book's file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_format.h"
#include "personal/adbook_internal.h"
#include "foundation/host/locked_rewrite.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

// The four low flag bits select name, text2, text3 and email in adbook_match; higher bits select
// entry-file fields by Field::bit.
constexpr unsigned kIndexBits = 0xF;

// The field is copied up to its width first, so an unterminated field is searched only within its
// own bytes. The test is a case-sensitive substring.
bool Has(const char *field, size_t width, const char *text) {
    std::string v(field, strnlen(field, width));
    return strstr(v.c_str(), text) != nullptr;
}

// The entry file is read only when a bit above the index bits is set: flags 0x8 searches the index
// alone, while 0x18 also reads the entry.
bool SearchesFile(int flags) { return flags == -1 || flags == -16 || (static_cast<unsigned>(flags) & ~kIndexBits); }

}  // namespace

extern "C" {

int adbook_match(const char *owner, int kind, const ADB_INDEX *rec, const char *text, int flags) {
    // Empty search text matches every record; the entry file is read only when no index field
    // matched.
    if (!text || !*text) return 1;
    if (!rec) return 0;
    unsigned f = static_cast<unsigned>(flags);
    if (((f & 0x1) && Has(rec->name, sizeof rec->name, text)) ||
        ((f & 0x2) && Has(rec->text2, sizeof rec->text2, text)) ||
        ((f & 0x4) && Has(rec->text3, sizeof rec->text3, text)) ||
        ((f & 0x8) && Has(rec->email, sizeof rec->email, text)))
        return 1;
    return SearchesFile(flags) ? file_adbook_match(owner, kind, rec, text, flags) : 0;
}

int file_adbook_match(const char *owner, int kind, const ADB_INDEX *rec, const char *text, int flags) {
    if (!rec || !rec->id[0]) return 0;
    if (!text || !*text) return 1;
    char id[sizeof rec->id + 1];
    tw::CopyText(id, std::string_view(rec->id, strnlen(rec->id, sizeof rec->id)));
    ADB_ENTRY e;
    if (ADB_load_adbook(owner, kind, id, &e) != 0) return 0;
    unsigned f = static_cast<unsigned>(flags);
    // bit walks from 0x10 to 0x80000000 and becomes 0 after the top bit, which ends the loop.
    // Fields whose bit is 0 are never tested here; flags 0x800 tests only UHOME_TEL.
    for (unsigned bit = 0x10; bit != 0; bit <<= 1) {
        if (!(f & bit)) continue;
        for (const tw::adbook::Field &field : tw::adbook::kFields)
            if (field.bit == bit && Has(tw::adbook::FieldText(e, field), field.width, text)) return 1;
    }
    // The custom fields carry bit 0, so only flags -1 and -16 search them.
    if (flags == -1 || flags == -16)
        for (const auto &custom : e.UCUSTOM)
            if (Has(custom, sizeof custom, text)) return 1;
    return 0;
}

// Only the first occurrence is replaced. Returns 0 on success, 1 when old_text is absent and -1 on
// bad arguments or a failed write. A file that cannot be opened, or is empty, ends the process
// with status 1.
int f_replace(const char *path, const char *old_text, const char *new_text) {
    if (!path || !old_text || !*old_text || !new_text) return -1;
    tw::LockedRewrite file;
    if (!file.Open(path, false, tw::layout::kAddressEntryCap) || file.bytes().empty()) {
        LOG_FileLine(TW_ErrorLog(), "file cann't open %s", path);
        exit(1);
    }
    std::string text = file.bytes();
    size_t at = text.find(old_text);
    if (at == std::string::npos) return 1;
    text.replace(at, strlen(old_text), new_text);
    return file.Replace(text) ? 0 : -1;
}

int ADB_f_replace(const char *owner, int kind, const char *entry_id, const char *old_text, const char *new_text) {
    char path[TW_PATH_MAX];
    if (!new_text || !tw::adbook::EntryFile(owner, kind, entry_id, path, sizeof path, false)) return -1;
    // The entry file is one value per line: a replacement cannot add lines.
    std::string text(new_text);
    for (char &c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return f_replace(path, old_text, text.c_str());
}

}  // extern "C"
