// Message bookkeeping over the board's files: the counters that follow a posted message, the
// waiting-message counters of USERS.SPM, and the message text files of a conference. The
// header searches are members of MNNNN_HDR (board_files.h).
#pragma once

#include "kit/bbsdata/board_files.h"
#include "platform/files.h"

#include <cstdint>

// One posted message: the sender's NumberOfMessagesPosted and the recipient's waiting-message
// counter in the conference each go up by one, for whichever of them the indexes know.
void TBUpdateFromAndTo(const char* from, const char* to, int conference);

// Adds `change` to the user's waiting-message counter in the conference; the counter stays
// within 0 to 32767.
void TBAdjustWaitingMessages(const char* name, int conference, std::int16_t change);

// The same for every user in USERS.DAT.
void TBAdjustAllWaitingMessages(int conference, std::int16_t change);

// The conference's message text file MWORK\Mnnnn.<extension> below node 1's main directory,
// created when missing. An extension that names another directory is refused. Failures go to
// TBErrorRoutine; null when it returns.
pc::FILE* TBOpenMnnnnTxt(int conference, const char* extension);
