/*
 * Starts the tool in a child process and collects its exit status and both output streams within a
 * time limit. Build prepares the argument and environment arrays before the fork, so the child
 * only has to rewire descriptors and exec. The parent closes its copy of the pipes' write ends and
 * hands the read ends to Collect, which drains them together and then reaps the child.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace pelidor::test {
namespace {

struct Image {
  std::vector<std::string> storage;
  std::vector<char*> argv, envp;
};

// The pointers are taken only after the last push_back, since growing `storage` may move the
// strings. Moving an Image keeps them valid, but a copy would still point into the original.
Image Build(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  Image image;
  image.storage.push_back(PELIDOR_TOOL_BINARY);
  image.storage.insert(image.storage.end(), args.begin(), args.end());
  // These two go in first, so the inherited loop skips the machine's own values, while `env` can
  // still override them.
  std::map<std::string, std::string> vars = {{"PELIDOR_DISKS", ""}, {"TZ", "UTC"}};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && !vars.count(entry.substr(0, eq))) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  // Strings before this index are arguments, the rest environment: args {"tar", "x"} give 3,
  // counting the program.
  const size_t argc = image.storage.size();
  for (const auto& [k, v] : vars) image.storage.push_back(k + "=" + v);
  for (size_t i = 0; i < image.storage.size(); ++i) (i < argc ? image.argv : image.envp).push_back(image.storage[i].data());
  image.argv.push_back(nullptr);
  image.envp.push_back(nullptr);
  return image;
}

// Reads both descriptors to their ends, then reaps the child.
ToolRun Collect(pid_t pid, int outFd, int errFd, int timeoutSeconds) {
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Hang-up without POLLIN must reach read() too, as that is how the end is noticed. A closed
      // entry has fd -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // A pty master reports its closed other side as an error (EIO), so a negative result
        // counts as the end like 0.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run killed at the deadline gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int timeoutSeconds) {
  Image image = Build(args, env);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  // While the parent holds a write end, the pipe never reports its end.
  close(out[1]);
  close(err[1]);
  return Collect(pid, out[0], err[0], timeoutSeconds);
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& args, bool outputToo,
                          const std::map<std::string, std::string>& env, int timeoutSeconds) {
  Image image = Build(args, env);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  int terminal = -1;
  // COLUMNS in `env` is the terminal's width, as a window of that size
  // would have it; otherwise the pty has no size.
  winsize window{};
  if (auto columns = env.find("COLUMNS"); columns != env.end()) {
    window.ws_col = static_cast<unsigned short>(std::stoi(columns->second));
    window.ws_row = 24;
  }
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, window.ws_col != 0 ? &window : nullptr);
  if (pid == 0) {
    // The pty is standard input, output and error now.
    if (!outputToo) dup2(out[1], 1);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  close(out[1]);
  // The terminal takes the place of the error pipe, so what it shows lands in `err`.
  return Collect(pid, out[0], terminal, timeoutSeconds);
}

}  // namespace pelidor::test
