// Chat between the sysop and the caller, started by the sysop's F10.
#pragma once

void TDChatMode();
