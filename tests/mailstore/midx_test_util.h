// Helpers for the index tests: building records, reading raw file bytes, and
// an independent checker of every counter invariant of an index file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwick_mailstore.h"

namespace midxtest {

inline MIDX_REC Rec(const std::string &name, int32_t date, uint32_t flags = 0, int32_t size = 100) {
    MIDX_REC r;
    memset(&r, 0, sizeof r);
    r.date = date;
    r.flags = flags;
    r.size = size;
    r.bucket = 7;
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    snprintf(reinterpret_cast<char *>(r.data), sizeof r.data, "subject of %s", name.c_str());
    return r;
}

inline uint32_t U32(const std::string &bytes, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[off + i]);
    return v;
}
inline int32_t I32(const std::string &bytes, size_t off) { return static_cast<int32_t>(U32(bytes, off)); }

// What a file holds, read straight from its bytes.
struct Slot {
    bool live;
    std::string rec;  // 296 bytes
};
std::vector<Slot> ReadSlots(const std::string &path);

// Every invariant of the file (I1..I8 of midx_format.h, each failure
// tagged with its number); empty when all hold,
// otherwise a description of the first failures.
std::string CheckInvariants(const std::string &path);

// Live records (name -> 296 bytes) and slot count: the logical content.
struct Content {
    size_t slots = 0;
    std::vector<std::pair<size_t, std::string>> live;  // slot, record bytes
    bool operator==(const Content &o) const { return slots == o.slots && live == o.live; }
};
Content ReadContent(const std::string &path);
std::string Describe(const Content &c);

}  // namespace midxtest

namespace midxtest {
// Number of entries of a directory, "." and ".." not counted.
int DirEntries(const std::string &dir);
}  // namespace midxtest
