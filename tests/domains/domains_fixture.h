// Shared fixture of the domain tests: a private root with a configuration,
// record builders, and readers that take the stored tables apart straight
// from their bytes (independently of the library's decoders).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tarnwick_domains.h"
#include "tw_test.h"

namespace domtest {

// Copies text into a record field; a text as long as the field fills it
// without a NUL (how an over-long name reaches the library).
template <size_t N>
void SetField(char (&field)[N], const char *text) {
    memcpy(field, text, std::min(strlen(text), N));
}

inline DomainRecord Dom(const char *domain, const char *host = "www.example.test") {
    DomainRecord r;
    memset(&r, 0, sizeof r);
    SetField(r.domain, domain);
    SetField(r.host, host);
    return r;
}

inline HostRecord Host(const char *host, const char *domain) {
    HostRecord r;
    memset(&r, 0, sizeof r);
    SetField(r.host, host);
    SetField(r.domain, domain);
    return r;
}

inline DomainInfo Info(const char *domain) {
    DomainInfo r;
    memset(&r, 0, sizeof r);
    SetField(r.domain, domain);
    return r;
}

inline int AddDomain(const char *domain, const char *host = "www.example.test") {
    DomainRecord r = Dom(domain, host);
    return DomainRecAdd(&r);
}
inline int AddHost(const char *host, const char *domain) {
    HostRecord r = Host(host, domain);
    return HostRecAdd(&r);
}

// The 64-byte text field at off of a raw record, up to its NUL.
inline std::string Field(const std::string &rec, size_t off, size_t width = 64) {
    std::string f = rec.substr(off, width);
    return f.substr(0, f.find('\0'));
}

// A 32-bit little-endian word at off.
inline int32_t Word(const std::string &rec, size_t off) {
    const auto *p = reinterpret_cast<const unsigned char *>(rec.data() + off);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

class DomainsTest : public twtest::RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\n");
        ASSERT_EQ(StartIni(), 1);
    }

    std::string DomainTable() const { return root.path("etc/DomainTable"); }
    std::string HostTable() const { return root.path("etc/HostTable"); }
    std::string AdmFile() const { return root.path("etc/DomainAdm"); }

    // The raw records of a file, a partial tail left out.
    static std::vector<std::string> Records(const std::string &path, size_t size) {
        std::string bytes = twtest::Exists(path) ? twtest::ReadFile(path) : "";
        std::vector<std::string> out;
        for (size_t off = 0; off + size <= bytes.size(); off += size) out.push_back(bytes.substr(off, size));
        return out;
    }
    // The first field (the sort key) of every record.
    static std::vector<std::string> Names(const std::string &path, size_t size) {
        std::vector<std::string> out;
        for (const std::string &r : Records(path, size)) out.push_back(Field(r, 0));
        return out;
    }
    std::vector<std::string> DomainNames() const { return Names(DomainTable(), DOMAIN_REC_SIZE); }
    std::vector<std::string> HostNames() const { return Names(HostTable(), HOST_REC_SIZE); }

    static mode_t ModeOf(const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static off_t SizeOf(const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    static ino_t InodeOf(const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

}  // namespace domtest
