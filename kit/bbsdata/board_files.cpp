// Record classes of the board's data files, their process-wide objects and the write rule.
#include "kit/bbsdata/board_files.h"

#include "kit/bbsdata/kit_startup.h"

#include <cstdio>
#include <cstring>

// Construction order is the order of definition within this file; destruction runs in reverse.
SYSDAT1_DAT TBSysDat1_Dat;
SYSDAT2_DAT TBSysDat2_Dat;
NODE_DAT TBNode_Dat;
USERS_DAT TBUsers_Dat;
USERS_IDX TBUsers_Idx;
USERS_IDX TBAlias_Idx;
USERS_SPM TBUsers_Spm;
USERS_SPF TBUsers_Spf;
MCONF_DAT TBMconf_Dat;
NETWORK_DAT TBNetwork_Dat;
MNNNN_HDR TBMnnnn_Hdr;
FAREA_DAT TBFarea_Dat;
DOORS_TMP TBDoors_Tmp;
WHOSON_DAT TBWhoson_Dat;
EVENTS_DAT TBEvents_Dat;

// Yields 0 or 1, not the mask: flag 10 is read from byte 1, shifted right by 2. The flag is not
// checked against the array, so the caller must keep it in range and not negative.
int GetBit(const std::uint8_t* array, int flag) {
    return (array[flag / 8] >> (flag % 8)) & 1;
}

void SetBit(std::uint8_t* array, int flag) {
    array[flag / 8] = std::uint8_t(array[flag / 8] | (1u << (flag % 8)));
}

// The complement is computed in a wider unsigned type; the cast keeps the low byte, so the other
// seven flags of that byte are unchanged.
void ResetBit(std::uint8_t* array, int flag) {
    array[flag / 8] = std::uint8_t(array[flag / 8] & ~(1u << (flag % 8)));
}

void ModifyBit(std::uint8_t* array, int flag, int value) {
    if (value)
        SetBit(array, flag);
    else
        ResetBit(array, flag);
}

// A negative `first` counts as 0, and one at or past size * 8 clears nothing. With first 10 and
// size 2, flags 10 to 15 are cleared and 0 to 9 keep their values.
void ZeroBits(std::uint8_t* array, int first, int size) {
    for (int flag = first < 0 ? 0 : first; flag < size * 8; ++flag)
        ResetBit(array, flag);
}

void ZeroField(void* area, std::size_t size) {
    std::memset(area, 0, size);
}

// `shown` is written only when no zero byte lies within the field: a 4-byte field holding ABCD
// comes back as ABC. Otherwise the result points into the record itself, so writing through it
// changes the record.
char* TBFieldText(char* field, std::size_t size, char* shown) {
    if (std::memchr(field, 0, size)) return field;
    std::memcpy(shown, field, size - 1);
    shown[size - 1] = 0;
    return shown;
}

// `size` must be at least 1, since size - 1 would wrap at 0. memmove allows `text` to lie inside
// the same field, and the fill afterwards leaves at least one zero byte and no remains of a longer
// old text.
void TBSetText(char* field, std::size_t size, const char* text) {
    std::size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memmove(field, text, n);
    std::memset(field + n, 0, size - n);
}

