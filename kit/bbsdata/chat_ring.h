// The inter-node chat channel: each node's WHOSON.DAT record carries a ring of
// TB_CHAT_RING_SIZE characters, put at Head and taken at Tail, empty when they are equal. The
// operations are members of WHOSON_DAT (board_files.h); this header names the module.
#pragma once

#include "kit/bbsdata/board_files.h"
