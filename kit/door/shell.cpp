// Placeholder until the shell is built: Alt+D runs the door program's own replacement when
// it has set one, and otherwise returns at once.
#include "kit/door/shell.h"

#include "kit/door/door_state.h"

void TDShellToDOS() {
    if (TDDropToDOS) TDDropToDOS();
}
