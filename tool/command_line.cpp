/*
 * Turns argv into a CommandLine, or into the text of a usage error, and words the help from the
 * same command table. The first word picks the CommandSpec; one pass over the rest sorts the words
 * into operands and option values. A value is stored at the index its option has in
 * CommandSpec::options, and the handler built by Command() reads it back by that index. Parsing
 * and UsageLine both count on --help being the last option.
 */
#include "command_line.h"

#include <cstdint>
#include <string_view>

#include "messages.h"

namespace pelidor::tool {

const OptionSpec kHelpOption{'h', "help", nullptr, "print this help and exit"};
const char* const kVersion = PELIDOR_VERSION;

namespace {

constexpr size_t kNone = SIZE_MAX;

// An option without a short name holds '\0' here, which no character of an argv word can equal.
size_t FindShort(const CommandSpec& command, char c) {
  for (size_t i = 0; i < command.options.size(); ++i)
    if (command.options[i].shortName == c) return i;
  return kNone;
}

// The null test has to come first, as the comparison would read through the pointer. Names match
// whole: "--js" does not find "--json".
size_t FindLong(const CommandSpec& command, std::string_view name) {
  for (size_t i = 0; i < command.options.size(); ++i)
    if (command.options[i].longName != nullptr && name == command.options[i].longName) return i;
  return kNone;
}

std::string OptionLabel(const OptionSpec& o) {
  std::string label;
  if (o.shortName != '\0') label += std::string("-") + o.shortName;
  if (o.longName != nullptr) label += (label.empty() ? "--" : ", --") + std::string(o.longName);
  if (o.valueName != nullptr) label += std::string(" ") + o.valueName;
  return label;
}

}  // namespace

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return std::string(kNoCommand);
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    line.help = true;
    // An unknown word here leaves command null, as plain "help" does, and is no usage error.
    if (first == "help" && argc > 2) line.command = FindCommand(argv[2]);
    return line;
  }
  if (first == "--version") {
    line.version = true;
    return line;
  }
  line.command = FindCommand(std::string(first));
  if (line.command == nullptr) return UnknownCommand(std::string(first));
  const CommandSpec& command = *line.command;
  line.options.resize(command.options.size());

  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty word are operands, and after "--" so is a word like "-x".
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
      // The first '=' splits, so "--what=a=b" has the value "a=b". "--file=" gives an empty value,
      // which still counts as given.
      if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        value = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      const std::string typed = "--" + std::string(name);
      const size_t index = FindLong(command, name);
      if (index == kNone) return UnknownOption(typed, command.name);
      const OptionSpec* option = &command.options[index];
      if (option->valueName == nullptr && value) return TakesNoValue(typed);
      if (option->valueName != nullptr && !value) {
        if (i + 1 == argc) return NeedsValue(typed);
        // The next word is taken whatever it looks like: "--file --json" names a file "--json".
        // Moving i past it keeps it from being parsed again.
        value = argv[++i];
      }
      // A repeated option keeps its last value; a flag stores "" so that its slot is no longer
      // nullopt.
      line.options[index] = value.value_or("");
      continue;
    }
    // A cluster of short options ("-laR"); one that takes a value ends it,
    // with the rest of the word or the next word as its value.
    for (size_t k = 1; k < arg.size(); ++k) {
      const std::string typed{'-', arg[k]};
      const size_t index = FindShort(command, arg[k]);
      if (index == kNone) return UnknownOption(typed, command.name);
      if (command.options[index].valueName == nullptr) {
        line.options[index] = "";
        continue;
      }
      // "-qfout.tar" sets q, then gives f the value "out.tar"; "-qf out.tar" leaves the rest empty
      // and takes the next word.
      std::string value(arg.substr(k + 1));
      if (value.empty()) {
        if (i + 1 == argc) return NeedsValue(typed);
        value = argv[++i];
      }
      line.options[index] = value;
      break;
    }
  }
  // Looked at before the operand count, so "pelidor copy --help" works without its three operands.
  if (line.options.back()) {  // --help, the last of every command's options
    line.help = true;
    return line;
  }
  if (line.operands.size() < command.minOperands || line.operands.size() > command.maxOperands) {
    if (command.operandError != nullptr) return std::string(command.operandError);
    return command.operands[0] == '\0' ? std::string(kTakesNoOperands) : ExpectedOperands(command.operands);
  }
  return line;
}

// The short name wins where an option has both, so tar shows [-f FILE]. An option without a short
// name must have a long one, since longName then goes into a std::string, which cannot be built
// from null.
std::string UsageLine(const CommandSpec& command) {
  std::string line = std::string("pelidor ") + command.name;
  for (size_t i = 0; i + 1 < command.options.size(); ++i) {  // all but --help
    const OptionSpec& o = command.options[i];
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
    // Help starts in column 18. With its indent, "-f, --file FILE" is 17 characters and is padded
    // by one; "--what metadata|used|PATH" is 27, so its help goes on the next line.
    if (label.size() < 18) label.resize(18, ' ');
    else label += "\n" + std::string(18, ' ');
    text += label + o.help + "\n";
  }
  return text;
}

// The command list follows the table, but the exit statuses and environment settings are fixed
// text, to be kept in step by hand.
std::string ProgramHelp() {
  std::string text =
      "usage: pelidor COMMAND [OPTIONS] [OPERANDS]\n"
      "Reads ReiserFS 3.5 and 3.6 partitions (never writes to them) and copies their files off.\n\n"
      "commands:\n";
  for (const CommandSpec& c : Commands()) text += "  " + UsageLine(c) + "\n      " + c.summary + "\n";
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
