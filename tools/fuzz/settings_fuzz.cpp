// libFuzzer target: key lookups in settings files (file_env).
//
// The value found must be what an independent reading of the line rules
// finds: lines end at a line feed or the end of the text (a carriage
// return before either is not part of the line); a line matches when it starts with the key, then spaces,
// "=", spaces and a non-empty rest; the first match wins; the value is
// kept to 255 bytes and ends at a zero byte.
//
// Input: byte 0 the key length (1-32), then the key, then the file.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "tarnwick_foundation.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

std::string RefLookUp(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with(key)) continue;
        size_t i = key.size();
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size() || line[i] != '=') continue;
        for (++i; i < line.size() && line[i] == ' ';) ++i;
        if (i == line.size()) continue;
        std::string value(line.substr(i, 255));
        return value.substr(0, value.find('\0'));
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz::Root().path("etc/roduva.conf");
    static long stamp = 1000000000;
    if (size < 1) return 0;
    const size_t key_len = 1 + data[0] % 32;
    if (size < 1 + key_len) return 0;
    const std::string key(reinterpret_cast<const char *>(data) + 1, key_len);
    if (key.find('\0') != std::string::npos) return 0;  // a C key ends there
    const std::string text(reinterpret_cast<const char *>(data) + 1 + key_len, size - 1 - key_len);
    twtest::WriteFile(path, text);
    // A modification time of its own, so the file cache reads it again.
    const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    FUZZ_CHECK(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
    const char *got = file_env(path.c_str(), key.c_str());
    FUZZ_CHECK(got != nullptr);
    FUZZ_CHECK(RefLookUp(text, key) == got);
    return 0;
}
