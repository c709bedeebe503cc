// Kelinst's operations on a board already under Kelvane, each run again and again with a fault:
// the file size limit at each write (with SIGXFSZ ignored, as every program does, and with its
// default, which ends the process at the write), a SIGKILL at a random moment, a node directory
// it may not write, and a umask of 077 over files of the board's group. After every run the
// door menu, the batch files, the configuration files and the bulletin must each be as before
// the operation or as after it, consistent with each other, with their modes kept. The figures
// are printed for the README.
#include "tests/support/kelinst_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using kel::test::ScratchDir;
using namespace kel::test::kelinst_rig;
namespace fs = std::filesystem;

constexpr gid_t kBoardGroup = 4242;
const char* const kStems[] = {"TRIBBS", "PCB", "doorsys", "SF", "RBBS", "WC", "WWIV"};

const std::string kHeader = "TriBBS door menu\r\n";
const std::string kOriginal =
    kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\nD,Legend,LORD.BAT,5\r\n";

std::string batch(const std::string& cfg_and_args, const std::string& door_batch) {
    return "C:\r\ncd C:\\kelvane\r\necho off\r\nREM *** command line values: Kelvane.exe, "
           "Config. file, IRQ #, Pts_to_deduct\r\nkelvane " +
           cfg_and_args +
           "\r\nC:\r\ncd c:\\tribbs\r\nif errorlevel 99 goto bbs\r\nif errorlevel 0 goto "
           "rundoor\r\n:rundoor\r\nREM put the name of the door batch file on the next line\r\n" +
           door_batch + "\r\n:bbs\r\nREM return to the BBS\r\nboard\r\n";
}

std::string bulletin(const std::string& lines) {
    return "\r\n\r\n\t\t\t@X0DPoints Summary for Door Usage\r\n\r\n@X0B\tProgram\t\t\t\t\t\tPoints "
           "Req'd\r\n\t" +
           std::string(60, '\xC4') + "\r\n\r\n@X0E" + lines;
}

// The files that matter, by name relative to the scratch drive.
using Files = std::map<std::string, std::string>;

class KelinstFaults : public ::testing::Test {
  protected:
    // A board whose node 1 went through New Installation once: Doom under Kelvane at 25.
    void set_up_board() {
        for (const auto& e : fs::directory_iterator(dir.root()))
            fs::remove_all(e.path());
        dir.mkdirs("kelvane");
        dir.mkdirs("tribbs/nwork");
        dir.write("tribbs/sysdat2.dat", std::string(64, 'S'));
        dir.write("tribbs/nwork/doors.mnu",
                  kHeader + "D,Doom,PTS_DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\nD,Legend,"
                            "LORD.BAT,5\r\n");
        dir.write("tribbs/nwork/doors.bak", kOriginal);
        dir.write("tribbs/PTS_DOOM.BAT", batch("doorsys1.cfg 4 25", "DOOM.BAT"));
        for (const char* own : {"DOOM.BAT", "TW.BAT", "LORD.BAT"})
            dir.write(std::string("tribbs/") + own, "the door\r\n");
        for (const char* stem : kStems)
            dir.write(std::string("kelvane/") + stem + "1.cfg",
                      std::string(stem) + "\r\nc:\\tribbs\\\r\nBBS\r\nSysop\r\n0\r\n1 2 3 4 5\r\n");
        dir.write("kelvane/sysdat2.dat", std::string(64, 'S'));
        dir.write("kelvane/ptsbull.bbs", bulletin("\tDoom" + std::string(36, ' ') + "\t25\r\n"));
        // The board's files are of its group and readable by it.
        for (const auto& e : fs::recursive_directory_iterator(dir.root())) {
            ::chown(e.path().c_str(), 0, kBoardGroup);
            ::chmod(e.path().c_str(), e.is_directory() ? 0775 : 0664);
        }
    }

    Files files() const {
        Files f;
        for (const auto& e : fs::recursive_directory_iterator(dir.root()))
            if (e.is_regular_file())
                f[fs::relative(e.path(), dir.root()).string()] =
                    dir.read(fs::relative(e.path(), dir.root()).string());
        return f;
    }

    Outcome run(const Keys& keys, const std::function<void()>& fault) {
        return run_kelinst(dir, keys, 60, "C:\\KELVANE", fault, false);
    }

    ScratchDir dir;
};

struct Operation {
    const char* name;
    Keys keys;
};

