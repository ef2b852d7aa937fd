// The per-folder option bytes of a record in memory: the POP3 option and
// the folder flag with their defaults (the default table's value for a
// default folder, the template of a user folder otherwise), and the
// setting and clearing of the flag and password-flag bits. The caller
// writes a changed record back itself.
#include "folders/folder_format.h"

using namespace tw::folders;

namespace {

// Values of a folder users make, used when its byte is 0.
constexpr int kTemplatePop3Opt = 2;
constexpr int kTemplateFlag = 1;

int WithDefault(const FolderRecord *rec, uint8_t FolderRecord::*field, int template_value) {
    if (!rec) return 0;
    if (rec->*field) return rec->*field;
    if (rec->kind & FOLDER_KIND_DEFAULT) {
        const FolderRecord *d = DefaultFor(Field(rec->xdir));
        return d ? d->*field : 0;
    }
    return template_value;
}

// Bit 0x01 and bit 0x02 exclude each other; 0x01 wins when both are given.
// Returns false when neither is given.
bool SetExclusive(uint8_t &byte, int bits) {
    if (bits & 0x01) {
        byte = static_cast<uint8_t>((byte | 0x01) & ~0x02);
    } else if (bits & 0x02) {
        byte = static_cast<uint8_t>((byte | 0x02) & ~0x01);
    } else {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int folder_pop3_opt_get(const FolderRecord *rec) {
    return WithDefault(rec, &FolderRecord::pop3_opt, kTemplatePop3Opt);
}

extern "C" int folder_flag_get(const FolderRecord *rec) { return WithDefault(rec, &FolderRecord::flag, kTemplateFlag); }

extern "C" void folder_flag_set(FolderRecord *rec, int bits) {
    if (rec) SetExclusive(rec->flag, bits);
}

extern "C" void folder_flag_unset(FolderRecord *rec, int bits) {
    if (rec) rec->flag = static_cast<uint8_t>(rec->flag & ~bits);
}

extern "C" void folder_pwd_flag_set(FolderRecord *rec, int bits) {
    if (rec && !SetExclusive(rec->pwd_flag, bits)) rec->pwd_flag = static_cast<uint8_t>(rec->pwd_flag | bits);
}

extern "C" void folder_pwd_flag_unset(FolderRecord *rec, int bits) {
    if (rec) rec->pwd_flag = static_cast<uint8_t>(rec->pwd_flag & ~bits);
}
