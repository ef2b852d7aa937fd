// Sender and subject keys, and pages in sender and subject order compared
// with a full sort of the folder.
#include <algorithm>
#include <random>

#include "mailstore/delivery_format.h"
#include "mailstore/midx_keys.h"
#include "mbx_fixture.h"
#include "midx_test_util.h"
#include "tw_test.h"

namespace {

std::string Sender(const std::string &from) {
    char out[64];
    return std::string(out, midx::SenderKey(from, out, sizeof out));
}
std::string Base(const std::string &subject) {
    char out[64];
    return std::string(out, midx::BaseSubject(subject, out, sizeof out));
}

TEST(MidxKeys, SenderKeyIsTheFoldedLocalPartOfTheFirstAddress) {
    const struct {
        const char *from, *key;
    } cases[] = {
        {"alice@example.com", "alice"},
        {"Alice.Smith@Example.COM", "alice.smith"},
        {"\"Smith, Bob\" <Bob@x.org>, carol@y.org", "bob"},  // comma inside quotes
        {"Dave <dave@x.org> (work), eve@y.org", "dave"},
        {"frank@x.org (Frank <f@z>)", "frank"},             // a comment hides its brackets
        {"\"odd@local\"@x.org", "odd@local"},               // quoted local part keeps its '@'
        {"\"a\\\"b\"@x.org", "a\"b"},
        {"<@relay.net,@r2.net:Gina@x.org>", "gina"},        // source route dropped
        {"Team: Hal@x.org, ivy@y.org;", "hal"},             // group name dropped
        {", , Jo@x.org", "jo"},                             // empty list elements
        {"undisclosed-recipients:;", ""},
        {"no-at-sign", "no-at-sign"},
        {"<unterminated@x.org", "unterminated"},
        {"", ""},
        {"\xc3\x89MILE@x.org", "\xc3\x89mile"},              // only ASCII is folded
    };
    for (auto &c : cases) EXPECT_EQ(Sender(c.from), c.key) << c.from;
    char small[4];
    EXPECT_EQ(midx::SenderKey("Abcdefgh@x", small, sizeof small), 4u);
    EXPECT_EQ(std::string(small, 4), "abcd");
}

TEST(MidxKeys, BaseSubjectDropsReplyForwardAndListTags) {
    const struct {
        const char *subject, *base;
    } cases[] = {
        {"Hello", "hello"},
        {"Re: Hello", "hello"},
        {"RE: re:Fwd: FW: Hello  ", "hello"},
        {"[list] Re: [Other] Hello", "hello"},
        {"Fwd:", ""},
        {"[tag only]", "[tag only]"},        // a tag with nothing after it stays
        {"[open bracket", "[open bracket"},
        {"Reply: hi", "reply: hi"},          // not one of the prefixes
        {"Hello Re: x", "hello re: x"},      // prefixes only at the start
        {"  \tSpaced", "spaced"},
    };
    for (auto &c : cases) EXPECT_EQ(Base(c.subject), c.base) << c.subject;
}

// Hostile fields made of the parser's special characters: keys stay within
// their buffer (the sanitizer builds check every byte read), and a key cut
// short is the prefix of the longer one.
TEST(MidxKeys, ArbitraryFieldsStayWithinTheirBuffers) {
    std::mt19937 rng(5);
    const char alphabet[] = "\"\\()<>@,;:[] \tReFwd:aZ\x80";
    for (int round = 0; round < 20000; ++round) {
        std::string field(rng() % 120, ' ');
        for (char &c : field) c = alphabet[rng() % (sizeof alphabet - 1)];
        for (auto derive : {midx::SenderKey, midx::BaseSubject}) {
            char full[200], cut[16];
            const size_t n = derive(field, full, sizeof full), m = derive(field, cut, sizeof cut);
            ASSERT_LE(n, sizeof full);
            ASSERT_EQ(m, std::min(n, sizeof cut));
            ASSERT_EQ(std::string(cut, m), std::string(full, m)) << field;
        }
    }
}

// A record in the delivery layout (or, with marked false, without it).
MIDX_REC Delivered(int i, int32_t date, const std::string &sender, const std::string &subject, bool marked,
                   bool keys) {
    MIDX_REC r = midxtest::Rec("k" + std::to_string(i), date);
    memset(r.data, 0, sizeof r.data);
    if (marked) memcpy(delivery::At(r, delivery::kMark), delivery::kMarkText, 4);
    strncpy(reinterpret_cast<char *>(delivery::At(r, delivery::kSender)), sender.c_str(), delivery::kSenderSize - 1);
    strncpy(reinterpret_cast<char *>(delivery::At(r, delivery::kSubject)), subject.c_str(),
            delivery::kSubjectSize - 1);
    if (keys) {
        EXPECT_EQ(MIDX_SortKeysSet(&r), 0);
    }
    return r;
}

class MidxKeyPages : public twtest::RootTest {
protected:
    std::string path = root.path("usr/keys.DIR");
    MIDX_HANDLE h;
    void SetUp() override { ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0); }
    void TearDown() override { MIDX_Close(&h); }

