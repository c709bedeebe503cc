// Sixteen nodes of one board serving callers at once, each node running the real Kelvane and
// Kelsub over and over against the one ledger and the one USERS.DAT: every node its own
// caller, who pays for a door and has the call's minutes taken off by Kelsub, and two callers
// who come on several nodes and pay for doors. In the middle the sysop runs KELMOD, which holds the
// ledger for a while, and all along the installer's menu rewrite replaces one node's door
// menu while the board keeps reading it. Afterwards every caller's points must be what the
// same runs one after another give, and no run may have waited past the retry budget.
#include "installer/door_menu.h"
#include "platform/files.h"
#include "tests/stress/stress_rig.h"
#include "tests/support/scripted_pty.h"
#include "tests/support/test_machine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace kel::stress;

constexpr int kNodes = 16;
constexpr int kPrice = 3;
constexpr int kMessageFactor = 2; // the sample settings line: 50 2 3 1 100 y
constexpr double kRetryBudget = 60;
const char* const kOffer = "Do you wish to continue (Y/n)?";
const char* const kPressAnyKey = "Press any key to continue...";

// Node k's part: what it did, for the sequential model.
struct NodeLog {
    int runs = 0;
    int paid[2] = {0, 0};       // runs paid by each shared caller on this node
    long posted = 0;            // messages its own caller posted between runs
    long points = kStartPoints; // its own caller's points as the same runs in sequence give
    int kelsub_runs = 0;
    std::vector<std::string> faults;
    double longest = 0;
};

// Holds every node at the middle of its runs until the sysop's KELMOD has the ledger.
class Middle {
  public:
    explicit Middle(int nodes) : waiting_(nodes) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> l(m_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
    }
    bool all_arrived(int seconds) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return waiting_ == 0; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_;
    bool released_ = false;
};

void serve_node(const Board& board, int k, int runs, Middle& middle, NodeLog& log) {
    const std::string kelvane = program("kelvane"), kelsub = program("kelsub");
    for (int i = 0; i < runs; ++i) {
        if (i == runs / 2) middle.arrive_and_wait();
        // Every fourth run one of the shared callers is on this node instead.
        int shared = (i % 4 == 3) ? (k + i) % 2 : -1;
        if (shared >= 0) {
            board.caller_on_node(k, board.shared_record(shared), Board::shared_name(shared), 600);
        } else {
            board.caller_on_node(k, Board::own_record(k), Board::own_name(k), 600);
            if (i % 3 == 0) { // the caller posted a message on the board since
                std::string u = board.user(Board::own_record(k));
                put32(u, kUserMessages, get32(u, kUserMessages) + 1);
                if (!board.put_user(Board::own_record(k), u)) log.faults.push_back("USERS.DAT");
                ++log.posted;
            }
        }
        DoorRun r =
            board.run({kelvane, cfg("NODE", k), "4", std::to_string(kPrice)}, {{kOffer, "\r"}});
        ++log.runs;
        log.longest = std::max(log.longest, r.seconds);
        if (r.exit_code != 0 || r.stuck) {
            log.faults.push_back("node " + std::to_string(k) + " run " + std::to_string(i) +
                                 ": exit " + std::to_string(r.exit_code) +
                                 (r.stuck ? " (stuck)" : "") + " " + r.console);
            continue;
        }
        if (shared >= 0) {
            ++log.paid[shared];
            continue;
        }
        log.points += kMessageFactor * (i % 3 == 0) - kPrice;
        // Kelsub on the same call: the access run caps today's time at the points, the board
        // counts the minutes the caller then uses, and the log-off run takes them off.
        std::string u = board.user(Board::own_record(k));
        put16(u, kUserTimeToday, 30000);
        board.put_user(Board::own_record(k), u);
        DoorRun access = board.run({kelsub, cfg("SUB", k)}, {{kPressAnyKey, "\r"}});
        u = board.user(Board::own_record(k));
        const int capped = get16(u, kUserTimeToday);
        const int used = 1 + i % 5;
        put16(u, kUserTimeToday, capped - used);
        board.put_user(Board::own_record(k), u);
        DoorRun deduction = board.run({kelsub, cfg("DED", k), std::to_string(k)}, {});
        log.kelsub_runs += 2;
        log.longest = std::max({log.longest, access.seconds, deduction.seconds});
        if (access.exit_code != 1 || deduction.exit_code != 30 || capped != log.points) {
            log.faults.push_back("node " + std::to_string(k) + " run " + std::to_string(i) +
                                 ": Kelsub exits " + std::to_string(access.exit_code) + " and " +
                                 std::to_string(deduction.exit_code) + ", today's time capped at " +
                                 std::to_string(capped) + " for " + std::to_string(log.points) +
                                 " points " + access.console + deduction.console);
            continue;
        }
        log.points -= used;
    }
    board.caller_on_node(k, Board::own_record(k), Board::own_name(k), 600);
}

