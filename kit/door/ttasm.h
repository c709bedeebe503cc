// Module TTASM: conversion between PC text attributes and ANSI graphic-rendition sequences,
// and a character test used by the local ANSI echo.
#pragma once

// Writes ESC [ 0 [;5] [;1] ;3c ;4c m and a NUL for the attribute into buffer (16 bytes at
// least) and returns buffer.
char* ibmtoansi(int attr, char* buffer);
// The attribute after one graphic-rendition code: 0 reset, 1 bright, 5 blink, 30-37
// foreground, 40-47 background; other codes leave it as it is.
int SetTextAttribute(int attr, int code);
// 1 for the characters '0' to '9', else 0.
int bindigit(int ch);
