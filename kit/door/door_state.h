// The door kit's process-wide state: who the caller is, how the caller is connected, the
// door clock, and the working buffers of the kit's text file reader.
#pragma once

#include "platform/files.h"

#include <cstdint>

extern char TDUserName[81];
extern char TDUserFirstName[81];
extern char TDAlias[81];
extern char TDCityState[81];
extern char TDPhoneNumber[81];
extern char TDBBSName[81];
extern char TDSysopName[81];
extern char TDDoorName[81];
extern std::int16_t TDSecurityLevel;
extern std::int16_t TDMinutesLeft;
extern std::int16_t TDAnsiColor;
extern std::int16_t TDNode;
extern std::int16_t TDErrorCorrecting;
extern std::int32_t TDBaudRate; // 0: the caller sits at the local console
extern std::int32_t TDLockedBaudRate;
extern std::int16_t TDSerialPort; // 1..4, 0 none
extern std::int16_t TDNonStandardIRQ;
extern std::int16_t TDFOSSIL;
extern void (*TDDropToDOS)();
extern char doorfilepath[81];
extern std::int16_t statusline;
extern std::int16_t help;
extern std::int16_t chat;
extern std::int16_t timeonh, timeonm, timeons;

// The exit code of the kit's start-up failures (command line, configuration file, drop file,
// local log-on). A door program whose batch file reads codes differently sets it before
// TDInitialize.
extern int TDStartupExitCode;

extern pc::FILE* gfile;
extern char gline[256];
extern char gfilename[256];

int TDTimeOn();
int TDTimeLeft();
void TDStatusLine();
char* TDReadLine();