// The installer's menu rewrite, over and over, in a child of its own on drive C:.
pid_t rewrite_menu_in_child(const Board& board, const std::string& a, const std::string& b) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = board.root().string();
    kel::test::boot_test_machine(w);
    pc::setdisk(2);
    pc::chdir("\\TRIBBS\\NODE2");
    for (int i = 0; i < 100000; ++i) {
        spill(board.host("TRIBBS/NODE2/NWORK/TEMP.MNU"), i % 2 ? a : b);
        kelinst::put_menu_in_place(kelinst::kWorkMenu);
        if (::getppid() == 1) break;
    }
    ::_exit(0);
}

// The real installer at the sysop's console on a pseudo-terminal, the keys typed once its
// main menu shows: Add New Door on node 3, whose menu gains the line `kAddedDoor`.
const char* const kAddedDoor = "D,Tetris,PTS_TET.BAT,10\r\n";

struct InstallerRun {
    int exit_code = -1;
    bool typed = false; // the keys went in
    bool stuck = false;
    std::string screen;
};

InstallerRun add_door_with_kelinst(const Board& board, double bound_seconds) {
    // Kelinst takes a door only for a node that New Installation set up.
    board.write("KELVANE/doorsys3.cfg", "GAP\r\nc:\\tribbs\\node3\\\r\nBBS\r\nSysop\r\n0\r\n"
                                        "50 2 3 1 100\r\n");
    // Down and Enter: Add New Door. The node's directory, its IRQ, the drop file type, the
    // door's name, batch file and security level, the new batch file, the price, the node
    // number; no other door; End and Enter: Exit.
    kel::test::ScriptedPty console(std::vector<kel::test::ScriptStep>{
        {"Add New Door", "\x1b[B\r"
                         "c:\\tribbs\\node3\r4\rdTetris\rTETRIS.BAT\r10\r"
                         "PTS_TET.BAT\r15\r3\rn"
                         "\x1b[F\r"}});
    InstallerRun r;
    std::vector<std::string> env_text = {"PC_DRIVE_C=" + board.root().string(),
                                         std::string("PC_CONSOLE=") + console.path,
                                         "PC_COM1=",
                                         "PC_COM2=",
                                         "PC_COM3=",
                                         "PC_COM4=",
                                         "TERM=xterm",
                                         "PATH=/usr/bin:/bin",
                                         "LANG=C"};
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program("kelinst"), cwd = board.host("KELVANE").string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) return r;
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pollfd p = {console.master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = ::read(console.master, buf, sizeof buf);
            if (n > 0) console.take(buf, std::size_t(n));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            bound_seconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.stuck = true;
            break;
        }
    }
    r.typed = console.next == console.steps.size();
    r.screen = console.seen;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

