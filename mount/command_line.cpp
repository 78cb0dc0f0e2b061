/*
 * Turns the argument vector into a CommandLine or a one-line refusal, in one pass from left to
 * right. Flags set their fields as they are met, -o values go through AddOptions, and words
 * without a leading dash are collected and counted only after the loop. A bad option is therefore
 * refused even next to --help, while a wrong number of names is not.
 */
#include "command_line.h"

#include <string_view>

#include "messages.h"

namespace pelidor::mount {
namespace {

// Adds the comma-separated options of one -o; false (with `error`) on one
// that would make the mount writable.
bool AddOptions(std::string_view text, CommandLine& line, std::string& error) {
  // Each turn cuts one option off the front: "ro,,acl" gives "ro", an empty piece that is skipped,
  // then "acl", which leaves text empty and ends the loop.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view option = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (option.empty()) continue;
    if (option == "rw") {
      error = kReadOnlyOption;
      return false;
    }
    if (option == "salvage") {
      line.salvage = true;
      continue;
    }
    if (option.starts_with("mapfile=")) {
      line.mapfile = option.substr(8);
      if (line.mapfile.empty()) {
        error = kMapfileNeedsPath;
        return false;
      }
      continue;
    }
    if (option == "acl" || option == "noacl") {
      // The last one given wins, also across several -o: "acl,noacl" leaves false.
      line.acl = option == "acl";
      continue;
    }
    line.fuseOptions.emplace_back(option);
  }
  return true;
}

}  // namespace

std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The empty test must come before arg[0], which an empty view does not have. A lone "-" is no
    // positional and ends as an unknown option.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      positional.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--list") {
      line.list = true;
    } else if (arg == "-h" || arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "-f") {
      line.foreground = true;
    } else if (arg == "-t") {
      line.threads = true;
    } else if (arg == "-d") {
      line.debug = true;
      line.foreground = true;
    } else if (arg.starts_with("-o")) {
      std::string_view value = arg.substr(2);
      if (value.empty()) {
        // Only a bare -o takes the next word, whatever it looks like; "-oacl" carries its value
        // itself. Without this check argv would be read past its last argument.
        if (i + 1 == argc) return std::string(kOptionNeedsValue);
        value = argv[++i];
      }
      std::string error;
      if (!AddOptions(value, line, error)) return error;
    } else {
      return UnknownOption(std::string(arg));
    }
  }
  if (line.help || line.version) return line;
  if (line.list) {
    if (!positional.empty()) return std::string(kListTakesNoArguments);
    return line;
  }
  if (positional.size() != 2) return std::string(kExpectedNameAndMountPoint);
  line.name = positional[0];
  line.mountPoint = positional[1];
  return line;
}

}  // namespace pelidor::mount
