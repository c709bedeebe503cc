// The board's record layouts, byte for byte as the board and its tools keep them. Every field
// is a byte array, so a record has no padding, no alignment and the same bytes in memory as in
// its file on any host; integers are stored little-endian and reached through LE16 / LE32.
#pragma once

#include <cstddef>
#include <cstdint>

// Explicit little-endian integers, read and written byte by byte.
inline std::int16_t TBGetLE16(const std::uint8_t* p) {
    // The bytes are promoted to int, so shifting the high one by 8 cannot overflow. Narrowing to
    // 16 unsigned bits and then to signed restores the sign: FE FF gives 0xFFFE, which reads as
    // -2.
    return std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
}
inline std::int32_t TBGetLE32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more
    // shifted by 24 would overflow a signed int. Bytes 78 56 34 12 give 0x12345678.
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                        (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}
inline void TBPutLE16(std::uint8_t* p, std::int16_t v) {
    // Going through the unsigned type makes the shift work on the plain bit pattern, so negative
    // values split cleanly: -2 becomes 0xFFFE and is stored as FE FF.
    std::uint16_t u = std::uint16_t(v);
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
}
inline void TBPutLE32(std::uint8_t* p, std::int32_t v) {
    std::uint32_t u = std::uint32_t(v);
    // The casts keep the low eight bits after each shift, so 0x12345678 is stored as 78 56 34 12
    // whatever the byte order of the host, and TBGetLE32 rebuilds the same value.
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
    p[2] = std::uint8_t(u >> 16);
    p[3] = std::uint8_t(u >> 24);
}

// A signed 16-bit field of a record; converts to and from std::int16_t.
struct LE16 {
    // A lone byte array with no constructor keeps the type trivial, so a record made of such
    // fields can be filled or written as raw bytes. It also means that a local record holds
    // undefined values until it is read, cleared or set.
    std::uint8_t Bytes[2];
    std::int16_t get() const { return TBGetLE16(Bytes); }
    void set(std::int16_t v) { TBPutLE16(Bytes, v); }
    // An argument passed through an ellipsis is not converted, so a printf-style call needs get()
    // or a cast. The result is a copy, so field += 1 does not compile; write field = field + 1.
    operator std::int16_t() const { return get(); }
    // A wider number is cut to 16 bits on its way into the parameter, with no run-time check:
    // assigning 40000 stores 40 9C and reads back as -25536.
    LE16& operator=(std::int16_t v) {
        set(v);
        return *this;
    }
};

// A signed 32-bit field of a record; converts to and from std::int32_t.
struct LE32 {
    std::uint8_t Bytes[4];
    std::int32_t get() const { return TBGetLE32(Bytes); }
    void set(std::int32_t v) { TBPutLE32(Bytes, v); }
    // Assigning an LE32 to an LE16 goes through this conversion and then a narrowing, so a value
    // above 32767 changes on the way.
    operator std::int32_t() const { return get(); }
    LE32& operator=(std::int32_t v) {
        set(v);
        return *this;
    }
};

// Alignment 1 lets a field stand at an odd offset with no filler before it, as RecordNumber does
// at offset 61 of USERSINDEX. A plain std::int32_t there would move to 64 on common hosts and
// lengthen the record.
static_assert(sizeof(LE16) == 2 && alignof(LE16) == 1);
static_assert(sizeof(LE32) == 4 && alignof(LE32) == 1);

// Counts of defined flags in BitFields; the kit clears every higher flag when it writes.
inline constexpr int TB_DOORSTMP_FLAGS = 11;
// At one bit a flag, 10 flags need two of the ten bytes in USERSDATA::BitFields, which has room
// for 80.
inline constexpr int TB_USERS_FLAGS = 10;
inline constexpr int TB_SYSDAT1_FLAGS = 19;
inline constexpr int TB_NODE_FLAGS = 11;
// This count belongs to a BitFields of a single byte, so at one bit a flag it cannot pass 8
// without changing the size of USERSSUPMESSAGES.
inline constexpr int TB_USERSSPM_FLAGS = 2;

