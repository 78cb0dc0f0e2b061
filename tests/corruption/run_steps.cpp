/*
 * Runs the demo's steps and then the verification walk on one file system and turns the outcome
 * into a RunReport. The calls go through GuardedFileSystem, which fills in the entry count and the
 * hashes as they happen; the other figures come from searching the captured text and from a
 * running error count. Standard input, the working folder and VerifyBuffer belong to the whole
 * process, so two runs must not overlap.
 */
#include "run_steps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "copy_to_local.h"
#include "fixtures.h"
#include "listing.h"
#include "sha256.h"
#include "verify_pass.h"

namespace pelidor::test {
namespace {

// Forwards every call; counts entries, spends the budget, and hashes what
// FileRead delivers for watched paths.
class GuardedFileSystem final : public FileSystem {
 public:
  // The watch set and the report are held by reference and have to outlive the guard.
  GuardedFileSystem(FileSystem* inner, size_t budget, const std::set<std::string>& watch, RunReport& report)
      : inner_(inner), budget_(budget), watch_(watch), report_(report) {}

  int Stat(const char* path, DirEntry* entry) override { return inner_->Stat(path, entry); }
  void Release() override {}  // the test owns the instance
  uint32_t FileOpen(const char* path) override {
    const uint32_t handle = inner_->FileOpen(path);
    // Paths are matched by their exact text. Each handle gets its own hash, so files open at the
    // same time do not mix.
    if (handle != kInvalidHandle && watch_.count(path) != 0) reading_[handle] = {path, std::make_unique<Sha256>()};
    return handle;
  }
  int FileRead(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count) override {
    const int ok = inner_->FileRead(handle, buffer, capacity, count);
    // A count above the capacity is not hashed, since that would read past the end of the buffer.
    if (auto it = reading_.find(handle); it != reading_.end() && *count <= capacity) it->second.sha->Update(buffer, *count);
    return ok;
  }
  void FileClose(uint32_t handle) override {
    if (auto it = reading_.find(handle); it != reading_.end()) {
      // The digest is stored at the close: a file read twice keeps the later one, and one never
      // closed leaves none.
      report_.sha[it->second.path] = it->second.sha->HexDigest();
      reading_.erase(it);
    }
    inner_->FileClose(handle);
  }
  uint32_t DirOpen(const char* path) override { return inner_->DirOpen(path); }
  int DirNext(uint32_t handle, DirEntry* entry) override {
    // The budget is shared by the whole run. Once it is spent, each listing ends here without
    // reaching the library, so a walk going in circles comes to an end.
    if (report_.entries >= budget_) {
      report_.overBudget = true;
      return 0;
    }
    const int more = inner_->DirNext(handle, entry);
    if (more != 0) ++report_.entries;
    return more;
  }
  void DirClose(uint32_t handle) override { inner_->DirClose(handle); }
  int ReadLink(const char* path, char* buffer, uint32_t capacity, uint32_t* count) override {
    return inner_->ReadLink(path, buffer, capacity, count);
  }
  int FileExtract(const char* path, DataSink* sink) override { return inner_->FileExtract(path, sink); }

 private:
  struct Reading {
    std::string path;
    std::unique_ptr<Sha256> sha;
  };
  FileSystem* inner_;
  size_t budget_;
  const std::set<std::string>& watch_;
  RunReport& report_;
  std::map<uint32_t, Reading> reading_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

RunReport RunDemoAndVerify(FileSystem* fs, size_t entryBudget, const std::set<std::string>& watch) {
  RunReport report;
  // The pass pauses for a character after each error; here none comes.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) ADD_FAILURE() << "cannot reopen standard input";
  TempDir scratch;
  // With a null buffer getcwd allocates the text, which is freed below.
  char* home = getcwd(nullptr, 0);
  if (chdir(scratch.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << scratch.path();

  GuardedFileSystem guarded(fs, entryBudget, watch, report);
  testing::internal::CaptureStdout();
  ListDirectory(&guarded, "/");
  DumpFstab(&guarded);
  CopyFileToLocal(&guarded, "/usr/include/stdio.h", "stdio.h");
  std::fflush(stdout);
  // The counter runs on through the process, so only the difference belongs to this run.
  const uint64_t errorsBefore = VerifyErrorLines();
  // The pass takes its buffer from this global, which has to be set before the walk.
  VerifyBuffer = static_cast<unsigned char*>(std::malloc(kVerifyBufferSize));
  WalkTreeRecursive(&guarded, "");
  std::free(VerifyBuffer);
  VerifyBuffer = nullptr;
  std::fflush(stdout);
  report.output = testing::internal::GetCapturedStdout();
  report.errorLines = VerifyErrorLines() - errorsBefore;
  report.mismatches = Count(report.output, "ERROR, size mismatch");
  report.unreadable = Count(report.output, " cannot be read\n");
  report.incomplete = Count(report.output, "ERROR, the listing of ");
  report.openFailures = Count(report.output, " <----------\n");
  report.copied = report.output.find("OK, /usr/include/stdio.h copied successfully") != std::string::npos;
  // A relative name, so it must be read before the working folder changes back.
  const std::string local = ReadWholeFile("stdio.h");
  report.copiedSha = Sha256Hex(local.data(), local.size());

  if (home != nullptr && chdir(home) != 0) ADD_FAILURE() << "cannot go back to " << home;
  std::free(home);
  return report;
}

}  // namespace pelidor::test
