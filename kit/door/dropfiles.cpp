#include "kit/door/dropfiles.h"

#include "kit/door/door_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kTextLimit = 80; // characters of a text global, before its NUL

[[noreturn]] void fail(const char* message) {
    pc::printf(message, gfilename);
    TDReportHostFile(gfilename);
    std::exit(TDStartupExitCode);
}

// Names the file in gfilename and opens it into gfile, or ends the door.
void open_drop_file(const char* name, const char* mode) {
    std::snprintf(gfilename, sizeof gfilename, "%s%s", doorfilepath, name);
    if (pc::access(gfilename, 0) != 0) fail("\xFE ERROR: %s not found!\a\a\n");
    gfile = pc::fopen(gfilename, mode);
    if (!gfile) fail("\xFE ERROR opening file: %s!\a\a\n");
}

void close_drop_file() {
    pc::fclose(gfile);
    gfile = nullptr;
}

// atol's reading of a number; out-of-range text saturates instead of being undefined.
long number(const char* text) {
    return std::strtol(text, nullptr, 10);
}

std::int16_t word(const char* text) {
    return std::int16_t(number(text));
}

std::int16_t word_line() {
    return word(TDReadLine());
}

std::int32_t long_line() {
    return std::int32_t(number(TDReadLine()));
}

// A port line such as "COM2:" or "COM2": the number from its fourth character on. A line too
// short to hold one names no port.
std::int16_t port_line() {
    const char* line = TDReadLine();
    return std::strlen(line) < 4 ? 0 : word(line + 3);
}

bool line_is(const char* text) {
    return std::strcmp(TDReadLine(), text) == 0;
}

void skip_lines(int count) {
    while (count-- > 0)
        TDReadLine();
}

bool file_ended() {
    int c = pc::fgetc(gfile);
    if (c == EOF) return true;
    pc::ungetc(c, gfile);
    return false;
}

bool control_character(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Appends the caller's text to a text global, leaving out control characters and cutting it
// at what the global holds.
void append_text(char* field, const char* text) {
    std::size_t length = std::strlen(field);
    for (; *text && length < kTextLimit; ++text) {
        if (control_character(static_cast<unsigned char>(*text))) continue;
        field[length++] = *text;
    }
    field[length] = '\0';
}

void text_line(char* field) {
    TDCallerText(field, TDReadLine());
}

void copy_name_to_alias() {
    std::memcpy(TDAlias, TDUserName, sizeof TDAlias);
}

// A text field of a fixed-size record, built a byte at a time so that a NUL inside it is
// skipped rather than ending it, then stripped of its blanks.
void record_text(char* field, const unsigned char* record, int from, int count) {
    field[0] = '\0';
    for (int i = from; i < from + count; ++i)
        if (!control_character(record[i])) StrChar(field, char(record[i]));
    TDStripSpaces(field);
}

// Reads the whole record of `size` bytes at the start of the open file, or ends the door.
void read_record(unsigned char* record, std::size_t size) {
    if (pc::fread(record, 1, size, gfile) != size) fail("\xFE Error reading file: %s!\n\a\a");
    close_drop_file();
}

} // namespace

void TDCallerText(char* field, const char* text) {
    field[0] = '\0';
    append_text(field, text);
}

void TDReportHostFile(const char* dos_path) {
    std::string host = pc::host_path(dos_path);
    if (!host.empty()) pc::printf("  (host file: %s)\n", host.c_str());
}

void StrChar(char* string, char character) {
    if (character == '\0') return;
    std::size_t length = std::strlen(string);
    string[length] = character;
    string[length + 1] = '\0';
}

void TDStripSpaces(char* text) {
    std::size_t lead = std::strspn(text, " ");
    std::size_t length = std::strlen(text);
    std::memmove(text, text + lead, length - lead + 1);
    length -= lead;
    while (length > 1 && text[length - 1] == ' ')
        text[--length] = '\0';
}

void TDReadDoorSys() {
    open_drop_file("DOOR.SYS", "rt");
    TDSerialPort = port_line();
    std::int32_t rate = long_line();
    TDBaudRate = TDSerialPort != 0 ? rate : 0;
    skip_lines(1);
    TDNode = word_line();
    skip_lines(5);
    text_line(TDUserName);
    text_line(TDCityState);
    text_line(TDPhoneNumber);
    skip_lines(2);
    TDSecurityLevel = word_line();
    skip_lines(3);
    TDMinutesLeft = word_line();
    TDAnsiColor = line_is("GR");
    // The original form of the file ends at line 31, before the alias.
    skip_lines(11);
    if (file_ended()) {
        copy_name_to_alias();
    } else {
        skip_lines(4);
        text_line(TDAlias);
    }
    close_drop_file();
}

