// Writers killed with SIGKILL at every write of a script of puts, deletes,
// updates, flag updates and rebuilds (and torn at page boundaries, and killed
// again while the next writer repairs). After recovery every counter must
// match the slots and the interrupted operation must be wholly there or
// wholly absent. TW_CRASH_ROUNDS adds that many random scripts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "foundation/host/io.h"
#include "mailstore/midx_format.h"
#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::CheckInvariants;
using midxtest::Content;
using midxtest::ReadContent;
using midxtest::Rec;

// One step of a crash script: the kind letter picks the operation, target is the record number (so
// the record is named "m" plus that number), and flags, date and size feed puts, updates and the
// two flag operations.
struct Op {
    char kind;  // P put, D delete, U update, S set flags, C clear flags, R rebuild
    int target;
    uint32_t flags;
    int32_t date, size;
};

// Record names carry their number after the leading "m", which the rebuild branch of Runner::Apply
// parses back with atoi(name + 1).
std::string Name(int num) { return "m" + std::to_string(num); }

// Applies a script to an index, tracking each record's slot by number.
class Runner {
public:
    explicit Runner(MIDX_HANDLE *h) : h_(h) {}
    // Slot of each record number, indexed by number; -1 marks a number that has never been put,
    // and the caller seeds it with the base index's slots before the first Apply.
    std::vector<int> slot_of;

    // Returns the index call's result, or -100 when the record list cannot be loaded or the kind
    // letter is unknown.
    int Apply(const Op &op) {
        if (op.kind == 'P') {
            MIDX_REC r = Rec(Name(op.target), op.date, op.flags, op.size);
            int rc = MIDX_RecPut(h_, &r);
            // Only a successful put records the slot, since MIDX_RecPut reports the slot it chose
            // in r.index; later deletes and updates build their message ID from it.
            if (rc == 0) Slot(op.target) = r.index;
            return rc;
        }
        if (op.kind == 'R') {
            MIDX_REC *list = nullptr;
            int n = 0;
            if (MIDX_RecListGet(h_, &list, &n, nullptr) < 0) return -100;
            int rc = MIDX_Recreate(h_, list, n);
            if (rc == 0)
                for (int i = 0; i < n; ++i) Slot(atoi(list[i].name + 1)) = i;
            free(list);
            return rc;
        }
        // Every remaining kind addresses an existing record by the ID made from its current slot
        // and name, so a stale slot would make these calls fail with a not-found result.
        std::string id = MIDX_MsgIDGen(Slot(op.target), Name(op.target).c_str());
        switch (op.kind) {
        case 'D':
            return MIDX_RecDel(h_, id.c_str());
        case 'U': {
            MIDX_REC r = Rec(Name(op.target), op.date, op.flags, op.size);
            // New bytes all through the record, so that a split write shows.
            memset(r.data, 'a' + (op.date & 15), sizeof r.data);
            snprintf(reinterpret_cast<char *>(r.data), sizeof r.data, "updated %d", op.date);
            return MIDX_RecUpd(h_, id.c_str(), &r);
        }
        case 'S':
            return MIDX_XModeUpd(h_, id.c_str(), op.flags, 0, nullptr);
        case 'C':
            return MIDX_XModeUpd(h_, id.c_str(), op.flags, 1, nullptr);
        }
        return -100;
    }

private:
    // Grows the table on demand, filling new entries with -1, so a put of a number well beyond the
    // base works without sizing the table first.
    int &Slot(int num) {
        if (num >= int(slot_of.size())) slot_of.resize(num + 1, -1);
        return slot_of[num];
    }
    MIDX_HANDLE *h_;
};

// A random script over `base` existing records (some of them deleted).
std::vector<Op> Script(std::mt19937 &rng, int base, int length, std::vector<int> live) {
    std::vector<Op> ops;
    int next = base;
    // Flags drawn from the bits of 0x1f1, plus the top bit on about one draw in five.
    auto flags = [&] { return uint32_t(rng() & 0x1f1) | (rng() % 5 == 0 ? 0x80000000u : 0); };
    for (int i = 0; i < length; ++i) {
        // Twenty-sided die: 0-6 put (35%), 7-10 delete, 11-13 update, 14-15 set flags, 16-18 clear
        // flags, 19 rebuild; dates fall in -50000..49999 and sizes in 0..4999.
        int dice = int(rng() % 20);
        int32_t date = int32_t(rng() % 100000) - 50000, size = int32_t(rng() % 5000);
        // With nothing live only a put is possible; new numbers start at base, so they never clash
        // with the base records. live is a copy, so the caller's list stays as it was.
        if (live.empty() || dice < 7) {
            ops.push_back(Op{'P', next, flags(), date, size});
            live.push_back(next++);
            continue;
        }
        size_t pick = rng() % live.size();
        int t = live[pick];
        if (dice < 11) {
            ops.push_back(Op{'D', t, 0, 0, 0});
            live.erase(live.begin() + long(pick));
        } else if (dice < 14) {
            ops.push_back(Op{'U', t, flags(), date, size});
        } else if (dice < 16) {
            ops.push_back(Op{'S', t, flags(), 0, 0});
        } else if (dice < 19) {
            ops.push_back(Op{'C', t, flags(), 0, 0});
        } else {
            ops.push_back(Op{'R', 0, 0, 0, 0});
        }
    }
    return ops;
}