// NWORK\DOORS.TMP: the caller now on line, written by the board before it runs a door.
struct DOORSTMPDATA {
    // Eight 16-bit fields fill bytes 0 to 15, so the 32-bit ones start at 16.
    LE16 TimeLeftAtLogon;
    LE16 CurrentFileArea;
    LE16 CurrentMessageConference;
    LE16 FrontEndTime;
    LE16 WhereTheDoorWasCalledFrom;
    LE16 LanguageNumber;
    LE16 NumberOfFilesFlagged;
    LE16 TimeInDOORSYS;
    LE32 UserRecordNumber;
    LE32 BaudRate;
    LE32 FrontEndBaudRate;
    LE32 TimeWhenUserLoggedOn;
    // The flags close the record at 42 bytes. There is no reserved area to take a new field from,
    // so adding one would change the record's length.
    std::uint8_t BitFields[10];
};

// MWORK\USERS.DAT: one user.
struct USERSDATA {
    // The same 61 bytes as Alias, USERSINDEX::Name and MHDRDATA's From and To, so a name can be
    // copied between them whole. With a closing NUL that is 60 characters.
    char Name[61];
    char Alias[61];
    char Password[16];
    char StreetAddress1[41];
    char StreetAddress2[41];
    char City[31];
    char State[31];
    char Country[31];
    char ZipCode[11];
    char PhoneNumber[31];
    // Nine bytes give room for eight characters and a NUL. DateAndTimeOfLastCall has 15, the same
    // width as MHDRDATA::DateAndTime.
    char Birthday[9];
    char DateOfFirstCall[9];
    char DateOfLastFileCheck[9];
    char SubscriptionExpirationDate[9];
    char DateAndTimeOfLastCall[15];
    // The fifteen texts above add up to 406 bytes. Thirteen 16-bit fields follow, 26 bytes, which
    // puts the first 32-bit counter at 432.
    LE16 ExpertMode;
    LE16 SecurityLevel;
    LE16 NumberOfCalls;
    LE16 TimeLeftForToday;
    LE16 LastMessageConference;
    LE16 LastFileArea;
    LE16 DefaultProtocol;
    LE16 NumberOfCallsToday;
    LE16 QWKNetworkNode;
    LE16 DefaultEditor;
    LE16 InitialChatStatus;
    LE16 NumberOfFilesDownloadedToday;
    LE16 ArchiveUsedInQWK;
    LE32 NumberOfFilesUploaded;
    LE32 NumberOfFilesDownloaded;
    LE32 NumberOfKBytesUploaded;
    LE32 NumberOfKBytesDownloaded;
    LE32 NumberOfMessagesPosted;
    // A signed 32-bit field holds at most 2147483647, a limit that a count in bytes reaches far
    // sooner than the counts in KBytes above.
    LE32 NumberOfBytesDownloadedToday;
    std::uint8_t NetworkFlags[2];
    std::uint8_t BitFields[10];
    // Fills the record up to 1024 bytes: 468 in use and 556 here. A new field has to come off the
    // front of this area, with the array shortened by as many bytes, or the following records in
    // the file would no longer be found.
    std::uint8_t ReservedDataArea[556];
};

// SYSDAT2.DAT: the node's pointer to the board's shared directory.
struct SYSDAT2DATA {
    char Node1sMainDirectory[81];
    std::uint8_t ReservedDataArea[175];
};

