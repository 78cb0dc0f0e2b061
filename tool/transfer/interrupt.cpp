/*
 * The signal handler only sets a flag, which callers poll through Interrupted; nothing here clears
 * it, so it stays set.
 */
#include "transfer/interrupt.h"

#include <csignal>

namespace pelidor::tool {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
#if defined(SIGTERM)
  std::signal(SIGTERM, OnInterrupt);
#endif
}

bool Interrupted() { return interrupted != 0; }

}  // namespace pelidor::tool
