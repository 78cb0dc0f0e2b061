// Runs pelidor-mount on a fixture for a test and always takes the mount
// down again: on destruction (lazy unmount, then the daemon is reaped or
// killed), and through a watchdog process when the test itself is killed
// (a CTest timeout), so no mount outlives its test.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace pelidor::test {

// Why mounting cannot be tested on this machine ("" when it can).
std::string FuseUnavailable();

// Skips the calling test when FuseUnavailable() says why.
#define PELIDOR_REQUIRE_FUSE()                                  \
  do {                                                          \
    const std::string why = ::pelidor::test::FuseUnavailable(); \
    if (!why.empty()) GTEST_SKIP() << why;                      \
  } while (0)

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs pelidor-mount with `args` and the settings in `env` added to this
// process's environment (PELIDOR_DISKS empty unless `env` sets it, so no
// run ever scans the machine's disks); kills it after `timeoutSeconds`. `inChild`, when
// given, runs in the child just before the program starts (and ends the
// child with status 126 when it returns false).
RunResult RunMountProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          int timeoutSeconds = 60, const std::function<bool()>& inChild = nullptr);

// Takes a mount point's mount down when it goes, and through a watchdog
// process if this process is killed first.
class UnmountGuard {
 public:
  explicit UnmountGuard(std::string mountPoint);
  ~UnmountGuard();
  UnmountGuard(const UnmountGuard&) = delete;
  UnmountGuard& operator=(const UnmountGuard&) = delete;
  // Lazy unmount now, if anything is mounted there.
  void Unmount();

 private:
  std::string mountPoint_;
  int watchdog_ = -1;  // write end of the watchdog's pipe
};

// Runs `fusermount3 ARGS...` quietly; its exit status.
int Fusermount(const std::vector<std::string>& args);

class Mounted {
 public:
  // Mounts partition `name` (PELIDOR_DISKS = `disks`) in the foreground on a
  // fresh mount point and waits until the mount is there. Null, with the
  // reason in `error`, when the daemon fails or the mount does not appear.
  static std::unique_ptr<Mounted> Start(const std::string& disks, const std::string& name, std::string& error,
                                        const std::vector<std::string>& extraArgs = {},
                                        const std::map<std::string, std::string>& env = {});
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  const std::string& root() const { return mountPoint_; }
  pid_t daemon() const { return daemon_; }
  std::string operator/(const std::string& path) const { return mountPoint_ + path; }

  // Unmounts with fusermount3 -u (not lazily) and returns the daemon's exit
  // status (128 + signal if it had to be killed).
  int Unmount();
  // Sends `signal` to the daemon and returns its exit status once it ends.
  int Stop(int signal);
  // What the daemon wrote on standard error so far.
  std::string DaemonErrors() const;

 private:
  Mounted() = default;
  TempDir dir_;
  std::string mountPoint_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::unique_ptr<UnmountGuard> guard_;
};

// True while `path` is a mount point of this process's namespace.
bool IsMounted(const std::string& path);

}  // namespace pelidor::test
