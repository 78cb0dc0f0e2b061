// The table of pelidor's commands: each one's synopsis, options (bound to
// the fields of its options type) and handler.
#include <cstdint>

#include "command_line.h"
#include "commands.h"
#include "messages.h"

namespace pelidor::tool {
namespace {

template <class Options>
Option<Options> Mapfile() {
  return {'\0', "mapfile", "PATH",
          "read the image through its rescue mapfile: bytes it does not mark read fail as read errors",
          &Options::mapfile};
}

// The options copy and tar share, in the order their help shows them.
template <class Options>
std::vector<Option<Options>> TransferOptionsThen(std::vector<Option<Options>> more) {
  std::vector<Option<Options>> options = {
      {'q', "quiet", "print nothing but errors", &Options::quiet},
      {'\0', "progress", "draw the progress line even when standard error is not a terminal", &Options::progress},
      {'\0', "salvage", "read a damaged tree as a read-only scan of the partition finds it", &Options::salvage},
      Mapfile<Options>(),
  };
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

#if defined(_WIN32)
int RunTarElsewhere(const TarOptions&, const Operands&) {
  Complain(kTarElsewhere);
  return kFailed;
}
#endif

std::vector<CommandSpec> Table() {
  return {
      Command<ListOptions>(
          {"list", "", 0, 0, "every ReiserFS partition found, with its format, label, UUID, hash, usage and journal"},
          {{'\0', "json", "print one JSON array instead of text", &ListOptions::json}}, RunList),
      Command<LsOptions>(
          {"ls", "NAME [PATH]", 1, 2, "list a directory (or name one entry) of partition NAME"},
          {{'l', nullptr, "long format: mode, links, uid, gid, size, mtime, name, link target, device numbers",
            &LsOptions::longFormat},
           {'a', nullptr, "show names starting with '.', \".\" and \"..\" included", &LsOptions::all},
           {'R', nullptr, "list subdirectories too", &LsOptions::recursive},
           {'\0', "json", "print one JSON array of entries instead of text", &LsOptions::json},
           Mapfile<LsOptions>()},
          RunLs),
      Command<ReadOptions>({"stat", "NAME PATH", 2, 2, "everything the stat data says about PATH"},
                           {Mapfile<ReadOptions>()}, RunStat),
      Command<ReadOptions>({"cat", "NAME PATH...", 2, SIZE_MAX, "the bytes of regular files, to standard output"},
                           {Mapfile<ReadOptions>()}, RunCat),
      Command<ReadOptions>({"readlink", "NAME PATH", 2, 2, "the target of a symbolic link"}, {Mapfile<ReadOptions>()},
                           RunReadlink),
      Command<CopyOptions>(
          {"copy", "NAME PATH DEST", 3, 3, "copy PATH (/ for the whole partition) into the local directory DEST", {},
           kCopyOperands},
          TransferOptionsThen<CopyOptions>(
              {{'\0', "force",
                "replace what already exists under DEST, and give an existing DEST PATH's owner, mode and times",
                &CopyOptions::force}}),
          RunCopy),
      Command<TarOptions>({"tar", "NAME [PATH]", 1, 2, "write PATH (default /) as a POSIX pax archive"},
                          TransferOptionsThen<TarOptions>({{'f', "file", "FILE",
                                                            "write the archive into FILE instead of standard output",
                                                            &TarOptions::file}}),
#if defined(_WIN32)
                          RunTarElsewhere),
#else
                          RunTar),
#endif
      Command<DamageOptions>(
          {"damage", "NAME [PATH]", 1, 2,
           "the entries under PATH (default /) whose data, stat data, listing or attributes do not read, and the "
           "tree nodes that do not"},
          {{'\0', "json", "print one JSON document instead of text", &DamageOptions::json}, Mapfile<DamageOptions>()},
          RunDamage),
      Command<PlanOptions>(
          {"plan", "[PATH...] NAME", 1, SIZE_MAX,
           "a ddrescue domain mapfile of the areas of NAME to rescue first, to standard output"},
          {{'\0', "what", "metadata|used|PATH",
            "metadata (the default): the super block, bitmaps, journal area and every tree node reached so far; "
            "used: also every block the bitmaps mark used; PATH (on the partition, with the PATH operands): also "
            "the blocks of those files and directories, with all under them",
            &PlanOptions::what},
           Mapfile<PlanOptions>()},
          RunPlan),
  };
}

}  // namespace

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> table = Table();
  return table;
}

}  // namespace pelidor::tool
