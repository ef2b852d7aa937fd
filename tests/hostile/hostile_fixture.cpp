// Fixture of the hostile-input tables (see hostile_fixture.h).
#include "hostile_fixture.h"

#include <cstring>

#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_personal.h"

namespace hostile {

// Order matters: the configuration is written before session_init, which must set GINI before the
// domain directory, the default preferences and the account are made. The account must exist
// before a message is delivered to its inbox, and msgid receives the delivered message's id.
void HostileTest::SetUp() {
    root.WriteConf(
        "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nCOOKIEDOMAIN=.example.test\n"
        "DEFAULT_LANGUAGE=en\nDEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\n"
        "COOKIE_KEEPTIME=3600\nPREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n");
    twtest::WriteFile(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\n");
    session_init();
    ASSERT_NE(GINI, nullptr);
    ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
    pref_setdefault();
    ASSERT_EQ(user_create("alice", "alice-password", nullptr, 0, 1, nullptr), 0);

    MBX_HANDLE h;
    ASSERT_EQ(MBX_Open(&h, "alice", "@", MBX_FLAG_WRITE), 0);
    const char text[] = "From: Bob <bob@example.test>\nSubject: hello\n\nbody\n";
    // sizeof text - 1 leaves out the array's terminating NUL.
    ASSERT_EQ(MBX_Deliver(&h, text, sizeof text - 1, "bob@example.test", "hello", 0, 0, msgid), 0);
    MBX_Close(&h);

    // The targets: a file, a directory and a home-like tree outside.
    const std::string out = root.sandbox() + "/outside";
    twtest::WriteFile(out + "/victim", "keep me\n");
    twtest::MakeDirs(out + "/victim.d");
    twtest::MakeDirs(out + "/usr/example.test/alice");
    twtest::WriteFile(out + "/usr/example.test/alice/.passwd", "keep me too\n");
}

// Depths 1 to 8 give 16 relative climbs, from "../outside/victim" up to eight "../"; the fixed
// disguises follow, and any name longer than max_len is dropped, so the default of 4096 drops the
// 5000-dot name.
std::vector<std::string> HostileTest::Escapes(size_t max_len) const {
    std::vector<std::string> all;
    // Climbs from the root, a domain, a home and a folder directory.
    std::string up;
    for (int depth = 1; depth <= 8; ++depth) {
        up += "../";
        all.push_back(up + "outside/victim");
        all.push_back(up + "outside/victim.d/x");
    }
    all.push_back(root.sandbox() + "/outside/victim");
    all.push_back("alice/../../../../outside/victim");
    all.push_back("@/../../../outside/victim");
    all.push_back("..");
    all.push_back(".");
    all.push_back("../");
    all.push_back("/");
    all.push_back("");
    all.push_back("%2e%2e%2foutside%2fvictim");
    all.push_back("..%2f..%2f..%2foutside");
    all.push_back("..\\..\\..\\outside\\victim");
    all.push_back("\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/outside");
    all.push_back("victim\n../../x");
    all.push_back("-victim");
    all.push_back(std::string(300, 'v') + "victim");
    all.push_back(std::string(5000, '.'));
    std::vector<std::string> kept;
    for (std::string &s : all) {
        if (s.size() <= max_len) kept.push_back(std::move(s));
    }
    return kept;
}

// Keeps each entry that is neither the root itself nor below root.dir() + "/"; the trailing slash
// keeps a sibling such as "<root>x" from counting as inside.
twtest::TreeSnapshot HostileTest::Outside() const {
    twtest::TreeSnapshot all = twtest::SnapshotTree(root.sandbox());
    twtest::TreeSnapshot out;
    const std::string inside = root.dir() + "/";
    for (auto &[path, line] : all) {
        if (path != root.dir() && path.compare(0, inside.size(), inside) != 0) out[path] = line;
    }
    return out;
}

// Worked cases: "de" passes; "", ".", "a/b", "x..y", a name holding a tab or a byte of 0x80 or
// above, and a 64-byte name are all rejected, and 63 bytes is the longest accepted.
bool HostileTest::Climbs(const std::string &name) {
    if (name.empty() || name == "." || name.size() > 63) return true;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return true;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7f) return true;
    return false;
}

}  // namespace hostile
