// Data kit start-up: the board's directories, TBInitialize, the default records of a new board
// or node, and the closing of every stream when the process ends.
#include "kit/bbsdata/kit_startup.h"

#include <cstdlib>
#include <cstring>

char TBNodesMainDirectory[81];
char TBNode1sMainDirectory[81];
std::int16_t TBNumberOfMessageAreas;
std::int16_t TBNumberOfFileAreas;

namespace {

template <class T> void forget_stream(DATAFILE<T>& file) {
    file.File = nullptr;
    file.OpenCloseFlag = 0;
}

} // namespace

// The record objects are told that their streams are gone, so that their destructors, which
// run after this at the end of the process, do not close them a second time.
void TBCloseAllFiles() {
    pc::fcloseall();
    forget_stream(TBSysDat1_Dat);
    forget_stream(TBSysDat2_Dat);
    forget_stream(TBNode_Dat);
    forget_stream(TBUsers_Dat);
    forget_stream(TBUsers_Idx);
    forget_stream(TBAlias_Idx);
    forget_stream(TBUsers_Spm);
    forget_stream(TBUsers_Spf);
    forget_stream(TBMconf_Dat);
    forget_stream(TBNetwork_Dat);
    forget_stream(TBMnnnn_Hdr);
    forget_stream(TBFarea_Dat);
    forget_stream(TBDoors_Tmp);
    forget_stream(TBWhoson_Dat);
    forget_stream(TBEvents_Dat);
}

namespace {

// 1 when directory\name exists.
bool exists_below(const char* directory, const char* name) {
    char path[256];
    if (std::strlen(directory) + std::strlen(name) + 2 > sizeof path) return false;
    return TBFileExist(TBMakePathName(path, directory, name)) != 0;
}

std::int16_t low16(std::int32_t v) {
    return std::int16_t(std::uint16_t(std::uint32_t(v)));
}

} // namespace

void TBInitialize() {
    TBCheckForShareExe();

    TBSysDat1_Dat.Open();
    TBSysDat1_Dat.Read(1);
    TBSysDat1_Dat.Close();

    TBMconf_Dat.Open();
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

    static bool closing_installed = false;
    if (!closing_installed) {
        std::atexit(TBCloseAllFiles);
        closing_installed = true;
    }
}

void SYSDAT2_DAT::Initialize() {
    if (exists_below(TBNodesMainDirectory, "SYSDAT2.DAT")) return;
    ZeroField(&Data, sizeof Data);
    // The default names this node as its own node 1; the backslash is appended even after one
    // the directory already has, as the board's own tools do.
    char directory[sizeof Data.Node1sMainDirectory + 1];
    TBSetText(directory, sizeof directory - 1, TBNodesMainDirectory);
    std::strcat(directory, "\\");
    TBSetText(Data.Node1sMainDirectory, sizeof Data.Node1sMainDirectory, directory);
    Open();
    if (!OpenCloseFlag) return;
    TBApplyWriteRule(Data);
    DATAFILE::Write(1);
    Close();
}

