#include "transfer/interrupt.h"

#include <csignal>

namespace pelidor::tool {
namespace {

volatile std::sig_atomic_t interrupted = 0;  // the signal's number

extern "C" void OnInterrupt(int signal) { interrupted = signal; }

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#else
  // No SA_RESTART: a blocked write ends with EINTR.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() { return interrupted != 0; }

int InterruptedStatus() { return 128 + (interrupted == SIGTERM ? SIGTERM : SIGINT); }

}  // namespace pelidor::tool
