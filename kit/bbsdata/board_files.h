// The board's data files as record classes: each class is DATAFILE<T> over one record layout,
// knows where its file lies below the node's or node 1's main directory, and has one
// process-wide object. Kit writes follow one rule: flags above the record's defined count and
// ReservedDataArea are cleared first, and the whole record is written.
#pragma once

#include "kit/bbsdata/record_file.h"
#include "kit/bbsdata/records.h"

#include <cstddef>
#include <cstdint>

// Flag i of a bit array lies in byte i / 8 under the mask 1 << (i % 8).
int GetBit(const std::uint8_t* array, int flag);
void SetBit(std::uint8_t* array, int flag);
void ResetBit(std::uint8_t* array, int flag);
void ModifyBit(std::uint8_t* array, int flag, int value);
// Clears every flag from `first` to the last flag of an array of `size` bytes.
void ZeroBits(std::uint8_t* array, int first, int size);
void ZeroField(void* area, std::size_t size);

// The write rule for each record type: what the kit clears before it writes such a record.
void TBApplyWriteRule(DOORSTMPDATA& r);
void TBApplyWriteRule(USERSDATA& r);
void TBApplyWriteRule(SYSDAT1DATA& r);
void TBApplyWriteRule(SYSDAT2DATA& r);
void TBApplyWriteRule(NODEDATA& r);
void TBApplyWriteRule(USERSSUPMESSAGES& r);
void TBApplyWriteRule(MCONFDATA& r);
void TBApplyWriteRule(NETWORKDATA& r);
void TBApplyWriteRule(MHDRDATA& r);
void TBApplyWriteRule(FAREADATA& r);
void TBApplyWriteRule(WHOSONDATA& r);
void TBApplyWriteRule(EVENTSDATA& r);

// Copies `text` into a text field of `size` bytes, cut to size - 1 characters, the rest zero.
void TBSetText(char* field, std::size_t size, const char* text);
template <std::size_t N> void TBSetText(char (&field)[N], const char* text) {
    TBSetText(field, N, text);
}
// A text field of `size` bytes as a terminated text of at most size - 1 characters: the field
// itself when it holds its terminator, else `shown` (size bytes), a copy cut one short. A
// record written outside the kit may fill a field to its last byte, and a program copies the
// text into a buffer of the field's size.
char* TBFieldText(char* field, std::size_t size, char* shown);

class SYSDAT1_DAT : public DATAFILE<SYSDAT1DATA> {
  public:
    void Open();
    // Creates SYSDAT1.DAT in node 1's main directory with the board's default settings when
    // it does not exist.
    void Initialize();
};

class SYSDAT2_DAT : public DATAFILE<SYSDAT2DATA> {
  public:
    void Open();
    int Read();
    void Close();
    int OpenRead();
    int OpenReadClose();
    // Creates SYSDAT2.DAT in the node's main directory, naming the node as its own node 1,
    // when it does not exist.
    void Initialize();

    char* Node1sMainDirectory() {
        return TBFieldText(Data.Node1sMainDirectory, sizeof Data.Node1sMainDirectory,
                           Node1sMainDirectoryShown);
    }
    void Node1sMainDirectory(const char* v) { TBSetText(Data.Node1sMainDirectory, v); }
    std::uint8_t* ReservedDataArea() { return Data.ReservedDataArea; }

  private:
    char Node1sMainDirectoryShown[sizeof Data.Node1sMainDirectory] = {};
};

class NODE_DAT : public DATAFILE<NODEDATA> {
  public:
    void Open();
    // Creates NODE.DAT in the node's main directory when it does not exist, counting the new
    // node in SYSDAT1.DAT.
    void Initialize();
};

