// The board's hashed name indexes, MWORK\USERS.IDX (user names) and MWORK\ALIAS.IDX (aliases):
// open-addressing hash tables of TB_INDEX_SLOTS slots with linear probing. USERS_IDX::Search,
// Insert and Replace work on one index; TBSearchIndices asks both.
#pragma once

#include "kit/bbsdata/board_files.h"

#include <cstdint>

// Slots of a full index; slot s is record s.
inline constexpr std::int32_t TB_INDEX_SLOTS = 65521;

// The board's name hash: case-blind, characters widened with their sign, so a name with
// characters above 127 can hash below zero.
std::int32_t TBHashIt(const char* name);

// The user's USERS.DAT record number (0 to 65535) from USERS.IDX, else from ALIAS.IDX; -1 when
// neither knows the name.
std::int32_t TBSearchIndices(const char* name);
