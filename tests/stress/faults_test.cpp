// Faults on a busy board, with the real programs as separate processes where the fault is the
// host's (a caller gone or holding output, a door killed, a disk that refuses a write) and in a
// child on the fake clock where the fault is a lock held past the sixty-second retry budget.
// After each, the ledger, DOORS.TMP, USERS.DAT and the door menu are as before or as after,
// never torn, and the caller was told where something could not be done.
#include "controller/kelvane.h"
#include "subscription/kelsub.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tests/stress/stress_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/door_rig.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using namespace kel::stress;

constexpr int kPrice = 3;
const char* const kOffer = "Do you wish to continue (Y/n)?";
const char* const kPressAnyKey = "Press any key to continue...";
const char* const kNotCharged = "No points were charged.";
// A new caller of the stress board: 50 + 2 x 100 messages + 3 x 10 hundred KB up - 1 x 5 down.
constexpr long kNewCallerStart = 275;

std::map<std::string, LedgerLine> whole_ledger(const Board& board) {
    std::map<std::string, LedgerLine> lines;
    std::string why;
    EXPECT_TRUE(parse_ledger(board.read("KELVANE/callers.pts"), lines, why)) << why;
    return lines;
}

// What the board's own files hold, the ledger aside: a door must leave them as it found them
// or as it meant to leave them, never in between.
std::string board_files(const Board& board, int nodes) {
    std::string all = board.read("TRIBBS/MWORK/USERS.DAT");
    for (int k = 1; k <= nodes; ++k)
        all += board.read(Board::node_dir(k) + "/NWORK/DOORS.TMP") +
               board.read(Board::node_dir(k) + "/NWORK/DOORS.MNU");
    return all;
}

std::vector<std::string> kelvane_run(int node, int price) {
    return {program("kelvane"), cfg("NODE", node), "4", std::to_string(price)};
}

// ---- the caller gone, or holding output, at every prompt -------------------------------------

TEST(Faults, TheCallerHangsUpOrHoldsOutputAtEveryPrompt) {
    struct Case {
        const char* what;
        int price;
        bool new_caller;
        std::vector<Step> steps;
        std::set<int> exits;
        bool charged;
        const char* shown; // what the caller must have seen last, if anything
    };
    const std::vector<Case> cases = {
        {"hang-up at Kelvane's offer", kPrice, false, {{kOffer, "", true}}, {99}, false, kOffer},
        {"hang-up at Kelvane's refusal",
         30000,
         false,
         {{kPressAnyKey, "", true}},
         {99},
         false,
         kPressAnyKey},
        {"hang-up as Kelvane starts", kPrice, false, {{"", "", true}}, {0, 1, 99}, false, ""},
        {"hang-up at a new caller's offer",
         kPrice,
         true,
         {{kOffer, "", true}},
         {99},
         false,
         kOffer},
        {"XOFF at the offer and never XON", kPrice, false, {{kOffer, "\x13"}}, {99}, false, kOffer},
        {"XOFF and Enter at the offer", kPrice, false, {{kOffer, "\x13\r"}}, {0}, true, kOffer},
        {"XOFF as Kelvane starts, Enter at the offer",
         kPrice,
         false,
         {{"", "\x13"}, {kOffer, "\r"}},
         {0},
         true,
         kOffer},
        // A flow-control byte is never an answer: without a key the offer lapses.
        {"XOFF as Kelvane starts, no key at the offer",
         kPrice,
         false,
         {{"", "\x13"}},
         {99},
         false,
         kOffer},
    };
    const int nodes = int(cases.size());
    Board board(nodes);
    ASSERT_TRUE(board.made());
    const std::string files_before = board_files(board, nodes);
    auto before = whole_ledger(board);
    std::vector<DoorRun> runs(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int k = int(i) + 1;
        if (cases[i].new_caller) board.caller_on_node(k, Board::own_record(k), "Fresh Caller", 600);
        threads.emplace_back(
            [&, i, k] { runs[i] = board.run(kelvane_run(k, cases[i].price), cases[i].steps); });
    }
    for (std::thread& t : threads)
        t.join();
    auto after = whole_ledger(board);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const DoorRun& r = runs[i];
        const int k = int(i) + 1;
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(r.stuck);
        EXPECT_TRUE(c.exits.count(r.exit_code)) << r.exit_code << " " << r.console;
        EXPECT_NE(r.caller.find(c.shown), std::string::npos);
        // A hang-up frees the node at once, not when the run has lasted its minute.
        if (!c.steps.empty() && c.steps.back().hang_up && *c.shown) {
            EXPECT_LT(r.seconds, 30);
        }
        if (c.new_caller) {
            // The new caller's line was added with the start values before the offer.
            EXPECT_EQ(after["Fresh Caller"].points, kNewCallerStart);
            EXPECT_EQ(after[Board::own_name(k)].points, before[Board::own_name(k)].points);
        } else {
            EXPECT_EQ(after[Board::own_name(k)].points,
                      before[Board::own_name(k)].points - (c.charged ? kPrice : 0));
        }
    }
    EXPECT_EQ(after.size(), before.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) // the drop files back as they were
        if (cases[i].new_caller)
            board.caller_on_node(int(i) + 1, Board::own_record(int(i) + 1),
                                 Board::own_name(int(i) + 1), 600);
    EXPECT_EQ(board_files(board, nodes), files_before);
}

