// pelidor-mount's command line.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace pelidor::mount {

struct CommandLine {
  bool list = false;          // --list: print the partition names found
  bool help = false;          // -h, --help
  bool version = false;       // --version
  bool foreground = false;    // -f: stay in the foreground
  bool threads = false;       // -t: serve with several threads
  bool debug = false;         // -d: FUSE's request trace (implies -f)
  std::string name;           // the partition, as detection names it
  std::string mountPoint;
  std::vector<std::string> fuseOptions;  // from -o, split at ','
  bool acl = true;             // -o acl / -o noacl: the mount's own, not FUSE's
  bool salvage = false;        // -o salvage: serve the tree salvage rebuilds
  std::string mapfile;         // -o mapfile=PATH: the image's rescue mapfile (empty: none)
};

inline constexpr const char* kUsage =
    "usage: pelidor-mount NAME MOUNTPOINT [-f] [-t] [-d] [-o OPTIONS]\n"
    "       pelidor-mount --list\n";

// --help, after kUsage: the options as man/pelidor-mount.1 lists them (a
// test compares the two).
inline constexpr const char* kHelp =
    "Mounts the ReiserFS partition NAME read-only on MOUNTPOINT through FUSE.\n"
    "NAME is a name as --list prints it: an image or device, or PLACE#N.\n"
    "\n"
    "  -f              stay in the foreground (Ctrl-C unmounts)\n"
    "  -t              serve requests with several threads instead of one\n"
    "  -d              print FUSE's request trace; implies -f\n"
    "  -o OPTIONS      FUSE mount options, comma-separated (rw is refused)\n"
    "  -o salvage      serve what a scan of the partition finds of a damaged tree\n"
    "  -o mapfile=PATH read the image through its rescue mapfile (unread bytes fail)\n"
    "  --list          print the names of the partitions found, one a line\n"
    "  -h, --help      print this help\n"
    "  --version       print the version\n"
    "\n"
    "Unmount with fusermount3 -u MOUNTPOINT. Exit status: 0 once mounted (with -f:\n"
    "once unmounted), 1 on an error, 2 for a command line it does not understand.\n"
    "\n"
    "environment (see pelidor-mount(1), pelidor(7)):\n"
    "  PELIDOR_DISKS          the places to look in, ':'-separated; unset: the machine's disks\n"
    "  PELIDOR_NO_REPLAY      set to 1: read the disk as it stands, without its journal\n"
    "  PELIDOR_MAPFILE        the rescue mapfile of the one place PELIDOR_DISKS names (as -o mapfile=)\n"
    "  PELIDOR_SALVAGE        set to 1: as -o salvage\n"
    "  PELIDOR_CACHE_KIB      the size of the node cache in KiB\n"
    "  PELIDOR_READAHEAD_KIB  how far ahead of a reader files are put into the kernel's cache (0: off)\n"
    "  PELIDOR_SCAN_ROOT      for tests: the folder that stands for / in a scan of the machine's disks\n";

// The parsed line, or the one-line reason it is refused. "rw" is refused:
// the mount is read-only whatever it is asked.
std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv);

}  // namespace pelidor::mount