    std::string Page(int key, int from, int to, int *rc_out = nullptr) {
        MIDX_REC *list = nullptr;
        int count = -1, total = -1;
        int rc = MIDX_RecListGetByKey(&h, key, from, to, &list, &count, &total);
        if (rc_out) *rc_out = rc;
        std::string s;
        for (int i = 0; i < count; ++i) s += std::string(s.empty() ? "" : " ") + list[i].name;
        free(list);
        return s;
    }

    // Puts recs, deletes every 13th, and checks that every page of each size,
    // by sender and by subject, equals a full sort of the live records.
    void ExpectPagesEqualAFullSort(std::vector<MIDX_REC> &recs, std::initializer_list<int> sizes) {
        const int n = int(recs.size());
        std::vector<std::string> ids;
        for (MIDX_REC &r : recs) {
            ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
            ids.push_back(MIDX_MsgIDGen(r.index, r.name));
        }
        std::vector<bool> live(n, true);
        for (int i = 0; i < n; i += 13) {
            ASSERT_EQ(MIDX_RecDel(&h, ids[i].c_str()), 0);
            live[i] = false;
        }
        for (int key : {MIDX_KEY_SENDER, MIDX_KEY_SUBJECT}) {
            // The oracle: keys derived afresh, cut to 16 bytes.
            auto key_of = [key](const MIDX_REC &r) {
                std::string field = std::string(midx::StoredField(r, key));
                std::string k = key == MIDX_KEY_SENDER ? Sender(field) : Base(field);
                return k.substr(0, 16);
            };
            std::vector<int> order;
            for (int i = 0; i < n; ++i)
                if (live[i]) order.push_back(i);
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const MIDX_REC &x = recs[a], &y = recs[b];
                bool mx = delivery::Marked(x), my = delivery::Marked(y);
                if (mx != my) return mx;
                if (!mx) return x.date != y.date ? x.date > y.date : a < b;
                std::string kx = key_of(x), ky = key_of(y);
                if (kx != ky) return kx < ky;
                std::string_view fx = midx::StoredField(x, key), fy = midx::StoredField(y, key);
                return fx != fy ? fx < fy : a < b;
            });
            const int total = int(order.size());
            for (int size : sizes) {
                for (int from = 0; from < total; from += size) {
                    std::string expect;
                    for (int p = from; p < std::min(total, from + size); ++p)
                        expect += std::string(expect.empty() ? "" : " ") + recs[order[p]].name;
                    ASSERT_EQ(Page(key, from, from + size - 1), expect) << "key " << key << " from " << from;
                }
            }
        }
    }
};

