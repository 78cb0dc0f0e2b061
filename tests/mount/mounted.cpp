/*
 * Runs the mount program as a child process of a test, either once to its end with its output
 * captured or as a daemon that serves a mount. The exec arguments are built before each fork, and
 * every wait for a child's result goes through a poll with a deadline. A started mount is ready
 * only once its mount point shows up in the process's mount table. The unmount guard, with its
 * watchdog process, exists before the daemon is forked, so cleanup is in place before there is
 * anything to unmount.
 */
#include "mounted.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pelidor::test {
namespace {

using Clock = std::chrono::steady_clock;

// The daemon can be slow to come up under the sanitizers.
constexpr auto kMountWait = std::chrono::seconds(60);
constexpr auto kExitWait = std::chrono::seconds(10);

// argv and envp built before fork, so the child only calls exec.
struct ExecImage {
  // argv and envp point into the string vectors, so an image must stay alive until the exec, and
  // neither vector may grow once its pointers are taken.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<std::string> envStrings;
  std::vector<char*> envp;

  ExecImage(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) : strings(args) {
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      // An inherited variable that env also sets is dropped, so each name from env appears once,
      // with env's value: with A=1 inherited and A=2 in env, the child sees only A=2.
      if (env.count(key) == 0) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    // Pointers are taken only now that envStrings is complete; a later push_back could move the
    // strings and leave them dangling.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// In a fresh child: stdin from /dev/null, stdout and stderr to the given
// descriptors, nothing else inherited (another mount's watchdog pipe would
// otherwise be held open).
void RedirectAndCloseRest(int out, int err) {
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(out >= 0 ? out : null, STDOUT_FILENO);
  dup2(err >= 0 ? err : null, STDERR_FILENO);
  // The copies made by dup2 survive the exec, while the originals of out and err are closed here
  // with everything else from 3 up.
  syscall(SYS_close_range, 3u, ~0u, 0u);
}

// Waits for `pid` until `deadline`; then kills it. Returns the exit status
// (128 + signal when it ended by one).
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // No such child to wait for, for instance because it was already reaped.
    if (done < 0 && errno != EINTR) return -1;
    // Checked only after waitpid found the child still running, so a child that ended in time
    // keeps its own status. One killed here normally gives 128 + 9 = 137.
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the program's exit status, 127 when it could not be executed, or -1 when the fork
// failed.
int RunQuietly(const std::vector<std::string>& args) {
  ExecImage image(args, {});
  const pid_t pid = fork();
  if (pid == 0) {
    RedirectAndCloseRest(-1, -1);
    execvpe(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  return Reap(pid, Clock::now() + std::chrono::seconds(30));
}

// A process that waits for the test to end. A byte on the pipe means the
// test cleaned up itself; the pipe closing without one means the test was
// killed, and the watchdog unmounts lazily (the daemon dies with the test
// by its parent-death signal). It is forked twice and leaves the session,
// so a kill aimed at the test and its descendants does not reach it.
void StartWatchdog(const std::string& mountPoint, int& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  ExecImage unmount({"fusermount3", "-uz", mountPoint}, {});
  const pid_t middle = fork();
  if (middle == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    dup2(fds[0], STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // This also closes the watchdog's own copy of the pipe's write end. With that open, the read
    // below would never see end of file when the test dies.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    char byte = 0;
    ssize_t n;
    while ((n = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    const pid_t child = fork();
    if (child == 0) {
      execvpe(unmount.argv[0], unmount.argv.data(), unmount.envp.data());
      _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(fds[0]);
  if (middle < 0) {
    close(fds[1]);
    return;
  }
  // The middle process exits at once, so this wait is short and leaves no zombie.
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  writeEnd = fds[1];
}

std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }

}  // namespace

std::string FuseUnavailable() {
  struct stat st {};
  if (stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) {
    return "/dev/fuse is missing: FUSE mounts cannot be tested on this machine";
  }
  return "";
}

// The mount table lists resolved paths, so symbolic links are resolved before comparing with the
// fifth field. A path that cannot be resolved counts as not mounted.
bool IsMounted(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == resolved) return true;
  }
  return false;
}

// Output goes to files, not pipes, so a child that prints a lot cannot block on a full pipe while
// the parent only waits. Status 126 means inChild returned false, 127 that the exec failed.
RunResult RunMountProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          int timeoutSeconds, const std::function<bool()>& inChild) {
  TempDir logs;
  const std::string outPath = logs / "out", errPath = logs / "err";
  std::vector<std::string> full = {PELIDOR_MOUNT_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  std::map<std::string, std::string> fullEnv = env;
  // emplace keeps a value the caller passed; otherwise this one replaces whatever the test's
  // environment holds.
  fullEnv.emplace("PELIDOR_DISKS", "");
  ExecImage image(full, fullEnv);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    RedirectAndCloseRest(out, err);
    if (inChild && !inChild()) _exit(126);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  close(out);
  close(err);
  if (pid < 0) return result;
  result.status = Reap(pid, Clock::now() + std::chrono::seconds(timeoutSeconds));
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

std::unique_ptr<Mounted> Mounted::Start(const std::string& disks, const std::string& name, std::string& error,
                                        const std::vector<std::string>& extraArgs,
                                        const std::map<std::string, std::string>& env) {
  std::unique_ptr<Mounted> m(new Mounted());
  m->mountPoint_ = m->dir_ / "mnt";
  if (mkdir(m->mountPoint_.c_str(), 0755) != 0) {
    error = "cannot make the mount point";
    return nullptr;
  }
  // The daemon must stay in the foreground: daemon_ is the pid watched below, and its exit before
  // the mount appears is taken as a failure.
  std::vector<std::string> args = {PELIDOR_MOUNT_BINARY, name, m->mountPoint_, "-f"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::map<std::string, std::string> fullEnv = env;
  fullEnv["PELIDOR_DISKS"] = disks;
  ExecImage image(args, fullEnv);
  const std::string errPath = m->dir_ / "daemon.err";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  m->guard_ = std::make_unique<UnmountGuard>(m->mountPoint_);
  const pid_t parent = getpid();
  m->daemon_ = fork();
  if (m->daemon_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent pid shows that
    // it died before.
    if (getppid() != parent) _exit(127);
    RedirectAndCloseRest(-1, err);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  close(err);
  if (m->daemon_ < 0) {
    error = "fork failed";
    return nullptr;
  }
  const auto deadline = Clock::now() + kMountWait;
  while (!IsMounted(m->mountPoint_)) {
    int status = 0;
    if (waitpid(m->daemon_, &status, WNOHANG) == m->daemon_) {
      // Already reaped by the waitpid above, so the destructor must not wait for this pid again.
      m->daemon_ = -1;
      error = "pelidor-mount ended before mounting: " + m->DaemonErrors();
      return nullptr;
    }
    if (Clock::now() >= deadline) {
      error = "the mount did not appear: " + m->DaemonErrors();
      // daemon_ stays set, so the destructor reaps the killed process.
      kill(m->daemon_, SIGKILL);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m->mounted_ = true;
  return m;
}

std::string Mounted::DaemonErrors() const { return ReadFile(dir_ / "daemon.err"); }

// Unmounts before waiting, since the daemon is expected to end once its mount is gone; past
// kExitWait it is killed. Returns its exit status, or -1 when it was already reaped, as after
// Stop.
int Mounted::Unmount() {
  int status = -1;
  if (mounted_) {
    RunQuietly({"fusermount3", "-u", mountPoint_});
    guard_->Unmount();  // still there: the daemon did not let go
    mounted_ = false;
  }
  if (daemon_ > 0) {
    status = Reap(daemon_, Clock::now() + kExitWait);
    daemon_ = -1;
  }
  return status;
}

int Mounted::Stop(int signal) {
  if (daemon_ <= 0) return -1;
  kill(daemon_, signal);
  const int status = Reap(daemon_, Clock::now() + kExitWait);
  daemon_ = -1;
  // A daemon that ends by a signal can leave its mount behind, so the mount table is asked again
  // and a later Unmount still clears what is left.
  mounted_ = IsMounted(mountPoint_);
  return status;
}

Mounted::~Mounted() {
  if (guard_) guard_->Unmount();
  if (daemon_ > 0) Reap(daemon_, Clock::now() + kExitWait);
}

UnmountGuard::UnmountGuard(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
  StartWatchdog(mountPoint_, watchdog_);
}

// Does nothing when the path is not mounted, so the repeated calls from Mounted and from the
// destructor below are harmless.
void UnmountGuard::Unmount() {
  if (IsMounted(mountPoint_)) RunQuietly({"fusermount3", "-uz", mountPoint_});
}

// The byte is sent only after unmounting: if the test is killed in between, the pipe closes
// without it and the watchdog still unmounts.
UnmountGuard::~UnmountGuard() {
  Unmount();
  if (watchdog_ >= 0) {
    const char done = 1;
    (void)!write(watchdog_, &done, 1);
    close(watchdog_);
  }
}

int Fusermount(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"fusermount3"};
  full.insert(full.end(), args.begin(), args.end());
  return RunQuietly(full);
}

}  // namespace pelidor::test
