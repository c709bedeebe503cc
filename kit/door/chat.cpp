// Placeholder until chat mode is built: F10 reaches here and returns at once, so the wait
// for a key simply goes on.
#include "kit/door/chat.h"

void TDChatMode() {}
