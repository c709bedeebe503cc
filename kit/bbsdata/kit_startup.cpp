// Data kit start-up: the board's directories, TBInitialize, the default records of a new board
// or node, and the closing of every stream when the process ends.
#include "kit/bbsdata/kit_startup.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

char TBNodesMainDirectory[81];
char TBNode1sMainDirectory[81];
std::int16_t TBNumberOfMessageAreas;
std::int16_t TBNumberOfFileAreas;

// Record objects close first, while their streams still exist, so that none keeps a pointer to a
// stream fcloseall has closed.
void TBCloseAllFiles() {
    TBCloseRecordFiles();
    pc::fcloseall();
}

namespace {

// 1 when directory\name exists.
bool exists_below(const char* directory, const char* name) {
    char path[256];
    // The 2 covers the separator and the terminating null. A path that would not fit counts as
    // missing; an 80-character directory with SYSDAT2.DAT needs only 93 bytes.
    if (std::strlen(directory) + std::strlen(name) + 2 > sizeof path) return false;
    return TBFileExist(TBMakePathName(path, directory, name)) != 0;
}

// Writes the object's record, cleaned by the write rule, as record 1 of its file, which Open
// creates.
template <class File> void write_first_record(File& file) {
    // Open() without a name belongs to the derived class; the reference to the base makes the
    // flag, Write and Close those of DATAFILE itself.
    DATAFILE<std::remove_reference_t<decltype(file.Data)>>& records = file;
    file.Open();
    if (!records.OpenCloseFlag) return;
    TBApplyWriteRule(records.Data);
    // Write accepts a record just past the last, so 1 fills a newly created empty file and
    // replaces the record in a file that already has one.
    records.Write(1);
    records.Close();
}

// Keeps the low 16 bits and reads them as signed: 70000 becomes 4464 and 40000 becomes -25536.
std::int16_t low16(std::int32_t v) {
    return std::int16_t(std::uint16_t(std::uint32_t(v)));
}

} // namespace

void TBInitialize() {
    TBCheckForShareExe();

    TBSysDat1_Dat.Open();
    // Close leaves Data alone, so the settings stay in memory after the file is closed.
    TBSysDat1_Dat.Read(1);
    TBSysDat1_Dat.Close();

    TBMconf_Dat.Open();
    // The layout of USERS.SPM depends on this count, so it must be set before any waiting-message
    // counter is addressed. With 10 areas, user 3 in conference 4 has record (3 - 1) * 10 + 4 =
    // 24.
    TBNumberOfMessageAreas = low16(TBMconf_Dat.Length());
    TBMconf_Dat.Close();

    TBFarea_Dat.Open();
    TBNumberOfFileAreas = low16(TBFarea_Dat.Length());
    TBFarea_Dat.Close();

    TBUsers_Dat.Open();
    TBUsers_Spm.Open();
    TBUsers_Spf.Open();
    TBUsers_Idx.Open(0);
    TBAlias_Idx.Open(1);

    // Static, so a repeated TBInitialize does not register the exit handler again.
    static bool closing_installed = false;
    if (!closing_installed) {
        std::atexit(TBCloseAllFiles);
        closing_installed = true;
    }
}

void SYSDAT2_DAT::Initialize() {
    // An existing file is left as it is; the defaults are written only for a node without one.
    if (exists_below(TBNodesMainDirectory, "SYSDAT2.DAT")) return;
    ZeroField(&Data, sizeof Data);
    // The default names this node as its own node 1; the backslash is appended even after one
    // the directory already has, as the board's own tools do.
    char directory[sizeof Data.Node1sMainDirectory + 1];
    // The size given is one less than the array's, to leave room for the backslash that strcat
    // adds.
    TBSetText(directory, sizeof directory - 1, TBNodesMainDirectory);
    std::strcat(directory, "\\");
    TBSetText(Data.Node1sMainDirectory, directory);
    write_first_record(*this);
}

