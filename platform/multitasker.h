// The multitasking environment the emulated PC runs under, as the wiring names it: the DOS
// and multiplex answers to the probes, and the time-slice release calls. Every release ends
// in the host idle, so a door waiting for a key costs next to no processor time.
//
// The default wiring (Multitasker::idle_host) answers the Windows enhanced-mode check
// (int 2Fh 1600h) and idles the host on its release call (1680h): a door finds a
// multitasker, and its wait loop gives time away instead of spinning.
#pragma once

namespace pc {

// HLT with interrupts enabled, followed by the OS/2 2.1 idle signature: the machine halts
// until input arrives or the next timer tick.
void hlt_idle();

} // namespace pc