// Each round restores the work index from the base bytes, runs the script in a child that dies at
// one write, then reopens, repairs and compares against the fault-free states.
class MidxCrash : public twtest::RootTest {
protected:
    std::string dir = root.path("usr");
    std::string base_path = dir + "/base.DIR", work = dir + "/work.DIR";
    std::string base_bytes;
    std::vector<int> base_live;
    std::vector<int> base_slots;
    // Shared anonymous mapping, so the parent can read which operation the killed child had
    // reached; -1 means it never started one.
    int *progress = nullptr;

    void SetUp() override {
        progress = static_cast<int *>(
            mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(progress, MAP_FAILED);
    }
    void TearDown() override { munmap(progress, sizeof(int)); }

    // nbase records m0.., every ninth deleted.
    void MakeBase(int nbase, std::mt19937 &rng) {
        ::unlink(base_path.c_str());
        MIDX_HANDLE h;
        ASSERT_EQ(MIDX_Open(&h, base_path.c_str(), MIDX_MODE_WRITE), 0);
        std::vector<MIDX_REC> recs;
        for (int i = 0; i < nbase; ++i) recs.push_back(Rec(Name(i), int32_t(rng() % 1000), uint32_t(rng() & 0x191), 10));
        // With no records Recreate is skipped and the index stays as MIDX_Open left it.
        if (nbase > 0) {
            ASSERT_EQ(MIDX_Recreate(&h, recs.data(), nbase), 0);
        }
        base_live.clear();
        base_slots.clear();
        for (int i = 0; i < nbase; ++i) {
            base_slots.push_back(i);
            // Numbers 4, 13, 22 and so on are deleted, leaving holes; base_slots still maps each
            // of them to its own slot.
            if (i % 9 == 4) {
                ASSERT_EQ(MIDX_RecDel(&h, MIDX_MsgIDGen(i, Name(i).c_str())), 0);
            } else {
                base_live.push_back(i);
            }
        }
        MIDX_Close(&h);
        // Snapshot of the finished base, copied back before every round.
        base_bytes = twtest::ReadFile(base_path);
    }

    // Unlinking first makes each round start from a fresh file, not one still holding a side file
    // or extra length from a killed writer.
    void ResetWork() {
        ::unlink(work.c_str());
        twtest::WriteFile(work, base_bytes, 0600);
    }

    // The content after each operation of the script, run without faults.
    std::vector<Content> Reference(const std::vector<Op> &ops) {
        ResetWork();
        // states[k] is the content after k operations, so ref[op] and ref[op + 1] are the content
        // before and after operation op.
        std::vector<Content> states{ReadContent(work)};
        MIDX_HANDLE h;
        EXPECT_EQ(MIDX_Open(&h, work.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL), 0);
        Runner run(&h);
        run.slot_of = base_slots;
        for (const Op &op : ops) {
            EXPECT_EQ(run.Apply(op), 0) << op.kind << " " << op.target;
            states.push_back(ReadContent(work));
        }
        MIDX_Close(&h);
        EXPECT_EQ(CheckInvariants(work), "");
        return states;
    }

    // Runs the script in a child killed at write n; the exit status.
    int Victim(const std::vector<Op> &ops, long n, tw::fault::Kind kind) {
        *progress = -1;
        return twtest::RunInChild([&] {
            MIDX_HANDLE h;
            if (MIDX_Open(&h, work.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL) != 0) return 2;
            Runner run(&h);
            run.slot_of = base_slots;
            // The fault is armed only after the open, so write n counts writes made by the script
            // itself.
            tw::fault::Set(n, kind);
            for (size_t i = 0; i < ops.size(); ++i) {
                *progress = int(i);
                if (run.Apply(ops[i]) != 0) return 3;
            }
            *progress = int(ops.size());
            MIDX_Close(&h);
            return 0;
        });
    }

    // Every fault point of the script; returns the number of rounds run.
    int CrashAll(const std::vector<Op> &ops, const std::string &label) {
        std::vector<Content> ref = Reference(ops);
        int rounds = 0;
        for (tw::fault::Kind kind : {tw::fault::kKill, tw::fault::kTorn}) {
            // n climbs until the child finishes cleanly, meaning the script has fewer than n
            // writes; that clean run is counted in rounds too.
            for (long n = 1;; ++n) {
                ResetWork();
                int status = Victim(ops, n, kind);
                ++rounds;
                if (status == 0) break;  // the script ran out of writes first
                // 128 + 9 is the status taken here for a child ended by SIGKILL; any other nonzero
                // status means an operation or the open failed by itself.
                if (status != 128 + 9) {
                    ADD_FAILURE() << label << ": victim exit " << status << " at write " << n;
                    return rounds;
                }
                const int op = *progress;
                if (op < 0 || op >= int(ops.size())) {
                    ADD_FAILURE() << label << ": killed outside the script";
                    return rounds;
                }
                // A second writer killed while it repairs, at its first writes.
                if (kind == tw::fault::kKill) {
                    // Two more children open the index and are killed at their first or second
                    // write, so the repair itself is interrupted before the final reopen repairs
                    // it again.
                    for (long m = 1; m <= 2; ++m)
                        twtest::RunInChild([&] {
                            tw::fault::Set(m, tw::fault::kKill);
                            MIDX_HANDLE h;
                            MIDX_Open(&h, work.c_str(), MIDX_MODE_WRITE);
                            return 0;
                        });
                }
                MIDX_HANDLE h;
                if (MIDX_Open(&h, work.c_str(), MIDX_MODE_WRITE) != 0) {
                    ADD_FAILURE() << label << ": reopen failed";
                    return rounds;
                }
                // The reopen must leave an index that verifies, has no leftover side file and
                // still accepts a put.
                EXPECT_EQ(MIDX_Verify(&h), 0) << label << " write " << n;
                EXPECT_NE(::access((work + ".upd").c_str(), F_OK), 0) << "the record side file is cleared";
                MIDX_REC r = Rec("after", 1);
                EXPECT_EQ(MIDX_RecPut(&h, &r), 0) << "the folder takes mail again";
                MIDX_Close(&h);
                std::string bad = CheckInvariants(work);
                Content got = ReadContent(work);
                // The "after" record is assumed to take one new slot and to be the last live
                // record; removing it makes the content comparable to the reference.
                got.slots -= 1;  // without the "after" record
                got.live.pop_back();
                // The interrupted operation must be wholly absent (ref[op]) or wholly applied
                // (ref[op + 1]); the first mismatch ends this script's rounds.
                if (!bad.empty() || (got != ref[op] && got != ref[op + 1])) {
                    ADD_FAILURE() << label << ": write " << n << (kind == tw::fault::kTorn ? " torn" : "")
                                  << " during op " << op << " '" << ops[op].kind << "' " << ops[op].target << "\n"
                                  << bad << "\n got: " << midxtest::Describe(got).substr(0, 300)
                                  << "\n before: " << midxtest::Describe(ref[op]).substr(0, 300)
                                  << "\n after: " << midxtest::Describe(ref[op + 1]).substr(0, 300);
                    return rounds;
                }
            }
        }
        return rounds;
    }
};

TEST_F(MidxCrash, EveryWriteOfAScriptAcrossABlockBoundary) {
    std::mt19937 rng(1);
    MakeBase(2013, rng);
    // 2013 base records, so the four puts reach into the second block, and the later operations
    // touch records in both blocks, one across a page boundary, and a rebuild.
    std::vector<Op> ops = {
        {'P', 2013, 0x81, 500, 70},  {'P', 2014, 0x110, 600, 80}, {'P', 2015, 0x1, 700, 90},
        {'P', 2016, 0x80, 800, 100},  // the second block
        {'D', 5, 0, 0, 0},           {'S', 10, 0x80, 0, 0},       {'C', 10, 0x81, 0, 0},
        {'U', 2016, 0x100, -5, 4000}, {'U', 7, 0x191, 123, 1},    {'D', 2016, 0, 0, 0},
        {'U', 27, 0x191, 123, 1},    // a record that crosses a page boundary
        {'U', 27, 0x80, 124, 1},
        {'P', 2017, 0x10, 900, 5},   {'R', 0, 0, 0, 0},           {'P', 2018, 0x80, 950, 6},
        {'D', 2015, 0, 0, 0},        {'U', 2018, 0x1, 960, 7},
    };
    int rounds = CrashAll(ops, "fixed");
    RecordProperty("victims", rounds);
    // More than 40 rounds per fault kind on average, counting the clean run that ends each kind.
    EXPECT_GT(rounds, 2 * 40);
}

TEST_F(MidxCrash, RandomScripts) {
    const char *env = getenv("TW_CRASH_ROUNDS");
    // Without TW_CRASH_ROUNDS two scripts run from seed 100; TW_CRASH_SEED is read only when the
    // rounds are set, and the loop stops after the first failing script.
    const int scripts = env ? atoi(env) : 2;
    const unsigned seed0 = env && getenv("TW_CRASH_SEED") ? unsigned(atoi(getenv("TW_CRASH_SEED"))) : 100;
    int rounds = 0;
    for (int s = 0; s < scripts && !HasFailure(); ++s) {
        std::mt19937 rng(seed0 + unsigned(s));
        // Bases of 0, 3 or 2010 records: empty, tiny, or large enough that new puts spill into the
        // next block.
        const int sizes[] = {0, 3, 2010};
        MakeBase(sizes[rng() % 3], rng);
        // Twelve operations per script, numbered on from the base size so new puts get fresh
        // names.
        std::vector<Op> ops = Script(rng, int(base_slots.size()), 12, base_live);
        rounds += CrashAll(ops, "seed " + std::to_string(seed0 + unsigned(s)));
    }
    RecordProperty("victims", rounds);
}

}  // namespace
