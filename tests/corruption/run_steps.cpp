#include "run_steps.h"

#include <cstring>
#include <memory>
#include <vector>

#include "sha256.h"

namespace pelidor::test {
namespace {

constexpr uint32_t kDumpRequest = 10239;          // as the demo asks
constexpr uint32_t kVerifyBuffer = 62914560;      // as the verifier asks
constexpr uint64_t kVerifyLargest = 209715200;    // the verifier skips larger files
constexpr size_t kDepthLimit = 1024;

class HashSink final : public DataSink {
 public:
  int Accept(uint32_t, uint32_t) override { return 1; }
  void Write(const void* data, uint32_t length) override { sha.Update(data, length); }
  Sha256 sha;
};

class Verifier {
 public:
  Verifier(FileSystem* fs, size_t budget, const std::set<std::string>& watch, RunReport& report)
      : fs_(fs), budget_(budget), watch_(watch), report_(report), buffer_(new uint8_t[kVerifyBuffer]) {}

  void Walk(const std::string& path, size_t depth) {
    const uint32_t dir = fs_->DirOpen(path.c_str());
    if (dir == kInvalidHandle) return;
    ++report_.directories;
    DirEntry entry;
    while (fs_->DirNext(dir, &entry) != 0) {
      if (++report_.entries > budget_) {
        report_.overBudget = true;
        break;
      }
      const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      if ((entry.mode & 0xF000) == 0x4000) {
        if (depth + 1 >= kDepthLimit) {
          report_.overBudget = true;
          break;
        }
        Walk(child, depth + 1);
        if (report_.overBudget) break;
      } else if ((entry.mode & 0xF000) == 0x8000 && entry.size <= kVerifyLargest) {
        ReadFile(child, entry.size);
      }
    }
    fs_->DirClose(dir);
  }

 private:
  void ReadFile(const std::string& path, uint64_t size) {
    uint32_t handle = fs_->FileOpen(path.c_str());
    if (handle == kInvalidHandle) handle = fs_->FileOpen(path.c_str());
    if (handle == kInvalidHandle) {
      ++report_.openFailures;
      return;
    }
    const bool watched = watch_.count(path) != 0;
    Sha256 sha;
    uint64_t total = 0;
    for (;;) {
      uint32_t count = 0;
      fs_->FileRead(handle, buffer_.get(), kVerifyBuffer, &count);
      if (count == 0) break;
      if (watched) sha.Update(buffer_.get(), count);
      total += count;
      // A file cannot deliver more than its size; more would be a run without end.
      if (total > size) break;
    }
    fs_->FileClose(handle);
    ++report_.files;
    if (total != size) ++report_.mismatches;
    if (watched) report_.sha[path] = sha.HexDigest();
  }

  FileSystem* fs_;
  size_t budget_;
  const std::set<std::string>& watch_;
  RunReport& report_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace

RunReport RunDemoAndVerify(FileSystem* fs, size_t entryBudget, const std::set<std::string>& watch) {
  RunReport report;
  DirEntry entry;
  if (const uint32_t root = fs->DirOpen("/"); root != kInvalidHandle) {
    while (report.rootEntries <= entryBudget && fs->DirNext(root, &entry) != 0) ++report.rootEntries;
    fs->DirClose(root);
  }
  if (const uint32_t fstab = fs->FileOpen("/etc/fstab"); fstab != kInvalidHandle) {
    report.fstabOpened = true;
    std::vector<uint8_t> buffer(kDumpRequest + 1);
    uint32_t count = 0;
    while (report.fstabBytes < (uint64_t{1} << 32) && (fs->FileRead(fstab, buffer.data(), kDumpRequest, &count), count != 0))
      report.fstabBytes += count;
    fs->FileClose(fstab);
  }
  HashSink sink;
  report.extracted = fs->FileExtract("/usr/include/stdio.h", &sink) != 0;
  report.extractedSha = sink.sha.HexDigest();

  Verifier(fs, entryBudget, watch, report).Walk("", 0);
  return report;
}

}  // namespace pelidor::test
