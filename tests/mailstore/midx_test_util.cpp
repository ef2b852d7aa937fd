// Independent reading of index files for the tests (raw byte offsets, no
// library decoding), see midx_test_util.h.
#include "midx_test_util.h"

#include <sstream>

#include "tw_test.h"

namespace midxtest {

namespace {
// A block is kRaw header bytes followed by 2016 records of kRec bytes: 16384 + 296 * 2016 =
// 613120.
constexpr size_t kBlock = 613120, kRaw = 16384, kRec = 296;
}

// A slot is live when its 32-bit metadata word at header offset 256 + 8 * s is nonzero; a record
// cut off by the end of the file is not returned.
std::vector<Slot> ReadSlots(const std::string &path) {
    std::string bytes = twtest::ReadFile(path);
    std::vector<Slot> out;
    for (size_t start = 0; start < bytes.size(); start += kBlock) {
        for (size_t s = 0; s < 2016; ++s) {
            size_t rec = start + kRaw + kRec * s;
            if (rec + kRec > bytes.size()) break;
            out.push_back(Slot{U32(bytes, start + 256 + 8 * s) != 0, bytes.substr(rec, kRec)});
        }
    }
    return out;
}

std::string CheckInvariants(const std::string &path) {
    std::string bytes = twtest::ReadFile(path);
    std::ostringstream err;
    const size_t size = bytes.size();
    // The file must hold whole blocks, or end in a block with at least one whole record after the
    // header: 613120 + 16384 + 296 bytes passes, 613120 + 16384 does not.
    if (size % kBlock != 0 && (size % kBlock < kRaw + kRec || (size % kBlock - kRaw) % kRec != 0))
        err << "I1 torn tail: size " << size << "; ";
    for (size_t start = 0, b = 0; start < size; start += kBlock, ++b) {
        size_t slots = 0;
        while (slots < 2016 && start + kRaw + kRec * (slots + 1) <= size) ++slots;
        int32_t count = I32(bytes, start + 4), deleted = I32(bytes, start + 8), total = I32(bytes, start + 12);
        if (U32(bytes, start) != 1) err << "I2 block " << b << " word0 " << U32(bytes, start) << "; ";
        // The header count covers every slot present, empty ones included.
        if (count != int32_t(slots)) err << "I3 block " << b << " count " << count << " slots " << slots << "; ";
        uint32_t sum = 0;
        int32_t dead = 0, flags[32] = {};
        for (size_t s = 0; s < slots; ++s) {
            // Each slot has eight bytes of metadata: flags at 256 + 8 * s and a date at 260 + 8 *
            // s.
            uint32_t mflags = U32(bytes, start + 256 + 8 * s);
            int32_t mdate = I32(bytes, start + 260 + 8 * s);
            size_t rec = start + kRaw + kRec * s;
            if (mflags == 0) {
                ++dead;
                continue;
            }
            uint32_t rflags = U32(bytes, rec + 4);
            // Live metadata must repeat the record's flags with bit 26 added and its date from the
            // record's first word.
            if (mflags != (rflags | 0x04000000u) || mdate != I32(bytes, rec))
                err << "I4 block " << b << " slot " << s << " metadata differs from record; ";
            if (bytes[rec + 16] == '\0') err << "I5 block " << b << " slot " << s << " unnamed; ";
            // The unsigned sum wraps the same way the header's size word is read, so the two
            // compare exactly.
            sum += U32(bytes, rec + 8);
            for (int k = 0; k < 32; ++k)
                if (rflags >> k & 1) ++flags[k];
        }
        if (deleted != dead) err << "I6 block " << b << " deleted " << deleted << " empty " << dead << "; ";
        if (uint32_t(total) != sum) err << "I7 block " << b << " size " << total << " sum " << sum << "; ";
        // Header words at 32 + 4 * k count the live records having flag bit k; bit 26 is not
        // checked.
        for (int k = 0; k < 32; ++k)
            if (k != 26 && I32(bytes, start + 32 + 4 * k) != flags[k])
                err << "I8 block " << b << " flag " << k << " count " << I32(bytes, start + 32 + 4 * k) << " want "
                    << flags[k] << "; ";
    }
    return err.str();
}

// Keeping the slot index with each live record makes == compare placement as well as content.
Content ReadContent(const std::string &path) {
    Content c;
    std::vector<Slot> slots = ReadSlots(path);
    c.slots = slots.size();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].live) c.live.emplace_back(i, slots[i].rec);
    return c;
}

std::string Describe(const Content &c) {
    std::ostringstream o;
    o << c.slots << " slots, live:";
    // Each live slot prints as slot:name/flags, taking the name from record offset 16 and the
    // flags from offset 4.
    for (auto &[slot, rec] : c.live) o << " " << slot << ":" << rec.c_str() + 16 << "/" << U32(rec, 4);
    return o.str();
}

}  // namespace midxtest

#include <dirent.h>

namespace midxtest {
int DirEntries(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    // An unreadable or missing directory answers -1 rather than a count.
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}
}  // namespace midxtest
