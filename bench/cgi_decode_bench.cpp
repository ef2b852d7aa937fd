// Request decoding next to its floor, reading the same body from standard
// input into memory, which every decoder must do: a url-encoded body of
// 10,000 small fields, one of a single 1 MiB field, a 32 MiB multipart body
// with one file, and the 32 MiB body of one-letter names that is now
// refused before it is read. BM_DecodeVsRead runs both in turn and reports
// their CPU times and ratio; BM_PeakMemory decodes (and only reads) in child
// processes and reports the peak resident memory each added per MiB of
// body. BM_Lookup is one lookup by name in sets of 10 and 10,000 variables.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarnwick_foundation.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr char kBoundary[] = "----benchboundary";

struct Body {
    std::string type;
    std::string text;
};

// 10,000 fields "fNNNN=<94 bytes with escapes>", just under 1 MiB.
Body ManyFields() {
    Body b{"application/x-www-form-urlencoded", {}};
    std::string value;
    while (value.size() < 94) value += "hello+world%21%0D%0A";
    value.resize(94);
    for (int i = 0; i < MCGI_VARS_MAX; ++i) {
        char name[16];
        snprintf(name, sizeof name, "%sf%04d=", i ? "&" : "", i);
        b.text += name;
        b.text += value;
    }
    return b;
}

// One message text of 1 MiB less a little, with line breaks and spaces.
Body OneLargeField() {
    Body b{"application/x-www-form-urlencoded", "body="};
    while (b.text.size() < kMiB - 64) b.text += "Dear+colleague%2C+the+report+is+attached.%0D%0A";
    return b;
}

// A file part of 32 MiB less a little, next to two small fields.
Body MultipartFile() {
    Body b{std::string("multipart/form-data; boundary=") + kBoundary, {}};
    auto part = [&](const char *disposition, const std::string &content) {
        b.text += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n";
        b.text += content + "\r\n";
    };
    part("name=\"to\"", "ann@example.test");
    part("name=\"subject\"", "report");
    std::string file(MCGI_BODY_MAX_DEFAULT - 1024, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 + (i >> 9));
    part("name=\"attach\"; filename=\"report;v2.bin\"", file);
    b.text += std::string("--") + kBoundary + "--\r\n";
    return b;
}

// "a&a&a...": the request that once gave 16.7 million variables.
Body OneLetterNames() {
    Body b{"application/x-www-form-urlencoded", {}};
    b.text.reserve(MCGI_BODY_MAX_DEFAULT);
    while (b.text.size() + 2 <= MCGI_BODY_MAX_DEFAULT) b.text += "a&";
    return b;
}

const Body &BodyOf(int kind) {
    static const Body bodies[] = {ManyFields(), OneLargeField(), MultipartFile(), OneLetterNames()};
    return bodies[kind];
}

const char *const kKindNames[] = {"fields", "one_field", "multipart", "one_letter_32MiB"};

// Standard input becomes a memory file holding the body; the CGI
// environment announces it.
void UseBody(const Body &b) {
    int fd = memfd_create("body", 0);
    if (fd < 0 || write(fd, b.text.data(), b.text.size()) != static_cast<ssize_t>(b.text.size())) abort();
    dup2(fd, STDIN_FILENO);
    close(fd);
    unsetenv("QUERY_STRING");
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", b.type.c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(b.text.size()).c_str(), 1);
}

// The floor: the body read from standard input into memory.
size_t ReadBody(size_t len) {
    lseek(STDIN_FILENO, 0, SEEK_SET);
    std::string body(len, '\0');
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(STDIN_FILENO, body.data() + got, len - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(body.data());
    return got;
}

// Decoding: the set is forgotten and decoded again by the first lookup.
void Decode() {
    lseek(STDIN_FILENO, 0, SEEK_SET);
    MCGI_VarReset();
    benchmark::DoNotOptimize(MCGI_VarStrGet("f9999", 0));
}

// CPU time of this thread (user and system), steadier than wall time on a
// shared machine.
double CpuMicros() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void BM_DecodeVsRead(benchmark::State &state) {
    const Body &b = BodyOf(static_cast<int>(state.range(0)));
    UseBody(b);
    state.SetLabel(kKindNames[state.range(0)]);
    double read_us = 0, decode_us = 0;
    for (auto _ : state) {
        double t0 = CpuMicros();
        ReadBody(b.text.size());
        double t1 = CpuMicros();
        Decode();
        double t2 = CpuMicros();
        read_us += t1 - t0;
        decode_us += t2 - t1;
    }
    MCGI_VarReset();
    double n = static_cast<double>(state.iterations());
    read_us /= n;
    decode_us /= n;
    state.counters["read_us"] = read_us;
    state.counters["decode_us"] = decode_us;
    state.counters["ratio"] = decode_us / read_us;
}
BENCHMARK(BM_DecodeVsRead)->DenseRange(0, 3)->ArgName("body")->Unit(benchmark::kMillisecond);

// Peak resident memory (KiB) of a child that runs fn.
long ChildPeakKiB(void (*fn)(size_t), size_t len) {
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        fn(len);
        _exit(0);
    }
    int status = 0;
    struct rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status)) abort();
    return ru.ru_maxrss;
}

void BM_PeakMemory(benchmark::State &state) {
    const Body &b = BodyOf(static_cast<int>(state.range(0)));
    UseBody(b);
    state.SetLabel(kKindNames[state.range(0)]);
    const double mib = static_cast<double>(b.text.size()) / kMiB;
    long idle = 0, read_only = 0, decode = 0;
    for (auto _ : state) {
        idle = ChildPeakKiB([](size_t) {}, 0);
        read_only = ChildPeakKiB([](size_t len) { ReadBody(len); }, b.text.size());
        decode = ChildPeakKiB([](size_t) { Decode(); }, 0);
    }
    state.counters["read_MiB_per_MiB"] = (read_only - idle) / 1024.0 / mib;
    state.counters["decode_MiB_per_MiB"] = (decode - idle) / 1024.0 / mib;
}
BENCHMARK(BM_PeakMemory)->DenseRange(0, 3)->ArgName("body")->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    std::string query;
    for (int i = 0; i < count; ++i) query += (i ? "&v" : "v") + std::to_string(i) + "=x";
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    MCGI_VarReset();
    const std::string last = "v" + std::to_string(count - 1);
    MCGI_VarStrGet(last.c_str(), 0);  // decoded outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(MCGI_VarStrGet(last.c_str(), 0));
    MCGI_VarReset();
}
BENCHMARK(BM_Lookup)->Arg(10)->Arg(MCGI_VARS_MAX)->ArgName("variables");

}  // namespace

// A private root, so that the log lines of refused requests go somewhere.
int main(int argc, char **argv) {
    char tmpl[] = "/tmp/twbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("TARNWICK_ROOT", tmpl, 1);
    TW_RootReload();
    mkdir((std::string(tmpl) + "/log").c_str(), 0755);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MFILE_DirRemove(tmpl);
    return 0;
}