TEST(NodesAtOnce, SixteenNodesLoseNoPointsAndNoLine) {
    Board board(kNodes);
    ASSERT_TRUE(board.made());
    const int runs = long_form() ? 200 : 6;
    const std::string ledger_before = board.read("KELVANE/callers.pts");

    // The menu as the installer would write it, in two versions the rewrite alternates.
    const std::string menu_a = board.read("TRIBBS/NODE2/NWORK/DOORS.MNU");
    std::string menu_b = menu_a;
    menu_b.replace(menu_b.find("DOOR1.BAT"), 9, "KEL1.BAT ");
    std::atomic<bool> done{false};
    pid_t rewriter = rewrite_menu_in_child(board, menu_a, menu_b);
    ASSERT_GT(rewriter, 0);
    // Node 3's menu, which the real installer gains a door on in the middle of the run.
    const std::string menu_c = board.read("TRIBBS/NODE3/NWORK/DOORS.MNU");
    const std::string menu_c_added = menu_c + kAddedDoor;
    long menu_reads = 0, menu_faults = 0, installer_menu_reads = 0, installer_menu_faults = 0;
    std::string menu_fault, installer_menu_fault;
    // The board reads a menu as DOS would, its name matched without regard to case: "" when
    // it is whole, else what was wrong.
    auto read_menu = [&](const char* node, const std::string& one, const std::string& other) {
        int found = 0;
        std::string got;
        for (const auto& e : std::filesystem::directory_iterator(board.host(node))) {
            std::string n = e.path().filename().string();
            std::transform(n.begin(), n.end(), n.begin(), ::toupper);
            if (n != "DOORS.MNU") continue;
            ++found;
            got = slurp(e.path());
        }
        if (found == 1 && (got == one || got == other)) return std::string();
        return found == 0  ? std::string("no door menu at all")
               : found > 1 ? std::string("two door menus")
                           : "a torn menu: " + got;
    };
    std::atomic<bool> installer_running{false};
    std::thread menu_reader([&] {
        while (!done) {
            const bool during = installer_running;
            ++menu_reads;
            std::string why = read_menu("TRIBBS/NODE2/NWORK", menu_a, menu_b);
            if (!why.empty()) {
                ++menu_faults;
                menu_fault = why;
            }
            installer_menu_reads += during;
            why = read_menu("TRIBBS/NODE3/NWORK", menu_c, menu_c_added);
            if (!why.empty()) {
                ++installer_menu_faults;
                installer_menu_fault = why;
            }
        }
    });

    Middle middle(kNodes);
    std::vector<NodeLog> logs(kNodes + 1);
    std::vector<std::thread> nodes;
    auto started = std::chrono::steady_clock::now();
    for (int k = 1; k <= kNodes; ++k)
        nodes.emplace_back(serve_node, std::cref(board), k, runs, std::ref(middle),
                           std::ref(logs[std::size_t(k)]));

    // The sysop's KELMOD takes the ledger while the nodes stand still, then holds it while
    // they start their next runs, and adds 25 points to a caller of its own.
    ASSERT_TRUE(middle.all_arrived(600));
    DoorRun kelmod;
    std::atomic<bool> kelmod_has_ledger{false};
    std::thread sysop_thread([&] {
        RunOptions o;
        o.steps_on_console = true;
        o.after_step = [&](std::size_t step) {
            if (step == 0) kelmod_has_ledger = true;
        };
        o.pause_after_first_step = 3.0; // the sysop thinks; the nodes' opens wait
        kelmod = board.run({program("kelmod")},
                           {{"Modify which caller?: ", ""},
                            {"", "Sysop Helper\n"},
                            {"<A>dd or <S>ubtract points?: ", "A"},
                            {"how many points?: ", "25\n"},
                            {"Continue? <Y>es/<N>o/<R>edo: ", "Y"},
                            {"Modify another caller's points? ", "n"}},
                           o);
    });
    for (int i = 0; i < 600 && !kelmod_has_ledger; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    middle.release();
    // While the nodes run their second half, the sysop adds a door to node 3 with the real
    // installer.
    InstallerRun installer;
    double installer_seconds = 0;
    std::thread installer_thread([&] {
        installer_running = true;
        auto t0 = std::chrono::steady_clock::now();
        installer = add_door_with_kelinst(board, 120);
        installer_running = false;
        installer_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    sysop_thread.join();
    installer_thread.join();
    for (std::thread& t : nodes)
        t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    done = true;
    menu_reader.join();
    ::kill(rewriter, SIGTERM);
    int status = 0;
    ::waitpid(rewriter, &status, 0);

    EXPECT_EQ(kelmod.exit_code, 0) << kelmod.console;
    EXPECT_NE(kelmod.console.find("SYSOP HELPER currently has 500 points available"),
              std::string::npos)
        << kelmod.console;

    // Every run served, none past the retry budget.
    double longest = 0;
    int total = 0, kelsub_total = 0;
    for (int k = 1; k <= kNodes; ++k) {
        const NodeLog& log = logs[std::size_t(k)];
        total += log.runs;
        kelsub_total += log.kelsub_runs;
        longest = std::max(longest, log.longest);
        for (const std::string& f : log.faults)
            ADD_FAILURE() << f;
    }
    EXPECT_LT(longest, kRetryBudget + 30);
    EXPECT_EQ(menu_faults, 0) << menu_fault;
    EXPECT_GT(menu_reads, 0);
    EXPECT_FALSE(installer.stuck);
    EXPECT_TRUE(installer.typed) << installer.screen;
    EXPECT_EQ(installer.exit_code, 0) << installer.screen;
    EXPECT_EQ(installer_menu_faults, 0) << installer_menu_fault;
    EXPECT_GT(installer_menu_reads, 0);
    EXPECT_EQ(board.read("TRIBBS/NODE3/NWORK/DOORS.MNU"), menu_c_added);
    EXPECT_TRUE(std::filesystem::exists(board.host("TRIBBS/NODE3/PTS_TET.BAT")));

    // The ledger: whole lines, one per caller, each the same as the runs one after another.
    std::map<std::string, LedgerLine> before, after;
    std::string why;
    ASSERT_TRUE(parse_ledger(ledger_before, before, why)) << why;
    ASSERT_TRUE(parse_ledger(board.read("KELVANE/callers.pts"), after, why)) << why;
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after["Sysop Helper"].points, before["Sysop Helper"].points + 25);
    int shared_paid[2] = {0, 0};
    for (int k = 1; k <= kNodes; ++k) {
        const NodeLog& log = logs[std::size_t(k)];
        shared_paid[0] += log.paid[0];
        shared_paid[1] += log.paid[1];
        const LedgerLine& was = before[Board::own_name(k)];
        const LedgerLine& now = after[Board::own_name(k)];
        EXPECT_EQ(now.points, log.points) << Board::own_name(k);
        EXPECT_EQ(now.posts, was.posts + log.posted) << Board::own_name(k);
        std::string u = board.user(Board::own_record(k));
        EXPECT_EQ(get32(u, kUserMessages), was.posts + log.posted) << Board::own_name(k);
    }
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(after[Board::shared_name(s)].points,
                  before[Board::shared_name(s)].points - kPrice * shared_paid[s])
            << Board::shared_name(s);

    figure("nodes at once: runs", std::to_string(total) + " Kelvane and " +
                                      std::to_string(kelsub_total) + " Kelsub runs on " +
                                      std::to_string(kNodes) + " nodes in " +
                                      std::to_string(int(seconds)) + " s");
    figure("nodes at once: longest run", std::to_string(longest) + " s");
    figure("nodes at once: door menu", std::to_string(menu_reads - menu_faults) +
                                           " reads whole of " + std::to_string(menu_reads) +
                                           " while it was rewritten");
    figure("nodes at once: door menu during the installer's Add New Door",
           std::to_string(installer_menu_reads - installer_menu_faults) + " reads whole of " +
               std::to_string(installer_menu_reads) + " in " +
               std::to_string(int(installer_seconds)) + " s");
}

// Another program reads the ledger under a lock of the whole file (length 0: to any offset)
// just as the caller says yes at the offer, and holds it for a while; the caller hangs up
// meanwhile. Kelvane stops waiting when the caller goes, before the lock does, and charges
// nothing for a caller who left.
TEST(NodesAtOnce, ACallerWhoHangsUpWhileTheLedgerIsHeldIsNotCharged) {
    Board board(1);
    ASSERT_TRUE(board.made());
    const std::string before = board.read("KELVANE/callers.pts");
    const std::string ledger = board.host("KELVANE/callers.pts").string();
    constexpr double kHoldSeconds = 8;
    int fd = ::open(ledger.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto taken = std::chrono::steady_clock::now();
    RunOptions o;
    o.after_step = [&](std::size_t step) {
        if (step != 0) return;
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) != 0) ADD_FAILURE() << "the ledger was not locked";
        taken = std::chrono::steady_clock::now();
    };
    o.kill_after_seconds = 60 + kHoldSeconds;
    std::thread letting_go([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(kHoldSeconds));
        ::close(fd);
    });
    DoorRun r =
        board.run({program("kelvane"), cfg("NODE", 1), "4", std::to_string(kPrice)},
                  {{kOffer, ""}, {"", "\r"}, {"Calculating new point totals", "", true}}, o);
    double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
    letting_go.join();
    EXPECT_FALSE(r.stuck);
    EXPECT_NE(r.signal, SIGKILL) << "still waiting long after the caller hung up";
    EXPECT_LT(ended, kHoldSeconds) << "the wait outlasted the caller";
    EXPECT_EQ(board.read("KELVANE/callers.pts"), before) << "a caller who left was charged";
}

