// The caller's serial port: through the FOSSIL driver when one is resident, else on the UART
// itself (module SERIAL). Every exchange with the caller does nothing for a local caller
// (TDBaudRate 0), and nothing touches the hardware while the port is closed.
#pragma once

#include <cstdint>

int TDDetectFOSSIL();
void TDCommOpen(int port);
void TDCommClose();
void TDCommSetBaudRate(std::int32_t rate);
void TDCommSetDataFormat(int bits, int parity, int stop);
void TDCommSetPort(std::int32_t rate, int bits, int parity, int stop);
void TDCommSetFIFO(int trigger);
int TDCommGetch();
void TDCommPutch(int c);
void TDCommPuts(const char* s);
int TDCommKeyPressed();
int TDCommIsCarrier();
void TDCommSetDTR(int flag);