// ---- a door killed at any moment -----------------------------------------------------------

// When to kill a run that takes `whole` seconds unkilled: anywhere in it, or (every other
// time) in its first 40 ms, where the programs do their reading and writing before they wait
// for the caller or for the line to drain.
double kill_time(int trial, double whole, std::mt19937& random) {
    double end = trial % 4 < 2 ? 0.04 : whole;
    return std::uniform_real_distribution<double>(0, std::max(end, 0.001))(random);
}

TEST(Faults, ADoorKilledAtAnyMomentLeavesEveryFileWhole) {
    constexpr int kNodes = 4;
    const int trials = long_form() ? 240 : 24;
    Board board(kNodes);
    ASSERT_TRUE(board.made());
    const std::string files_before = board_files(board, kNodes);
    const auto start = whole_ledger(board);
    std::mutex m;
    std::vector<std::string> faults;
    int killed = 0, paid_before_kill = 0, appended_before_kill = 0;
    std::vector<std::thread> threads;
    for (int k = 1; k <= kNodes; ++k) {
        threads.emplace_back([&, k] {
            std::mt19937 random(unsigned(k) * 7919u);
            long points = start.at(Board::own_name(k)).points;
            double run_time = 0; // of the node's first trial, which runs whole
            for (int t = k - 1; t < trials; t += kNodes) {
                const bool fresh = t % 3 == 0;
                const std::string name =
                    fresh ? "Killed Caller " + std::to_string(t) : Board::own_name(k);
                board.caller_on_node(k, Board::own_record(k), name, 600);
                RunOptions o;
                // Half the trials die anywhere in the run, half just as the answer comes in,
                // where the ledger is written.
                if (t < kNodes)
                    ;
                else if (t % 2)
                    o.kill_after_seconds = kill_time(t, run_time, random);
                else
                    o.kill_after_last_step_seconds =
                        std::uniform_real_distribution<double>(0, 0.03)(random);
                DoorRun r = board.run(kelvane_run(k, kPrice), {{kOffer, "\r"}}, o);
                if (t < kNodes) run_time = r.seconds;
                // Only whole lines of the file so far: another node may be appending.
                std::string file = board.read("KELVANE/callers.pts");
                file.erase(file.size() / 70 * 70);
                std::map<std::string, LedgerLine> lines;
                std::string why;
                std::lock_guard<std::mutex> l(m);
                if (!parse_ledger(file, lines, why)) {
                    faults.push_back("trial " + std::to_string(t) + ": " + why);
                    continue;
                }
                killed += r.signal == SIGKILL;
                auto it = lines.find(name);
                if (fresh) {
                    bool ok = it == lines.end() || it->second.points == kNewCallerStart ||
                              it->second.points == kNewCallerStart - kPrice;
                    appended_before_kill += r.signal == SIGKILL && it != lines.end();
                    if (!ok)
                        faults.push_back("trial " + std::to_string(t) + ": new caller has " +
                                         std::to_string(it->second.points));
                } else if (it == lines.end()) {
                    faults.push_back("trial " + std::to_string(t) + ": " + name + " lost");
                } else if (it->second.points == points - kPrice) {
                    paid_before_kill += r.signal == SIGKILL;
                    points -= kPrice;
                } else if (it->second.points != points) {
                    faults.push_back("trial " + std::to_string(t) + ": " + name + " has " +
                                     std::to_string(it->second.points) + ", not " +
                                     std::to_string(points) + " or that less the price");
                }
                if (r.stuck) faults.push_back("trial " + std::to_string(t) + " stuck");
            }
            board.caller_on_node(k, Board::own_record(k), Board::own_name(k), 600);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
    whole_ledger(board); // whole at the end, with no node running
    EXPECT_EQ(board_files(board, kNodes), files_before);
    EXPECT_GT(killed, 0);
    figure("faults: Kelvane killed at random moments",
           std::to_string(trials) + " trials, " + std::to_string(killed) + " killed (" +
               std::to_string(paid_before_kill) + " after paying, " +
               std::to_string(appended_before_kill) + " after adding a new line), " +
               std::to_string(faults.size()) + " torn or lost");
}

// Kelsub's access run writes the cap before its one prompt: a caller gone there leaves the
// cap, the settled line and the .who file for the log-off run, and the kit ends the run. A
// caller who holds output with XOFF and never sends XON keeps the run at the prompt, whose key
// wait the kit bounds at minutes of inactivity; within seconds nothing more has moved, and a
// hang-up then still ends the run.
TEST(Faults, TheCallerHangsUpOrHoldsOutputAtKelsubsPrompt) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        double pause_after_first_step;
        double bound_seconds;
        bool ends; // by itself, with the kit's exit 0; otherwise still waiting at the bound
    };
    const std::vector<Case> cases = {
        {"hang-up at the prompt", {{kPressAnyKey, "", true}}, 0, 150, true},
        {"XOFF at the prompt, hang-up two seconds later",
         {{kPressAnyKey, "\x13"}, {"", "", true}},
         2.0,
         150,
         true},
        {"XOFF at the prompt and never XON", {{kPressAnyKey, "\x13"}}, 0, 5, false},
    };
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::string> users_before(cases.size());
    std::vector<DoorRun> runs(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        boards.push_back(std::make_unique<Board>(1));
        const Board& board = *boards.back();
        ASSERT_TRUE(board.made());
        users_before[i] = board.read("TRIBBS/MWORK/USERS.DAT");
        board.caller_on_node(1, Board::own_record(1), Board::own_name(1), 30000);
        std::string u = board.user(Board::own_record(1));
        put16(u, kUserTimeToday, 30000);
        board.put_user(Board::own_record(1), u);
        threads.emplace_back([&, i] {
            RunOptions o;
            o.pause_after_first_step = cases[i].pause_after_first_step;
            o.bound_seconds = cases[i].bound_seconds;
            runs[i] = boards[i]->run({program("kelsub"), cfg("SUB", 1)}, cases[i].steps, o);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Board& board = *boards[i];
        const DoorRun& r = runs[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.stuck, !c.ends);
        if (c.ends) {
            EXPECT_EQ(r.exit_code, 0) << r.console;
        }
        EXPECT_NE(r.caller.find(kPressAnyKey), std::string::npos);
        EXPECT_EQ(get16(board.user(Board::own_record(1)), kUserTimeToday), kStartPoints);
        EXPECT_EQ(get16(board.read("TRIBBS/NWORK/DOORS.TMP"), kDoorsTimeLeft), kStartPoints);
        EXPECT_EQ(board.read("KELVANE/1.who"),
                  std::to_string(Board::own_record(1)) + " " + std::to_string(kStartPoints));
        auto lines = whole_ledger(board);
        EXPECT_EQ(lines[Board::own_name(1)].points, kStartPoints);
        // Only the caller's record changed, and in it only today's time.
        std::string users = board.read("TRIBBS/MWORK/USERS.DAT");
        ASSERT_EQ(users.size(), users_before[i].size());
        const std::size_t at = std::size_t(Board::own_record(1) - 1) * kUserRecord + kUserTimeToday;
        users.replace(at, 2, users_before[i].substr(at, 2));
        EXPECT_EQ(users, users_before[i]);
    }
}

// Kelsub killed at any moment of its access run (DOORS.TMP and USERS.DAT written) or its
// log-off run (the ledger written, the .who file deleted).
TEST(Faults, KelsubKilledAtAnyMomentLeavesTheBoardFilesAndTheLedgerWhole) {
    constexpr int kNodes = 4;
    constexpr int kUsed = 2; // minutes the caller uses between the two runs
    const int trials = long_form() ? 200 : 24;
    Board board(kNodes);
    ASSERT_TRUE(board.made());
    const std::string users_start = board.read("TRIBBS/MWORK/USERS.DAT");
    std::mutex m;
    std::vector<std::string> faults;
    int killed = 0, capped_before_kill = 0, deducted_before_kill = 0;
    std::vector<std::thread> threads;
    for (int k = 1; k <= kNodes; ++k) {
        threads.emplace_back([&, k] {
            std::mt19937 random(unsigned(k) * 104729u);
            const int rec = Board::own_record(k);
            const std::string who = "KELVANE/" + std::to_string(k) + ".who";
            long points = kStartPoints;
            // Each node's first trial runs whole, to learn how long each run takes; later
            // kills fall anywhere in that time.
            double access_time = 0, deduction_time = 0;
            auto fault = [&](int t, const std::string& what) {
                std::lock_guard<std::mutex> l(m);
                faults.push_back("node " + std::to_string(k) + " trial " + std::to_string(t) +
                                 ": " + what);
            };
            for (int t = k - 1; t < trials; t += kNodes) {
                board.caller_on_node(k, rec, Board::own_name(k), 30000);
                std::string u = board.user(rec);
                put16(u, kUserTimeToday, 30000);
                board.put_user(rec, u);
                const std::string doors_before =
                    board.read(Board::node_dir(k) + "/NWORK/DOORS.TMP");
                RunOptions o;
                if (t >= kNodes) o.kill_after_seconds = kill_time(t, access_time, random);
                DoorRun access =
                    board.run({program("kelsub"), cfg("SUB", k)}, {{kPressAnyKey, "\r"}}, o);
                // Today's time and the call's are each as before or capped at the points,
                // and nothing else in either record moved.
                std::string after = board.user(rec),
                            doors = board.read(Board::node_dir(k) + "/NWORK/DOORS.TMP");
                const int today = get16(after, kUserTimeToday),
                          call = doors.size() == kDoorsRecord ? get16(doors, kDoorsTimeLeft) : -1;
                if ((today != 30000 && today != points) || (call != 30000 && call != points))
                    fault(t, "times " + std::to_string(today) + " and " + std::to_string(call));
                put16(after, kUserTimeToday, 30000);
                put16(doors, kDoorsTimeLeft, 30000);
                if (after != u) fault(t, "USERS.DAT record changed beyond today's time");
                if (doors != doors_before) fault(t, "DOORS.TMP changed beyond the call's time");
                if (access.stuck) fault(t, "access run stuck");
                if (t < kNodes) access_time = access.seconds;
                {
                    std::lock_guard<std::mutex> l(m);
                    killed += access.signal == SIGKILL;
                    capped_before_kill += access.signal == SIGKILL && today == points;
                }
                if (!std::filesystem::exists(board.host(who))) continue;
                // The caller used two minutes; the log-off run, killed at any moment.
                u = board.user(rec);
                put16(u, kUserTimeToday, get16(u, kUserTimeToday) - kUsed);
                board.put_user(rec, u);
                o = RunOptions();
                o.kill_after_seconds = kill_time(t, deduction_time, random);
                DoorRun deduction =
                    board.run({program("kelsub"), cfg("DED", k), std::to_string(k)}, {}, o);
                if (t < kNodes) deduction_time = deduction.seconds;
                std::string file = board.read("KELVANE/callers.pts");
                file.erase(file.size() / 70 * 70);
                std::map<std::string, LedgerLine> lines;
                std::string why;
                if (!parse_ledger(file, lines, why)) {
                    fault(t, why);
                    continue;
                }
                long now = lines[Board::own_name(k)].points;
                if (now != points && now != points - kUsed)
                    fault(t, "points " + std::to_string(now));
                {
                    std::lock_guard<std::mutex> l(m);
                    deducted_before_kill += deduction.signal == SIGKILL && now == points - kUsed;
                }
                // A .who file left behind is the board's to run again at the next log-off:
                // that run takes the minutes exactly once in all.
                if (std::filesystem::exists(board.host(who))) {
                    DoorRun again =
                        board.run({program("kelsub"), cfg("DED", k), std::to_string(k)}, {});
                    lines.clear();
                    if (!parse_ledger(board.read("KELVANE/callers.pts"), lines, why)) {
                        fault(t, why);
                        continue;
                    }
                    now = lines[Board::own_name(k)].points;
                    if (again.exit_code != 30 || std::filesystem::exists(board.host(who)))
                        fault(t, "the log-off run after a stopped one exits " +
                                     std::to_string(again.exit_code) + again.console);
                }
                if (now != points - kUsed)
                    fault(t, "points " + std::to_string(now) + " after the log-off, not " +
                                 std::to_string(points - kUsed));
                points = now;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
    whole_ledger(board);
    EXPECT_EQ(board.read("TRIBBS/MWORK/USERS.DAT").size(), users_start.size());
    EXPECT_GT(killed, 0);
    figure("faults: Kelsub killed at random moments",
           std::to_string(trials) + " access runs, " + std::to_string(killed) + " killed (" +
               std::to_string(capped_before_kill) + " after the cap), " +
               std::to_string(deducted_before_kill) + " log-off runs killed after deducting, " +
               std::to_string(faults.size()) + " torn or lost");
}

// ---- a disk that refuses a write -----------------------------------------------------------

void expect_refused_and_unchanged(const Board& board, const DoorRun& r, const std::string& before,
                                  const char* message) {
    EXPECT_FALSE(r.stuck);
    EXPECT_EQ(r.exit_code, 99) << r.console;
    EXPECT_NE(r.caller.find(message), std::string::npos) << r.caller;
    EXPECT_NE(r.caller.find(kNotCharged), std::string::npos);
    EXPECT_EQ(board.read("KELVANE/callers.pts"), before);
}

// The ledger with node 1's caller's line moved to the end, and where that line begins.
long caller_line_last(Board& board) {
    std::string ledger = board.read("KELVANE/callers.pts");
    std::size_t at = ledger.find(Board::own_name(1));
    std::string own = ledger.substr(at, 70);
    ledger.erase(at, 70);
    ledger += own;
    board.write("KELVANE/callers.pts", ledger);
    return long(ledger.size()) - 70;
}

struct SizeLimit {
    const char* what;
    bool new_caller;
    long limit;          // RLIMIT_FSIZE from the ledger's end (-1000000: 0 bytes)
    const char* refusal; // what the caller is told, or null when the door is paid for
};

// A file size limit past the ledger's end, inside the caller's line (the last one) or at 0:
// a new line is added whole or not at all, a payment lands whole or the line stays as it was,
// and the caller is told which.
TEST(Faults, AFileSizeLimitRefusesTheWriteAndTheLedgerStaysAsItWas) {
    constexpr long kZero = -1000000;
    Board board(1);
    ASSERT_TRUE(board.made());
    caller_line_last(board);
    for (const SizeLimit& c : {
             SizeLimit{"a new caller's line half past the limit", true, 35,
                       "A new line could not be added to the points ledger."},
             SizeLimit{"a new caller's line, no byte allowed", true, kZero,
                       "A new line could not be added to the points ledger."},
             SizeLimit{"a known caller's payment, no byte allowed", false, kZero,
                       "Your points could not be written to the points ledger."},
             SizeLimit{"a known caller's payment, the limit in the points", false, -20,
                       "Your points could not be written to the points ledger."},
             SizeLimit{"a known caller's payment, the limit before the line end", false, -1,
                       nullptr},
         }) {
        SCOPED_TRACE(c.what);
        board.caller_on_node(1, Board::own_record(1),
                             c.new_caller ? "Fresh Caller" : Board::own_name(1), 600);
        const std::string before = board.read("KELVANE/callers.pts");
        RunOptions o;
        o.file_size_limit = c.limit == kZero ? 0 : long(before.size()) + c.limit;
        DoorRun r = board.run(kelvane_run(1, kPrice), {{kOffer, "\r"}}, o);
        if (c.refusal) {
            expect_refused_and_unchanged(board, r, before, c.refusal);
            continue;
        }
        // The numbers fit short of the line end: the payment is made, and said so.
        EXPECT_EQ(r.exit_code, 0) << r.console;
        EXPECT_EQ(r.caller.find(kNotCharged), std::string::npos) << r.caller;
        std::map<std::string, LedgerLine> lines = whole_ledger(board);
        EXPECT_EQ(lines[Board::own_name(1)].points, kStartPoints - kPrice);
        EXPECT_EQ(board.read("KELVANE/callers.pts").size(), before.size());
    }
}

// Kelsub's access run under a limit inside the caller's line: the settled line is written
// whole or not at all, so an award made since the last run is never lost, only put off.
TEST(Faults, AFileSizeLimitInsideTheCallersLineNeverLosesKelsubsAward) {
    Board board(1);
    ASSERT_TRUE(board.made());
    caller_line_last(board);
    const std::string before = board.read("KELVANE/callers.pts");
    const LedgerLine was = whole_ledger(board)[Board::own_name(1)];
    std::string u = board.user(Board::own_record(1));
    put32(u, kUserMessages, was.posts + 5); // five messages since: 10 points at 2 each
    board.put_user(Board::own_record(1), u);
    const std::string users = board.read("TRIBBS/MWORK/USERS.DAT");
    for (long short_by : {20L, 69L}) {
        SCOPED_TRACE("limit at the ledger's length - " + std::to_string(short_by));
        RunOptions o;
        o.file_size_limit = long(before.size()) - short_by;
        DoorRun r = board.run({program("kelsub"), cfg("SUB", 1)}, {{kPressAnyKey, "\r"}}, o);
        EXPECT_FALSE(r.stuck);
        EXPECT_EQ(r.exit_code, 1) << r.console;
        EXPECT_NE(r.caller.find("Your points could not be written to the points ledger."),
                  std::string::npos)
            << r.caller;
        EXPECT_EQ(board.read("KELVANE/callers.pts"), before);
        EXPECT_EQ(board.read("TRIBBS/MWORK/USERS.DAT"), users);
        EXPECT_FALSE(std::filesystem::exists(board.host("KELVANE/1.who")));
    }
    DoorRun r = board.run({program("kelsub"), cfg("SUB", 1)}, {{kPressAnyKey, "\r"}});
    EXPECT_EQ(r.exit_code, 1) << r.console;
    const LedgerLine now = whole_ledger(board)[Board::own_name(1)];
    EXPECT_EQ(now.posts, was.posts + 5);
    EXPECT_EQ(now.points, was.points + 10);
}

// A tmpfs of its own, full to the last page, while it lives; mounting needs the right to.
class FullFileSystem {
  public:
    FullFileSystem() {
        char tmpl[] = "/tmp/kelfull.XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=24m") == 0;
    }
    ~FullFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& dir() const { return dir_; }
    // Fills what is left; true when a write then fails for want of room.
    bool fill() const {
        int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0) return false;
        std::string page(4096, 'x');
        int err = 0;
        for (;;) {
            if (::write(fd, page.data(), page.size()) <= 0) {
                err = errno;
                break;
            }
        }
        for (;;) // the last bytes of a page
            if (::write(fd, "x", 1) <= 0) break;
        ::close(fd);
        return err == ENOSPC;
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

// Without the right to mount, a user may still have user and mount namespaces of its own, in
// which it is root and may mount a tmpfs that it and its children alone see.
bool enter_own_namespaces() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    spill("/proc/self/setgroups", "deny");
    spill("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    spill("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

constexpr int kCannotMount = 77;

void full_file_system_scenario() {
    FullFileSystem disk;
    if (!disk.mounted()) ::_exit(kCannotMount);
    Board board(1, disk.dir());
    ASSERT_TRUE(board.made());
    // The ledger ends at a page boundary (2048 lines of 70 bytes are 35 pages), so the next
    // line needs a page the full disk does not have.
    std::string ledger = board.read("KELVANE/callers.pts");
    for (int i = 0; ledger.size() < 2048 * 70; ++i)
        ledger += ledger_line("Filler Caller " + std::to_string(i), 1, 1, 1, 1);
    board.write("KELVANE/callers.pts", ledger);
    board.caller_on_node(1, Board::own_record(1), "Fresh Caller", 600);
    ASSERT_TRUE(disk.fill());
    DoorRun r = board.run(kelvane_run(1, kPrice), {{kOffer, "\r"}});
    expect_refused_and_unchanged(board, r, ledger,
                                 "A new line could not be added to the points ledger.");
    // A known caller's payment rewrites in place and needs no room.
    board.caller_on_node(1, Board::own_record(1), Board::own_name(1), 600);
    r = board.run(kelvane_run(1, kPrice), {{kOffer, "\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    std::map<std::string, LedgerLine> lines;
    std::string why;
    ASSERT_TRUE(parse_ledger(board.read("KELVANE/callers.pts"), lines, why)) << why;
    EXPECT_EQ(lines[Board::own_name(1)].points, kStartPoints - kPrice);
    // Kelsub's access run settles the line in place too, but its .who file needs room: the
    // caller is told, and the log-off run then has nothing to deduct.
    r = board.run({program("kelsub"), cfg("SUB", 1)}, {{kPressAnyKey, "\r"}});
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_NE(r.caller.find("The record of this call, 1.who, could not be written; please tell "
                            "the sysop."),
              std::string::npos)
        << r.caller;
    EXPECT_FALSE(std::filesystem::exists(board.host("KELVANE/1.who")));
    lines.clear();
    ASSERT_TRUE(parse_ledger(board.read("KELVANE/callers.pts"), lines, why)) << why;
    EXPECT_EQ(lines[Board::own_name(1)].points, kStartPoints - kPrice);
}

// The scenario runs in a child, which mounts the small file system as the test may, or else
// in namespaces of its own; its failures are the test's.
TEST(Faults, AFullFileSystemRefusesTheNewLineAndTheLedgerStaysAsItWas) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (bool own = false;; own = true) {
            if (FullFileSystem().mounted()) break;
            if (own || !enter_own_namespaces()) ::_exit(kCannotMount);
        }
        full_file_system_scenario();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount)
        GTEST_SKIP() << "no small file system can be mounted here, not even in a user namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its child (above)";
}

// ---- a lock held past the retry budget, on the fake clock ----------------------------------

// Kelvane for node 1's caller in a child on the fake clock, the caller's Enter waiting on the
// line; `before_run` sets up the fault in the child. The child reports the fake seconds the
// run took and what the caller received.
struct ClockedRun {
    int exit_code = -1;
    double seconds = 0;
    std::string caller;
};

// A door's main on drive C: of the board, in a child on the fake clock with node 1's caller
// on a fake line that `caller` primes (through the FOSSIL, or else at the UART); the child reports
// the fake seconds the run took and what the caller received.
ClockedRun
door_on_the_fake_clock(const Board& board, int (*door_main)(int, char**),
                       std::vector<std::string> args, bool fossil,
                       const std::function<void(kel::test::FakeLine&, pc::FakeTime&)>& caller,
                       const std::function<void()>& before_run) {
    std::filesystem::path report = board.host("report");
    kel::test::ChildResult child = kel::test::run_with_input("", [&]() -> int {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.root().string();
        w.fossil = fossil;
        pc::FakeTime& clock =
            kel::test::boot_test_machine(w, kel::test::DoorRigOptions::at(21, 30, 0));
        kel::test::FakeLine& line = kel::test::attach_fake_line(1);
        caller(line, clock);
        pc::setdisk(2);
        pc::chdir("\\KELVANE");
        before_run();
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The kit may end the process itself (carrier lost, inactivity): the report is
        // written on the way out either way.
        static std::function<void()> report_run;
        report_run = [&] {
            spill(report, std::to_string(clock.monotonic_us()) + "\n" +
                              std::string(line.sent.begin(), line.sent.end()));
        };
        std::atexit([] { report_run(); });
        int code = door_main(int(args.size()), argv.data());
        report_run();
        return code;
    });
    ClockedRun r;
    r.exit_code = child.exit_code;
    std::string rep = slurp(report);
    std::size_t nl = rep.find('\n');
    if (nl != std::string::npos) {
        r.seconds = std::stod(rep.substr(0, nl)) / 1e6;
        r.caller = rep.substr(nl + 1);
    }
    return r;
}

// Kelvane for node 1's caller, the caller's Enter waiting on the line; `before_run` sets up
// the fault in the child.
ClockedRun kelvane_on_the_fake_clock(const Board& board, const std::function<void()>& before_run) {
    return door_on_the_fake_clock(
        board, kelvane_main, {"KELVANE", cfg("NODE", 1), "4", std::to_string(kPrice)}, true,
        [](kel::test::FakeLine& line, pc::FakeTime&) { line.give({'\r'}); }, before_run);
}

// The caller holds output with XOFF at Kelsub's prompt and never sends XON; ten minutes on,
// the modem hangs up. Through the FOSSIL the line itself holds the output; at the UART the
// kit sees the XOFF and pauses its own sending. Either way the key wait goes on past the
// kit's three idle minutes, the run ends no later than the hang-up allows, and the cap, the
// .who file and the ledger are those the run wrote before its prompt.
TEST(Faults, XoffNeverFollowedByXonAtKelsubsPromptEndsWithinTheKitsBounds) {
    constexpr double kHangUpAt = 600;
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "through the FOSSIL" : "at the UART");
        Board board(1);
        ASSERT_TRUE(board.made());
        board.caller_on_node(1, Board::own_record(1), Board::own_name(1), 30000);
        std::string u = board.user(Board::own_record(1));
        put16(u, kUserTimeToday, 30000);
        board.put_user(Board::own_record(1), u);
        ClockedRun r = door_on_the_fake_clock(
            board, kelsub_main, {"KELSUB", cfg("SUB", 1)}, fossil,
            [fossil](kel::test::FakeLine& line, pc::FakeTime& clock) {
                line.on_look = [&clock, fossil, xoff_sent = false](kel::test::FakeLine& l) mutable {
                    if (!xoff_sent &&
                        std::search(l.sent.begin(), l.sent.end(), kPressAnyKey,
                                    kPressAnyKey + std::strlen(kPressAnyKey)) != l.sent.end()) {
                        if (fossil)
                            l.room = false; // the line obeys the XOFF: nothing more goes out
                        else
                            l.give({0x13});
                        xoff_sent = true;
                    }
                    // A fake line's wait for room returns at once: each look while the output
                    // is held stands for a millisecond of the wait.
                    if (!l.room) clock.advance_us(1000);
                    if (clock.monotonic_us() >= std::int64_t(kHangUpAt * 1e6)) l.status.dcd = false;
                };
            },
            [] {});
        figure(std::string("faults: XOFF and never XON at Kelsub's prompt, ") +
                   (fossil ? "through the FOSSIL" : "at the UART"),
               "the run ended after " + std::to_string(int(r.seconds)) +
                   " fake seconds, the caller hanging up at " + std::to_string(int(kHangUpAt)));
        EXPECT_EQ(r.exit_code, 0) << r.caller;
        EXPECT_GE(r.seconds, 180.0);
        EXPECT_LE(r.seconds, kHangUpAt + 60);
        EXPECT_NE(r.caller.find(kPressAnyKey), std::string::npos) << r.caller;
        EXPECT_EQ(get16(board.user(Board::own_record(1)), kUserTimeToday), kStartPoints);
        EXPECT_EQ(board.read("KELVANE/1.who"),
                  std::to_string(Board::own_record(1)) + " " + std::to_string(kStartPoints));
        EXPECT_EQ(whole_ledger(board)[Board::own_name(1)].points, kStartPoints);
    }
}

// Another process holding the ledger: KELMOD's open in compatibility mode, as DOS would refuse
// every other open while it lasts.
pid_t hold_ledger_as_kelmod(const Board& board) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.root().string();
        kel::test::boot_test_machine(w);
        pc::FILE* f = pc::fopen("C:\\KELVANE\\callers.pts", "r+");
        char ok = f ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (ok == 'y') return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Another node takes a lock on the whole ledger, and keeps it, just before this process's
// second lock of it: the ledger's locks are whole-file locks from byte 0, and a search takes
// one for its whole scan, so the second is the write's.
void lock_the_ledger_at_its_second_lock(const std::string& path, long length) {
    static std::string ledger;
    static long ledger_length = 0, seen = 0;
    ledger = path;
    ledger_length = length;
    seen = 0;
    pc::machine().hook_interrupt(0x21, [](pc::REGS& regs, pc::SREGS&) {
        if (regs.h.ah != 0x5C || regs.h.al != 0 || regs.x.cx != 0 || regs.x.dx != 0 ||
            (long(regs.x.si) << 16 | regs.x.di) != ledger_length || ++seen != 2)
            return false;
        int held = ::open(ledger.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1 << 30;
        if (::fcntl(held, F_OFD_SETLK, &lock) != 0) ::_exit(120);
        return false;
    });
}

// Kelsub's log-off run for node 1 in a child on the fake clock.
kel::test::ChildResult log_off_on_the_fake_clock(const Board& board,
                                                 const std::function<void()>& before_run) {
    return kel::test::run_with_input("", [&]() -> int {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.root().string();
        kel::test::boot_test_machine(w);
        pc::setdisk(2);
        pc::chdir("\\KELVANE");
        before_run();
        std::string args[] = {"KELSUB", cfg("DED", 1), "1"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
        return kelsub_main(3, argv);
    });
}

TEST(Faults, ALockHeldPastTheRetryBudgetEndsTheRunWithAMessageAndNothingWritten) {
    Board board(1);
    ASSERT_TRUE(board.made());
    const std::string before = board.read("KELVANE/callers.pts");
    const std::string ledger_host = board.host("KELVANE/callers.pts").string();

    {
        SCOPED_TRACE("KELMOD holds the ledger open through the whole budget");
        pid_t kelmod = hold_ledger_as_kelmod(board);
        ASSERT_GT(kelmod, 0);
        ClockedRun r = kelvane_on_the_fake_clock(board, [] {});
        ::kill(kelmod, SIGKILL);
        ::waitpid(kelmod, nullptr, 0);
        EXPECT_EQ(r.exit_code, 99);
        EXPECT_GE(r.seconds, 59.0);
        EXPECT_NE(r.caller.find("The points ledger callers.pts cannot be opened just now."),
                  std::string::npos)
            << r.caller;
        EXPECT_NE(r.caller.find(kNotCharged), std::string::npos);
        EXPECT_EQ(board.read("KELVANE/callers.pts"), before);
    }
    {
        SCOPED_TRACE("another node locks the ledger as the caller pays");
        ClockedRun r = kelvane_on_the_fake_clock(
            board, [&] { lock_the_ledger_at_its_second_lock(ledger_host, long(before.size())); });
        EXPECT_EQ(r.exit_code, 99);
        EXPECT_GE(r.seconds, 59.0);
        EXPECT_NE(r.caller.find("Your points could not be written to the points ledger."),
                  std::string::npos)
            << r.caller;
        EXPECT_NE(r.caller.find(kNotCharged), std::string::npos);
        EXPECT_EQ(board.read("KELVANE/callers.pts"), before);
    }
    {
        SCOPED_TRACE("another node locks the ledger as Kelsub's log-off run deducts");
        board.write("KELVANE/1.who", std::to_string(Board::own_record(1)) + " 600");
        std::string u = board.user(Board::own_record(1));
        put16(u, kUserTimeToday, 590); // ten minutes used
        board.put_user(Board::own_record(1), u);
        kel::test::ChildResult r = log_off_on_the_fake_clock(
            board, [&] { lock_the_ledger_at_its_second_lock(ledger_host, long(before.size())); });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("The points could not be written to callers.pts; no minutes were "
                             "deducted."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(board.read("KELVANE/callers.pts"), before);
        // The .who file is kept with the step it was about to take, which the next log-off run
        // takes, once.
        kel::test::ChildResult again = log_off_on_the_fake_clock(board, [] {});
        EXPECT_EQ(again.exit_code, 30) << again.out;
        std::map<std::string, LedgerLine> lines;
        std::string why;
        ASSERT_TRUE(parse_ledger(board.read("KELVANE/callers.pts"), lines, why)) << why;
        EXPECT_EQ(lines[Board::own_name(1)].points, kStartPoints - 10);
        EXPECT_FALSE(std::filesystem::exists(board.host("KELVANE/1.who")));
    }
}

} // namespace