std::vector<Operation> operations() {
    const Keys settings = Keys()("1\r4\r0\r100\r5\r10\r20\r250\r");
    Keys pad;
    for (int i = 0; i < 8; ++i)
        pad({kEsc}); // whatever an error window took, the run ends at the main menu
    pad({kEnd, kEnter});
    auto op = [&](const char* name, Keys k) { return Operation{name, Keys(k)(pad)}; };
    return {
        op("New Installation",
           Keys()({kEnter})("y")("BBS\r")("Sysop\r")("c:\\tribbs\r")(settings)("y")("y")(
               {0x0E08, 0x0E08})("40\r")("y")("PTS_TW.BAT\r")("30\r")("n")("n")),
        op("Add New Door", Keys()({kDown, kEnter})("c:\\tribbs\r")("4\r")("d")("Tetris\r")(
                               "TET.BAT\r")("10\r")("PTS_TET.BAT\r")("15\r")("1\r")("n")),
        op("Delete",
           Keys()({kDown, kDown, kEnter})("c:\\tribbs\r")({kDown, kEnter})({kEnter})({kEsc})),
        op("Modify", Keys()({kDown, kDown, kEnter})("c:\\tribbs\r")({kEnter})({kEnter})("2")(
                         " II\r")("5")({kEsc})),
        op("Insert Before",
           Keys()({kDown, kDown, kEnter})("c:\\tribbs\r")({kDown, kDown, kEnter})({kEnter})("4\r")(
               "r")("Gin\r")("GIN.BAT\r")("10\r")("PTS_GIN.BAT\r")("20\r")("1\r")),
        op("Restore", Keys()({kDown, kDown, kDown, kEnter})("c:\\tribbs\r")(" ")),
    };
}

// The files Kelinst owns: the menu, the batch files beside it, Kelvane's configuration files
// and the bulletin. Work files a stop left behind are counted apart.
bool is_work_file(const std::string& name) {
    return name.find(".$$$") != std::string::npos || name.find("doors.new") != name.npos ||
           name.find("doors.old") != std::string::npos;
}
bool watched(const std::string& name) {
    if (is_work_file(name)) return false;
    return name == "tribbs/nwork/doors.mnu" || name == "kelvane/ptsbull.bbs" ||
           (name.rfind("tribbs/PTS_", 0) == 0) ||
           (name.rfind("kelvane/", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".cfg") == 0);
}

struct Tally {
    int runs = 0, as_before = 0, as_after = 0, mixed_ok = 0, broken = 0, leftovers = 0;
    int strays = 0; // new Kelvane batch files whose menu entry a stop kept out
    std::string first_broken;
};

// Each watched file as before or as after; the menu names only batch files that are whole and
// run the door's own batch file; the bulletin is the new one only once the menu is.
void judge(const Files& before, const Files& after, const Files& now, Tally& t,
           const std::string& what) {
    ++t.runs;
    bool all_before = true, all_after = true, ok = true;
    std::string why;
    std::set<std::string> names;
    for (const auto* f : {&before, &after, &now})
        for (const auto& [name, bytes] : *f)
            if (watched(name)) names.insert(name);
    for (const std::string& name : names) {
        auto get = [&](const Files& f) {
            auto it = f.find(name);
            return it == f.end() ? std::string("(none)") : it->second;
        };
        std::string n = get(now), b = get(before), a = get(after);
        if (n != b) all_before = false;
        if (n != a) all_after = false;
        if (n != b && n != a) {
            ok = false;
            why += " " + name;
        }
    }
    auto menu = now.find("tribbs/nwork/doors.mnu");
    if (menu == now.end()) {
        ok = false;
        why += " no menu";
    } else {
        // Every Kelvane batch file the menu names is there and runs a door's own batch file.
        std::string m = menu->second;
        for (std::size_t at = m.find("\r\n"); at != std::string::npos && at + 2 < m.size();) {
            std::size_t end = m.find("\r\n", at + 2);
            std::string entry = m.substr(at + 2, end - at - 2);
            std::size_t c1 = entry.find(','), c2 = entry.find(',', c1 + 1),
                        c3 = entry.find(',', c2 + 1);
            std::string bat = entry.substr(c2 + 1, c3 - c2 - 1);
            if (bat.rfind("PTS_", 0) == 0) {
                auto f = now.find("tribbs/" + bat);
                if (f == now.end() || f->second.find("\r\nboard\r\n") == std::string::npos ||
                    f->second.find("\r\nPTS_") != std::string::npos) {
                    ok = false;
                    why += " menu names a bad " + bat;
                }
            }
            at = end;
        }
    }
    // A Kelvane batch file the operation wrote is there only with the menu entry that runs it.
    for (const auto& [name, bytes] : now)
        if (watched(name) && name.rfind("tribbs/PTS_", 0) == 0 && !before.count(name) &&
            menu != now.end() &&
            menu->second.find("," + name.substr(7) + ",") == std::string::npos) {
            ++t.strays; // never run: no entry names it, and no bulletin line lists it
        }
    if (now.count("kelvane/ptsbull.bbs") && after.count("kelvane/ptsbull.bbs") &&
        before.count("kelvane/ptsbull.bbs") &&
        now.at("kelvane/ptsbull.bbs") != before.at("kelvane/ptsbull.bbs") &&
        now.at("kelvane/ptsbull.bbs") == after.at("kelvane/ptsbull.bbs") &&
        now.at("tribbs/nwork/doors.mnu") != after.at("tribbs/nwork/doors.mnu")) {
        ok = false;
        why += " the bulletin lists what the menu does not";
    }
    for (const auto& [name, bytes] : now)
        if (is_work_file(name)) ++t.leftovers;
    if (!ok) {
        ++t.broken;
        if (t.first_broken.empty()) t.first_broken = what + ":" + why;
    } else if (all_before) {
        ++t.as_before;
    } else if (all_after) {
        ++t.as_after;
    } else {
        ++t.mixed_ok;
    }
}

