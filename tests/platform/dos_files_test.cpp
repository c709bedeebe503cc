/*
 * Checks how DOS path names and file calls act on a directory tree of the host. Most cases lay out
 * files in a scratch directory, boot a machine on it, make the DOS calls and then compare the
 * result on the host side or through _doserrno. Current drive, current directories and held locks
 * stay in the machine from one call to the next, so the steps inside a test depend on their order.
 */
#include "platform/dos.h"
#include "platform/files.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using kel::test::boot_test_machine;
using kel::test::ScratchDir;

// Shows how a DOS name resolves without opening anything. A failure gives a text that no path
// equals, so it shows up plainly in the comparison.
std::string host_of(const char* dos) {
    char buf[4096];
    if (!pc::host_path(dos, buf, sizeof buf)) return "<none>";
    return buf;
}

std::string cwd() {
    char buf[256];
    return pc::getcwd(buf, sizeof buf) ? buf : "<none>";
}

TEST(DosPaths, NamesMatchExactlyOrElseWithoutRegardToCase) {
    ScratchDir dir;
    dir.mkdirs("BBS/MWORK");
    dir.mkdirs("bbs2/node1");
    dir.write("BBS/MWORK/USERS.DAT", "u");
    dir.write("bbs2/node1/door.sys", "d");
    // The next two names differ only in case, so the test needs a host file system that keeps them
    // apart.
    dir.write("BBS/Mixed.Txt", "m");
    dir.write("BBS/mixed.txt", "exact");
    dir.boot();
    const std::string r = dir.root().string();
    struct Case {
        const char* dos;
        std::string host;
    };
    // Each part of a path is matched on its own against the directory found so far. Once a part is
    // missing, it and what follows keep the spelling given, as in New\Deeper.x below bbs2. Either
    // slash separates, and doubled or trailing ones vanish.
    const Case cases[] = {
        {"C:\\BBS\\MWORK\\USERS.DAT", r + "/BBS/MWORK/USERS.DAT"},
        {"c:\\bbs\\mwork\\users.dat", r + "/BBS/MWORK/USERS.DAT"},
        {"C:/BBS2/NODE1/DOOR.SYS", r + "/bbs2/node1/door.sys"},
        {"\\bbs\\MIXED.TXT", r + "/BBS/Mixed.Txt"}, // the first of two in name order
        {"\\BBS\\mixed.txt", r + "/BBS/mixed.txt"}, // an exact match wins
        {"C:\\BBS\\NewFile.Txt", r + "/BBS/NewFile.Txt"},
        {"C:\\bbs2\\New\\Deeper.x", r + "/bbs2/New/Deeper.x"},
        {"C:\\BBS\\..\\..\\..\\bbs2\\.\\NODE1", r + "/bbs2/node1"}, // never above the root
        {"C:\\\\BBS\\\\", r + "/BBS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_of(c.dos), c.host) << c.dos;
}

TEST(DosPaths, NewFilesKeepTheNameAsGivenInsideExistingDirectories) {
    ScratchDir dir;
    dir.mkdirs("bbs");
    dir.boot();
    // Only the last part is new. BBS has to be matched to the existing bbs, or a second directory
    // would be needed beside it.
    pc::FILE* f = pc::fopen("C:\\BBS\\NewFile.Txt", "w");
    ASSERT_NE(f, nullptr);
    pc::fclose(f);
    EXPECT_TRUE(dir.exists("bbs/NewFile.Txt"));
    EXPECT_FALSE(dir.exists("BBS"));
    // And it is found again under any case.
    EXPECT_NE(pc::fopen("c:\\bbs\\NEWFILE.TXT", "r"), nullptr);
}

TEST(DosPaths, DrivesFollowTheDriveMapAndKeepTheirOwnDirectories) {
    ScratchDir c, d;
    c.mkdirs("BBS/MWORK");
    d.mkdirs("FILES/UP");
    d.write("FILES/UP/A.ZIP", "z");
    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = c.root().string();
    // The slash at the end is deliberate: the paths expected below must not contain it twice.
    w.drives['D' - 'A'] = d.root().string() + "/";
    boot_test_machine(w);

    // Drives count from 0 for A:, so 2 is C:, the drive a machine starts on.
    EXPECT_EQ(pc::getdisk(), 2);
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_EQ(pc::chdir("\\BBS\\MWORK"), 0);
    EXPECT_EQ(cwd(), "C:\\BBS\\MWORK");
    EXPECT_EQ(pc::chdir("D:\\files\\up"), 0);
    EXPECT_EQ(cwd(), "C:\\BBS\\MWORK") << "chdir of another drive leaves C: alone";
    // Relative to C:\BBS\MWORK, as the chdir to D: did not change the current drive.
    EXPECT_EQ(host_of("..\\X.DAT"), c.root().string() + "/BBS/X.DAT");
    // Without a backslash after the colon the name starts from the directory D: itself is in, not
    // from its root.
    EXPECT_EQ(host_of("D:A.ZIP"), d.root().string() + "/FILES/UP/A.ZIP");
    // setdisk returns the number of drives, not the previous drive.
    EXPECT_EQ(pc::setdisk(3), 26);
    EXPECT_EQ(pc::getdisk(), 3);
    EXPECT_EQ(cwd(), "D:\\FILES\\UP") << "the directory's own names";
    EXPECT_EQ(host_of("A.ZIP"), d.root().string() + "/FILES/UP/A.ZIP");
    EXPECT_EQ(host_of("C:USERS.DAT"), c.root().string() + "/BBS/MWORK/USERS.DAT");
    EXPECT_EQ(host_of("E:\\X"), "/X") << "an unmapped drive is the host root";

    // Cleared first, so that the 3, path not found, can only come from this chdir.
    pc::_doserrno = 0;
    EXPECT_EQ(pc::chdir("C:\\NOWHERE"), -1);
    EXPECT_EQ(pc::_doserrno, 3);
    EXPECT_EQ(pc::getcwd(nullptr, 3), nullptr) << "too small a buffer";
    // Given null, getcwd allocates the buffer and the caller has to free it. D:\FILES\UP needs 12
    // bytes with its terminating zero, so 3 was too few above and 64 is plenty.
    char* owned = pc::getcwd(nullptr, 64);
    ASSERT_NE(owned, nullptr);
    EXPECT_STREQ(owned, "D:\\FILES\\UP");
    std::free(owned);
}

TEST(DosPaths, StartUpDirectoryIsTheHostWorkingDirectory) {
    ScratchDir dir;
    dir.mkdirs("kelvane");
    // The working directory belongs to the whole test process, so it is remembered here and put
    // back at the end, before the scratch directory goes away.
    std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.host("kelvane").c_str()), 0);
    boot_test_machine(); // the default map: every drive is the host root
    pc::FILE* f = pc::fopen("callers.pts", "w");
    ASSERT_NE(f, nullptr);
    pc::fclose(f);
    EXPECT_TRUE(dir.exists("kelvane/callers.pts"));
    // With the host root as drive C:, the DOS name is the host path with its slashes turned:
    // /a/kelvane becomes C:\a\kelvane.
    std::string want = "C:";
    for (char ch : dir.host("kelvane").string())
        want += ch == '/' ? '\\' : ch;
    EXPECT_EQ(cwd(), want);

    // The host directory has not changed, only the root it is named from.
    dir.boot(); // drive C: on the scratch directory, which holds the working directory
    EXPECT_EQ(cwd(), "C:\\kelvane");
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

// The error codes are those of DOS: 2 for a missing file, 3 for a missing directory on the way to
// it, 5 for access denied.
TEST(DosFiles, AccessUnlinkRenameMkdir) {
    ScratchDir dir;
    dir.write("A.TXT", "a");
    dir.write("TAKEN.TXT", "t");
    dir.boot();
    EXPECT_EQ(pc::access("a.txt", 0), 0);
    // Mode 6 asks for reading and writing together, 4 plus 2.
    EXPECT_EQ(pc::access("a.txt", 6), 0);
    EXPECT_EQ(pc::access("nothing.txt", 0), -1);
    EXPECT_EQ(pc::_doserrno, 2);
    EXPECT_EQ(pc::access("NODIR\\X", 0), -1);
    EXPECT_EQ(pc::_doserrno, 3);

    EXPECT_EQ(pc::mkdir("C:\\Work"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.host("Work")));
    EXPECT_EQ(pc::mkdir("C:\\WORK"), -1) << "it exists under another case";
    EXPECT_EQ(pc::_doserrno, 5);

    // The old name and the target directory are found in any case, while the new name is created
    // as spelled.
    EXPECT_EQ(pc::rename("a.txt", "work\\B.TXT"), 0);
    EXPECT_EQ(dir.read("Work/B.TXT"), "a");
    EXPECT_EQ(pc::rename("WORK\\B.TXT", "taken.txt"), -1) << "DOS never replaces a file";
    EXPECT_EQ(pc::_doserrno, 5);
    EXPECT_EQ(dir.read("TAKEN.TXT"), "t");

    EXPECT_EQ(pc::unlink("work\\b.txt"), 0);
    EXPECT_FALSE(dir.exists("Work/B.TXT"));
    EXPECT_EQ(pc::unlink("work\\b.txt"), -1);
    EXPECT_EQ(pc::_doserrno, 2);
    // A directory is there but is no file to delete, so the error is 5 and not 2.
    EXPECT_EQ(pc::unlink("WORK"), -1);
    EXPECT_EQ(pc::_doserrno, 5);
}

// DOS packs the year as an offset from 1980 and the seconds in steps of two. The test takes an
// even second, because an odd one could not come back unchanged.
TEST(DosFiles, FileTimesRoundTripInDosPacking) {
    ScratchDir dir;
    dir.write("T.DAT", "x");
    dir.boot();
    pc::FILE* f = pc::fopen("T.DAT", "r");
    ASSERT_NE(f, nullptr);
    pc::ftime t{};
    t.ft_year = 1995 - 1980;
    t.ft_month = 7;
    t.ft_day = 14;
    t.ft_hour = 23;
    t.ft_min = 5;
    t.ft_tsec = 29; // 58 seconds
    EXPECT_EQ(pc::setftime(pc::fileno(f), &t), 0);
    pc::ftime back{};
    EXPECT_EQ(pc::getftime(pc::fileno(f), &back), 0);
    EXPECT_EQ(back.ft_year, 15u);
    EXPECT_EQ(back.ft_month, 7u);
    EXPECT_EQ(back.ft_day, 14u);
    EXPECT_EQ(back.ft_hour, 23u);
    EXPECT_EQ(back.ft_min, 5u);
    EXPECT_EQ(back.ft_tsec, 29u);
    EXPECT_EQ(pc::filelength(pc::fileno(f)), 1);
    pc::fclose(f);
    // No file is open under 5 by now, so the call fails with 6, invalid handle.
    EXPECT_EQ(pc::filelength(5), -1);
    EXPECT_EQ(pc::_doserrno, 6);
}

// int 21h, 5Ch: AL 0 lock, 1 unlock, BX handle, CX:DX offset, SI:DI length.
int lock_call(int al, int handle, std::uint32_t offset, std::uint32_t length, bool& carry) {
    // Offset and length are 32 bits wide and travel as two words each, the high one first. Offset
    // 2FFFFh goes out as CX 2 and DX FFFFh; the casts cut off the high part.
    pc::REGS r{};
    r.h.ah = 0x5C;
    r.h.al = std::uint8_t(al);
    r.x.bx = std::uint16_t(handle);
    r.x.cx = std::uint16_t(offset >> 16);
    r.x.dx = std::uint16_t(offset);
    r.x.si = std::uint16_t(length >> 16);
    r.x.di = std::uint16_t(length);
    pc::int86(0x21, &r, &r);
    // The carry flag tells failure from success. AX is an error code only when it is set.
    carry = r.x.cflag != 0;
    return r.x.ax;
}

TEST(DosFiles, RecordLocksThroughInt21Function5Ch) {
    ScratchDir dir;
    dir.write("R.DAT", std::string(100, 'r'));
    dir.boot();
    // Both handles are on the same file, and SH_DENYNO lets the second open succeed beside the
    // first.
    pc::FILE* a = pc::_fsopen("R.DAT", "r+b", pc::SH_DENYNO);
    pc::FILE* b = pc::_fsopen("R.DAT", "rb", pc::SH_DENYNO);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int ha = pc::fileno(a), hb = pc::fileno(b);
    struct Step {
        int al, handle;
        std::uint32_t offset, length;
        bool carry;
        int ax; // when carry is set
    };
    // The steps build on one another. The first lock covers 10000h to 2FFFFh, so 2FFFFh is its
    // last byte and 30000h the first free one. The file has only 100 bytes: a region may lie
    // beyond its end.
    const Step steps[] = {
        {0, ha, 0x10000, 0x20000, false, 0}, // above 64 KiB: CX and SI carry the high words
        {0, hb, 0x2FFFF, 1, true, 33},       // another handle cannot take part of it
        {0, ha, 0x20000, 1, true, 33},       // nor can the same handle lock it twice
        {1, ha, 0x10000, 1, true, 33},       // an unlock names a held region exactly
        {0, hb, 0x30000, 10, false, 0},      // just after it is free
        {0, hb, 0x0FFFF, 1, false, 0},       // and just before it
        {1, ha, 0x10000, 0x20000, false, 0},
        {0, hb, 0x10000, 0x20000, false, 0}, // unlocked, free for the other handle
        {0, 39, 0, 1, true, 6},              // no such handle
        {0, 2, 0, 1, true, 6},               // the console is not a file
        {7, ha, 0, 1, true, 1},              // no such subfunction
    };
    for (const Step& s : steps) {
        bool carry = false;
        int ax = lock_call(s.al, s.handle, s.offset, s.length, carry);
        EXPECT_EQ(carry, s.carry) << s.al << " " << s.handle << " " << s.offset;
        if (s.carry) {
            EXPECT_EQ(ax, s.ax) << s.al << " " << s.handle << " " << s.offset;
        }
    }
    // The io.h calls share the code.
    EXPECT_EQ(pc::lock(ha, 0x10000, 5), -1);
    // The second handle still holds the region from the steps above, so the first is refused with
    // 33 until the unlock below.
    EXPECT_EQ(pc::_doserrno, 33);
    EXPECT_EQ(pc::unlock(hb, 0x10000, 0x20000), 0);
    EXPECT_EQ(pc::lock(ha, 0x10000, 5), 0);
    pc::fclose(a);
    EXPECT_EQ(pc::lock(hb, 0x10000, 5), 0) << "closing a handle frees its locks";
    pc::fclose(b);
}

TEST(DosFiles, WithoutShareRecordLocksAnswerInvalidFunction) {
    ScratchDir dir;
    dir.write("R.DAT", "r");
    // Boots without SHARE, which is what provides record locking under DOS. The call then has to
    // fail with 1, invalid function, rather than pretend to have locked.
    dir.boot(false);
    pc::FILE* a = pc::fopen("R.DAT", "r+b");
    ASSERT_NE(a, nullptr);
    bool carry = false;
    EXPECT_EQ(lock_call(0, pc::fileno(a), 0, 1, carry), 1);
    EXPECT_TRUE(carry);
    pc::fclose(a);
}

// Opens ask the host for reading and writing, so that any handle can take record locks, and
// settle for reading when the host allows no more.
bool read_only_file_behaves(const ScratchDir& dir) {
    // Meant to run in the child process of the test below, after it has given up root. The boot
    // belongs here so that the machine works with the rights of that user.
    dir.boot();
    // Opening for update has to be refused with 5, even though the plain read that follows
    // succeeds.
    if (pc::fopen("RO.DAT", "r+") != nullptr || pc::_doserrno != 5) return false;
    pc::FILE* f = pc::_fsopen("RO.DAT", "r", pc::SH_DENYNO);
    if (!f || pc::fgetc(f) != 'a') return false;
    // The lock is taken through a handle that can only read, and its result is kept so that the
    // file is closed before returning.
    bool locked = pc::lock(pc::fileno(f), 0, 3) == 0;
    pc::fclose(f);
    return locked;
}

TEST(DosFiles, ReadOnlyHostFilesOpenForReadingAndCanStillBeLocked) {
    ScratchDir dir;
    dir.write("RO.DAT", "abc");
    namespace fs = std::filesystem;
    // The child may run as another user than the one who made the file, so others need the right
    // to read it and, below, to enter the directory.
    fs::permissions(dir.host("RO.DAT"), fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir.root(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The block runs in a process of its own, so giving up root there does not touch the other
    // tests. The group is changed before the user, since that is no longer allowed once root is
    // gone. Exit code 2 means the change failed, 1 that the file misbehaved.
    EXPECT_EXIT(
        {
            // Root may write any file: run as nobody.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
            _exit(read_only_file_behaves(dir) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
