// Module SERIAL: the UART driver below the port operations. The interrupt routine fills the
// receive ring; transmission is polled with CTS and XON/XOFF flow control, a byte at a time,
// or for text a 16550 transmit FIFO's worth at a time.
#pragma once

#include "platform/dos.h"

#include <cstdint>

extern std::uint16_t port_open;   // the port is open
extern std::uint16_t base;        // base I/O address of the open UART
extern std::uint16_t irq;         // interrupt vector hooked for the UART
extern std::uint16_t ATIRQ;       // 1: the line is served by the second controller
extern std::uint16_t pic_address; // 0x20, or 0xA0 for lines 8 to 15
extern std::uint16_t pic_mask;    // the line's bit in that controller's mask register
extern pc::far_proc oldvect;      // the routine that was on the vector before ours

// Written by the interrupt routine and read by the program: never cached across a wait.
extern volatile unsigned char inbuff[1024];
extern volatile std::uint16_t eibuff;    // where the handler stores the next byte
extern volatile std::uint16_t sibuff;    // next byte for the program; equal indices: empty
extern std::uint16_t tx_rts;             // wait for CTS before sending
extern std::uint16_t tx_xon;             // obey XON/XOFF from the caller
extern volatile std::uint16_t tx_xonoff; // an XOFF came: sending is paused
// Bytes the UART takes once its holding register shows empty: 16 while a 16550's FIFO is on
// (the FIFO is then empty), otherwise 1.
extern std::uint16_t tx_fifo;

// The next received byte, or -1 when the ring is empty.
int TDCommGetch8250();
// Sends one byte; returns it, or 0 when the line never became ready to take it.
int TDCommPutch8250(int c);
// Sends the text as TDCommPutch8250 sends each byte, but up to `tx_fifo` bytes for each
// time the UART shows itself ready, with flow control looked at before each such run.
void TDCommPuts8250(const char* s);
// The UART's interrupt routine.
void handler();
