// Replay program of the fuzz targets: runs a target's entry point once on
// every file of the corpus directories (or on the files) named on the
// command line, in name order. The test suite links each target with it,
// so every corpus is replayed by the normal and the sanitizer builds; an
// oracle that fails aborts the process and fails the test.
//
// Each input is handed over in a buffer of exactly its size, as libFuzzer
// does, so a read past the end shows under AddressSanitizer. The name of
// the input goes to standard error before it runs: the last name printed
// is the one that failed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool ReadWhole(const std::string &path, std::vector<uint8_t> &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    ::close(fd);
    return n == 0;
}

// The regular files of dir, sorted; false when dir cannot be read.
bool ListDir(const std::string &dir, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <corpus dir or file>...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "%s: %s\n", argv[i], strerror(errno));
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            inputs.push_back(argv[i]);
        } else if (!ListDir(argv[i], inputs)) {
            fprintf(stderr, "%s: cannot list\n", argv[i]);
            return 2;
        }
    }
    // An empty corpus would pass without testing anything.
    if (inputs.empty()) {
        fprintf(stderr, "no inputs\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    for (const std::string &path : inputs) {
        if (!ReadWhole(path, bytes)) {
            fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 2;
        }
        fprintf(stderr, "%s\n", path.c_str());
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