// Each overload changes the caller's record in place, so the cleared flags and bytes are gone from
// memory too, not just from the file.
void TBApplyWriteRule(DOORSTMPDATA& r) {
    ZeroBits(r.BitFields, TB_DOORSTMP_FLAGS, sizeof r.BitFields);
}
void TBApplyWriteRule(USERSDATA& r) {
    ZeroBits(r.BitFields, TB_USERS_FLAGS, sizeof r.BitFields);
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(SYSDAT1DATA& r) {
    ZeroBits(r.BitFields, TB_SYSDAT1_FLAGS, sizeof r.BitFields);
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(SYSDAT2DATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(NODEDATA& r) {
    ZeroBits(r.BitFields, TB_NODE_FLAGS, sizeof r.BitFields);
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(USERSSUPMESSAGES& r) {
    ZeroBits(r.BitFields, TB_USERSSPM_FLAGS, sizeof r.BitFields);
}
// The board defines no count for the flags of these records, so only their reserved areas are
// cleared.
void TBApplyWriteRule(MCONFDATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(NETWORKDATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(MHDRDATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(FAREADATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(WHOSONDATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}
void TBApplyWriteRule(EVENTSDATA& r) {
    ZeroField(r.ReservedDataArea, sizeof r.ReservedDataArea);
}

namespace {

// Builds directory\name and opens it on `file`, which refuses a path too long to keep
// rather than open a file of a cut name.
template <class T> void open_below(DATAFILE<T>& file, const char* directory, const char* name) {
    char path[256];
    // The 2 stands for a separator and the terminator: lengths of 200 and 54 just fit into 256,
    // while 200 and 55 are refused and no Open is called on `file`.
    if (std::strlen(directory) + std::strlen(name) + 2 > sizeof path) {
        TBErrorRoutine("Unable to open: %s", name);
        return;
    }
    file.DATAFILE<T>::Open(TBMakePathName(path, directory, name));
}

// The steps in one call that some record classes offer, made of their own Open, Read, Write
// and Close (with the record number, where the file holds many records).
template <class File, class... Record> int open_read(File& file, Record... record) {
    file.Open();
    return file.Read(record...);
}
template <class File, class... Record> int open_read_close(File& file, Record... record) {
    int ok = open_read(file, record...);
    file.Close();
    return ok;
}
template <class File, class... Record> int write_close(File& file, Record... record) {
    int ok = file.Write(record...);
    file.Close();
    return ok;
}

} // namespace

void SYSDAT1_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "SYSDAT1.DAT");
}

void SYSDAT2_DAT::Open() {
    open_below(*this, TBNodesMainDirectory, "SYSDAT2.DAT");
}
int SYSDAT2_DAT::Read() {
    return DATAFILE::Read(1);
}
void SYSDAT2_DAT::Close() {
    DATAFILE::Close();
}
int SYSDAT2_DAT::OpenRead() {
    return open_read(*this);
}
int SYSDAT2_DAT::OpenReadClose() {
    return open_read_close(*this);
}

void NODE_DAT::Open() {
    open_below(*this, TBNodesMainDirectory, "NODE.DAT");
}

void USERS_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\USERS.DAT");
}
int USERS_DAT::Read(std::uint16_t record) {
    return DATAFILE::Read(std::int32_t(record));
}
int USERS_DAT::Write(std::uint16_t record) {
    TBApplyWriteRule(Data);
    return DATAFILE::Write(std::int32_t(record));
}
void USERS_DAT::Close() {
    DATAFILE::Close();
}
int USERS_DAT::OpenRead(std::uint16_t record) {
    return open_read(*this, record);
}
int USERS_DAT::OpenReadClose(std::uint16_t record) {
    return open_read_close(*this, record);
}
int USERS_DAT::WriteClose(std::uint16_t record) {
    return write_close(*this, record);
}

// Nothing in the object ties it to one of the two indexes; the argument picks the file at each
// call, for TBUsers_Idx and TBAlias_Idx alike.
void USERS_IDX::Open(int which) {
    if (which == 0)
        open_below(*this, TBNode1sMainDirectory, "MWORK\\USERS.IDX");
    else if (which == 1)
        open_below(*this, TBNode1sMainDirectory, "MWORK\\ALIAS.IDX");
}

void USERS_SPM::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\USERS.SPM");
}

void USERS_SPF::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\USERS.SPF");
}

void MCONF_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\MCONF.DAT");
}

void NETWORK_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\NETWORK.DAT");
}

void MNNNN_HDR::Open(int conference) {
    char name[32];
    // The width of 4 is a minimum: conference 7 gives M0007.HDR, and 12345 gives M12345.HDR with
    // all its digits.
    std::snprintf(name, sizeof name, "MWORK\\M%04d.HDR", conference);
    open_below(*this, TBNode1sMainDirectory, name);
}

void FAREA_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\FAREA.DAT");
}

void DOORS_TMP::Open() {
    open_below(*this, TBNodesMainDirectory, "NWORK\\DOORS.TMP");
}
int DOORS_TMP::Read() {
    return DATAFILE::Read(1);
}
int DOORS_TMP::Write() {
    TBApplyWriteRule(Data);
    return DATAFILE::Write(1);
}
void DOORS_TMP::Close() {
    DATAFILE::Close();
}
int DOORS_TMP::OpenRead() {
    return open_read(*this);
}
int DOORS_TMP::OpenReadClose() {
    return open_read_close(*this);
}
int DOORS_TMP::WriteClose() {
    return write_close(*this);
}

void WHOSON_DAT::Open() {
    open_below(*this, TBNode1sMainDirectory, "MWORK\\WHOSON.DAT");
}

void EVENTS_DAT::Open(const char* name) {
    char below[256];
    // The 7 covers the six characters of the NWORK prefix and the terminator, so a name of up to
    // 249 characters passes here. open_below then checks the length again with the directory
    // added.
    if (std::strlen(name) + 7 > sizeof below) {
        TBErrorRoutine("Unable to open: %s", name);
        return;
    }
    std::strcpy(below, "NWORK\\");
    std::strcat(below, name);
    open_below(*this, TBNodesMainDirectory, below);
}