void TDReadDorinfo() {
    open_drop_file("DORINFO1.DEF", "rt");
    skip_lines(3);
    TDSerialPort = port_line();
    TDBaudRate = long_line();
    skip_lines(1);
    text_line(TDUserName);
    append_text(TDUserName, " ");
    append_text(TDUserName, TDReadLine());
    text_line(TDCityState);
    TDAnsiColor = line_is("1");
    TDSecurityLevel = word_line();
    TDMinutesLeft = word_line();
    close_drop_file();
    copy_name_to_alias();
}

void TDReadCallinfo() {
    open_drop_file("CALLINFO.BBS", "rt");
    text_line(TDUserName);
    static constexpr std::int32_t kRates[] = {2400, 300, 1200, 9600, 19200, 0};
    long code = number(TDReadLine());
    if (code >= 0 && code <= 5) TDBaudRate = kRates[code];
    text_line(TDCityState);
    TDSecurityLevel = word_line();
    TDMinutesLeft = word_line();
    TDAnsiColor = line_is("COLOR");
    skip_lines(10);
    text_line(TDPhoneNumber);
    skip_lines(11);
    TDSerialPort = port_line();
    skip_lines(3);
    if (line_is("MNP/ARQ Connection")) TDErrorCorrecting = 1;
    skip_lines(1);
    TDNode = word_line();
    close_drop_file();
    copy_name_to_alias();
}

void TDReadSFDoors() {
    open_drop_file("SFDOORS.DAT", "rt");
    skip_lines(1);
    text_line(TDUserName);
    skip_lines(2);
    TDBaudRate = long_line();
    TDSerialPort = word_line();
    TDMinutesLeft = word_line();
    skip_lines(2);
    TDAnsiColor = line_is("TRUE");
    TDSecurityLevel = word_line();
    skip_lines(9);
    if (line_is("TRUE")) TDErrorCorrecting = 1;
    skip_lines(2);
    TDNode = word_line();
    close_drop_file();
    copy_name_to_alias();
}

void TDReadPCBoardSys() {
    unsigned char pcboard[128], users[400];
    open_drop_file("PCBOARD.SYS", "rb");
    read_record(pcboard, sizeof pcboard);
    open_drop_file("USERS", "rb");
    read_record(users, sizeof users);

    TDSerialPort = std::int16_t(pcboard[125] - '0');
    record_text(gline, pcboard, 18, 5);
    TDBaudRate = std::int32_t(number(gline));
    record_text(TDUserName, pcboard, 84, 25);
    record_text(TDCityState, users, 25, 24);
    TDAnsiColor = pcboard[11] == 'Y';
    TDSecurityLevel = users[107];
    TDMinutesLeft = std::int16_t(pcboard[109] | pcboard[110] << 8);
    record_text(TDPhoneNumber, users, 61, 13);
    TDNode = std::int8_t(pcboard[111]);
    copy_name_to_alias();
}

void TDReadChainTxt() {
    open_drop_file("CHAIN.TXT", "rt");
    skip_lines(1);
    text_line(TDAlias);
    text_line(TDUserName);
    skip_lines(7);
    TDSecurityLevel = word_line();
    skip_lines(2);
    TDAnsiColor = line_is("1");
    skip_lines(1);
    TDMinutesLeft = std::int16_t(word_line() / 60);
    skip_lines(3);
    TDBaudRate = long_line();
    TDSerialPort = word_line();
    close_drop_file();
}

void TDReadTriBBSSys() {
    open_drop_file("TRIBBS.SYS", "rt");
    skip_lines(1);
    text_line(TDUserName);
    skip_lines(1);
    TDSecurityLevel = word_line();
    skip_lines(1);
    TDAnsiColor = line_is("Y");
    TDMinutesLeft = word_line();
    text_line(TDPhoneNumber);
    skip_lines(2);
    TDNode = word_line();
    TDSerialPort = word_line();
    TDBaudRate = long_line();
    skip_lines(2);
    if (line_is("Y")) TDErrorCorrecting = 1;
    skip_lines(2);
    text_line(TDAlias);
    close_drop_file();
}
