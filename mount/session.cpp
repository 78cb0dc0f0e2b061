#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "messages.h"

namespace pelidor::mount {
namespace {

// libfuse's argument list, freed however Serve returns.
struct Arguments {
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  char* options = nullptr;
  ~Arguments() {
    fuse_opt_free_args(&args);
    std::free(options);
  }
};

// "ro" and "default_permissions" come last so no user option undoes them;
// the partition's name is escaped, so a ',' in it stays in fsname.
bool BuildArguments(const CommandLine& line, Arguments& out) {
  if (fuse_opt_add_arg(&out.args, "pelidor-mount") != 0) return false;
  if (line.debug && fuse_opt_add_arg(&out.args, "-d") != 0) return false;
  for (const std::string& option : line.fuseOptions) {
    if (fuse_opt_add_opt(&out.options, option.c_str()) != 0) return false;
  }
  const std::string fsname = "fsname=" + line.name;
  return fuse_opt_add_opt_escaped(&out.options, fsname.c_str()) == 0 &&
         fuse_opt_add_opt(&out.options, "subtype=pelidor") == 0 && fuse_opt_add_opt(&out.options, "ro") == 0 &&
         fuse_opt_add_opt(&out.options, "default_permissions") == 0 && fuse_opt_add_arg(&out.args, "-o") == 0 &&
         fuse_opt_add_arg(&out.args, out.options) == 0;
}

// How long the single thread keeps asking for the next request before it
// sleeps. A program walking the tree sends its requests one after another,
// each waiting for the last; waking a sleeping thread for each one cost
// more than the answer itself (figures: bench/README.md, pelidor-mount).
constexpr auto kSpin = std::chrono::microseconds(100);

// libfuse's single-threaded loop, except that the device is read without
// blocking for kSpin after each request.
int SpinningLoop(fuse_session* session) {
  const int fd = fuse_session_fd(session);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fuse_session_loop(session);
  fuse_buf buffer{};
  int status = 0;
  bool first = true;
  auto last = std::chrono::steady_clock::now();
  while (!fuse_session_exited(session)) {
    const int got = fuse_session_receive_buf(session, &buffer);
    if (got == -EAGAIN) {
      if (std::chrono::steady_clock::now() - last < kSpin) continue;
      pollfd wait{fd, POLLIN, 0};
      // A bounded sleep: an exit asked for between the check and the poll
      // is seen within the second.
      if (::poll(&wait, 1, 1000) < 0 && errno != EINTR) {
        status = -errno;
        break;
      }
      last = std::chrono::steady_clock::now();
      continue;
    }
    if (got == -EINTR) continue;
    if (got <= 0) {
      status = got;
      break;
    }
    fuse_session_process_buf(session, &buffer);
    // The first request is INIT; libfuse ends a session whose INIT it
    // refused (a max_read it does not take) and has said why.
    if (first && fuse_session_exited(session)) status = -EPROTO;
    first = false;
    last = std::chrono::steady_clock::now();
  }
  std::free(buffer.mem);
  fuse_session_reset(session);
  return status;
}

// One thread by default. The volume is safe for several at once, but on the
// bench image one thread served a whole-tree tar faster and the first read
// of a large file as fast; libfuse's worker pool only won with several
// programs reading at once (figures: bench/README.md, bench/mount/run). Handing
// a request to another thread costs more than it saves when the answer is
// a copy out of the page cache, and cp -a, rsync, tar and diff -r each read
// one file at a time. -t chooses the pool.
int Loop(fuse_session* session, bool threads) {
  if (!threads) return SpinningLoop(session);
  fuse_loop_config* config = fuse_loop_cfg_create();
  if (config == nullptr) return fuse_session_loop(session);
  const int status = fuse_session_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  return status;
}

// What libfuse would print, kept so that a failure is told in one line of
// ours instead of its line followed by a vaguer one.
std::mutex logMutex;
std::string lastFuseMessage;

void KeepFuseMessage(fuse_log_level level, const char* format, va_list args) {
  // The request trace -d asks for is libfuse's debug level: printed as it
  // comes, not kept.
  if (level == FUSE_LOG_DEBUG) return void(std::vfprintf(stderr, format, args));
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (const char* prefix : {"fuse: ", "error: "})
    if (message.rfind(prefix, 0) == 0) message.erase(0, std::strlen(prefix));
  std::lock_guard lock(logMutex);
  if (!message.empty()) lastFuseMessage = message;
}

// libfuse's last message, or `fallback` when it said nothing.
std::string FuseFailure(const std::string& fallback) {
  std::lock_guard lock(logMutex);
  return lastFuseMessage.empty() ? fallback : lastFuseMessage;
}

// Detaching: the parent stays until the mount has answered its first
// request (the kernel sends INIT before anything else, so a mount that
// cannot start, such as one whose max_read libfuse refuses, fails there),
// then exits with the status the serving child reports through a pipe.
class Detached {
 public:
  // In the parent: never returns. In the child: true, detached.
  bool Fork() {
    if (::pipe(pipe_) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child > 0) {
      ::close(pipe_[1]);
      char status = 1;
      ssize_t got;
      do got = ::read(pipe_[0], &status, 1);
      while (got < 0 && errno == EINTR);
      std::_Exit(got == 1 ? status : 1);
    }
    ::close(pipe_[0]);
    ::setsid();
    if (::chdir("/") != 0) {  // holds no directory busy; the mount point is kept resolved
    }
    return true;
  }

