// libFuzzer target: arbitrary bytes as a domain's ".DomainInfo" (one
// 584-byte record).
//
// The reader gives the first 584 bytes as the record (the name ended in
// its field) and refuses a shorter file; reading changes nothing. An
// update of a readable file writes exactly 584 bytes: the domain's name,
// the caller's administration bytes and the stored creation time, which
// read back equal; an update of a file too short for a record is refused
// and leaves it as it was.
#include <cstdint>
#include <cstring>
#include <string>

#include "tarnwick_domains.h"
#include "tools/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path;
    if (path.empty()) {
        fuzzhome::Setup();
        char buf[TW_PATH_MAX];
        FUZZ_CHECK(GetDomainInfoFile("example.test", buf) == 0);
        path = buf;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteText(path, input));
    const bool whole = size >= DOMAIN_INFO_SIZE;

    DomainInfo rec;
    memset(&rec, 0x5A, sizeof rec);
    const int got = DomainInfoGet("example.test", &rec);
    FUZZ_CHECK(got == (whole ? 0 : -1));
    if (whole) {
        FUZZ_CHECK(rec.domain == std::string(input.c_str(), strnlen(input.c_str(), DOMAIN_NAME_SIZE - 1)));
        FUZZ_CHECK(memcmp(rec.admin1, data + 64, sizeof rec.admin1) == 0 &&
                   memcmp(rec.admin2, data + 324, sizeof rec.admin2) == 0);
        FUZZ_CHECK(rec.created == static_cast<int32_t>(fuzzhome::Le32(data + 320)));
    }
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    DomainInfo update;
    memset(&update, 0, sizeof update);
    strcpy(update.domain, "Example.TEST");
    memset(update.admin1, 'a', sizeof update.admin1);
    memset(update.admin2, 'b', sizeof update.admin2);
    update.created = 12345;  // the stored time wins
    const int updated = DomainInfoUpdate(&update);
    if (!whole) {
        FUZZ_CHECK(updated == -1 && twtest::ReadFile(path) == input);
        return 0;
    }
    FUZZ_CHECK(updated == 0);
    const std::string now = twtest::ReadFile(path);
    FUZZ_CHECK(now.size() == DOMAIN_INFO_SIZE && now.compare(0, 64, std::string("example.test") + std::string(52, '\0')) == 0);
    FUZZ_CHECK(now.compare(320, 4, input, 320, 4) == 0);
    DomainInfo again;
    FUZZ_CHECK(DomainInfoGet("example.test", &again) == 0);
    FUZZ_CHECK(strcmp(again.domain, "example.test") == 0 && again.created == rec.created);
    FUZZ_CHECK(memcmp(again.admin1, update.admin1, sizeof again.admin1) == 0 &&
               memcmp(again.admin2, update.admin2, sizeof again.admin2) == 0);
    return 0;
}
