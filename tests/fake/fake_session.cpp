/*
 * Prepares a directory with a script and a work directory, and points programs at the fake library
 * through environment variables. LaunchOf passes these to a child program, while Activate sets the
 * script and log variables in the current process. Runs of one session append to the same log.
 */
#include "fake_session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pelidor::fake {

FakeSession::FakeSession(const ScriptBuilder& script) : work_(dir_ / "work") {
  // The temporary stream closes at the end of the statement, so the script is written out before a
  // program starts.
  std::ofstream(dir_ / "script", std::ios::binary) << script.Text();
  if (::mkdir(work_.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
}

Launch FakeSession::LaunchOf(const std::string& program, Stdin input, std::vector<std::string> args) const {
  return Launch{program,
                std::move(args),
                {"LD_LIBRARY_PATH=" PELIDOR_FAKE_LIBRARY_DIR, "PELIDOR_FAKE_SCRIPT=" + (dir_ / "script"),
                 "PELIDOR_FAKE_LOG=" + (dir_ / "calls.log")},
                work_,
                input};
}

RunResult FakeSession::Run(const std::string& program, Stdin input, std::vector<std::string> args) const {
  return pelidor::fake::Run(LaunchOf(program, input, std::move(args)));
}

std::unique_ptr<Child> FakeSession::Start(const std::string& program, Stdin input) const {
  return std::make_unique<Child>(LaunchOf(program, input, {}));
}

void FakeSession::Activate() const {
  ::setenv("PELIDOR_FAKE_SCRIPT", (dir_ / "script").c_str(), 1);
  ::setenv("PELIDOR_FAKE_LOG", (dir_ / "calls.log").c_str(), 1);
}

std::string CaptureStdout(const std::function<void()>& body) {
  // Text buffered earlier must leave before the switch, or it would end up in the capture.
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("tmpfile failed");
  const int saved = ::dup(1);
  ::dup2(::fileno(sink), 1);
  body();
  // Pushes the body's buffered text into the temporary file while descriptor 1 still points there.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its file position with `sink`, which now stands at the end of
  // the output.
  std::rewind(sink);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

}  // namespace pelidor::fake