class USERS_DAT : public DATAFILE<USERSDATA> {
  public:
    void Open();
    int Read(std::uint16_t record);
    int Write(std::uint16_t record);
    void Close();
    int OpenRead(std::uint16_t record);
    int OpenReadClose(std::uint16_t record);
    int WriteClose(std::uint16_t record);

#define TB_TEXT(f)                                                                                 \
    char* f() {                                                                                    \
        return TBFieldText(Data.f, sizeof Data.f, f##Shown);                                       \
    }                                                                                              \
    void f(const char* v) {                                                                        \
        TBSetText(Data.f, sizeof Data.f, v);                                                       \
    }                                                                                              \
                                                                                                   \
  private:                                                                                         \
    char f##Shown[sizeof Data.f] = {};                                                             \
                                                                                                   \
  public:
#define TB_NUM(f, type)                                                                            \
    type f() const {                                                                               \
        return Data.f;                                                                             \
    }                                                                                              \
    void f(type v) {                                                                               \
        Data.f = v;                                                                                \
    }
#define TB_FLAG(f, bit)                                                                            \
    int f() const {                                                                                \
        return GetBit(Data.BitFields, bit);                                                        \
    }                                                                                              \
    void f(int v) {                                                                                \
        ModifyBit(Data.BitFields, bit, v);                                                         \
    }

    TB_TEXT(Name)
    TB_TEXT(Alias)
    TB_TEXT(Password)
    TB_TEXT(StreetAddress1)
    TB_TEXT(StreetAddress2)
    TB_TEXT(City)
    TB_TEXT(State)
    TB_TEXT(Country)
    TB_TEXT(ZipCode)
    TB_TEXT(PhoneNumber)
    TB_TEXT(Birthday)
    TB_TEXT(DateOfFirstCall)
    TB_TEXT(DateOfLastFileCheck)
    TB_TEXT(SubscriptionExpirationDate)
    TB_TEXT(DateAndTimeOfLastCall)
    TB_NUM(ExpertMode, std::int16_t)
    TB_NUM(SecurityLevel, std::int16_t)
    TB_NUM(NumberOfCalls, std::int16_t)
    TB_NUM(TimeLeftForToday, std::int16_t)
    TB_NUM(LastMessageConference, std::int16_t)
    TB_NUM(LastFileArea, std::int16_t)
    TB_NUM(DefaultProtocol, std::int16_t)
    TB_NUM(NumberOfCallsToday, std::int16_t)
    TB_NUM(QWKNetworkNode, std::int16_t)
    TB_NUM(DefaultEditor, std::int16_t)
    TB_NUM(InitialChatStatus, std::int16_t)
    TB_NUM(NumberOfFilesDownloadedToday, std::int16_t)
    TB_NUM(ArchiveUsedInQWK, std::int16_t)
    TB_NUM(NumberOfFilesUploaded, std::int32_t)
    TB_NUM(NumberOfFilesDownloaded, std::int32_t)
    TB_NUM(NumberOfKBytesUploaded, std::int32_t)
    TB_NUM(NumberOfKBytesDownloaded, std::int32_t)
    TB_NUM(NumberOfMessagesPosted, std::int32_t)
    TB_NUM(NumberOfBytesDownloadedToday, std::int32_t)

    TB_FLAG(LockedOut, 0)
    TB_FLAG(MarkedForDeletion, 1)
    TB_FLAG(IncludeLOGON1InQWK, 2)
    TB_FLAG(IncludeGOODBYEInQWK, 3)
    TB_FLAG(IncludeBulletinsInQWK, 4)
    TB_FLAG(IncludeNewFilesInQWK, 5)
    TB_FLAG(IncludeNewsletterInQWK, 6)
    TB_FLAG(CheckWaitingMessages, 7)
    TB_FLAG(GoodbyeAfterUpload, 8)
    TB_FLAG(AttachedFilesInQWK, 9)

    // One flag per network in NetworkFlags, numbered as BitFields are.
    int Network(int network) const {
        return GetBit(Data.NetworkFlags, network);
    }
    void Network(int network, int value) {
        ModifyBit(Data.NetworkFlags, network, value);
    }
    std::uint8_t* NetworkPtr() {
        return Data.NetworkFlags;
    }
    std::uint8_t* ReservedDataArea() {
        return Data.ReservedDataArea;
    }
};

class USERS_IDX : public DATAFILE<USERSINDEX> {
  public:
    // 0 opens MWORK\USERS.IDX, 1 MWORK\ALIAS.IDX; any other value opens nothing.
    void Open(int which);
    std::int32_t Search(const char* name);
    std::int32_t Insert(const char* name, std::int32_t recordNumber);
    std::int32_t Replace(const char* oldName, const char* newName);
};

class USERS_SPM : public DATAFILE<USERSSUPMESSAGES> {
  public:
    void Open();
};

class USERS_SPF : public DATAFILE<USERSSUPFILES> {
  public:
    void Open();
};

class MCONF_DAT : public DATAFILE<MCONFDATA> {
  public:
    void Open();
};

class NETWORK_DAT : public DATAFILE<NETWORKDATA> {
  public:
    void Open();
};

class MNNNN_HDR : public DATAFILE<MHDRDATA> {
  public:
    // Opens MWORK\Mnnnn.HDR of the conference.
    void Open(int conference);
    std::int32_t Search(std::int32_t number);
    std::int32_t GetNext(std::int32_t number);
    std::int32_t GetYourNext(std::int32_t hash, std::int32_t number);
};

class FAREA_DAT : public DATAFILE<FAREADATA> {
  public:
    void Open();
};

class DOORS_TMP : public DATAFILE<DOORSTMPDATA> {
  public:
    void Open();
    int Read();
    int Write();
    void Close();
    int OpenRead();
    int OpenReadClose();
    int WriteClose();

