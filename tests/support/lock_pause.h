// For real processes sharing real files, each on a machine with the fake clock: the fake clock
// makes the kit's one-second waits between lock attempts instant, so a node that just missed a
// lock must let the holder run a moment before it tries again, as the real wait would.
#pragma once

namespace kel::test {

// Hooks the machine's record-lock call (int 21h, 5Ch): each further miss in a row waits twice
// as long (2 ms up to 128 ms), so that the kit's sixty attempts outlast a holder that a loaded
// machine leaves unscheduled for seconds. Call after the machine is booted.
void pause_between_lock_attempts();

} // namespace kel::test