void SYSDAT1_DAT::Initialize() {
    if (exists_below(TBNode1sMainDirectory, "SYSDAT1.DAT")) return;
    SYSDAT1DATA& d = Data;
    // Fields not assigned below stay zero, among them TotalNodes, from which NODE_DAT::Initialize
    // counts up.
    ZeroField(&d, sizeof d);
    TBSetText(d.BoardName, "Unnamed BBS");
    TBSetText(d.SysopName, "Joe Sysop");
    TBSetText(d.DefaultArchiveExtension, "ZIP");
    TBSetText(d.VirusCheckerCommandLine, "SCAN.EXE %F /ALL /NOMEM");
    TBSetText(d.ZIPCompressCommandLine, "PKZIP.EXE -a -ex %F");
    TBSetText(d.ZIPUnCompressCommandLine, "PKUNZIP.EXE -o %F");
    TBSetText(d.ARJCompressCommandLine, "ARJ.EXE a %F");
    TBSetText(d.ARJUnCompressCommandLine, "ARJ.EXE e %F");
    TBSetText(d.LZHCompressCommandLine, "LHA.EXE a /m %F");
    TBSetText(d.LZHUnCompressCommandLine, "LHA.EXE e %F");
    TBSetText(d.ARCCompressCommandLine, "PAK.EXE a /c %F");
    TBSetText(d.ARCUnCompressCommandLine, "PAK.EXE e %F");
    TBSetText(d.PAKCompressCommandLine, "PAK.EXE a %F");
    TBSetText(d.PAKUnCompressCommandLine, "PAK.EXE e %F");
    TBSetText(d.SDNCompressCommandLine, "PKZIP.EXE -a -ex %F");
    TBSetText(d.SDNUnCompressCommandLine, "PKUNZIP.EXE -o %F");
    TBSetText(d.RARCompressCommandLine, "RAR.EXE a %F");
    TBSetText(d.RARUnCompressCommandLine, "RAR.EXE e %F");
    d.DefaultDailyTimeLimit = 60;
    d.DefaultDailyLogons = 5;
    d.DefaultTimePerLogon = 60;
    d.MinimumSysopSecurityLevel = 100;
    d.NewUserSecurityLevel = 10;
    d.NewUserTimeLimit = 60;
    d.UploadTimeCompensationRatio = 1;
    TBSetText(d.BoardStartDate, "01/01/90");
    SetBit(d.BitFields, 0);
    SetBit(d.BitFields, 3);
    SetBit(d.BitFields, 4);
    write_first_record(*this);
}

// Takes the node's number from the board's SYSDAT1 record, so that record must exist before this
// runs.
void NODE_DAT::Initialize() {
    if (exists_below(TBNodesMainDirectory, "NODE.DAT")) return;
    NODEDATA& d = Data;
    ZeroField(&d, sizeof d);
    // In these strings ^M is stored as the two characters ^ and M, not as a carriage return byte.
    TBSetText(d.InitializationString, "ATS0=0Q0E0M0V1H0S2=43X1^M");
    TBSetText(d.ErrorCorrectingConnectionMessage, "ARQ");
    TBSetText(d.ATZString, "ATZ^M");
    TBSetText(d.ATAString, "ATA^M");
    TBSetText(d.ATH0String, "ATH0^M");
    TBSetText(d.ATH1String, "ATH1^M");

    // Count the new node on the board. Nothing is locked between the read and the write.
    TBSysDat1_Dat.Open();
    int have_settings = TBSysDat1_Dat.Read(1);
    TBSysDat1_Dat.Close();
    // Leaving before NODE.DAT is written means a later call still finds it missing and tries
    // again.
    if (!have_settings) return;
    SYSDAT1DATA& board = TBSysDat1_Dat.Data;
    board.TotalNodes = std::int16_t(std::uint16_t(board.TotalNodes + 1));
    write_first_record(TBSysDat1_Dat);

    // The raised total doubles as this node's number: from a new board's total of 0 the first node
    // becomes 1, the next 2.
    d.NodeNumber = board.TotalNodes;
    d.SerialPort = 1;
    d.DelayBeforeATA = 5;
    d.NumberOfRings = 1;
    d.NodeSecurityLevel = 0;
    d.MaximumKeyboardIdleTime = 3;
    d.NonStandardIRQNumber = 0;
    d.DelayAfterCONNECT = 0;
    d.MaximumBaudRate = 2400;
    TBSetText(d.DateOfLastCall, "01/01/90");
    SetBit(d.BitFields, 5);
    write_first_record(*this);
}
