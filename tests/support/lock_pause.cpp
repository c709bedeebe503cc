/*
 * Watches the record-lock calls and sleeps in real time before a retry; the hook returns false, so
 * the call itself still goes on to DOS.
 */
#include "tests/support/lock_pause.h"

#include "platform/machine.h"

#include <unistd.h>

namespace kel::test {

void pause_between_lock_attempts() {
    static bool lock_outstanding = false;
    static int misses = 0;
    // The statics outlive a machine, so a new hook starts from zero.
    lock_outstanding = false;
    misses = 0;
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah != 0x5C) return false;
        if (r.h.al == 0) {
            // A lock request with no unlock since the last one counts as a miss: the first sleeps
            // 2 ms, the seventh and later 128 ms.
            if (lock_outstanding) {
                ::usleep(2000u << (misses < 6 ? misses : 6));
                ++misses;
            }
            lock_outstanding = true;
        } else {
            lock_outstanding = false;
            misses = 0;
        }
        return false;
    });
}

} // namespace kel::test