TEST_F(MidxKeyPages, ErrorsAndStoredKeys) {
    MIDX_REC plain = midxtest::Rec("p", 1);
    EXPECT_EQ(MIDX_SortKeysSet(&plain), MIDX_EARG);
    EXPECT_EQ(MIDX_SortKeysSet(nullptr), MIDX_EARG);
    MIDX_REC r = Delivered(0, 1, "\"X\" <Mary.Major@x.org>", "Re: [dev] The Weekly Status Report", true, true);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(delivery::At(r, midx::kSenderKey)), 16),
              std::string("mary.major\0\0\0\0\0\0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(delivery::At(r, midx::kSubjectKey)), 16), "the weekly statu");
    EXPECT_EQ(delivery::At(r, delivery::kRecSetBytes)[0] | delivery::At(r, delivery::kRecSetBytes)[1], 0);

    int rc = 0;
    MIDX_REC *list = nullptr;
    EXPECT_EQ(MIDX_RecListGetByKey(&h, 3, 0, 1, &list, nullptr, nullptr), MIDX_EARG);
    EXPECT_EQ(MIDX_RecListGetByKey(&h, 1, 2, 1, &list, nullptr, nullptr), MIDX_EARG);
    EXPECT_EQ(MIDX_RecListGetByKey(nullptr, 1, 0, 1, &list, nullptr, nullptr), MIDX_EARG);
    EXPECT_EQ(Page(1, 0, 9, &rc), "");
    EXPECT_EQ(rc, MIDX_ERANGE);  // empty folder
    ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    EXPECT_EQ(Page(1, 1, 9, &rc), "");
    EXPECT_EQ(rc, MIDX_ERANGE);
    EXPECT_EQ(Page(2, 0, 9, &rc), "k0");
    EXPECT_EQ(rc, 1);
}

// Records of every kind (keys written, keys left to the reader, unmarked;
// senders and subjects sharing their first 16 key bytes so the stored field
// decides; equal fields so file order decides; deleted slots), in random
// order: every page of a few sizes equals a full sort of the folder.
TEST_F(MidxKeyPages, PagesEqualAFullSort) {
    std::mt19937 rng(11);
    const char *senders[] = {"Ann <ann@a.org>", "ann@b.org", "\"Zed\" <ann@c.org>",
                             "averyverylongname.one@x.org", "AveryVeryLongName.two@x.org", "bo@x.org", "<>", ""};
    const char *subjects[] = {"Re: Budget", "budget", "[fin] Budget", "Fwd: Budget", "A much longer subject line, v1",
                              "a much longer subject line, v2", "", "zebra"};
    std::vector<MIDX_REC> recs;
    for (int i = 0; i < 5200; ++i) {
        int kind = int(rng() % 10);
        recs.push_back(Delivered(i, int32_t(rng() % 500), senders[rng() % 8], subjects[rng() % 8], kind != 0, kind > 3));
    }
    ExpectPagesEqualAFullSort(recs, {20, 37, 1000});
}

// Long runs of equal keys whose fields differ only far in: a thread's
// replies and forwards, numbered reports, fields of 23 to 25 bytes (around
// the part of the field the query keeps), and fields with stray bytes after
// their terminator (which must not count). Pages cut through the runs at
// every place.
TEST_F(MidxKeyPages, LongRunsOfSharedPrefixesPageLikeAFullSort) {
    std::mt19937 rng(17);
    const char *tags[] = {"", "Re: ", "RE: ", "Fwd: ", "[list] ", "Re: [list] "};
    const char *stems[] = {"Quarterly status report number ", "Quarterly status report numbe", "Quarterly status rep",
                           "quarterly status report n"};  // the last three: 29, 23 and 25 bytes
    std::vector<MIDX_REC> recs;
    for (int i = 0; i < 6000; ++i) {
        const std::string number = std::to_string(rng() % 40), person = std::to_string(rng() % 6);
        std::string subject = std::string(tags[rng() % 6]) + stems[rng() % 4];
        if (rng() % 2) subject += number;
        const std::string sender = rng() % 2 ? "\"Reports Team Member Number " + person + "\" <reports@x.org>"
                                             : "Reports.Team.Members" + person + "@x.org";
        const bool marked = rng() % 8 != 0, keys = marked && rng() % 4 != 0;
        MIDX_REC r = Delivered(i, int32_t(rng() % 500), sender, subject, marked, keys);
        if (rng() % 3 == 0) {  // stray bytes after the terminators
            for (size_t f : {delivery::kSender, delivery::kSubject}) {
                unsigned char *p = delivery::At(r, f);
                const size_t len = strlen(reinterpret_cast<char *>(p));
                memset(p + len + 1, 'z', (f == delivery::kSender ? delivery::kSenderSize : delivery::kSubjectSize) - len - 1);
            }
        }
        recs.push_back(r);
    }
    ExpectPagesEqualAFullSort(recs, {20, 37});
}

