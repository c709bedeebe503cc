// The sysop's shell, started by Alt+D while the caller waits.
#pragma once

void TDShellToDOS();
