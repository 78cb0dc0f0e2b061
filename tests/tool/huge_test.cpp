// A damaged size of 2^60 bytes, and signals: copy, tar and cat skip the
// hole at once (the timeouts only guard against a hang), and SIGINT or
// SIGTERM end them even while they wait on a full pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fixtures.h"
#include "manifest.h"
#include "run.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

constexpr uint64_t kHuge = uint64_t{1} << 60;

// sample.img with the size in /usr/include/stdio.h's stat data made 2^60.
std::string HugeSample(const TempDir& dir) {
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  constexpr size_t kSizeAt = 2177760;
  uint64_t size = 0;
  std::memcpy(&size, bytes.data() + kSizeAt, 8);
  if (size != 30762) throw std::runtime_error("stdio.h's size is not where it was");
  std::memcpy(bytes.data() + kSizeAt, &kHuge, 8);
  const std::string image = dir / "huge.img";
  std::ofstream(image, std::ios::binary) << bytes;
  return image;
}

std::string StdioSha() {
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest")))
    if (e.path == "/usr/include/stdio.h") return e.sha256;
  return "";
}

std::string Sha(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

TEST(ToolHugeSize, EndsAtOnceInCopyTarAndCat) {
  TempDir dir;
  const std::string image = HugeSample(dir);

  // The destination cannot hold 2^60 bytes (EFBIG), or holds them as a hole.
  ToolRun run = RunTool({"copy", image, "/usr", dir / "copy"}, {}, 120);
  struct stat st {};
  ASSERT_EQ(stat((dir / "copy/include/stdio.h").c_str(), &st) == 0, run.status == 0) << run.err;
  if (run.status == 0) {
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kHuge);
    EXPECT_EQ(Sha(ReadWholeFile(dir / "copy/include/stdio.h").substr(0, 30762)), StdioSha());
  } else {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("  failed include/stdio.h: File too large\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("copied 4 files"), std::string::npos) << "the rest still comes off: " << run.err;
  }

  // A sparse entry: no failure at all.
  run = RunTool({"tar", image, "/usr", "-f", dir / "u.tar"}, {}, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(std::system(("tar -tvf '" + (dir / "u.tar") + "' > '" + (dir / "list") + "'").c_str()), 0);
  EXPECT_NE(ReadWholeFile(dir / "list").find(" 1152921504606846976 "), std::string::npos) << ReadWholeFile(dir / "list");
  ASSERT_EQ(std::system(("tar -xOf '" + (dir / "u.tar") + "' ./include/stdio.h 2>/dev/null | head -c 30762 > '" +
                         (dir / "head") + "'").c_str()),
            0);
  EXPECT_EQ(Sha(ReadWholeFile(dir / "head")), StdioSha());

  // Into a regular file the hole is a seek; /dev/null takes nothing.
  const int out = open((dir / "cat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    execl(PELIDOR_TOOL_BINARY, "pelidor", "cat", image.c_str(), "/usr/include/stdio.h", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(stat((dir / "cat").c_str(), &st), 0);
  EXPECT_EQ(WEXITSTATUS(status) == 0, static_cast<uint64_t>(st.st_size) == kHuge) << "fails only where the file cannot grow";
  EXPECT_EQ(Sha(ReadWholeFile(dir / "cat").substr(0, 30762)), StdioSha());
  std::string toNull = PELIDOR_TOOL_BINARY;
  toNull += " cat " + image + " /usr/include/stdio.h > /dev/null";
  EXPECT_EQ(std::system(toNull.c_str()), 0);
}

// Runs pelidor with standard output on a pipe that nobody reads (it fills
// and blocks the writer), sends `signal` after a moment and returns the exit
// status (-1 when it did not end within 10 seconds of the signal).
int StatusAfterSignal(const std::vector<std::string>& args, int signal, std::string& err, const TempDir& dir) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -2;
  const std::string errPath = dir / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(pipeFds[1], 1);
    dup2(errFd, 2);
    close(pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>("pelidor")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELIDOR_TOOL_BINARY, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, signal);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(pipeFds[0]);
  err = ReadWholeFile(errPath);
  if (done == 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ToolSignals, EndCatAndTarBlockedOnAFullPipe) {
  TempDir dir;
  const std::string image = HugeSample(dir);
  struct Case {
    std::vector<std::string> args;
    int signal, status;
    const char* says;
  };
  const Case cases[] = {
      {{"cat", image, "/usr/include/stdio.h"}, SIGTERM, 143, "pelidor: interrupted\n"},
      {{"cat", image, "/usr/include/stdio.h"}, SIGINT, 130, "pelidor: interrupted\n"},
      // The whole sample is more than a pipe holds.
      {{"tar", image}, SIGTERM, 143, "stopped before the end"},
      {{"tar", image}, SIGINT, 130, "stopped before the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + strsignal(c.signal));
    std::string err;
    EXPECT_EQ(StatusAfterSignal(c.args, c.signal, err, dir), c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace pelidor::test
