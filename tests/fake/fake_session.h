// One test's world for the fake library: a scratch folder holding the
// script, the call log and an empty working folder for the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call_log.h"
#include "fixtures.h"
#include "program_run.h"
#include "script_builder.h"

namespace pelidor::fake {

class FakeSession {
 public:
  explicit FakeSession(const ScriptBuilder& script);

  // Runs `program` in the working folder with the fake in the real
  // library's place.
  RunResult Run(const std::string& program, Stdin input = Stdin::DevNull, std::vector<std::string> args = {}) const;
  std::unique_ptr<Child> Start(const std::string& program, Stdin input = Stdin::Pipe) const;

  CallLog Log() const { return CallLog::Read(dir_ / "calls.log"); }
  const std::string& WorkDir() const { return work_; }
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  // Points the fake at this session for calls made in the test's own process.
  void Activate() const;

 private:
  Launch LaunchOf(const std::string& program, Stdin input, std::vector<std::string> args) const;

  pelidor::test::TempDir dir_;
  std::string work_;
};

// What `body` printed on standard output (descriptor 1) while it ran.
std::string CaptureStdout(const std::function<void()>& body);

}  // namespace pelidor::fake