void SYSDAT1_DAT::Initialize() {
    if (exists_below(TBNode1sMainDirectory, "SYSDAT1.DAT")) return;
    SYSDAT1DATA& d = Data;
    ZeroField(&d, sizeof d);
    TBSetText(d.BoardName, sizeof d.BoardName, "Unnamed BBS");
    TBSetText(d.SysopName, sizeof d.SysopName, "Joe Sysop");
    TBSetText(d.DefaultArchiveExtension, sizeof d.DefaultArchiveExtension, "ZIP");
    TBSetText(d.VirusCheckerCommandLine, sizeof d.VirusCheckerCommandLine,
              "SCAN.EXE %F /ALL /NOMEM");
    TBSetText(d.ZIPCompressCommandLine, sizeof d.ZIPCompressCommandLine, "PKZIP.EXE -a -ex %F");
    TBSetText(d.ZIPUnCompressCommandLine, sizeof d.ZIPUnCompressCommandLine, "PKUNZIP.EXE -o %F");
    TBSetText(d.ARJCompressCommandLine, sizeof d.ARJCompressCommandLine, "ARJ.EXE a %F");
    TBSetText(d.ARJUnCompressCommandLine, sizeof d.ARJUnCompressCommandLine, "ARJ.EXE e %F");
    TBSetText(d.LZHCompressCommandLine, sizeof d.LZHCompressCommandLine, "LHA.EXE a /m %F");
    TBSetText(d.LZHUnCompressCommandLine, sizeof d.LZHUnCompressCommandLine, "LHA.EXE e %F");
    TBSetText(d.ARCCompressCommandLine, sizeof d.ARCCompressCommandLine, "PAK.EXE a /c %F");
    TBSetText(d.ARCUnCompressCommandLine, sizeof d.ARCUnCompressCommandLine, "PAK.EXE e %F");
    TBSetText(d.PAKCompressCommandLine, sizeof d.PAKCompressCommandLine, "PAK.EXE a %F");
    TBSetText(d.PAKUnCompressCommandLine, sizeof d.PAKUnCompressCommandLine, "PAK.EXE e %F");
    TBSetText(d.SDNCompressCommandLine, sizeof d.SDNCompressCommandLine, "PKZIP.EXE -a -ex %F");
    TBSetText(d.SDNUnCompressCommandLine, sizeof d.SDNUnCompressCommandLine, "PKUNZIP.EXE -o %F");
    TBSetText(d.RARCompressCommandLine, sizeof d.RARCompressCommandLine, "RAR.EXE a %F");
    TBSetText(d.RARUnCompressCommandLine, sizeof d.RARUnCompressCommandLine, "RAR.EXE e %F");
    d.DefaultDailyTimeLimit = 60;
    d.DefaultDailyLogons = 5;
    d.DefaultTimePerLogon = 60;
    d.MinimumSysopSecurityLevel = 100;
    d.NewUserSecurityLevel = 10;
    d.NewUserTimeLimit = 60;
    d.UploadTimeCompensationRatio = 1;
    TBSetText(d.BoardStartDate, sizeof d.BoardStartDate, "01/01/90");
    SetBit(d.BitFields, 0);
    SetBit(d.BitFields, 3);
    SetBit(d.BitFields, 4);
    Open();
    if (!OpenCloseFlag) return;
    TBApplyWriteRule(d);
    DATAFILE::Write(1);
    DATAFILE::Close();
}

void NODE_DAT::Initialize() {
    if (exists_below(TBNodesMainDirectory, "NODE.DAT")) return;
    NODEDATA& d = Data;
    ZeroField(&d, sizeof d);
    TBSetText(d.InitializationString, sizeof d.InitializationString, "ATS0=0Q0E0M0V1H0S2=43X1^M");
    TBSetText(d.ErrorCorrectingConnectionMessage, sizeof d.ErrorCorrectingConnectionMessage, "ARQ");
    TBSetText(d.ATZString, sizeof d.ATZString, "ATZ^M");
    TBSetText(d.ATAString, sizeof d.ATAString, "ATA^M");
    TBSetText(d.ATH0String, sizeof d.ATH0String, "ATH0^M");
    TBSetText(d.ATH1String, sizeof d.ATH1String, "ATH1^M");

    // Count the new node on the board. Nothing is locked between the read and the write.
    TBSysDat1_Dat.Open();
    int have_settings = TBSysDat1_Dat.Read(1);
    TBSysDat1_Dat.Close();
    if (!have_settings) return;
    SYSDAT1DATA& board = TBSysDat1_Dat.Data;
    board.TotalNodes = std::int16_t(std::uint16_t(board.TotalNodes + 1));
    TBSysDat1_Dat.Open();
    if (!TBSysDat1_Dat.OpenCloseFlag) return;
    TBApplyWriteRule(board);
    TBSysDat1_Dat.Write(1);
    TBSysDat1_Dat.Close();

    d.NodeNumber = board.TotalNodes;
    d.SerialPort = 1;
    d.DelayBeforeATA = 5;
    d.NumberOfRings = 1;
    d.NodeSecurityLevel = 0;
    d.MaximumKeyboardIdleTime = 3;
    d.NonStandardIRQNumber = 0;
    d.DelayAfterCONNECT = 0;
    d.MaximumBaudRate = 2400;
    TBSetText(d.DateOfLastCall, sizeof d.DateOfLastCall, "01/01/90");
    SetBit(d.BitFields, 5);
    Open();
    if (!OpenCloseFlag) return;
    TBApplyWriteRule(d);
    DATAFILE::Write(1);
    DATAFILE::Close();
}