// SYSDAT1.DAT in node 1's main directory: the board's settings.
struct SYSDAT1DATA {
    char HostCode[81];
    char BoardName[41];
    char SysopName[61];
    char DefaultArchiveExtension[4];
    char SystemPassword[16];
    char VirusCheckerCommandLine[81];
    // Seven pairs of command lines, compress then uncompress, in the order ZIP, ARJ, LZH, ARC,
    // PAK, SDN, RAR. A pair takes 162 bytes, so pair i, counted from 0, starts at 284 + 162 * i;
    // RAR, with i = 6, starts at 1256.
    char ZIPCompressCommandLine[81];
    char ZIPUnCompressCommandLine[81];
    char ARJCompressCommandLine[81];
    char ARJUnCompressCommandLine[81];
    char LZHCompressCommandLine[81];
    char LZHUnCompressCommandLine[81];
    char ARCCompressCommandLine[81];
    char ARCUnCompressCommandLine[81];
    char PAKCompressCommandLine[81];
    char PAKUnCompressCommandLine[81];
    char SDNCompressCommandLine[81];
    char SDNUnCompressCommandLine[81];
    char RARCompressCommandLine[81];
    char RARUnCompressCommandLine[81];
    char BoardStartDate[9];
    // The nine-byte date before this puts the fifteen 16-bit fields at odd offsets, from 1427 to
    // 1455. They are to be reached through LE16, not through a pointer to a 16-bit integer, which
    // some hosts cannot load from an odd address.
    LE16 TotalNodes;
    LE16 CallsToday;
    LE16 MessagesToday;
    LE16 UploadsToday;
    LE16 DownloadsToday;
    LE16 DefaultDailyTimeLimit;
    LE16 DefaultDailyLogons;
    LE16 DefaultTimePerLogon;
    LE16 MinimumSysopSecurityLevel;
    LE16 NewUserSecurityLevel;
    LE16 NewUserTimeLimit;
    LE16 UploadTimeCompensationRatio;
    LE16 MinimumFileAttachmentSecurityLev;
    LE16 MinimumAtVariableSecurityLevel;
    LE16 FastLogonSecurityLevel;
    LE32 TotalCalls;
    std::uint8_t BitFields[10];
    std::uint8_t ReservedDataArea[2625];
};

// NODE.DAT: the node's modem and port settings.
struct NODEDATA {
    char InitializationString[81];
    char ErrorCorrectingConnectionMessage[5];
    char ATZString[16];
    char ATAString[16];
    char ATH0String[16];
    char ATH1String[16];
    char DateOfLastCall[9];
    // Eight 16-bit fields from offset 159 to 174, followed by the 32-bit rate at 175.
    LE16 NodeNumber;
    LE16 SerialPort;
    LE16 DelayBeforeATA;
    LE16 NumberOfRings;
    LE16 NodeSecurityLevel;
    LE16 MaximumKeyboardIdleTime;
    LE16 NonStandardIRQNumber;
    LE16 DelayAfterCONNECT;
    // A rate needs the wider field: 57600 would not fit a signed 16-bit one and would read back as
    // -7936.
    LE32 MaximumBaudRate;
    std::uint8_t BitFields[10];
    std::uint8_t ReservedDataArea[3907];
};

// One slot of a name index (MWORK\USERS.IDX, MWORK\ALIAS.IDX); an empty Name is a free slot.
struct USERSINDEX {
    // Free slots are told by this field alone, so test its first byte before using RecordNumber.
    char Name[61];
    // The slot has no reserved area, so slots are 65 bytes apart: in an array, slot 3 counted from
    // 0 starts at byte 195.
    LE32 RecordNumber;
};

// MWORK\USERS.SPM: one user's state in one message conference.
struct USERSSUPMESSAGES {
    // Both message numbers are 32 bits wide, as MHDRDATA::Number is, so a number taken from a
    // header fits without being cut.
    LE32 LastMessageRead;
    LE32 LastWaitingMessageRead;
    LE16 WaitingMessageCounter;
    LE16 QueuedConference;
    std::uint8_t BitFields[1];
};

// MWORK\USERS.SPF.
struct USERSSUPFILES {
    // The whole record is this one byte, so in an array, record n counted from 0 is simply byte n.
    std::uint8_t BitFields[1];
};

// MWORK\MCONF.DAT: one message conference.
struct MCONFDATA {
    char Name[41];
    LE16 ReadSecurityLevel;
    LE16 PostSecurityLevel;
    LE16 TriPackNumberOfDaysToSave;
    // Sits at offset 47, after a 41-byte name and three 16-bit fields. It has the same type as
    // MHDRDATA::Number, so the two compare directly.
    LE32 HighestMessageNumber;
    std::uint8_t NetworkFlags[2];
    std::uint8_t BitFields[10];
    std::uint8_t ReservedDataArea[961];
};

// MWORK\NETWORK.DAT: one network.
struct NETWORKDATA {
    char Name[41];
    std::uint8_t ReservedDataArea[215];
};