// Sixteen nodes paying at once, round after round, with every caller's line at the end of a
// large ledger (the long form: 100,000 lines): no run refused or past the budget, no line lost,
// torn or moved, each node's caller charged once per run, every other line as it was.
TEST(NodesAtOnce, SixteenNodesOnALargeLedgerLoseNothing) {
    const long lines = long_form() ? 100000 : 10000;
    const int rounds = long_form() ? 3 : 1;
    Board board(kNodes, "/tmp", lines);
    ASSERT_TRUE(board.made());
    const std::string before = board.read("KELVANE/callers.pts");
    ASSERT_EQ(before.size(), std::size_t(lines) * 70);
    const std::string kelvane = program("kelvane");
    std::vector<std::vector<std::string>> faults(kNodes + 1);
    double longest = 0;
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> seconds(kNodes + 1);
        std::vector<std::thread> nodes;
        for (int k = 1; k <= kNodes; ++k)
            nodes.emplace_back([&, k] {
                DoorRun r = board.run({kelvane, cfg("NODE", k), "4", std::to_string(kPrice)},
                                      {{kOffer, "\r"}});
                seconds[std::size_t(k)] = r.seconds;
                if (r.exit_code != 0 || r.stuck ||
                    r.caller.find("Returning to") != std::string::npos)
                    faults[std::size_t(k)].push_back("round " + std::to_string(round) + ": exit " +
                                                     std::to_string(r.exit_code) +
                                                     (r.stuck ? " (stuck) " : " ") + r.console);
            });
        for (std::thread& t : nodes)
            t.join();
        longest = std::max(longest, *std::max_element(seconds.begin(), seconds.end()));
    }
    double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& node : faults)
        for (const std::string& f : node)
            ADD_FAILURE() << f;
    EXPECT_LT(longest, kRetryBudget);

    const std::string after = board.read("KELVANE/callers.pts");
    std::map<std::string, LedgerLine> was, now;
    std::string why;
    ASSERT_TRUE(parse_ledger(before, was, why)) << why;
    ASSERT_TRUE(parse_ledger(after, now, why)) << why;
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (std::size_t at = 0; at < before.size(); at += 70)
        changed += before.compare(at, 70, after, at, 70) != 0;
    EXPECT_EQ(changed, kNodes) << "lines other than the nodes' callers' changed";
    for (int k = 1; k <= kNodes; ++k)
        EXPECT_EQ(now[Board::own_name(k)].points,
                  was[Board::own_name(k)].points - long(rounds) * kPrice)
            << Board::own_name(k);
    figure("nodes at once on a large ledger",
           std::to_string(rounds) + " rounds of " + std::to_string(kNodes) +
               " nodes paying at once on " + std::to_string(lines) + " lines in " +
               std::to_string(int(total)) + " s, longest run " + std::to_string(longest) +
               " s, no line lost");
}

} // namespace
