// Address-book entries: one text file per entry of "KEY: value" lines, read
// into the 3,800-byte entry record and written back from it. Single-line
// values have CR and LF written as spaces and the memo's line breaks are
// written as tabs, so no value can add a line of its own (I3 of
// adbook_format.h); the file is replaced whole (I4).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/host/atomic_file.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_format.h"
#include "personal/adbook_internal.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

using tw::adbook::Field;
using tw::adbook::FieldKind;
using tw::adbook::kFields;

const Field *FindField(std::string_view key) {
    if (key == "UNAME") key = "UFNAME";  // older files
    for (const Field &f : kFields)
        if (key == f.key) return &f;
    return nullptr;
}

void StoreValue(ADB_ENTRY &e, const Field &f, std::string_view value) {
    char *dst = tw::adbook::FieldText(e, f);
    switch (f.kind) {
    case FieldKind::kGender:
        if (value == "0") e.UGENDER = '0';
        break;
    case FieldKind::kNumber: {
        std::string v(value);
        uint32_t n = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
        memcpy(dst, &n, sizeof n);
        break;
    }
    default: {
        size_t n = value.size() < f.width - 1 ? value.size() : f.width - 1;
        memcpy(dst, value.data(), n);
        dst[n] = '\0';
    }
    }
}

// One line of the file (line end removed).
void ApplyLine(ADB_ENTRY &e, std::string_view line) {
    if (line.empty() || line[0] != 'U') return;
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos) return;
    const Field *f = FindField(line.substr(0, sep));
    if (f) StoreValue(e, *f, line.substr(sep + 2));
}

// A value for its line: CR and LF of a single-line value become spaces; the
// memo's line breaks (CR LF, LF or a lone CR) become tabs.
void AppendValue(std::string &out, std::string_view v, FieldKind kind) {
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (kind == FieldKind::kMemo) {
            if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') continue;
            out += (c == '\n' || c == '\r') ? '\t' : c;
        } else {
            out += (c == '\n' || c == '\r') ? ' ' : c;
        }
    }
}

std::string Format(const ADB_ENTRY &e) {
    std::string out;
    for (const Field &f : kFields) {
        const char *p = tw::adbook::FieldText(e, f);
        if (f.kind == FieldKind::kGender) {
            out += "UGENDER: ";
            out += e.UGENDER == '0' ? '0' : '1';
            out += '\n';
            continue;
        }
        if (f.kind == FieldKind::kNumber) {
            uint32_t n;
            memcpy(&n, p, sizeof n);
            if (n) out += std::string(f.key) + ": " + std::to_string(n) + "\n";
            continue;
        }
        std::string_view v(p, strnlen(p, f.width));
        if (v.empty() && !f.always) continue;
        out += f.key;
        out += ": ";
        AppendValue(out, v, f.kind);
        out += '\n';
    }
    return out;
}

// True when text is the decimal index of a category in the file (which is
// only read: loading an entry creates nothing).
bool CategoryExists(const char *category_path, const char *text) {
    char *end = nullptr;
    long index = strtol(text, &end, 10);
    return *text && !*end && tw::adbook::CategoryIndexExists(category_path, static_cast<int>(index));
}

}  // namespace

extern "C" {

void clear_entry(ADB_ENTRY *entry) {
    if (!entry) return;
    memset(entry, 0, sizeof *entry);
    entry->UGENDER = '1';
    strcpy(entry->UCATEGORY_INDEX, "10001");
}

int load_adbook(ADB_ENTRY *entry, const char *entry_path, const char *category_path) {
    if (!entry || !entry_path) return -1;
    FILE *fp = fopen(entry_path, "re");
    if (!fp) {
        LOG_FileLine(TW_ErrorLog(), "address_do.c -- load failed %s", entry_path);
        return -1;
    }
    clear_entry(entry);
    char line[tw::adbook::kLineMax + 1];
    while (fgets(line, sizeof line, fp)) {
        size_t n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
        ApplyLine(*entry, std::string_view(line, n));
        if (!whole && !feof(fp)) {  // the rest of an over-long line is dropped
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
    }
    fclose(fp);
    if (!CategoryExists(category_path, entry->UCATEGORY_INDEX)) strcpy(entry->UCATEGORY_INDEX, "10001");
    for (char *p = entry->UMEMO; *p; ++p)
        if (*p == '\t') *p = '\n';
    return 0;
}

int write_adbook(const ADB_ENTRY *entry, const char *path) {
    if (!entry || !path) return 0;
    ADB_ENTRY copy = *entry;
    if (tw::adbook::WideKana())
        for (const Field &f : kFields)
            if (f.sjis_wide) {
                char *p = tw::adbook::FieldText(copy, f);
                p[f.width - 1] = '\0';
                tw::adbook::MakeWide(p, f.width);
            }
    std::string text = Format(copy);
    tw::AtomicFile out(path, 0600);
    out.write(text.data(), text.size());
    if (out.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "address_do.c -- create error %s", path);
        return 0;
    }
    return 1;
}

int ADB_load_adbook(const char *owner, int kind, const char *entry_id, ADB_ENTRY *entry) {
    char path[TW_PATH_MAX], cats[TW_PATH_MAX];
    if (!tw::adbook::EntryFile(owner, kind, entry_id, path, sizeof path, false) ||
        !tw::adbook::BookFile(owner, kind, tw::layout::kCategories, cats, sizeof cats, false))
        return -1;
    return load_adbook(entry, path, cats);
}

int ADB_write_adbook(const char *owner, int kind, const char *entry_id, const ADB_ENTRY *entry) {
    char path[TW_PATH_MAX];
    if (!tw::adbook::EntryFile(owner, kind, entry_id, path, sizeof path, true)) return 0;
    return write_adbook(entry, path);
}

}  // extern "C"