// MWORK\Mnnnn.HDR: one message header.
struct MHDRDATA {
    char From[61];
    char To[61];
    char Subject[61];
    char NameOfAttachedFile[81];
    char DateAndTime[15];
    // Two addresses of four fields each in the same order, zone, net, node, point: the sender's
    // from offset 279 and the addressee's from 287. Keep the orders alike, since the two halves
    // have the same layout.
    LE16 NetMailFromZone;
    LE16 NetMailFromNet;
    LE16 NetMailFromNode;
    LE16 NetMailFromPoint;
    LE16 NetMailToZone;
    LE16 NetMailToNet;
    LE16 NetMailToNode;
    LE16 NetMailToPoint;
    // Signed, so with MessageLength it can describe text only within the first 2147483647 bytes of
    // a file.
    LE32 OffsetIntoTextFile;
    LE32 MessageLength;
    LE32 Number;
    LE32 NumberOfMessageThisRepliesTo;
    // A hash with its top bit set reads back negative: 0x80000000 becomes -2147483648. Convert
    // both sides to the same signedness and width before comparing it with a computed hash.
    LE32 FromHash;
    LE32 ToHash;
    std::uint8_t BitFields[10];
    std::uint8_t ReservedDataArea[695];
};

// MWORK\FAREA.DAT: one file area.
struct FAREADATA {
    char Name[41];
    char FileAreaPath[81];
    char FileAreaUploadPath[81];
    char FileAreaFileList[81];
    char FileAreaUploadList[81];
    char FileAreaIndexFile[81];
    // Ten paths of 81 bytes laid end to end, 810 in all. Path i, counted from 0, starts at 446 +
    // 81 * i, so the last starts at 1175 and ends where SecurityLevel begins, at 1256.
    char AdditionalFileAreaPaths[10][81];
    LE16 SecurityLevel;
    LE16 ViewSecurityLevel;
    LE16 SortType;
    std::uint8_t BitFields[10];
    std::uint8_t ReservedDataArea[2824];
};

// MWORK\WHOSON.DAT: one node's presence and its chat ring (empty when Head equals Tail).
inline constexpr int TB_CHAT_RING_SIZE = 1024;
struct WHOSONDATA {
    char Name[61];
    // Changing TB_CHAT_RING_SIZE moves the fields after this one and stops the build, because the
    // layout checks below give the width as the literal 1024.
    char ChatBuffer[TB_CHAT_RING_SIZE];
    LE16 ChatStatus;
    LE16 NodeChattingWith;
    // If Head and Tail are kept as positions from 0 to 1023, the ring can hold 1023 bytes at most:
    // one more would make them equal again, and a full ring would pass for an empty one.
    LE16 Head;
    LE16 Tail;
    std::uint8_t ReservedDataArea[3003];
};

// NWORK\<name>: one scheduled event.
struct EVENTSDATA {
    // Six bytes leave room for five characters and a NUL, enough for a time such as 23:59.
    char Time[6];
    // Thirteen bytes fit a DOS 8.3 name, 8 + 1 + 3 characters, and its NUL, but no directory.
    char File[13];
    LE16 Day;
    std::uint8_t BitFields[1];
    std::uint8_t ReservedDataArea[234];
};

