// Signatures of a user (".signature", layout and invariants in
// signature_format.h): reading slots and texts, and every change as one
// read-modify-write of the whole file under its exclusive lock.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/host/file_read.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "foundation/host/locked_rewrite.h"
#include "personal/signature_format.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace tw::signature {

bool Decode(std::string_view bytes, File &out) {
    out = File();
    if (bytes.size() < kTextsStart) return false;
    out.default_slot = static_cast<int8_t>(bytes[kDefaultOffset]);
    for (size_t i = 0; i < SIGN_SLOTS; ++i) {
        const auto *slot = reinterpret_cast<const uint8_t *>(bytes.data() + i * kSlotSize);
        if (slot[0] != i || slot[1] == 0) break;  // used slots come first
        uint32_t start = LoadLE32(slot + kStartOffset), end = LoadLE32(slot + kEndOffset);
        if (start < kTextsStart || start > bytes.size() || end + 1 < start || end >= bytes.size()) return false;
        Signature s{};
        s.kind = slot[1];
        memcpy(s.title, slot + kTitleOffset, SIGN_TITLE_SIZE - 1);
        s.text.assign(bytes.data() + start, end + 1 - start);
        out.used.push_back(std::move(s));
    }
    return true;
}

std::string Encode(const File &file) {
    std::string out(kTextsStart, '\0');
    out[kDefaultOffset] = static_cast<char>(file.default_slot);
    for (size_t i = 0; i < file.used.size(); ++i) {
        const Signature &s = file.used[i];
        auto *slot = reinterpret_cast<uint8_t *>(out.data() + i * kSlotSize);
        slot[0] = static_cast<uint8_t>(i);
        slot[1] = s.kind;
        StoreLE32(slot + kStartOffset, static_cast<uint32_t>(out.size()));
        StoreLE32(slot + kEndOffset, static_cast<uint32_t>(out.size() + s.text.size() - 1));
        memcpy(slot + kTitleOffset, s.title, SIGN_TITLE_SIZE - 1);
        out += s.text;
    }
    return out;
}

}  // namespace tw::signature

namespace {

using tw::signature::File;
using tw::signature::Signature;

bool SignPath(const char *uid, char *out, size_t size) {
    return uid && tw::UserFilePath(uid, tw::layout::kSignature, out, size);
}

// The file for reading; false when it cannot be read or is damaged.
bool Load(const char *uid, File &file) {
    char path[TW_PATH_MAX];
    char *buf = nullptr;
    int len = 0;
    if (!SignPath(uid, path, sizeof path) || tw::ReadFileCapped(path, tw::layout::kSignatureCap, &buf, &len) != 0)
        return false;
    bool ok = tw::signature::Decode(std::string_view(buf, static_cast<size_t>(len)), file);
    free(buf);
    return ok;
}

// One change under the exclusive lock: fn edits the file and returns the
// result, which stands when the file was replaced; 0 when the file cannot
// be opened, read whole or replaced. A new file starts with no slots and
// no default.
template <typename Fn>
int Change(const char *uid, bool create, Fn &&fn) {
    char path[TW_PATH_MAX];
    if (!SignPath(uid, path, sizeof path)) return 0;
    tw::LockedRewrite f;
    if (!f.Open(path, create, tw::layout::kSignatureCap)) return 0;
    File file;
    if (!f.bytes().empty() && !tw::signature::Decode(f.bytes(), file)) {
        LOG_FileLine(TW_ErrorLog(), "signature_lib: %s is damaged, not rewritten", path);
        return 0;
    }
    int rc = fn(file);
    if (rc == 1 && f.Replace(tw::signature::Encode(file))) return 1;
    f.RemoveIfEmpty();  // a file this call created stays absent
    return rc == 1 ? 0 : rc;
}

bool UsedSlot(const File &file, int slot) { return slot >= 0 && static_cast<size_t>(slot) < file.used.size(); }

// kind, title and text as stored: kind in one byte and never 0 (that marks
// a free slot), the title cut without splitting a character, the text cut.
bool Fill(Signature &s, int kind, const char *title, const char *text) {
    if ((kind & 0xFF) == 0 || !text) return false;
    s.kind = static_cast<uint8_t>(kind);
    memset(s.title, 0, sizeof s.title);
    int opt = MLG_CharsetValToOpt(MLC_CharsetWEncToValue(Preference.charset_web));
    MLG_NCopy(s.title, sizeof s.title, title ? title : "", opt);
    s.text.assign(text, strnlen(text, SIGN_TEXT_MAX));
    return true;
}

SIGNATURE_REC g_record;
char g_titles[SIGN_SLOTS][SIGN_TITLE_SIZE];

}  // namespace

extern "C" {

int addSignature(const char *uid, int kind, const char *title, const char *text) {
    Signature s{};
    if (!Fill(s, kind, title, text)) return 0;
    return Change(uid, true, [&](File &file) {
        if (file.used.size() >= SIGN_SLOTS) return -1;
        file.used.push_back(s);
        return 1;
    });
}

int editSignature(const char *uid, int slot, int kind, const char *title, const char *text) {
    Signature s{};
    if (!Fill(s, kind, title, text)) return 0;
    return Change(uid, false, [&](File &file) {
        if (!UsedSlot(file, slot)) return 0;
        file.used[static_cast<size_t>(slot)] = s;
        return 1;
    });
}

int delSignature(const char *uid, int slot) {
    return Change(uid, false, [&](File &file) {
        if (!UsedSlot(file, slot)) return 0;
        file.used.erase(file.used.begin() + slot);
        if (file.default_slot == slot)
            file.default_slot = -1;
        else if (file.default_slot > slot)
            --file.default_slot;
        return 1;
    });
}

const SIGNATURE_REC *getSignature(const char *uid, int slot) {
    File file;
    if (!Load(uid, file) || !UsedSlot(file, slot)) return nullptr;
    const Signature &s = file.used[static_cast<size_t>(slot)];
    char *text = tw::DupText(std::string_view(s.text));
    if (!text) return nullptr;
    free(g_record.text);
    g_record.kind = s.kind;
    memcpy(g_record.title, s.title, sizeof g_record.title);
    // The copy ends at a zero byte a damaged file may hold inside a text;
    // the length is that of the copy, so a caller reading `length` bytes
    // stays inside it.
    g_record.length = static_cast<int>(strlen(text));
    g_record.text = text;
    return &g_record;
}

const SIGNATURE_REC *loadSignature(const char *uid, int *slot) {
    if (!slot) return nullptr;
    const SIGNATURE_REC *r = getSignature(uid, *slot);
    if (r) ++*slot;
    return r;
}

char *user_getsignature2(const char *uid, int slot) {
    File file;
    if (!Load(uid, file) || !UsedSlot(file, slot)) return nullptr;
    return tw::DupText(std::string_view(file.used[static_cast<size_t>(slot)].text));
}

const char *user_getsignature_subject(const char *uid) {
    File file;
    if (!Load(uid, file)) return nullptr;
    memset(g_titles, 0, sizeof g_titles);
    for (size_t i = 0; i < file.used.size(); ++i) memcpy(g_titles[i], file.used[i].title, SIGN_TITLE_SIZE);
    return &g_titles[0][0];
}

int getDefaultSignature(const char *uid) {
    File file;
    return Load(uid, file) ? file.default_slot : -2;
}

int setDefaultSignature(const char *uid, int slot) {
    if (slot >= SIGN_SLOTS || slot < -1) return -1;
    return Change(uid, false, [&](File &file) {
        file.default_slot = static_cast<int8_t>(slot);
        return 1;
    });
}

}  // extern "C"
