// pelidor-mount's command line.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace pelidor::mount {

struct CommandLine {
  bool list = false;          // --list: print the partition names found
  bool help = false;          // -h, --help
  bool foreground = false;    // -f: stay in the foreground
  bool threads = false;       // -t: serve with several threads
  bool debug = false;         // -d: FUSE's request trace (implies -f)
  std::string name;           // the partition, as detection names it
  std::string mountPoint;
  std::vector<std::string> fuseOptions;  // from -o, split at ','
  bool acl = true;             // -o acl / -o noacl: the mount's own, not FUSE's
};

inline constexpr const char* kUsage =
    "usage: pelidor-mount NAME MOUNTPOINT [-f] [-t] [-d] [-o OPTIONS]\n"
    "       pelidor-mount --list\n";

// The parsed line, or the one-line reason it is refused. "rw" is refused:
// the mount is read-only whatever it is asked.
std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv);

}  // namespace pelidor::mount
