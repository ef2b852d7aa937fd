// The generated folder of the peer comparison: message i of a corpus of n is
// a pure function of (i, n), so the program that fills the mailboxes, the
// delivery job and the equality check all see the same bytes without a
// shared file. The data is shaped so that both stores must order it the same
// way: every sender's local part and every base subject is unique within its
// first 16 characters ignoring case, a given sender or base subject always
// comes with the same full text, keys avoid the characters that sort
// differently under upper- and lower-case folding, and no two messages share
// a date. Equal keys then fall back to arrival order on both sides.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace peer {

constexpr uint64_t kSeed = 0x7A52C0DE2026ull;
constexpr int kPageSize = 20;
constexpr int kSenders = 997;
constexpr int kSubjects = 4999;
// Dates from 2015-01-01 over 11 years.
constexpr int64_t kDateStart = 1420070400;
constexpr int64_t kDateSpan = 11LL * 365 * 86400;

inline uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() { return s = Mix(s); }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

inline const char *const kFirst[] = {"Anna", "Bernd", "Carla", "David", "Elif", "Frank", "Greta", "Hugo",
                                     "Ines", "Jonas", "Karin", "Lars", "Mona", "Nils", "Olga", "Paul",
                                     "Quinn", "Rosa", "Sven", "Tara", "Uwe", "Vera", "Wim", "Yara", "Zoe"};
inline const char *const kLast[] = {"Berg", "Cole", "Dahl", "Engel", "Fox", "Gray", "Holm", "Iver",
                                    "Jung", "Kahn", "Lund", "Moss", "Noor", "Ortiz", "Park", "Roth",
                                    "Stein", "Tan", "Voss", "West"};
inline const char *const kDomains[] = {"example.net", "mail.example.org", "lists.example.com", "corp.example"};
inline const char *const kTopics[] = {"Budget", "Meeting", "Invoice", "Release", "Travel", "Report",
                                      "Agenda", "Offsite", "Roadmap", "Backup", "Party", "Contract",
                                      "Review", "Hiring", "Outage", "Survey", "Minutes", "Schedule"};
inline const char *const kTails[] = {"for next week", "draft attached", "questions", "final version",
                                     "please read", "update", "notes", "follow-up", "status"};
// Prefixes a base subject is sent with; each base subject keeps one.
inline const char *const kPrefixes[] = {"", "", "", "Re: ", "RE: ", "Fwd: ", "Fw: ", "[tarn-users] ",
                                        "Re: [dev-list] "};
inline const char *const kWords[] = {"the", "plan", "we", "agreed", "on", "is", "ready", "for", "review",
                                     "and", "please", "send", "your", "comments", "before", "friday", "as",
                                     "discussed", "numbers", "look", "fine", "but", "travel", "costs",
                                     "need", "a", "second", "check", "thanks", "regards", "meeting", "room",
                                     "moved", "to", "third", "floor", "backup", "ran", "overnight", "with"};

template <size_t N>
constexpr int Count(const char *const (&)[N]) {
    return static_cast<int>(N);
}

// Sender s: a display name and a local part unique per s (ASCII letters,
// digits and "."; at most 16 characters).
inline std::string SenderLocal(int s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s.%s%d", kFirst[s % Count(kFirst)], kLast[(s / Count(kFirst)) % Count(kLast)],
             s);
    return buf;
}
inline std::string SenderField(int s) {
    std::string local = SenderLocal(s);
    return std::string("\"") + kFirst[s % Count(kFirst)] + " " + kLast[(s / Count(kFirst)) % Count(kLast)] +
           "\" <" + local + "@" + kDomains[s % Count(kDomains)] + ">";
}

// Base subject j: topic and a number unique per j within 16 characters.
inline std::string SubjectText(int j) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s%s %04d %s", kPrefixes[Mix(j + 17) % Count(kPrefixes)],
             kTopics[j % Count(kTopics)], j, kTails[(j / Count(kTopics)) % Count(kTails)]);
    return buf;
}

struct Message {
    std::string text;      // the whole message, LF line ends
    std::string sender;    // From: value
    std::string subject;   // Subject: value
    std::string msgid;     // Message-ID: value
    int64_t date = 0;      // Unix time of Date:
    bool seen = false;
};

// A step coprime to n, so that i -> i * step mod n permutes 0..n-1: dates are
// unique and unrelated to arrival order.
inline int64_t DateStep(int64_t n) {
    int64_t step = 2654435761LL % (n > 1 ? n : 1);
    auto gcd = [](int64_t a, int64_t b) {
        while (b) {
            int64_t t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    while (n > 1 && gcd(step, n) != 1) ++step;
    return step ? step : 1;
}

inline Message Generate(int64_t i, int64_t n) {
    Rng rng(kSeed ^ Mix(static_cast<uint64_t>(i)));
    Message m;
    int s = rng.Below(kSenders), j = rng.Below(kSubjects);
    m.sender = SenderField(s);
    m.subject = SubjectText(j);
    int64_t slot = (i % n) * DateStep(n) % n;
    m.date = kDateStart + slot * (kDateSpan / n) + (i >= n ? 1 : 0);  // i >= n: the extra delivery
    m.seen = rng.Below(10) < 7;
    char id[64];
    snprintf(id, sizeof id, "<peer.%07lld.%08llx@example.net>", static_cast<long long>(i),
             static_cast<unsigned long long>(Mix(kSeed + i) & 0xFFFFFFFFu));
    m.msgid = id;

    static const char *const kZones[] = {"+0000", "+0100", "-0500", "+0900"};
    static const int kZoneSecs[] = {0, 3600, -5 * 3600, 9 * 3600};
    int z = rng.Below(4);
    time_t local = static_cast<time_t>(m.date + kZoneSecs[z]);
    struct tm tm;
    gmtime_r(&local, &tm);
    char date[64];
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S", &tm);
    char recv[64];
    strftime(recv, sizeof recv, "%d %b %Y %H:%M:%S", &tm);

    std::string &t = m.text;
    t.reserve(3600);
    t += "Return-Path: <" + SenderLocal(s) + "@" + kDomains[s % Count(kDomains)] + ">\n";
    t += "Received: from relay" + std::to_string(rng.Below(9)) + ".example.net (relay.example.net [192.0.2." +
         std::to_string(1 + rng.Below(250)) + "])\n\tby mx.example.com with ESMTPS id " +
         std::to_string(rng.Next() % 100000000) + "\n\tfor <peer@example.com>; " + recv + " " + kZones[z] + "\n";
    t += std::string("Date: ") + date + " " + kZones[z] + "\n";
    t += "From: " + m.sender + "\n";
    t += "To: Peer Reader <peer@example.com>\n";
    t += "Subject: " + m.subject + "\n";
    t += "Message-ID: " + m.msgid + "\n";
    if (m.subject.find('[') != std::string::npos) t += "List-Id: <tarn-users.lists.example.com>\n";
    t += "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n";
    size_t body = 1024 + static_cast<size_t>(rng.Below(2048));
    size_t start = t.size(), line = 0;
    while (t.size() - start < body) {
        const char *w = kWords[rng.Below(Count(kWords))];
        if (line > 64) {
            t += "\n";
            line = 0;
        } else if (line) {
            t += " ";
            ++line;
        }
        t += w;
        line += strlen(w);
    }
    t += "\n";
    return m;
}

}  // namespace peer