// Folders delivered in sender order, ascending and descending (as a move of
// a list shown by sender makes them), with a run of 1,800 identical senders
// and subjects: the order of arrival must not change a page.
TEST_F(MidxKeyPages, FoldersDeliveredInKeyOrderPageLikeAFullSort) {
    for (bool descending : {false, true}) {
        std::mt19937 rng(23);
        std::vector<MIDX_REC> recs;
        for (int i = 0; i < 4500; ++i) {
            const bool same = i % 5 < 2;
            const std::string sender = same ? "a.same@x.org" : "Person." + std::to_string(rng() % 900) + "@x.org";
            const std::string subject = same ? "Weekly" : "Topic " + std::to_string(rng() % 300);
            recs.push_back(Delivered(i, int32_t(rng() % 500), sender, subject, true, true));
        }
        std::stable_sort(recs.begin(), recs.end(), [descending](const MIDX_REC &a, const MIDX_REC &b) {
            const std::string_view x = midx::StoredField(a, MIDX_KEY_SENDER), y = midx::StoredField(b, MIDX_KEY_SENDER);
            return descending ? Sender(std::string(y)) < Sender(std::string(x)) : Sender(std::string(x)) < Sender(std::string(y));
        });
        MIDX_Close(&h);
        path = root.path(descending ? "usr/down.DIR" : "usr/up.DIR");
        ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
        ExpectPagesEqualAFullSort(recs, {20, 37});
    }
}

// Delivered messages carry their keys, and the folder pages by them.
class MbxKeyPages : public mbxtest::MbxTest {};

TEST_F(MbxKeyPages, DeliveredMessagesPageBySenderAndSubject) {
    MBX_HANDLE h;
    Open(&h, "@");
    const char *mail[][2] = {{"Zoe <zoe@x.org>", "Re: lunch"}, {"\"Al\" <AL@y.org>", "[team] Budget"},
                             {"mo@z.org", "Fwd: Agenda"}};
    for (auto &m : mail) ASSERT_EQ(MBX_Deliver(&h, "b\n", 2, m[0], m[1], 0, 1000, nullptr), 0);
    MIDX_REC *list = nullptr;
    int count = 0, total = 0;
    ASSERT_EQ(MIDX_RecListGetByKey(&h.idx, MIDX_KEY_SENDER, 0, 9, &list, &count, &total), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(delivery::At(list[0], midx::kSenderKey))), "al");
    EXPECT_STREQ(MBX_DeliveryKeyGet(&list[1], 1), "mo@z.org");
    EXPECT_STREQ(MBX_DeliveryKeyGet(&list[2], 1), "Zoe <zoe@x.org>");
    free(list);
    ASSERT_EQ(MIDX_RecListGetByKey(&h.idx, MIDX_KEY_SUBJECT, 0, 9, &list, &count, &total), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(delivery::At(list[0], midx::kSubjectKey))), "agenda");
    EXPECT_STREQ(MBX_DeliveryKeyGet(&list[1], 2), "[team] Budget");
    EXPECT_STREQ(MBX_DeliveryKeyGet(&list[2], 2), "Re: lunch");
    free(list);
    MBX_Close(&h);
}

}  // namespace
