// Running a program as a child process in tests: its own working folder, a
// chosen standard input (never the test's own), standard output and error
// captured byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pelidor::fake {

enum class Stdin { DevNull, Closed, Pipe };

struct RunResult {
  int status = -1;  // the exit status; 128 + N for signal N; -1 when it had to be killed
  std::string out;
  std::string err;
};

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=VALUE", added to (or replacing in) the test's environment
  std::string workDir;
  Stdin input = Stdin::DevNull;
};

// A started child. Destroying it kills the child if it still runs.
class Child {
 public:
  explicit Child(const Launch& launch);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Collects output until the child blocks reading descriptor 0, or ends;
  // returns the standard output that arrived since the last call. Relies on
  // the child flushing its output before it reads.
  std::string UntilPause(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool Ended() const { return ended_; }
  // Sends bytes to a child started with Stdin::Pipe and, after a pause,
  // returns once the paused read has taken them.
  void Type(std::string_view bytes);
  // Closes its standard input, waits for the end, returns all that is left.
  RunResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(120));

 private:
  bool Drain();  // reads what is there; false once both pipes are at their end
  bool Reap();
  bool BlockedOnStdin() const;
  uint64_t ReadCalls() const;  // read system calls the child has finished

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string out_text_, err_text_;
  std::size_t out_taken_ = 0;
  uint64_t readsAtPause_ = 0;
};

RunResult Run(const Launch& launch);

}  // namespace pelidor::fake