    TB_NUM(TimeLeftAtLogon, std::int16_t)
    TB_NUM(CurrentFileArea, std::int16_t)
    TB_NUM(CurrentMessageConference, std::int16_t)
    TB_NUM(FrontEndTime, std::int16_t)
    TB_NUM(WhereTheDoorWasCalledFrom, std::int16_t)
    TB_NUM(LanguageNumber, std::int16_t)
    TB_NUM(NumberOfFilesFlagged, std::int16_t)
    TB_NUM(TimeInDOORSYS, std::int16_t)
    TB_NUM(UserRecordNumber, std::int32_t)
    TB_NUM(BaudRate, std::int32_t)
    TB_NUM(FrontEndBaudRate, std::int32_t)
    TB_NUM(TimeWhenUserLoggedOn, std::int32_t)

    TB_FLAG(ANSI, 0)
    TB_FLAG(FrontEnd, 1)
    TB_FLAG(FrontEndHangUp, 2)
    TB_FLAG(UserWindow, 3)
    TB_FLAG(ChatRequested, 4)
    TB_FLAG(EventPending, 5)
    TB_FLAG(GoodbyeFromDoor, 6)
    TB_FLAG(ForceBoardDownAfterCall, 7)
    TB_FLAG(RIPscrip, 8)
    TB_FLAG(DOORSYS, 9)
    TB_FLAG(ErrorCorrectingConnection, 10)

#undef TB_TEXT
#undef TB_NUM
#undef TB_FLAG
};

class WHOSON_DAT : public DATAFILE<WHOSONDATA> {
  public:
    void Open();
    int kbhit(int node);
    int getch(int node);
    void putch(int node, int c);
    void puts(int node, const char* text);
};

class EVENTS_DAT : public DATAFILE<EVENTSDATA> {
  public:
    // Opens NWORK\<name> in the node's main directory.
    void Open(const char* name);
};

extern SYSDAT1_DAT TBSysDat1_Dat;
extern SYSDAT2_DAT TBSysDat2_Dat;
extern NODE_DAT TBNode_Dat;
extern USERS_DAT TBUsers_Dat;
extern USERS_IDX TBUsers_Idx;
extern USERS_IDX TBAlias_Idx;
extern USERS_SPM TBUsers_Spm;
extern USERS_SPF TBUsers_Spf;
extern MCONF_DAT TBMconf_Dat;
extern NETWORK_DAT TBNetwork_Dat;
extern MNNNN_HDR TBMnnnn_Hdr;
extern FAREA_DAT TBFarea_Dat;
extern DOORS_TMP TBDoors_Tmp;
extern WHOSON_DAT TBWhoson_Dat;
extern EVENTS_DAT TBEvents_Dat;
