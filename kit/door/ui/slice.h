// Multitasker detection and time-slice release.
#pragma once

#include <cstdint>

// 0 plain DOS, 1 DESQview, 2 Windows enhanced mode, 3 OS/2 2.0, 4 OS/2 2.1 or later.
extern std::int16_t multitasker_type;

int detect_multitasker();
void timeslice();
