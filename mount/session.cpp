#include "session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// One thread by default. The volume is safe for several at once, but on the
// bench image one thread served a whole-tree tar faster and the first read
// of a large file as fast; libfuse's worker pool only won with several
// programs reading at once (figures: bench/README.md, bench/mount/run). Handing
// a request to another thread costs more than it saves when the answer is
// a copy out of the page cache, and cp -a, rsync, tar and diff -r each read
// one file at a time. -t chooses the pool.
int Loop(fuse_session* session, bool threads) {
  if (!threads) return fuse_session_loop(session);
  fuse_loop_config* config = fuse_loop_cfg_create();
  if (config == nullptr) return fuse_session_loop(session);
  const int status = fuse_session_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  return status;
}

}  // namespace

int Serve(MountContext& context, const CommandLine& line) {
  Arguments arguments;
  if (!BuildArguments(line, arguments)) {
    std::fprintf(stderr, "pelidor-mount: out of memory\n");
    return 1;
  }
  const fuse_lowlevel_ops& ops = Operations();
  fuse_session* session = fuse_session_new(&arguments.args, &ops, sizeof ops, &context);
  if (session == nullptr) {
    // libfuse has said which option it refused.
    std::fprintf(stderr, "pelidor-mount: the mount options were refused\n");
    return 1;
  }
  int status = 1;
  if (fuse_set_signal_handlers(session) != 0) {
    std::fprintf(stderr, "pelidor-mount: cannot install signal handlers\n");
  } else {
    if (fuse_session_mount(session, line.mountPoint.c_str()) != 0) {
      std::fprintf(stderr, "pelidor-mount: %s: the mount failed\n", line.mountPoint.c_str());
    } else {
      fuse_daemonize(line.foreground ? 1 : 0);
      const int ended = Loop(session, line.threads);
      // libfuse reports the signal that ended the loop; being asked to stop
      // is a clean end.
      status = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP ? 0 : 1;
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}

}  // namespace pelidor::mount
