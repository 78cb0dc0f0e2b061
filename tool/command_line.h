// pelidor's command line: a command word, then options and operands in any
// order ("--" ends the options). Every command, its options and its handler
// stand in one table (commands.cpp), which the help text is also printed
// from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "options.h"

namespace pelidor::tool {

struct OptionSpec {
  char shortName;          // '\0' when there is none
  const char* longName;    // without "--"; nullptr when there is none
  const char* valueName;   // nullptr for a flag
  const char* help;
};

// What a line gave for each of a command's options, by the option's place
// in CommandSpec::options: its value ("" for a flag), nullopt when absent.
using OptionValues = std::vector<std::optional<std::string>>;

struct CommandSpec {
  const char* name;
  const char* operands;  // as the synopsis shows them
  size_t minOperands;
  size_t maxOperands;    // SIZE_MAX: any number
  const char* summary;
  std::vector<OptionSpec> options = {};  // the command's own, then --help
  const char* operandError = nullptr;  // the usage error for a wrong operand count ("expected OPERANDS" when null)
  // The handler, given the options filled into the command's own type.
  std::function<int(const OptionValues&, const Operands&)> run = {};
};

// One option of a command whose handler takes `Options`: a flag sets a
// bool field, an option with a value fills an optional string.
template <class Options>
struct Option {
  Option(char shortName, const char* longName, const char* help, bool Options::*field)
      : spec{shortName, longName, nullptr, help}, set([field](Options& o, const std::string&) { o.*field = true; }) {}
  Option(char shortName, const char* longName, const char* valueName, const char* help,
         std::optional<std::string> Options::*field)
      : spec{shortName, longName, valueName, help},
        set([field](Options& o, const std::string& value) { o.*field = value; }) {}

  OptionSpec spec;
  std::function<void(Options&, const std::string& value)> set;  // the option was given
};

extern const OptionSpec kHelpOption;

// A row of the table: the command's spec (options left empty) with its
// options and its handler; --help is added last.
template <class Options>
CommandSpec Command(CommandSpec spec, std::vector<Option<Options>> options,
                    int (*handler)(const Options&, const Operands&)) {
  for (const Option<Options>& option : options) spec.options.push_back(option.spec);
  spec.options.push_back(kHelpOption);
  spec.run = [options = std::move(options), handler](const OptionValues& values, const Operands& operands) {
    Options typed{};
    for (size_t i = 0; i < options.size(); ++i)
      if (values[i]) options[i].set(typed, *values[i]);
    return handler(typed, operands);
  };
  return spec;
}

// Every command, in the order --help lists them.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);

struct CommandLine {
  const CommandSpec* command = nullptr;  // null for the program-wide --help / --version
  bool help = false;
  bool version = false;
  OptionValues options;  // one for each of the command's options
  Operands operands;
};

// The parsed line, or the one-line reason it is refused (exit status 2).
std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv);

// "pelidor --help" and "pelidor COMMAND --help".
std::string ProgramHelp();
std::string CommandHelp(const CommandSpec& command);
std::string UsageLine(const CommandSpec& command);

// The project's version, as the build sets it.
extern const char* const kVersion;

}  // namespace pelidor::tool