void print(const char* variant, const Tally& t) {
    std::printf("[campaign] %-34s runs %4d  as before %4d  as after %4d  part-way %4d  broken %d  "
                "work files left %d  batch files without entry %d\n",
                variant, t.runs, t.as_before, t.as_after, t.mixed_ok, t.broken, t.leftovers,
                t.strays);
}

TEST_F(KelinstFaults, EveryOperationUnderEveryFaultLeavesFilesAsBeforeOrAsAfter) {
    if (::geteuid() != 0) GTEST_SKIP() << "the board's group and a second user need root";
    std::mt19937 random(26);
    Tally limit_ignored, limit_default, killed, read_only, umask_group;
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        set_up_board();
        const Files before = files();
        Outcome clean = run(op.keys, nullptr);
        ASSERT_EQ(clean.signal, 0);
        const Files after = files();
        ASSERT_NE(before, after) << op.name << " changed nothing";

        // The file size limit at each write: every few bytes up to the largest file.
        for (rlim_t limit = 0; limit <= 720; limit += 8) {
            for (bool ignored : {true, false}) {
                set_up_board();
                run(op.keys, [limit, ignored] {
                    if (!ignored) std::signal(SIGXFSZ, SIG_DFL);
                    rlimit l{limit, limit};
                    ::setrlimit(RLIMIT_FSIZE, &l);
                });
                judge(before, after, files(), ignored ? limit_ignored : limit_default,
                      std::string(op.name) + " limit " + std::to_string(limit));
            }
        }
        // SIGKILL at a random moment of the run.
        for (int i = 0; i < 60; ++i) {
            set_up_board();
            long us = std::uniform_int_distribution<long>(0, 60000)(random);
            run(op.keys, [us] {
                std::signal(SIGALRM, [](int) { ::kill(::getpid(), SIGKILL); });
                itimerval t{{0, 0}, {us / 1000000, us % 1000000}};
                ::setitimer(ITIMER_REAL, &t, nullptr);
            });
            judge(before, after, files(), killed,
                  std::string(op.name) + " killed after " + std::to_string(us) + " us");
        }
        // A node directory the installer may not write, run as a user of the board's group.
        set_up_board();
        ::chmod(dir.host("tribbs").c_str(), 0555);
        ::chmod(dir.host("tribbs/nwork").c_str(), 0555);
        for (const char* sub : {"", "kelvane"})
            ::chmod(dir.host(sub).c_str(), 0777);
        for (const auto& e : fs::directory_iterator(dir.host("kelvane")))
            ::chmod(e.path().c_str(), 0666);
        run(op.keys, [] {
            ::setgid(kBoardGroup);
            ::setuid(65534);
        });
        ::chmod(dir.host("tribbs").c_str(), 0775);
        ::chmod(dir.host("tribbs/nwork").c_str(), 0775);
        judge(before, after, files(), read_only, std::string(op.name) + " read-only");
        EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), before.at("tribbs/nwork/doors.mnu"))
            << op.name << ": nothing changes where nothing may be written";

        // Umask 077: every file rewritten keeps the mode and group of the one it replaces.
        set_up_board();
        Outcome masked = run(op.keys, [] { ::umask(077); });
        judge(before, after, files(), umask_group, std::string(op.name) + " umask 077");
        for (const std::string& name :
             {std::string("tribbs/nwork/doors.mnu"), std::string("kelvane/ptsbull.bbs"),
              std::string("kelvane/TRIBBS1.cfg")}) {
            struct stat st;
            if (::stat(dir.host(name).c_str(), &st) != 0) continue;
            EXPECT_EQ(st.st_mode & 0777, 0664u) << op.name << ": " << name;
            EXPECT_EQ(st.st_gid, kBoardGroup) << op.name << ": " << name;
        }
    }
    print("size limit, SIGXFSZ ignored", limit_ignored);
    print("size limit, SIGXFSZ default", limit_default);
    print("SIGKILL at a random moment", killed);
    print("read-only node directory", read_only);
    print("umask 077, board group", umask_group);
    for (const Tally* t : {&limit_ignored, &limit_default, &killed, &read_only, &umask_group})
        EXPECT_EQ(t->broken, 0) << t->first_broken;
}

} // namespace
