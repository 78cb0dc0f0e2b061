// Ctrl-C (and SIGTERM) during copy and tar: noted, so the work in hand can
// be undone before the program ends.
#pragma once

namespace pelidor::tool {

void CatchInterrupts();
bool Interrupted();

}  // namespace pelidor::tool