  // The child tells the parent, once; from then on it speaks to no terminal.
  void Report(int status) {
    std::lock_guard lock(mutex_);
    if (pipe_[1] < 0) return;
    const char byte = static_cast<char>(status);
    while (::write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(pipe_[1]);
    pipe_[1] = -1;
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      if (null > 2) ::close(null);
    }
  }

 private:
  std::mutex mutex_;
  int pipe_[2] = {-1, -1};
};

}  // namespace

int Serve(MountContext& context, const CommandLine& line) {
  Arguments arguments;
  if (!BuildArguments(line, arguments)) {
    Fail(kOutOfMemory);
    return 1;
  }
  const fuse_lowlevel_ops& ops = Operations();
  fuse_set_log_func(KeepFuseMessage);
  fuse_session* session = fuse_session_new(&arguments.args, &ops, sizeof ops, &context);
  if (session == nullptr) {
    Fail(FuseFailure(kOptionsRefused));
    return 1;
  }
  int status = 1;
  if (fuse_set_signal_handlers(session) != 0) {
    Fail(kNoSignalHandlers);
  } else {
    if (fuse_session_mount(session, line.mountPoint.c_str()) != 0) {
      Fail(line.mountPoint + ": " + FuseFailure(kMountFailed));
    } else {
      Detached detached;
      std::thread probe;
      if (!line.foreground && detached.Fork()) {
        // A stat of the mount's root waits for INIT and answers only once
        // the session serves; the probe takes no signal (the loop's thread
        // must get them).
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        probe = std::thread([&detached, root = context.mountPoint] {
          struct stat st {};
          if (::stat(root.c_str(), &st) == 0) detached.Report(0);
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
      }
      // Only now, past the fork: the child holds every thread.
      context.volume.StartThreads();
      context.prefill.Start(session);
      context.listingAhead.Start();
      context.stream.Start(session);
      const int ended = Loop(session, line.threads);
      context.stream.Stop();
      context.listingAhead.Stop();
      context.prefill.Stop();
      // libfuse reports the signal that ended the loop; being asked to stop
      // is a clean end.
      status = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP ? 0 : 1;
      if (status != 0) Fail(FuseFailure(kEndedWithError));
      detached.Report(status);
      fuse_session_unmount(session);
      if (probe.joinable()) probe.join();
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}

}  // namespace pelidor::mount
