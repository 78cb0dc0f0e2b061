#include "command_line.h"

#include <cstdint>
#include <string_view>

namespace pelidor::tool {

const OptionSpec kMapfileOption{'\0', "mapfile", "PATH",
                                "read the image through its rescue mapfile: bytes it does not mark read fail as read errors"};

namespace {

const OptionSpec kHelp{'h', "help", nullptr, "print this help and exit"};
const OptionSpec kQuiet{'q', "quiet", nullptr, "print nothing but errors"};
const OptionSpec kSalvage{'\0', "salvage", nullptr,
                          "read a damaged tree as a read-only scan of the partition finds it"};
const OptionSpec kProgress{'\0', "progress", nullptr, "draw the progress line even when standard error is not a terminal"};

const std::vector<CommandSpec> kCommands = {
    {"list", "", 0, 0, "every ReiserFS partition found, with its format, label, UUID, hash, usage and journal",
     {{'\0', "json", nullptr, "print one JSON array instead of text"}, kHelp}},
    {"ls", "NAME [PATH]", 1, 2, "list a directory (or name one entry) of partition NAME",
     {{'l', nullptr, nullptr, "long format: mode, links, uid, gid, size, mtime, name, link target, device numbers"},
      {'a', nullptr, nullptr, "show names starting with '.', \".\" and \"..\" included"},
      {'R', nullptr, nullptr, "list subdirectories too"},
      {'\0', "json", nullptr, "print one JSON array of entries instead of text"},
      kMapfileOption,
      kHelp}},
    {"stat", "NAME PATH", 2, 2, "everything the stat data says about PATH", {kMapfileOption, kHelp}},
    {"cat", "NAME PATH...", 2, SIZE_MAX, "the bytes of regular files, to standard output", {kMapfileOption, kHelp}},
    {"readlink", "NAME PATH", 2, 2, "the target of a symbolic link", {kMapfileOption, kHelp}},
    {"copy", "NAME PATH DEST", 3, 3, "copy PATH (/ for the whole partition) into the local directory DEST",
     {kQuiet, kProgress, kSalvage, kMapfileOption,
      {'\0', "force", nullptr, "replace what already exists under DEST, and give an existing DEST PATH's owner, mode and times"},
      kHelp},
     "expected NAME PATH DEST (PATH / for the whole partition)"},
    {"tar", "NAME [PATH]", 1, 2, "write PATH (default /) as a POSIX pax archive",
     {kQuiet, kProgress, kSalvage, kMapfileOption,
      {'f', "file", "FILE", "write the archive into FILE instead of standard output"}, kHelp}},
    {"damage", "NAME [PATH]", 1, 2,
     "the entries under PATH (default /) whose data, stat data, listing or attributes do not read, and the tree "
     "nodes that do not",
     {{'\0', "json", nullptr, "print one JSON document instead of text"}, kMapfileOption, kHelp}},
    {"plan", "[PATH...] NAME", 1, SIZE_MAX,
     "a ddrescue domain mapfile of the areas of NAME to rescue first, to standard output",
     {{'\0', "what", "metadata|used|PATH",
       "metadata (the default): the super block, bitmaps, journal area and every tree node reached so far; used: "
       "also every block the bitmaps mark used; PATH (on the partition, with the PATH operands): also the blocks "
       "of those files and directories, with all under them"},
      kMapfileOption, kHelp}},
};

std::string OptionKey(const OptionSpec& option) {
  return option.longName != nullptr ? option.longName : std::string(1, option.shortName);
}

const OptionSpec* FindShort(const CommandSpec& command, char c) {
  for (const OptionSpec& o : command.options)
    if (o.shortName == c) return &o;
  return nullptr;
}

const OptionSpec* FindLong(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& o : command.options)
    if (o.longName != nullptr && name == o.longName) return &o;
  return nullptr;
}

std::string OptionLabel(const OptionSpec& o) {
  std::string label;
  if (o.shortName != '\0') label += std::string("-") + o.shortName;
  if (o.longName != nullptr) label += (label.empty() ? "--" : ", --") + std::string(o.longName);
  if (o.valueName != nullptr) label += std::string(" ") + o.valueName;
  return label;
}

}  // namespace

