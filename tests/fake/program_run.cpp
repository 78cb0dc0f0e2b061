/*
 * Starts a program with fork and execve and follows it from the parent by polling its pipes and
 * its entries under /proc. Drain moves what the pipes hold into the collected text and Reap
 * fetches the exit status; UntilPause and Finish alternate the two until the child pauses or is
 * gone. UntilPause also notes how many reads the child had finished, and Type waits for that
 * number to grow, so Type belongs after an UntilPause. Both UntilPause and Finish hand out
 * standard output from the shared mark out_taken_, so no byte is returned twice.
 */
#include "program_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelidor::fake {

namespace {

// Keyed by name, so an extra entry replaces the inherited one: A=1, B=2 with the extra B=3 gives
// A=1, B=3. An entry without '=' counts as a name in full.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(entry);
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them. The closing null is how execve finds the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Close-on-exec keeps the original descriptors out of the program; the copies dup2 makes on 0, 1
// and 2 do not carry the flag. A child holding the write end of its own input would never see it
// end.
void Pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Child::Child(const Launch& launch) {
  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envp = MergedEnvironment(launch.env);
  // Built before the fork, so that the child has only system calls left to make; allocating there
  // could deadlock if another thread held the heap's lock.
  std::vector<char*> argvp = Pointers(argv);
  std::vector<char*> envpp = Pointers(envp);

  int in[2] = {-1, -1}, out[2], err[2];
  if (launch.input == Stdin::Pipe) Pipe(in);
  Pipe(out);
  Pipe(err);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // 126 means the working folder could not be entered, 127 that the program could not be executed;
  // both reach the test as ordinary exit statuses. _exit leaves the stdio buffers copied from the
  // test unflushed.
  if (pid_ == 0) {
    if (::chdir(launch.workDir.c_str()) != 0) ::_exit(126);
    switch (launch.input) {
      case Stdin::DevNull: ::dup2(devnull, 0); break;
      case Stdin::Closed: ::close(0); break;
      case Stdin::Pipe: ::dup2(in[0], 0); break;
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(launch.program.c_str(), argvp.data(), envpp.data());
    ::_exit(127);
  }
  ::close(devnull);
  // With SIGPIPE ignored, writing to a child that has ended fails in Type instead of killing the
  // test. The setting holds for the whole test process.
  if (launch.input == Stdin::Pipe) {
    ::close(in[0]);
    in_ = in[1];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now, or reading would never reach the end of file.
  // Non-blocking reads let Drain return when a pipe is merely empty.
  out_ = out[0];
  err_ = err[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // Once ended_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Child::Drain() {
  bool open = false;
  for (auto [fd, text] : {std::pair{&out_, &out_text_}, std::pair{&err_, &err_text_}}) {
    if (*fd < 0) continue;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN means empty but still open. End of file, or another error, closes the descriptor
      // and marks it -1, which later calls skip.
      if (n < 0 && errno == EAGAIN) open = true;
      else {
        ::close(*fd);
        *fd = -1;
      }
      break;
    }
  }
  return open;
}

bool Child::Reap() {
  if (ended_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  ended_ = true;
  // A child ended by SIGKILL (9) gets 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Linux shows the system call a blocked process waits in: read (0) on
// descriptor 0 is the pause.
bool Child::BlockedOnStdin() const {
  // If the file cannot be read, both strings stay empty and the child counts as not blocked.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
  std::string number, fd;
  in >> number >> fd;
  return number == "0" && fd == "0x0";
}

uint64_t Child::ReadCalls() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
  std::string key;
  uint64_t value = 0;
  // The file is a list of name and number pairs; without a syscr line the result is 0.
  while (in >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
}

std::string Child::UntilPause(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Drain();
    if (Reap()) {
      while (Drain()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      break;
    }
    if (BlockedOnStdin()) {
      readsAtPause_ = ReadCalls();  // this read is not counted until it returns
      Drain();  // all it wrote before the read is in the pipe now
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("child neither paused nor ended in time");
    // poll ignores a descriptor of -1. The 5 ms limit matters because neither a pause nor an exit
    // need make a pipe readable.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, 5);
  }
  // With 10 bytes handed out before and 14 collected, this returns the last 4.
  std::string fresh = out_text_.substr(out_taken_);
  out_taken_ = out_text_.size();
  return fresh;
}

void Child::Type(std::string_view bytes) {
  if (in_ < 0) throw std::runtime_error("the child's input is not a pipe");
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // it ended; what it read is what counts
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Until the paused read has returned, the child would still look paused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // If 7 reads were finished at the pause, the wait ends when the count reaches 8 or the child has
  // ended.
  while (!Reap() && ReadCalls() <= readsAtPause_) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("child did not take the input");
    Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunResult Child::Finish(std::chrono::milliseconds limit) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    const bool open = Drain();
    const bool reaped = Reap();
    if (reaped && !open) break;
    // Past the limit the child is killed and gets 5 more seconds to be reaped and its pipes to
    // close.
    if (std::chrono::steady_clock::now() > deadline) {
      if (reaped) break;  // something else holds its pipes
      ::kill(pid_, SIGKILL);
      killed = true;
      deadline += std::chrono::seconds(5);
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, 5);
  }
  // Standard output starts after what UntilPause already returned; standard error is complete from
  // the start.
  RunResult result{killed ? -1 : status_, out_text_.substr(out_taken_), err_text_};
  out_taken_ = out_text_.size();
  return result;
}

RunResult Run(const Launch& launch) {
  Child child(launch);
  return child.Finish();
}

}  // namespace pelidor::fake
