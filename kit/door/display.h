// Text files shown to the caller (and on the local screen) a page of 22 lines at a time.
#pragma once

// Both return 0 when the file cannot be opened, else the result of closing it.
int TDDisplayFile(const char* name);
// As TDDisplayFile; the caller can also stop at the prompt or with the space bar at any time.
int TDDisplayBreakableFile(const char* name);