const std::vector<CommandSpec>& Commands() { return kCommands; }

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::optional<std::string> CommandLine::Value(const char* longName) const {
  auto it = options.find(longName);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return std::string("no command given");
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    line.help = true;
    if (first == "help" && argc > 2) line.command = FindCommand(argv[2]);
    return line;
  }
  if (first == "--version") {
    line.version = true;
    return line;
  }
  line.command = FindCommand(std::string(first));
  if (line.command == nullptr) return "unknown command " + std::string(first);
  const CommandSpec& command = *line.command;

  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::optional<std::string> value;
      if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        value = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      const OptionSpec* option = FindLong(command, name);
      if (option == nullptr) return "unknown option --" + std::string(name) + " for " + command.name;
      if (option->valueName == nullptr && value) return "option --" + std::string(name) + " takes no value";
      if (option->valueName != nullptr && !value) {
        if (i + 1 == argc) return "option --" + std::string(name) + " needs a value";
        value = argv[++i];
      }
      line.options[OptionKey(*option)] = value.value_or("");
      continue;
    }
    // A cluster of short options ("-laR"); one that takes a value ends it,
    // with the rest of the word or the next word as its value.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* option = FindShort(command, arg[k]);
      if (option == nullptr) return "unknown option -" + std::string(1, arg[k]) + " for " + command.name;
      if (option->valueName == nullptr) {
        line.options[OptionKey(*option)] = "";
        continue;
      }
      std::string value(arg.substr(k + 1));
      if (value.empty()) {
        if (i + 1 == argc) return "option -" + std::string(1, arg[k]) + " needs a value";
        value = argv[++i];
      }
      line.options[OptionKey(*option)] = value;
      break;
    }
  }
  if (line.Has("help")) {
    line.help = true;
    return line;
  }
  if (line.operands.size() < command.minOperands || line.operands.size() > command.maxOperands) {
    if (command.operandError != nullptr) return std::string(command.operandError);
    return std::string(command.operands[0] == '\0' ? "takes no operands" : "expected ") +
           (command.operands[0] == '\0' ? "" : command.operands);
  }
  return line;
}

std::string UsageLine(const CommandSpec& command) {
  std::string line = std::string("pelidor ") + command.name;
  for (const OptionSpec& o : command.options) {
    if (o.longName != nullptr && std::string_view(o.longName) == "help") continue;
    line += " [" + (o.shortName != '\0' ? std::string("-") + o.shortName : "--" + std::string(o.longName)) +
            (o.valueName != nullptr ? std::string(" ") + o.valueName : "") + "]";
  }
  if (command.operands[0] != '\0') line += std::string(" ") + command.operands;
  return line;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string text = "usage: " + UsageLine(command) + "\n" + command.summary + "\n\noptions:\n";
  for (const OptionSpec& o : command.options) {
    std::string label = "  " + OptionLabel(o);
    if (label.size() < 18) label.resize(18, ' ');
    else label += "\n" + std::string(18, ' ');
    text += label + o.help + "\n";
  }
  return text;
}

std::string ProgramHelp() {
  std::string text =
      "usage: pelidor COMMAND [OPTIONS] [OPERANDS]\n"
      "Reads ReiserFS 3.5 and 3.6 partitions (never writes to them) and copies their files off.\n\n"
      "commands:\n";
  for (const CommandSpec& c : kCommands) text += "  " + UsageLine(c) + "\n      " + c.summary + "\n";
  text +=
      "\nOptions may stand anywhere after the command word; -- ends them.\n"
      "NAME is a partition as `pelidor list` names it (an image, a device, or PLACE#N).\n"
      "\noptions:\n"
      "  -h, --help  print the help of pelidor or of one command, and exit\n"
      "  --version   print the version and exit\n\n"
      "exit status: 0 done; 1 something failed (the message or summary says what); "
      "2 a command line it does not understand; 130, 143 copy, tar or cat ended by SIGINT or SIGTERM.\n\n"
      "environment:\n"
      "  PELIDOR_DISKS      the places to look in (images, devices), ':'-separated; unset: the machine's disks\n"
      "  PELIDOR_NO_REPLAY  set to 1 (or yes, true, on): read the disk as it stands, without its journal\n"
      "  PELIDOR_MAPFILE    the rescue mapfile of the one place PELIDOR_DISKS names (--mapfile takes precedence)\n"
      "  PELIDOR_SALVAGE    set to 1: read every partition as --salvage does\n"
      "  PELIDOR_CACHE_KIB  the size of the node cache in KiB (64 to 1048576; 4096 by default)\n"
      "  PELIDOR_READAHEAD_KIB  how far ahead of a file's reads the system is asked to read, in KiB\n"
      "                     (0 for off, or 64 to 1048576; 4096 by default)\n"
      "  PELIDOR_SCAN_ROOT  for tests: the folder that stands for / in a scan of the machine's disks\n"
      "pelidor(7) tells each setting in full.\n";
  return text;
}

}  // namespace pelidor::tool