// Checks place and width together at compile time. A check of the record's size alone would miss
// two fields of equal width that had changed places. The field's name goes into the message, as in
// "USERSDATA::Alias is out of place".
#define TB_FIELD_AT(T, field, offset, width)                                                       \
    static_assert(offsetof(T, field) == (offset) && sizeof(T::field) == (width),                   \
                  #T "::" #field " is out of place")

// Eight fields of 2 bytes, four of 4 and 10 flag bytes: 16 + 16 + 10 = 42.
static_assert(sizeof(DOORSTMPDATA) == 42);
TB_FIELD_AT(DOORSTMPDATA, TimeLeftAtLogon, 0, 2);
TB_FIELD_AT(DOORSTMPDATA, CurrentFileArea, 2, 2);
TB_FIELD_AT(DOORSTMPDATA, CurrentMessageConference, 4, 2);
TB_FIELD_AT(DOORSTMPDATA, FrontEndTime, 6, 2);
TB_FIELD_AT(DOORSTMPDATA, WhereTheDoorWasCalledFrom, 8, 2);
TB_FIELD_AT(DOORSTMPDATA, LanguageNumber, 10, 2);
TB_FIELD_AT(DOORSTMPDATA, NumberOfFilesFlagged, 12, 2);
TB_FIELD_AT(DOORSTMPDATA, TimeInDOORSYS, 14, 2);
TB_FIELD_AT(DOORSTMPDATA, UserRecordNumber, 16, 4);
TB_FIELD_AT(DOORSTMPDATA, BaudRate, 20, 4);
TB_FIELD_AT(DOORSTMPDATA, FrontEndBaudRate, 24, 4);
TB_FIELD_AT(DOORSTMPDATA, TimeWhenUserLoggedOn, 28, 4);
TB_FIELD_AT(DOORSTMPDATA, BitFields, 32, 10);

// In these lists an offset is the previous offset plus the previous width, as in Password at 61 +
// 61 = 122. The last pair gives the record's size: 468 + 556 = 1024.
static_assert(sizeof(USERSDATA) == 1024);
TB_FIELD_AT(USERSDATA, Name, 0, 61);
TB_FIELD_AT(USERSDATA, Alias, 61, 61);
TB_FIELD_AT(USERSDATA, Password, 122, 16);
TB_FIELD_AT(USERSDATA, StreetAddress1, 138, 41);
TB_FIELD_AT(USERSDATA, StreetAddress2, 179, 41);
TB_FIELD_AT(USERSDATA, City, 220, 31);
TB_FIELD_AT(USERSDATA, State, 251, 31);
TB_FIELD_AT(USERSDATA, Country, 282, 31);
TB_FIELD_AT(USERSDATA, ZipCode, 313, 11);
TB_FIELD_AT(USERSDATA, PhoneNumber, 324, 31);
TB_FIELD_AT(USERSDATA, Birthday, 355, 9);
TB_FIELD_AT(USERSDATA, DateOfFirstCall, 364, 9);
TB_FIELD_AT(USERSDATA, DateOfLastFileCheck, 373, 9);
TB_FIELD_AT(USERSDATA, SubscriptionExpirationDate, 382, 9);
TB_FIELD_AT(USERSDATA, DateAndTimeOfLastCall, 391, 15);
TB_FIELD_AT(USERSDATA, ExpertMode, 406, 2);
TB_FIELD_AT(USERSDATA, SecurityLevel, 408, 2);
TB_FIELD_AT(USERSDATA, NumberOfCalls, 410, 2);
TB_FIELD_AT(USERSDATA, TimeLeftForToday, 412, 2);
TB_FIELD_AT(USERSDATA, LastMessageConference, 414, 2);
TB_FIELD_AT(USERSDATA, LastFileArea, 416, 2);
TB_FIELD_AT(USERSDATA, DefaultProtocol, 418, 2);
TB_FIELD_AT(USERSDATA, NumberOfCallsToday, 420, 2);
TB_FIELD_AT(USERSDATA, QWKNetworkNode, 422, 2);
TB_FIELD_AT(USERSDATA, DefaultEditor, 424, 2);
TB_FIELD_AT(USERSDATA, InitialChatStatus, 426, 2);
TB_FIELD_AT(USERSDATA, NumberOfFilesDownloadedToday, 428, 2);
TB_FIELD_AT(USERSDATA, ArchiveUsedInQWK, 430, 2);
TB_FIELD_AT(USERSDATA, NumberOfFilesUploaded, 432, 4);
TB_FIELD_AT(USERSDATA, NumberOfFilesDownloaded, 436, 4);
TB_FIELD_AT(USERSDATA, NumberOfKBytesUploaded, 440, 4);
TB_FIELD_AT(USERSDATA, NumberOfKBytesDownloaded, 444, 4);
TB_FIELD_AT(USERSDATA, NumberOfMessagesPosted, 448, 4);
TB_FIELD_AT(USERSDATA, NumberOfBytesDownloadedToday, 452, 4);
TB_FIELD_AT(USERSDATA, NetworkFlags, 456, 2);
TB_FIELD_AT(USERSDATA, BitFields, 458, 10);
TB_FIELD_AT(USERSDATA, ReservedDataArea, 468, 556);

static_assert(sizeof(SYSDAT2DATA) == 256);
TB_FIELD_AT(SYSDAT2DATA, Node1sMainDirectory, 0, 81);
TB_FIELD_AT(SYSDAT2DATA, ReservedDataArea, 81, 175);

static_assert(sizeof(SYSDAT1DATA) == 4096);
TB_FIELD_AT(SYSDAT1DATA, HostCode, 0, 81);
TB_FIELD_AT(SYSDAT1DATA, BoardName, 81, 41);
TB_FIELD_AT(SYSDAT1DATA, SysopName, 122, 61);
TB_FIELD_AT(SYSDAT1DATA, DefaultArchiveExtension, 183, 4);
TB_FIELD_AT(SYSDAT1DATA, SystemPassword, 187, 16);
TB_FIELD_AT(SYSDAT1DATA, VirusCheckerCommandLine, 203, 81);
TB_FIELD_AT(SYSDAT1DATA, ZIPCompressCommandLine, 284, 81);
TB_FIELD_AT(SYSDAT1DATA, ZIPUnCompressCommandLine, 365, 81);
TB_FIELD_AT(SYSDAT1DATA, ARJCompressCommandLine, 446, 81);
TB_FIELD_AT(SYSDAT1DATA, ARJUnCompressCommandLine, 527, 81);
TB_FIELD_AT(SYSDAT1DATA, LZHCompressCommandLine, 608, 81);
TB_FIELD_AT(SYSDAT1DATA, LZHUnCompressCommandLine, 689, 81);
TB_FIELD_AT(SYSDAT1DATA, ARCCompressCommandLine, 770, 81);
TB_FIELD_AT(SYSDAT1DATA, ARCUnCompressCommandLine, 851, 81);
TB_FIELD_AT(SYSDAT1DATA, PAKCompressCommandLine, 932, 81);
TB_FIELD_AT(SYSDAT1DATA, PAKUnCompressCommandLine, 1013, 81);
TB_FIELD_AT(SYSDAT1DATA, SDNCompressCommandLine, 1094, 81);
TB_FIELD_AT(SYSDAT1DATA, SDNUnCompressCommandLine, 1175, 81);
TB_FIELD_AT(SYSDAT1DATA, RARCompressCommandLine, 1256, 81);
TB_FIELD_AT(SYSDAT1DATA, RARUnCompressCommandLine, 1337, 81);
TB_FIELD_AT(SYSDAT1DATA, BoardStartDate, 1418, 9);
// From here the 16-bit fields advance by 2, through 1455; TotalCalls follows at 1457 and is 4
// wide, so BitFields starts at 1461.
TB_FIELD_AT(SYSDAT1DATA, TotalNodes, 1427, 2);
TB_FIELD_AT(SYSDAT1DATA, CallsToday, 1429, 2);
TB_FIELD_AT(SYSDAT1DATA, MessagesToday, 1431, 2);
TB_FIELD_AT(SYSDAT1DATA, UploadsToday, 1433, 2);
TB_FIELD_AT(SYSDAT1DATA, DownloadsToday, 1435, 2);
TB_FIELD_AT(SYSDAT1DATA, DefaultDailyTimeLimit, 1437, 2);
TB_FIELD_AT(SYSDAT1DATA, DefaultDailyLogons, 1439, 2);
TB_FIELD_AT(SYSDAT1DATA, DefaultTimePerLogon, 1441, 2);
TB_FIELD_AT(SYSDAT1DATA, MinimumSysopSecurityLevel, 1443, 2);
TB_FIELD_AT(SYSDAT1DATA, NewUserSecurityLevel, 1445, 2);
TB_FIELD_AT(SYSDAT1DATA, NewUserTimeLimit, 1447, 2);
TB_FIELD_AT(SYSDAT1DATA, UploadTimeCompensationRatio, 1449, 2);
TB_FIELD_AT(SYSDAT1DATA, MinimumFileAttachmentSecurityLev, 1451, 2);
TB_FIELD_AT(SYSDAT1DATA, MinimumAtVariableSecurityLevel, 1453, 2);
TB_FIELD_AT(SYSDAT1DATA, FastLogonSecurityLevel, 1455, 2);
TB_FIELD_AT(SYSDAT1DATA, TotalCalls, 1457, 4);
TB_FIELD_AT(SYSDAT1DATA, BitFields, 1461, 10);
TB_FIELD_AT(SYSDAT1DATA, ReservedDataArea, 1471, 2625);

static_assert(sizeof(NODEDATA) == 4096);
TB_FIELD_AT(NODEDATA, InitializationString, 0, 81);
TB_FIELD_AT(NODEDATA, ErrorCorrectingConnectionMessage, 81, 5);
TB_FIELD_AT(NODEDATA, ATZString, 86, 16);
TB_FIELD_AT(NODEDATA, ATAString, 102, 16);
TB_FIELD_AT(NODEDATA, ATH0String, 118, 16);
TB_FIELD_AT(NODEDATA, ATH1String, 134, 16);
TB_FIELD_AT(NODEDATA, DateOfLastCall, 150, 9);
TB_FIELD_AT(NODEDATA, NodeNumber, 159, 2);
TB_FIELD_AT(NODEDATA, SerialPort, 161, 2);
TB_FIELD_AT(NODEDATA, DelayBeforeATA, 163, 2);
TB_FIELD_AT(NODEDATA, NumberOfRings, 165, 2);
TB_FIELD_AT(NODEDATA, NodeSecurityLevel, 167, 2);
TB_FIELD_AT(NODEDATA, MaximumKeyboardIdleTime, 169, 2);
TB_FIELD_AT(NODEDATA, NonStandardIRQNumber, 171, 2);
TB_FIELD_AT(NODEDATA, DelayAfterCONNECT, 173, 2);
TB_FIELD_AT(NODEDATA, MaximumBaudRate, 175, 4);
TB_FIELD_AT(NODEDATA, BitFields, 179, 10);
TB_FIELD_AT(NODEDATA, ReservedDataArea, 189, 3907);

// 61 + 4 with nothing between or after. This size is the step from slot to slot in an index, so it
// must not be rounded up to 68.
static_assert(sizeof(USERSINDEX) == 65);
TB_FIELD_AT(USERSINDEX, Name, 0, 61);
TB_FIELD_AT(USERSINDEX, RecordNumber, 61, 4);

// Two 4-byte fields, two 2-byte fields and one flag byte: 8 + 4 + 1 = 13.
static_assert(sizeof(USERSSUPMESSAGES) == 13);
TB_FIELD_AT(USERSSUPMESSAGES, LastMessageRead, 0, 4);
TB_FIELD_AT(USERSSUPMESSAGES, LastWaitingMessageRead, 4, 4);
TB_FIELD_AT(USERSSUPMESSAGES, WaitingMessageCounter, 8, 2);
TB_FIELD_AT(USERSSUPMESSAGES, QueuedConference, 10, 2);
TB_FIELD_AT(USERSSUPMESSAGES, BitFields, 12, 1);

static_assert(sizeof(USERSSUPFILES) == 1);
TB_FIELD_AT(USERSSUPFILES, BitFields, 0, 1);

static_assert(sizeof(MCONFDATA) == 1024);
TB_FIELD_AT(MCONFDATA, Name, 0, 41);
TB_FIELD_AT(MCONFDATA, ReadSecurityLevel, 41, 2);
TB_FIELD_AT(MCONFDATA, PostSecurityLevel, 43, 2);
TB_FIELD_AT(MCONFDATA, TriPackNumberOfDaysToSave, 45, 2);
TB_FIELD_AT(MCONFDATA, HighestMessageNumber, 47, 4);
TB_FIELD_AT(MCONFDATA, NetworkFlags, 51, 2);
TB_FIELD_AT(MCONFDATA, BitFields, 53, 10);
TB_FIELD_AT(MCONFDATA, ReservedDataArea, 63, 961);

static_assert(sizeof(NETWORKDATA) == 256);
TB_FIELD_AT(NETWORKDATA, Name, 0, 41);
TB_FIELD_AT(NETWORKDATA, ReservedDataArea, 41, 215);

static_assert(sizeof(MHDRDATA) == 1024);
TB_FIELD_AT(MHDRDATA, From, 0, 61);
TB_FIELD_AT(MHDRDATA, To, 61, 61);
TB_FIELD_AT(MHDRDATA, Subject, 122, 61);
TB_FIELD_AT(MHDRDATA, NameOfAttachedFile, 183, 81);
TB_FIELD_AT(MHDRDATA, DateAndTime, 264, 15);
TB_FIELD_AT(MHDRDATA, NetMailFromZone, 279, 2);
TB_FIELD_AT(MHDRDATA, NetMailFromNet, 281, 2);
TB_FIELD_AT(MHDRDATA, NetMailFromNode, 283, 2);
TB_FIELD_AT(MHDRDATA, NetMailFromPoint, 285, 2);
TB_FIELD_AT(MHDRDATA, NetMailToZone, 287, 2);
TB_FIELD_AT(MHDRDATA, NetMailToNet, 289, 2);
TB_FIELD_AT(MHDRDATA, NetMailToNode, 291, 2);
TB_FIELD_AT(MHDRDATA, NetMailToPoint, 293, 2);
// The eight 16-bit address fields end at 295, and six 32-bit fields run from here to 319, where
// the flags start.
TB_FIELD_AT(MHDRDATA, OffsetIntoTextFile, 295, 4);
TB_FIELD_AT(MHDRDATA, MessageLength, 299, 4);
TB_FIELD_AT(MHDRDATA, Number, 303, 4);
TB_FIELD_AT(MHDRDATA, NumberOfMessageThisRepliesTo, 307, 4);
TB_FIELD_AT(MHDRDATA, FromHash, 311, 4);
TB_FIELD_AT(MHDRDATA, ToHash, 315, 4);
TB_FIELD_AT(MHDRDATA, BitFields, 319, 10);
TB_FIELD_AT(MHDRDATA, ReservedDataArea, 329, 695);

static_assert(sizeof(FAREADATA) == 4096);
TB_FIELD_AT(FAREADATA, Name, 0, 41);
TB_FIELD_AT(FAREADATA, FileAreaPath, 41, 81);
TB_FIELD_AT(FAREADATA, FileAreaUploadPath, 122, 81);
TB_FIELD_AT(FAREADATA, FileAreaFileList, 203, 81);
TB_FIELD_AT(FAREADATA, FileAreaUploadList, 284, 81);
TB_FIELD_AT(FAREADATA, FileAreaIndexFile, 365, 81);
// The width is that of the whole two-dimensional array, 10 * 81, so a change in either the number
// of paths or their length is caught here.
TB_FIELD_AT(FAREADATA, AdditionalFileAreaPaths, 446, 810);
TB_FIELD_AT(FAREADATA, SecurityLevel, 1256, 2);
TB_FIELD_AT(FAREADATA, ViewSecurityLevel, 1258, 2);
TB_FIELD_AT(FAREADATA, SortType, 1260, 2);
TB_FIELD_AT(FAREADATA, BitFields, 1262, 10);
TB_FIELD_AT(FAREADATA, ReservedDataArea, 1272, 2824);

static_assert(sizeof(WHOSONDATA) == 4096);
TB_FIELD_AT(WHOSONDATA, Name, 0, 61);
TB_FIELD_AT(WHOSONDATA, ChatBuffer, 61, 1024);
TB_FIELD_AT(WHOSONDATA, ChatStatus, 1085, 2);
TB_FIELD_AT(WHOSONDATA, NodeChattingWith, 1087, 2);
TB_FIELD_AT(WHOSONDATA, Head, 1089, 2);
TB_FIELD_AT(WHOSONDATA, Tail, 1091, 2);
TB_FIELD_AT(WHOSONDATA, ReservedDataArea, 1093, 3003);

// 6 + 13 + 2 + 1 bytes in use make 22, and the reserved 234 bring the record to 256.
static_assert(sizeof(EVENTSDATA) == 256);
TB_FIELD_AT(EVENTSDATA, Time, 0, 6);
TB_FIELD_AT(EVENTSDATA, File, 6, 13);
TB_FIELD_AT(EVENTSDATA, Day, 19, 2);
TB_FIELD_AT(EVENTSDATA, BitFields, 21, 1);
TB_FIELD_AT(EVENTSDATA, ReservedDataArea, 22, 234);

#undef TB_FIELD_AT
