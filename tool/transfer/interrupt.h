// Ctrl-C (and SIGTERM) during copy, tar and cat: noted, so the work in hand
// can be undone and the summary printed before the program ends. A write
// blocked on a full pipe returns (EINTR) rather than resuming, and every
// loop of the work asks Interrupted().
#pragma once

namespace pelidor::tool {

void CatchInterrupts();
bool Interrupted();
// The exit status for the signal that came: 130 (SIGINT), 143 (SIGTERM).
int InterruptedStatus();

}  // namespace pelidor::tool
